#pragma once
// Frames between the script child and the broker: one kind letter, a 4-byte
// big-endian body length, then the body.

#include <cstdint>
#include <optional>
#include <span>

#include "AppleEvents/Descriptor.h"

namespace corvane {

namespace FrameKind {
inline constexpr uint8_t event = 'E';
inline constexpr uint8_t replyCheck = 'Q';
inline constexpr uint8_t done = 'D';
inline constexpr uint8_t sent = 'S';
inline constexpr uint8_t local = 'L';
inline constexpr uint8_t refused = 'R';
inline constexpr uint8_t passes = 'P';
// From the broker to the child as it starts: the sandbox the broker prepared for it.
inline constexpr uint8_t sandbox = 'B';
}  // namespace FrameKind

struct FrameData {
    uint8_t kind = 0;
    Bytes body;
};

namespace Frame {
inline constexpr uint32_t maxBodyLength = 0x10000000;

bool write(int fd, uint8_t kind, std::span<const uint8_t> body);
std::optional<FrameData> read(int fd);
std::optional<Bytes> exactly(int fd, long count);
bool writeAll(int fd, std::span<const uint8_t> bytes);
}  // namespace Frame

std::optional<Bytes> flattened(const Descriptor& descriptor);
std::optional<Descriptor> unflattened(std::span<const uint8_t> bytes);

// The four bytes at index as a big-endian signed 32-bit number.
std::optional<int32_t> number(std::span<const uint8_t> bytes, size_t index);
// A number in the same form, appended.
void appendNumber(Bytes& bytes, int32_t value);

}  // namespace corvane
