#include "CorvaneHost/Replies.h"

#include <array>

namespace corvane::host {

void ReplyLines::feed(std::span<const char> bytes) {
    if (overflowed_) return;
    // Drop what was already taken before growing, so a long session does not keep every line.
    if (start_ > 0 && start_ == pending_.size()) {
        pending_.clear();
        start_ = 0;
    }
    pending_.append(bytes.data(), bytes.size());
}

std::optional<std::string> ReplyLines::take() {
    if (overflowed_) return std::nullopt;
    const std::size_t end = pending_.find('\n', start_);
    if (end == std::string::npos) {
        if (pending_.size() - start_ > limit_) {
            overflowed_ = true;
            pending_.clear();
            start_ = 0;
        } else if (start_ > 0) {
            pending_.erase(0, start_);
            start_ = 0;
        }
        return std::nullopt;
    }
    if (end - start_ > limit_) {
        overflowed_ = true;
        pending_.clear();
        start_ = 0;
        return std::nullopt;
    }
    std::string line = pending_.substr(start_, end - start_);
    start_ = end + 1;
    return line;
}

std::optional<std::vector<std::uint8_t>> decodeBase64(std::string_view text) {
    static const std::array<int, 256> values = [] {
        std::array<int, 256> table{};
        table.fill(-1);
        const std::string_view digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        for (std::size_t i = 0; i < digits.size(); ++i)
            table[static_cast<unsigned char>(digits[i])] = static_cast<int>(i);
        return table;
    }();
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t at = 0; at < text.size(); at += 4) {
        const bool last = at + 4 == text.size();
        const std::size_t digits = last ? 4 - padding : 4;
        std::uint32_t group = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            int value = 0;
            if (i < digits) {
                value = values[static_cast<unsigned char>(text[at + i])];
                if (value < 0) return std::nullopt;
            }
            group = group << 6 | static_cast<std::uint32_t>(value);
        }
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (digits >= 3) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (digits == 4) out.push_back(static_cast<std::uint8_t>(group));
        // The bits below the last whole byte must be zero, or the text was not written from bytes.
        if (digits == 3 && (group & 0xFF) != 0) return std::nullopt;
        if (digits == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    }
    return out;
}

bool looksLikeJpeg(std::span<const std::uint8_t> bytes) {
    return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

}  // namespace corvane::host
