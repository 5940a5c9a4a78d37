#pragma once

// A program's signing identity. On this platform it travels inside the executable as an ELF note
// that corvane-codesign writes; the loader ignores it, so stamping never changes how a program runs.
//
// The note holds an Ed25519 signature followed by the identity. The signature covers the program's
// canonical digest (SHA-256 of the whole file with the signature's own 64 bytes read as zeros),
// the file's size, where the signature sits, and the identity. So a note copied onto another program, a program
// changed after stamping, or a note signed with any key but the team's does not pass.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/CodeSigning/SigningKey.h"

namespace corvane::CodeSigning {

struct SigningIdentity {
    std::string identifier;
    // Absent for a program signed without a team, as an ad-hoc signature would be.
    std::optional<std::string> team;

    bool operator==(const SigningIdentity&) const = default;
};

// Reads `into.size()` bytes at `offset`; false when they cannot all be read.
using ReadAt = std::function<bool(std::uint64_t offset, std::span<std::byte> into)>;

// A program's bytes: its size when it was opened and a way to read them.
struct ProgramImage {
    std::uint64_t size;
    ReadAt readAt;
};

ProgramImage imageOf(std::span<const std::byte> bytes);

// What a program's note says, before anything of it is believed.
struct SignedNote {
    SigningIdentity identity;
    Signature signature;
    // Where in the file the signature's bytes lie.
    std::uint64_t signatureAt;
};

// The note of an ELF image, or nothing when the image is not a 64-bit little-endian ELF file, is
// malformed, or carries no well-formed note.
std::optional<SignedNote> unverifiedNoteIn(const ProgramImage& image);

// SHA-256 of the image with the 64 bytes at `signatureAt` read as zeros: the same before and
// after the signature is written. Nothing when the image cannot be read whole.
std::optional<Digest> canonicalDigest(const ProgramImage& image, std::uint64_t signatureAt);

// The bytes the signature covers.
std::vector<std::byte> signedMessage(const Digest& digest, std::uint64_t size, std::uint64_t signatureAt,
                                     const SigningIdentity& identity);

// The identity of a program whose note is signed by `key` over this very program, or nothing.
std::optional<SigningIdentity> verifiedIdentityIn(const ProgramImage& image, const PublicKey& key);
std::optional<SigningIdentity> verifiedIdentityIn(std::span<const std::byte> image, const PublicKey& key);
// Of an open executable, read with pread only, so the descriptor's offset does not matter and
// every byte judged comes through this one descriptor.
std::optional<SigningIdentity> verifiedIdentityOfDescriptor(int descriptor, const PublicKey& key);
std::optional<SigningIdentity> verifiedIdentityOfFile(const std::string& path, const PublicKey& key);
// Of the executable this process runs, checked with the key built into it.
std::optional<SigningIdentity> ownIdentity();

enum class StampFault { unreadable, notElf, unsignable, unwritable };

// Writes the identity, signed with `key`, into the program, replacing any identity it carried.
// The file is rewritten beside itself and renamed into place, so a running copy of the program is
// never disturbed.
std::optional<StampFault> stamp(const std::string& path, const SigningIdentity& identity,
                                const SigningKey& key);

// The identity part of the note, exposed so tests can build notes by hand.
std::string notePayload(const SigningIdentity& identity);

}  // namespace corvane::CodeSigning
