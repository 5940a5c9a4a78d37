// Flattening and unflattening the descriptors that cross the broker's pipe.
#include <benchmark/benchmark.h>

#include "AppleEvents/Flatten.h"
#include "AppleEvents/ObjectReference.h"

namespace corvane {
namespace {

Descriptor openEventWithTenFiles() {
    Descriptor event =
        Descriptor::appleEvent(fourCC("aevt"), fourCC("odoc"), Descriptor::bundleId("com.apple.finder"));
    Descriptor files = Descriptor::list();
    for (int i = 0; i < 10; ++i)
        files.append(
            Descriptor::fileURL("file:///Users/ann/Documents/Reports/report-" + std::to_string(i) + ".pdf"));
    event.put(Keyword::directObject, files);
    return event;
}

Descriptor deepSpecifier() {
    Descriptor specifier = makeObjectSpecifier(fourCC("prop"), Descriptor(), KeyForm::property,
                                               Descriptor::code(DescType::type, fourCC("home")));
    for (int i = 0; i < 10; ++i)
        specifier = makeObjectSpecifier(fourCC("cfol"), specifier, KeyForm::name,
                                        Descriptor::text("Folder " + std::to_string(i)));
    Descriptor event =
        Descriptor::appleEvent(fourCC("core"), fourCC("getd"), Descriptor::bundleId("com.apple.finder"));
    event.put(Keyword::directObject, specifier);
    return event;
}

void flattenBench(benchmark::State& state, const Descriptor& d) {
    for (auto _ : state) benchmark::DoNotOptimize(flatten(d));
}
void unflattenBench(benchmark::State& state, const Descriptor& d) {
    const Bytes bytes = *flatten(d);
    for (auto _ : state) benchmark::DoNotOptimize(unflatten(bytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}

BENCHMARK_CAPTURE(flattenBench, openEventTenFiles, openEventWithTenFiles());
BENCHMARK_CAPTURE(unflattenBench, openEventTenFiles, openEventWithTenFiles());
BENCHMARK_CAPTURE(flattenBench, specifierTenLevels, deepSpecifier());
BENCHMARK_CAPTURE(unflattenBench, specifierTenLevels, deepSpecifier());

}  // namespace
}  // namespace corvane
