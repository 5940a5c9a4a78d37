// The desktop's Terminal (com.apple.Terminal): "do script" opens a window
// with one tab for the command, and windows and tabs can be read: their
// names, contents and history, whether they are busy and what runs in them.
// The command is kept as the tab's history and not run: the policy refuses
// "do script" before it arrives, and a desktop for tests has no reason to run
// what slips past. So no tab is ever busy and none runs a process.

#include "AppleEvents/ObjectReference.h"
#include "HostKit/Elements.h"
#include "HostKit/Host.h"

using namespace corvane;
namespace Elements = HostKit::Elements;

namespace {

// doesExist compares a failure's number with this one to answer false instead of an error, so a
// failure that means "not there" has to carry it.
constexpr OSStatus noSuchObject = -1728;
// Bounds the recursion in resolve. The outermost specifier is depth 0, so depth 32 is still read
// and depth 33 is refused.
constexpr int maxDepth = 32;

OSType code(const char* text) {
    return fourCC(text);
}

// One open window together with its single tab. An empty command stands for a plain shell and
// changes both the name and the history.
struct Window {
    int32_t id = 0;
    std::string command;
};

// Front to back: a new window opens in front.
std::vector<Window> windows;
// Only ever counts up, so an id is not given to a second window and a reference by id keeps its
// meaning.
int32_t nextId = 1;

// Names the window by id and not by position, because each new window goes in front and moves the
// others back by one. The null container stands for the application, which is how resolve reads it
// too.
Descriptor windowSpecifier(const Window& window) {
    return makeObjectSpecifier(code("cwin"), Descriptor(), KeyForm::uniqueId, Descriptor::integer(window.id));
}

// The index is fixed at 1 since a window has exactly one tab; what tells two tabs apart is the
// window specifier inside.
Descriptor tabSpecifier(const Window& window) {
    return makeObjectSpecifier(code("ttab"), windowSpecifier(window), KeyForm::index, Descriptor::integer(1));
}

std::string nameOf(const Window& window) {
    return "Terminal — " + (window.command.empty() ? std::string("shell") : window.command);
}

// The command ends with a line break, as a typed line would: "ls" gives "ls\n". Without a command
// the history is empty, with no stray line break.
std::string historyOf(const Window& window) {
    return window.command.empty() ? std::string() : window.command + "\n";
}

// Returns nullopt for a property a tab doesn't have, which answer turns into an error reply.
// resolve also hands this function to Elements::pick when it selects tabs.
std::optional<Descriptor> tabProperty(const Window& window, OSType property) {
    if (property == code("busy")) return Descriptor::boolean(false);
    if (property == code("prcs")) return Descriptor::list();
    if (property == code("hist") || property == code("pcnt")) return Descriptor::text(historyOf(window));
    if (property == code("titl")) return Descriptor::text(nameOf(window));
    if (property == code("tbsl")) return Descriptor::boolean(true);
    if (property == code("pcls")) return Descriptor::code(DescType::type, code("ttab"));
    if (property == code("pALL")) {
        Descriptor record = Descriptor::record();
        // Each key is looked up through this same function and dereferenced unchecked, so every
        // key listed needs a branch above. Adding "pALL" itself would recurse without end.
        for (const char* key : {"pcls", "busy", "prcs", "hist", "pcnt", "titl", "tbsl"})
            record.put(code(key), *tabProperty(window, code(key)));
        return record;
    }
    return std::nullopt;
}

// The index is a zero-based position in windows and must be in range, as it isn't checked here.
// Scripts see positions from 1, so index 0 answers 1 for "pidx" and is the frontmost window.
std::optional<Descriptor> windowProperty(size_t index, OSType property) {
    const Window& window = windows[index];
    if (property == code("pnam")) return Descriptor::text(nameOf(window));
    // The code is four characters long, so the two trailing spaces belong to it.
    if (property == code("ID  ")) return Descriptor::integer(window.id);
    if (property == code("pidx")) return Descriptor::integer(static_cast<int32_t>(index + 1));
    if (property == code("pisf")) return Descriptor::boolean(index == 0);
    if (property == code("pvis")) return Descriptor::boolean(true);
    // Answers with a reference to the tab, not with its contents.
    if (property == code("tcnt")) return tabSpecifier(window);
    if (property == code("pcls")) return Descriptor::code(DescType::type, code("cwin"));
    // A window answers for its one tab: `busy of window 1`.
    if (property == code("busy") || property == code("prcs") || property == code("hist") ||
        property == code("pcnt"))
        return tabProperty(window, property);
    if (property == code("pALL")) {
        Descriptor record = Descriptor::record();
        // The tab's own properties are left out of the record, though a window answers them one by
        // one. As in tabProperty, each key here must have a branch above.
        for (const char* key : {"pcls", "pnam", "ID  ", "pidx", "pisf", "pvis", "tcnt"})
            record.put(code(key), *windowProperty(index, code(key)));
        return record;
    }
    return std::nullopt;
}

struct Failure {
    OSStatus number;
    std::string message;
};

// What a specifier names: the application, windows, or the tabs of windows
// (each window has its one tab), by their windows' positions.
struct Named {
    enum class Kind { application, windows, tabs } kind = Kind::application;
    // Zero-based positions in windows, for tabs as well. They hold only until a window is
    // inserted, so they are worked out anew for each request and not kept.
    std::vector<size_t> at;
    // Set when the reference may name several objects. answer then replies with a list even if
    // just one was found.
    bool many = false;
};

using NamedOr = std::variant<Named, Failure>;

Failure cantGet() {
    return Failure{noSuchObject, "Terminal got an error: Can’t get that."};
}

// Resolves the container first, down to the null descriptor that means the application, then
// narrows it on the way back. For `tab 1 of window 2` the steps are the application, then windows
// at {1}, then tabs at {1}.
NamedOr resolve(const Descriptor& d, int depth) {
    if (depth > maxDepth) return Failure{AEError::paramErr, "The reference is nested too deeply."};
    if (d.isNull()) return Named{};
    if (d.type() != DescType::objectSpecifier) return cantGet();
    const auto want = d.get(SpecifierKey::want, DescType::type);
    const auto form = d.get(SpecifierKey::form, DescType::enumerated);
    const Descriptor* seld = d.find(SpecifierKey::seld);
    const Descriptor* from = d.find(SpecifierKey::from);
    if (!want || !form || !seld || !from) return cantGet();
    // A class or form that can't be read becomes 0, which matches none of the classes below.
    const OSType cls = dataAs<OSType>(*want).value_or(0);
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);
    auto outer = resolve(*from, depth + 1);
    if (auto* failure = std::get_if<Failure>(&outer)) return *failure;
    const Named& container = std::get<Named>(outer);

    // `selected tab of window 1` is the window's one tab.
    if (keyForm == KeyForm::property) {
        // Only "tcnt" yields an object that can be resolved further. For other properties getData
        // takes the property off first and resolves just its container.
        const auto property = seld->coerced(DescType::type);
        if (property && dataAs<OSType>(*property) == code("tcnt") && container.kind == Named::Kind::windows)
            return Named{Named::Kind::tabs, container.at, container.many};
        return cantGet();
    }
    if (cls == code("cwin") && container.kind == Named::Kind::application) {
        auto picked = Elements::pick(keyForm, *seld, windows.size(), windowProperty);
        if (picked.error) {
            // The number goes into the message only for a reference by index: a missing window 5
            // gives "Can’t get window 5.", while other forms give "Can’t get window."
            const auto n = keyForm == KeyForm::index ? seld->coerced(DescType::sInt32)
                                                     : Expected<Descriptor>::failure(AEError::descNotFound);
            return Failure{noSuchObject,
                           "Terminal got an error: Can’t get window" +
                               (n ? " " + std::to_string(dataAs<int32_t>(*n).value_or(0)) : std::string()) +
                               "."};
        }
        return Named{Named::Kind::windows, picked.at, picked.many};
    }
    if (cls == code("ttab") && container.kind == Named::Kind::windows) {
        Named tabs{Named::Kind::tabs, {}, container.many};
        for (size_t w : container.at) {
            // Picks from a collection of one tab in each window, so the callback ignores the
            // position it is given and uses the captured window. A failed pick in one window fails
            // the whole reference; an empty one merely leaves that window out.
            auto picked = Elements::pick(keyForm, *seld, 1, [w](size_t, OSType property) {
                return tabProperty(windows[w], property);
            });
            if (picked.error) return Failure{noSuchObject, "Terminal got an error: Can’t get tab."};
            // Either side can make the result plural: `tab 1 of every window` through the windows,
            // `every tab of window 1` through the pick.
            tabs.many = tabs.many || picked.many;
            if (!picked.at.empty()) tabs.at.push_back(w);
        }
        return tabs;
    }
    return cantGet();
}

Descriptor failed(const Failure& failure) {
    return HostKit::Reply::error(failure.number, failure.message);
}

// Replies with a bare value for a single object and a list otherwise. With one window open, the
// name of `window 1` is text but the name of `every window` is a list of one. One object lacking
// the property fails the whole reply, and no objects at all give an empty list.
Descriptor answer(const Named& named, const std::function<std::optional<Descriptor>(size_t)>& one) {
    Descriptor list = Descriptor::list();
    for (size_t i : named.at) {
        auto value = one(i);
        if (!value)
            return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t get this property.");
        if (!named.many && named.at.size() == 1) return HostKit::Reply::result(std::move(*value));
        list.append(std::move(*value));
    }
    return HostKit::Reply::result(std::move(list));
}

Descriptor doScript(const HostKit::Request& request) {
    const auto command = request.event.get(Keyword::directObject);
    // A missing command counts as empty and opens a shell window. A command that isn't text is
    // refused before an id is used up.
    auto text = command ? textOf(*command) : std::optional<std::string>("");
    if (!text) return HostKit::Reply::error(AEError::coercionFail, "The command must be text.");
    windows.insert(windows.begin(), Window{nextId++, *text});
    return HostKit::Reply::result(tabSpecifier(windows.front()));
}

Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::descNotFound);
    const auto form = object->get(SpecifierKey::form, DescType::enumerated);
    const auto seld = object->get(SpecifierKey::seld, DescType::type);
    const Descriptor* from = object->find(SpecifierKey::from);
    // "tcnt" is kept out because its value is an object: it goes through resolve below and comes
    // back as a tab specifier. For `name of window 1`, the property is "pnam" and only `window 1`
    // is resolved.
    const bool isProperty = form && dataAs<OSType>(*form) == KeyForm::property && seld && from &&
                            dataAs<OSType>(*seld) != code("tcnt");
    if (isProperty) {
        const OSType property = dataAs<OSType>(*seld).value_or(0);
        auto resolved = resolve(*from, 0);
        if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
        const Named& named = std::get<Named>(resolved);
        switch (named.kind) {
            case Named::Kind::application:
                if (property == code("pnam")) return HostKit::Reply::result(Descriptor::text("Terminal"));
                if (property == code("vers")) return HostKit::Reply::result(Descriptor::text("1.0"));
                return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t get this property.");
            case Named::Kind::windows:
                return answer(named, [property](size_t i) { return windowProperty(i, property); });
            case Named::Kind::tabs:
                return answer(named, [property](size_t i) { return tabProperty(windows[i], property); });
        }
    }
    auto resolved = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
    const Named& named = std::get<Named>(resolved);
    switch (named.kind) {
        case Named::Kind::application:
            return HostKit::Reply::result(*object);
        case Named::Kind::windows:
            // Objects are answered as references by id, so what a script got as `window 2` still
            // names the same window after another opens in front.
            return answer(named, [](size_t i) { return std::optional(windowSpecifier(windows[i])); });
        case Named::Kind::tabs:
            return answer(named, [](size_t i) { return std::optional(tabSpecifier(windows[i])); });
    }
    return HostKit::Reply::error(noSuchObject);
}

Descriptor count(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    const OSType counted = kind ? dataAs<OSType>(*kind).value_or(0) : 0;
    const auto object = request.event.get(Keyword::directObject);
    // Starts as the application, so a count without an object, or with a null one, counts the
    // application's windows.
    Named container;
    if (object && !object->isNull()) {
        auto resolved = resolve(*object, 0);
        if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
        container = std::get<Named>(resolved);
    }
    if (container.kind == Named::Kind::application && counted == code("cwin"))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(windows.size())));
    // Each window in the container adds one tab, so the number of windows is the number of tabs:
    // three windows give 3.
    if (container.kind == Named::Kind::windows && counted == code("ttab"))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(container.at.size())));
    // Without a class to count, the objects that the reference names are counted themselves.
    if (container.kind != Named::Kind::application && !counted)
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(container.at.size())));
    return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t count that.");
}

Descriptor doesExist(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    auto resolved = resolve(*object, 0);
    // Only "no such object" means false. Other failures, such as a reference nested too deeply,
    // stay errors.
    if (auto* failure = std::get_if<Failure>(&resolved))
        return failure->number == noSuchObject ? HostKit::Reply::result(Descriptor::boolean(false))
                                               : failed(*failure);
    const Named& named = std::get<Named>(resolved);
    // The application always exists; a reference that resolves to no objects does not.
    return HostKit::Reply::result(
        Descriptor::boolean(named.kind == Named::Kind::application || !named.at.empty()));
}

}  // namespace

int main() {
    HostKit::Host host;
    host.on(code("core"), code("dosc"), doScript);
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("cnte"), count);
    host.on(code("core"), code("doex"), doesExist);
    // Launching opens no window, so the window count starts at 0.
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    // Reopened without a window, Terminal opens one with a fresh shell.
    host.on(code("aevt"), code("rapp"), [](const HostKit::Request&) {
        if (windows.empty()) windows.insert(windows.begin(), Window{nextId++, ""});
        return HostKit::Reply::empty();
    });
    return host.run();
}
