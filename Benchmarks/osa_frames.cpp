// The frame round trip between two processes over pipes: the child writes an
// E frame with a typical event, the broker side answers with an S frame.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include "AppleEvents/Flatten.h"
#include "OsaFilter/Wire.h"

namespace corvane {
namespace {

void frameRoundTrip(benchmark::State& state) {
    int toPeer[2], fromPeer[2];
    if (pipe(toPeer) || pipe(fromPeer)) {
        state.SkipWithError("pipe");
        return;
    }
    const pid_t peer = fork();
    if (peer == 0) {
        // The broker's side: answer each frame with a sent frame and a reply.
        close(toPeer[1]);
        close(fromPeer[0]);
        Bytes reply = {0, 0, 0, 0};
        auto flat = flatten(Descriptor::text("a result"));
        reply.insert(reply.end(), flat->begin(), flat->end());
        while (auto frame = Frame::read(toPeer[0]))
            if (!Frame::write(fromPeer[1], FrameKind::sent, reply)) break;
        _exit(0);
    }
    close(toPeer[0]);
    close(fromPeer[1]);
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    event.put(Keyword::directObject, Descriptor::fileURL("file:///Users/ann/Documents/report.pdf"));
    Bytes body;
    appendNumber(body, 3);
    appendNumber(body, -1);
    auto flat = flatten(event);
    body.insert(body.end(), flat->begin(), flat->end());
    for (auto _ : state) {
        Frame::write(toPeer[1], FrameKind::event, body);
        benchmark::DoNotOptimize(Frame::read(fromPeer[0]));
    }
    close(toPeer[1]);
    close(fromPeer[0]);
    waitpid(peer, nullptr, 0);
}
BENCHMARK(frameRoundTrip);

}  // namespace
}  // namespace corvane
