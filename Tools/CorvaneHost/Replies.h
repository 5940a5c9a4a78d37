#pragma once

// What corvane-host reads from deskhand: lines of bounded length, and the picture in a capture reply.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::host {

// Bytes from deskhand cut into lines. A line longer than the limit is not a reply deskhand would
// send: the reader stops there for good rather than guess where the next line begins.
class ReplyLines {
  public:
    // Room for a screenshot of a large screen at the best quality, in Base64.
    static constexpr std::size_t defaultLimit = 64u << 20;

    explicit ReplyLines(std::size_t limit = defaultLimit) : limit_(limit) {}

    void feed(std::span<const char> bytes);
    // The next complete line without its line feed, if one has come.
    std::optional<std::string> take();
    bool overflowed() const { return overflowed_; }

  private:
    std::size_t limit_;
    std::string pending_;
    std::size_t start_ = 0;
    bool overflowed_ = false;
};

// Standard Base64 with padding, as deskhand writes it. Anything else (line breaks, a missing or
// misplaced "=", bits left over after the last byte) is not a picture of ours.
std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text);

// A JPEG begins with its start-of-image marker.
bool looksLikeJpeg(std::span<const std::uint8_t> bytes);

}  // namespace corvane::host
