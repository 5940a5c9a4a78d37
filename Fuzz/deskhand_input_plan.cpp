// Input requests come from the host: any action, text, key combination, modifiers and numbers must
// plan to events or a fault, and any planned text must split into characters, without a crash.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>

#include "Deskhand/EventPoster.h"
#include "Deskhand/FakesInput.h"
#include "Deskhand/HeldInput.h"
#include "Deskhand/InputPlan.h"

namespace {

std::optional<double> maybeNumber(FuzzedDataProvider& data) {
    if (!data.ConsumeBool()) return std::nullopt;
    return data.ConsumeFloatingPoint<double>();
}

std::optional<std::string> maybeText(FuzzedDataProvider& data) {
    if (!data.ConsumeBool()) return std::nullopt;
    return data.ConsumeRandomLengthString(256);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    using namespace corvane;
    FuzzedDataProvider data(bytes, size);
    static const char* const actions[] = {"move", "click",  "double_click", "triple_click", "right_click",
                                          "drag", "scroll", "type",         "key",          ""};
    InputRequest request;
    request.action =
        data.ConsumeBool() ? std::string(data.PickValueInArray(actions)) : data.ConsumeRandomLengthString(16);
    request.x = maybeNumber(data);
    request.y = maybeNumber(data);
    request.toX = maybeNumber(data);
    request.toY = maybeNumber(data);
    request.modifiers = maybeText(data);
    request.direction = maybeText(data);
    if (data.ConsumeBool()) request.amount = data.ConsumeIntegral<std::int64_t>();
    request.keys = maybeText(data);
    Scaling scaling{data.ConsumeIntegralInRange(-10, 6000), data.ConsumeIntegralInRange(-10, 4000),
                    data.ConsumeIntegralInRange(-10, 6000)};
    // A layout whose keys type whatever the input says.
    std::map<std::uint16_t, std::optional<std::string>> keys;
    for (int i = data.ConsumeIntegralInRange(0, 4); i > 0; --i)
        keys[data.ConsumeIntegral<std::uint16_t>()] = data.ConsumeRandomLengthString(8);
    corvane::testing::FakeKeyLayout layout(std::move(keys));
    request.text = data.ConsumeRemainingBytesAsString();

    auto planned = InputPlan::events(request, scaling, layout);
    if (auto* events = std::get_if<std::vector<SyntheticEvent>>(&planned)) {
        for (const SyntheticEvent& event : *events) (void)EventPoster::drafts(event);
        (void)HeldInput::releases(*events);
    }
    return 0;
}
