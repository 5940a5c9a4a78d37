// An application of the desktop with named behaviours, for tests of
// delivery, launching and opening documents:
//   'test'/'echo'  answers with the event's direct object
//   'test'/'mute'  never answers in time (holds the event for ten seconds)
//   'aevt'/'odoc'  answers whether the documents came through the open service
#include <thread>

#include "HostKit/Host.h"

using namespace corvane;

int main() {
    HostKit::Host host;
    host.on(fourCC("test"), fourCC("echo"), [](const HostKit::Request& request) {
        auto value = request.event.get(Keyword::directObject);
        return value ? HostKit::Reply::result(*value) : HostKit::Reply::empty();
    });
    host.on(fourCC("test"), fourCC("mute"), [](const HostKit::Request&) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
        return HostKit::Reply::empty();
    });
    host.on(fourCC("aevt"), fourCC("odoc"), [](const HostKit::Request& request) {
        if (!request.event.get(Keyword::directObject)) return HostKit::Reply::error(AEError::descNotFound);
        return HostKit::Reply::result(Descriptor::boolean(request.fromOpenService));
    });
    return host.run();
}
