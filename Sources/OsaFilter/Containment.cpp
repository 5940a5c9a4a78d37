#include "OsaFilter/Containment.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/ItemChain.h"
#include "OsaFilter/Text.h"

namespace corvane::Containment {

namespace {

using Chains = std::vector<ItemChain>;
using ClosedFiles::Places;
// The names an item may land under; nothing when they cannot be known.
using Names = std::optional<std::vector<std::string>>;

constexpr OSType coreSuite = fourCC("core");
constexpr OSType duplicateId = fourCC("clon");
constexpr OSType moveId = fourCC("move");
constexpr OSType deleteId = fourCC("delo");
constexpr OSType setId = fourCC("setd");
constexpr OSType makeId = fourCC("crel");
constexpr OSType openSuite = fourCC("aevt");
constexpr OSType openId = fourCC("odoc");
constexpr OSType printId = fourCC("pdoc");
constexpr OSType locationSuite = fourCC("GURL");

constexpr OSType insertionKey = fourCC("insh");
constexpr OSType toKey = fourCC("to  ");
constexpr OSType dataKey = fourCC("data");
constexpr OSType classKey = fourCC("kocl");
constexpr OSType propertiesKey = fourCC("prdt");
constexpr OSType saveFileKey = fourCC("kfil");
constexpr OSType fileKey = fourCC("file");

constexpr OSType nameProperty = fourCC("pnam");
constexpr OSType extensionProperty = fourCC("nmxt");
constexpr OSType allProperties = fourCC("pALL");

constexpr OSType insertionLocation = fourCC("insl");
constexpr OSType locationObject = fourCC("kobj");
constexpr OSType locationPosition = fourCC("kpos");
constexpr OSType beforePosition = fourCC("befo");
constexpr OSType afterPosition = fourCC("afte");

ItemChain anywhere() {
    return ItemChain{std::nullopt, {ItemChain::Part::anything()}, false};
}

ItemChain at(std::string path) {
    return ItemChain{std::move(path), {}, false};
}

std::string appended(std::string path, std::string_view name) {
    if (path.empty() || path.back() != '/') path += '/';
    path.append(name);
    return path;
}

std::string parentOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// The last name of a standardized path; nothing for "/".
std::optional<std::string> lastName(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    if (slash + 1 == path.size()) return std::nullopt;
    return std::string(path.substr(slash + 1));
}

bool hasAnyPart(const ItemChain& chain) {
    return std::any_of(chain.parts.begin(), chain.parts.end(), [](const auto& part) { return part.isAny(); });
}

// The path a rooted chain names, up to its first wildcard.
std::string pathOf(const ItemChain& chain) {
    std::string path = chain.root.value_or("/");
    for (const auto& part : chain.parts) {
        if (part.isAny()) break;
        path = appended(std::move(path), part.name);
    }
    return path;
}

std::optional<std::string> textIn(const Descriptor& d) {
    if (!ClosedFiles::isText(d.type())) return std::nullopt;
    return ClosedFiles::plainText(d);
}

// The items a parameter names. A file reference or a text the gate cannot
// read is an item that could be anywhere; anything that names no file or
// folder (prose, a window, a paragraph) gives nothing.
Chains itemChains(const Descriptor& d, std::string_view home, int depth) {
    if (depth > ClosedFiles::maxDepth) return {anywhere()};
    if (d.isList()) {
        Chains all;
        for (const auto& item : d.items()) {
            Chains some = itemChains(item.value, home, depth + 1);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }
    const OSType type = d.type();
    if (ClosedFiles::isFile(type)) {
        if (auto path = ClosedFiles::pathOfFileReference(d)) return {at(std::move(*path))};
        return {anywhere()};
    }
    if (ClosedFiles::isText(type)) {
        if (auto text = textIn(d))
            if (auto path = ClosedFiles::path(*text, home)) return {at(std::move(*path))};
        if (ClosedFiles::isUnreadablePathText(d)) return {anywhere()};
        return {};
    }
    if (type == DescType::objectSpecifier) return ItemChain::of(d, home, 0).value_or(Chains{});
    return {};
}

// The folders that hold each chain's item. A wildcard keeps the chain: the
// item lies somewhere below its start anyway.
Chains containersOf(const Chains& items) {
    Chains folders;
    for (const auto& item : items) {
        if (hasAnyPart(item)) {
            folders.push_back(item);
        } else if (item.root) {
            const std::string path = pathOf(item);
            folders.push_back(at(parentOf(ClosedFiles::standardized(path))));
            folders.push_back(at(parentOf(ClosedFiles::realPath(path))));
        } else {
            ItemChain folder = item;
            if (!folder.parts.empty() && folder.parts.back().name != "..") folder.parts.pop_back();
            folders.push_back(std::move(folder));
        }
    }
    return folders;
}

// The folders a destination parameter names: an insertion location stands
// for its object, or for the object's folder when it is before or after it.
Chains destinationChains(const Descriptor& d, std::string_view home, int depth) {
    if (depth > ClosedFiles::maxDepth) return {anywhere()};
    // An insertion location: by its type, or by its object in a record of any type.
    if (d.isRecord() && (d.type() == insertionLocation || d.find(locationObject) != nullptr)) {
        const Descriptor* object = d.find(locationObject);
        if (object == nullptr) return {anywhere()};
        Chains chains = destinationChains(*object, home, depth + 1);
        const auto position = d.get(locationPosition, DescType::enumerated);
        const auto code = position ? dataAs<OSType>(*position) : std::nullopt;
        if (code == beforePosition || code == afterPosition) return containersOf(chains);
        return chains;
    }
    if (d.isList()) {
        Chains all;
        for (const auto& item : d.items()) {
            Chains some = destinationChains(item.value, home, depth + 1);
            all.insert(all.end(), some.begin(), some.end());
        }
        return all;
    }
    // The application's own elements are the desktop's, as in the Finder.
    if (d.isNull()) return {at(appended(std::string(home), "Desktop"))};
    return itemChains(d, home, depth);
}

// The names an item keeps when it is copied or moved: its own name, and the
// name of what it resolves to.
Names namesOf(const ItemChain& item) {
    if (hasAnyPart(item)) return std::nullopt;
    if (!item.root) {
        if (item.parts.empty() || item.parts.back().name == "..") return std::nullopt;
        return std::vector<std::string>{item.parts.back().name};
    }
    const std::string path = pathOf(item);
    std::vector<std::string> names;
    for (const std::string& form : {ClosedFiles::standardized(path), ClosedFiles::realPath(path)}) {
        auto name = lastName(form);
        if (!name) return std::nullopt;
        if (std::find(names.begin(), names.end(), *name) == names.end()) names.push_back(std::move(*name));
    }
    return names;
}

// A new name given as text, in both readings of a name that holds "/" or
// ":" (a display name's "/" is the file system's ":").
Names newNames(const Descriptor* value) {
    if (value == nullptr) return std::nullopt;
    auto text = textIn(*value);
    if (!text) return std::nullopt;
    std::vector<std::string> names{*text};
    std::string display = *text;
    std::replace(display.begin(), display.end(), '/', ':');
    std::string split = *text;
    std::replace(split.begin(), split.end(), ':', '/');
    for (auto* other : {&display, &split})
        if (std::find(names.begin(), names.end(), *other) == names.end()) names.push_back(*other);
    return names;
}

// The names an item takes when its name extension is set to `extension`.
Names withExtension(const Names& names, const Descriptor* value) {
    if (!names || value == nullptr) return std::nullopt;
    auto extension = textIn(*value);
    if (!extension) return std::nullopt;
    std::vector<std::string> renamed;
    for (const auto& name : *names) {
        const size_t dot = name.rfind('.');
        const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
        const std::string suffix = extension->empty() ? std::string() : "." + *extension;
        renamed.push_back(stem + suffix);
        renamed.push_back(name + suffix);
    }
    return renamed;
}

bool isParentOfPlace(const std::string& folder, const Places& places) {
    const std::string folded = ClosedFiles::folded(folder);
    auto below = [&](const std::string& entry) { return entry != "/" && parentOf(entry) == folded; };
    return std::any_of(places.within.begin(), places.within.end(), below) ||
           std::any_of(places.beside.begin(), places.beside.end(), below);
}

class Judge {
  public:
    Judge(const Places& places, std::string_view home, ClosedTo closedTo)
        : places_(places), home_(home), closedTo_(closedTo) {}

    // An item that is carried away takes everything inside it along: a copy
    // of a folder holding a closed place is a copy of that place, a moved or
    // renamed one is that place moved. Places closed to writes are only
    // changed by moving, so a copy of what holds them passes.
    bool carries(const ItemChain& item, bool moves) const {
        if (!moves && closedTo_ == ClosedTo::writes) return false;
        if (!item.root) {
            // Only names are known: the item could be any folder of that name.
            if (item.parts.empty() || hasAnyPart(item)) return true;
            if (item.parts.back().name == "..") return true;
            if (ClosedFiles::mayLie(item, places_)) return true;
            const std::string inner = "/" + ClosedFiles::folded(item.parts.back().name) + "/";
            auto holdsName = [&](const std::string& entry) { return entry.find(inner) != std::string::npos; };
            return std::any_of(places_.within.begin(), places_.within.end(), holdsName) ||
                   std::any_of(places_.beside.begin(), places_.beside.end(), holdsName);
        }
        const std::string path = pathOf(item);
        return ClosedFiles::lies(path, places_) || ClosedFiles::holds(path, places_);
    }

    // The app writes the item into the folder under its name, replacing what
    // is there or creating it: either way it writes the folder joined with the
    // name, so that path must lie in no place and hold none (replacing a folder
    // that holds one removes or overwrites the place inside), whether or not
    // the event says replacing. A name that cannot be known could be any name,
    // which matters where one of the folder's own items is a place.
    bool lands(const ItemChain& folder, const Names& names) const {
        if (!folder.root) {
            if (!names) return true;
            for (const auto& name : *names) {
                ItemChain landed = folder;
                for (auto& part : ItemChain::nameParts(name, "/")) landed.parts.push_back(std::move(part));
                if (ClosedFiles::mayLie(landed, places_)) return true;
            }
            return false;
        }
        const std::string path = pathOf(folder);
        if (hasAnyPart(folder)) return ClosedFiles::lies(path, places_) || ClosedFiles::holds(path, places_);
        const auto forms = ClosedFiles::forms(path);
        if (!forms) return true;
        for (const auto& form : *forms) {
            if (!names) {
                if (isParentOfPlace(form, places_)) return true;
                continue;
            }
            for (const auto& name : *names) {
                const std::string landed = appended(form, name);
                if (ClosedFiles::lies(landed, places_) || ClosedFiles::holds(landed, places_)) return true;
            }
        }
        return false;
    }

    bool landsAnywhere(const Chains& folders, const Names& names) const {
        return std::any_of(folders.begin(), folders.end(),
                           [&](const ItemChain& folder) { return lands(folder, names); });
    }

    // The direct parameter, or the subject when the event acts on its tell target.
    Chains items(const Descriptor& event) const {
        if (const Descriptor* direct = event.find(Keyword::directObject))
            return itemChains(*direct, home_, 0);
        if (auto subject = event.attribute(Keyword::subject)) return itemChains(*subject, home_, 0);
        return {};
    }

    Chains destinations(const Descriptor& event, std::initializer_list<OSType> keys) const {
        Chains folders;
        for (OSType key : keys)
            if (const Descriptor* value = event.find(key)) {
                Chains some = destinationChains(*value, home_, 0);
                folders.insert(folders.end(), some.begin(), some.end());
            }
        return folders;
    }

    // Duplicate, move and delete: the items go, under their names, to the
    // destination (the trash for delete; a duplicate without one stays beside
    // its original under a new name, which the walk already judges).
    bool sends(const Chains& items, const Chains& folders, bool moves) const {
        for (const auto& item : items) {
            if (carries(item, moves)) return true;
            if (landsAnywhere(folders, namesOf(item))) return true;
        }
        return false;
    }

    // Setting the name, name extension, container or all properties of an
    // item renames or moves it.
    bool sets(const Descriptor& event) const {
        const Descriptor* direct = event.find(Keyword::directObject);
        if (direct == nullptr || direct->type() != DescType::objectSpecifier || !direct->isRecord())
            return false;
        const auto form = direct->get(SpecifierKey::form, DescType::enumerated);
        const Descriptor* key = direct->find(SpecifierKey::seld);
        const Descriptor* owner = direct->find(SpecifierKey::from);
        if (!form || dataAs<OSType>(*form) != KeyForm::property || key == nullptr) return false;
        // A property of the tell target may leave its owner to the subject.
        std::optional<Descriptor> subject;
        if (owner == nullptr || owner->isNull() || owner->type() == DescType::objectBeingExamined ||
            owner->type() == DescType::currentContainer) {
            if (auto found = event.attribute(Keyword::subject)) {
                subject = std::move(*found);
                owner = &*subject;
            }
        }
        if (owner == nullptr) return false;
        const auto property = ItemChain::code(*key);
        if (!property) return false;
        const Descriptor* value = event.find(dataKey);

        if (*property == allProperties) {
            if (value != nullptr && value->isRecord()) return setsEach(*owner, *value);
            return renames(itemChains(*owner, home_, 0), [](const ItemChain&) { return Names(); });
        }
        return setsOne(*owner, *property, value);
    }

    // Make: an alias to an item ('to  ') exposes the item elsewhere; a new
    // item lands in the insertion location under the name it is given, or
    // under the name of the item it stands for.
    bool makes(const Descriptor& event) const {
        const auto kind = event.get(classKey, DescType::type);
        const auto made = kind ? dataAs<OSType>(*kind) : std::nullopt;
        const Descriptor* properties = event.find(propertiesKey);
        const bool readable = properties == nullptr || properties->isRecord();
        auto property = [&](OSType code) {
            return readable && properties ? properties->find(code) : nullptr;
        };
        // What an alias stands for: 'to  ', or its original item among the properties.
        const Descriptor* to = event.find(toKey);
        if (to == nullptr) to = property(ItemCode::originalProperty);
        if (to == nullptr && !(made && ItemChain::isItemClass(*made))) return false;

        Chains folders = destinations(event, {insertionKey});
        if (const Descriptor* container = property(ItemCode::containerProperty)) {
            Chains more = destinationChains(*container, home_, 0);
            folders.insert(folders.end(), more.begin(), more.end());
        }
        if (folders.empty()) folders.push_back(at(appended(std::string(home_), "Desktop")));

        // Properties that cannot be read may name the new item anything.
        const Descriptor* name = property(nameProperty);
        const bool named = !readable || name != nullptr;
        if (named && landsAnywhere(folders, newNames(name))) return true;
        if (to == nullptr) return false;
        for (const auto& item : itemChains(*to, home_, 0)) {
            if (carries(item, false)) return true;
            if (!named && landsAnywhere(folders, namesOf(item))) return true;
        }
        return false;
    }

  private:
    // The item leaves its name behind in its own folder and takes the names
    // `landing` gives it there.
    template <class Landing>
    bool renames(const Chains& items, const Landing& landing) const {
        for (const auto& item : items) {
            if (carries(item, true)) return true;
            if (landsAnywhere(containersOf({item}), landing(item))) return true;
        }
        return false;
    }

    bool setsOne(const Descriptor& owner, OSType property, const Descriptor* value) const {
        switch (property) {
            case nameProperty: {
                const Names names = newNames(value);
                return renames(itemChains(owner, home_, 0), [&](const ItemChain&) { return names; });
            }
            case extensionProperty:
                return renames(itemChains(owner, home_, 0),
                               [&](const ItemChain& item) { return withExtension(namesOf(item), value); });
            case ItemCode::containerProperty: {
                const Chains folders = value ? destinationChains(*value, home_, 0) : Chains{anywhere()};
                return sends(itemChains(owner, home_, 0), folders, true);
            }
            default:
                return false;
        }
    }

    bool setsEach(const Descriptor& owner, const Descriptor& values) const {
        for (const auto& item : values.items())
            if (setsOne(owner, item.key, &item.value)) return true;
        return false;
    }

    const Places& places_;
    std::string_view home_;
    ClosedTo closedTo_;
};

// A URL of another scheme (a web or mail address) is no path of a file.
bool isOtherURL(std::string_view text) {
    text = trimmed(text);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = text.substr(0, colon);
    auto schemeChar = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
               c == '-' || c == '.';
    };
    const bool isScheme = std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                          std::all_of(scheme.begin(), scheme.end(), schemeChar);
    return isScheme && lowercased(scheme) != "file";
}

bool holdsUnreadable(const Descriptor& d, bool urls, int depth) {
    if (depth > ClosedFiles::maxDepth) return true;
    if (ClosedFiles::isText(d.type())) {
        if (!ClosedFiles::isUnreadablePathText(d)) return false;
        if (urls)
            if (auto text = textIn(d); text && isOtherURL(*text)) return false;
        return true;
    }
    // Specifiers are read as item chains, which split a long name into its pieces.
    if (d.type() == DescType::objectSpecifier) return false;
    if (!d.isList() && !d.isRecord()) return false;
    for (const auto& item : d.items())
        if (holdsUnreadable(item.value, urls, depth + 1)) return true;
    return false;
}

}  // namespace

bool reaches(const Descriptor& event, OSType eventClass, OSType eventId, const Places& places,
             std::string_view home, ClosedTo closedTo) {
    if (places.empty() || eventClass != coreSuite) return false;
    const Judge judge(places, home, closedTo);
    switch (eventId) {
        case duplicateId:
            return judge.sends(judge.items(event), judge.destinations(event, {insertionKey, toKey}), false);
        case moveId:
            return judge.sends(judge.items(event), judge.destinations(event, {insertionKey, toKey}), true);
        case deleteId:
            return judge.sends(judge.items(event), {at(appended(std::string(home), ".Trash"))}, true);
        case setId:
            return judge.sets(event);
        case makeId:
            return judge.makes(event);
        default:
            return false;
    }
}

bool hasUnreadablePath(const Descriptor& event, OSType eventClass, OSType eventId) {
    for (OSType key : {insertionKey, saveFileKey, fileKey})
        if (const Descriptor* value = event.find(key); value && holdsUnreadable(*value, false, 0))
            return true;

    const bool takesFiles =
        (eventClass == openSuite && (eventId == openId || eventId == printId)) ||
        (eventClass == coreSuite && (eventId == duplicateId || eventId == moveId || eventId == deleteId)) ||
        (eventClass == locationSuite && eventId == locationSuite);
    const bool urls = eventClass == locationSuite;
    if (takesFiles) {
        if (const Descriptor* direct = event.find(Keyword::directObject)) {
            if (holdsUnreadable(*direct, urls, 0)) return true;
        } else if (auto subject = event.attribute(Keyword::subject)) {
            if (holdsUnreadable(*subject, urls, 0)) return true;
        }
    }
    const bool takesItemTo =
        eventClass == coreSuite && (eventId == makeId || eventId == duplicateId || eventId == moveId);
    if (takesItemTo)
        if (const Descriptor* to = event.find(toKey); to && holdsUnreadable(*to, false, 0)) return true;
    return false;
}

}  // namespace corvane::Containment
