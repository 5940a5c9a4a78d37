#pragma once
// "make new" events to System Events that would create a login item, a
// folder action or a script: things that start by themselves later.

#include <optional>
#include <string_view>
#include <unordered_set>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/EventTarget.h"

namespace corvane::StartItems {

inline constexpr EventPair make{fourCC("core"), fourCC("crel")};
inline constexpr OSType classKey = fourCC("kocl");
inline constexpr OSType insertionKey = fourCC("insh");
inline constexpr OSType propertiesKey = fourCC("prdt");

// Classes of new elements that start by themselves: login item, folder action, script.
const std::unordered_set<OSType>& starting();

// True: refuse. Only a make event to System Events is looked at; a class that
// cannot be read refuses, a direct parameter that names a starting class
// refuses whatever 'kocl' says, and an event that names no class is searched.
bool refuses(const Descriptor& event, std::optional<std::string_view> bundleId, OSType eventClass,
             OSType eventId);

// For an event without a class: whether its insertion location, properties or
// subject name a starting class anywhere within 32 levels (deeper refuses).
bool classlessMakeNamesAStartItem(const Descriptor& event);
bool names(const Descriptor& descriptor, int depth);
// Whether a direct parameter names a starting class: as a class, as the class
// of a specifier (or of one of its containers), or in a list of them.
bool directNames(const Descriptor& descriptor, int depth);

}  // namespace corvane::StartItems
