#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <thread>

#include "Deskhand/Channel.h"
#include "Deskhand/JobPool.h"

namespace corvane {
namespace {

TEST(HelperArguments, FindsTheSocketPath) {
    using Args = std::vector<std::string>;
    EXPECT_EQ(HelperArguments::from({"deskhand", "--socket", "/tmp/s"})->socketPath, "/tmp/s");
    EXPECT_EQ(HelperArguments::from({"deskhand", "-v", "--socket", "/tmp/s", "x"})->socketPath, "/tmp/s");
    EXPECT_FALSE(HelperArguments::from(Args{"deskhand"}));
    EXPECT_FALSE(HelperArguments::from(Args{"deskhand", "--socket"}));
    EXPECT_FALSE(HelperArguments::from(Args{"deskhand", "--sock", "/tmp/s"}));
}

// Reads a token from a pipe holding `input`; gives the token and what was left unread.
std::pair<std::optional<std::string>, std::string> readToken(const std::string& input) {
    int pipe[2];
    EXPECT_EQ(::pipe(pipe), 0);
    EXPECT_EQ(::write(pipe[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
    ::close(pipe[1]);
    auto token = HelperToken::read(pipe[0]);
    std::string rest;
    char byte;
    while (::read(pipe[0], &byte, 1) == 1) rest.push_back(byte);
    ::close(pipe[0]);
    return {token, rest};
}

TEST(HelperToken, AcceptsOnlyThirtyTwoLowerCaseHexCharacters) {
    const std::string token = "0123456789abcdef0123456789abcdef";
    EXPECT_EQ(readToken(token + "\n").first, token);
    EXPECT_EQ(readToken(token).first, token);
    std::string upper = token;
    upper[10] = 'A';
    for (const std::string& input :
         {upper + "\n", token.substr(1) + "\n", token + "0\n", token + "\r\n", " " + token + "\n",
          std::string("\n"), std::string(), token.substr(0, 31) + "g\n", token.substr(0, 31) + "\xc3\n"})
        EXPECT_FALSE(readToken(input).first) << input;
}

TEST(HelperToken, ReadsNothingPastItsLine) {
    const std::string token = "ffffffffffffffffffffffffffffffff";
    EXPECT_EQ(readToken(token + "\n{\"next\": 1}\n").second, "{\"next\": 1}\n");
    // A line too long for a token: the 33 bytes read and no more.
    const std::string longLine(40, 'a');
    EXPECT_EQ(readToken(longLine + "\nrest").second, std::string(7, 'a') + "\nrest");
}

std::vector<std::string> feedAll(LineBuffer& buffer, const std::vector<std::string>& chunks) {
    std::vector<std::string> lines;
    for (const auto& chunk : chunks)
        for (auto& line : buffer.feed(chunk)) {
            EXPECT_FALSE(line.cut);
            lines.push_back(std::move(line.bytes));
        }
    return lines;
}

TEST(LineBuffer, SameLinesHoweverTheBytesArrive) {
    const std::vector<std::string> expected = {R"({"id":1})", "", "  ", "with\r", R"({"id":2})"};
    const std::string stream = "{\"id\":1}\n\n  \nwith\r\n{\"id\":2}\n";
    const std::vector<std::vector<std::string>> splits = {
        {stream},
        {stream.substr(0, 3), stream.substr(3, 5), stream.substr(8)},
        {stream.substr(0, 9), stream.substr(9)},  // a cut right after a line feed
    };
    for (const auto& split : splits) {
        LineBuffer buffer;
        EXPECT_EQ(feedAll(buffer, split), expected);
        EXPECT_EQ(buffer.pendingSize(), 0u);
    }
    LineBuffer buffer;
    EXPECT_TRUE(buffer.feed(std::string("partial")).empty());
    EXPECT_EQ(buffer.pendingSize(), 7u);
    EXPECT_EQ(feedAll(buffer, {" line\n"}), std::vector<std::string>{"partial line"});
}

TEST(LineBuffer, LongLinesComeWholeAndOnlyRunawayOnesAreCut) {
    // A request of a few MiB (a long text to type) is one line like any other.
    const std::string chunk(64 * 1024, 'x');
    LineBuffer buffer;
    for (int i = 0; i < 40; ++i) EXPECT_TRUE(buffer.feed(chunk).empty());
    auto lines = buffer.feed(std::string("tail\nnext\n"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (ReceivedLine{std::string(40 * chunk.size(), 'x') + "tail", false}));
    EXPECT_EQ(lines[1], (ReceivedLine{"next", false}));

    // The bound itself, made small: a line of exactly the bound passes; one byte more is cut to its
    // start while the rest streams by, and the next line comes whole again.
    constexpr std::size_t bound = 4096, kept = 64;
    LineBuffer exact(bound, kept);
    EXPECT_EQ(exact.feed(std::string(bound, 'y') + "\n").at(0).bytes.size(), bound);
    const std::string start = R"({"id": 5, "text": ")";
    const std::string big(bound / 4, 'z');
    std::size_t largest = 0;
    for (const std::string& piece : {start, big, big, big, big, big, big}) {
        EXPECT_TRUE(exact.feed(piece).empty());
        largest = std::max(largest, exact.pendingSize());
    }
    EXPECT_LE(largest, bound);
    EXPECT_EQ(exact.pendingSize(), kept);
    lines = exact.feed(std::string("\"}\nok\n"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (ReceivedLine{(start + big).substr(0, kept), true}));
    EXPECT_EQ(lines[1], (ReceivedLine{"ok", false}));
}

TEST(Channel, SendWritesWholeLinesAndSurvivesAVanishedPeer) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Channel channel(pair[0]);
    EXPECT_TRUE(channel.send(Message{{"a", "x/y"}}));
    EXPECT_TRUE(channel.send(Message{{"latin1", "d\xe9j\xe0 \xff"}}));  // not UTF-8: repaired
    EXPECT_TRUE(channel.send(Message{{"b", nullptr}}));
    char buffer[256];
    const ssize_t count = ::read(pair[1], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))),
              "{\"a\":\"x/y\"}\n{\"latin1\":\"d\uFFFDj\uFFFD \uFFFD\"}\n{\"b\":null}\n");
    // Writing to a peer that has gone fails quietly instead of raising SIGPIPE.
    ::close(pair[1]);
    channel.send(Message{{"after", true}});
    ::close(pair[0]);
}

TEST(Channel, LinesFromManyJobsNeverInterleave) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Channel channel(pair[0]);
    constexpr int kThreads = 6, kEach = 100;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t)
        senders.emplace_back([&channel, t] {
            for (int i = 0; i < kEach; ++i)
                channel.send(Message{{"job", t}, {"pad", std::string(3000, 'a' + t)}});
        });
    LineBuffer buffer;
    std::vector<std::string> lines;
    char bytes[65536];
    while (lines.size() < kThreads * kEach) {
        const ssize_t count = ::read(pair[1], bytes, sizeof bytes);
        ASSERT_GT(count, 0);
        for (auto& line : buffer.feed(std::span(bytes, static_cast<std::size_t>(count))))
            lines.push_back(line.bytes);
    }
    for (auto& sender : senders) sender.join();
    for (const auto& line : lines) {
        const auto json = Message::parse(line, nullptr, false);
        ASSERT_TRUE(json.is_object()) << line.substr(0, 80);
        EXPECT_EQ(json["pad"], std::string(3000, static_cast<char>('a' + json["job"].get<int>())));
    }
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(Channel, HandshakeFirstThenLinesThenEnd) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    Channel channel(pair[0]);
    std::mutex lock;
    std::condition_variable ended;
    std::vector<std::string> lines;
    bool done = false;
    channel.start(
        "0123456789abcdef0123456789abcdef",
        [&](const ReceivedLine& line) {
            std::lock_guard guard(lock);
            lines.push_back(line.bytes);
        },
        [&] {
            std::lock_guard guard(lock);
            done = true;
            ended.notify_all();
        });
    char buffer[128];
    const ssize_t count = ::read(pair[1], buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(count, 0))),
              "{\"token\":\"0123456789abcdef0123456789abcdef\"}\n");
    const std::string input = "one\ntw";
    ASSERT_EQ(::write(pair[1], input.data(), input.size()), 6);
    ASSERT_EQ(::write(pair[1], "o\n", 2), 2);
    ::shutdown(pair[1], SHUT_WR);
    std::unique_lock guard(lock);
    ASSERT_TRUE(ended.wait_for(guard, std::chrono::seconds(5), [&] { return done; }));
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    ::close(pair[1]);
}

TEST(JobPool, ABlockedJobDoesNotHoldBackTheNext) {
    JobPool& pool = JobPool::shared();
    std::latch released(1);
    std::latch both(2);
    pool.submit([&] {
        released.wait();
        both.count_down();
    });
    pool.submit([&] {
        released.count_down();
        both.count_down();
    });
    both.wait();
}

// The set-up's picture must be finished, and its worker free for the first request, before the
// host is let in.
TEST(JobPool, WaitIdleReturnsOnceEveryJobHasFinished) {
    JobPool& pool = JobPool::shared();
    std::atomic<int> finished = 0;
    for (int i = 0; i < 3; ++i)
        pool.submit([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            ++finished;
        });
    pool.waitIdle();
    EXPECT_EQ(finished.load(), 3);
    pool.waitIdle();  // nothing queued: returns at once
}

}  // namespace
}  // namespace corvane
