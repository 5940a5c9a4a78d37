#pragma once

// The team's Ed25519 key pair. The private half lives only in the file a build is given (never in
// the programs); the public half is built into every program that checks a peer.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>

// OpenSSL's own types, declared rather than included so its headers stay out of every includer.
struct evp_pkey_st;
struct evp_md_ctx_st;

namespace corvane::CodeSigning {

using PublicKey = std::array<std::byte, 32>;
using Signature = std::array<std::byte, 64>;
using Digest = std::array<std::byte, 32>;

class SigningKey {
  public:
    // The private key in a PEM file (as `openssl genpkey -algorithm ed25519` writes it), or
    // nothing when the file cannot be read or holds any other kind of key.
    static std::optional<SigningKey> load(const std::string& path);
    // A fresh key pair, for tests and throwaway builds.
    static SigningKey generate();

    PublicKey publicKey() const;
    // Signs `message` as a whole (Ed25519 hashes it itself); nothing when the library fails.
    std::optional<Signature> sign(std::span<const std::byte> message) const;

  private:
    struct Free {
        void operator()(evp_pkey_st* key) const;
    };
    explicit SigningKey(evp_pkey_st* key) : key_(key) {}
    std::unique_ptr<evp_pkey_st, Free> key_;
};

bool verifySignature(const PublicKey& key, std::span<const std::byte> message, const Signature& signature);

// SHA-256 fed in pieces, so a program is hashed without being held in memory whole.
class Sha256 {
  public:
    Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    ~Sha256();

    // False once the library has failed; the digest is then nothing.
    bool update(std::span<const std::byte> bytes);
    std::optional<Digest> finish();

  private:
    evp_md_ctx_st* context_;
    bool ok_;
};

// The key built into this build's programs (the public half of the build's signing key).
const PublicKey& builtInPublicKey();

}  // namespace corvane::CodeSigning
