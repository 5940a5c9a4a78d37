// What corvane-host makes of deskhand's bytes: cutting them into bounded lines, reading each as
// JSON, and decoding a capture reply's picture.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>

#include "CorvaneHost/Replies.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // A small limit so that overlong lines are reached; the first byte picks where the bytes are
    // cut into two reads.
    corvane::host::ReplyLines lines(256);
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;
    const std::size_t cut = data[0] % size;
    for (const auto piece :
         {std::span(bytes, std::min(cut, length)), std::span(bytes, length).subspan(std::min(cut, length))}) {
        lines.feed(piece);
        while (const auto line = lines.take()) {
            const auto reply = nlohmann::ordered_json::parse(*line, nullptr, false);
            if (reply.is_object() && reply.contains("jpeg") && reply["jpeg"].is_string()) {
                if (const auto picture = corvane::host::decodeBase64(reply["jpeg"].get<std::string>()))
                    (void)corvane::host::looksLikeJpeg(*picture);
            }
            // Every line is also tried as Base64 itself, so the decoder sees every kind of text.
            (void)corvane::host::decodeBase64(*line);
        }
    }
    return 0;
}
