// The desktop's Terminal (com.apple.Terminal): "do script" opens a window for
// the command and the windows can be counted and named. The command is kept
// as the window's contents and not run: the policy refuses "do script" before
// it arrives, and a desktop for tests has no reason to run what slips past.

#include "AppleEvents/ObjectReference.h"
#include "HostKit/Host.h"

using namespace corvane;

namespace {

constexpr OSStatus noSuchObject = -1728;

OSType code(const char* text) {
    return fourCC(text);
}

struct Window {
    int32_t id = 0;
    std::string command;
};

std::vector<Window> windows;
int32_t nextId = 1;

Descriptor windowSpecifier(const Window& window) {
    return makeObjectSpecifier(code("cwin"), Descriptor(), KeyForm::uniqueId, Descriptor::integer(window.id));
}

std::string nameOf(const Window& window) {
    return "Terminal — " + (window.command.empty() ? std::string("shell") : window.command);
}

Descriptor doScript(const HostKit::Request& request) {
    const auto command = request.event.get(Keyword::directObject);
    auto text = command ? textOf(*command) : std::optional<std::string>("");
    if (!text) return HostKit::Reply::error(AEError::coercionFail, "The command must be text.");
    windows.push_back({nextId++, *text});
    return HostKit::Reply::result(windowSpecifier(windows.back()));
}

Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::descNotFound);
    const auto seld = object->get(SpecifierKey::seld);
    const auto form = object->get(SpecifierKey::form, DescType::enumerated);
    const Descriptor* from = object->find(SpecifierKey::from);
    if (!seld || !form || !from) return HostKit::Reply::error(noSuchObject);
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);
    if (keyForm == KeyForm::property && from->isNull()) {
        if (*seld == Descriptor::code(DescType::type, code("pnam")))
            return HostKit::Reply::result(Descriptor::text("Terminal"));
        return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t get this property.");
    }
    if (keyForm == KeyForm::property) {
        const auto every = from->get(SpecifierKey::seld);
        if (!every || *every != Descriptor::code(DescType::absoluteOrdinal, Ordinal::all) ||
            *seld != Descriptor::code(DescType::type, code("pnam")))
            return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t get that.");
        Descriptor names = Descriptor::list();
        for (const auto& window : windows) names.append(Descriptor::text(nameOf(window)));
        return HostKit::Reply::result(std::move(names));
    }
    if (keyForm == KeyForm::index && *seld == Descriptor::code(DescType::absoluteOrdinal, Ordinal::all)) {
        Descriptor list = Descriptor::list();
        for (const auto& window : windows) list.append(windowSpecifier(window));
        return HostKit::Reply::result(std::move(list));
    }
    return HostKit::Reply::error(noSuchObject, "Terminal got an error: Can’t get that.");
}

Descriptor count(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (!kind || dataAs<OSType>(*kind) != code("cwin")) return HostKit::Reply::error(noSuchObject);
    return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(windows.size())));
}

}  // namespace

int main() {
    HostKit::Host host;
    host.on(code("core"), code("dosc"), doScript);
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("cnte"), count);
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    return host.run();
}
