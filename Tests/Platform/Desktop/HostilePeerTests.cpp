// The sender reads the answer of a process it does not trust: whatever the
// peer writes, delivery ends within its time with a platform code.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>

#include "AppleEvents/Flatten.h"
#include "DeskFixture.h"
#include "Platform/Desktop/Delivery.h"

namespace corvane::testing {
namespace {

namespace Delivery = Desktop::Delivery;

// Lays out what precedes a body: one byte for the kind, then the length in four bytes, highest
// first. header('A', 100) gives 'A', 0, 0, 0, 100. The length is a mere claim, so a case can
// announce more than it sends.
Bytes header(uint8_t kind, uint32_t length) {
    return {kind, static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
}

Bytes join(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct HostileCase {
    const char* name;
    Bytes answer;   // what the peer writes after reading the request
    bool thenHang;  // keeps the connection open afterwards
    OSStatus expected;
};

class HostilePeerTest : public PrivateDesk {
  protected:
    void SetUp() override {
        PrivateDesk::SetUp();
        hostile = standIn("com.example.Hostile", "Hostile", &listener);
        ASSERT_TRUE(Desktop::Registrations::add(hostile));
    }
    void TearDown() override {
        close(listener);
        PrivateDesk::TearDown();
    }

    // Delivers to a registered application whose socket, which it listens
    // on, a thread of this test serves with the case's bytes.
    OSStatus deliverTo(const HostileCase& c, long ticks) {
        std::thread peer([&] {
            const int connection = accept(listener, nullptr, nullptr);
            Bytes request(5);
            (void)!recv(connection, request.data(), request.size(), MSG_WAITALL);
            (void)!send(connection, c.answer.data(), c.answer.size(), MSG_NOSIGNAL);
            // 800 ms outlasts the 30 ticks (500 ms) the test allows, so a sender left waiting is
            // ended by its own limit and not by this close.
            if (c.thenHang) std::this_thread::sleep_for(std::chrono::milliseconds(800));
            close(connection);
        });
        Descriptor reply;
        const auto event = Descriptor::appleEvent(fourCC("test"), fourCC("echo"),
                                                  Descriptor::bundleId("com.example.Hostile"));
        const OSStatus status = Delivery::send(event, reply, Delivery::SendMode::waitReply, ticks);
        // The thread borrows c by reference, and destroying a joinable std::thread ends the
        // program, so it is joined before returning. A hanging peer's 800 ms therefore count in
        // the time the test measures.
        peer.join();
        return status;
    }

    Desktop::Registration hostile;
    int listener = -1;
};

TEST_F(HostilePeerTest, EveryBrokenAnswerEndsTheExchange) {
    const Bytes goodReply = *flatten(Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor()));
    // A body starts with a four-byte status, highest byte first, which a flattened reply may
    // follow: FF FF FF CE is -50, and a length of 4 leaves no room for a reply. The two cases that
    // announce 100 bytes and send 2 differ in the ending: a close gives corruptData, an open
    // connection gives timeout. The two oversized lengths hang as well yet expect corruptData, so
    // they have to be refused from the header without waiting for the body.
    const HostileCase cases[] = {
        {"closes at once", {}, false, Delivery::connectionInvalid},
        {"huge length", header('A', 0x7FFFFFFF), true, AEError::corruptData},
        {"just above the limit", header('A', Desktop::EventLink::maxBodyLength + 1), true,
         AEError::corruptData},
        {"wrong kind", join(header('E', 4), {0, 0, 0, 0}), false, AEError::corruptData},
        {"short status", join(header('A', 2), {0, 0}), false, AEError::corruptData},
        {"broken reply", join(header('A', 8), {0, 0, 0, 0, 'C', 'V', 'A', 'X'}), false, AEError::corruptData},
        {"closes inside the body", join(header('A', 100), {0, 0}), false, AEError::corruptData},
        {"never finishes the body", join(header('A', 100), {0, 0}), true, AEError::timeout},
        {"never answers", {}, true, AEError::timeout},
        {"status only", join(header('A', 4), {0xFF, 0xFF, 0xFF, 0xCE}), false, -50},
        {"status and reply",
         join(join(header('A', static_cast<uint32_t>(4 + goodReply.size())), {0, 0, 0, 0}), goodReply), false,
         AEError::noErr},
    };
    for (const auto& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(deliverTo(c, 30), c.expected) << c.name;
        // Half a second of ticks, never the peer's time.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2)) << c.name;
    }
}

TEST(DeliveryTimeoutTest, TicksBecomeBoundedTimes) {
    using std::chrono::milliseconds;
    // A tick is a sixtieth of a second, so 300 give 5000 ms. Zero, -1 and -7 fall to two minutes,
    // while -2 gives the ten-minute ceiling. 36000 ticks reach that ceiling exactly and 2^40 stay
    // at it.
    const std::pair<long, milliseconds> cases[] = {
        {-1, milliseconds(120'000)},    {0, milliseconds(120'000)},        {-7, milliseconds(120'000)},
        {-2, milliseconds(600'000)},    {60, milliseconds(1000)},          {300, milliseconds(5000)},
        {36000, milliseconds(600'000)}, {1L << 40, milliseconds(600'000)},
    };
    for (const auto& [ticks, expected] : cases) EXPECT_EQ(Delivery::timeoutFor(ticks), expected) << ticks;
}

}  // namespace
}  // namespace corvane::testing
