#include "HostKit/Host.h"

#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "AppleEvents/Coercion.h"
#include "AppleEvents/Flatten.h"
#include "HostKit/SessionState.h"
#include "Platform/Desktop/EventLink.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/ProcessLookup.h"
#include "Platform/Desktop/Registrations.h"

namespace corvane::HostKit {

namespace {

namespace Link = Desktop::EventLink;

// A sender writes its whole frame at once; one that does not within this
// time is dropped, so it cannot hold a connection slot.
constexpr auto requestTime = std::chrono::seconds(10);
constexpr auto answerTime = std::chrono::seconds(10);
constexpr int maxConnections = 32;

std::atomic<int> connections{0};

[[noreturn]] void leave(int status) {
    Desktop::Registrations::remove(getpid());
    _exit(status);
}

bool codeOf(const Descriptor& event, OSType key, OSType& into) {
    const auto attribute = event.attribute(key, DescType::type);
    if (!attribute || attribute->dataSize() != sizeof(OSType)) return false;
    std::memcpy(&into, attribute->data().data(), sizeof(OSType));
    return true;
}

}  // namespace

namespace Reply {

Descriptor empty() {
    return Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
}

Descriptor result(Descriptor value) {
    Descriptor reply = empty();
    reply.put(Keyword::directObject, std::move(value));
    return reply;
}

Descriptor error(OSStatus number, std::string_view message) {
    Descriptor reply = empty();
    reply.put(Keyword::errorNumber, Descriptor::integer(number));
    if (!message.empty()) reply.put(Keyword::errorString, Descriptor::utf8(message));
    return reply;
}

}  // namespace Reply

std::string homeFolder() {
    // The gate reads "~" with this same home, so both take it to one folder.
    return Desktop::userHome();
}

std::optional<std::string> Host::ownBundlePath() {
    char buffer[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n <= 0) return std::nullopt;
    std::string path(buffer, static_cast<size_t>(n));
    for (int i = 0; i < 3; ++i) {
        const size_t slash = path.rfind('/');
        if (slash == std::string::npos || slash == 0) return std::nullopt;
        path.resize(slash);
    }
    if (!path.ends_with(".app")) return std::nullopt;
    return path;
}

void Host::on(OSType eventClass, OSType eventId, Handler handler) {
    handlers_[{eventClass, eventId}] = std::move(handler);
}

Descriptor Host::dispatch(const Descriptor& event, bool fromOpenService, bool& quit) {
    OSType cls = 0;
    OSType id = 0;
    if (!codeOf(event, Keyword::eventClass, cls) || !codeOf(event, Keyword::eventId, id))
        return Reply::error(AEError::notAppleEvent);
    std::lock_guard guard(dispatching_);
    auto handler = handlers_.find({cls, id});
    if (cls == fourCC("aevt") && id == fourCC("quit")) {
        // An application's own handler puts back what it changed; it quits all the same.
        if (handler != handlers_.end()) (void)handler->second(Request{event, cls, id, fromOpenService});
        quit = true;
        return Reply::empty();
    }
    // Activating brings the application to the front whatever else its own
    // handler does; System Events answers `frontmost` from this record. An
    // application without windows never comes to the front, so activating
    // one leaves the front where it was.
    if (cls == fourCC("misc") && id == fourCC("actv")) {
        if (!bundle_.backgroundOnly) SessionState::bringToFront(getpid());
        if (handler == handlers_.end()) return Reply::empty();
    }
    if (handler == handlers_.end()) return Reply::error(AEError::eventNotHandled);
    return handler->second(Request{event, cls, id, fromOpenService});
}

void Host::serve(int connection) {
    const auto read = Link::read(connection, std::chrono::steady_clock::now() + requestTime);
    bool quit = false;
    if (read.frame && (read.frame->kind == Link::Kind::event || read.frame->kind == Link::Kind::open)) {
        Bytes body;
        if (auto event = unflatten(read.frame->body); event && event->isAppleEvent()) {
            const Descriptor reply = dispatch(*event, read.frame->kind == Link::Kind::open, quit);
            body = Link::answerBody(AEError::noErr, reply);
        } else {
            body = Link::answerBody(AEError::corruptData, Descriptor());
        }
        // A sender that asked for no reply has gone; that is not an error.
        (void)Link::write(connection, Link::Kind::answer, body,
                          std::chrono::steady_clock::now() + answerTime);
    }
    close(connection);
    if (quit) leave(0);
}

int Host::run() {
    // Termination signals are taken by one thread, which leaves cleanly.
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    signal(SIGPIPE, SIG_IGN);
    // File references in events resolve as they do in the gate, which judged
    // them: one whose item is gone names nothing.
    Coercion::install(Desktop::ProcessLookup::coercionServices());

    const auto path = ownBundlePath();
    auto bundle = path ? Desktop::Bundles::read(*path) : std::nullopt;
    if (!bundle) return 1;
    bundle_ = std::move(*bundle);

    const auto started = Desktop::Registrations::startTime(getpid());
    const auto socketPath = Desktop::Registrations::socketPath(getpid());
    if (!started || !socketPath) return 1;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (socketPath->size() >= sizeof address.sun_path) return 1;
    std::memcpy(address.sun_path, socketPath->data(), socketPath->size());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return 1;
    unlink(socketPath->c_str());
    const mode_t mask = umask(0077);
    const bool bound = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    umask(mask);
    if (!bound || listen(listener, 64) != 0) return 1;

    const Desktop::Registration registration{
        getpid(), *started, bundle_.identifier, bundle_.localizedName(), bundle_.path, *socketPath};
    if (!Desktop::Registrations::add(registration)) {
        unlink(socketPath->c_str());
        return 1;
    }

    std::thread([ending] {
        int signal = 0;
        while (sigwait(&ending, &signal) != 0) {
        }
        leave(0);
    }).detach();

    while (true) {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EMFILE || errno == ENFILE) {
                if (errno == EMFILE || errno == ENFILE)
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
                continue;
            }
            leave(1);
        }
        if (connections.fetch_add(1) >= maxConnections) {
            connections.fetch_sub(1);
            close(connection);
            continue;
        }
        std::thread([this, connection] {
            serve(connection);
            connections.fetch_sub(1);
        }).detach();
    }
}

}  // namespace corvane::HostKit
