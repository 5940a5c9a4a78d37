// The broker reads frames from the sandboxed child: any byte stream. Each
// frame read is also handed to the gate, as the serving loop does.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <thread>

#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"

using namespace corvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static EventGate gate(EventGate::Settings{
        .policy = [](const EventTarget&, OSType c, OSType) { return c == fourCC("syso"); },
        .deliver =
            [](const Descriptor&, Descriptor& reply, int32_t, long) {
                reply = Descriptor::integer(1);
                return AEError::noErr;
            },
        .readOnly = false,
        .screenOn = false,
        .closedReads = {},
        .closedWrites = {},
        .closedFiles = {},
        .grantedFolders = {},
        .home = "/tmp",
        .isSandboxed = {},
        .open = {},
        .onWait = {},
        .documentWait = {},
        .runningApplication = {},
    });
    int fds[2];
    if (pipe(fds) != 0) return 0;
    std::thread writer([&] {
        Frame::writeAll(fds[1], std::span(data, size));
        close(fds[1]);
    });
    while (auto frame = Frame::read(fds[0])) {
        if (frame->kind == FrameKind::done) {
            (void)decodeScriptAnswer(
                std::string_view(reinterpret_cast<const char*>(frame->body.data()), frame->body.size()));
            continue;
        }
        (void)gate.answer(frame->kind, frame->body, 1234);
    }
    writer.join();
    close(fds[0]);
    return 0;
}
