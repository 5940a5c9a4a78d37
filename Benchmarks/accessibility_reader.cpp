// deskhand's screen reader against a real GTK window over a private session
// and accessibility bus: the element under a point, an application's dialogs
// and the system-menu check of a point, each a chain of AT-SPI calls to
// another process.
// Needs an X display: `scripts/with-display build/Benchmarks/bench_accessibility_reader`.
#include <benchmark/benchmark.h>

#include "Platform/ScreenReading/AccessibilityReader.h"
#include "Deskhand/LoginWindow.h"

namespace {

// The bus and the window, for the whole program's life.
struct SharedWindow {
    corvane::test::LoginWindow window;
    bool ready = false;
    SharedWindow() { ready = window.start().empty(); }
    ~SharedWindow() { window.end(); }
};

SharedWindow& shared() {
    static SharedWindow one;
    return one;
}

void elementUnderAPoint(benchmark::State& state) {
    if (!shared().ready) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.element(shared().window.at("button")));
}

void dialogsOfTheApplication(benchmark::State& state) {
    if (!shared().ready) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.dialogs("corvane-login-test"));
}

void systemMenuAtAPoint(benchmark::State& state) {
    if (!shared().ready) return state.SkipWithError("no display or no bus");
    corvane::AccessibilityReader reader;
    for (auto _ : state) benchmark::DoNotOptimize(reader.systemMenuAt(shared().window.at("user")));
}

BENCHMARK(elementUnderAPoint)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dialogsOfTheApplication)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(systemMenuAtAPoint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
