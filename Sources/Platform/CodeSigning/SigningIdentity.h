#pragma once

// A program's signing identity. On this platform it travels inside the executable as an ELF note
// that corvane-codesign writes; the loader ignores it, so stamping never changes how a program runs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace corvane::CodeSigning {

struct SigningIdentity {
    std::string identifier;
    // Absent for a program signed without a team, as an ad-hoc signature would be.
    std::optional<std::string> team;

    bool operator==(const SigningIdentity&) const = default;
};

// Reads `size` bytes at `offset` into `into`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::byte> into)>;

// The identity note of an ELF image reached through `readAt`, or nothing when the image is not a
// 64-bit little-endian ELF file, is malformed, or carries no well-formed identity note.
std::optional<SigningIdentity> identityIn(const ReadAt& readAt);
std::optional<SigningIdentity> identityIn(std::span<const std::byte> image);
// Of an open executable (read with pread, so the descriptor's offset does not matter).
std::optional<SigningIdentity> identityOfDescriptor(int descriptor);
std::optional<SigningIdentity> identityOfFile(const std::string& path);
// Of the executable this process runs.
std::optional<SigningIdentity> ownIdentity();

enum class StampFault { unreadable, notElf, unwritable };

// Writes the identity into the program, replacing any identity it carried. The file is rewritten
// beside itself and renamed into place, so a running copy of the program is never disturbed.
std::optional<StampFault> stamp(const std::string& path, const SigningIdentity& identity);

// The note's payload, exposed so tests can build images by hand.
std::string notePayload(const SigningIdentity& identity);

}  // namespace corvane::CodeSigning
