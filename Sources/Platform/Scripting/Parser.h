#pragma once
// AppleScript source to a syntax tree. The language's grammar depends on
// terminology (multi-word names of commands, classes and properties), so the
// parser reads words through the dictionaries of the innermost `tell` target,
// which it asks for through `Resolver` when it meets `application "…"`.

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "Platform/Scripting/Syntax.h"
#include "Platform/Scripting/Terminology.h"

namespace corvane::Scripting {

// What compiling learns about an application named in the source.
struct ApplicationTerms {
    std::string bundleId;
    const Dictionary* dictionary = nullptr;  // built-in or fetched terms; none: the common terms only
};

// Resolves `application "Name"` (byId false) or `application id "bundle.id"`
// (byId true) while compiling; `wantTerms` is set for `tell` and `using terms
// from` targets, whose terminology the parser needs.
using Resolver = std::function<std::variant<ApplicationTerms, SyntaxError>(
    std::string_view nameOrId, bool byId, bool wantTerms, SourceRange where)>;

std::variant<Program, SyntaxError> parse(std::string_view source, const Resolver& resolve);

}  // namespace corvane::Scripting
