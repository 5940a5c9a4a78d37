#include <gtest/gtest.h>

#include "Deskhand/HelperRequest.h"

namespace corvane {
namespace {

TEST(HelperRequest, DecodesEveryField) {
    const auto request = HelperRequest::decode(
        R"({"id": 7, "type": "input", "max_width": 1000, "quality": 0.5,
            "region": {"x": 1, "y": 2.5, "width": 3, "height": 4, "extra": true},
            "action": "drag", "x": 10, "y": 20.5, "to_x": -1, "to_y": 1e2, "text": "héllo\n",
            "keys": "cmd+c", "modifiers": "shift", "direction": "up", "amount": -3,
            "bundle_id": "com.example", "unknown": {"deep": [1, 2]}})");
    ASSERT_TRUE(request);
    HelperRequest expected;
    expected.id = 7;
    expected.type = "input";
    expected.maxWidth = 1000;
    expected.quality = 0.5;
    expected.region = HelperRegion{1, 2.5, 3, 4};
    expected.action = "drag";
    expected.x = 10;
    expected.y = 20.5;
    expected.toX = -1;
    expected.toY = 100;
    expected.text = "héllo\n";
    expected.keys = "cmd+c";
    expected.modifiers = "shift";
    expected.direction = "up";
    expected.amount = -3;
    expected.bundleId = "com.example";
    EXPECT_EQ(*request, expected);
}

TEST(HelperRequest, OptionalFieldsMayBeAbsentOrNull) {
    const auto request = HelperRequest::decode(R"({"id": 1, "type": "state", "x": null, "region": null})");
    ASSERT_TRUE(request);
    HelperRequest expected;
    expected.id = 1;
    expected.type = "state";
    EXPECT_EQ(*request, expected);
    // An integer written with a zero fraction is still an integer.
    EXPECT_EQ(HelperRequest::decode(R"({"id": 2.0, "type": "capture", "max_width": 800.0})")->maxWidth, 800);
}

TEST(HelperRequest, LinesThatDoNotDecode) {
    for (const char* line : {
             "",
             "   ",
             "not json",
             "[1, 2]",
             "7",
             R"({"id": 1, "type": "state"} trailing)",
             R"({"type": "state"})",
             R"({"id": 1})",
             R"({"id": null, "type": "state"})",
             R"({"id": "1", "type": "state"})",
             R"({"id": 1.5, "type": "state"})",
             R"({"id": 9223372036854775808, "type": "state"})",
             R"({"id": 1, "type": 5})",
             R"({"id": 1, "type": "input", "amount": 2.5})",
             R"({"id": 1, "type": "capture", "max_width": 1280.5})",
             R"({"id": 1, "type": "input", "x": "10"})",
             R"({"id": 1, "type": "input", "y": true})",
             R"({"id": 1, "type": "input", "text": 5})",
             R"({"id": 1, "type": "input", "keys": ["a"]})",
             R"({"id": 1, "type": "capture", "quality": "high"})",
             R"({"id": 1, "type": "capture", "region": {"x": 1, "y": 2, "width": 3}})",
             R"({"id": 1, "type": "capture", "region": {"x": 1, "y": 2, "width": 3, "height": "4"}})",
             R"({"id": 1, "type": "capture", "region": [1, 2, 3, 4]})",
             R"({"id": 1, "type": "dialogs", "bundle_id": {}})",
             "{\"id\": 1, \"type\": \"st\xff\"}",
         })
        EXPECT_FALSE(HelperRequest::decode(line)) << line;
}

TEST(HelperRequest, ExtremeIntegers) {
    EXPECT_EQ(HelperRequest::decode(R"({"id": -9223372036854775808, "type": "x"})")->id, INT64_MIN);
    EXPECT_EQ(HelperRequest::decode(R"({"id": 9223372036854775807, "type": "x"})")->id, INT64_MAX);
    EXPECT_FALSE(HelperRequest::decode(R"({"id": 1e19, "type": "x"})"));
}

}  // namespace
}  // namespace corvane
