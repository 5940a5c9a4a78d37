#include "Deskhand/EventPoster.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "Deskhand/FakesInput.h"
#include "Deskhand/InputPlan.h"

namespace corvane {
namespace {

using testing::FakePostingBackend;
using Events = std::vector<SyntheticEvent>;
using Drafts = std::vector<std::vector<PlatformEventDraft>>;

PlatformEventDraft mouseDraft(PlatformEventType type, Point p, int button, std::int64_t clicks,
                              std::uint64_t flags) {
    PlatformEventDraft draft;
    draft.type = type;
    draft.point = p;
    draft.button = button;
    draft.clickState = clicks;
    draft.flags = flags;
    return draft;
}

PlatformEventDraft keyDraft(bool down, std::uint16_t code, std::uint64_t flags) {
    PlatformEventDraft draft;
    draft.type = down ? PlatformEventType::keyDown : PlatformEventType::keyUp;
    draft.keyCode = code;
    draft.flags = flags;
    return draft;
}

std::vector<PlatformEventDraft> typed(const std::u16string& character) {
    PlatformEventDraft down;
    down.type = PlatformEventType::keyDown;
    down.unicode = character;
    PlatformEventDraft up = down;
    up.type = PlatformEventType::keyUp;
    return {down, up};
}

const auto allowAll = [](const SyntheticEvent&) { return true; };

std::vector<PlatformEventDraft> postedDrafts(const FakePostingBackend& backend) {
    std::vector<PlatformEventDraft> out;
    for (const auto& posted : backend.posted) out.push_back(posted.draft);
    return out;
}

TEST(EventPoster, MakesOnePlatformEventPerCase) {
    const Point p{3, 4};
    PlatformEventDraft scroll;
    scroll.type = PlatformEventType::scrollWheel;
    scroll.wheels = {3, -2, 0};
    scroll.flags = controlFlag;
    const std::pair<SyntheticEvent, Drafts> rows[] = {
        {MoveEvent{p}, {{mouseDraft(PlatformEventType::mouseMoved, p, 0, 0, 0)}}},
        {MouseDownEvent{p, MouseButton::left, 2, shiftFlag},
         {{mouseDraft(PlatformEventType::leftMouseDown, p, 0, 2, shiftFlag)}}},
        {MouseDownEvent{p, MouseButton::right, 1, 0},
         {{mouseDraft(PlatformEventType::rightMouseDown, p, 1, 1, 0)}}},
        {MouseUpEvent{p, MouseButton::left, 3, 0},
         {{mouseDraft(PlatformEventType::leftMouseUp, p, 0, 3, 0)}}},
        {MouseUpEvent{p, MouseButton::right, 1, optionFlag},
         {{mouseDraft(PlatformEventType::rightMouseUp, p, 1, 1, optionFlag)}}},
        {DragEvent{p, commandFlag},
         {{mouseDraft(PlatformEventType::leftMouseDragged, p, 0, 1, commandFlag)}}},
        {ScrollEvent{-2, 3, controlFlag}, {{scroll}}},
        {KeyEvent{36, true, commandFlag}, {{keyDraft(true, 36, commandFlag)}}},
        {KeyEvent{36, false, 0}, {{keyDraft(false, 36, 0)}}},
        // One group per user-perceived character: a combining accent and a toned emoji stay whole.
        {TextEvent{"ae\u0301👋🏽"}, {typed(u"a"), typed(u"e\u0301"), typed(u"👋🏽")}},
        {TextEvent{"\r\t"}, {typed(u"\r"), typed(u"\t")}},
    };
    for (const auto& [event, drafts] : rows) EXPECT_EQ(EventPoster::drafts(event), drafts) << event.index();
}

TEST(EventPoster, LeavesOutEventsThePlatformCannotMake) {
    FakePostingBackend backend;
    backend.refuses = [](const PlatformEventDraft& draft) {
        return draft.type == PlatformEventType::keyUp || draft.type == PlatformEventType::leftMouseDown;
    };
    EventPoster poster(backend);
    EXPECT_TRUE(poster.make(MouseDownEvent{{1, 1}, MouseButton::left, 1, 0}).empty());
    EXPECT_TRUE(poster.make(KeyEvent{8, false, 0}).empty());
    // A character whose key-up cannot be made is left out whole: its key-down alone would stay held.
    auto groups = poster.make(TextEvent{"ab"});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_TRUE(groups[0].empty());
    EXPECT_TRUE(groups[1].empty());

    backend.refuses = [](const PlatformEventDraft& draft) {
        return draft.type == PlatformEventType::keyDown;
    };
    groups = poster.make(TextEvent{"ab"});
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].size(), 1u);  // the lone key-up still goes out
    EXPECT_EQ(groups[1].size(), 1u);
}

TEST(EventPoster, PostsEveryEventMarkedAndPaced) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    Events click{MoveEvent{{1, 2}}, MouseDownEvent{{1, 2}, MouseButton::left, 1, 0},
                 MouseUpEvent{{1, 2}, MouseButton::left, 1, 0}, TextEvent{"hé"}};

    EXPECT_EQ(poster.post(click, 0, allowAll), InputEnd::finished);

    ASSERT_EQ(backend.posted.size(), 7u);
    for (const auto& posted : backend.posted) EXPECT_EQ(posted.userData, syntheticEventMarker);
    // One pause per synthetic event; the characters of a text run go out back to back.
    EXPECT_EQ(backend.pauses, 4);
    EXPECT_EQ(backend.paused, std::chrono::microseconds(32000));
}

TEST(EventPoster, AnEventThatCannotBeMadeIsSkippedButPaced) {
    FakePostingBackend backend;
    backend.refuses = [](const PlatformEventDraft& draft) {
        return draft.type == PlatformEventType::leftMouseDown;
    };
    EventPoster poster(backend);
    Events events{MoveEvent{{1, 2}}, MouseDownEvent{{1, 2}, MouseButton::left, 1, 0}, MoveEvent{{3, 4}}};
    // Stop once the second event has been paced: the button never went down, so nothing is released.
    backend.afterPause = [&] {
        if (backend.pauses == 2) poster.run().stop();
    };
    EXPECT_EQ(poster.post(events, 0, allowAll), InputEnd::stopped);
    EXPECT_EQ(postedDrafts(backend),
              (std::vector{mouseDraft(PlatformEventType::mouseMoved, {1, 2}, 0, 0, 0)}));
    EXPECT_EQ(backend.pauses, 2);
}

TEST(EventPoster, AStopBeforeTheJobRunsPostsNothing) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    const std::uint64_t since = poster.run().count();
    poster.run().stop();
    EXPECT_EQ(poster.post({MoveEvent{{1, 1}}, KeyEvent{8, true, 0}}, since, allowAll), InputEnd::stopped);
    EXPECT_TRUE(backend.posted.empty());
    EXPECT_EQ(backend.pauses, 0);
}

TEST(EventPoster, AStopDuringADragReleasesAtTheButtonDownPoint) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    InputRequest request;
    request.action = "drag";
    request.x = 10;
    request.y = 10;
    request.toX = 90;
    request.toY = 50;
    request.modifiers = "shift";
    auto events =
        std::get<Events>(InputPlan::events(request, Scaling{200, 200, 200}, testing::FakeKeyLayout()));
    // Stop after the button-down and two drag steps went out.
    backend.afterPost = [&] {
        if (backend.posted.size() == 4) poster.run().stop();
    };

    EXPECT_EQ(poster.post(events, 0, allowAll), InputEnd::stopped);

    ASSERT_EQ(backend.posted.size(), 5u);
    EXPECT_EQ(backend.posted[4].draft, mouseDraft(PlatformEventType::leftMouseUp, {10, 10}, 0, 1, shiftFlag));
    EXPECT_EQ(backend.posted[4].userData, syntheticEventMarker);
    EXPECT_EQ(backend.pauses, 5);  // four events and the release
}

TEST(EventPoster, AStopDuringTypingEndsWithinOneCharacterAndReleasesHeldKeys) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    Events events{KeyEvent{56, true, 0}, TextEvent{std::string(500, 'x')}, KeyEvent{56, false, 0}};
    backend.afterPost = [&] {
        if (backend.posted.size() == 1 + 2 * 3) poster.run().stop();  // the shift and three characters
    };

    EXPECT_EQ(poster.post(events, 0, allowAll), InputEnd::stopped);

    ASSERT_EQ(backend.posted.size(), 8u);
    EXPECT_EQ(backend.posted.back().draft, keyDraft(false, 56, 0));
    EXPECT_EQ(backend.pauses, 3);  // the shift, the cut text run, the release
}

TEST(EventPoster, AStopAfterTheLastEventStillReportsStopped) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    Events events{KeyEvent{55, true, commandFlag}, KeyEvent{8, true, commandFlag}};
    backend.afterPause = [&] {
        if (backend.pauses == 2) poster.run().stop();
    };
    EXPECT_EQ(poster.post(events, 0, allowAll), InputEnd::stopped);
    // Both keys were left down: released, latest first, even though the counter has moved.
    ASSERT_EQ(backend.posted.size(), 4u);
    EXPECT_EQ(backend.posted[2].draft, keyDraft(false, 8, commandFlag));
    EXPECT_EQ(backend.posted[3].draft, keyDraft(false, 55, commandFlag));
}

TEST(EventPoster, AnOpenSystemMenuStopsKeystrokesBeforeTheyArePosted) {
    FakePostingBackend backend;
    EventPoster poster(backend);
    Events events{KeyEvent{55, true, commandFlag}, KeyEvent{49, true, commandFlag},
                  KeyEvent{49, false, commandFlag}, KeyEvent{55, false, commandFlag}};
    auto menuOpen = [](const SyntheticEvent& event) {
        auto* key = std::get_if<KeyEvent>(&event);
        return !(key && key->down && key->code == 49);
    };

    EXPECT_EQ(poster.post(events, 0, menuOpen), InputEnd::systemMenu);

    EXPECT_EQ(postedDrafts(backend),
              (std::vector{keyDraft(true, 55, commandFlag), keyDraft(false, 55, commandFlag)}));
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(EventPoster, AStopFromAnotherThreadEndsATextRunAtTheNextCharacter) {
    testing::FakePostingBackend backend;
    EventPoster poster(backend);
    std::promise<void> reached, stopped;
    // The poster waits, after its tenth event, until the other thread has pressed stop, as a request job
    // would be overtaken by the reader thread.
    backend.afterPost = [&, waited = false]() mutable {
        if (backend.posted.size() == 10 && !waited) {
            waited = true;
            reached.set_value();
            stopped.get_future().wait();
        }
    };
    std::thread stopper([&] {
        reached.get_future().wait();
        poster.run().stop();
        stopped.set_value();
    });

    InputEnd end = poster.post({TextEvent{std::string(500, 'x')}}, 0, allowAll);
    stopper.join();

    EXPECT_EQ(end, InputEnd::stopped);
    EXPECT_EQ(backend.posted.size(), 10u);  // five whole characters, nothing after the stop
    EXPECT_EQ(backend.posted.back().draft.type, PlatformEventType::keyUp);
}

}  // namespace
}  // namespace corvane
