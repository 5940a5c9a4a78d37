#pragma once
// Delivering Apple events to the desktop's applications: the sending half of
// EventLink. An event goes to the application its address names ('bund',
// 'kpid' or 'psn '), through the socket of its registration.
//
// Send mode: the low two bits say whether to wait for the reply (3) or not
// (1 no reply, 2 reply queued, which nobody collects here, so it does not
// wait either). Timeout in ticks (1/60 s): -1 is the platform's default of
// 120 seconds; -2 ("no time-out") and anything past the longest run of a
// script are held to 600 seconds, so no wait is unbounded; any other value
// below 1 is the default too.
//
// Results: 0 with the reply filled; -600 the target does not run (or its
// socket does not belong to it); -1743 the user denied automating it in the
// consent store; -1712 no reply in time; -609 the application went away
// without answering; -1702 its answer broke the format. An application not
// yet in the consent store is recorded as granted, as a user who allows it
// would, and the event goes on.

#include <chrono>
#include <cstdint>

#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/EventLink.h"
#include "Platform/Desktop/Registrations.h"

namespace corvane::Desktop::Delivery {

namespace SendMode {
inline constexpr int32_t noReply = 0x1;
inline constexpr int32_t queueReply = 0x2;
inline constexpr int32_t waitReply = 0x3;
inline constexpr int32_t replyMask = 0x3;
}  // namespace SendMode

inline constexpr long defaultTimeoutTicks = -1;
inline constexpr long noTimeoutTicks = -2;
inline constexpr std::chrono::milliseconds defaultTimeout{120'000};
inline constexpr std::chrono::milliseconds longestTimeout{600'000};
inline constexpr OSStatus connectionInvalid = -609;

std::chrono::milliseconds timeoutFor(long ticks);

// The production delivery of an event (the event gate's `deliver`).
OSStatus send(const Descriptor& event, Descriptor& reply, int32_t sendMode, long timeoutTicks);

// One exchange with a known application: connects to its socket, checks that
// the socket belongs to its process, writes a frame of `kind` with the
// flattened event and, when `wantReply`, reads the answer. No consent check.
OSStatus exchange(const Registration& target, uint8_t kind, const Descriptor& event, Descriptor& reply,
                  bool wantReply, std::chrono::milliseconds timeout);

// Reads the answer frame from a connected socket before the deadline.
OSStatus receive(int fd, Descriptor& reply, EventLink::Deadline deadline);

}  // namespace corvane::Desktop::Delivery
