#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include "OsaFilter/Wire.h"

namespace corvane {
namespace {

struct Pipe {
    int fds[2];
    Pipe() { EXPECT_EQ(pipe(fds), 0); }
    ~Pipe() {
        closeRead();
        closeWrite();
    }
    int readEnd() const { return fds[0]; }
    int writeEnd() const { return fds[1]; }
    void closeRead() {
        if (fds[0] >= 0) close(fds[0]);
        fds[0] = -1;
    }
    void closeWrite() {
        if (fds[1] >= 0) close(fds[1]);
        fds[1] = -1;
    }
    void put(const Bytes& bytes) { ASSERT_TRUE(Frame::writeAll(writeEnd(), bytes)); }
};

TEST(Wire, Numbers) {
    EXPECT_EQ(number(Bytes{0, 0, 1, 0}, 0), 256);
    EXPECT_EQ(number(Bytes{0xFF, 0xFF, 0xF9, 0x31}, 0), -1743);
    EXPECT_EQ(number(Bytes{0, 0, 1, 0}, 1), std::nullopt);
    EXPECT_EQ(number(Bytes{}, 0), std::nullopt);
    Bytes b;
    appendNumber(b, -1743);
    EXPECT_EQ(b, (Bytes{0xFF, 0xFF, 0xF9, 0x31}));
}

TEST(Wire, FrameRoundTripAndEmptyBody) {
    Pipe p;
    ASSERT_TRUE(Frame::write(p.writeEnd(), 'E', Bytes{1, 2, 3}));
    ASSERT_TRUE(Frame::write(p.writeEnd(), 'L', Bytes{}));
    auto first = Frame::read(p.readEnd());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->kind, 'E');
    EXPECT_EQ(first->body, (Bytes{1, 2, 3}));
    auto second = Frame::read(p.readEnd());
    ASSERT_TRUE(second);
    EXPECT_EQ(second->kind, 'L');
    EXPECT_TRUE(second->body.empty());
}

TEST(Wire, LengthLimits) {
    struct Row {
        Bytes header;
        bool accepted;
    };
    // The accepted case only has its header checked: the body never comes and
    // the read fails on end of file, which is the other way to give nothing.
    const Row rows[] = {
        {{'E', 0x10, 0x00, 0x00, 0x01}, false},
        {{'E', 0x80, 0x00, 0x00, 0x00}, false},
        {{'E', 0xFF, 0xFF, 0xFF, 0xFF}, false},
    };
    for (const Row& row : rows) {
        Pipe p;
        p.put(row.header);
        p.put(Bytes(64, 0));
        p.closeWrite();
        EXPECT_FALSE(Frame::read(p.readEnd()));
    }
    // 0x10000000 is the largest accepted length: a reader gets that whole body.
    std::thread writer;
    Pipe p;
    writer = std::thread([&] {
        Bytes frame = {'D', 0x10, 0x00, 0x00, 0x00};
        Frame::writeAll(p.writeEnd(), frame);
        Bytes chunk(1 << 20, 7);
        for (int i = 0; i < 256; ++i) Frame::writeAll(p.writeEnd(), chunk);
    });
    auto big = Frame::read(p.readEnd());
    writer.join();
    ASSERT_TRUE(big);
    EXPECT_EQ(big->body.size(), 0x10000000u);
}

TEST(Wire, PeerClosingMidHeaderGivesNothing) {
    Pipe p;
    p.put(Bytes{'E', 0, 0});
    p.closeWrite();
    EXPECT_FALSE(Frame::read(p.readEnd()));
    EXPECT_EQ(Frame::exactly(p.readEnd(), 0), Bytes{});
    EXPECT_EQ(Frame::exactly(p.readEnd(), -3), Bytes{});
}

TEST(Wire, ReadsInterruptedBySignalsLoseNothing) {
    struct sigaction action {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: read returns EINTR
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);

    Pipe p;
    const pthread_t reader = pthread_self();
    std::thread writer([&] {
        for (int i = 0; i < 5; ++i) {
            usleep(2000);
            pthread_kill(reader, SIGUSR1);
        }
        Bytes frame = {'S', 0, 0, 0, 3, 9, 8, 7};
        for (uint8_t byte : frame) {
            Frame::writeAll(p.writeEnd(), Bytes{byte});
            pthread_kill(reader, SIGUSR1);
            usleep(1000);
        }
    });
    auto frame = Frame::read(p.readEnd());
    writer.join();
    sigaction(SIGUSR1, &previous, nullptr);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->kind, 'S');
    EXPECT_EQ(frame->body, (Bytes{9, 8, 7}));
}

TEST(Wire, WritingToAClosedPipeFails) {
    signal(SIGPIPE, SIG_IGN);
    Pipe p;
    p.closeRead();
    EXPECT_FALSE(Frame::write(p.writeEnd(), 'E', Bytes{1}));
    EXPECT_TRUE(Frame::writeAll(p.writeEnd(), Bytes{}));
}

TEST(Wire, UnflattenedOfNothingIsNothing) {
    EXPECT_FALSE(unflattened(Bytes{}));
    auto bytes = flattened(Descriptor::integer(3));
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*unflattened(*bytes), Descriptor::integer(3));
}

}  // namespace
}  // namespace corvane
