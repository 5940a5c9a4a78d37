#pragma once

// Posting on X11 through XTest, by a master device pair of the helper's own (see OwnDevice.h).

#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "Deskhand/EventPoster.h"
#include "Platform/Display/Connection.h"
#include "Platform/Display/KeyPositions.h"
#include "Platform/Display/Picture.h"

namespace corvane {

class X11EventPosting : public PostingBackend {
  public:
    // Scroll clicks posted for one scroll event at most, per axis: X scrolls one button press per
    // line, and a request for millions of lines must not hold the poster for hours.
    static constexpr int maxScrollClicks = 200;
    // A key code bound to a typed character keeps it this long after its last use: clients look the
    // new binding up some time after they are told of it, and must still find it.
    static constexpr std::chrono::milliseconds bindingHold{500};

    X11EventPosting();
    ~X11EventPosting() override;

    std::unique_ptr<PlatformEvent> create(const PlatformEventDraft& draft) override;
    void post(PlatformEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

    // Whether XTest and XInput 2.2 (with its device hierarchy) are there to post with.
    bool available();

  private:
    // All of these with lock_ held.
    bool ready();
    bool readyCore();
    void perform(Display* display, const PlatformEventDraft& draft, bool own);
    void modifiers(Display* display, std::uint64_t flags, bool down);
    void motion(Display* display, Point point);
    void followFocus();
    std::optional<KeyCode> bind(KeySym keysym);
    void type(Display* display, const std::u16string& units, bool down);
    void restoreBindings();

    void restorer();

    std::mutex lock_;
    X11::Connection own_;            // client pointer: the helper's master pair
    X11::Connection core_;           // client pointer: the core pair; keymap changes and focus reads
    Display* ownDisplay_ = nullptr;  // the display the pair was made on
    int ownPointer_ = 0;
    int ownKeyboard_ = 0;
    Display* coreDisplay_ = nullptr;  // the display the core facts below were read on
    int coreKeyboard_ = 0;
    KeyPositions::KeyCodeTable keyCodes_{};
    Picture::Rect mainBounds_;
    std::chrono::steady_clock::time_point mainRead_{};
    std::vector<KeyCode> spare_;       // key codes without keysyms in the core map
    std::map<KeySym, KeyCode> bound_;  // typed characters bound right now
    std::map<KeyCode, std::chrono::steady_clock::time_point> lastUse_;
    std::optional<KeyCode> typingCode_;  // the bound key held by a text key-down
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread restorerThread_;
};

}  // namespace corvane
