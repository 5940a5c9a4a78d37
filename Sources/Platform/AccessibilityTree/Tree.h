#pragma once
// Other applications' user-interface elements, read through AT-SPI and named
// with the element roles and attributes deskhand's readers speak of ("AXRole",
// "AXTitle", ...). Every call is bounded by a one-second reply timeout; an
// application that does not answer in time is told apart from one that has no
// answer to give.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _AtspiAccessible AtspiAccessible;

namespace corvane::AccessibilityTree {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool contains(int px, int py) const { return px >= x && py >= y && px < x + width && py < y + height; }
};

// One element, held for as long as the value lives.
class Element {
  public:
    explicit Element(AtspiAccessible* adopted);
    Element(const Element& other);
    Element& operator=(const Element& other);
    ~Element();

    // "AXRole" (nothing for a role without a name here), "AXSubrole", "AXTitle", "AXDescription" and
    // "AXValue" (the text of a text element or
    // the number of a value element; never of a password field). Nothing when unreadable.
    std::optional<std::string> text(std::string_view attribute) const;
    // "AXSelected", "AXModal", "AXFocused", "AXActive"; false when unreadable.
    bool flag(std::string_view attribute) const;
    // "AXParent" and "AXDefaultButton" (the default button inside this element).
    std::optional<Element> element(std::string_view attribute) const;
    std::vector<Element> children(size_t limit) const;
    bool same(const Element& other) const;
    int processId() const;
    // The library's own handle, for this library's calls.
    AtspiAccessible* accessible() const { return accessible_; }

  private:
    AtspiAccessible* accessible_ = nullptr;
};

// What asking for an element gave: an element; no element there; no application of that process on
// the bus; or an application that did not answer in time.
enum class Asked { found, nothing, absent, noReply };

struct Answer {
    Asked outcome = Asked::nothing;
    std::optional<Element> element;
};

// Whether the accessibility bus can be reached; asked once, later calls give the first answer.
bool available();
// The application element of a process.
std::optional<Element> application(int processId);
// The application's display name.
std::optional<std::string> applicationName(int processId);
// The top-level windows of a process, at most `limit`.
std::vector<Element> windows(int processId, size_t limit);
// The deepest element of the process's windows at a point on the screen.
Answer elementAt(int processId, int x, int y);
// Whether the process's application is on the bus and answers.
Asked reachable(int processId);
// The element of the process that has keyboard focus, found within a bounded walk of its windows.
Answer focused(int processId);
// The process's active window.
std::optional<Element> activeWindow(int processId);
// The first menu bar within the element, found within a bounded walk.
Answer menuBar(const Element& within);

}  // namespace corvane::AccessibilityTree
