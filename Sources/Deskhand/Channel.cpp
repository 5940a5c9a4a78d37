#include "Deskhand/Channel.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Deskhand/PeerCheck.h"

namespace corvane {

std::optional<HelperArguments> HelperArguments::from(const std::vector<std::string>& arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), "--socket");
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
    return HelperArguments{*std::next(flag)};
}

bool HelperToken::valid(std::string_view token) {
    return token.size() == length && std::all_of(token.begin(), token.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

std::optional<std::string> HelperToken::read(int descriptor) {
    std::string bytes;
    while (bytes.size() <= length) {
        char byte = 0;
        if (::read(descriptor, &byte, 1) != 1 || byte == '\n') break;
        bytes.push_back(byte);
    }
    // Any byte outside the accepted set, an invalid UTF-8 sequence included, fails the check,
    // so the bytes need no decoding first.
    if (!valid(bytes)) return std::nullopt;
    return bytes;
}

std::vector<ReceivedLine> LineBuffer::feed(std::span<const char> bytes) {
    std::vector<ReceivedLine> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto* begin = bytes.data() + at;
        const auto* end = bytes.data() + bytes.size();
        const auto* feedAt = std::find(begin, end, '\n');
        const std::size_t room =
            (cutting_ ? keptOfCut_ : maxPending_) - std::min(pending_.size(), maxPending_);
        const std::size_t count = static_cast<std::size_t>(feedAt - begin);
        pending_.append(begin, std::min(count, room));
        if (count > room && !cutting_) {
            // Past the bound: keep only the start, and free what the line had taken.
            cutting_ = true;
            pending_.resize(keptOfCut_);
            pending_.shrink_to_fit();
        }
        if (feedAt == end) break;
        lines.push_back(ReceivedLine{std::move(pending_), cutting_});
        pending_.clear();
        cutting_ = false;
        at = static_cast<std::size_t>(feedAt - bytes.data()) + 1;
    }
    return lines;
}

std::optional<Channel> Channel::connect(const std::string& path,
                                        const std::optional<std::string>& requirement) {
    // Never talk to a peer that cannot be checked.
    if (!requirement) return std::nullopt;
    if (path.size() > maxPathLength) return std::nullopt;
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return std::nullopt;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), path.size());
    if (::connect(descriptor, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        !PeerCheck::hostMeets(*requirement, descriptor)) {
        ::close(descriptor);
        return std::nullopt;
    }
    return Channel(descriptor);
}

void Channel::start(const std::string& token, std::function<void(const ReceivedLine&)> onLine,
                    std::function<void()> onEnd) {
    send(Message{{"token", token}});
    std::thread([this, onLine = std::move(onLine), onEnd = std::move(onEnd)] {
        LineBuffer buffer;
        std::vector<char> bytes(readSize);
        for (;;) {
            const ssize_t count = ::read(descriptor_, bytes.data(), bytes.size());
            if (count <= 0) break;
            for (const auto& line : buffer.feed(std::span(bytes.data(), static_cast<std::size_t>(count))))
                onLine(line);
        }
        onEnd();
    }).detach();
}

std::optional<std::string> Channel::serialized(const Message& message) {
    try {
        return message.dump(-1, ' ', false, Message::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool Channel::send(const Message& message) {
    auto line = serialized(message);
    if (!line) return false;
    line->push_back('\n');
    std::lock_guard guard(lock_);
    std::size_t written = 0;
    while (written < line->size()) {
        // MSG_NOSIGNAL: a host that has gone away makes the write fail instead of raising SIGPIPE.
        const ssize_t count =
            ::send(descriptor_, line->data() + written, line->size() - written, MSG_NOSIGNAL);
        if (count < 1) break;
        written += static_cast<std::size_t>(count);
    }
    return true;
}

}  // namespace corvane
