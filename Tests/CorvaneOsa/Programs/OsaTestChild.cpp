// A script child with named behaviours, chosen by the request's "source", for
// testing the broker against every way a child can end.

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/Flatten.h"
#include "CorvaneOsa/Entry.h"
#include "CorvaneOsa/Request.h"
#include "OsaFilter/Broker.h"
#include "OsaFilter/Wire.h"

using namespace corvane;

namespace {

void answer(std::string_view json) {
    Frame::write(3, FrameKind::done, Bytes(json.begin(), json.end()));
    _exit(0);
}

// Sends an event to `bundle` and gives the broker's answer kind.
char sendEvent(const char* bundle, const char* cls, const char* id,
               const std::optional<Descriptor>& directObject = std::nullopt) {
    Bytes body;
    appendNumber(body, 3);
    appendNumber(body, -1);
    auto event = Descriptor::appleEvent(fourCC(cls), fourCC(id), Descriptor::bundleId(bundle));
    if (directObject) event.put(Keyword::directObject, *directObject);
    auto flat = flatten(event);
    body.insert(body.end(), flat->begin(), flat->end());
    GatePipe link;
    auto reply = link.ask(FrameKind::event, body);
    return reply ? static_cast<char>(reply->kind) : '-';
}

}  // namespace

int main() {
    auto input = Entry::readAll(0);
    auto request =
        input ? Request::decode(std::string_view(reinterpret_cast<const char*>(input->data()), input->size()))
              : std::nullopt;
    const std::string behaviour = request ? request->source : "no-request";
    const auto paths =
        request ? request->granted_folders.value_or(std::vector<std::string>{}) : std::vector<std::string>{};

    if (behaviour == "answer") answer(R"({"ok":true,"result":"fine/done","refused":[]})");
    if (behaviour == "event-then-answer") {
        const char kind = sendEvent("com.test.app", "core", "getd");
        answer(std::string(R"({"ok":true,"result":")") + kind + R"(","refused":[]})");
    }
    if (behaviour == "delete-paths") {
        // One answer kind for each path, in order.
        std::string kinds;
        for (const auto& path : paths)
            kinds += sendEvent("com.test.app", "core", "delo", Descriptor::fileURL(fileURLText(path)));
        answer(R"({"ok":true,"result":")" + kinds + R"(","refused":[]})");
    }
    if (behaviour == "refused-then-exit") {
        sendEvent("com.test.app", "syso", "exec");
        _exit(0);
    }
    if (behaviour == "garbage") {
        Frame::writeAll(3, Bytes{'h', 'e', 'l', 'l', 'o'});
        _exit(0);
    }
    if (behaviour == "truncated") {
        Frame::writeAll(3, Bytes{'E', 0, 0, 0, 100, 1, 2, 3});
        _exit(0);
    }
    if (behaviour == "oversized") {
        Frame::writeAll(3, Bytes{'E', 0x7F, 0xFF, 0xFF, 0xFF});
        pause();
    }
    if (behaviour == "empty-answer") answer("");
    if (behaviour == "crash") abort();
    if (behaviour == "hang") {
        while (true) pause();
    }
    if (behaviour == "descriptors") {
        // Which descriptors from 0 to 63 are open, and whether 1 and 2 are /dev/null.
        std::string open;
        for (int fd = 0; fd < 64; ++fd)
            if (fcntl(fd, F_GETFD) >= 0) open += std::to_string(fd) + ",";
        char target[64] = {};
        readlink("/proc/self/fd/1", target, sizeof target - 1);
        answer(R"({"ok":true,"result":")" + open + std::string(target) + R"(","refused":[]})");
    }
    if (behaviour == "watch-broker" && !paths.empty()) {
        // Ends with status 1 once the broker is gone; says it is ready first.
        GatePipe::endWithBroker();
        std::ofstream(paths[0]) << getpid() << "\n";
        while (true) pause();
    }
    return 3;
}
