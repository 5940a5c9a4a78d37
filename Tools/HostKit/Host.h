#pragma once
// What every application of the desktop shares: it finds its own bundle,
// listens on a Unix socket in the session folder, registers, answers each
// Apple event with the handler registered for its class and id, and removes
// its registration when it ends (on a quit event or a termination signal).
// Handlers run one at a time, as on an application's main thread.

#include <sys/types.h>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/Bundle.h"

namespace corvane::HostKit {

struct Request {
    const Descriptor& event;
    OSType eventClass = 0;
    OSType eventId = 0;
    // The event came from the desktop's open service, not from a script:
    // for a sandboxed application the documents it names are now its own.
    bool fromOpenService = false;
};

// Reply events as the platform builds them: 'aevt'/'ansr' with the result in
// the direct object, or an error number and message.
namespace Reply {
Descriptor empty();
Descriptor result(Descriptor value);
Descriptor error(OSStatus number, std::string_view message = {});
}  // namespace Reply

using Handler = std::function<Descriptor(const Request&)>;

class Host {
  public:
    Host() = default;
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    void on(OSType eventClass, OSType eventId, Handler handler);

    // Serves until the application quits; returns the process's exit status.
    // Fails (status 1) when the bundle, the session folder or the socket
    // cannot be set up.
    int run();

    const Desktop::Bundle& bundle() const { return bundle_; }

    // The .app folder the running executable lies in (…/X.app/Contents/MacOS/x).
    static std::optional<std::string> ownBundlePath();

  private:
    void serve(int connection);
    Descriptor dispatch(const Descriptor& event, bool fromOpenService, bool& quit);

    Desktop::Bundle bundle_;
    std::map<std::pair<OSType, OSType>, Handler> handlers_;
    std::mutex dispatching_;
};

// The user's home folder: $HOME, else the user database's entry.
std::string homeFolder();

}  // namespace corvane::HostKit
