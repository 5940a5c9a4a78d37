#include "Platform/CodeSigning/SigningIdentity.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane::CodeSigning {
namespace {

static_assert(std::endian::native == std::endian::little, "the note reader assumes a little-endian host");

constexpr char kOwner[] = "Corvane";  // with its terminating NUL, 8 bytes
constexpr std::uint32_t kOwnerSize = sizeof(kOwner);
// Type 1 held an identity without a signature: it proves nothing, so it is never read.
constexpr std::uint32_t kSignedIdentityType = 2;
constexpr char kSectionName[] = ".note.corvane.identity";
// Names this signature scheme in every signed message, so a signature made for anything else
// never reads as one of ours.
constexpr char kMessageTag[] = "corvane-codesign signed identity 1";
constexpr std::size_t kHashChunk = 1 << 20;

// Limits that keep a hostile executable from making the reader allocate or loop without end.
// Real programs carry a few dozen sections and note sections of a few hundred bytes.
constexpr std::uint64_t kMaxSections = 4096;
constexpr std::uint64_t kMaxNoteSection = 64 * 1024;

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

struct Layout {
    Elf64_Ehdr header;
    std::vector<Elf64_Shdr> sections;
};

std::optional<Layout> readLayout(const ReadAt& readAt) {
    Layout layout{};
    if (!readAt(0, std::as_writable_bytes(std::span(&layout.header, 1)))) return std::nullopt;
    const Elf64_Ehdr& h = layout.header;
    if (std::memcmp(h.e_ident, ELFMAG, SELFMAG) != 0 || h.e_ident[EI_CLASS] != ELFCLASS64 ||
        h.e_ident[EI_DATA] != ELFDATA2LSB)
        return std::nullopt;
    // A count of 0 with a table present means the real count lives elsewhere (more than 65,279
    // sections); no program of ours is built that way.
    if (h.e_shoff == 0 || h.e_shnum == 0 || h.e_shnum > kMaxSections || h.e_shentsize != sizeof(Elf64_Shdr))
        return std::nullopt;
    layout.sections.resize(h.e_shnum);
    if (!readAt(h.e_shoff, std::as_writable_bytes(std::span(layout.sections)))) return std::nullopt;
    return layout;
}

enum class NoteScan { none, found, malformed };

// Walks the notes of one section; on finding ours, `payload` receives its descriptor bytes and
// `payloadAt` their offset in the section.
NoteScan findNote(std::span<const std::byte> notes, std::uint64_t alignment, std::string& payload,
                  std::uint64_t& payloadAt) {
    std::uint64_t at = 0;
    while (at + sizeof(Elf64_Nhdr) <= notes.size()) {
        Elf64_Nhdr note;
        std::memcpy(&note, notes.data() + at, sizeof note);
        const std::uint64_t nameAt = at + sizeof note;
        const std::uint64_t descAt = alignUp(nameAt + note.n_namesz, alignment);
        const std::uint64_t next = alignUp(descAt + note.n_descsz, alignment);
        if (descAt + note.n_descsz > notes.size()) return NoteScan::malformed;
        if (note.n_type == kSignedIdentityType && note.n_namesz == kOwnerSize &&
            std::memcmp(notes.data() + nameAt, kOwner, kOwnerSize) == 0) {
            payload.assign(reinterpret_cast<const char*>(notes.data() + descAt), note.n_descsz);
            payloadAt = descAt;
            return NoteScan::found;
        }
        at = next;
    }
    return NoteScan::none;
}

std::optional<SigningIdentity> parsePayload(const std::string& payload) {
    const auto json = nlohmann::json::parse(payload, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto identifier = json.find("identifier");
    if (identifier == json.end() || !identifier->is_string()) return std::nullopt;
    SigningIdentity identity{identifier->get<std::string>(), std::nullopt};
    if (identity.identifier.empty()) return std::nullopt;
    const auto team = json.find("team");
    if (team != json.end() && !team->is_null()) {
        if (!team->is_string() || team->get_ref<const std::string&>().empty()) return std::nullopt;
        identity.team = team->get<std::string>();
    }
    return identity;
}

// Index of the first note section that carries our note, with its payload and where in the file
// the payload lies.
std::optional<std::size_t> findIdentitySection(const Layout& layout, const ReadAt& readAt,
                                               std::string& payload, std::uint64_t& payloadAt) {
    std::vector<std::byte> notes;
    for (std::size_t i = 0; i < layout.sections.size(); ++i) {
        const Elf64_Shdr& section = layout.sections[i];
        if (section.sh_type != SHT_NOTE || section.sh_size > kMaxNoteSection) continue;
        notes.resize(section.sh_size);
        if (!readAt(section.sh_offset, notes)) continue;
        std::uint64_t at = 0;
        if (findNote(notes, section.sh_addralign == 8 ? 8 : 4, payload, at) == NoteScan::found) {
            payloadAt = section.sh_offset + at;
            return i;
        }
    }
    return std::nullopt;
}

ReadAt memoryReader(std::span<const std::byte> image) {
    return [image](std::uint64_t offset, std::span<std::byte> into) {
        if (offset > image.size() || into.size() > image.size() - offset) return false;
        std::memcpy(into.data(), image.data() + offset, into.size());
        return true;
    };
}

std::optional<std::vector<std::byte>> readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return std::nullopt;
    const std::streamoff size = in.tellg();
    if (size < 0) return std::nullopt;
    std::vector<std::byte> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return std::nullopt;
    return bytes;
}

template <typename T>
void append(std::vector<std::byte>& out, const T& value) {
    const auto bytes = std::as_bytes(std::span(&value, 1));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void padTo(std::vector<std::byte>& out, std::uint64_t alignment) {
    out.resize(alignUp(out.size(), alignment), std::byte{0});
}

// The note with a zeroed signature; the signature is written in place once the file around it is
// final, and `signatureAt` receives its offset within the returned bytes.
std::vector<std::byte> noteBytes(const SigningIdentity& identity, std::uint64_t& signatureAt) {
    const std::string payload = notePayload(identity);
    std::vector<std::byte> out;
    append(out, Elf64_Nhdr{kOwnerSize, static_cast<Elf64_Word>(sizeof(Signature) + payload.size()),
                           kSignedIdentityType});
    const auto owner = std::as_bytes(std::span(kOwner, kOwnerSize));
    out.insert(out.end(), owner.begin(), owner.end());
    padTo(out, 4);
    signatureAt = out.size();
    out.resize(out.size() + sizeof(Signature), std::byte{0});
    const auto desc = std::as_bytes(std::span(payload.data(), payload.size()));
    out.insert(out.end(), desc.begin(), desc.end());
    padTo(out, 4);
    return out;
}

template <typename Integer>
void appendLittleEndian(std::vector<std::byte>& out, Integer value) {
    for (std::size_t i = 0; i < sizeof value; ++i)
        out.push_back(static_cast<std::byte>((static_cast<std::uint64_t>(value) >> (8 * i)) & 0xff));
}

void appendText(std::vector<std::byte>& out, const std::string& text) {
    appendLittleEndian(out, static_cast<std::uint64_t>(text.size()));
    const auto bytes = std::as_bytes(std::span(text.data(), text.size()));
    out.insert(out.end(), bytes.begin(), bytes.end());
}

ReadAt descriptorReader(int descriptor) {
    return [descriptor](std::uint64_t offset, std::span<std::byte> into) {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t n = ::pread(descriptor, into.data() + done, into.size() - done,
                                      static_cast<off_t>(offset + done));
            if (n < 1) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    };
}

bool writeBeside(const std::string& path, const std::vector<std::byte>& bytes) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    std::string temporary = path + ".stamp-XXXXXX";
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return false;
    bool ok = ::fchmod(fd, status.st_mode & 07777) == 0;
    std::size_t written = 0;
    while (ok && written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 1)
            ok = false;
        else
            written += static_cast<std::size_t>(n);
    }
    ok = ::close(fd) == 0 && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) ::unlink(temporary.c_str());
    return ok;
}

}  // namespace

std::string notePayload(const SigningIdentity& identity) {
    nlohmann::ordered_json json;
    json["identifier"] = identity.identifier;
    if (identity.team) json["team"] = *identity.team;
    return json.dump();
}

ProgramImage imageOf(std::span<const std::byte> bytes) {
    return {bytes.size(), memoryReader(bytes)};
}

std::optional<SignedNote> unverifiedNoteIn(const ProgramImage& image) {
    const auto layout = readLayout(image.readAt);
    if (!layout) return std::nullopt;
    std::string payload;
    std::uint64_t payloadAt = 0;
    if (!findIdentitySection(*layout, image.readAt, payload, payloadAt)) return std::nullopt;
    if (payload.size() < sizeof(Signature)) return std::nullopt;
    auto identity = parsePayload(payload.substr(sizeof(Signature)));
    if (!identity) return std::nullopt;
    SignedNote note{std::move(*identity), {}, payloadAt};
    std::memcpy(note.signature.data(), payload.data(), sizeof(Signature));
    return note;
}

std::optional<Digest> canonicalDigest(const ProgramImage& image, std::uint64_t signatureAt) {
    Sha256 hash;
    std::vector<std::byte> chunk;
    for (std::uint64_t at = 0; at < image.size;) {
        chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kHashChunk, image.size - at)));
        if (!image.readAt(at, chunk)) return std::nullopt;
        // The part of the signature's window that falls in this chunk reads as zeros.
        const std::uint64_t end = at + chunk.size();
        const std::uint64_t from = std::max(at, signatureAt);
        const std::uint64_t to = std::min(end, signatureAt + sizeof(Signature));
        if (from < to) std::memset(chunk.data() + (from - at), 0, static_cast<std::size_t>(to - from));
        if (!hash.update(chunk)) return std::nullopt;
        at = end;
    }
    return hash.finish();
}

std::vector<std::byte> signedMessage(const Digest& digest, std::uint64_t size, std::uint64_t signatureAt,
                                     const SigningIdentity& identity) {
    std::vector<std::byte> message;
    const auto tag = std::as_bytes(std::span(kMessageTag, sizeof kMessageTag));
    message.insert(message.end(), tag.begin(), tag.end());
    message.insert(message.end(), digest.begin(), digest.end());
    appendLittleEndian(message, size);
    appendLittleEndian(message, signatureAt);
    appendText(message, identity.identifier);
    message.push_back(std::byte{identity.team ? std::uint8_t{1} : std::uint8_t{0}});
    if (identity.team) appendText(message, *identity.team);
    return message;
}

std::optional<SigningIdentity> verifiedIdentityIn(const ProgramImage& image, const PublicKey& key) {
    auto note = unverifiedNoteIn(image);
    if (!note) return std::nullopt;
    const auto digest = canonicalDigest(image, note->signatureAt);
    if (!digest) return std::nullopt;
    if (!verifySignature(key, signedMessage(*digest, image.size, note->signatureAt, note->identity),
                         note->signature))
        return std::nullopt;
    return std::move(note->identity);
}

std::optional<SigningIdentity> verifiedIdentityIn(std::span<const std::byte> image, const PublicKey& key) {
    return verifiedIdentityIn(imageOf(image), key);
}

std::optional<SigningIdentity> verifiedIdentityOfDescriptor(int descriptor, const PublicKey& key) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size < 0)
        return std::nullopt;
    const auto size = static_cast<std::uint64_t>(status.st_size);
    auto identity = verifiedIdentityIn(ProgramImage{size, descriptorReader(descriptor)}, key);
    // A file that grew while it was read holds bytes no signature covered.
    std::byte past;
    if (::pread(descriptor, &past, 1, static_cast<off_t>(size)) != 0) return std::nullopt;
    return identity;
}

std::optional<SigningIdentity> verifiedIdentityOfFile(const std::string& path, const PublicKey& key) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    auto identity = verifiedIdentityOfDescriptor(fd, key);
    ::close(fd);
    return identity;
}

std::optional<SigningIdentity> ownIdentity() {
    return verifiedIdentityOfFile("/proc/self/exe", builtInPublicKey());
}

std::optional<StampFault> stamp(const std::string& path, const SigningIdentity& identity,
                                const SigningKey& key) {
    auto bytes = readWhole(path);
    if (!bytes) return StampFault::unreadable;
    const ReadAt readAt = memoryReader(*bytes);
    auto layout = readLayout(readAt);
    if (!layout) return StampFault::notElf;
    Elf64_Ehdr& header = layout->header;
    if (header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= layout->sections.size())
        return StampFault::notElf;

    std::string oldPayload;
    std::uint64_t oldPayloadAt = 0;
    const auto existing = findIdentitySection(*layout, readAt, oldPayload, oldPayloadAt);
    std::vector<std::byte> out = std::move(*bytes);
    padTo(out, 8);
    const std::uint64_t noteAt = out.size();
    std::uint64_t signatureInNote = 0;
    const auto note = noteBytes(identity, signatureInNote);
    const std::uint64_t signatureAt = noteAt + signatureInNote;
    out.insert(out.end(), note.begin(), note.end());
    if (existing) {
        // Point the old section at the new note; the old bytes stay behind, unreferenced.
        layout->sections[*existing].sh_offset = noteAt;
        layout->sections[*existing].sh_size = note.size();
        // The reader finds the signature by the section's alignment; ours is laid out for 4.
        layout->sections[*existing].sh_addralign = 4;
    } else {
        // Section names live in the section-name table, which grows by our name; its new copy
        // goes at the end of the file with the new section table after it.
        Elf64_Shdr& names = layout->sections[header.e_shstrndx];
        if (names.sh_type != SHT_STRTAB || names.sh_offset > out.size() ||
            names.sh_size > out.size() - names.sh_offset)
            return StampFault::notElf;
        const std::uint64_t namesAt = out.size();
        const std::uint64_t oldNamesAt = names.sh_offset;
        const std::uint64_t oldNamesSize = names.sh_size;
        const std::vector<std::byte> oldNames(
            out.begin() + static_cast<std::ptrdiff_t>(oldNamesAt),
            out.begin() + static_cast<std::ptrdiff_t>(oldNamesAt + oldNamesSize));
        out.insert(out.end(), oldNames.begin(), oldNames.end());
        const auto name = std::as_bytes(std::span(kSectionName, sizeof kSectionName));
        out.insert(out.end(), name.begin(), name.end());
        names.sh_offset = namesAt;
        names.sh_size = oldNamesSize + sizeof kSectionName;

        Elf64_Shdr section{};
        section.sh_name = static_cast<Elf64_Word>(oldNamesSize);
        section.sh_type = SHT_NOTE;
        section.sh_offset = noteAt;
        section.sh_size = note.size();
        section.sh_addralign = 4;
        layout->sections.push_back(section);
    }
    padTo(out, 8);
    header.e_shoff = out.size();
    header.e_shnum = static_cast<Elf64_Half>(layout->sections.size());
    for (const auto& section : layout->sections) append(out, section);
    std::memcpy(out.data(), &header, sizeof header);

    // The file is final but for the signature's own bytes, which the digest reads as zeros.
    const auto digest = canonicalDigest(imageOf(out), signatureAt);
    if (!digest) return StampFault::unsignable;
    const auto signature = key.sign(signedMessage(*digest, out.size(), signatureAt, identity));
    if (!signature) return StampFault::unsignable;
    std::memcpy(out.data() + signatureAt, signature->data(), signature->size());
    if (!writeBeside(path, out)) return StampFault::unwritable;
    return std::nullopt;
}

}  // namespace corvane::CodeSigning
