#include "Platform/Desktop/Delivery.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "AppleEvents/Flatten.h"
#include "Platform/Desktop/AutomationConsent.h"
#include "Platform/Desktop/ProcessLookup.h"

namespace corvane::Desktop::Delivery {

namespace {

class Socket {
  public:
    explicit Socket(int fd) : fd_(fd) {}
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    int fd() const { return fd_; }

  private:
    int fd_;
};

// Connects before the deadline; -600 when nobody listens there.
OSStatus connectTo(const std::string& path, const Socket& socket, EventLink::Deadline deadline) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path) return AEError::procNotFound;
    std::memcpy(address.sun_path, path.data(), path.size());
    while (true) {
        if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return AEError::noErr;
        if (errno == EINTR) continue;
        // A full backlog: the application is busy, not gone.
        if (errno == EAGAIN && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        if (errno == EAGAIN) return AEError::timeout;
        return AEError::procNotFound;
    }
}

}  // namespace

std::chrono::milliseconds timeoutFor(long ticks) {
    if (ticks == noTimeoutTicks) return longestTimeout;
    if (ticks < 1) return defaultTimeout;
    if (ticks >= longestTimeout.count() * 60 / 1000) return longestTimeout;
    return std::chrono::milliseconds(ticks * 1000 / 60);
}

OSStatus receive(int fd, Descriptor& reply, EventLink::Deadline deadline) {
    auto read = EventLink::read(fd, deadline);
    if (!read.frame) {
        switch (read.error) {
            case EventLink::ReadError::timedOut:
                return AEError::timeout;
            case EventLink::ReadError::closed:
                return connectionInvalid;
            case EventLink::ReadError::broken:
                return AEError::corruptData;
        }
        return AEError::corruptData;
    }
    if (read.frame->kind != EventLink::Kind::answer) return AEError::corruptData;
    auto answer = EventLink::parseAnswer(read.frame->body);
    if (!answer) return AEError::corruptData;
    reply = std::move(answer->reply);
    return answer->status;
}

OSStatus exchange(const Registration& target, uint8_t kind, const Descriptor& event, Descriptor& reply,
                  bool wantReply, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const auto flat = flatten(event);
    if (!flat || flat->size() > EventLink::maxBodyLength) return AEError::paramErr;

    Socket socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (socket.fd() < 0) return AEError::procNotFound;
    if (const OSStatus status = connectTo(target.socket, socket, deadline); status != AEError::noErr)
        return status;
    // A stale socket file may have been taken by another process since.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.pid != target.pid ||
        peer.uid != getuid())
        return AEError::procNotFound;

    if (!EventLink::write(socket.fd(), kind, *flat, deadline))
        return std::chrono::steady_clock::now() >= deadline ? AEError::timeout : connectionInvalid;
    if (!wantReply) return AEError::noErr;
    return receive(socket.fd(), reply, deadline);
}

OSStatus send(const Descriptor& event, Descriptor& reply, int32_t sendMode, long timeoutTicks) {
    auto address = event.attribute(Keyword::address);
    if (!address) return AEError::procNotFound;
    auto target = ProcessLookup::application(*address);
    if (!target) return AEError::procNotFound;

    switch (AutomationConsent::permission(target->bundleId)) {
        case AEError::noErr:
            break;
        case AEError::eventNotPermitted:
            return AEError::eventNotPermitted;
        default:
            // Not yet asked: the desktop answers as a user who allows it.
            if (!AutomationConsent::record(target->bundleId, AutomationConsent::Decision::granted))
                return AEError::eventWouldRequireUserConsent;
            break;
    }
    const bool wantReply = (sendMode & SendMode::replyMask) == SendMode::waitReply;
    return exchange(*target, EventLink::Kind::event, event, reply, wantReply, timeoutFor(timeoutTicks));
}

}  // namespace corvane::Desktop::Delivery
