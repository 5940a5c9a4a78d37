#pragma once
// Evaluates a compiled script over descriptors. Application objects are
// object specifiers whose outermost container is the application value; an
// event to that application carries them with a null container instead.

#include <string_view>

#include "Platform/Scripting/Language.h"
#include "Platform/Scripting/Syntax.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting {

// Runs the program; events go through the instance's current send function.
// `services` are the instance's services with their defaults in place.
Result<Descriptor> execute(const Program& program, const LanguageInstance& instance, std::string_view source);

// The range of bytes [begin, end) of UTF-8 source in UTF-16 units.
ErrorRecord::Range utf16Range(std::string_view source, SourceRange range);

// The dictionary name of a code, for display forms and messages.
std::optional<std::string> terminologyName(std::string_view bundleId, DisplayContext::CodeKind kind,
                                           OSType code);

}  // namespace corvane::Scripting
