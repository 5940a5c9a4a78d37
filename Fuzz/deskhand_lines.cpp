// The reader thread's work on bytes from the socket: line framing, request decoding and routing,
// with fake services, and the writing of every reply.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Deskhand/Channel.h"
#include "Deskhand/FakeServices.h"
#include "Deskhand/HelperRequest.h"
#include "Deskhand/LineHandler.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    corvane::testing::RouterFixture fixture;
    fixture.screen.size = {1512, 982};
    // The first byte picks where the stream is cut in two reads, and whether the reader sees an
    // open system menu, so both framing across reads and the menu gates are reached.
    const std::size_t cut = data[0] % size;
    fixture.reader.menuOpen = (data[0] & 0x80) != 0;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    const std::size_t length = size - 1;

    const auto now = [](std::function<void()> job) { job(); };
    const auto send = [](const corvane::Message& message) {
        return corvane::Channel::serialized(message).has_value();
    };
    // The search for the id of a line cut at the reader's bound, over the same bytes.
    (void)corvane::HelperRequest::idIn(std::string_view(bytes, length));
    // Bit 6 makes the reader's bound small, so lines past it (answered from their start alone) are
    // reached too.
    corvane::LineBuffer buffer = (data[0] & 0x40) ? corvane::LineBuffer(256, 48) : corvane::LineBuffer();
    for (const auto& piece :
         {std::span(bytes, std::min(cut, length)), std::span(bytes, length).subspan(std::min(cut, length))})
        for (const auto& line : buffer.feed(piece)) corvane::handleReceived(line, fixture.router, now, send);
    return 0;
}
