#include "OsaFilter/PathReading.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "AppleEvents/FileReference.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/Text.h"
#include "Platform/Desktop/TextFolding.h"

namespace corvane::ClosedFiles {

namespace {

constexpr std::string_view dataVolume = "/system/volumes/data";

bool startsWithNoCase(std::string_view text, std::string_view lowerPrefix) {
    if (text.size() < lowerPrefix.size()) return false;
    for (size_t i = 0; i < lowerPrefix.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != static_cast<unsigned char>(lowerPrefix[i]))
            return false;
    }
    return true;
}

bool validUTF8(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c < 0) return false;
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent escapes decoded; nothing when an escape is broken or the bytes it
// gives are not UTF-8.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hexValue(text[i + 1]), lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    if (!validUTF8(out)) return std::nullopt;
    return out;
}

// Another user's home, "~name" or "~name/rest", through the user database;
// nothing for a user it does not know.
std::optional<std::string> otherUsersHome(std::string_view text) {
    const size_t slash = text.find('/');
    const std::string name(
        text.substr(1, slash == std::string_view::npos ? std::string_view::npos : slash - 1));
    const std::string_view rest = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (getpwnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
        found->pw_dir == nullptr)
        return std::nullopt;
    std::string home = found->pw_dir;
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    if (home == "/" && !rest.empty()) return std::string(rest);
    return home + std::string(rest);
}

// The last component and what comes before it, as the platform's path
// functions split a path: trailing slashes do not count, the parent of "/a"
// is "/", the parent of a bare name is empty and "/" is its own parent.
std::pair<std::string_view, std::string_view> parentAndName(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return {path, path};
    const size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {std::string_view(), path};
    std::string_view parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    if (parent.empty()) parent = path.substr(0, 1);
    return {parent, path.substr(slash + 1)};
}

std::string workingFolder() {
    std::array<char, 4096> buffer{};
    if (getcwd(buffer.data(), buffer.size()) != nullptr) return buffer.data();
    return "/";
}

std::optional<std::string> platformRealpath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::string(resolved.get());
}

OneLook::Item itemIn(int folder, const char* name) {
    struct stat info {};
    if (fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) != 0)
        return OneLook::Item{.error = errno != 0 ? errno : ENOENT};
    return OneLook::Item{.error = 0, .mode = info.st_mode, .size = info.st_size};
}

OneLook::Item platformItem(const std::string& path) {
    return itemIn(AT_FDCWD, path.c_str());
}

// Folders one look keeps open at most; past them it walks.
constexpr size_t mostOpenFolders = 16;

std::optional<std::string> platformLinkTarget(const char* path) {
    std::array<char, PATH_MAX> buffer{};
    const ssize_t length = readlink(path, buffer.data(), buffer.size());
    if (length <= 0 || static_cast<size_t>(length) >= buffer.size()) return std::nullopt;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

thread_local OneLook* currentLook = nullptr;

}  // namespace

bool isTidy(std::string_view path) {
    const size_t size = path.size();
    if (size == 0 || path.front() != '/' || size >= PATH_MAX) return false;
    if (size == 1) return true;
    if (path.back() == '/') return false;
    // Every name begins after a "/" that is not the last character: it may
    // not be empty, "." or "..". Every check reads every path, so the
    // slashes are found eight bytes at a time: the lowest byte the mask
    // marks is always a "/" (a borrow only marks bytes above a true one).
    constexpr uint64_t ones = 0x0101010101010101ull;
    const char* const text = path.data();
    for (size_t i = 0; i + 1 < size;) {
        if (i + 8 <= size) {
            uint64_t word;
            std::memcpy(&word, text + i, 8);
            const uint64_t other = word ^ ('/' * ones);
            const uint64_t slashes = (other - ones) & ~other & (0x80 * ones);
            if (slashes == 0) {
                i += 8;
                continue;
            }
            i += static_cast<size_t>(std::countr_zero(slashes)) / 8;
            if (i + 1 >= size) break;
        } else if (text[i] != '/') {
            ++i;
            continue;
        }
        const char first = text[i + 1];
        if (first == '/') return false;
        if (first == '.') {
            const char second = i + 2 < size ? text[i + 2] : '/';
            if (second == '/') return false;
            if (second == '.' && (i + 3 == size || text[i + 3] == '/')) return false;
        }
        ++i;
    }
    return true;
}

struct OneLook::Entry {
    enum class Known : uint8_t { no, nothing, yes };

    // The path, in the look's memory and ended by a NUL for the calls that take it.
    std::string_view path;
    uint64_t hash = 0;
    Known real = Known::no;
    std::string_view realPath;
    Known link = Known::no;
    std::string_view target;
    bool hasItem = false;
    Item item;
    bool hasWalked = false;
    Walked walked;
    // Whether the path is tidy, once asked: -1 not yet.
    int8_t tidy = -1;
    // A folder the kernel opened without a link on the way, and one it could not.
    int folder = -1;
    bool unopened = false;
    std::optional<Forms> folded;
};

namespace {

uint64_t processSeed() {
    static const uint64_t seed = [] {
        uint64_t value = 0;
        if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
            // Where the kernel gives none, where the program was placed in
            // memory and the time it started still differ from run to run.
            const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
            value = reinterpret_cast<uintptr_t>(&value) ^ static_cast<uint64_t>(now);
        }
        return value;
    }();
    return seed;
}

// The table's hash: eight bytes a step, seeded once per process, so that a
// script cannot choose paths that all land on one slot.
uint64_t hashOf(std::string_view text) {
    constexpr uint64_t k = 0x9E3779B97F4A7C15ull;
    static const uint64_t seed = processSeed();
    uint64_t h = seed ^ (text.size() * k);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size();
    for (; n >= 8; p += 8, n -= 8) {
        uint64_t word;
        std::memcpy(&word, p, 8);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    if (n > 0) {
        uint64_t word = 0;
        for (size_t i = 0; i < n; ++i) word |= uint64_t{p[i]} << (8 * i);
        h = (h ^ word) * k;
        h ^= h >> 29;
    }
    h ^= h >> 32;
    h *= 0xD6E8FEB86659FD93ull;
    h ^= h >> 32;
    return h;
}

// The leading parts of a tidy folder path below the root, the folder itself last.
template <class Each>
bool eachLeadingPart(std::string_view folder, const Each& each) {
    for (size_t end = 1; end <= folder.size(); ++end)
        if ((end == folder.size() || folder[end] == '/') && !each(folder.substr(0, end))) return false;
    return true;
}

}  // namespace

OneLook::OneLook() : outer_(currentLook) {
    currentLook = this;
}

OneLook::~OneLook() {
    currentLook = outer_;
    for (size_t i = 0; i < capacity_; ++i)
        if (Entry* entry = slots_[i]) {
            if (entry->folder >= 0) close(entry->folder);
            entry->~Entry();
        }
}

void* OneLook::Budget::do_allocate(size_t bytes, size_t alignment) {
    if (bytes > left_) throw Exhausted();
    void* p = std::pmr::new_delete_resource()->allocate(bytes, alignment);
    left_ -= bytes;
    return p;
}

void OneLook::Budget::do_deallocate(void* p, size_t bytes, size_t alignment) {
    left_ += bytes;
    std::pmr::new_delete_resource()->deallocate(p, bytes, alignment);
}

OneLook* OneLook::current() {
    return currentLook;
}

OneLook::Pause::Pause() : paused_(currentLook) {
    currentLook = nullptr;
}

OneLook::Pause::~Pause() {
    currentLook = paused_;
}

std::string_view OneLook::text(std::string_view of) {
    auto* copy = static_cast<char*>(memory_.allocate(of.size() + 1, 1));
    if (!of.empty()) std::memcpy(copy, of.data(), of.size());
    copy[of.size()] = '\0';
    return {copy, of.size()};
}

OneLook::Entry* OneLook::find(std::string_view path, uint64_t hash) const {
    if (capacity_ == 0) return nullptr;
    for (size_t i = hash & (capacity_ - 1);; i = (i + 1) & (capacity_ - 1)) {
        Entry* entry = slots_[i];
        if (entry == nullptr) return nullptr;
        if (entry->hash == hash && entry->path == path) return entry;
    }
}

// The checks of one path ask the look about it and its folder several
// times running, so the two entries asked for last are tried before the table.
OneLook::Entry* OneLook::recent(std::string_view path) {
    if (last_ != nullptr && last_->path == path) return last_;
    if (before_ != nullptr && before_->path == path) {
        std::swap(last_, before_);
        return last_;
    }
    return nullptr;
}

void OneLook::remember(Entry* entry) {
    if (entry == last_) return;
    before_ = last_;
    last_ = entry;
}

OneLook::Entry* OneLook::known(std::string_view path) {
    if (Entry* found = recent(path)) return found;
    Entry* found = find(path, hashOf(path));
    if (found != nullptr) remember(found);
    return found;
}

OneLook::Entry& OneLook::entry(std::string_view path) {
    if (Entry* found = recent(path)) return *found;
    const uint64_t hash = hashOf(path);
    if (Entry* found = find(path, hash)) {
        remember(found);
        return *found;
    }
    // Grown before anything is added, so that running out of memory leaves the table whole.
    if ((count_ + 1) * 2 > capacity_) {
        const size_t grown = capacity_ == 0 ? 64 : capacity_ * 2;
        auto** slots = static_cast<Entry**>(memory_.allocate(grown * sizeof(Entry*), alignof(Entry*)));
        std::fill(slots, slots + grown, nullptr);
        for (size_t i = 0; i < capacity_; ++i)
            if (Entry* moved = slots_[i]) {
                size_t at = moved->hash & (grown - 1);
                while (slots[at] != nullptr) at = (at + 1) & (grown - 1);
                slots[at] = moved;
            }
        slots_ = slots;
        capacity_ = grown;
    }
    const std::string_view kept = text(path);
    auto* made = new (memory_.allocate(sizeof(Entry), alignof(Entry))) Entry();
    made->path = kept;
    made->hash = hash;
    size_t at = hash & (capacity_ - 1);
    while (slots_[at] != nullptr) at = (at + 1) & (capacity_ - 1);
    slots_[at] = made;
    ++count_;
    remember(made);
    return *made;
}

bool OneLook::tidy(std::string_view path) {
    return tidyOf(entry(path));
}

bool OneLook::tidyOf(Entry& of) {
    if (of.tidy < 0) of.tidy = isTidy(of.path) ? 1 : 0;
    return of.tidy == 1;
}

std::optional<std::string_view> OneLook::realpathOf(std::string_view path) {
    // The walk only asks for the path's folders, never for the path itself,
    // and an entry stays where it is while others are added.
    Entry& known = entry(path);
    if (known.real == Entry::Known::no) {
        const auto resolved = resolve(known);
        known.realPath = resolved.value_or(std::string_view());
        known.real = resolved ? Entry::Known::yes : Entry::Known::nothing;
    }
    if (known.real == Entry::Known::nothing) return std::nullopt;
    return known.realPath;
}

// The platform's own walk, one component at a time from the resolved folder,
// with the folder taken from memory: the same lookups in the same order, so
// the same answer, including its failures (a missing name, a file used as a
// folder, a folder that may not be searched).
std::optional<std::string_view> OneLook::resolve(Entry& of) {
    const std::string_view path = of.path;
    const auto platform = [this](std::string_view of) -> std::optional<std::string_view> {
        auto found = platformRealpath(std::string(of));
        if (!found) return std::nullopt;
        return text(*found);
    };
    if (!tidyOf(of)) return platform(path);
    if (path == "/") return text(path);
    const size_t slash = path.rfind('/');
    const std::string_view folderPath = slash == 0 ? std::string_view("/") : path.substr(0, slash);
    // Only the path's own folder is tried: when the kernel cannot open it,
    // the walk that follows resolves the folders above it name by name.
    std::optional<std::string_view> folder;
    if (const Entry* known = this->known(folderPath); known && known->real != Entry::Known::no) {
        if (known->real == Entry::Known::yes) folder = known->realPath;
    } else {
        if (!walking_) openFolder(folderPath);
        const bool outermost = !walking_;
        walking_ = true;
        folder = realpathOf(folderPath);
        walking_ = !outermost;
    }
    if (!folder) return std::nullopt;
    const std::string_view name = path.substr(slash + 1);
    // A folder that is its own real path holds the path under its own name:
    // the entry at hand is the item's.
    if (*folder == folderPath) {
        const Item& found = itemOf(of);
        if (found.error != 0) return std::nullopt;
        if (S_ISLNK(found.mode)) return platform(path);
        return path;
    }
    const bool separate = folder->back() != '/';
    const size_t size = folder->size() + (separate ? 1 : 0) + name.size();
    if (size >= PATH_MAX) return platform(path);
    auto* joined = static_cast<char*>(memory_.allocate(size + 1, 1));
    std::memcpy(joined, folder->data(), folder->size());
    if (separate) joined[folder->size()] = '/';
    std::memcpy(joined + size - name.size(), name.data(), name.size());
    joined[size] = '\0';
    const std::string_view real(joined, size);
    const Item& found = item(real);
    if (found.error != 0) return std::nullopt;
    if (S_ISLNK(found.mode)) return platform(real);
    return real;
}

// A folder the kernel reaches without following a single link is its own
// real path, and so is every folder on the way to it: one open tells what a
// walk would learn with a lookup per folder. The walk still answers for
// anything else (a link on the way, a missing or unsearchable folder, a
// kernel without the call), so the answers stay the walk's.
void OneLook::openFolder(std::string_view folder) {
    if (folder == "/" || openFolders_ >= mostOpenFolders) return;
    // What the kernel could not reach without a link, it cannot reach below either.
    const bool reachable = eachLeadingPart(folder, [this](std::string_view on) {
        const Entry* found = known(on);
        return found == nullptr || !found->unopened;
    });
    if (!reachable) return;
    Entry& opening = entry(folder);
    struct open_how how {};
    how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_NO_SYMLINKS;
    const long opened = syscall(SYS_openat2, AT_FDCWD, opening.path.data(), &how, sizeof how);
    if (opened < 0) {
        opening.unopened = true;
        return;
    }
    // Kept where the look's end closes it, before anything more is asked of memory.
    opening.folder = static_cast<int>(opened);
    ++openFolders_;
    eachLeadingPart(folder, [this](std::string_view on) {
        Entry& known = entry(on);
        if (known.real == Entry::Known::no) {
            known.real = Entry::Known::yes;
            known.realPath = known.path;
        }
        if (!known.hasItem) {
            known.item = Item{.error = 0, .mode = S_IFDIR, .size = 0};
            known.hasItem = true;
        }
        return true;
    });
}

OneLook::Existing OneLook::firstExisting(std::string_view tidyPath) {
    for (std::string_view part = tidyPath;;) {
        if (const auto real = realpathOf(part)) return Existing{part, *real};
        const size_t slash = part.rfind('/');
        part = part.substr(0, slash == 0 ? 1 : slash);
    }
}

const OneLook::Item& OneLook::item(std::string_view path) {
    return itemOf(entry(path));
}

const OneLook::Item& OneLook::itemOf(Entry& of) {
    if (!of.hasItem) {
        of.item = lookUp(of.path);
        of.hasItem = true;
    }
    return of.item;
}

// What the folder already read says of an item in it: nothing is inside a
// missing folder, a folder that may not be searched, or a plain file. Paths
// that do not exist yet are walked name by name, and each name would
// otherwise be asked for again. An item of an opened folder is looked up
// from the folder, one name deep.
OneLook::Item OneLook::lookUp(std::string_view path) {
    const size_t slash = path.rfind('/');
    if (slash != std::string_view::npos && slash > 0 && slash + 1 < path.size())
        if (const Entry* folder = known(path.substr(0, slash))) {
            if (folder->hasItem) {
                const Item& inside = folder->item;
                if (inside.error == ENOENT || inside.error == ENOTDIR || inside.error == EACCES)
                    return Item{.error = inside.error};
                if (inside.error == 0 && !S_ISDIR(inside.mode) && !S_ISLNK(inside.mode))
                    return Item{.error = ENOTDIR};
            }
            if (folder->folder >= 0) return itemIn(folder->folder, path.data() + slash + 1);
        }
    return itemIn(AT_FDCWD, path.data());
}

std::optional<std::string_view> OneLook::linkTarget(std::string_view path) {
    Entry& known = entry(path);
    if (known.link == Entry::Known::no) {
        std::optional<std::string> written;
        if (const Item& found = itemOf(known); found.error == 0 && S_ISLNK(found.mode))
            written = platformLinkTarget(known.path.data());
        if (written) known.target = text(*written);
        known.link = written ? Entry::Known::yes : Entry::Known::nothing;
    }
    if (known.link == Entry::Known::nothing) return std::nullopt;
    return known.target;
}

const OneLook::Forms* OneLook::foldedForms(std::string_view path) {
    // Made when missing: the reading that follows asks for the same entry.
    const Entry& known = entry(path);
    if (!known.folded) return nullptr;
    return &*known.folded;
}

const OneLook::Forms& OneLook::keepFoldedForms(std::string_view path, Forms forms) {
    Entry& known = entry(path);
    if (!known.folded) known.folded.emplace(std::move(forms));
    return *known.folded;
}

std::optional<OneLook::Walked> OneLook::walked(std::string_view part) {
    const Entry* known = this->known(part);
    if (known == nullptr || !known->hasWalked) return std::nullopt;
    return known->walked;
}

void OneLook::keepWalked(std::string_view part, std::string_view resolved, int hops) {
    Entry& known = entry(part);
    if (known.hasWalked) return;
    known.walked = Walked{text(resolved), hops};
    known.hasWalked = true;
}

std::optional<std::string> realpathOf(const std::string& path) {
    if (OneLook* look = OneLook::current()) {
        if (auto known = look->realpathOf(path)) return std::string(*known);
        return std::nullopt;
    }
    return platformRealpath(path);
}

OneLook::Item itemAt(const std::string& path) {
    if (OneLook* look = OneLook::current()) return look->item(path);
    return platformItem(path);
}

bool isFile(OSType type) {
    static const std::array<OSType, 5> fileTypes = {fourCC("alis"), fourCC("furl"), fourCC("bmrk"),
                                                    fourCC("fsrf"), fourCC("fss ")};
    return std::find(fileTypes.begin(), fileTypes.end(), type) != fileTypes.end();
}

bool isText(OSType type) {
    static const std::array<OSType, 6> textTypes = {fourCC("utxt"), fourCC("utf8"), fourCC("TEXT"),
                                                    fourCC("itxt"), fourCC("STXT"), fourCC("ut16")};
    return std::find(textTypes.begin(), textTypes.end(), type) != textTypes.end();
}

std::optional<Bytes> bytes(const Descriptor& of) {
    if (of.storage() != Descriptor::Storage::bytes) return std::nullopt;
    return of.data();
}

std::string standardized(std::string_view path) {
    // Most paths the checks meet, real paths among them, are already tidy.
    if (isTidy(path)) return std::string(path);
    std::string absolute;
    if (path.empty() || path.front() != '/') {
        absolute = workingFolder();
        absolute += '/';
    }
    absolute.append(path);
    std::vector<std::string_view> parts;
    std::string_view rest = absolute;
    while (!rest.empty()) {
        const size_t slash = rest.find('/');
        const std::string_view part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
            continue;
        }
        parts.push_back(part);
    }
    if (parts.empty()) return "/";
    std::string out;
    for (std::string_view part : parts) {
        out += '/';
        out.append(part);
    }
    return out;
}

std::string realPath(std::string_view path) {
    OneLook* const look = OneLook::current();
    if (look != nullptr && look->tidy(path)) {
        // The folders up from a tidy path are its leading parts and the
        // missing names below the first that exists are the rest of it, with
        // no ".." among them: the walk below, without collecting the names.
        const auto [part, real] = look->firstExisting(path);
        std::string whole;
        whole.reserve(real.size() + path.size() - part.size());
        whole.append(real).append(path.substr(part.size()));
        if (isTidy(whole)) return whole;
        return standardized(whole);
    }
    // Each folder up is a leading part of `path`, so the walk up copies
    // nothing; with a look, neither does asking for a real path.
    std::string_view current = path;
    std::vector<std::string_view> missing;
    std::optional<std::string> asked;
    while (true) {
        std::optional<std::string_view> resolved;
        if (look != nullptr) {
            resolved = look->realpathOf(current);
        } else if ((asked = platformRealpath(std::string(current)))) {
            resolved = *asked;
        }
        if (resolved) {
            std::string whole(*resolved);
            bool climbs = false;
            for (auto name = missing.rbegin(); name != missing.rend(); ++name) {
                whole += '/';
                whole += *name;
                climbs = climbs || *name == "..";
            }
            // A ".." after a missing name climbs back, by text, into a part that
            // may exist and hold links; an app that tidies the path the same way
            // reaches through them, so they are resolved too. The tidy text has
            // no ".." left, so this goes one level deep at most.
            if (climbs) return realPath(standardized(whole));
            if (isTidy(whole)) return whole;
            return standardized(whole);
        }
        const auto [parent, name] = parentAndName(current);
        if (parent.empty() || parent == current) return standardized(path);
        if (missing.empty()) missing.reserve(16);
        missing.push_back(name);
        current = parent;
    }
}

std::string folded(std::string_view path) {
    std::string out = Desktop::composedLowerCase(path);
    if (out == dataVolume) return "/";
    if (out.size() > dataVolume.size() && out.starts_with(dataVolume) && out[dataVolume.size()] == '/')
        out.erase(0, dataVolume.size());
    return out;
}

std::optional<std::string> pathOfFileURL(std::string_view url) {
    if (url.size() < 5) return std::nullopt;
    std::string_view rest = url.substr(5);
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        const size_t slash = rest.find('/');
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (const size_t cut = rest.find_first_of("?#"); cut != std::string_view::npos)
        rest = rest.substr(0, cut);
    std::string path = percentDecoded(rest).value_or(std::string(rest));
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

std::optional<std::string_view> path(std::string_view inText, std::string_view home, std::string& room) {
    const std::string_view text = trimmed(inText);
    if (text.empty() || text.size() > longestPathText) return std::nullopt;
    if (text.front() == '/') return text;
    if (text == "~" || text.starts_with("~/")) {
        room.clear();
        room.reserve(home.size() + text.size() - 1);
        room.append(home).append(text.substr(1));
        return room;
    }
    std::optional<std::string> other;
    if (text.front() == '~') {
        other = otherUsersHome(text);
        if (!other || other->empty() || other->front() != '/') return std::nullopt;
    } else if (startsWithNoCase(text, "file:")) {
        other = pathOfFileURL(text);
    } else if (text.find(':') != std::string_view::npos &&
               text.find_first_not_of(':') != std::string_view::npos) {
        other = OpenCheck::pathOfColonPath(text);
    }
    if (!other) return std::nullopt;
    room = std::move(*other);
    return room;
}

std::optional<std::string> path(std::string_view inText, std::string_view home) {
    std::string room;
    const auto found = path(inText, home, room);
    if (!found) return std::nullopt;
    if (found->data() == room.data()) return room;
    return std::string(*found);
}

std::optional<std::string> strictText(const Descriptor& of) {
    const auto text = of.coerced(DescType::utf8Text);
    if (!text || text->storage() != Descriptor::Storage::bytes) return std::nullopt;
    const std::string_view data(reinterpret_cast<const char*>(text->data().data()), text->data().size());
    if (!validUTF8(data)) return std::nullopt;
    return std::string(data);
}

namespace {

// Text in ASCII as a view: of the descriptor's own bytes, or of `room` for
// UTF-16 narrowed there; nothing for text the coercion has to read.
std::optional<std::string_view> asciiText(const Descriptor& of, std::string& room) {
    if (of.storage() != Descriptor::Storage::bytes) return std::nullopt;
    const Bytes& data = of.data();
    const OSType type = of.type();
    if (type == DescType::utf8Text || type == DescType::charText) {
        // Both read their bytes as UTF-8, which leaves ASCII as it is.
        if (!std::all_of(data.begin(), data.end(), [](uint8_t b) { return b < 0x80; })) return std::nullopt;
        return std::string_view(reinterpret_cast<const char*>(data.data()), data.size());
    }
    if (type != DescType::unicodeText || data.size() % 2 != 0) return std::nullopt;
    room.resize(data.size() / 2);
    // Four units a step where they can be: each below 0x80 when the word has
    // no bit above the low seven of each unit.
    constexpr uint64_t beyondASCII = 0xFF80FF80FF80FF80ull;
    size_t i = 0;
    if constexpr (std::endian::native == std::endian::little)
        for (; i + 4 <= room.size(); i += 4) {
            uint64_t units;
            std::memcpy(&units, data.data() + 2 * i, 8);
            if ((units & beyondASCII) != 0) return std::nullopt;
            room[i] = static_cast<char>(units);
            room[i + 1] = static_cast<char>(units >> 16);
            room[i + 2] = static_cast<char>(units >> 32);
            room[i + 3] = static_cast<char>(units >> 48);
        }
    for (; i < room.size(); ++i) {
        char16_t unit;
        std::memcpy(&unit, data.data() + 2 * i, sizeof unit);
        if (unit >= 0x80) return std::nullopt;
        room[i] = static_cast<char>(unit);
    }
    return std::string_view(room);
}

std::optional<std::string> coercedText(const Descriptor& of) {
    const auto text = of.coerced(DescType::utf8Text);
    if (!text || text->storage() != Descriptor::Storage::bytes) return std::nullopt;
    return decodeUTF8(text->data());
}

}  // namespace

std::optional<std::string> plainText(const Descriptor& of) {
    std::string room;
    if (const auto ascii = asciiText(of, room)) {
        if (ascii->data() == room.data()) return room;
        return std::string(*ascii);
    }
    return coercedText(of);
}

std::optional<std::string_view> plainText(const Descriptor& of, std::string& room) {
    if (const auto ascii = asciiText(of, room)) return ascii;
    auto text = coercedText(of);
    if (!text) return std::nullopt;
    room = std::move(*text);
    return std::string_view(room);
}

std::optional<std::string> pathOfParameter(const Descriptor& parameter, std::string_view home) {
    std::optional<std::string> path;
    if (isFile(parameter.type())) {
        // As the gate reads a file reference: through the file URL it coerces to.
        const auto url = parameter.coerced(DescType::fileURL);
        if (!url) return std::nullopt;
        const auto text = strictText(*url);
        if (!text) return std::nullopt;
        path = filePathFromURLText(*text);
        if (path && !validUTF8(*path)) return std::nullopt;
    } else if (isText(parameter.type())) {
        const auto text = strictText(parameter);
        if (!text) return std::nullopt;
        path = ClosedFiles::path(*text, home);
    }
    if (!path || path->empty() || path->front() != '/' || path->find('\0') != std::string::npos)
        return std::nullopt;
    return path;
}

std::string fileSystemName(std::string_view piece) {
    std::string name(piece);
    std::replace(name.begin(), name.end(), '/', ':');
    return name;
}

std::optional<std::vector<std::string>> displayNamePieces(std::string_view name) {
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::string> pieces;
    while (true) {
        const size_t colon = name.find(':');
        const std::string_view piece = name.substr(0, colon);
        if (piece == "..") return std::nullopt;
        if (!piece.empty() && piece != ".") pieces.push_back(fileSystemName(piece));
        if (colon == std::string_view::npos) break;
        name.remove_prefix(colon + 1);
    }
    return pieces;
}

bool isPlainDisplayName(std::string_view name) {
    return name.find_first_of(std::string_view("/:\0", 3)) == std::string_view::npos && name != "..";
}

}  // namespace corvane::ClosedFiles
