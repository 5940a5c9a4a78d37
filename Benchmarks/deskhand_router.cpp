// Decoding and routing of request lines with fake services: the reader thread's cost per request,
// and the job's cost to make and serialize the reply.

#include <benchmark/benchmark.h>

#include "Deskhand/FakeServices.h"
#include "Deskhand/HelperRequest.h"
#include "Deskhand/LineHandler.h"

namespace {

const std::string kState = R"({"id": 42, "type": "state"})";

void decodeState(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(corvane::HelperRequest::decode(kState));
}
BENCHMARK(decodeState);

// Decode, route, run the job at once, serialize the reply.
void routeState(benchmark::State& state) {
    corvane::testing::RouterFixture fixture;
    const auto now = [](std::function<void()> job) { job(); };
    std::size_t bytes = 0;
    const auto send = [&bytes](const corvane::Message& message) {
        bytes += message.dump().size();
        return true;
    };
    for (auto _ : state) corvane::handleLine(kState, fixture.router, now, send);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(routeState);

}  // namespace
