#include "OsaFilter/Wire.h"

#include <unistd.h>

#include <cerrno>

#include "AppleEvents/Flatten.h"

namespace corvane {

namespace Frame {

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t offset = 0;
    while (offset < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + offset, bytes.size() - offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        offset += static_cast<size_t>(n);
    }
    return true;
}

std::optional<Bytes> exactly(int fd, long count) {
    constexpr size_t chunkSize = 65536;
    Bytes out;
    if (count <= 0) return out;
    const auto wanted = static_cast<size_t>(count);
    // Read straight into the answer, a chunk at a time, so that a length the other end claims is
    // never reserved before its bytes arrive, and no buffer of its own is filled for nothing: every
    // fresh page a process touches costs it a fault, and one frame seldom needs a whole chunk.
    while (out.size() < wanted) {
        const size_t had = out.size();
        out.resize(had + std::min(wanted - had, chunkSize));
        const ssize_t n = ::read(fd, out.data() + had, out.size() - had);
        if (n < 0 && errno == EINTR) {
            out.resize(had);
            continue;
        }
        if (n <= 0) return std::nullopt;
        out.resize(had + static_cast<size_t>(n));
    }
    return out;
}

bool write(int fd, uint8_t kind, std::span<const uint8_t> body) {
    if (body.size() > 0x7FFFFFFF) return false;
    Bytes frame;
    frame.reserve(5 + body.size());
    frame.push_back(kind);
    appendNumber(frame, static_cast<int32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    return writeAll(fd, frame);
}

std::optional<FrameData> read(int fd) {
    auto header = exactly(fd, 5);
    if (!header) return std::nullopt;
    auto length = number(*header, 1);
    if (!length || *length < 0 || static_cast<uint32_t>(*length) > maxBodyLength) return std::nullopt;
    auto body = exactly(fd, *length);
    if (!body) return std::nullopt;
    return FrameData{(*header)[0], std::move(*body)};
}

}  // namespace Frame

std::optional<Bytes> flattened(const Descriptor& descriptor) {
    return flatten(descriptor);
}

std::optional<Descriptor> unflattened(std::span<const uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    return unflatten(bytes);
}

std::optional<int32_t> number(std::span<const uint8_t> bytes, size_t index) {
    if (index > bytes.size() || bytes.size() - index < 4) return std::nullopt;
    const uint32_t v = (uint32_t{bytes[index]} << 24) | (uint32_t{bytes[index + 1]} << 16) |
                       (uint32_t{bytes[index + 2]} << 8) | uint32_t{bytes[index + 3]};
    return static_cast<int32_t>(v);
}

void appendNumber(Bytes& bytes, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    bytes.push_back(static_cast<uint8_t>(v >> 24));
    bytes.push_back(static_cast<uint8_t>(v >> 16));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
    bytes.push_back(static_cast<uint8_t>(v));
}

}  // namespace corvane
