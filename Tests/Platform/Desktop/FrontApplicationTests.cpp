#include "Platform/Desktop/FrontApplication.h"

#include <gtest/gtest.h>

namespace corvane::Desktop {
namespace {

// Oldest first: an editor, a background helper, a terminal.
const std::vector<FrontCandidate> running = {{100, 5000, false}, {200, 6000, true}, {300, 7000, false}};

TEST(FrontApplication, TheStoreNamesTheFrontOrTheNewestShownApplicationIs) {
    const struct {
        const char* store;
        std::optional<size_t> front;
    } cases[] = {
        {R"({})", 2},                                              // the newest with windows
        {R"({"frontmost": {"pid": 100, "started": 5000}})", 0},    // as recorded
        {R"({"frontmost": {"pid": 100, "started": 4999}})", 2},    // an id used again: not it
        {R"({"frontmost": {"pid": 200, "started": 6000}})", 2},    // background only never is
        {R"({"frontmost": {"pid": "100", "started": 5000}})", 2},  // a key of the wrong form
        {R"({"hidden": [{"pid": 300, "started": 7000}]})", 0},     // hidden ones are passed over
        {R"({"hidden": [{"pid": 300, "started": 7000}, {"pid": 100, "started": 5000}]})", std::nullopt},
        {R"({"frontmost": 7, "hidden": "all"})", 2},
    };
    for (const auto& c : cases)
        EXPECT_EQ(frontIndex(nlohmann::json::parse(c.store), running), c.front) << c.store;
    EXPECT_EQ(frontIndex(nlohmann::json::object(), {}), std::nullopt);
}

}  // namespace
}  // namespace corvane::Desktop
