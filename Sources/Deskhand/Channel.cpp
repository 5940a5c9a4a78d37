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

std::vector<std::string> LineBuffer::feed(std::span<const char> bytes) {
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < bytes.size()) {
        const auto* begin = bytes.data() + at;
        const auto* end = bytes.data() + bytes.size();
        const auto* feedAt = std::find(begin, end, '\n');
        if (feedAt == end) {
            if (!discarding_) {
                pending_.append(begin, end);
                if (pending_.size() > maxPending) {
                    pending_.clear();
                    pending_.shrink_to_fit();
                    discarding_ = true;
                }
            }
            break;
        }
        if (discarding_) {
            discarding_ = false;
        } else if (pending_.size() + static_cast<std::size_t>(feedAt - begin) > maxPending) {
            pending_.clear();
        } else {
            pending_.append(begin, feedAt);
            lines.push_back(std::move(pending_));
            pending_.clear();
        }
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

void Channel::start(const std::string& token, std::function<void(std::string_view)> onLine,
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

void Channel::send(const Message& message) {
    std::string line;
    try {
        line = message.dump();
    } catch (const nlohmann::json::exception&) {
        return;  // text that is not UTF-8 cannot be written as JSON
    }
    line.push_back('\n');
    std::lock_guard guard(lock_);
    std::size_t written = 0;
    while (written < line.size()) {
        // MSG_NOSIGNAL: a host that has gone away makes the write fail instead of raising SIGPIPE.
        const ssize_t count = ::send(descriptor_, line.data() + written, line.size() - written, MSG_NOSIGNAL);
        if (count < 1) return;
        written += static_cast<std::size_t>(count);
    }
}

}  // namespace corvane
