/*
 * Builds and reads two textual forms of an absolute path: a binary record held as descriptor data,
 * and a percent-encoded file URL. Each form has a writer and a reader that undoes it, and the
 * readers return nothing on malformed input. The functions share no state beyond the record's
 * magic, version and header size, so a layout change must reach writer and reader together.
 */
#include "AppleEvents/FileReference.h"

#include <algorithm>
#include <cctype>

namespace corvane {

namespace {
constexpr std::string_view magic = "CVFR";
constexpr uint8_t version = 1;
constexpr size_t headerSize = 9;

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}
}  // namespace

bool isFileReferenceType(OSType type) {
    return type == DescType::alias || type == DescType::bookmark || type == DescType::fsRef ||
           type == DescType::fss;
}

Descriptor makeFileReference(OSType type, std::string_view path) {
    Bytes bytes(magic.begin(), magic.end());
    bytes.push_back(version);
    const auto n = static_cast<uint32_t>(path.size());
    // Most significant byte first: the path "/tmp" gives 00 00 00 04 and a record of 13 bytes in
    // all.
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<uint8_t>(n >> shift));
    bytes.insert(bytes.end(), path.begin(), path.end());
    return Descriptor(type, bytes);
}

std::optional<std::string> recordedPath(const Descriptor& reference) {
    if (!isFileReferenceType(reference.type()) || reference.storage() != Descriptor::Storage::bytes)
        return std::nullopt;
    const Bytes& d = reference.data();
    // The size test must come first, since the comparisons after it read the first five bytes
    // unguarded.
    if (d.size() < headerSize || !std::equal(magic.begin(), magic.end(), d.begin()) || d[4] != version)
        return std::nullopt;
    const uint32_t n = (uint32_t{d[5]} << 24) | (uint32_t{d[6]} << 16) | (uint32_t{d[7]} << 8) | d[8];
    // Ruling out a zero length before looking at the first path byte keeps that read inside the
    // data.
    if (n != d.size() - headerSize || n == 0 || d[headerSize] != '/') return std::nullopt;
    return std::string(d.begin() + headerSize, d.end());
}

std::string fileURLText(std::string_view path) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    // Unsigned, so that bytes from 0x80 up give valid table indexes: 0xC3 becomes "%C3".
    for (unsigned char c : path) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += hex[c >> 4];
            url += hex[c & 15];
        }
    }
    return url;
}

Descriptor fileURLFor(std::string_view path) {
    return Descriptor::fileURL(fileURLText(path));
}

std::optional<std::string> filePathFromURLText(std::string_view url) {
    constexpr std::string_view scheme = "file://";
    if (url.size() < scheme.size()) return std::nullopt;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) != scheme[i])
            return std::nullopt;
    url.remove_prefix(scheme.size());
    const size_t slash = url.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = url.substr(0, slash);
    if (!host.empty() && host != "localhost") return std::nullopt;
    url.remove_prefix(slash);
    // Cut before decoding, so an escaped "%3F" stays in the path as a question mark.
    if (const size_t cut = url.find_first_of("?#"); cut != std::string_view::npos) url = url.substr(0, cut);
    std::string path;
    path.reserve(url.size());
    for (size_t i = 0; i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        if (i + 2 >= url.size()) return std::nullopt;
        const int hi = hexValue(url[i + 1]), lo = hexValue(url[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        path += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return path;
}

}  // namespace corvane
