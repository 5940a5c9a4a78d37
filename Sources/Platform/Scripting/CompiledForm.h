#pragma once
// The compiled form of a script (storage type "osas"): a fixed header that
// begins with the bytes "FasdUAS", then the syntax tree written depth-first.
// Texts are stored as UTF-16 big-endian, so only codes (event, class and
// property codes, and the 'frmk' of `use framework`) appear as ASCII runs.
// The same source always gives the same bytes: no ranges, times or addresses.

#include <optional>

#include "AppleEvents/Descriptor.h"
#include "Platform/Scripting/Syntax.h"

namespace corvane::Scripting::CompiledForm {

inline constexpr std::string_view header = "FasdUAS 1.101.10";

Bytes write(const Program& program);

}  // namespace corvane::Scripting::CompiledForm
