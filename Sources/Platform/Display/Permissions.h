#pragma once

// What stands on X11 for the platform's permissions and session state.

#include <mutex>
#include <optional>

#include "Deskhand/ScreenReading.h"
#include "Platform/Display/Connection.h"

namespace corvane {

struct DisplayFacts {
    bool screenRecording = false;  // the display can be opened and its screen read
    bool accessibility = false;    // XTest and XInput 2.2 are there to post and listen with
    bool locked = false;           // the screen saver is on, or the login session says it is locked
    bool displayAsleep = false;    // DPMS has the monitor in standby, suspend or off
    bool operator==(const DisplayFacts&) const = default;
};

class X11DisplayFacts {
  public:
    // All four facts, read together. Without a display at all the session counts as locked: input
    // is then refused rather than sent nowhere.
    DisplayFacts read();

  private:
    X11::Connection connection_;
};

// The router's permission reader on X11. There is nothing to prompt for: whoever may connect to the
// display may read it and post to it.
class X11Permissions : public PermissionReading {
  public:
    Permissions read() override;
    void prompt() override {}

  private:
    X11DisplayFacts facts_;
};

// The login session's LockedHint over the system bus; absent when the bus cannot be reached.
std::optional<bool> sessionLockedHint();

}  // namespace corvane
