/*
 * Runs Broker against a test child program and checks what comes back when that child answers,
 * breaks off, hangs or loses its broker. The source field of each request carries the name of a
 * behaviour for the child to act out. Most cases go through BrokerRun, which pairs a broker with
 * an event gate; its serve starts the child and then blocks until there is an answer, so a stop
 * has to come from a second thread. Killing the broker needs one in a process of its own, while
 * reading files for the child is checked by a static call with no child at all.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OsaFilter/Broker.h"
#include "ProcessHelpers.h"

namespace corvane {
namespace {

// Both values are pasted into the JSON as they are, so neither may hold a quote or a backslash.
// The path travels as the one granted folder; watch-broker uses that slot for the name of its pid
// file.
std::string requestFor(const std::string& behaviour, const std::string& path = "/tmp/unused") {
    return R"({"language":"AppleScript","source":")" + behaviour +
           R"(","timeout_seconds":30,"granted_folders":[")" + path + R"("]})";
}

// The deliver lambda captures this, so a BrokerRun must stay where it was built: a copy would
// count into the old object. gate has to be declared before broker, which is constructed from it.
struct BrokerRun {
    int delivered = 0;
    // The policy returns true just for syso/exec, the same event that the refused-then-exit case
    // expects among the refusals. Events that get through end in deliver, which only counts them
    // and reports success.
    EventGate gate{EventGate::Settings{
        .policy = [](const EventTarget&, OSType c,
                     OSType i) { return c == fourCC("syso") && i == fourCC("exec"); },
        .deliver =
            [this](const Descriptor&, Descriptor&, int32_t, long) {
                ++delivered;
                return AEError::noErr;
            },
        .readOnly = false,
        .screenOn = false,
        .closedReads = {},
        .closedWrites = {},
        .closedFiles = {},
        .grantedFolders = {},
        .home = "/tmp",
        .isSandboxed = {},
        .open = {},
        .onWait = {},
        .documentWait = {},
        .runningApplication = {},
    }};
    Broker broker{gate};

    // Without ignoring SIGPIPE, a write to a child that has already gone would kill the whole test
    // process instead of failing. The span only views request, which stays alive until serve has
    // returned.
    ScriptAnswer serve(const std::string& behaviour) {
        signal(SIGPIPE, SIG_IGN);
        const std::string request = requestFor(behaviour);
        EXPECT_TRUE(broker.start(
            OSA_TEST_CHILD, std::span(reinterpret_cast<const uint8_t*>(request.data()), request.size())));
        return broker.serve();
    }
};

const char* const unknownMessage = "The script stopped before it finished. Some of its work may be done.";

TEST(Broker, ServesTheChildsAnswer) {
    BrokerRun run;
    auto answer = run.serve("answer");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.result, "fine/done");

    BrokerRun withEvent;
    answer = withEvent.serve("event-then-answer");
    EXPECT_EQ(answer.result, "S");
    EXPECT_EQ(withEvent.delivered, 1);
}

TEST(Broker, ChildWithoutAReadableAnswerGivesResultUnknown) {
    // Each behaviour needs a fresh BrokerRun, so that no state of one child can colour the next
    // result. An unknown behaviour name is a case too.
    for (const char* behaviour :
         {"garbage", "truncated", "oversized", "empty-answer", "crash", "no-such-behaviour"}) {
        BrokerRun run;
        auto answer = run.serve(behaviour);
        EXPECT_FALSE(answer.ok) << behaviour;
        EXPECT_EQ(answer.code, "result_unknown") << behaviour;
        EXPECT_EQ(answer.message, unknownMessage) << behaviour;
        EXPECT_TRUE(answer.refused.empty()) << behaviour;
    }
    // The gate's refusals before the child went away are kept.
    BrokerRun run;
    auto answer = run.serve("refused-then-exit");
    EXPECT_EQ(answer.code, "result_unknown");
    EXPECT_EQ(answer.refused, (std::vector<RefusedEvent>{{"com.test.app", "syso", "exec", false}}));
}

TEST(Broker, StopKillsAHangingChild) {
    BrokerRun run;
    // serve blocks the main thread, so the stop comes from here. A process id of 0 means there is
    // no child yet; the further 50 ms give the child time to get from its start into the hang.
    std::thread stopper([&] {
        while (run.broker.scriptProcess() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        run.broker.stop();
    });
    auto answer = run.serve("hang");
    stopper.join();
    EXPECT_EQ(answer.code, "result_unknown");
    // After serving, the child is reaped and stop does nothing.
    run.broker.stop();
}

TEST(Broker, ChildGetsExactlySixDescriptors) {
    BrokerRun run;
    // Descriptors the test process holds must not reach the child.
    const int stray = open("/dev/null", O_RDONLY);
    auto answer = run.serve("descriptors");
    close(stray);
    EXPECT_EQ(answer.result, "0,1,2,3,4,5,/dev/null");
}

TEST(Broker, StartFailsForAMissingProgram) {
    BrokerRun run;
    EXPECT_FALSE(run.broker.start("/nonexistent/program", Bytes{}));
}

TEST(Broker, ChildEndsWhenTheBrokerDies) {
    char folder[] = "/tmp/osa-broker-XXXXXX";
    ASSERT_TRUE(mkdtemp(folder));
    const std::string pidFile = std::string(folder) + "/child.pid";
    int in, out, err;
    // The request is written whole and the pipe then closed, so the broker sees the end of its
    // input. The child learns where to write its process id from the granted folder in that
    // request.
    const pid_t broker = test::spawnWithPipes({OSA_TEST_BROKER, OSA_TEST_CHILD}, in, out, err);
    ASSERT_GT(broker, 0);
    const std::string request = requestFor("watch-broker", pidFile);
    ASSERT_EQ(write(in, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    close(in);
    pid_t child = 0;
    // Polls for up to 500 times 10 ms, about five seconds. A file that is missing or still empty
    // leaves child at 0, so both count as not ready.
    for (int i = 0; i < 500 && child == 0; ++i) {
        std::ifstream(pidFile) >> child;
        if (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GT(child, 0);
    // A broker killed outright cannot remove the child's temporary folder; the test does.
    std::string temporary;
    {
        // Entries in environ end with a NUL byte, not a newline, hence the delimiter. This must be
        // read while the child lives, because its /proc folder goes with it; substr(7) drops the
        // seven characters of "TMPDIR=".
        std::ifstream environment("/proc/" + std::to_string(child) + "/environ");
        for (std::string entry; std::getline(environment, entry, '\0');) {
            if (entry.starts_with("TMPDIR=")) temporary = entry.substr(7);
        }
    }
    // SIGKILL cannot be caught, so the broker has no chance to end the child itself. waitpid reaps
    // the broker only; the child is not a child of this process, so its end has to be watched for
    // instead.
    kill(broker, SIGKILL);
    waitpid(broker, nullptr, 0);
    EXPECT_TRUE(test::gone(child, std::chrono::seconds(5)));
    EXPECT_TRUE(temporary.find(Broker::temporaryPrefix) != std::string::npos) << temporary;
    if (!temporary.empty()) std::filesystem::remove_all(temporary);
    close(out);
    close(err);
    std::remove(pidFile.c_str());
    rmdir(folder);
}

// What the broker reads for the child: regular files outside the closed places, judged where the
// kernel finds them; everything else answers as the sandbox would.
TEST(Broker, ReadsForTheChildOnlyOutsideClosedPlaces) {
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("osa-broker-files-" + std::to_string(getpid()));
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root / "Private");
    std::ofstream(root / "open.txt") << "open";
    std::ofstream(root / "plan.txt") << "secret";
    std::ofstream(root / "plan.txt.bak") << "secret";
    std::ofstream(root / "Private/key") << "secret";
    std::filesystem::create_symlink(root / "Private/key", root / "link");
    ASSERT_EQ(mkfifo((root / "pipe").c_str(), 0600), 0);
    const auto closed = ClosedFiles::places({(root / "Private").string()}, {(root / "plan.txt").string()});
    struct Row {
        std::string path;
        int error;
    };
    // A closed file also closes the names that begin with its own: plan.txt.later is never
    // created, yet it gives EACCES, where missing.txt gives ENOENT. The link is judged by its
    // target in Private, and the pipe must be refused because opening one to read can block until
    // a writer comes.
    const Row rows[] = {
        {(root / "plan.txt").string(), EACCES},
        {(root / "plan.txt.bak").string(), EACCES},
        {(root / "plan.txt.later").string(), EACCES},
        {(root / "Private/key").string(), EACCES},
        {(root / "link").string(), EACCES},
        {(root / "Private").string(), EACCES},
        {(root / "pipe").string(), EACCES},
        {"/proc/self/environ", EACCES},
        {"relative.txt", EACCES},
        {(root / "missing.txt").string(), ENOENT},
    };
    auto ask = [&](const std::string& path) {
        return Broker::readForChild(std::span(reinterpret_cast<const uint8_t*>(path.data()), path.size()),
                                    closed);
    };
    for (const auto& row : rows) {
        const Bytes answer = ask(row.path);
        // An answer opens with a four-byte error number. On failure nothing follows it, so a size
        // of 4 shows that no content came along.
        EXPECT_EQ(answer.size(), 4u) << row.path;
        EXPECT_EQ(number(answer, 0), row.error) << row.path;
    }
    const Bytes open = ask((root / "open.txt").string());
    // Success is error 0 followed by the content: four zero bytes and "open" make 8. The length is
    // given because the literal starts with NUL and would otherwise be taken as empty.
    EXPECT_EQ(std::string(open.begin(), open.end()), std::string("\0\0\0\0open", 8));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace corvane
