#pragma once
// How Apple events travel between processes on the desktop: one connection to
// the application's Unix socket per event. The sender writes one request
// frame, the application answers with one answer frame:
//
//   frame   := kind(1 byte) length(4 bytes, big-endian) body(length bytes)
//   'E'     an event a process sends; body = the flattened event
//   'O'     documents the desktop's open service hands to the application;
//           body = a flattened 'aevt'/'odoc' event. Only the workspace sends
//           this kind, so an application can tell a grant from a script's event.
//   'A'     the answer; body = status (4 bytes, big-endian, signed), then the
//           flattened reply, or nothing when there is no reply
//
// Both ends read bytes from a process they do not trust: every read is bounded
// by a size and by a deadline, and a frame that breaks the format ends the
// exchange.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "AppleEvents/Descriptor.h"

namespace corvane::Desktop::EventLink {

namespace Kind {
inline constexpr uint8_t event = 'E';
inline constexpr uint8_t open = 'O';
inline constexpr uint8_t answer = 'A';
}  // namespace Kind

// No event or reply of this desktop comes near it; a larger frame is refused
// before a byte of its body is read.
inline constexpr uint32_t maxBodyLength = 64u << 20;

using Deadline = std::chrono::steady_clock::time_point;

struct Frame {
    uint8_t kind = 0;
    Bytes body;
};

enum class ReadError { timedOut, closed, broken };

struct ReadResult {
    std::optional<Frame> frame;
    ReadError error = ReadError::broken;  // meaningful only without a frame
};

// Writes the whole frame before the deadline; false when the peer is gone,
// stops reading, or the body is larger than maxBodyLength.
bool write(int fd, uint8_t kind, std::span<const uint8_t> body, Deadline deadline);

// Reads one frame before the deadline. A length above `maxBody` is broken.
ReadResult read(int fd, Deadline deadline, uint32_t maxBody = maxBodyLength);

// The body of an answer frame and back. A reply of type 'null' travels as no
// bytes at all.
Bytes answerBody(OSStatus status, const Descriptor& reply);
struct Answer {
    OSStatus status = AEError::noErr;
    Descriptor reply;
};
std::optional<Answer> parseAnswer(std::span<const uint8_t> body);

}  // namespace corvane::Desktop::EventLink
