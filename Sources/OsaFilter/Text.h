#pragma once
// Text helpers shared by the policy code.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace corvane {

// Lower case with the full Unicode mapping of the root locale, so the result
// never depends on the user's language settings. Invalid UTF-8 becomes U+FFFD.
std::string lowercased(std::string_view utf8);

// The text without white space and line breaks at either end (the Unicode
// White_Space characters, as the platform's trimming uses them).
std::string_view trimmed(std::string_view utf8);

// `lowercased` for looking text up in lower-case tables: short ASCII text is
// lowered in place on the stack, so a lookup allocates nothing.
class LowerKey {
  public:
    explicit LowerKey(std::string_view utf8);
    LowerKey(const LowerKey&) = delete;
    LowerKey& operator=(const LowerKey&) = delete;
    std::string_view view() const { return inline_ ? std::string_view(buffer_.data(), size_) : heap_; }

  private:
    std::array<char, 128> buffer_;
    size_t size_ = 0;
    bool inline_ = false;
    std::string heap_;
};

}  // namespace corvane
