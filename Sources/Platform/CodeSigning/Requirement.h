#pragma once

// Code requirements, in the subset of the requirement language the helpers write: clauses joined
// by "and", each one of
//   anchor apple generic
//   identifier "ID"
//   certificate leaf[subject.OU] = "TEAM"
// Anything else does not compile, so a requirement we cannot evaluate is never taken as met.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "Platform/CodeSigning/SigningIdentity.h"

namespace corvane::CodeSigning {

struct Requirement {
    // Every clause names what must hold; "anchor apple generic" asks only that the program carries
    // a valid signature of our team's key, which every identity handed to `satisfies` has.
    struct Anchored {};
    struct Identifier {
        std::string value;
    };
    struct Team {
        std::string value;
    };
    using Clause = std::variant<Anchored, Identifier, Team>;
    std::vector<Clause> clauses;
};

std::optional<Requirement> compileRequirement(std::string_view text);

// True when the identity meets every clause. Give it only an identity whose signature was verified;
// a program without one (no identity) meets nothing.
bool satisfies(const std::optional<SigningIdentity>& identity, const Requirement& requirement);

}  // namespace corvane::CodeSigning
