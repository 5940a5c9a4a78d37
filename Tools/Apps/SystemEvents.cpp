// The desktop's System Events (com.apple.systemevents): login items and
// folder actions made during the session, the application processes of the
// desktop by name and bundle identifier, and the keyboard and user-interface
// commands, which this desktop has no screen for.

#include <algorithm>

#include "AppleEvents/ObjectReference.h"
#include "HostKit/Files.h"
#include "HostKit/Host.h"
#include "Platform/Desktop/Workspace.h"

using namespace corvane;

namespace {

constexpr OSStatus noSuchObject = -1728;

OSType code(const char* text) {
    return fourCC(text);
}

struct Item {
    std::string name;
    std::string path;
    bool hidden = false;
};

// Kept for the session: they end with the application.
std::vector<Item> loginItems;
std::vector<Item> folderActions;

std::vector<Item>* itemsOf(OSType kind) {
    if (kind == code("logi")) return &loginItems;
    if (kind == code("foac")) return &folderActions;
    return nullptr;
}

Descriptor make(const HostKit::Request& request) {
    // `make login item at end …` without "new" names the class in the direct
    // parameter, and makes the item all the same.
    auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (!kind) kind = request.event.get(Keyword::directObject, DescType::type);
    auto* items = kind ? itemsOf(dataAs<OSType>(*kind).value_or(0)) : nullptr;
    if (!items) return HostKit::Reply::error(AEError::eventNotHandled, "System Events can’t make that.");
    Item item;
    if (auto properties = request.event.get(fourCC("prdt"))) {
        if (auto name = properties->get(code("pnam")))
            if (auto text = textOf(*name)) item.name = *text;
        // The path is read as the gate read it when it judged the event; one
        // the gate cannot read as a path is refused, never taken as written.
        if (auto path = properties->get(code("ppth"))) {
            auto read = HostKit::Files::pathOf(*path, HostKit::homeFolder());
            if (!read) return HostKit::Reply::error(AEError::paramErr, "System Events can’t read that path.");
            item.path = std::move(*read);
        }
        if (auto hidden = properties->get(code("hidn"))) item.hidden = *hidden == Descriptor::boolean(true);
    }
    if (item.name.empty() && !item.path.empty()) {
        std::string base = item.path;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        item.name = base.substr(base.rfind('/') + 1);
        if (item.name.ends_with(".app")) item.name.resize(item.name.size() - 4);
    }
    if (item.name.empty())
        return HostKit::Reply::error(AEError::paramErr, "Give the new item a name or a path.");
    items->push_back(item);
    return HostKit::Reply::result(makeObjectSpecifier(dataAs<OSType>(*kind).value_or(0), Descriptor(),
                                                      KeyForm::name, Descriptor::text(item.name)));
}

std::optional<Descriptor> processValue(const Desktop::RunningApplication& app, OSType property) {
    if (property == code("pnam")) return Descriptor::text(app.localizedName.value_or(app.bundleId));
    if (property == code("bnid")) return Descriptor::text(app.bundleId);
    if (property == code("idux")) return Descriptor::integer(app.pid);
    return std::nullopt;
}

std::optional<Descriptor> itemValue(const Item& item, OSType property) {
    if (property == code("pnam")) return Descriptor::text(item.name);
    if (property == code("ppth")) return Descriptor::text(item.path);
    if (property == code("hidn")) return Descriptor::boolean(item.hidden);
    return std::nullopt;
}

// The values of a property over every element of a class: "name of every
// application process", "path of every login item".
Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::descNotFound);
    const auto form = object->get(SpecifierKey::form, DescType::enumerated);
    const auto seld = object->get(SpecifierKey::seld, DescType::type);
    const Descriptor* from = object->find(SpecifierKey::from);
    if (!form || dataAs<OSType>(*form) != KeyForm::property || !seld || !from)
        return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t get that.");
    const OSType property = dataAs<OSType>(*seld).value_or(0);
    if (from->isNull()) {
        if (property == code("pnam")) return HostKit::Reply::result(Descriptor::text("System Events"));
        return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t get this property.");
    }
    const auto want = from->get(SpecifierKey::want, DescType::type);
    const auto every = from->get(SpecifierKey::seld);
    const OSType kind = want ? dataAs<OSType>(*want).value_or(0) : 0;
    if (!every || *every != Descriptor::code(DescType::absoluteOrdinal, Ordinal::all))
        return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t get that.");
    Descriptor list = Descriptor::list();
    if (kind == code("pcap") || kind == code("prcs")) {
        for (const auto& app : Desktop::systemWorkspace().runningApplications()) {
            auto value = processValue(app, property);
            if (!value)
                return HostKit::Reply::error(noSuchObject,
                                             "System Events got an error: Can’t get this property.");
            list.append(std::move(*value));
        }
        return HostKit::Reply::result(std::move(list));
    }
    if (auto* items = itemsOf(kind)) {
        for (const auto& item : *items) {
            auto value = itemValue(item, property);
            if (!value)
                return HostKit::Reply::error(noSuchObject,
                                             "System Events got an error: Can’t get this property.");
            list.append(std::move(*value));
        }
        return HostKit::Reply::result(std::move(list));
    }
    return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t get that.");
}

Descriptor count(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    const OSType counted = kind ? dataAs<OSType>(*kind).value_or(0) : 0;
    if (counted == code("pcap") || counted == code("prcs"))
        return HostKit::Reply::result(Descriptor::integer(
            static_cast<int32_t>(Desktop::systemWorkspace().runningApplications().size())));
    if (auto* items = itemsOf(counted))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(items->size())));
    return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t count that.");
}

// Keystrokes and clicks need assistive access, which no script on this
// desktop has; the policy refuses them before they come here.
Descriptor noAssistiveAccess(const HostKit::Request&) {
    return HostKit::Reply::error(
        1002, "System Events got an error: This script is not allowed to send keystrokes or clicks.");
}

}  // namespace

int main() {
    HostKit::Host host;
    host.on(code("core"), code("crel"), make);
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("cnte"), count);
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    for (const char* id : {"kprs", "kcod", "clic"}) host.on(code("prcs"), code(id), noAssistiveAccess);
    return host.run();
}
