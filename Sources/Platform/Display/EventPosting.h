#pragma once

// Posting on X11 through XTest on the core devices, as the user's own pointer and keyboard: the
// user's cursor moves, and focus and grabs treat the input as the user's. The helper's own events
// are told from others' by the ledger (InputLedger.h).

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
    // A spare key code bound to a typed character keeps that binding this long after its last
    // press: a client looks the binding up when it reads the key, some time after the press, and must
    // still find the character it was typed with. A character that needs a code while none is free
    // waits for one.
    static constexpr std::chrono::milliseconds bindingHold{500};
    // How long a client that answers pings may take to read the keys already sent to it before a
    // spare code is bound to another character regardless.
    static constexpr std::chrono::milliseconds catchUpLimit{2000};
    // The root window's property that lists the spare codes each running helper has claimed, with
    // a window of the helper's own connection standing for it: the window dies with the connection,
    // so the next helper knows which claims were left by a session that was killed and puts their
    // codes back.
    static constexpr const char* claimsProperty = "_CORVANE_DESKHAND_SPARE_KEYS";

    X11EventPosting();
    ~X11EventPosting() override;

    std::unique_ptr<PlatformEvent> create(const PlatformEventDraft& draft) override;
    void post(PlatformEvent& event) override;
    void pause(std::chrono::microseconds duration) override;

    // Whether XTest is there to post with.
    bool available();
    // Puts back every key code it bound and gives up its claims, at once, and posts nothing more:
    // for the program's exit.
    void leave();

  private:
    // How a character is typed on a key of the layout: the key and the modifiers of its level.
    struct Stroke {
        KeyCode code = 0;
        unsigned int mods = 0;
    };
    struct Binding {
        KeySym keysym = NoSymbol;
        std::chrono::steady_clock::time_point lastUse{};
    };

    // All of these with lock_ held.
    bool ready();
    void tidy(Display* display);
    void claimSpareCodes(Display* display);
    void giveUpClaims(Display* display);
    void readLayout(Display* display);
    void perform(Display* display, const PlatformEventDraft& draft, bool own);
    void modifiers(Display* display, std::uint64_t flags, bool down);
    void motion(Display* display, Point point);
    void fakeKey(Display* display, KeyCode code, bool down);
    void fakeButton(Display* display, unsigned int button, bool down);
    std::optional<Stroke> onLayout(char32_t c, KeySym keysym);
    std::optional<KeyCode> bind(KeySym keysym);
    void catchUp(Display* display);
    void type(Display* display, const std::u16string& units, bool down);
    void unbind(Display* display, bool all);

    void restorer();

    std::mutex lock_;
    X11::Connection connection_;
    Display* ownDisplay_ = nullptr;  // the display everything below was read on
    bool recording_ = false;         // the event being posted is ours: its requests go in the ledger
    Window claimant_ = None;
    KeyPositions::KeyCodeTable keyCodes_{};
    Picture::Rect mainBounds_;
    std::chrono::steady_clock::time_point mainRead_{};
    int rootWidth_ = 0, rootHeight_ = 0;
    std::vector<KeyCode> spare_;         // key codes without keysyms, claimed for typed characters
    std::map<KeyCode, Binding> bound_;   // spare codes bound right now
    std::map<KeySym, Stroke> layout_;    // keysyms the layout types, by key and level
    std::chrono::steady_clock::time_point layoutRead_{};
    unsigned int lockedMods_ = 0;
    std::map<unsigned int, KeyCode> modifierKeys_;  // modifier mask → a key that sets it
    bool unread_ = false;  // keys of bound codes sent since the focused client last caught up
    long pings_ = 0;
    bool stopping_ = false;
    std::condition_variable wake_;
    std::thread restorerThread_;
};

}  // namespace corvane
