// Planning of input requests: a 500-character "type" (plain and with line feeds and accents), a drag,
// and a "key" request; and the making of the platform events of a 500-character text run.

#include <benchmark/benchmark.h>

#include "Deskhand/EventPoster.h"
#include "Deskhand/FakesInput.h"
#include "Deskhand/InputPlan.h"

namespace {

using namespace corvane;

const Scaling retina{2560, 1600, 1280};

std::string text500(bool mixed) {
    std::string out;
    const char* pieces[] = {"Hello, world. ", "ça va? ", "\n", "👋🏽 "};
    for (int i = 0; out.size() < 500; ++i) out += mixed ? pieces[i % 4] : "lorem ipsum ";
    out.resize(500);
    if (mixed) {
        // Cut on a character boundary.
        while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
        if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
    }
    return out;
}

void planType(benchmark::State& state) {
    InputRequest request;
    request.action = "type";
    request.text = text500(state.range(0) != 0);
    corvane::testing::FakeKeyLayout layout;
    for (auto _ : state) benchmark::DoNotOptimize(InputPlan::events(request, retina, layout));
}
BENCHMARK(planType)->Arg(0)->Arg(1)->ArgNames({"mixed"});

void planDrag(benchmark::State& state) {
    InputRequest request;
    request.action = "drag";
    request.x = 100;
    request.y = 120;
    request.toX = 900;
    request.toY = 640;
    request.modifiers = "cmd+shift";
    corvane::testing::FakeKeyLayout layout;
    for (auto _ : state) benchmark::DoNotOptimize(InputPlan::events(request, retina, layout));
}
BENCHMARK(planDrag);

void planKeys(benchmark::State& state) {
    InputRequest request;
    request.action = "key";
    request.keys = "cmd+a cmd+c Tab shift+Tab cmd+shift+T Return";
    // A layout that moves letters, so placing them searches the table.
    corvane::testing::FakeKeyLayout layout({{0, "q"}, {12, "a"}, {13, "z"}, {6, "w"}});
    for (auto _ : state) benchmark::DoNotOptimize(InputPlan::events(request, retina, layout));
}
BENCHMARK(planKeys);

void makeText(benchmark::State& state) {
    corvane::testing::FakePostingBackend backend;
    EventPoster poster(backend);
    TextEvent text{text500(state.range(0) != 0)};
    for (auto _ : state) benchmark::DoNotOptimize(poster.make(text));
}
BENCHMARK(makeText)->Arg(0)->Arg(1)->ArgNames({"mixed"});

}  // namespace
