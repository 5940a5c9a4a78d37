#include "Platform/CodeSigning/SigningKey.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstdlib>

namespace corvane::CodeSigning {
namespace {

const unsigned char* bytes(std::span<const std::byte> span) {
    return reinterpret_cast<const unsigned char*>(span.data());
}

struct FreeContext {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};
using SignContext = std::unique_ptr<EVP_MD_CTX, FreeContext>;

}  // namespace

void SigningKey::Free::operator()(evp_pkey_st* key) const {
    EVP_PKEY_free(key);
}

std::optional<SigningKey> SigningKey::load(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file) return std::nullopt;
    EVP_PKEY* key = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
    std::fclose(file);
    if (!key) return std::nullopt;
    if (EVP_PKEY_get_id(key) != EVP_PKEY_ED25519) {
        EVP_PKEY_free(key);
        return std::nullopt;
    }
    return SigningKey(key);
}

SigningKey SigningKey::generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
    // Key generation fails only when the library cannot work at all; nothing can be signed then.
    if (!key) std::abort();
    return SigningKey(key);
}

PublicKey SigningKey::publicKey() const {
    PublicKey key{};
    std::size_t size = key.size();
    if (EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(key.data()), &size) != 1 ||
        size != key.size())
        return PublicKey{};
    return key;
}

std::optional<Signature> SigningKey::sign(std::span<const std::byte> message) const {
    SignContext context(EVP_MD_CTX_new());
    Signature signature{};
    std::size_t size = signature.size();
    if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                       bytes(message), message.size()) != 1 ||
        size != signature.size())
        return std::nullopt;
    return signature;
}

bool verifySignature(const PublicKey& key, std::span<const std::byte> message, const Signature& signature) {
    EVP_PKEY* publicKey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    if (!publicKey) return false;
    SignContext context(EVP_MD_CTX_new());
    const bool valid =
        context && EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, publicKey) == 1 &&
        EVP_DigestVerify(context.get(), bytes(signature), signature.size(), bytes(message), message.size()) ==
            1;
    EVP_PKEY_free(publicKey);
    return valid;
}

Sha256::Sha256() : context_(EVP_MD_CTX_new()), ok_(false) {
    ok_ = context_ && EVP_DigestInit_ex(context_, EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(context_);
}

bool Sha256::update(std::span<const std::byte> input) {
    ok_ = ok_ && EVP_DigestUpdate(context_, input.data(), input.size()) == 1;
    return ok_;
}

std::optional<Digest> Sha256::finish() {
    Digest digest{};
    unsigned int size = 0;
    ok_ = ok_ && EVP_DigestFinal_ex(context_, reinterpret_cast<unsigned char*>(digest.data()), &size) == 1 &&
          size == digest.size();
    if (!ok_) return std::nullopt;
    ok_ = false;  // a finished context takes no more input
    return digest;
}

}  // namespace corvane::CodeSigning
