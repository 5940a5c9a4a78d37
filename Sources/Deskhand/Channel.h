#pragma once

// The link to the host: the program's arguments, the one-time token, the socket with its line
// framing, and the writing of whole reply lines.

#include <cstddef>
#include <functional>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// A reply or an unsolicited event: a JSON object.
using Message = nlohmann::json;

struct HelperArguments {
    std::string socketPath;

    // Absent when the list has no "--socket" followed by a value. `arguments` starts with the
    // program name.
    static std::optional<HelperArguments> from(const std::vector<std::string>& arguments);
};

namespace HelperToken {
inline constexpr std::size_t length = 32;

// Reads the token's line from `descriptor` one byte at a time, so nothing after its line feed is
// consumed. Absent unless it is exactly 32 characters of 0-9 and a-f.
std::optional<std::string> read(int descriptor);
// The token rule alone, for text already read.
bool valid(std::string_view token);
}  // namespace HelperToken

// Bytes received but not yet ended by a line feed.
class LineBuffer {
  public:
    // The longest unterminated line kept. Requests are small JSON objects; a host (or anything
    // else) that sends more than this without a line feed is not sending one: the bytes are thrown
    // away, and so is everything up to and including the next line feed, so the overlong line is
    // dropped like any other line that does not decode and reading carries on after it.
    static constexpr std::size_t maxPending = 1 << 20;

    // The complete lines in `bytes` (with what was pending before), without their line feeds.
    std::vector<std::string> feed(std::span<const char> bytes);

    std::size_t pendingSize() const { return pending_.size(); }

  private:
    std::string pending_;
    bool discarding_ = false;
};

class Channel {
  public:
    // Connects to the host's socket and checks the peer against `requirement`. Absent when there is
    // no requirement, the path is too long, or the connection or the check fails.
    static std::optional<Channel> connect(const std::string& path,
                                          const std::optional<std::string>& requirement);

    // Takes over a connected socket as is; for tests and for callers that checked the peer themselves.
    explicit Channel(int descriptor) : descriptor_(descriptor) {}
    Channel(Channel&& other) noexcept : descriptor_(other.descriptor_) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Sends the handshake line, then reads on a thread of its own, calling `onLine` with every
    // complete line in order and `onEnd` once when the stream ends. Returns at once. The channel must
    // outlive the thread, which never ends before `onEnd` has been called.
    void start(const std::string& token, std::function<void(std::string_view)> onLine,
               std::function<void()> onEnd);

    // Writes the message as one line. Failures are silent: a message that cannot be serialized is
    // dropped, and a failed write drops the rest of its line.
    void send(const Message& message);

    int descriptor() const { return descriptor_; }

    // Longest socket path: the platform's 104-byte address field with its terminating NUL.
    static constexpr std::size_t maxPathLength = 103;
    static constexpr std::size_t readSize = 65536;

  private:
    int descriptor_;
    std::mutex lock_;
};

}  // namespace corvane
