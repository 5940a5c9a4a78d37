// Compiling and running a script the way the runner does: a 100-line script
// that sends 200 events through a send function that records each event and
// answers it.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/Scripting/Language.h"

namespace corvane::Scripting {
namespace {

std::string hundredLines() {
    std::string source;
    for (int i = 1; i <= 100; ++i)
        source += "tell application \"Finder\" to set n" + std::to_string(i) + " to (name of file " +
                  std::to_string(i) + " of desktop) & (name of folder \"F" + std::to_string(i) +
                  "\" of home whose name ends with \"x\")\n";
    return source;
}

struct Recording {
    std::vector<Descriptor> events;
    static int16_t send(const Descriptor* event, Descriptor* reply, int32_t, int16_t, int32_t, IdleFunction,
                        FilterFunction, void* context) {
        auto* self = static_cast<Recording*>(context);
        self->events.push_back(*event);
        Descriptor answer = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
        answer.put(Keyword::directObject, Descriptor::text("name"));
        *reply = std::move(answer);
        return 0;
    }
};

Services running() {
    Services s;
    s.isRunning = [](std::string_view) { return true; };
    return s;
}

void compileOnly(benchmark::State& state) {
    const std::string source = hundredLines();
    LanguageInstance instance(*Language::named("AppleScript"), running());
    for (auto _ : state) {
        Script script(source, instance);
        auto r = script.compile();
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(compileOnly)->Unit(benchmark::kMicrosecond);

void compileAndRun(benchmark::State& state) {
    const std::string source = hundredLines();
    LanguageInstance instance(*Language::named("AppleScript"), running());
    Recording recording;
    instance.setSendFunction(&Recording::send, &recording);
    int64_t events = 0;
    for (auto _ : state) {
        recording.events.clear();
        Script script(source, instance);
        auto r = script.execute();
        if (!r) state.SkipWithError(r.error().message.c_str());
        events += static_cast<int64_t>(recording.events.size());
    }
    if (state.iterations() && events / state.iterations() != 200)
        state.SkipWithError("expected 200 events a run");
    state.SetItemsProcessed(events);
    state.counters["events_per_second"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(compileAndRun)->Unit(benchmark::kMicrosecond);

// A bubble sort of 300 numbers, in a handler given the list (which changes
// the caller's list where it lives) or at the top level (where each swap
// writes the variable's list anew).
std::string sortScript(bool inHandler) {
    const std::string loops =
        "repeat with i from (count a) to 2 by -1\n"
        "repeat with j from 1 to i - 1\n"
        "if item j of a > item (j + 1) of a then set {item j of a, item (j + 1) of a} to "
        "{item (j + 1) of a, item j of a}\n"
        "end repeat\n"
        "end repeat\n";
    std::string source =
        "set a to {}\nrepeat with k from 1 to 300\nset end of a to (k * 7919) mod 301\nend repeat\n";
    if (inHandler) return "on sortList(a)\n" + loops + "end sortList\n" + source + "sortList(a)\nitem 1 of a";
    return source + loops + "item 1 of a";
}

// Runs a script that sends no event once per iteration.
void runEach(benchmark::State& state, const std::string& source) {
    LanguageInstance instance(*Language::named("AppleScript"), running());
    for (auto _ : state) {
        Script script(source, instance);
        auto r = script.execute();
        if (!r) state.SkipWithError(r.error().message.c_str());
        benchmark::DoNotOptimize(r);
    }
}

void sortList(benchmark::State& state) {
    runEach(state, sortScript(state.range(0) != 0));
}
BENCHMARK(sortList)->ArgName("inHandler")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A list built an item at a time, as scripts gather what they find: each
// `set end of` should cost the same however long the list already is.
void buildList(benchmark::State& state) {
    runEach(state, "set L to {}\nrepeat " + std::to_string(state.range(0)) +
                       " times\nset end of L to {1}\nend repeat\ncount L");
    state.SetComplexityN(state.range(0));
}
BENCHMARK(buildList)->RangeMultiplier(4)->Range(1000, 16000)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace corvane::Scripting
