#include "OsaFilter/ItemChain.h"

#include <algorithm>
#include <array>
#include <utility>

#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/OpenCheck.h"

namespace corvane {

namespace {

using Chains = std::vector<ItemChain>;

constexpr OSType recordType = DescType::record;

// The specifier as a record. Records are read in place: coercing them would
// copy every container below, at every level of a nested specifier.
const Descriptor* asRecord(const Descriptor& specifier, std::optional<Descriptor>& copy) {
    if (specifier.isRecord()) return &specifier;
    auto coerced = specifier.coerced(recordType);
    if (!coerced) return nullptr;
    copy = std::move(*coerced);
    return &*copy;
}

ItemChain anywhere() {
    return ItemChain{std::nullopt, {ItemChain::Part::anything()}, false};
}

ItemChain unplaced() {
    return ItemChain{};
}

// A code under `key` read as `type`. Nearly always it is stored as that
// type, and is read where it lies instead of through a coerced copy.
std::optional<OSType> codeOf(const Descriptor& record, OSType key, OSType type) {
    if (record.isRecord() || record.isAppleEvent())
        if (const Descriptor* found = record.find(key); found != nullptr && found->type() == type)
            return dataAs<OSType>(*found);
    auto value = record.get(key, type);
    if (!value) return std::nullopt;
    return dataAs<OSType>(*value);
}

std::optional<OSType> enumOf(const Descriptor& record, OSType key) {
    return codeOf(record, key, DescType::enumerated);
}

std::optional<OSType> typeOf(const Descriptor& record, OSType key) {
    return codeOf(record, key, DescType::type);
}

std::string joined(std::string_view home, std::string_view subPath) {
    if (subPath.empty()) return std::string(home);
    std::string path(home);
    path += '/';
    path += subPath;
    return path;
}

// The item given by name, or no name at all: the key data of a by-name form
// read as UTF-8 text.
std::optional<std::string> nameOf(OSType form, const Descriptor* keyData) {
    if (form != KeyForm::name || keyData == nullptr) return std::nullopt;
    return ClosedFiles::plainText(*keyData);
}

// The same name read as the desktop's file manager reads a display name,
// through the reader the file manager itself calls: pieces at ":" only, and a
// "/" inside a piece is the ":" of the file-system name ("plan.txt/bak" is the
// item plan.txt:bak beside plan.txt). A name the file manager refuses adds nothing.
std::vector<ItemChain::Part> displayNameParts(std::string_view name) {
    std::vector<ItemChain::Part> parts;
    if (auto pieces = ClosedFiles::displayNamePieces(name))
        for (auto& piece : *pieces) parts.push_back(ItemChain::Part::named(std::move(piece)));
    return parts;
}

// Where an item by name without a container may be: on the desktop, and only
// when named, in the home folder or at the top of the startup disk.
Chains fallbackContainers(std::string_view home) {
    return {
        ItemChain{joined(home, "Desktop"), {}, false},
        ItemChain{std::string(home), {}, true},
        ItemChain{std::string("/"), {}, true},
    };
}

bool hasAnyPart(const ItemChain& chain) {
    return std::any_of(chain.parts.begin(), chain.parts.end(), [](const auto& p) { return p.isAny(); });
}

std::string parentFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return path;
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

bool ItemChain::isItemClass(OSType code) {
    static const std::array<OSType, 19> itemClasses = {
        fourCC("cobj"), fourCC("ctnr"), fourCC("cfol"), fourCC("file"), fourCC("alia"),
        fourCC("appf"), fourCC("docf"), fourCC("inlf"), fourCC("clpf"), fourCC("pack"),
        fourCC("cdsk"), fourCC("ctrs"), fourCC("ccmp"), fourCC("ditm"), fourCC("alis"),
        fourCC("cpkg"), fourCC("plif"), fourCC("xmlf"), fourCC("cdis"),
    };
    return std::find(itemClasses.begin(), itemClasses.end(), code) != itemClasses.end();
}

std::optional<std::string_view> ItemChain::homeFolder(OSType property) {
    static const std::array<std::pair<OSType, std::string_view>, 18> homeFolders = {{
        {fourCC("home"), ""},
        {fourCC("cusr"), ""},
        {fourCC("desk"), "Desktop"},
        {fourCC("docs"), "Documents"},
        {fourCC("down"), "Downloads"},
        {fourCC("trsh"), ".Trash"},
        {fourCC("dlib"), "Library"},
        {fourCC("asup"), "Library/Application Support"},
        {fourCC("pref"), "Library/Preferences"},
        {fourCC("font"), "Library/Fonts"},
        {fourCC("favs"), "Library/Favorites"},
        {fourCC("scr$"), "Library/Scripts"},
        {fourCC("flow"), "Library/Workflows"},
        {fourCC("mdoc"), "Movies"},
        {fourCC("%doc"), "Music"},
        {fourCC("pdoc"), "Pictures"},
        {fourCC("pubb"), "Public"},
        {fourCC("site"), "Sites"},
    }};
    for (const auto& [code, subPath] : homeFolders)
        if (code == property) return subPath;
    return std::nullopt;
}

std::optional<std::string_view> ItemChain::fixedFolder(OSType property) {
    static const std::array<std::pair<OSType, std::string_view>, 5> fixedFolders = {{
        {fourCC("sdsk"), "/"},
        {fourCC("apps"), "/Applications"},
        {fourCC("uti$"), "/Applications/Utilities"},
        {fourCC("macs"), "/System"},
        {fourCC("sdat"), "/Users/Shared"},
    }};
    for (const auto& [code, path] : fixedFolders)
        if (code == property) return path;
    return std::nullopt;
}

bool ItemChain::isUnplaced(OSType property) {
    static const std::array<OSType, 17> unplacedProperties = {
        fourCC("sele"), fourCC("pins"), fourCC("pcmp"), fourCC("fvtg"), fourCC("pnwt"), fourCC("temp"),
        fourCC("amnu"), fourCC("ctrl"), fourCC("sdev"), fourCC("dtp$"), fourCC("extz"), fourCC("laun"),
        fourCC("$scr"), fourCC("shdf"), fourCC("empz"), fourCC("fasf"), fourCC("spki"),
    };
    return std::find(unplacedProperties.begin(), unplacedProperties.end(), property) !=
           unplacedProperties.end();
}

namespace {
bool isOtherDomain(OSType code) {
    static const std::array<OSType, 4> otherDomains = {fourCC("fldl"), fourCC("flds"), fourCC("fldn"),
                                                       fourCC("fldc")};
    return std::find(otherDomains.begin(), otherDomains.end(), code) != otherDomains.end();
}
}  // namespace

std::optional<OSType> ItemChain::code(const Descriptor& of) {
    auto asType = of.coerced(DescType::type);
    if (!asType) return std::nullopt;
    return dataAs<OSType>(*asType);
}

std::optional<std::vector<ItemChain>> ItemChain::of(const Descriptor& specifier, std::string_view home,
                                                    int depth) {
    return read(specifier, home, depth, nullptr);
}

const std::optional<std::vector<ItemChain>>* ItemChain::Memory::find(const Descriptor& specifier) const {
    for (const auto& [read, chains] : read_)
        if (read == &specifier) return &chains;
    return nullptr;
}

const std::optional<std::vector<ItemChain>>& ItemChain::of(const Descriptor& specifier, std::string_view home,
                                                           Memory& memory) {
    if (const auto* known = memory.find(specifier)) return *known;
    auto chains = read(specifier, home, 0, &memory);
    if (const auto* known = memory.find(specifier)) return *known;
    // Cut short by the depth limit: answered, but not kept for other depths.
    memory.cut_ = std::move(chains);
    return memory.cut_;
}

std::optional<std::vector<ItemChain>> ItemChain::read(const Descriptor& specifier, std::string_view home,
                                                      int depth, Memory* memory) {
    if (memory != nullptr)
        if (const auto* known = memory->find(specifier)) return *known;
    if (depth > maxDepth) {
        if (memory != nullptr) ++memory->cuts_;
        return Chains{anywhere()};
    }
    std::optional<Descriptor> copy;
    const Descriptor* record = asRecord(specifier, copy);
    if (record == nullptr) return Chains{anywhere()};
    // What lies inside a copy is gone once this level is read.
    Memory* inner = copy ? nullptr : memory;
    const int cutsBefore = memory != nullptr ? memory->cuts_ : 0;
    auto chains = readRecord(*record, home, depth, inner);
    if (memory != nullptr && memory->cuts_ == cutsBefore) memory->read_.emplace_back(&specifier, chains);
    return chains;
}

std::optional<std::vector<ItemChain>> ItemChain::readRecord(const Descriptor& specifier,
                                                            std::string_view home, int depth,
                                                            Memory* memory) {
    const Descriptor* record = &specifier;

    const Descriptor* container = record->find(SpecifierKey::from);
    const Descriptor* keyData = record->find(SpecifierKey::seld);
    const std::optional<OSType> form = enumOf(*record, SpecifierKey::form);

    if (form == KeyForm::property) {
        const auto property = keyData ? code(*keyData) : std::nullopt;
        if (!property) return std::nullopt;
        static const Descriptor application;
        return propertyChains(*property, container ? *container : application, home, depth, memory);
    }

    const std::optional<OSType> wanted = typeOf(*record, SpecifierKey::want);
    if (!wanted || !isItemClass(*wanted)) return std::nullopt;

    const std::optional<std::string> name = form ? nameOf(*form, keyData) : std::nullopt;

    if (*wanted == ItemCode::disk) {
        if (name) return Chains{ItemChain{OpenCheck::pathOfColonPath(*name), {}, false}};
        return Chains{unplaced()};
    }

    Chains containers;
    if (container) {
        auto read = containerChains(*container, home, depth, memory);
        if (!read) return std::nullopt;
        containers = std::move(*read);
    } else {
        containers = fallbackContainers(home);
    }

    Chains chains;
    if (!name) {
        // By index, range, test or every: anything in the container.
        for (auto& chain : containers) {
            if (chain.nameOnly && chain.parts.empty()) continue;
            chain.parts.push_back(Part::anything());
            chain.nameOnly = false;
            chains.push_back(std::move(chain));
        }
        return chains;
    }

    // A name may itself walk down folders ("Private/plan.txt", "Private:plan.txt").
    const auto names = nameParts(*name, "/:");
    // The display reading is a chain of its own only where it differs, so
    // that a nested specifier is not copied at every level for nothing.
    const bool plainName = ClosedFiles::isPlainDisplayName(*name);
    const auto displayNames = plainName ? std::vector<Part>() : displayNameParts(*name);
    const bool twoReadings = !plainName && displayNames != names;
    chains.reserve(containers.size() * (twoReadings ? 2 : 1) + 1);
    for (auto& chain : containers) {
        std::optional<ItemChain> display;
        if (twoReadings) display = ItemChain{chain.root, chain.parts, false};
        chain.parts.insert(chain.parts.end(), names.begin(), names.end());
        chain.nameOnly = false;
        chains.push_back(std::move(chain));
        if (display) {
            display->parts.insert(display->parts.end(), displayNames.begin(), displayNames.end());
            chains.push_back(std::move(*display));
        }
    }
    if (auto path = ClosedFiles::path(*name, home)) chains.push_back(ItemChain{std::move(*path), {}, false});
    return chains;
}

std::vector<ItemChain::Part> ItemChain::nameParts(std::string_view name, std::string_view separators) {
    std::vector<Part> parts;
    size_t start = 0;
    while (start <= name.size()) {
        const size_t cut = name.find_first_of(separators, start);
        const size_t end = cut == std::string_view::npos ? name.size() : cut;
        const std::string_view piece = name.substr(start, end - start);
        if (!piece.empty() && piece != ".") parts.push_back(Part::named(std::string(piece)));
        if (cut == std::string_view::npos) break;
        start = cut + 1;
    }
    return parts;
}

std::optional<std::vector<ItemChain>> ItemChain::containerChains(const Descriptor& container,
                                                                 std::string_view home, int depth,
                                                                 Memory* memory) {
    const OSType type = container.type();
    if (type == DescType::objectSpecifier) return read(container, home, depth + 1, memory);
    if (type == DescType::null) return fallbackContainers(home);
    if (ClosedFiles::isFile(type)) {
        if (auto path = ClosedFiles::pathOfFileReference(container))
            return Chains{ItemChain{*path, {}, false}};
        return Chains{anywhere()};
    }
    if (ClosedFiles::isText(type)) {
        if (const auto text = ClosedFiles::plainText(container))
            if (auto path = ClosedFiles::path(*text, home))
                return Chains{ItemChain{std::move(*path), {}, false}};
        // A folder the gate cannot read may be read as any folder.
        if (ClosedFiles::isUnreadablePathText(container)) return Chains{anywhere()};
        return Chains{unplaced()};
    }
    return Chains{unplaced()};
}

std::optional<std::vector<ItemChain>> ItemChain::propertyChains(OSType property, const Descriptor& container,
                                                                std::string_view home, int depth,
                                                                Memory* memory) {
    if (container.type() == DescType::null) return appProperty(property, home);
    if (container.type() != DescType::objectSpecifier) return std::nullopt;

    if (auto domain = rootProperty(container)) {
        if (*domain == ItemCode::userDomain) return appProperty(property, home);
        if (isOtherDomain(*domain)) {
            // Another domain's folders lie outside the user's home.
            if (!appProperty(property, home)) return std::nullopt;
            return Chains{unplaced()};
        }
    }

    auto inner = read(container, home, depth + 1, memory);
    if (!inner) {
        if (isUnplaced(property)) return Chains{unplaced()};
        return std::nullopt;
    }

    Chains chains;
    switch (property) {
        case ItemCode::containerProperty:
            for (auto& chain : *inner) {
                if (!chain.parts.empty() && !chain.parts.back().isAny()) {
                    chain.parts.pop_back();
                    chain.nameOnly = false;
                } else if (chain.parts.empty()) {
                    if (chain.root) chain.root = parentFolder(*chain.root);
                    chain.nameOnly = false;
                }
                chains.push_back(std::move(chain));
            }
            return chains;
        case ItemCode::contentsProperty:
            for (auto& chain : *inner) {
                if (chain.nameOnly && chain.parts.empty()) continue;
                chain.parts.push_back(Part::anything());
                chain.nameOnly = false;
                chains.push_back(std::move(chain));
            }
            return chains;
        case ItemCode::originalProperty:
            // The alias itself is followed later, when its path is tested.
            for (auto& chain : *inner) {
                if (chain.root && !hasAnyPart(chain))
                    chains.push_back(std::move(chain));
                else
                    chains.push_back(anywhere());
            }
            return chains;
        case ItemCode::disk:
            return Chains{unplaced()};
        default:
            return std::nullopt;
    }
}

std::optional<std::vector<ItemChain>> ItemChain::appProperty(OSType property, std::string_view home) {
    if (auto subPath = homeFolder(property)) return Chains{ItemChain{joined(home, *subPath), {}, false}};
    if (auto path = fixedFolder(property)) return Chains{ItemChain{std::string(*path), {}, false}};
    if (isUnplaced(property)) return Chains{unplaced()};
    return std::nullopt;
}

std::optional<OSType> ItemChain::rootProperty(const Descriptor& of) {
    std::optional<Descriptor> copy;
    const Descriptor* record = asRecord(of, copy);
    if (record == nullptr) return std::nullopt;
    if (enumOf(*record, SpecifierKey::form) != KeyForm::property) return std::nullopt;
    const Descriptor* keyData = record->find(SpecifierKey::seld);
    if (keyData == nullptr) return std::nullopt;
    const Descriptor* container = record->find(SpecifierKey::from);
    if (container != nullptr && container->type() != DescType::null) return std::nullopt;
    return code(*keyData);
}

}  // namespace corvane
