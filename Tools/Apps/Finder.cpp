// The desktop's Finder (com.apple.finder): items of the file system by
// specifier, their common properties, and the commands a script sends a
// Finder. Trash is ~/.Trash; disks are the startup disk at "/" and the folders
// of /Volumes, and erasing and ejecting answer as on a machine without
// removable disks. Every path, colon path, disk name and item name is read with
// the gate's own reader (OsaFilter/PathReading, OsaFilter/OpenCheck), so the
// Finder touches the items the gate judged and no others.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <sys/xattr.h>

#include <unistd.h>
#include <algorithm>
#include <filesystem>
#include <variant>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "FinderProcesses.h"
#include "HostKit/Elements.h"
#include "HostKit/Files.h"
#include "HostKit/Host.h"
#include "HostKit/Whose.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/PathReading.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/UniformType.h"
#include "Platform/Desktop/Workspace.h"

using namespace corvane;
namespace Files = HostKit::Files;
namespace fs = std::filesystem;

namespace {

// doesExist treats this number apart from others: a Failure carrying it becomes the answer false,
// while a Failure with another number goes back as an error. A new failure in resolve should use
// it when the item is simply not there, and another number when the request itself cannot be read.
constexpr OSStatus noSuchObject = -1728;
// The platform's answer to copying or moving a folder into itself.
constexpr OSStatus intoItself = -120;
// Shared by two recursions that end differently. resolve answers an error once depth passes 32,
// while entireContents stops descending there and still reports success with what it has listed.
constexpr int maxDepth = 32;
// Folder sizes are counted up to this many items, then left missing.
constexpr int sizeWalkLimit = 10000;

OSType code(const char* text) {
    return fourCC(text);
}

// The error half of the variants that resolve, propertyOf and location return. It stays apart from
// a reply until a handler passes it to failed(), so that doesExist and the `whose` tests can look
// at a failure without sending it.
struct Failure {
    OSStatus number;
    std::string message;
};

// What a specifier came down to: absolute paths, in the order they were found, with two flags
// about their shape. Paths may repeat, as when two entries of a list name the same item, and a
// path in here is not yet proof that the item exists.
struct Items {
    std::vector<std::string> paths;
    // Decides the shape of the answer rather than the number of paths: a single path is sent bare
    // when this is false and as a list of one when it is true. A script that asked for a list gets
    // a list even with one hit.
    bool many = false;
    // The paths are the candidates themselves (the items that passed a test,
    // the entire contents of a folder), not folders whose items are meant.
    bool contents = false;
};

// Set once in main before the host runs and only read afterwards. desktop(), trash(),
// applicationFolder and the path readers build on it, so no handler may run before it is filled.
std::string home;
// What `select` and `set selection` chose, kept while the Finder runs; items
// moved or deleted since drop out when the selection is read.
std::vector<std::string> selected;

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

// Tells whether an item belongs to an element class, and at the same time whether it exists, since
// a path lstat cannot find belongs to no class. resolve relies on that second meaning when it
// looks items up by name.
bool isClass(const std::string& path, OSType wanted) {
    // lstat looks at a link itself, so an alias to a folder counts as a file and as an alias but
    // not as a folder.
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return false;
    const bool folder = S_ISDIR(st.st_mode);
    // A folder ending in ".app" is an application and no ordinary folder: "/Applications/Foo.app"
    // matches "appf" but neither "cfol" nor "ctnr". Walks that ask for folders therefore do not go
    // into bundles.
    const bool app = folder && path.ends_with(".app");
    if (wanted == code("cobj") || wanted == code("****")) return true;
    if (wanted == code("file") || wanted == code("docf")) return !folder;
    if (wanted == code("cfol") || wanted == code("ctnr")) return folder && !app;
    if (wanted == code("appf")) return app;
    if (wanted == code("alia")) return S_ISLNK(st.st_mode);
    if (wanted == code("cdis")) return isDisk(path);
    return false;
}

// The visible items of one folder that belong to a class, in the order a script counts them. A
// folder that cannot be opened, or a path that is no folder, gives an empty list and no error.
std::vector<std::string> elements(const std::string& folder, OSType wanted) {
    std::vector<std::string> out;
    // The startup disk is the answer here whatever folder was passed, so this comes before the
    // directory is read.
    if (wanted == code("cdis")) return {"/"};
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error)) {
        const std::string path = entry.path().string();
        // Hidden items are left out of counting, indexing and tests. The lookup by name in resolve
        // does not come through here, so a name starting with "." still finds its item.
        if (entry.path().filename().string().starts_with(".")) continue;
        if (isClass(path, wanted)) out.push_back(path);
    }
    // A directory is read in no fixed order, so without the sort `item 1` could change from one
    // call to the next. Letter case is ignored: "apple", "Banana", "cherry", where a plain byte
    // comparison would put "Banana" first.
    std::sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        std::string x = Files::nameOf(a), y = Files::nameOf(b);
        std::transform(x.begin(), x.end(), x.begin(), ::tolower);
        std::transform(y.begin(), y.end(), y.begin(), ::tolower);
        return x < y;
    });
    return out;
}

using ItemsOr = std::variant<Items, Failure>;

// Folders the Finder names as its own properties. The same codes lead to the
// same folders in the gate's reading of item chains.
std::optional<std::string> applicationFolder(OSType property) {
    static const std::pair<const char*, const char*> ofHome[] = {
        {"home", ""},
        {"cusr", ""},
        {"desk", "Desktop"},
        {"docs", "Documents"},
        {"down", "Downloads"},
        {"trsh", ".Trash"},
        {"dlib", "Library"},
        {"mdoc", "Movies"},
        {"%doc", "Music"},
        {"pdoc", "Pictures"},
        {"pubb", "Public"},
        {"site", "Sites"},
        {"pref", "Library/Preferences"},
        {"asup", "Library/Application Support"},
    };
    // An empty second entry stands for the home folder itself. It is returned without a trailing
    // "/", so that it stays equal to `home` where moveToTrash compares the two.
    for (const auto& [name, sub] : ofHome)
        if (property == code(name)) return *sub ? home + "/" + sub : home;
    if (property == code("sdsk")) return std::string("/");
    if (property == code("apps")) return std::string("/Applications");
    if (property == code("uti$")) return std::string("/Applications/Utilities");
    if (property == code("macs")) return std::string("/System");
    // New items go to the desktop, which is in front when no window is open.
    if (property == code("pins")) return desktop();
    return std::nullopt;
}

// Every item below `folder`, depth first in name order, hidden items left
// out; false when there are more than the walk takes.
bool entireContents(const std::string& folder, std::vector<std::string>& into, int depth = 0) {
    // Depth 0 is the content of the starting folder, so content is listed down to depth 32 and
    // whatever lies deeper is passed over without an error.
    if (depth > maxDepth) return true;
    for (const auto& path : elements(folder, code("cobj"))) {
        // The limit is on the whole vector, not on one folder. resolve passes the same vector for
        // each folder of a reference, so two folders with 6000 items each fail together although
        // either would pass alone.
        if (into.size() >= static_cast<size_t>(sizeWalkLimit)) return false;
        into.push_back(path);
        struct stat st {};
        // Links and application bundles are listed but not entered. As lstat does not follow
        // links, a link pointing back up the tree cannot make the walk go round in circles.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !path.ends_with(".app"))
            if (!entireContents(path, into, depth + 1)) return false;
    }
    return true;
}

// Declared ahead because containers and resolve call each other: a specifier is resolved by first
// resolving the container it sits in.
ItemsOr resolve(const Descriptor& d, int depth);

// The folders a specifier's container stands for; the application itself is
// the desktop for files and folders, as in the Finder.
ItemsOr containers(const Descriptor& from, OSType wanted, int depth) {
    // The null container is the end of the recursion. Its one path is a folder to look in, not an
    // item that was picked, which is why both flags stay false.
    if (from.isNull()) return Items{{wanted == code("cdis") ? "/" : desktop()}, false};
    return resolve(from, depth + 1);
}

// Declared ahead because resolve reads properties of its candidates for `whose` tests.
std::variant<Descriptor, Failure> propertyOf(const std::string& path, OSType property);

// Turns a descriptor into paths, working from the outermost container inwards. For `file "a.txt"
// of folder "Docs"` the call for the file resolves the folder first; that one has a null
// container, so it is read as a bare name and gives Docs on the Desktop, and "/a.txt" is then
// added to it. Paths from plain file descriptors and from the application's own folders come back
// without a look at the disk, so callers check Files::exists themselves.
ItemsOr resolve(const Descriptor& d, int depth) {
    if (depth > maxDepth) return Failure{AEError::paramErr, "The reference is nested too deeply."};
    if (d.isList()) {
        // A list stays a list even with one entry. Nested lists are flattened in order, duplicates
        // are kept, and the first entry that fails makes the whole list fail.
        Items all{{}, true};
        for (const auto& entry : d.items()) {
            auto one = resolve(entry.value, depth + 1);
            if (auto* failure = std::get_if<Failure>(&one)) return *failure;
            for (auto& p : std::get<Items>(one).paths) all.paths.push_back(p);
        }
        return all;
    }
    // Whatever is neither a list nor a specifier has to be readable as a file. Here the recursion
    // ends for a container given as an alias, a file URL or a path.
    if (d.type() != DescType::objectSpecifier) {
        auto path = Files::pathOf(d, home);
        if (!path) return Failure{AEError::paramErr, "Finder can’t read this as a file."};
        return Items{{*path}, false};
    }
    const auto want = d.get(fourCC("want"), DescType::type);
    const auto form = d.get(fourCC("form"), DescType::enumerated);
    const auto seld = d.get(fourCC("seld"));
    // A pointer into `d`, valid as long as `d` is. The part must be present even when it is the
    // null descriptor, which stands for the application.
    const Descriptor* from = d.find(fourCC("from"));
    if (!want || !form || !seld || !from)
        return Failure{AEError::paramErr, "Finder can’t read the reference."};
    const OSType wanted = dataAs<OSType>(*want).value_or(0);
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);

    if (keyForm == code("prop")) {
        const OSType property = dataAs<OSType>(*seld).value_or(0);
        // Only a property of the application itself is looked up as a named folder. The same code
        // on a container falls through to the cases below.
        if (from->isNull())
            if (auto folder = applicationFolder(property)) return Items{{*folder}, false};
        if (property == code("ects")) {
            auto inner = resolve(*from, depth + 1);
            if (auto* failure = std::get_if<Failure>(&inner)) return *failure;
            // Marked as contents so that an outer specifier such as `file 3 of entire contents of
            // …` picks among these paths instead of opening each one as a folder.
            Items out{{}, true, true};
            for (const auto& folder : std::get<Items>(inner).paths)
                if (!entireContents(folder, out.paths))
                    return Failure{AEError::paramErr,
                                   "Finder got an error: The folder holds too many items."};
            return out;
        }
        if (property == code("ctnr")) {
            auto inner = resolve(*from, depth + 1);
            if (auto* failure = std::get_if<Failure>(&inner)) return *failure;
            // The copy keeps the flags, so one item gives one container and a list gives a list.
            // Two items of the same folder give that folder twice.
            Items out = std::get<Items>(inner);
            for (auto& p : out.paths) p = Files::parentOf(p);
            return out;
        }
        // Other properties are values and belong to propertyOf. They cannot serve as an item or as
        // a container.
        return Failure{noSuchObject, "Finder got an error: Can’t get this property as an item."};
    }

    // `folder anAlias`: the item the alias or file names, when it is of the
    // class asked for.
    if ((keyForm == code("name") || keyForm == KeyForm::index) && from->isNull() &&
        (seld->type() == DescType::alias || seld->type() == DescType::fileURL)) {
        // The class still has to fit: `folder` followed by an alias that names a document is
        // answered as not found, just as if the item were missing.
        const auto path = Files::pathOf(*seld, home);
        if (!path || !isClass(*path, wanted))
            return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
        return Items{{*path}, false};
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

    // What is left needs the container: a name inside it, or an index, ordinal, range or test over
    // its items.
    auto folders = containers(*from, wanted, depth);
    if (auto* failure = std::get_if<Failure>(&folders)) return *failure;
    const Items& within = std::get<Items>(folders);
    Items out;
    // Names are joined to a path only when the container's paths are folders. When they are the
    // candidates themselves, the name goes to the picker below with the other key forms.
    if (keyForm == code("name") && !within.contents) {
        // The name is looked up in each folder, and one folder without it fails the whole
        // reference, so there is never a partial answer.
        for (const auto& folder : within.paths) {
            // Inside a container a name is a display name: each piece one
            // folder further down, "/" in a piece a ":" on disk.
            const auto pieces = ClosedFiles::displayNamePieces(*name);
            if (!pieces || pieces->empty())
                return Failure{noSuchObject, "Finder got an error: Can’t get \"" + *name + "\"."};
            // The root is written as nothing, because each piece brings its own "/": "Users" in
            // "/" gives "/Users", where keeping the root would give "//Users", a spelling that
            // does not compare equal with other paths.
            std::string path = folder == "/" ? "" : folder;
            for (const auto& piece : *pieces) path += "/" + piece;
            // This is also the test for existence, as isClass is false for a path that is not
            // there.
            if (!isClass(path, wanted))
                return Failure{noSuchObject, "Finder got an error: Can’t get \"" + *name + "\"."};
            out.paths.push_back(path);
        }
        return out;
    }
    // The candidates: the items of each folder, or the tested or whole
    // contents themselves, of the class wanted.
    std::vector<std::string> candidates;
    if (within.contents) {
        for (const auto& path : within.paths)
            if (isClass(path, wanted)) candidates.push_back(path);
    } else {
        // The lists are joined in folder order, so positions run on from one folder to the next:
        // with three items in the first folder and two in the second, the fourth candidate is the
        // first item of the second folder.
        for (const auto& folder : within.paths) {
            auto all = elements(folder, wanted);
            candidates.insert(candidates.end(), all.begin(), all.end());
        }
    }
    // The picker works on positions and knows nothing of files; the callback fetches a property
    // when a test needs one. A property that cannot be read becomes "no value" there, so one odd
    // item does not abort the test for the others. `picked.at` holds positions in `candidates`,
    // which must not be reordered before the paths are copied out.
    const auto picked =
        HostKit::Elements::pick(keyForm, *seld, candidates.size(), [&](size_t i, OSType property) {
            auto value = propertyOf(candidates[i], property);
            if (auto* found = std::get_if<Descriptor>(&value)) return std::optional<Descriptor>(*found);
            return std::optional<Descriptor>();
        });
    // The number is put into the message only for a plain index. An absolute ordinal, the form
    // behind `every`, has no item number to show.
    if (picked.error) {
        if (keyForm == KeyForm::index && seld->type() != DescType::absoluteOrdinal)
            if (auto n = seld->coerced(DescType::sInt32))
                return Failure{noSuchObject, "Finder got an error: Can’t get item " +
                                                 std::to_string(dataAs<int32_t>(*n).value_or(0)) + "."};
        return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
    }
    // Taken from the picker and not from the number of hits, so that a request for several items
    // with a single match still answers a list.
    out.many = picked.many;
    // The items that passed a test are themselves the candidates for an outer specifier: `item 1
    // of (every folder whose …)` means the first match, not the first item inside the matches.
    out.contents = keyForm == KeyForm::test;
    for (size_t i : picked.at) out.paths.push_back(candidates[i]);
    return out;
}

// A name for a new or renamed item must stay one item in one folder however it
// is read later: a ":" would make it a display name of several pieces, a "/"
// a path.
bool validNewName(const std::string& name) {
    // "." and ".." would name the folder itself or its parent. A zero byte would end the string
    // early in the C calls that create or rename, so the item would get a shorter name than the
    // one checked here.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(":/") == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Whether `folder` is `item` or lies inside it, by their real paths: copying
// or moving a folder there would never end.
bool isInside(const std::string& folder, const std::string& item) {
    // Links are resolved on both sides, so a folder reached through an alias is still recognized
    // as lying inside the item.
    const std::string realFolder = ClosedFiles::realPath(folder);
    const std::string realItem = ClosedFiles::realPath(item);
    // The "/" is added so that whole components are compared: "/a/bc" starts with "/a/b" but does
    // not lie inside "/a/b/". The root is used as it is, since "//" would be the start of no real
    // path.
    return realFolder == realItem || realFolder.starts_with(realItem == "/" ? realItem : realItem + "/");
}

Descriptor intoItselfError(const std::string& path) {
    return HostKit::Reply::error(intoItself,
                                 "Finder can’t put \"" + Files::nameOf(path) + "\" inside itself.");
}

Descriptor failed(const Failure& failure) {
    return HostKit::Reply::error(failure.number, failure.message);
}

// Components below which a reference would nest deeper than the gate reads
// a specifier; a deeper item is answered as a file URL, which it reads whole.
constexpr int deepestReference = 24;

// The class written into references and answered for "pcls". Each class given here for an existing
// item is one that isClass accepts for that item, so a reference built from it resolves again; a
// change in one function has to be made in the other.
OSType classOf(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return code("cobj");
    // Links come first so that an alias to an application or folder is called an alias. Disks come
    // before folders because a disk is a folder too.
    if (S_ISLNK(st.st_mode)) return code("alia");
    if (!S_ISDIR(st.st_mode)) return code("docf");
    if (isDisk(path)) return code("cdis");
    return path.ends_with(".app") ? code("appf") : code("cfol");
}

// The Finder's reference to an item: `document file "x" of folder "Desktop"
// of … of startup disk`. A name holding ":" is shown with "/", the way the
// Finder's names are read back.
std::optional<Descriptor> referenceTo(const std::string& path, int depth) {
    // The recursion climbs through the parents and ends here or at a volume. "/Users/ann/a.txt"
    // becomes "a.txt" of "ann" of "Users" of the startup disk, built from the inside out.
    if (path == "/")
        return makeObjectSpecifier(DescType::property, Descriptor(), KeyForm::property,
                                   Descriptor::code(DescType::type, code("sdsk")));
    // An empty result is passed up through all the levels, so a path with too many components
    // gives no half-built reference; reference() answers a file URL in its place.
    if (depth > deepestReference) return std::nullopt;
    std::string name = Files::nameOf(path);
    // A volume hangs directly off the application and not off "/Volumes", since resolve looks up a
    // disk by its name alone.
    if (isDisk(path))
        return makeObjectSpecifier(code("cdis"), Descriptor(), KeyForm::name, Descriptor::text(name));
    std::replace(name.begin(), name.end(), ':', '/');
    auto container = referenceTo(Files::parentOf(path), depth + 1);
    if (!container) return std::nullopt;
    return makeObjectSpecifier(classOf(path), std::move(*container), KeyForm::name, Descriptor::text(name));
}

// The form in which handlers hand items back to a script. A path that is empty or not absolute
// cannot be climbed to the root, so it goes straight to the file form.
Descriptor reference(const std::string& path) {
    if (path.empty() || path.front() != '/') return Files::item(path);
    return referenceTo(path, 0).value_or(Files::item(path));
}

// The item as a colon path, as the Finder's items are written as text:
// "Macintosh HD:Users:ann:notes.txt", folders ending in ":".
std::string colonPathOf(const std::string& path) {
    std::string out;
    std::string rest = path;
    // "/Volumes/" is nine characters long. For "/Volumes/USB/a.txt" the next slash is at 12, so
    // the disk is "USB", the rest is "/a.txt", and the result is "USB:a.txt". "/Volumes/" with
    // nothing after it names no volume and is written below the startup disk.
    if (rest.starts_with("/Volumes/") && rest.size() > 9) {
        const size_t slash = rest.find('/', 9);
        out = rest.substr(9, slash == std::string::npos ? std::string::npos : slash - 9);
        rest = slash == std::string::npos ? "" : rest.substr(slash);
    } else {
        out = Files::startupDiskName();
    }
    // The two separators trade places. The leading "/" of the rest becomes the ":" after the disk
    // name, and a ":" inside a name is written as "/", so it cannot be taken for a separator.
    for (char c : rest) out += c == '/' ? ':' : c == ':' ? '/' : c;
    // For "/" the loop has already written the closing ":", so the check keeps it from being
    // doubled.
    if (Files::isDirectory(path) && !out.ends_with(":")) out += ":";
    return out;
}

// The common end of the handlers that answer with items. No paths at all give an empty list,
// whether one item was asked for or many.
Descriptor itemsReply(const Items& items) {
    if (!items.many && items.paths.size() == 1) return HostKit::Reply::result(reference(items.paths.front()));
    Descriptor list = Descriptor::list();
    for (const auto& p : items.paths) list.append(reference(p));
    return HostKit::Reply::result(std::move(list));
}

// Comments and labels live in the file's extended attributes, the
// freedesktop comment key for comments, so that they travel with the file.
constexpr const char* commentAttribute = "user.xdg.comment";
// Holds one character from "0" to "7", written by setData and read back by propertyOf.
constexpr const char* labelAttribute = "user.corvane.label";
// 65536 bytes. setData refuses longer comments and attributeOf reads into a buffer of exactly this
// size, so a comment stored through the Finder can be read back whole.
constexpr size_t longestComment = 64 << 10;

std::optional<std::string> attributeOf(const std::string& path, const char* attribute) {
    std::string value(longestComment, '\0');
    // Reads the attribute of a link itself and not of its target, matching the way setData writes
    // it. A value another program stored that is longer than the buffer makes the call fail, and
    // it then reads like an absent one.
    const ssize_t n = lgetxattr(path.c_str(), attribute, value.data(), value.size());
    if (n < 0) return std::nullopt;
    value.resize(static_cast<size_t>(n));
    return value;
}

std::string extensionOf(const std::string& path) {
    const std::string name = Files::nameOf(path);
    const size_t dot = name.rfind('.');
    // A dot in first place starts a hidden name and no extension: ".profile" has none, "a.tar.gz"
    // has "gz", and "notes." has an empty one.
    return dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
}

// The kind the Finder shows, from the item's uniform type.
std::string kindOf(const std::string& path, const struct stat& st) {
    // Links, disks, applications and folders are told apart before the extension is looked at, so
    // a folder named "x.pdf" is still a folder.
    if (S_ISLNK(st.st_mode)) return "Alias";
    if (S_ISDIR(st.st_mode)) {
        if (isDisk(path)) return "Volume";
        return path.ends_with(".app") ? "Application" : "Folder";
    }
    const auto type = UniformType::forExtension(extensionOf(path), UniformType::item());
    // Without a type for the extension, the owner's execute bit is what separates a program from a
    // document.
    if (!type) return (st.st_mode & S_IXUSR) ? "Unix executable" : "Document";
    // The first type that fits wins, so special types must stand before the general ones they
    // conform to. A PNG also conforms to the image type and would be called "Image" if that row
    // came first; the plain text row would likewise take over types listed above it.
    static const std::pair<UniformType (*)(), const char*> kinds[] = {
        {UniformType::pdf, "PDF document"},
        {UniformType::png, "PNG image"},
        {UniformType::jpeg, "JPEG image"},
        {UniformType::image, "Image"},
        {UniformType::html, "HTML text"},
        {UniformType::json, "JSON"},
        {UniformType::commaSeparatedText, "comma-separated values"},
        {UniformType::rtf, "Rich Text Document"},
        {UniformType::shellScript, "Shell Script"},
        {UniformType::sourceCode, "Source Code"},
        {UniformType::plainText, "Plain Text Document"},
        {UniformType::zip, "ZIP archive"},
        {UniformType::archive, "Archive"},
        {UniformType::diskImage, "Disk Image"},
        {UniformType::movie, "Movie"},
        {UniformType::audio, "Audio"},
        {UniformType::spreadsheet, "Spreadsheet"},
        {UniformType::presentation, "Presentation"},
        {UniformType::text, "Text"},
    };
    for (const auto& [of, kind] : kinds)
        if (type->conforms(of())) return kind;
    return "Document";
}

// Adds up the bytes of the regular files below a folder. Unlike entireContents it also counts
// hidden items and what lies inside bundles, because it reads the directory tree itself and not
// elements().
std::optional<Descriptor> folderSize(const std::string& folder) {
    int64_t total = 0;
    int seen = 0;
    std::error_code error;
    // The iterator does not enter linked folders, so nothing is counted twice through a link.
    // Folders that may not be read are skipped and add nothing to the sum.
    for (auto it =
             fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, error);
         it != fs::recursive_directory_iterator(); it.increment(error)) {
        // The limit counts entries of every kind, folders included. Entry 10001 ends the walk with
        // no result instead of a sum that would be too small.
        if (error || ++seen > sizeWalkLimit) return std::nullopt;
        // is_regular_file follows a link, so without the second test an alias to a file would add
        // the size of its target.
        if (it->is_regular_file(error) && !it->is_symlink(error))
            total += static_cast<int64_t>(it->file_size(error));
    }
    // A real number, because a folder can easily hold more bytes than a 32-bit integer can
    // express.
    return Descriptor::real(static_cast<double>(total));
}

// Disks: the startup disk and any mounted volume are local and fixed, so none
// can be ejected; their space is the file system's.
std::optional<Descriptor> diskProperty(const std::string& path, OSType property) {
    if (property == code("isej")) return Descriptor::boolean(false);
    if (property == code("isrv")) return Descriptor::boolean(true);
    if (property == code("istd")) return Descriptor::boolean(path == "/");
    if (property == code("frsp") || property == code("capa")) {
        // Inside this block `fs` is the statistics structure and hides the namespace alias of the
        // same name.
        struct statvfs fs {};
        if (statvfs(path.c_str(), &fs) != 0) return Files::missingValue();
        // f_bavail is the space open to ordinary users, which can be less than all the free
        // blocks. Both counts are in units of f_frsize, so 1000 blocks of 4096 bytes give 4096000.
        const double blocks =
            property == code("frsp") ? static_cast<double>(fs.f_bavail) : static_cast<double>(fs.f_blocks);
        return Descriptor::real(blocks * static_cast<double>(fs.f_frsize));
    }
    // Not a property of disks in particular. propertyOf then goes on with the ones it has left, so
    // an empty result here is no error.
    return std::nullopt;
}

// Reads one property from the item itself; as lstat is used, an alias gives its own dates and
// size. It serves `get`, the `whose` tests, sorting and the record of all properties, and each of
// them handles a Failure in its own way.
std::variant<Descriptor, Failure> propertyOf(const std::string& path, OSType property) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return Failure{noSuchObject, "Finder got an error: Can’t get the item."};
    const bool folder = S_ISDIR(st.st_mode);
    if (property == code("pnam")) return Descriptor::text(Files::nameOf(path));
    // Folders get a closing "/", which the root already has.
    if (property == code("psxp") || property == code("ppth"))
        return Descriptor::text(folder && path != "/" ? path + "/" : path);
    if (property == code("pURL")) return Descriptor::text(decodeUTF8(Files::item(path).data()));
    if (property == code("asmo")) return Files::date(st.st_mtime);
    if (property == code("ascd")) return Files::date(st.st_ctime);
    if (property == code("ptsz") || property == code("phys")) {
        if (!folder) return Descriptor::real(static_cast<double>(st.st_size));
        // A folder with too many items gives the missing value and no Failure, so the record of
        // all properties still has the key and a list of sizes does not break off.
        return folderSize(path).value_or(Files::missingValue());
    }
    if (property == code("kind")) return Descriptor::text(kindOf(path, st));
    if (property == code("nmxt")) return Descriptor::text(extensionOf(path));
    if (property == code("dnam")) return Descriptor::text(Files::nameOf(path));
    if (property == code("hidx")) return Descriptor::boolean(false);
    if (property == code("aslk")) return Descriptor::boolean(false);
    if (property == code("pcls")) return Descriptor::code(DescType::type, classOf(path));
    if (property == code("comt")) return Descriptor::text(attributeOf(path, commentAttribute).value_or(""));
    // Only a single digit from 0 to 7 is believed; a missing attribute or other text reads as 0,
    // the same as no label. "3" gives '3' - '0' = 3.
    if (property == code("labi")) {
        const auto label = attributeOf(path, labelAttribute);
        const int index =
            label && label->size() == 1 && (*label)[0] >= '0' && (*label)[0] <= '7' ? (*label)[0] - '0' : 0;
        return Descriptor::integer(index);
    }
    if (property == code("ctnr")) return reference(Files::parentOf(path));
    // Cuts the path after the volume's name: in "/Volumes/USB/docs/a" the first slash from
    // position 9 is at 12, which leaves "/Volumes/USB". For the volume itself no slash is found
    // and the whole path is kept.
    if (property == code("cdis"))
        return reference(path.starts_with("/Volumes/")
                             ? "/Volumes/" + Files::nameOf(path.substr(0, path.find('/', 9)))
                             : "/");
    if (property == code("orig")) {
        // What an alias leads to, as the open check follows it.
        if (!S_ISLNK(st.st_mode))
            return Failure{noSuchObject, "Finder got an error: Can’t get original item."};
        const auto original = OpenCheck::finalPath(path);
        if (!original || !Files::exists(*original))
            return Failure{-43, "The original item of \"" + Files::nameOf(path) + "\" can’t be found."};
        return reference(*original);
    }
    // Properties shared with other items were answered above, so this adds what only disks have,
    // and for the rest the function goes on.
    if (isDisk(path)) {
        if (auto value = diskProperty(path, property)) return *value;
    }
    // Calls this function again for each key. The record's own key is not in the list, so the
    // recursion ends after one level; keys that fail are left out of the record.
    if (property == code("pALL")) {
        Descriptor record = Descriptor::record();
        for (const char* key : {"pcls", "pnam", "dnam", "nmxt", "hidx", "ctnr", "cdis", "kind", "ptsz",
                                "ascd", "asmo", "comt", "labi", "aslk", "pURL"}) {
            auto value = propertyOf(path, code(key));
            if (auto* found = std::get_if<Descriptor>(&value)) record.put(code(key), std::move(*found));
        }
        return record;
    }
    return Failure{noSuchObject, "Finder got an error: Can’t get this property."};
}

// A specifier of a property: its code and the items it belongs to.
std::optional<std::pair<OSType, const Descriptor*>> propertySpecifier(const Descriptor& d) {
    // An empty result tells the caller to treat the descriptor as items, not as a value. The
    // returned pointer leads into `d` and must not outlive it; it is null when the specifier has
    // no container part.
    if (d.type() != DescType::objectSpecifier) return std::nullopt;
    const auto form = d.get(fourCC("form"), DescType::enumerated);
    const auto seld = d.get(fourCC("seld"), DescType::type);
    if (!form || dataAs<OSType>(*form) != code("prop") || !seld) return std::nullopt;
    const OSType property = dataAs<OSType>(*seld).value_or(0);
    const Descriptor* from = d.find(fourCC("from"));
    // Folders of the application and the items a property leads to are items, not values.
    if (property == code("ctnr") || property == code("ects")) return std::nullopt;
    // The same rule as in resolve: `desktop` with no container is a folder, while that code on an
    // item is taken as a property of it. If the two places disagreed, a folder would be asked for
    // as a value.
    if ((!from || from->isNull()) && applicationFolder(property)) return std::nullopt;
    return std::make_pair(property, from);
}

// Three readings are tried in turn: processes, then a property value, then items. The order
// matters because resolve fails on specifiers that belong to the first two.
Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    if (auto processes = FinderProcesses::get(*object)) return *processes;
    if (auto property = propertySpecifier(*object)) {
        // Properties of the application itself. They name no item, so they are answered here
        // without resolve.
        if (!property->second || property->second->isNull()) {
            if (property->first == code("pnam")) return HostKit::Reply::result(Descriptor::text("Finder"));
            if (property->first == code("vers")) return HostKit::Reply::result(Descriptor::text("1.0"));
            if (property->first == code("sele")) {
                Descriptor list = Descriptor::list();
                for (const auto& path : selected)
                    if (Files::exists(path)) list.append(reference(path));
                return HostKit::Reply::result(std::move(list));
            }
            if (property->first == code("pisf")) return HostKit::Reply::result(Descriptor::boolean(false));
            if (property->first == code("pvis")) return HostKit::Reply::result(Descriptor::boolean(true));
            return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get this property.");
        }
        auto items = resolve(*property->second, 0);
        if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
        const Items& found = std::get<Items>(items);
        Descriptor list = Descriptor::list();
        // One property for each item, in order. The first that fails ends the request with its
        // error, and a single item leaves the loop with its bare value instead of a list.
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
    const Items& found = std::get<Items>(items);
    // Needed because resolve accepts file descriptors and named folders without looking at the
    // disk. An empty result passes and is answered as an empty list.
    for (const auto& path : found.paths)
        if (!Files::exists(path))
            return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get the item.");
    // `… as alias`, `… as text`: the item in the form asked for.
    if (const auto as = request.event.get(fourCC("rtyp"), DescType::type)) {
        const OSType wanted = dataAs<OSType>(*as).value_or(0);
        // Gives one item in the requested type, or nothing for a type the Finder cannot make,
        // which the loop below turns into a coercion error for the whole request.
        auto one = [&](const std::string& path) -> std::optional<Descriptor> {
            if (wanted == DescType::alias || wanted == DescType::fileURL || wanted == fourCC("file"))
                return Files::item(path);
            if (wanted == DescType::unicodeText || wanted == DescType::charText || wanted == fourCC("ctxt") ||
                wanted == DescType::utf8Text)
                return Descriptor::text(colonPathOf(path));
            if (wanted == DescType::objectSpecifier || wanted == DescType::wildCard) return reference(path);
            return std::nullopt;
        };
        Descriptor list = Descriptor::list();
        for (const auto& path : found.paths) {
            auto value = one(path);
            if (!value)
                return HostKit::Reply::error(AEError::coercionFail,
                                             "Finder got an error: Can’t make the item into that type.");
            if (!found.many && found.paths.size() == 1) return HostKit::Reply::result(std::move(*value));
            list.append(std::move(*value));
        }
        return HostKit::Reply::result(std::move(list));
    }
    return itemsReply(found);
}

// Changes the selection or one property of the items named. Items are handled one after another
// and the first failure ends the command, so the items before it keep their new value.
Descriptor setData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    const auto value = request.event.get(fourCC("data"));
    if (!object || !value) return HostKit::Reply::error(AEError::descNotFound);
    const auto property = propertySpecifier(*object);
    // A null pointer means the specifier had no container part at all. A null descriptor is let
    // through, as it stands for the application that owns the selection.
    if (!property || !property->second) return HostKit::Reply::error(-10006, "Finder can’t set that.");
    if (property->first == code("sele") && property->second->isNull()) {
        auto items = resolve(*value, 0);
        if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
        for (const auto& path : std::get<Items>(items).paths)
            if (!Files::exists(path))
                return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get the item.");
        // Assigned after every path has been checked, so a request that fails leaves the old
        // selection in place.
        selected = std::get<Items>(items).paths;
        return HostKit::Reply::empty();
    }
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
            // rename would replace an existing file without a word, so a taken name has to be
            // refused before the call.
            if (Files::exists(target))
                return HostKit::Reply::error(-48, "An item with that name already exists.");
            if (rename(path.c_str(), target.c_str()) != 0)
                return HostKit::Reply::error(AEError::permErr, "Finder can’t rename the item.");
        } else if (property->first == code("asmo")) {
            const auto time = Files::timeOf(*value);
            if (!time) return HostKit::Reply::error(AEError::coercionFail, "That is not a date.");
            // utimes takes the access time and the modification time together, so both are set to
            // the same date, with no fraction of a second.
            const timeval times[2] = {{*time, 0}, {*time, 0}};
            if (utimes(path.c_str(), times) != 0)
                return HostKit::Reply::error(AEError::permErr, "Finder can’t change the date.");
        } else if (property->first == code("comt") || property->first == code("labi")) {
            std::string stored;
            if (property->first == code("comt")) {
                const auto comment = textOf(*value);
                // Checked against the size of the buffer attributeOf reads with. A longer comment
                // could be stored but would then read back as empty.
                if (!comment || comment->size() > longestComment)
                    return HostKit::Reply::error(AEError::coercionFail,
                                                 "Finder can’t use that as a comment.");
                stored = *comment;
            } else {
                const auto index = value->coerced(DescType::sInt32);
                const auto n = index ? dataAs<int32_t>(*index) : std::nullopt;
                // The range keeps the stored text to one digit, the one form in which propertyOf
                // accepts a label.
                if (!n || *n < 0 || *n > 7)
                    return HostKit::Reply::error(-10006,
                                                 "Finder got an error: A label index lies from 0 to 7.");
                stored = std::to_string(*n);
            }
            // Comment and label differ only in the attribute and in how the value was checked, so
            // they share the call below. Linux keeps no user attributes on links, so for an alias
            // the call fails and the script gets an error.
            const char* attribute = property->first == code("comt") ? commentAttribute : labelAttribute;
            // Never through a link: its target is an item the gate did not judge.
            if (lsetxattr(path.c_str(), attribute, stored.data(), stored.size(), 0) != 0)
                return HostKit::Reply::error(AEError::permErr,
                                             "Finder can’t change \"" + Files::nameOf(path) + "\".");
        } else {
            return HostKit::Reply::error(-10006, "Finder can’t set that.");
        }
    }
    return HostKit::Reply::empty();
}

// The common start of the commands that work on items. `error` is filled exactly when nothing is
// returned, so a caller sends it without looking further. An empty list of items is no error, and
// the callers' loops then do nothing.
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
    // There are three outcomes, and callers must tell them apart: no parameter, which each command
    // answers in its own way (`make` uses the Desktop, `duplicate` the item's own folder, `move`
    // refuses), one existing folder, or a Failure.
    const auto at = request.event.get(fourCC("insh"));
    if (!at) return std::optional<std::string>();
    auto items = resolve(*at, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return *failure;
    const auto& paths = std::get<Items>(items).paths;
    // Two places, an empty list or a document cannot receive items. They are an error here and are
    // not treated as a missing parameter.
    if (paths.size() != 1 || !Files::isDirectory(paths.front()))
        return Failure{noSuchObject, "Finder got an error: Can’t get the location."};
    return std::optional<std::string>(paths.front());
}

// Finds a name that is not taken, starting with the name itself. For "a.txt" and the word "copy"
// it tries "a.txt", "a copy.txt", "a copy 2.txt". With an empty word the first round gives "a.txt"
// again, and the next one "a 2.txt".
std::string unusedName(const std::string& folder, const std::string& name, const std::string& word) {
    std::string stem = name, extension;
    // The number or word goes before the extension so that the item keeps its type. A dot in first
    // place is no extension: ".profile" becomes ".profile copy".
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
    // Answered before the direct object is resolved, since resolve knows no windows and would fail
    // on them.
    if (kind && (dataAs<OSType>(*kind) == code("cwin") || dataAs<OSType>(*kind) == code("brow")))
        return HostKit::Reply::result(Descriptor::integer(0));
    auto items = directItems(request, error);
    if (!items) return error;
    long total = 0;
    // Without a class the items named are counted themselves; with one, the matching items inside
    // them.
    if (!kind) return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(items->paths.size())));
    const OSType counted = dataAs<OSType>(*kind).value_or(0);
    // Contents are candidates already, so each counts as 1 or 0 by its class. Other paths are
    // folders, and their elements are counted.
    for (const auto& path : items->paths)
        total += items->contents ? (isClass(path, counted) ? 1 : 0)
                                 : static_cast<long>(elements(path, counted).size());
    return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(total)));
}

Descriptor doesExist(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    auto items = resolve(*object, 0);
    // A reference to something that is not there is a proper answer of false. One that cannot be
    // read, such as a specifier without its parts, stays an error.
    if (auto* failure = std::get_if<Failure>(&items))
        return failure->number == noSuchObject ? HostKit::Reply::result(Descriptor::boolean(false))
                                               : failed(*failure);
    const auto& paths = std::get<Items>(items).paths;
    // all_of is true for an empty range, so a reference that finds nothing needs its own test to
    // count as not existing.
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
    // Remembers whether the script chose the name. A chosen name is taken literally and fails when
    // it is in use; the default one may be counted up, to "untitled folder 2" for example.
    bool named = false;
    if (auto properties = request.event.get(fourCC("prdt")))
        if (auto given = properties->get(code("pnam")))
            if (auto text = textOf(*given)) {
                name = *text;
                named = true;
            }
    // Checked before the name is joined to the folder, so the new item cannot land anywhere but
    // directly in it.
    if (!validNewName(name)) return HostKit::Reply::error(AEError::paramErr, "That name is not valid.");
    if (!named) name = unusedName(folder, name, "");
    const std::string path = folder + "/" + name;
    if (Files::exists(path)) return HostKit::Reply::error(-48, "An item with that name already exists.");
    std::error_code error;
    if (made == code("cfol")) {
        // create_directory is also false, without an error code, when the folder exists already,
        // so its result is tested and not `error`.
        if (!fs::create_directory(path, error))
            return HostKit::Reply::error(AEError::permErr, "Finder can’t make it.");
    } else {
        // O_EXCL makes the call fail if an item took the name after the check above, a link
        // included, so an existing file is never opened in place of a new one.
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) return HostKit::Reply::error(AEError::permErr, "Finder can’t make it.");
        close(fd);
    }
    return HostKit::Reply::result(reference(path));
}

// Copies the items into the given folder, or beside themselves under a new name when no folder is
// given. The reply names the copies in the order of the originals.
Descriptor duplicate(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    auto where = location(request);
    if (auto* failure = std::get_if<Failure>(&where)) return failed(*failure);
    const auto target = std::get<std::optional<std::string>>(where);
    const auto replacing = request.event.get(fourCC("alrp"));
    // Replacing needs an explicit true; a missing parameter or another value means no.
    const bool replace = replacing && *replacing == Descriptor::boolean(true);
    Items made{{}, items->many};
    // All items are tested before the first is copied, so a refusal here leaves the disk as it
    // was. Without a target the copy lies beside its original and cannot fall inside it.
    for (const auto& path : items->paths)
        if (target && isInside(*target, path)) return intoItselfError(path);
    for (const auto& path : items->paths) {
        const std::string folder = target.value_or(Files::parentOf(path));
        std::string name = Files::nameOf(path);
        // Beside the original its name is always taken, so "a.txt" becomes "a copy.txt". In a
        // target folder the name is kept, and an item already there is settled by `replace`.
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
            // The old item must go first: copying onto an existing file fails without an overwrite
            // option, and copying onto an existing folder would mix the old and new contents.
            fs::remove_all(copy, error);
        }
        // Links are copied as links. Following them would pull in whatever they lead to, and a
        // link pointing upwards could bring the folder into its own copy.
        fs::copy(path, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
        if (error)
            return HostKit::Reply::error(AEError::permErr,
                                         "Finder can’t copy \"" + Files::nameOf(path) + "\".");
        made.paths.push_back(copy);
    }
    return itemsReply(made);
}

// Moves an item to a path its callers have made sure is free, since rename can replace what it
// finds there.
bool moveItem(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    // rename works only within one file system, and EXDEV is its answer for two. That one case
    // goes on to copying; other errors mean the move is not possible.
    if (errno != EXDEV) return false;
    std::error_code error;
    fs::copy(from, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, error);
    if (error) return false;
    // The original is removed only after the copy has succeeded. If the removal fails, the move
    // counts as failed although the copy is in place.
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
    // Checked for all the items first, so that one impossible move does not leave the others half
    // done.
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
            // An item may lie inside the one it would replace. Moving "/d/x/x" to "/d" makes the
            // destination "/d/x", and clearing that would delete the item before it could be
            // moved.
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
    // The Trash may not exist yet. A failure here is not reported at once, because the first move
    // into it then fails with an error that names the item.
    fs::create_directories(trash(), ignored);
    Items trashed{{}, items->many};
    for (const auto& path : items->paths) {
        // The startup disk, the home folder and the Trash itself are refused. Items earlier in the
        // list have been moved by then and stay in the Trash.
        if (path == "/" || path == home || path == trash())
            return HostKit::Reply::error(-8068, "Finder can’t move this item to the Trash.");
        // An item never replaces one that is already in the Trash: a second "a.txt" arrives as "a
        // 2.txt".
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
    // Reads the directory itself and not elements(), so hidden items go as well. A Trash that does
    // not exist gives nothing to loop over.
    for (const auto& entry : fs::directory_iterator(trash(), error)) {
        std::error_code ignored;
        // Each item has its own error code, which is dropped: one that cannot be deleted does not
        // keep the others from going, and the command still answers success. A link is removed
        // without touching its target.
        fs::remove_all(entry.path(), ignored);
    }
    return HostKit::Reply::empty();
}

// The Finder of this desktop shows no windows: closing every window is done
// at once, and any one window is not there to close.
Descriptor closeWindows(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::paramErr, "Finder got an error: Can’t close that.");
    const auto want = object->get(SpecifierKey::want, DescType::type);
    const OSType cls = want ? dataAs<OSType>(*want).value_or(0) : 0;
    if (cls != code("cwin") && cls != code("brow") && cls != code("iwnd"))
        return HostKit::Reply::error(AEError::eventNotHandled, "Finder got an error: Can’t close that.");
    const auto seld = object->get(SpecifierKey::seld);
    // Only the ordinal for all windows matches. An index or a name asks for one particular window
    // and gets the error below.
    if (seld && *seld == Descriptor::code(DescType::absoluteOrdinal, Ordinal::all))
        return HostKit::Reply::empty();
    return HostKit::Reply::error(noSuchObject, "Finder got an error: Can’t get window 1.");
}

// `sort … by name`: the items in the order of a property, smallest first.
Descriptor sortItems(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    // `by name` arrives as the property's code or as a reference to the property.
    const auto by = request.event.get(fourCC("by  "));
    std::optional<OSType> property;
    if (by && by->type() == DescType::objectSpecifier) {
        const auto form = by->get(fourCC("form"), DescType::enumerated);
        const auto seld = by->get(fourCC("seld"), DescType::type);
        if (form && dataAs<OSType>(*form) == code("prop") && seld) property = dataAs<OSType>(*seld);
    } else if (by) {
        if (const auto type = by->coerced(DescType::type)) property = dataAs<OSType>(*type);
    }
    // Neither form gave a property code, so there is no key to sort by.
    if (!property) return HostKit::Reply::error(AEError::descNotFound, "Finder got an error: Sort by what?");
    std::vector<std::pair<Descriptor, std::string>> keyed;
    for (const auto& path : items->paths) {
        // The values are read once, before sorting. The comparison then needs no file access, and
        // an item without the property is reported before anything is ordered.
        auto value = propertyOf(path, *property);
        if (auto* failure = std::get_if<Failure>(&value)) return failed(*failure);
        keyed.emplace_back(std::get<Descriptor>(std::move(value)), path);
    }
    // Values that cannot be compared count as equal, and the stable sort leaves equal items in the
    // order the script gave them.
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        return HostKit::Whose::compare(a.first, b.first).value_or(0) < 0;
    });
    // Sorting answers a list even for a single item.
    Items sorted{{}, true};
    for (auto& [value, path] : keyed) sorted.paths.push_back(std::move(path));
    return itemsReply(sorted);
}

// Erasing and ejecting: no disk of this desktop is removable or erasable.
Descriptor diskCommand(const HostKit::Request& request, const char* verb) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::empty();
    auto items = resolve(*object, 0);
    if (auto* failure = std::get_if<Failure>(&items)) return failed(*failure);
    const auto& paths = std::get<Items>(items).paths;
    // `eject (every disk whose ejectable is true)` names no disk here: nothing to do.
    if (paths.empty() && std::get<Items>(items).many) return HostKit::Reply::empty();
    const std::string disk = paths.empty() ? Files::startupDiskName() : Files::nameOf(paths.front());
    return HostKit::Reply::error(-8072, "The disk “" + disk + "” can’t be " + verb + ".");
}

// Selecting a window shows it; selecting items makes them the selection.
Descriptor selectItems(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    // Windows are sorted out before directItems, which knows only files and would answer an error
    // for them. They are accepted with nothing further to do.
    if (object->type() == DescType::objectSpecifier) {
        const auto want = object->get(SpecifierKey::want, DescType::type);
        const auto seld = object->get(SpecifierKey::seld, DescType::type);
        const OSType cls = want ? dataAs<OSType>(*want).value_or(0) : 0;
        const OSType property = seld ? dataAs<OSType>(*seld).value_or(0) : 0;
        if (cls == code("cwin") || cls == code("brow") ||
            (cls == code("prop") && (property == code("cwin") || property == code("cwnd"))))
            return HostKit::Reply::empty();
    }
    Descriptor error;
    auto items = directItems(request, error);
    if (!items) return error;
    // Replaces the old selection, and only once all the items have been found. It may become
    // empty.
    selected = items->paths;
    return HostKit::Reply::empty();
}

Descriptor reveal(const HostKit::Request& request) {
    Descriptor error;
    auto items = directItems(request, error);
    // With no window to show the items in, all that remains is the check that they exist, so a
    // missing one is still reported.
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
    // Both sides are compared by real path, so an installed application named through an alias is
    // still recognized. The list of bundles is read afresh at each call, so an application
    // installed since then counts too.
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
    // Items are opened in order. The first that fails ends the command, and those before it stay
    // open.
    for (const auto& named : items->paths) {
        // What an alias leads to is opened, the item the open check judged.
        const auto original = OpenCheck::finalPath(named);
        if (!original)
            return HostKit::Reply::error(
                -43, "The original item of \"" + Files::nameOf(named) + "\" can’t be found.");
        const std::string& path = *original;
        // From here on `path` is the item at the end of the aliases, so an alias to an application
        // is held to the same rule as the application itself.
        if (Files::isDirectory(path) && path.ends_with(".app")) {
            if (!isInstalledApplication(path))
                return HostKit::Reply::error(AEError::permErr, "Finder can’t open \"" + Files::nameOf(path) +
                                                                   "\": it is not an installed application.");
            // The closing "/" marks the URL as that of a folder, which a bundle is.
            if (!workspace.launchHidden(fileURLText(path) + "/", std::chrono::seconds(30)))
                return HostKit::Reply::error(AEError::procNotFound,
                                             "Finder can’t open \"" + Files::nameOf(path) + "\".");
            continue;
        }
        // A folder opens in a Finder window; there is no screen to show it on.
        if (Files::isDirectory(path)) continue;
        // Every document opens in the text editor, the desktop's one document application.
        const auto editor = workspace.urlForApplication("com.apple.TextEdit");
        // The editor has to be there before documents can be handed to it; if it is not found or
        // does not start, no document is sent.
        if (!editor || !workspace.launchHidden(*editor, std::chrono::seconds(30)))
            return HostKit::Reply::error(
                -10814, "There is no application set to open the document \"" + Files::nameOf(path) + "\".");
        // The resolved path is sent and not the name the script used, so the editor gets the item
        // that was judged and does not follow the alias again.
        const OSStatus status =
            workspace.openDocuments({fileURLText(path)}, *editor, std::chrono::seconds(60));
        // The workspace's own status goes back to the script, which can then tell a refusal by the
        // editor from the errors above.
        if (status != AEError::noErr)
            return HostKit::Reply::error(status,
                                         "The document \"" + Files::nameOf(path) + "\" could not be opened.");
    }
    return HostKit::Reply::empty();
}

}  // namespace

int main() {
    // Must come before the host runs, because the handlers build the Desktop, the Trash and other
    // folders from it.
    home = HostKit::homeFolder();
    HostKit::Host host;
    // Each handler is found by the event's class and id, so a new command needs its function and a
    // line here. The handlers share `home` and `selected` and nothing else that lasts between
    // events.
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
    host.on(code("misc"), code("slct"), selectItems);
    host.on(code("core"), code("clos"), closeWindows);
    host.on(code("DATA"), code("SORT"), sortItems);
    host.on(code("aevt"), code("odoc"), openItems);
    // This event and the two after it are answered with success and no action, so a script that
    // launches or activates the Finder goes on without an error.
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(code("aevt"), code("rapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(code("misc"), code("actv"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    return host.run();
}
