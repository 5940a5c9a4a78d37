// The fixed refusal decision that every event of a script meets, and the
// folded real path every comparison with a closed place starts from.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/PathReading.h"
#include "OsaFilter/RefusalDecision.h"

// Every allocation of the program is counted, so that a benchmark can report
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

// A folder of documents for the open event, made once and removed at exit.
class Documents {
  public:
    Documents() {
        std::string pattern = (std::filesystem::temp_directory_path() / "corvane-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = std::filesystem::canonical(pattern).string();
        std::filesystem::create_directories(root_ + "/Users/Ann/Documents");
        for (int i = 0; i < 10; ++i) std::ofstream(file(i)) << "contents";
    }
    ~Documents() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    std::string file(int i) const {
        static const char* kinds[] = {".pdf", ".txt", ".jpeg", ".docx", ".csv"};
        return root_ + "/Users/Ann/Documents/Report " + std::to_string(i) + kinds[i % 5];
    }
    const std::string& root() const { return root_; }

  private:
    std::string root_;
};

const Documents& documents() {
    static const Documents made;
    return made;
}

void decide(benchmark::State& state, const Descriptor& event) {
    const EventTarget target = EventTarget::app(std::string("com.apple.finder"));
    const RefusalDecision::Policy policy = RefusalDecision::defaultPolicy;
    const OSType eventClass = *code(event, Keyword::eventClass), eventId = *code(event, Keyword::eventId);
    const long before = allocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            RefusalDecision::refuses(event, policy, target, target.bundleIdView(), eventClass, eventId));
    }
    state.counters["allocations_per_decision"] =
        static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}

void DeliveredEvent(benchmark::State& state) {
    // "get name of folder "Reports" of home" to the Finder: passes every check.
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    const Descriptor home = makeObjectSpecifier(fourCC("prop"), Descriptor(), KeyForm::property,
                                                Descriptor::code(DescType::type, fourCC("home")));
    const Descriptor folder =
        makeObjectSpecifier(fourCC("cfol"), home, KeyForm::name, Descriptor::text("Reports"));
    event.put(Keyword::directObject, makeObjectSpecifier(fourCC("prop"), folder, KeyForm::property,
                                                         Descriptor::code(DescType::type, fourCC("pnam"))));
    decide(state, event);
}
BENCHMARK(DeliveredEvent);

void OpenEventWithTenFiles(benchmark::State& state) {
    Descriptor event =
        Descriptor::appleEvent(fourCC("aevt"), fourCC("odoc"), Descriptor::bundleId("com.apple.finder"));
    Descriptor files = Descriptor::list();
    for (int i = 0; i < 10; ++i) files.append(fileURLFor(documents().file(i)));
    event.put(Keyword::directObject, files);
    decide(state, event);
}
BENCHMARK(OpenEventWithTenFiles);

// Six components: two of the temporary folder and Users/Ann/Documents/<file>.
void FoldedRealPath(benchmark::State& state) {
    const std::string path = documents().file(0);
    for (auto _ : state) benchmark::DoNotOptimize(ClosedFiles::folded(ClosedFiles::realPath(path)));
}
BENCHMARK(FoldedRealPath);

// The same with its last two components missing, so three realpath calls.
void FoldedRealPathMissingTail(benchmark::State& state) {
    const std::string path = documents().root() + "/Users/Ann/Not Yet/Written.pdf";
    for (auto _ : state) benchmark::DoNotOptimize(ClosedFiles::folded(ClosedFiles::realPath(path)));
}
BENCHMARK(FoldedRealPathMissingTail);

}  // namespace
}  // namespace corvane
