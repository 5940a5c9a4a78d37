// The gate's whole decision for one event frame, from the frame body to the
// answer: an event the catalogue refuses, a delivered event whose parameters
// hold ten path texts checked against twenty closed places, and a Finder-style
// specifier nested ten levels. Each reports decisions per second and the
// allocations one decision makes; the ten-path case has its floors beside it:
// the bare item lookups of a walk from the root, and the calls of a look that
// opens the documents' folder in one step.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "AppleEvents/Flatten.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"

// Every allocation of the program is counted, so that each case can report
// how many one decision makes.
namespace {
std::atomic<long> allocations{0};
}
void* operator new(size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// g++ cannot see that the new above pairs with these and warns of a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace corvane {
namespace {

// A home folder with the usual folders, made once and removed at exit.
class Home {
  public:
    Home() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-gate-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = std::filesystem::canonical(pattern).string() + "/Users/ann";
        for (const char* folder :
             {"Documents", "Desktop", "Library/Keychains", "Library/LaunchAgents", ".ssh"})
            std::filesystem::create_directories(root_ + "/" + folder);
        for (int i = 0; i < 10; ++i)
            std::ofstream(root_ + "/Documents/Report " + std::to_string(i) + ".txt") << "x";
    }
    ~Home() {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::path(root_).parent_path().parent_path(), ignored);
    }
    const std::string& path() const { return root_; }

  private:
    std::string root_;
};

const Home& home() {
    static const Home made;
    return made;
}

// Twenty closed places: folders of the home, some that do not exist, and files.
EventGate::Settings settings() {
    const std::string& h = home().path();
    std::vector<std::string> reads, files;
    for (const char* folder : {"Library/Keychains", ".ssh", ".gnupg", "Library/Cookies", "Library/Mail",
                               "Library/Messages", "Library/Safari", "Private", "Secrets", "Vault"})
        reads.push_back(h + "/" + folder);
    for (const char* file :
         {".zshrc", ".bashrc", ".profile", ".netrc", ".npmrc", ".pypirc", ".aws/credentials",
          ".docker/config.json", ".kube/config", "Documents/passwords.txt"})
        files.push_back(h + "/" + file);
    return EventGate::Settings{
        .policy = {},
        .deliver = [](const Descriptor&, Descriptor&, int32_t, long) { return AEError::noErr; },
        .readOnly = false,
        .screenOn = false,
        .closedReads = reads,
        .closedWrites = {},
        .closedFiles = files,
        .grantedFolders = {},
        .home = h,
        .isSandboxed = [](const std::string&) { return false; },
        .open = {},
        .onWait = {},
        .documentWait = {},
        .runningApplication = {},
    };
}

Bytes bodyOf(const Descriptor& event) {
    Bytes body;
    appendNumber(body, 3);
    appendNumber(body, -1);
    auto flat = flatten(event);
    body.insert(body.end(), flat->begin(), flat->end());
    return body;
}

void run(benchmark::State& state, EventGate& gate, const Bytes& body) {
    // As the broker serves, with one answer whose room is used again.
    EventGate::Answer answered;
    const long before = allocations.load();
    for (auto _ : state) {
        gate.answer('E', body, 1234, answered);
        benchmark::DoNotOptimize(answered);
    }
    state.counters["decisions"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["allocations_per_decision"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void decide(benchmark::State& state, const Descriptor& event, uint8_t expected) {
    EventGate gate(settings());
    const Bytes body = bodyOf(event);
    if (gate.answer('E', body, 1234).first != expected) {
        state.SkipWithError("unexpected answer");
        return;
    }
    run(state, gate, body);
}

void RefusedByTheCatalogue(benchmark::State& state) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("dosc"), Descriptor::bundleId("com.apple.Terminal"));
    event.put(Keyword::directObject, Descriptor::text("ls ~/Documents"));
    decide(state, event, 'R');
}
BENCHMARK(RefusedByTheCatalogue);

void TenPathsTwentyClosedPlaces(benchmark::State& state) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("setd"), Descriptor::bundleId("com.example.editor"));
    Descriptor paths = Descriptor::list();
    for (int i = 0; i < 10; ++i)
        paths.append(Descriptor::text("~/Documents/Report " + std::to_string(i) + ".txt"));
    event.put(Keyword::directObject, paths);
    decide(state, event, 'S');
}
BENCHMARK(TenPathsTwentyClosedPlaces);

void SpecifierNestedTenLevels(benchmark::State& state) {
    // file "Report 0.txt" of folder "d8" of ... of folder "d1" of home: ten specifiers.
    Descriptor specifier = makeObjectSpecifier(DescType::property, Descriptor(), KeyForm::property,
                                               Descriptor::code(DescType::type, fourCC("home")));
    for (int level = 1; level <= 8; ++level)
        specifier = makeObjectSpecifier(fourCC("cfol"), specifier, KeyForm::name,
                                        Descriptor::text("d" + std::to_string(level)));
    specifier =
        makeObjectSpecifier(fourCC("file"), specifier, KeyForm::name, Descriptor::text("Report 0.txt"));
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    event.put(Keyword::directObject, specifier);
    decide(state, event, 'S');
}
BENCHMARK(SpecifierNestedTenLevels);

// The floor of the ten-path case: the item lookups one decision cannot do
// without, since each path is judged as it is at the moment of the event
// (every folder from the root down, then each of the ten documents).
void TenPathsLookupFloor(benchmark::State& state) {
    std::vector<std::string> paths;
    std::string folder;
    for (const auto& name : std::filesystem::path(home().path() + "/Documents")) {
        if (name == "/") continue;
        folder += "/" + name.string();
        paths.push_back(folder);
    }
    for (int i = 0; i < 10; ++i) paths.push_back(folder + "/Report " + std::to_string(i) + ".txt");
    for (auto _ : state)
        for (const auto& path : paths) {
            struct stat info {};
            benchmark::DoNotOptimize(lstat(path.c_str(), &info));
        }
    state.counters["decisions"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["lookups_per_decision"] = static_cast<double>(paths.size());
}
BENCHMARK(TenPathsLookupFloor);

// The floor of the ten-path case as the gate now looks: the folder opened in
// one step, each document looked up from it, the folder closed.
void TenPathsFolderFloor(benchmark::State& state) {
    const std::string folder = home().path() + "/Documents";
    std::vector<std::string> names;
    for (int i = 0; i < 10; ++i) names.push_back("Report " + std::to_string(i) + ".txt");
    for (auto _ : state) {
        struct open_how how {};
        how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
        how.resolve = RESOLVE_NO_SYMLINKS;
        const long opened = syscall(SYS_openat2, AT_FDCWD, folder.c_str(), &how, sizeof how);
        for (const auto& name : names) {
            struct stat info {};
            benchmark::DoNotOptimize(
                fstatat(static_cast<int>(opened), name.c_str(), &info, AT_SYMLINK_NOFOLLOW));
        }
        close(static_cast<int>(opened));
    }
    state.counters["decisions"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["calls_per_decision"] = static_cast<double>(names.size() + 2);
}
BENCHMARK(TenPathsFolderFloor);

void NoClosedPlaces(benchmark::State& state) {
    EventGate::Settings open = settings();
    open.closedReads.clear();
    open.closedFiles.clear();
    EventGate gate(std::move(open));
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("setd"), Descriptor::bundleId("com.example.editor"));
    Descriptor paths = Descriptor::list();
    for (int i = 0; i < 10; ++i)
        paths.append(Descriptor::text("~/Documents/Report " + std::to_string(i) + ".txt"));
    event.put(Keyword::directObject, paths);
    run(state, gate, bodyOf(event));
}
BENCHMARK(NoClosedPlaces);

}  // namespace
}  // namespace corvane
