// The request comes from the host on standard input.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "CorvaneOsa/Request.h"
#include "OsaFilter/Answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    (void)corvane::Request::decode(text);
    (void)corvane::decodeScriptAnswer(text);
    (void)corvane::decodeRefusedEvent(text);
    return 0;
}
