#include "Deskhand/InputPlan.h"

#include <gtest/gtest.h>

#include <limits>

#include "Deskhand/FakesInput.h"

namespace corvane {
namespace {

using testing::FakeKeyLayout;
using Events = std::vector<SyntheticEvent>;
using Plan = std::variant<Events, InputFault>;

const Scaling unscaled{2000, 1000, 2000};

InputRequest at(std::string action, double x, double y) {
    InputRequest request;
    request.action = std::move(action);
    request.x = x;
    request.y = y;
    return request;
}

Plan plan(const InputRequest& request, const Scaling& scaling = unscaled) {
    return InputPlan::events(request, scaling, FakeKeyLayout());
}

TEST(InputPlan, PointerActions) {
    const Point p{10, 20};
    const std::uint64_t cs = commandFlag | shiftFlag;
    auto withModifiers = [](InputRequest r) {
        r.modifiers = "cmd+shift";
        return r;
    };
    EXPECT_EQ(plan(withModifiers(at("move", 10, 20))), Plan(Events{MoveEvent{p}}));
    EXPECT_EQ(plan(withModifiers(at("click", 10, 20))),
              Plan(Events{MoveEvent{p}, MouseDownEvent{p, MouseButton::left, 1, cs},
                          MouseUpEvent{p, MouseButton::left, 1, cs}}));
    EXPECT_EQ(plan(at("right_click", 10, 20)),
              Plan(Events{MoveEvent{p}, MouseDownEvent{p, MouseButton::right, 1, 0},
                          MouseUpEvent{p, MouseButton::right, 1, 0}}));
    EXPECT_EQ(
        plan(at("triple_click", 10, 20)),
        Plan(Events{MoveEvent{p}, MouseDownEvent{p, MouseButton::left, 1, 0},
                    MouseUpEvent{p, MouseButton::left, 1, 0}, MouseDownEvent{p, MouseButton::left, 2, 0},
                    MouseUpEvent{p, MouseButton::left, 2, 0}, MouseDownEvent{p, MouseButton::left, 3, 0},
                    MouseUpEvent{p, MouseButton::left, 3, 0}}));
    auto doubleClick = std::get<Events>(plan(at("double_click", 10, 20)));
    EXPECT_EQ(doubleClick.size(), 5u);
    EXPECT_EQ(doubleClick[4], SyntheticEvent(MouseUpEvent{p, MouseButton::left, 2, 0}));
}

TEST(InputPlan, PointsAreScaledAndClampedToTheScreen) {
    const Scaling retina{2560, 1600, 1280};
    EXPECT_EQ(plan(at("move", 640, 400), retina), Plan(Events{MoveEvent{{1280, 800}}}));
    EXPECT_EQ(plan(at("move", -5, 99999), retina), Plan(Events{MoveEvent{{0, 1599}}}));
}

TEST(InputPlan, DragMovesInEightEqualSteps) {
    InputRequest request = at("drag", 0, 0);
    request.toX = 80;
    request.toY = 40;
    Events expected(11, MouseUpEvent{{80, 40}, MouseButton::left, 1, 0});
    expected[0] = MoveEvent{{0, 0}};
    expected[1] = MouseDownEvent{{0, 0}, MouseButton::left, 1, 0};
    for (int k = 1; k <= 8; ++k) expected[1 + k] = DragEvent{{10.0 * k, 5.0 * k}, 0};
    EXPECT_EQ(plan(request), Plan(expected));

    // Both ends are mapped before stepping; the steps end exactly on the release point.
    request.modifiers = "alt";
    auto scaled = std::get<Events>(plan(request, Scaling{2560, 1600, 1280}));
    EXPECT_EQ(scaled[9], SyntheticEvent(DragEvent{{160, 80}, optionFlag}));
    EXPECT_EQ(scaled[10], SyntheticEvent(MouseUpEvent{{160, 80}, MouseButton::left, 1, optionFlag}));
}

TEST(InputPlan, ScrollSigns) {
    struct Row {
        const char* direction;
        std::optional<std::int64_t> amount;
        Plan expected;
    };
    const std::int32_t max = std::numeric_limits<std::int32_t>::max();
    const std::int32_t min = std::numeric_limits<std::int32_t>::min();
    const Row rows[] = {
        {"up", 3, Events{ScrollEvent{0, 3, 0}}},
        {"down", 3, Events{ScrollEvent{0, -3, 0}}},
        {"down", std::nullopt, Events{ScrollEvent{0, -1, 0}}},
        {"left", 2, Events{ScrollEvent{2, 0, 0}}},
        {"right", 2, Events{ScrollEvent{-2, 0, 0}}},
        {"up", -4, Events{ScrollEvent{0, -4, 0}}},
        {"up", 0, Events{ScrollEvent{0, 0, 0}}},
        {"up", std::int64_t{1} << 40, Events{ScrollEvent{0, max, 0}}},
        {"down", -(std::int64_t{1} << 40), Events{ScrollEvent{0, max, 0}}},
        {"right", std::int64_t{min}, Events{ScrollEvent{max, 0, 0}}},
        {"Down", 3, InputFault::badRequest},
        {"sideways", 3, InputFault::badRequest},
    };
    for (const Row& row : rows) {
        InputRequest request;
        request.action = "scroll";
        request.direction = row.direction;
        request.amount = row.amount;
        EXPECT_EQ(plan(request), row.expected) << row.direction;
    }
}

TEST(InputPlan, ScrollMovesFirstOnlyWhenGivenAPoint) {
    InputRequest request = at("scroll", 5, 6);
    request.direction = "up";
    request.modifiers = "shift";
    EXPECT_EQ(plan(request), Plan(Events{MoveEvent{{5, 6}}, ScrollEvent{0, 1, shiftFlag}}));
    request.y.reset();
    EXPECT_EQ(plan(request), Plan(InputFault::badRequest));
    request.x.reset();
    request.y = 6;  // y alone is ignored
    EXPECT_EQ(plan(request), Plan(Events{ScrollEvent{0, 1, shiftFlag}}));
}

TEST(InputPlan, TypeSplitsAtLineFeeds) {
    const SyntheticEvent returnDown = KeyEvent{36, true, 0}, returnUp = KeyEvent{36, false, 0};
    struct Row {
        std::string text;
        Events expected;
    };
    const Row rows[] = {
        {"ab\ncd\n", {TextEvent{"ab"}, returnDown, returnUp, TextEvent{"cd"}, returnDown, returnUp}},
        {"\n\n", {returnDown, returnUp, returnDown, returnUp}},
        {"", {}},
        {"a\r\nb", {TextEvent{"a\r"}, returnDown, returnUp, TextEvent{"b"}}},
        {"héllo 👋🏽", {TextEvent{"héllo 👋🏽"}}},
    };
    for (const Row& row : rows) {
        InputRequest request;
        request.action = "type";
        request.text = row.text;
        request.modifiers = "Not a modifier";  // never read by "type"
        EXPECT_EQ(plan(request), Plan(row.expected)) << row.text;
    }
}

TEST(InputPlan, KeyPressesEachCombinationInOrder) {
    InputRequest request;
    request.action = "key";
    request.keys = "cmd+c  cmd+v";
    request.modifiers = "shift";  // modifiers belong inside each combination
    EXPECT_EQ(plan(request), Plan(Events{KeyEvent{8, true, commandFlag}, KeyEvent{8, false, commandFlag},
                                         KeyEvent{9, true, commandFlag}, KeyEvent{9, false, commandFlag}}));
    request.keys = "cmd+a cmd+shift+q";  // one refused piece refuses the whole request
    EXPECT_EQ(plan(request), Plan(InputFault::refused));
    request.keys = "cmd+a return";
    EXPECT_EQ(plan(request), Plan(InputFault::badRequest));
    request.keys = "";
    EXPECT_EQ(plan(request), Plan(InputFault::badRequest));
    request.keys = "   ";  // not empty, but holds nothing to press
    EXPECT_EQ(plan(request), Plan(Events{}));

    FakeKeyLayout azerty({{0, "q"}, {12, "a"}});
    request.keys = "cmd+a";
    EXPECT_EQ(InputPlan::events(request, unscaled, azerty),
              Plan(Events{KeyEvent{12, true, commandFlag}, KeyEvent{12, false, commandFlag}}));

    // A press the platform refuses, after others it allows, refuses the request before any is posted.
    azerty.platformRefuses = {{122, controlFlag | optionFlag}};
    request.keys = "cmd+a ctrl+option+F1";
    EXPECT_EQ(InputPlan::events(request, unscaled, azerty), Plan(InputFault::refused));
    request.keys = "cmd+a ctrl+F1";
    EXPECT_EQ(std::get<Events>(InputPlan::events(request, unscaled, azerty)).size(), 4u);
}

TEST(InputPlan, MissingOrUnknownFieldsAreBadRequests) {
    auto without = [](InputRequest r, auto field) {
        r.*field = std::nullopt;
        return r;
    };
    InputRequest drag = at("drag", 1, 2);
    drag.toX = 3;
    drag.toY = 4;
    InputRequest badModifier = at("click", 1, 2);
    badModifier.modifiers = "Cmd";
    InputRequest emptyAction = at("", 1, 2);
    const std::pair<const char*, InputRequest> rows[] = {
        {"no action", emptyAction},
        {"unknown action", at("Click", 1, 2)},
        {"click without y", without(at("click", 1, 2), &InputRequest::y)},
        {"move without x", without(at("move", 1, 2), &InputRequest::x)},
        {"drag without to_y", without(drag, &InputRequest::toY)},
        {"drag without x", without(drag, &InputRequest::x)},
        {"scroll without direction", at("scroll", 1, 2)},
        {"type without text", at("type", 1, 2)},
        {"key without keys", at("key", 1, 2)},
        {"unknown modifier", badModifier},
    };
    for (const auto& [name, request] : rows) EXPECT_EQ(plan(request), Plan(InputFault::badRequest)) << name;
}

}  // namespace
}  // namespace corvane
