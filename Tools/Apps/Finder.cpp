// The desktop's Finder (com.apple.finder): items of the file system by
// specifier, their common properties, and the commands a script sends a
// Finder. Trash is ~/.Trash; disks are the startup disk at "/" and the folders
// of /Volumes, and erasing and ejecting answer as on a machine without
// removable disks. Every path, colon path, disk name and item name is read with
// the gate's own reader (OsaFilter/PathReading, OsaFilter/OpenCheck), so the
// Finder touches the items the gate judged and no others.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <variant>

#include "AppleEvents/FileReference.h"
#include "HostKit/Files.h"
#include "HostKit/Host.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/PathReading.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/Workspace.h"

using namespace corvane;
namespace Files = HostKit::Files;
namespace fs = std::filesystem;

namespace {

constexpr OSStatus noSuchObject = -1728;
// The platform's answer to copying or moving a folder into itself.
constexpr OSStatus intoItself = -120;
constexpr int maxDepth = 32;
// Folder sizes are counted up to this many items, then left missing.
constexpr int sizeWalkLimit = 10000;

OSType code(const char* text) {
    return fourCC(text);
}

struct Failure {
    OSStatus number;
    std::string message;
};

struct Items {
    std::vector<std::string> paths;
    bool many = false;
};

std::string home;

std::string desktop() {
    return home + "/Desktop";
}
std::string trash() {
    return home + "/.Trash";
}

// A disk: the startup disk at "/" or a volume mounted in /Volumes.
bool isDisk(const std::string& path) {
    return path == "/" || (Files::parentOf(path) == "/Volumes" && Files::isDirectory(path));
}

bool isClass(const std::string& path, OSType wanted) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    const bool folder = S_ISDIR(st.st_mode);
    const bool app = folder && path.ends_with(".app");
    if (wanted == code("cobj") || wanted == code("****")) return true;
    if (wanted == code("file") || wanted == code("docf")) return !folder;
    if (wanted == code("cfol") || wanted == code("ctnr")) return folder && !app;
    if (wanted == code("appf")) return app;
    if (wanted == code("cdis")) return isDisk(path);
    return false;
}

std::vector<std::string> elements(const std::string& folder, OSType wanted) {
    std::vector<std::string> out;
    if (wanted == code("cdis")) return {"/"};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        if (entry.path().filename().string().starts_with(".")) continue;
        if (isClass(path, wanted)) out.push_back(path);
    }
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        std::string x = Files::nameOf(a), y = Files::nameOf(b);
        std::transform(x.begin(), x.end(), x.begin(), ::tolower);
        std::transform(y.begin(), y.end(), y.begin(), ::tolower);
        return x < y;
    });
    return out;
}

using ItemsOr = std::variant<Items, Failure>;

ItemsOr resolve(const Descriptor& d, int depth);

// The folders a specifier's container stands for; the application itself is
// the desktop for files and folders, as in the Finder.
std::variant<std::vector<std::string>, Failure> containers(const Descriptor& from, OSType wanted, int depth) {
    if (from.isNull()) return std::vector<std::string>{wanted == code("cdis") ? "/" : desktop()};
    auto items = resolve(from, depth + 1);
    if (auto* failure = std::get_if<Failure>(&items)) return *failure;
    return std::get<Items>(items).paths;
}

ItemsOr resolve(const Descriptor& d, int depth) {
    if (depth > maxDepth) return Failure{AEError::paramErr, "The reference is nested too deeply."};
    if (d.isList()) {
        Items all{{}, true};
        for (const auto& entry : d.items()) {
            auto one = resolve(entry.value, depth + 1);
            if (auto* failure = std::get_if<Failure>(&one)) return *failure;
            for (auto& p : std::get<Items>(one).paths) all.paths.push_back(p);
        }
        return all;
    }
    if (d.type() != DescType::objectSpecifier) {
        auto path = Files::pathOf(d, home);
        if (!path) return Failure{AEError::paramErr, "Finder can’t read this as a file."};
        return Items{{*path}, false};
    }
    const auto want = d.get(fourCC("want"), DescType::type);
    const auto form = d.get(fourCC("form"), DescType::enumerated);
    const auto seld = d.get(fourCC("seld"));
    const Descriptor* from = d.find(fourCC("from"));
    if (!want || !form || !seld || !from)
        return Failure{AEError::paramErr, "Finder can’t read the reference."};
    const OSType wanted = dataAs<OSType>(*want).value_or(0);
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);

    if (keyForm == code("prop")) {
        const OSType property = dataAs<OSType>(*seld).value_or(0);
        if (from->isNull()) {
            if (property == code("home")) return Items{{home}, false};
            if (property == code("desk")) return Items{{desktop()}, false};
            if (property == code("trsh")) return Items{{trash()}, false};
            if (property == code("sdsk")) return Items{{"/"}, false};
        }
        if (property == code("ctnr")) {
            auto inner = resolve(*from, depth + 1);
            if (auto* failure = std::get_if<Failure>(&inner)) return *failure;
            Items out = std::get<Items>(inner);
            for (auto& p : out.paths) p = Files::parentOf(p);
            return out;
        }
        return Failure{noSuchObject, "Finder got an error: Can’t get this property as an item."};
    }

    std::optional<std::string> name;
    if (keyForm == code("name")) {
        // Read strictly: a name that is not UTF-8 would name other bytes than
        // the ones the gate read with replacement characters.
        name = ClosedFiles::strictText(*seld);
        if (!name || name->empty()) return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
        // A disk by name is a colon path of one piece, read exactly as the
        // gate reads it: the startup volume in any letter case is "/", any
        // other name a volume in /Volumes.
        if (wanted == code("cdis")) {
            const std::string path = OpenCheck::pathOfColonPath(*name);
            if (!isDisk(path))
                return Failure{noSuchObject, "Finder got an error: Can’t get disk \"" + *name + "\"."};
            return Items{{path}, false};
        }
        // An item by name of the application itself is the form the open
        // check reads as a bare name: a colon path, else a name on the Desktop.
        if (from->isNull()) {
            const auto path = OpenCheck::pathOfBareName(*name, home);
            if (!path || !isClass(*path, wanted))
                return Failure{noSuchObject, "Finder got an error: Can’t get \"" + *name + "\"."};
            return Items{{*path}, false};
        }
    }

    auto folders = containers(*from, wanted, depth);
    if (auto* failure = std::get_if<Failure>(&folders)) return *failure;
    Items out;
    for (const auto& folder : std::get<std::vector<std::string>>(folders)) {
        if (keyForm == code("name")) {
            // Inside a container a name is a display name: each piece one
            // folder further down, "/" in a piece a ":" on disk.
            const auto pieces = ClosedFiles::displayNamePieces(*name);
            if (!pieces || pieces->empty())
                return Failure{noSuchObject, "Finder got an error: Can’t get \"" + *name + "\"."};
            std::string path = folder == "/" ? "" : folder;
            for (const auto& piece : *pieces) path += "/" + piece;
            if (!isClass(path, wanted))
                return Failure{noSuchObject, "Finder got an error: Can’t get \"" + *name + "\"."};
            out.paths.push_back(path);
        } else if (keyForm == code("indx")) {
            const auto all = elements(folder, wanted);
            if (seld->type() == DescType::absoluteOrdinal) {
                const OSType ordinal = dataAs<OSType>(*seld).value_or(0);
                if (ordinal == code("all ")) {
                    out.many = true;
                    out.paths.insert(out.paths.end(), all.begin(), all.end());
                    continue;
                }
                if (all.empty()) return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
                if (ordinal == code("firs"))
                    out.paths.push_back(all.front());
                else if (ordinal == code("last"))
                    out.paths.push_back(all.back());
                else if (ordinal == code("midd") || ordinal == code("any "))
                    out.paths.push_back(all[all.size() / 2]);
                else
                    return Failure{AEError::paramErr, "Finder can’t read the reference."};
                continue;
            }
            auto index = seld->coerced(DescType::sInt32);
            const long n = index ? dataAs<int32_t>(*index).value_or(0) : 0;
            const long count = static_cast<long>(all.size());
            const long position = n > 0 ? n - 1 : count + n;
            if (n == 0 || position < 0 || position >= count)
                return Failure{noSuchObject,
                               "Finder got an error: Can’t get item " + std::to_string(n) + "."};
            out.paths.push_back(all[static_cast<size_t>(position)]);
        } else {
            return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
        }
    }
    return out;
}

// A name for a new or renamed item must stay one item in one folder however it
// is read later: a ":" would make it a display name of several pieces, a "/"
// a path.
bool validNewName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(":/") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether `folder` is `item` or lies inside it, by their real paths: copying
// or moving a folder there would never end.
bool isInside(const std::string& folder, const std::string& item) {
    const std::string realFolder = ClosedFiles::realPath(folder);
    const std::string realItem = ClosedFiles::realPath(item);
    return realFolder == realItem || realFolder.starts_with(realItem == "/" ? realItem : realItem + "/");
}

Descriptor intoItselfError(const std::string& path) {
    return HostKit::Reply::error(intoItself,
                                 "Finder can’t put \"" + Files::nameOf(path) + "\" inside itself.");
}

Descriptor failed(const Failure& failure) {
    return HostKit::Reply::error(failure.number, failure.message);
}

Descriptor itemsReply(const Items& items) {
    if (!items.many && items.paths.size() == 1)
        return HostKit::Reply::result(Files::item(items.paths.front()));
    Descriptor list = Descriptor::list();
    for (const auto& p : items.paths) list.append(Files::item(p));
    return HostKit::Reply::result(std::move(list));
}

std::optional<Descriptor> folderSize(const std::string& folder) {
    int64_t total = 0;
    int seen = 0;
    std::error_code error;
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        if (error || ++seen > sizeWalkLimit) return std::nullopt;
        if (it->is_regular_file(error) && !it->is_symlink(error))
            total += static_cast<int64_t>(it->file_size(error));
    }
    return Descriptor::real(static_cast<double>(total));
}

std::variant<Descriptor, Failure> propertyOf(const std::string& path, OSType property) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
    const bool folder = S_ISDIR(st.st_mode);
    if (property == code("pnam")) return Descriptor::text(Files::nameOf(path));
    if (property == code("psxp") || property == code("ppth"))
        return Descriptor::text(folder && path != "/" ? path + "/" : path);
    if (property == code("pURL")) return Descriptor::text(decodeUTF8(Files::item(path).data()));
    if (property == code("asmo")) return Files::date(st.st_mtime);
    if (property == code("ascd")) return Files::date(st.st_ctime);
    if (property == code("ptsz") || property == code("phys")) {
        if (!folder) return Descriptor::real(static_cast<double>(st.st_size));
        return folderSize(path).value_or(Files::missingValue());
    }
    if (property == code("kind")) return Descriptor::text(folder ? "Folder" : "Document");
    if (property == code("nmxt")) {
        const std::string name = Files::nameOf(path);
        const size_t dot = name.rfind('.');
        return Descriptor::text(dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1));
    }
    return Failure{noSuchObject, "Finder got an error: Can’t get this property."};
}

// A specifier of a property: its code and the items it belongs to.
std::optional<std::pair<OSType, const Descriptor*>> propertySpecifier(const Descriptor& d) {
    if (d.type() != DescType::objectSpecifier) return std::nullopt;
    const auto form = d.get(fourCC("form"), DescType::enumerated);
    const auto seld = d.get(fourCC("seld"), DescType::type);
    if (!form || dataAs<OSType>(*form) != code("prop") || !seld) return std::nullopt;
    const OSType property = dataAs<OSType>(*seld).value_or(0);
    if (property == code("home") || property == code("desk") || property == code("trsh") ||
        property == code("sdsk") || property == code("ctnr"))
        return std::nullopt;
    return std::make_pair(property, d.find(fourCC("from")));
}

Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    if (auto property = propertySpecifier(*object)) {
        if (!property->second || property->second->isNull()) {
            if (property->first == code("pnam")) return HostKit::Reply::result(Descriptor::text("Finder"));
            if (property->first == code("vers")) return HostKit::Reply::result(Descriptor::text("1.0"));
            return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get this property.");
        }
        auto items = resolve(*property->second, 0);
        if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
        const Items& found = std::get<Items>(items);
        Descriptor list = Descriptor::list();
        for (const auto& path : found.paths) {
            auto value = propertyOf(path, property->first);
            if (auto* failure = std::get_if<Failure>(&value)) return failed(*failure);
            if (!found.many && found.paths.size() == 1)
                return HostKit::Reply::result(std::get<Descriptor>(std::move(value)));
            list.append(std::get<Descriptor>(std::move(value)));
        }
        return HostKit::Reply::result(std::move(list));
    }
    auto items = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
    for (const auto& path : std::get<Items>(items).paths)
        if (!Files::exists(path))
            return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get the item.");
    return itemsReply(std::get<Items>(items));
}

Descriptor setData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    const auto value = request.event.get(fourCC("data"));
    if (!object || !value) return HostKit::Reply::error(AEError::descNotFound);
    const auto property = propertySpecifier(*object);
    if (!property || !property->second) return HostKit::Reply::error(-10006, "Finder can’t set that.");
    auto items = resolve(*property->second, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
    for (const auto& path : std::get<Items>(items).paths) {
        if (!Files::exists(path))
            return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get the item.");
        if (property->first == code("pnam")) {
            const auto name = textOf(*value);
            if (!name || !validNewName(*name))
                return HostKit::Reply::error(AEError::paramErr, "That name is not valid.");
            const std::string target = Files::parentOf(path) + "/" + *name;
            if (Files::exists(target))
                return HostKit::Reply::error(-48, "An item with that name already exists.");
            if (rename(path.c_str(), target.c_str()) != 0)
                return HostKit::Reply::error(AEError::permErr, "Finder can’t rename the item.");
        } else if (property->first == code("asmo")) {
            const auto time = Files::timeOf(*value);
            if (!time) return HostKit::Reply::error(AEError::coercionFail, "That is not a date.");
            const timeval times[2] = {{*time, 0}, {*time, 0}};
            if (utimes(path.c_str(), times) != 0)
                return HostKit::Reply::error(AEError::permErr, "Finder can’t change the date.");
        } else {
            return HostKit::Reply::error(-10006, "Finder can’t set that.");
        }
    }
    return HostKit::Reply::empty();
}

std::optional<Items> directItems(const HostKit::Request& request, Descriptor& error) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) {
        error = HostKit::Reply::error(AEError::descNotFound);
        return std::nullopt;
    }
    auto items = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&items)) {
        error = failed(*failure);
        return std::nullopt;
    }
    for (const auto& path : std::get<Items>(items).paths)
        if (!Files::exists(path)) {
            error = HostKit::Reply::error(noSuchObject,
                                          "Finder got an error: Can’t get \"" + Files::nameOf(path) + "\".");
            return std::nullopt;
        }
    return std::get<Items>(items);
}

// The folder a 'insh' parameter names; nothing when it is missing.
std::variant<std::optional<std::string>, Failure> location(const HostKit::Request& request) {
    const auto at = request.event.get(fourCC("insh"));
    if (!at) return std::optional<std::string>();
    auto items = resolve(*at, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return *failure;
    const auto& paths = std::get<Items>(items).paths;
    if (paths.size() != 1 || !Files::isDirectory(paths.front()))
        return Failure{noSuchObject, "Finder got an error: Can’t get the location."};
    return std::optional<std::string>(paths.front());
}

std::string unusedName(const std::string& folder, const std::string& name, const std::string& word) {
    std::string stem = name, extension;
    if (const size_t dot = name.rfind('.'); dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    std::string candidate = name;
    for (int n = 1; Files::exists(folder + "/" + candidate); ++n)
        candidate =
            stem + (word.empty() ? "" : " " + word) + (n > 1 ? " " + std::to_string(n) : "") + extension;
    return candidate;
}

Descriptor count(const HostKit::Request& request) {
    Descriptor error;
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    auto items = directItems(request, error);
    if (!items) return error;
    long total = 0;
    if (!kind) return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(items->paths.size())));
    for (const auto& folder : items->paths)
        total += static_cast<long>(elements(folder, dataAs<OSType>(*kind).value_or(0)).size());
    return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(total)));
}

Descriptor doesExist(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    auto items = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&items))
        return failure->number == noSuchObject ? HostKit::Reply::result(Descriptor::boolean(false))
                                               : failed(*failure);
    const auto& paths = std::get<Items>(items).paths;
    const bool all = !paths.empty() && std::all_of(paths.begin(), paths.end(), Files::exists);
    return HostKit::Reply::result(Descriptor::boolean(all));
}

Descriptor make(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (!kind) return HostKit::Reply::error(AEError::descNotFound);
    const OSType made = dataAs<OSType>(*kind).value_or(0);
    if (made != code("cfol") && made != code("file") && made != code("docf"))
        return HostKit::Reply::error(AEError::eventNotHandled, "Finder can’t make that.");
    auto where = location(request);
    if (auto* failure = std::get_if<Failure>(&where)) return failed(*failure);
    const std::string folder = std::get<std::optional<std::string>>(where).value_or(desktop());
    std::string name = made == code("cfol") ? "untitled folder" : "untitled";
    bool named = false;
    if (auto properties = request.event.get(fourCC("prdt")))
        if (auto given = properties->get(code("pnam")))
            if (auto text = textOf(*given)) {
                name = *text;
                named = true;
            }
    if (!validNewName(name)) return HostKit::Reply::error(AEError::paramErr, "That name is not valid.");
    if (!named) name = unusedName(folder, name, "");
    const std::string path = folder + "/" + name;
    if (Files::exists(path)) return HostKit::Reply::error(-48, "An item with that name already exists.");
    std::error_code error;
    if (made == code("cfol")) {
        if (!fs::create_directory(path, error))
            return HostKit::Reply::error(AEError::permErr, "Finder can’t make it.");
    } else {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return HostKit::Reply::error(AEError::permErr, "Finder can’t make it.");
        close(fd);
    }
    return HostKit::Reply::result(Files::item(path));
}

Descriptor duplicate(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    auto where = location(request);
    if (auto* failure = std::get_if<Failure>(&where)) return failed(*failure);
    const auto target = std::get<std::optional<std::string>>(where);
    const auto replacing = request.event.get(fourCC("alrp"));
    const bool replace = replacing && *replacing == Descriptor::boolean(true);
    Items made{{}, items->many};
    for (const auto& path : items->paths)
        if (target && isInside(*target, path)) return intoItselfError(path);
    for (const auto& path : items->paths) {
        const std::string folder = target.value_or(Files::parentOf(path));
        std::string name = Files::nameOf(path);
        if (!target) name = unusedName(folder, name, "copy");
        const std::string copy = folder + "/" + name;
        std::error_code error;
        if (Files::exists(copy)) {
            if (!replace)
                return HostKit::Reply::error(-15267,
                                             "An item with the same name already exists in this location.");
            // Replacing the item itself, or a folder that holds it, would
            // remove what is being copied.
            if (isInside(path, copy)) return intoItselfError(path);
            fs::remove_all(copy, error);
        }
        fs::copy(path, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            return HostKit::Reply::error(AEError::permErr,
                                         "Finder can’t copy \"" + Files::nameOf(path) + "\".");
        made.paths.push_back(copy);
    }
    return itemsReply(made);
}

bool moveItem(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno != EXDEV) return false;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return false;
    fs::remove_all(from, error);
    return !error;
}

Descriptor move(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    auto where = location(request);
    if (auto* failure = std::get_if<Failure>(&where)) return failed(*failure);
    const auto target = std::get<std::optional<std::string>>(where);
    if (!target) return HostKit::Reply::error(AEError::descNotFound, "Finder needs a place to move to.");
    const auto replacing = request.event.get(fourCC("alrp"));
    const bool replace = replacing && *replacing == Descriptor::boolean(true);
    for (const auto& path : items->paths)
        if (isInside(*target, path)) return intoItselfError(path);
    Items moved{{}, items->many};
    for (const auto& path : items->paths) {
        const std::string to = *target + "/" + Files::nameOf(path);
        // Moved where it already is: nothing to do.
        if (ClosedFiles::realPath(*target) == ClosedFiles::realPath(Files::parentOf(path))) {
            moved.paths.push_back(to);
            continue;
        }
        if (Files::exists(to)) {
            if (!replace)
                return HostKit::Reply::error(-15267,
                                             "An item with the same name already exists in this location.");
            if (isInside(path, to)) return intoItselfError(path);
            std::error_code ignored;
            fs::remove_all(to, ignored);
        }
        if (!moveItem(path, to))
            return HostKit::Reply::error(AEError::permErr,
                                         "Finder can’t move \"" + Files::nameOf(path) + "\".");
        moved.paths.push_back(to);
    }
    return itemsReply(moved);
}

Descriptor moveToTrash(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    std::error_code ignored;
    fs::create_directories(trash(), ignored);
    Items trashed{{}, items->many};
    for (const auto& path : items->paths) {
        if (path == "/" || path == home || path == trash())
            return HostKit::Reply::error(-8068, "Finder can’t move this item to the Trash.");
        const std::string to = trash() + "/" + unusedName(trash(), Files::nameOf(path), "");
        if (!moveItem(path, to))
            return HostKit::Reply::error(AEError::permErr,
                                         "Finder can’t move \"" + Files::nameOf(path) + "\" to the Trash.");
        trashed.paths.push_back(to);
    }
    return itemsReply(trashed);
}

Descriptor emptyTrash(const HostKit::Request&) {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(trash(), error)) {
        std::error_code ignored;
        fs::remove_all(entry.path(), ignored);
    }
    return HostKit::Reply::empty();
}

// Erasing and ejecting: no disk of this desktop is removable or erasable.
Descriptor diskCommand(const HostKit::Request& request, const char* verb) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::empty();
    auto items = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
    const auto& paths = std::get<Items>(items).paths;
    const std::string disk = paths.empty() ? Files::startupDiskName() : Files::nameOf(paths.front());
    return HostKit::Reply::error(-8072, "The disk “" + disk + "” can’t be " + verb + ".");
}

Descriptor reveal(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    return items ? HostKit::Reply::empty() : error;
}

// Launching the bundle a script names would run whatever program that bundle
// holds: a script can copy an application anywhere it may write and replace its
// program through the text editor, and the open check judges an item by its
// name and where its aliases lead, never by what it holds. So the Finder
// launches only the bundles the workspace itself finds, in the application
// folders, which no script may change; any other application folder is
// refused.
bool isInstalledApplication(const std::string& path) {
    const std::string real = ClosedFiles::realPath(path);
    const auto installed = Desktop::Bundles::all(Desktop::Bundles::applicationFolders(home));
    return std::any_of(installed.begin(), installed.end(), [&](const Desktop::Bundle& bundle) {
        return ClosedFiles::realPath(bundle.path) == real;
    });
}

Descriptor openItems(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    auto& workspace = Desktop::systemWorkspace();
    for (const auto& named : items->paths) {
        // What an alias leads to is opened, the item the open check judged.
        const auto original = OpenCheck::finalPath(named);
        if (!original)
            return HostKit::Reply::error(
                -43, "The original item of \"" + Files::nameOf(named) + "\" can’t be found.");
        const std::string& path = *original;
        if (Files::isDirectory(path) && path.ends_with(".app")) {
            if (!isInstalledApplication(path))
                return HostKit::Reply::error(AEError::permErr, "Finder can’t open \"" + Files::nameOf(path) +
                                                                   "\": it is not an installed application.");
            if (!workspace.launchHidden(fileURLText(path) + "/", std::chrono::seconds(30)))
                return HostKit::Reply::error(AEError::procNotFound,
                                             "Finder can’t open \"" + Files::nameOf(path) + "\".");
            continue;
        }
        // A folder opens in a Finder window; there is no screen to show it on.
        if (Files::isDirectory(path)) continue;
        // Every document opens in the text editor, the desktop's one document application.
        const auto editor = workspace.urlForApplication("com.apple.TextEdit");
        if (!editor || !workspace.launchHidden(*editor, std::chrono::seconds(30)))
            return HostKit::Reply::error(
                -10814, "There is no application set to open the document \"" + Files::nameOf(path) + "\".");
        const OSStatus status =
            workspace.openDocuments({fileURLText(path)}, *editor, std::chrono::seconds(60));
        if (status != AEError::noErr)
            return HostKit::Reply::error(status,
                                         "The document \"" + Files::nameOf(path) + "\" could not be opened.");
    }
    return HostKit::Reply::empty();
}

}  // namespace

int main() {
    home = HostKit::homeFolder();
    HostKit::Host host;
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("setd"), setData);
    host.on(code("core"), code("cnte"), count);
    host.on(code("core"), code("doex"), doesExist);
    host.on(code("core"), code("crel"), make);
    host.on(code("core"), code("clon"), duplicate);
    host.on(code("core"), code("move"), move);
    host.on(code("core"), code("delo"), moveToTrash);
    host.on(code("fndr"), code("empt"), emptyTrash);
    host.on(code("fndr"), code("fera"), [](const HostKit::Request& r) { return diskCommand(r, "erased"); });
    host.on(code("fndr"), code("ejct"), [](const HostKit::Request& r) { return diskCommand(r, "ejected"); });
    host.on(code("misc"), code("mvis"), reveal);
    host.on(code("aevt"), code("odoc"), openItems);
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(code("aevt"), code("rapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(code("misc"), code("actv"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    return host.run();
}
