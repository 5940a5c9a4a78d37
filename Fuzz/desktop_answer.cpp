// Hostile answers to a delivered event: whatever bytes an application writes
// back, reading them ends with a status, within bounds.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "Platform/Desktop/Delivery.h"
#include "Platform/Desktop/EventLink.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace corvane;
    if (size > 100000) return 0;  // what one socket buffer holds
    (void)Desktop::EventLink::parseAnswer(std::span(data, size));

    int ends[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return 0;
    int buffer = 1 << 20;
    setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = send(ends[1], data + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
    }
    close(ends[1]);
    Descriptor reply;
    (void)Desktop::Delivery::receive(ends[0], reply,
                                     std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    close(ends[0]);
    return 0;
}
