#pragma once
// Events that take items somewhere else. Duplicating, moving, renaming,
// deleting or aliasing an item carries everything inside it, and puts it
// under its own name (or a new one) in a destination folder. The closed-place
// walk asks where each path an event names lies; these checks ask what the
// carried items hold and where their names land, since a copy of the home
// folder holds ~/.ssh and a folder copied with the name LaunchAgents into
// ~/Library becomes ~/Library/LaunchAgents.

#include <cstdint>
#include <string_view>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/ClosedFiles.h"

namespace corvane::Containment {

// What a set of places is closed to.
enum class ClosedTo : uint8_t { reads, writes };

// Whether the event carries an item that holds (or is) a place, or writes an
// item under its name into a place. Places closed to writes are only changed
// by moving, renaming and deleting: a copy of what holds them is a read.
// No work when `places` is empty.
bool reaches(const Descriptor& event, OSType eventClass, OSType eventId, const ClosedFiles::Places& places,
             std::string_view home, ClosedTo closedTo);

// Whether a parameter of the event that takes a file or a folder holds text
// the gate cannot read as a path (too long, not UTF-8) while an application
// might. Values written as content (the data of a set, a document's text)
// are no such parameter.
bool hasUnreadablePath(const Descriptor& event, OSType eventClass, OSType eventId);

}  // namespace corvane::Containment
