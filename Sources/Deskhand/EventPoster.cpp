#include "Deskhand/EventPoster.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "Deskhand/HeldInput.h"

namespace corvane {

namespace {

template <class... Cases>
struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases>
Overloaded(Cases...) -> Overloaded<Cases...>;

PlatformEventDraft mouse(PlatformEventType type, Point point, int button, std::int64_t clickState,
                         std::uint64_t flags) {
    PlatformEventDraft draft;
    draft.type = type;
    draft.point = point;
    draft.button = button;
    draft.clickState = clickState;
    draft.flags = flags;
    return draft;
}

int buttonNumber(MouseButton button) {
    switch (button) {
        case MouseButton::left:
            return 0;
        case MouseButton::right:
            return 1;
    }
    return 0;
}

// Each user-perceived character of `text` as its UTF-16 units, so that an accented letter written with
// a combining mark, or an emoji sequence, is typed as one unit.
std::vector<std::u16string> characters(const std::string& text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::vector<std::u16string> out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> breaks(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !breaks) {
        // Without break data, fall back to code points: still whole characters for almost all text.
        for (int32_t i = 0; i < unicode.length(); i = unicode.moveIndex32(i, 1)) {
            int32_t next = unicode.moveIndex32(i, 1);
            out.emplace_back(unicode.getBuffer() + i, unicode.getBuffer() + next);
        }
        return out;
    }
    breaks->setText(unicode);
    int32_t start = breaks->first();
    for (int32_t end = breaks->next(); end != icu::BreakIterator::DONE; start = end, end = breaks->next())
        out.emplace_back(unicode.getBuffer() + start, unicode.getBuffer() + end);
    return out;
}

}  // namespace

void InputRun::stop() {
    std::lock_guard<std::mutex> guard(lock_);
    ++count_;
}

std::uint64_t InputRun::count() const {
    std::lock_guard<std::mutex> guard(lock_);
    return count_;
}

std::vector<std::vector<PlatformEventDraft>> EventPoster::drafts(const SyntheticEvent& event) {
    using Groups = std::vector<std::vector<PlatformEventDraft>>;
    return std::visit(
        Overloaded{
            [](const MoveEvent& move) -> Groups {
                return {{mouse(PlatformEventType::mouseMoved, move.point, 0, 0, 0)}};
            },
            [](const MouseDownEvent& down) -> Groups {
                auto type = down.button == MouseButton::left ? PlatformEventType::leftMouseDown
                                                             : PlatformEventType::rightMouseDown;
                return {{mouse(type, down.point, buttonNumber(down.button), down.clicks, down.flags)}};
            },
            [](const MouseUpEvent& up) -> Groups {
                auto type = up.button == MouseButton::left ? PlatformEventType::leftMouseUp
                                                           : PlatformEventType::rightMouseUp;
                return {{mouse(type, up.point, buttonNumber(up.button), up.clicks, up.flags)}};
            },
            [](const DragEvent& drag) -> Groups {
                return {{mouse(PlatformEventType::leftMouseDragged, drag.point, 0, 1, drag.flags)}};
            },
            [](const ScrollEvent& scroll) -> Groups {
                PlatformEventDraft draft;
                draft.type = PlatformEventType::scrollWheel;
                draft.wheels = {scroll.dy, scroll.dx, 0};
                draft.flags = scroll.flags;
                return {{draft}};
            },
            [](const KeyEvent& key) -> Groups {
                PlatformEventDraft draft;
                draft.type = key.down ? PlatformEventType::keyDown : PlatformEventType::keyUp;
                draft.keyCode = key.code;
                draft.flags = key.flags;
                return {{draft}};
            },
            [](const TextEvent& text) -> Groups {
                Groups groups;
                for (std::u16string& units : characters(text.text)) {
                    PlatformEventDraft down;
                    down.type = PlatformEventType::keyDown;
                    down.unicode = units;
                    PlatformEventDraft up = down;
                    up.type = PlatformEventType::keyUp;
                    groups.push_back({std::move(down), std::move(up)});
                }
                return groups;
            },
        },
        event);
}

std::vector<PlatformEventGroup> EventPoster::make(const SyntheticEvent& event) {
    const bool isText = std::holds_alternative<TextEvent>(event);
    std::vector<PlatformEventGroup> groups;
    for (const std::vector<PlatformEventDraft>& draftGroup : drafts(event)) {
        PlatformEventGroup group;
        bool upMissing = false;
        for (const PlatformEventDraft& draft : draftGroup) {
            if (auto made = backend_.create(draft))
                group.push_back(std::move(made));
            else
                upMissing = upMissing || draft.type == PlatformEventType::keyUp;
        }
        // A character whose key-up cannot be made would leave its key held down, repeating, with
        // nothing to release it: it is left out whole. A lone key-up harms nothing and stays.
        if (upMissing) group.clear();
        // A single event that cannot be made leaves no group; a text group keeps what could be made.
        if (!group.empty() || isText) groups.push_back(std::move(group));
    }
    return groups;
}

void EventPoster::postMarked(PlatformEventGroup& group) {
    for (auto& made : group) {
        made->setUserData(syntheticEventMarker);
        backend_.post(*made);
    }
}

InputEnd EventPoster::post(const std::vector<SyntheticEvent>& events, std::uint64_t since,
                           const std::function<bool(const SyntheticEvent&)>& allowed) {
    std::vector<SyntheticEvent> posted;
    std::optional<InputEnd> early;
    for (const SyntheticEvent& event : events) {
        if (run_.count() != since) {
            early = InputEnd::stopped;
            break;
        }
        if (allowed && !allowed(event)) {
            early = InputEnd::systemMenu;
            break;
        }
        std::vector<PlatformEventGroup> groups = make(event);
        bool anyOut = false;
        bool cut = false;
        for (PlatformEventGroup& group : groups) {
            if (run_.count() != since) {
                cut = true;
                break;
            }
            postMarked(group);
            anyOut = true;
        }
        backend_.pause(pace);
        // A text run cut between characters counts as posted once any character went out; the next
        // event's stop check then ends the sequence.
        if (cut ? anyOut : !groups.empty()) posted.push_back(event);
    }
    if (!early) {
        if (run_.count() == since) return InputEnd::finished;
        early = InputEnd::stopped;
    }
    // Released even though the counter has moved: nothing may stay held after the helper lets go.
    for (const SyntheticEvent& release : HeldInput::releases(posted)) {
        for (PlatformEventGroup& group : make(release)) postMarked(group);
        backend_.pause(pace);
    }
    return *early;
}

}  // namespace corvane
