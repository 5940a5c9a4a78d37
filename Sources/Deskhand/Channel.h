#pragma once

// The link to the host: the program's arguments, the one-time token, the socket with its line
// framing, and the writing of whole reply lines.

#include <algorithm>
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

// One line as the reader hands it on, without its line feed: whole, or, for a line that ran past
// the bound, only its first bytes.
struct ReceivedLine {
    std::string bytes;
    bool cut = false;
    bool operator==(const ReceivedLine&) const = default;
};

// Bytes received but not yet ended by a line feed.
class LineBuffer {
  public:
    // The longest line kept whole. The host may send a line of any length (a long text to type), so
    // the bound is far beyond any real request and only keeps a runaway writer from taking all
    // memory.
    static constexpr std::size_t defaultMaxPending = std::size_t{64} << 20;
    // What is kept of a longer line, up to its line feed: enough to find the "id" a host writes
    // near the start, so the line can still be answered.
    static constexpr std::size_t defaultKeptOfCut = std::size_t{64} << 10;

    explicit LineBuffer(std::size_t maxPending = defaultMaxPending, std::size_t keptOfCut = defaultKeptOfCut)
        : maxPending_(maxPending), keptOfCut_(std::min(keptOfCut, maxPending)) {}

    // The complete lines in `bytes` (with what was pending before), in arrival order.
    std::vector<ReceivedLine> feed(std::span<const char> bytes);

    std::size_t pendingSize() const { return pending_.size(); }

  private:
    std::size_t maxPending_;
    std::size_t keptOfCut_;
    std::string pending_;
    bool cutting_ = false;  // past the bound: the rest of the line is thrown away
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
    void start(const std::string& token, std::function<void(const ReceivedLine&)> onLine,
               std::function<void()> onEnd);

    // Writes the message as one line; false only when it cannot be written as JSON at all, which
    // the caller answers in some other way. A failed write is silent and drops the rest of its line.
    bool send(const Message& message);

    // The message as one compact line of JSON, without the line feed. Text that is not UTF-8 (a
    // title from an X property in some legacy encoding) has its bad bytes replaced by U+FFFD rather
    // than spoiling the whole reply. Absent when even that fails (memory runs out).
    static std::optional<std::string> serialized(const Message& message);

    int descriptor() const { return descriptor_; }

    // Longest socket path: the platform's 104-byte address field with its terminating NUL.
    static constexpr std::size_t maxPathLength = 103;
    static constexpr std::size_t readSize = 65536;

  private:
    int descriptor_;
    std::mutex lock_;
};

}  // namespace corvane
