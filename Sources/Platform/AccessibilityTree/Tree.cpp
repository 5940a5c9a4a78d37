/*
 * Reads another process's user interface over AT-SPI and describes it in the AX names its readers
 * use. available starts the library once; applicationOf finds a process below the accessibility
 * desktop, windowsOf picks its window-like children, and search, openMenuItemAt and elementAt go
 * down from there. An Element owns one reference to a library object, and an Answer's Asked value
 * keeps found, nothing there, application absent and no reply apart. Calls can wait on the other
 * process, so Failure times them and the walks are bounded.
 */
#include "Platform/AccessibilityTree/Tree.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace corvane::AccessibilityTree {

namespace {

// Replies slower than this count as no reply.
constexpr int replyTimeoutMs = 1000;
// Bounds of every search inside an application's tree.
constexpr int searchDepth = 16;
// Counts every element looked at in one search, over all levels together, so a broad tree ends the
// search as surely as a deep one.
constexpr int searchNodes = 600;
// Applies per parent, to the first children in index order. windowsOf and openMenuItemAt use the
// same bound for an application's children and a menu's items.
constexpr size_t searchChildren = 64;
// Steps elementAt takes down from a window; it asks for one element per step, so this bounds its
// calls as well.
constexpr size_t walkDepth = 32;
// Longest text read from a text element, in characters.
constexpr int longestText = 8192;

// libatspi is not made for several threads at once, and deskhand's request
// jobs run side by side; every call into it holds this lock.
std::recursive_mutex& atspiLock() {
    // Recursive because holders of the lock call functions that take it again: focused calls
    // windows, and copying or destroying an Element locks too. A plain mutex would block the
    // thread on itself.
    static std::recursive_mutex lock;
    return lock;
}

void ignoreLog(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

// Takes a GError out and tells whether the call failed, and whether the
// application did not answer: the library gives no error for a call that
// timed out, only empty values, so a call that took the whole reply timeout
// counts as unanswered too.
struct Failure {
    GError* error = nullptr;
    // The clock starts when the Failure is constructed, so it belongs right before the call it
    // measures, and timedOut right after it. Work done in between would count as waiting time.
    const std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
    ~Failure() {
        if (error) g_error_free(error);
    }
    bool failed() const { return error != nullptr; }
    bool timedOut() const {
        if (error && error->message) {
            const std::string_view message(error->message);
            if (message.find("NoReply") != std::string_view::npos ||
                message.find("Did not receive a reply") != std::string_view::npos)
                return true;
        }
        // With a timeout of 1000 ms, a call that took 950 ms or more counts as unanswered even
        // without an error; one that took 900 ms and gave nothing counts as an empty answer.
        return std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(replyTimeoutMs - 50);
    }
};

// Copies a string the library allocated and frees the original. Null becomes nullopt, so a missing
// text stays distinct from an empty one.
std::optional<std::string> owned(gchar* text) {
    if (!text) return std::nullopt;
    std::string out(text);
    g_free(text);
    return out;
}

AtspiRole roleOf(AtspiAccessible* a) {
    Failure failure;
    const AtspiRole role = atspi_accessible_get_role(a, &failure.error);
    // ATSPI_ROLE_INVALID equals none of the roles tested here and has no entry in axRole, so an
    // element whose role cannot be read is passed over.
    return failure.failed() ? ATSPI_ROLE_INVALID : role;
}

bool hasState(AtspiAccessible* a, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(a);
    // An element that gives no state set has none of the states: it is not showing, not focused
    // and not selected.
    if (!states) return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

bool isWindowRole(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_FRAME:
        case ATSPI_ROLE_WINDOW:
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER:
            return true;
        default:
            return false;
    }
}

// Both pointers refer to string literals, so nothing is freed. A null role means the element has
// no name for the readers; a null subrole means only that there is nothing more to say.
struct AxRole {
    const char* role;
    const char* subrole;
};

// AT-SPI's roles named as the readers know them. A menu directly in a menu
// bar is the bar's title; a menu inside another menu is the item that opens it.
AxRole axRole(AtspiRole role, AtspiRole parentRole, bool multiLine) {
    switch (role) {
        case ATSPI_ROLE_FRAME:
            return {"AXWindow", "AXStandardWindow"};
        case ATSPI_ROLE_WINDOW:
            return {"AXWindow", nullptr};
        case ATSPI_ROLE_DIALOG:
        case ATSPI_ROLE_ALERT:
        case ATSPI_ROLE_FILE_CHOOSER:
            return {"AXWindow", "AXDialog"};
        case ATSPI_ROLE_PUSH_BUTTON:
            return {"AXButton", nullptr};
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return {"AXCheckBox", "AXToggle"};
        case ATSPI_ROLE_CHECK_BOX:
            return {"AXCheckBox", nullptr};
        case ATSPI_ROLE_RADIO_BUTTON:
            return {"AXRadioButton", nullptr};
        case ATSPI_ROLE_LABEL:
        case ATSPI_ROLE_STATIC:
        case ATSPI_ROLE_CAPTION:
            return {"AXStaticText", nullptr};
        case ATSPI_ROLE_HEADING:
            return {"AXHeading", nullptr};
        case ATSPI_ROLE_PASSWORD_TEXT:
            // The subrole is what tells a password field from a plain one, as both carry the role
            // AXTextField.
            return {"AXTextField", "AXSecureTextField"};
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_EDITBAR:
            // multiLine comes from the element's MULTI_LINE state and matters for these three
            // roles only; document text is an AXTextArea whatever its state.
            return {multiLine ? "AXTextArea" : "AXTextField", nullptr};
        case ATSPI_ROLE_DOCUMENT_TEXT:
            return {"AXTextArea", nullptr};
        case ATSPI_ROLE_COMBO_BOX:
            return {"AXComboBox", nullptr};
        case ATSPI_ROLE_SPIN_BUTTON:
            return {"AXIncrementor", nullptr};
        case ATSPI_ROLE_SLIDER:
            return {"AXSlider", nullptr};
        case ATSPI_ROLE_MENU_BAR:
            return {"AXMenuBar", nullptr};
        case ATSPI_ROLE_MENU:
            return {parentRole == ATSPI_ROLE_MENU_BAR ? "AXMenuBarItem" : "AXMenuItem", nullptr};
        case ATSPI_ROLE_MENU_ITEM:
        case ATSPI_ROLE_CHECK_MENU_ITEM:
        case ATSPI_ROLE_RADIO_MENU_ITEM:
        case ATSPI_ROLE_TEAROFF_MENU_ITEM:
            return {"AXMenuItem", nullptr};
        case ATSPI_ROLE_POPUP_MENU:
            return {"AXMenu", nullptr};
        case ATSPI_ROLE_TOOL_BAR:
            return {"AXToolbar", nullptr};
        case ATSPI_ROLE_PAGE_TAB_LIST:
            return {"AXTabGroup", nullptr};
        case ATSPI_ROLE_PAGE_TAB:
            return {"AXRadioButton", "AXTabButton"};
        case ATSPI_ROLE_SCROLL_PANE:
            return {"AXScrollArea", nullptr};
        case ATSPI_ROLE_SCROLL_BAR:
            return {"AXScrollBar", nullptr};
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX:
            return {"AXList", nullptr};
        case ATSPI_ROLE_TABLE:
        case ATSPI_ROLE_TREE_TABLE:
        case ATSPI_ROLE_TREE:
            return {"AXTable", nullptr};
        case ATSPI_ROLE_TABLE_ROW:
            return {"AXRow", nullptr};
        case ATSPI_ROLE_TABLE_CELL:
        case ATSPI_ROLE_LIST_ITEM:
            return {"AXCell", nullptr};
        case ATSPI_ROLE_LINK:
            return {"AXLink", nullptr};
        case ATSPI_ROLE_IMAGE:
        case ATSPI_ROLE_ICON:
            return {"AXImage", nullptr};
        case ATSPI_ROLE_PROGRESS_BAR:
            return {"AXProgressIndicator", nullptr};
        case ATSPI_ROLE_APPLICATION:
            return {"AXApplication", nullptr};
        case ATSPI_ROLE_FILLER:
        case ATSPI_ROLE_PANEL:
        case ATSPI_ROLE_SECTION:
        case ATSPI_ROLE_FORM:
        case ATSPI_ROLE_GROUPING:
        case ATSPI_ROLE_VIEWPORT:
            return {"AXGroup", nullptr};
        case ATSPI_ROLE_SEPARATOR:
            return {"AXSplitter", nullptr};
        default:
            // A role that cannot be read, or has no counterpart among the readers' roles, is no role.
            return {nullptr, nullptr};
    }
}

AxRole axRoleOf(AtspiAccessible* a) {
    const AtspiRole role = roleOf(a);
    AtspiRole parentRole = ATSPI_ROLE_INVALID;
    // The parent changes the answer for menus alone, so other elements are spared the extra calls.
    // A parent that cannot be read leaves ATSPI_ROLE_INVALID, and the menu is then named
    // AXMenuItem.
    if (role == ATSPI_ROLE_MENU) {
        Failure failure;
        if (AtspiAccessible* parent = atspi_accessible_get_parent(a, &failure.error)) {
            parentRole = roleOf(parent);
            g_object_unref(parent);
        }
    }
    return axRole(role, parentRole, hasState(a, ATSPI_STATE_MULTI_LINE));
}

std::optional<std::string> textContents(AtspiAccessible* a) {
    AtspiText* text = atspi_accessible_get_text_iface(a);
    if (!text) return std::nullopt;
    Failure failure;
    const int count = atspi_text_get_character_count(text, &failure.error);
    std::optional<std::string> out;
    if (!failure.failed() && count >= 0) {
        Failure reading;
        // The end offset is capped, so a document of 10000 characters yields its first 8192. An
        // empty field gives an empty string, while a failed read gives nullopt.
        out = owned(atspi_text_get_text(text, 0, std::min(count, longestText), &reading.error));
        if (reading.failed()) out.reset();
    }
    g_object_unref(text);
    return out;
}

std::optional<std::string> numberValue(AtspiAccessible* a) {
    AtspiValue* value = atspi_accessible_get_value_iface(a);
    if (!value) return std::nullopt;
    Failure failure;
    const double number = atspi_value_get_current_value(value, &failure.error);
    g_object_unref(value);
    // Infinity and NaN are dropped rather than printed as words in place of a number.
    if (failure.failed() || !std::isfinite(number)) return std::nullopt;
    char buffer[64];
    // Fifteen significant digits hide binary rounding: 50.0 prints as "50" and 0.1 as "0.1".
    std::snprintf(buffer, sizeof buffer, "%.15g", number);
    return std::string(buffer);
}

// A bounded depth-first search below `root` (itself included).
template <typename Match>
Answer search(AtspiAccessible* root, Match match) {
    struct Step {
        AtspiAccessible* node;
        int depth;
    };
    // Each entry on the stack owns one reference. The root gets one of its own, so the loop can
    // release every entry alike and the caller keeps what it passed in.
    std::vector<Step> stack{{static_cast<AtspiAccessible*>(g_object_ref(root)), 0}};
    Answer answer;
    int looked = 0;
    while (!stack.empty()) {
        const Step step = stack.back();
        stack.pop_back();
        // Once there is a hit or a silence, the loop goes on only to release the references still
        // on the stack. Running into the node bound leaves the outcome at nothing, the same as a
        // tree without a match.
        if (answer.outcome == Asked::nothing && looked < searchNodes) {
            ++looked;
            if (match(step.node)) {
                // The answer takes a second reference, because the one held by the step is dropped
                // at the end of this round.
                answer = {Asked::found, Element(static_cast<AtspiAccessible*>(g_object_ref(step.node)))};
            } else if (step.depth < searchDepth) {
                // The root has depth 0. Elements at depth 16 are still matched, but their children
                // are not asked for.
                Failure failure;
                const int count = atspi_accessible_get_child_count(step.node, &failure.error);
                if (failure.timedOut()) answer.outcome = Asked::noReply;
                // The maximum with zero turns a failed count, which can be negative, into no
                // children.
                const int wanted = std::min<int>(std::max(count, 0), static_cast<int>(searchChildren));
                // Pushed last to first, so that the first child is looked at first.
                for (int i = wanted - 1; i >= 0 && answer.outcome == Asked::nothing; --i) {
                    // A child that is merely missing is left out, but one that timed out ends the
                    // whole search: an application that hangs would cost a full timeout for every
                    // further call.
                    Failure childFailure;
                    if (AtspiAccessible* child =
                            atspi_accessible_get_child_at_index(step.node, i, &childFailure.error))
                        stack.push_back({child, step.depth + 1});
                    else if (childFailure.timedOut())
                        answer.outcome = Asked::noReply;
                }
            }
        }
        g_object_unref(step.node);
    }
    return answer;
}

// The application element of a process; `outcome` tells an application that is not on the bus
// from a bus that did not answer.
AtspiAccessible* applicationOf(int processId, Asked& outcome) {
    // Stays absent when the desktop cannot be had or no application has this process id. The
    // returned element carries a reference the caller must adopt or release.
    outcome = Asked::absent;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return nullptr;
    AtspiAccessible* found = nullptr;
    Failure failure;
    const int count = atspi_accessible_get_child_count(desktop, &failure.error);
    if (failure.timedOut()) outcome = Asked::noReply;
    for (int i = 0; i < count && !found; ++i) {
        Failure childFailure;
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &childFailure.error);
        if (childFailure.timedOut()) outcome = Asked::noReply;
        if (!app) continue;
        Failure pidFailure;
        const guint pid = atspi_accessible_get_process_id(app, &pidFailure.error);
        // A silent application is noted and the loop goes on, since the one wanted may come later
        // in the list.
        if (pidFailure.timedOut()) outcome = Asked::noReply;
        if (!pidFailure.failed() && static_cast<int>(pid) == processId)
            found = app;
        else
            g_object_unref(app);
    }
    g_object_unref(desktop);
    // A match overrides any silence noted on the way, so another application that hangs does not
    // spoil the answer for this one.
    if (found) outcome = Asked::found;
    return found;
}

// The caller supplies the Failure and must look at timedOut itself: nullopt alone may mean an
// element without a place on the screen or one that did not answer.
std::optional<Rect> extentsOf(AtspiAccessible* a, Failure& failure) {
    AtspiComponent* component = atspi_accessible_get_component_iface(a);
    if (!component) return std::nullopt;
    AtspiRect* r = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &failure.error);
    g_object_unref(component);
    if (!r) return std::nullopt;
    const Rect out{r->x, r->y, r->width, r->height};
    g_free(r);
    return out;
}

}  // namespace

// Takes over a reference the caller already holds and adds none. For a borrowed pointer call
// g_object_ref first, or the destructor releases a reference that belongs to someone else.
Element::Element(AtspiAccessible* adopted) : accessible_(adopted) {}

// Taking and dropping a reference hold the lock too: dropping the last one
// takes the element out of the library's tables.
Element::Element(const Element& other) {
    std::lock_guard hold(atspiLock());
    accessible_ = static_cast<AtspiAccessible*>(g_object_ref(other.accessible_));
}

Element& Element::operator=(const Element& other) {
    std::lock_guard hold(atspiLock());
    if (this != &other) {
        AtspiAccessible* old = accessible_;
        // The new reference is taken before the old one goes, so the object survives when both
        // Elements hold the same one.
        accessible_ = static_cast<AtspiAccessible*>(g_object_ref(other.accessible_));
        g_object_unref(old);
    }
    return *this;
}

Element::~Element() {
    std::lock_guard hold(atspiLock());
    g_object_unref(accessible_);
}

std::optional<std::string> Element::text(std::string_view attribute) const {
    std::lock_guard hold(atspiLock());
    if (attribute == "AXRole") {
        const AxRole role = axRoleOf(accessible_);
        if (!role.role) return std::nullopt;
        return std::string(role.role);
    }
    if (attribute == "AXSubrole") {
        const AxRole role = axRoleOf(accessible_);
        if (!role.subrole) return std::nullopt;
        return std::string(role.subrole);
    }
    if (attribute == "AXTitle") {
        Failure failure;
        auto name = owned(atspi_accessible_get_name(accessible_, &failure.error));
        return failure.failed() ? std::nullopt : name;
    }
    if (attribute == "AXDescription") {
        Failure failure;
        auto description = owned(atspi_accessible_get_description(accessible_, &failure.error));
        return failure.failed() ? std::nullopt : description;
    }
    if (attribute == "AXValue") {
        // What a password field holds is never read, whoever asks.
        if (roleOf(accessible_) == ATSPI_ROLE_PASSWORD_TEXT) return std::nullopt;
        // A number goes before text, so an element offering both interfaces reports its current
        // value; its text is read only if no finite number comes back.
        if (auto number = numberValue(accessible_)) return number;
        return textContents(accessible_);
    }
    return std::nullopt;
}

bool Element::flag(std::string_view attribute) const {
    std::lock_guard hold(atspiLock());
    if (attribute == "AXSelected") return hasState(accessible_, ATSPI_STATE_SELECTED);
    if (attribute == "AXModal") return hasState(accessible_, ATSPI_STATE_MODAL);
    if (attribute == "AXFocused") return hasState(accessible_, ATSPI_STATE_FOCUSED);
    if (attribute == "AXActive") return hasState(accessible_, ATSPI_STATE_ACTIVE);
    return false;
}

std::optional<Element> Element::element(std::string_view attribute) const {
    std::lock_guard hold(atspiLock());
    if (attribute == "AXParent") {
        Failure failure;
        AtspiAccessible* parent = atspi_accessible_get_parent(accessible_, &failure.error);
        if (!parent) return std::nullopt;
        // The parent arrives with its own reference, which the Element takes over.
        return Element(parent);
    }
    if (attribute == "AXDefaultButton") {
        auto answer = search(accessible_, [](AtspiAccessible* a) {
            return roleOf(a) == ATSPI_ROLE_PUSH_BUTTON && hasState(a, ATSPI_STATE_IS_DEFAULT);
        });
        // Only the element is passed on, so no default button and no reply both come out as
        // nullopt.
        return answer.element;
    }
    return std::nullopt;
}

std::vector<Element> Element::children(size_t limit) const {
    std::lock_guard hold(atspiLock());
    std::vector<Element> out;
    Failure failure;
    const int count = atspi_accessible_get_child_count(accessible_, &failure.error);
    // The limit counts the children obtained, not the indexes tried. One that cannot be fetched is
    // skipped, so a place in the result need not equal the child's index.
    for (int i = 0; i < count && out.size() < limit; ++i) {
        Failure childFailure;
        if (AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible_, i, &childFailure.error))
            out.emplace_back(child);
    }
    return out;
}

bool Element::same(const Element& other) const {
    std::lock_guard hold(atspiLock());
    if (accessible_ == other.accessible_) return true;
    // One element seen through two proxies: the same application and object path.
    const AtspiObject* a = ATSPI_OBJECT(accessible_);
    const AtspiObject* b = ATSPI_OBJECT(other.accessible_);
    // If either side lacks an application, a bus name or a path, the two count as different. The
    // path alone would not do, as two applications can use the same one.
    return a->app && b->app && a->path && b->path && a->app->bus_name && b->app->bus_name &&
           std::strcmp(a->app->bus_name, b->app->bus_name) == 0 && std::strcmp(a->path, b->path) == 0;
}

int Element::processId() const {
    std::lock_guard hold(atspiLock());
    Failure failure;
    const guint pid = atspi_accessible_get_process_id(accessible_, &failure.error);
    // Zero stands for an unreadable id; application and windowsOf turn it away, so it never leads
    // to an element.
    return failure.failed() ? 0 : static_cast<int>(pid);
}

bool available() {
    // Evaluated on the first call and kept for the life of the process: a bus that could not be
    // reached then is not tried again.
    static const bool reachable = [] {
        std::lock_guard hold(atspiLock());
        // The library reports a missing bus on standard error; deskhand's
        // answers already say there is nothing to read.
        for (const char* domain : {"dbind", "atspi", "Atspi"})
            g_log_set_handler(
                domain,
                static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
                ignoreLog, nullptr);
        // Without the accessibility bus the library would abort on its
        // first call, so nothing calls it unless this succeeded.
        if (atspi_init() != 0) return false;
        // Failure::timedOut measures against this same constant. Setting another timeout here
        // alone would make it miss silences or report them for slow answers.
        atspi_set_timeout(replyTimeoutMs, replyTimeoutMs);
        return true;
    }();
    return reachable;
}

std::optional<Element> application(int processId) {
    if (!available() || processId <= 0) return std::nullopt;
    std::lock_guard hold(atspiLock());
    Asked outcome = Asked::absent;
    AtspiAccessible* app = applicationOf(processId, outcome);
    if (!app) return std::nullopt;
    return Element(app);
}

std::optional<std::string> applicationName(int processId) {
    auto app = application(processId);
    if (!app) return std::nullopt;
    auto name = app->text("AXTitle");
    // An application registered without a name is treated as having none, so callers never receive
    // an empty string.
    if (name && name->empty()) return std::nullopt;
    return name;
}

namespace {

// The windows of a process; `outcome` tells whether the application is on the bus and answered.
std::vector<Element> windowsOf(int processId, size_t limit, Asked& outcome) {
    // outcome is set on every path. It ends as found even when the application has no windows, and
    // the windows read before a silence are still returned with noReply.
    outcome = Asked::absent;
    if (!available() || processId <= 0) return {};
    AtspiAccessible* app = applicationOf(processId, outcome);
    if (!app) return {};
    std::vector<Element> out;
    Failure failure;
    const int count = atspi_accessible_get_child_count(app, &failure.error);
    if (failure.timedOut()) outcome = Asked::noReply;
    // Two bounds apply: at most the first 64 children are looked at, and at most limit windows are
    // kept.
    for (int i = 0; i < std::min<int>(count, static_cast<int>(searchChildren)) && out.size() < limit; ++i) {
        Failure childFailure;
        AtspiAccessible* child = atspi_accessible_get_child_at_index(app, i, &childFailure.error);
        if (childFailure.timedOut()) outcome = Asked::noReply;
        if (!child) continue;
        // The reference either passes to an Element or is released here; a branch added later must
        // do one of the two.
        if (isWindowRole(roleOf(child)))
            out.emplace_back(child);
        else
            g_object_unref(child);
    }
    g_object_unref(app);
    return out;
}

}  // namespace

std::vector<Element> windows(int processId, size_t limit) {
    std::lock_guard hold(atspiLock());
    Asked outcome = Asked::absent;
    // The outcome is dropped, so an empty list can mean no application, no answer or no windows.
    // Callers that need the difference use windowsOf, or reachable.
    return windowsOf(processId, limit, outcome);
}

Asked reachable(int processId) {
    std::lock_guard hold(atspiLock());
    Asked outcome = Asked::absent;
    // A limit of one ends the loop at the first window, since only the outcome is wanted.
    windowsOf(processId, 1, outcome);
    return outcome;
}

namespace {

constexpr int menuDepth = 8;

// silent is only ever raised, never cleared, so one flag can gather the result of many calls. It
// is read before hasState runs, which keeps that call's time out of the measurement.
bool showsPoint(AtspiAccessible* a, int x, int y, bool& silent) {
    Failure failure;
    const auto bounds = extentsOf(a, failure);
    if (failure.timedOut()) silent = true;
    return bounds && bounds->contains(x, y) && hasState(a, ATSPI_STATE_SHOWING);
}

// The item of an open menu at the point: an open menu floats above the
// windows, yet the toolkit lists it under its title, not among the windows,
// so asking the window under it would find what the menu covers.
AtspiAccessible* openMenuItemAt(AtspiAccessible* menu, int x, int y, int depth, bool& silent) {
    // SELECTED is taken as the sign that a menu is open; a closed one is left without asking for
    // its items. Depth starts at 0, so titles and submenus are followed through nine levels.
    if (depth > menuDepth || !hasState(menu, ATSPI_STATE_SELECTED)) return nullptr;
    Failure failure;
    const int count = std::min<int>(atspi_accessible_get_child_count(menu, &failure.error),
                                    static_cast<int>(searchChildren));
    if (failure.timedOut()) silent = true;
    AtspiAccessible* found = nullptr;
    for (int i = 0; i < count && !found && !silent; ++i) {
        Failure childFailure;
        AtspiAccessible* item = atspi_accessible_get_child_at_index(menu, i, &childFailure.error);
        if (!item) continue;
        // An open submenu lies elsewhere on the screen than the item that opened it.
        if (roleOf(item) == ATSPI_ROLE_MENU) found = openMenuItemAt(item, x, y, depth + 1, silent);
        // The submenu is tried first and the item itself after it. A hit inside the submenu owns
        // its own reference, so the item that led to it can be released.
        if (!found && showsPoint(item, x, y, silent))
            found = item;
        else
            g_object_unref(item);
    }
    return found;
}

}  // namespace

Answer elementAt(int processId, int x, int y) {
    std::lock_guard hold(atspiLock());
    Asked outcome = Asked::absent;
    const auto all = windowsOf(processId, 16, outcome);
    // Windows collected before a silence are not used, because the one under the point may be
    // among those that did not answer.
    if (outcome != Asked::found) return {outcome, std::nullopt};
    bool silent = false;
    // Open menus of all windows come before any window's contents, as a menu may reach over a
    // window listed earlier than its own.
    for (const auto& window : all) {
        const auto bar =
            search(window.accessible(), [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_MENU_BAR; });
        if (bar.outcome == Asked::noReply) return {Asked::noReply, std::nullopt};
        for (const auto& title :
             bar.element ? bar.element->children(searchChildren) : std::vector<Element>{}) {
            AtspiAccessible* item = openMenuItemAt(title.accessible(), x, y, 0, silent);
            // A silence voids even a hit, and the item found must then be released here because no
            // Element has adopted it.
            if (silent) {
                if (item) g_object_unref(item);
                return {Asked::noReply, std::nullopt};
            }
            if (item) return {Asked::found, Element(item)};
        }
    }
    for (const auto& window : all) {
        AtspiAccessible* current = static_cast<AtspiAccessible*>(g_object_ref(window.accessible()));
        Failure failure;
        const auto bounds = extentsOf(current, failure);
        // Checked before the bounds: a timeout leaves them empty too, and the window would
        // otherwise be skipped as if it did not lie under the point.
        if (failure.timedOut()) {
            g_object_unref(current);
            return {Asked::noReply, std::nullopt};
        }
        if (!bounds || !bounds->contains(x, y) || !hasState(current, ATSPI_STATE_SHOWING)) {
            g_object_unref(current);
            continue;
        }
        // Each step asks the current element for the one at the point and moves there. The walk
        // ends at an element without a component interface, with nothing deeper, or that returns
        // itself; the last one reached is the answer.
        for (size_t depth = 0; depth < walkDepth; ++depth) {
            AtspiComponent* component = atspi_accessible_get_component_iface(current);
            if (!component) break;
            Failure asking;
            AtspiAccessible* deeper = atspi_component_get_accessible_at_point(
                component, x, y, ATSPI_COORD_TYPE_SCREEN, &asking.error);
            g_object_unref(component);
            if (asking.timedOut()) {
                if (deeper) g_object_unref(deeper);
                g_object_unref(current);
                return {Asked::noReply, std::nullopt};
            }
            if (!deeper) break;
            // The call gave a second reference to the same object. It is dropped here, and current
            // keeps the one that the returned Element adopts.
            if (deeper == current) {
                g_object_unref(deeper);
                break;
            }
            // The old element is released only now, after its child has been obtained with a
            // reference of its own.
            g_object_unref(current);
            current = deeper;
        }
        return {Asked::found, Element(current)};
    }
    // Reached when no listed window shows the point; the application answered, so this is neither
    // absent nor noReply.
    return {};
}

Answer focused(int processId) {
    std::lock_guard hold(atspiLock());
    for (const auto& window : windows(processId, 16)) {
        auto answer =
            search(window.accessible(), [](AtspiAccessible* a) { return hasState(a, ATSPI_STATE_FOCUSED); });
        // A silence ends the loop as a hit does, so the remaining windows are not asked and the
        // caller learns that the focus is unknown rather than missing.
        if (answer.outcome != Asked::nothing) return answer;
    }
    return {};
}

std::optional<Element> activeWindow(int processId) {
    std::lock_guard hold(atspiLock());
    for (auto& window : windows(processId, 16))
        if (hasState(window.accessible(), ATSPI_STATE_ACTIVE)) return window;
    return std::nullopt;
}

Answer menuBar(const Element& within) {
    std::lock_guard hold(atspiLock());
    // The search starts with the element itself, so passing a menu bar returns that same bar.
    return search(within.accessible(), [](AtspiAccessible* a) { return roleOf(a) == ATSPI_ROLE_MENU_BAR; });
}

}  // namespace corvane::AccessibilityTree
