/*
 * Moves single frames over a socket and packs an answer's status and reply into a frame body and
 * back. Both directions alternate a poll with a non-blocking transfer, so one absolute deadline
 * covers a whole frame however many pieces it travels in. A transfer that fails midway leaves the
 * stream inside a frame, so the connection cannot carry another one.
 */
#include "Platform/Desktop/EventLink.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "AppleEvents/Flatten.h"

namespace corvane::Desktop::EventLink {

namespace {

// Milliseconds left before the deadline for poll; 0 when it has passed.
int remaining(Deadline deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    // poll takes a negative timeout as "wait forever", so a passed deadline becomes 0, which still
    // checks the descriptor once.
    if (left <= 0) return 0;
    return left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
}

// Waits until fd is ready for `events`; false when the deadline passed first.
bool ready(int fd, short events, Deadline deadline) {
    while (true) {
        pollfd p{fd, events, 0};
        const int n = poll(&p, 1, remaining(deadline));
        // The timeout is computed again on each pass, so repeated signals cannot stretch the wait
        // past the deadline.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A hangup or socket error also counts as ready; the recv or send that follows finds out
        // which it was.
        return true;
    }
}

enum class Got { all, timedOut, closed, failed };

Got exactly(int fd, uint8_t* into, size_t count, Deadline deadline) {
    size_t have = 0;
    while (have < count) {
        if (!ready(fd, POLLIN, deadline)) return Got::timedOut;
        const ssize_t n = recv(fd, into + have, count - have, MSG_DONTWAIT);
        // Readiness can be gone by the time recv runs. MSG_DONTWAIT then gives EAGAIN instead of
        // blocking past the deadline, and the loop polls again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A peer that goes away with our bytes unread resets the connection.
        if (n < 0) return errno == ECONNRESET ? Got::closed : Got::failed;
        // At least one byte is still wanted here, so 0 can only mean that the peer ended its
        // stream.
        if (n == 0) return Got::closed;
        have += static_cast<size_t>(n);
    }
    return Got::all;
}

uint32_t bigEndian(const uint8_t* p) {
    // Each byte is widened before the shift, because a promoted int could overflow at 24 bits.
    // Bytes 00 00 01 04 give 260.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

void appendBigEndian(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v >> 24));
    out.push_back(static_cast<uint8_t>(v >> 16));
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

}  // namespace

bool write(int fd, uint8_t kind, std::span<const uint8_t> body, Deadline deadline) {
    // Checked before the size is narrowed to the four-byte length field.
    if (body.size() > maxBodyLength) return false;
    Bytes frame;
    frame.reserve(5 + body.size());
    frame.push_back(kind);
    appendBigEndian(frame, static_cast<uint32_t>(body.size()));
    frame.insert(frame.end(), body.begin(), body.end());
    size_t sent = 0;
    while (sent < frame.size()) {
        if (!ready(fd, POLLOUT, deadline)) return false;
        // Without MSG_NOSIGNAL, writing to a peer that has gone raises SIGPIPE, which ends the
        // process by default.
        const ssize_t n = send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

ReadResult read(int fd, Deadline deadline, uint32_t maxBody) {
    auto failure = [](Got got) {
        switch (got) {
            case Got::timedOut:
                return ReadResult{std::nullopt, ReadError::timedOut};
            case Got::closed:
                return ReadResult{std::nullopt, ReadError::closed};
            case Got::failed:
            case Got::all:
                break;
        }
        return ReadResult{std::nullopt, ReadError::broken};
    };
    uint8_t header[5];
    if (const Got got = exactly(fd, header, sizeof header, deadline); got != Got::all) return failure(got);
    const uint32_t length = bigEndian(header + 1);
    // A caller's maxBody can tighten the limit but never raise it above maxBodyLength.
    if (length > maxBody || length > maxBodyLength) return ReadResult{std::nullopt, ReadError::broken};
    // The body grows as bytes arrive, so a length alone never costs memory.
    constexpr size_t chunk = 65536;
    Frame frame{header[0], Bytes()};
    while (frame.body.size() < length) {
        const size_t have = frame.body.size();
        // A length of 150000 is read in steps of 65536, 65536 and 18928 bytes.
        const size_t step = std::min<size_t>(chunk, length - have);
        frame.body.resize(have + step);
        if (const Got got = exactly(fd, frame.body.data() + have, step, deadline); got != Got::all) {
            // A peer that closes inside a frame broke it.
            return got == Got::closed ? ReadResult{std::nullopt, ReadError::broken} : failure(got);
        }
    }
    return ReadResult{std::move(frame), ReadError::broken};
}

Bytes answerBody(OSStatus status, const Descriptor& reply) {
    Bytes body;
    if (reply.isNull()) {
        appendBigEndian(body, static_cast<uint32_t>(status));
        return body;
    }
    auto flat = flatten(reply);
    // The 4 bytes kept back are for the status. A reply that cannot be sent replaces the caller's
    // status with corruptData.
    if (!flat || flat->size() > maxBodyLength - 4) {
        appendBigEndian(body, static_cast<uint32_t>(AEError::corruptData));
        return body;
    }
    // A negative status travels as two's complement: -1708 becomes FF FF F9 54, and parseAnswer
    // casts it back.
    appendBigEndian(body, static_cast<uint32_t>(status));
    body.insert(body.end(), flat->begin(), flat->end());
    return body;
}

std::optional<Answer> parseAnswer(std::span<const uint8_t> body) {
    if (body.size() < 4) return std::nullopt;
    Answer answer{static_cast<OSStatus>(bigEndian(body.data())), Descriptor()};
    if (body.size() == 4) return answer;
    auto reply = unflatten(body.subspan(4));
    if (!reply) return std::nullopt;
    answer.reply = std::move(*reply);
    return answer;
}

}  // namespace corvane::Desktop::EventLink
