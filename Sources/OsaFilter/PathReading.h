#pragma once
// Reading paths the one way every check reads them: paths written as text in
// an event (absolute, tilde, file URL or colon path), names of items given in
// specifiers, the real path with its links resolved as far as it exists, and
// the folded form that comparisons with closed and granted places use on both
// sides. The desktop's applications read their events with these same
// functions, so that what the gate judged is what they touch.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory_resource>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane::ClosedFiles {

// Text longer than this, in UTF-8 bytes, is never read as a path.
inline constexpr size_t longestPathText = 1024;

// The path a text parameter names, with `home` for "~" and "~/…"; nothing for
// prose, relative paths and file URLs without an absolute path.
std::optional<std::string> path(std::string_view inText, std::string_view home);
// The same as a view, of `inText` itself or of `room`, which a caller
// reading many paths keeps for all of them.
std::optional<std::string_view> path(std::string_view inText, std::string_view home, std::string& room);

// The path an application takes from an event parameter: a file reference by
// its file URL, text by `path(inText:home:)`; nothing for any other kind. It
// gives nothing where the gate's reading and the file system's could part:
// text or URL data that is not UTF-8 (the gate reads a replacement
// character where the file system would take the raw bytes) and a path
// holding a NUL (the file system would stop there).
std::optional<std::string> pathOfParameter(const Descriptor& parameter, std::string_view home);

// A descriptor's text when it coerces to UTF-8 and its bytes are UTF-8
// throughout; nothing otherwise.
std::optional<std::string> strictText(const Descriptor& of);

// A descriptor's text as coercing it to 'utf8' and decoding the bytes give
// it, replacement characters and all; nothing when it does not coerce to
// plain bytes. Text in ASCII, nearly every path, is read without the coercion's copies.
std::optional<std::string> plainText(const Descriptor& of);
// The same as a view, of the descriptor's bytes or of `room`.
std::optional<std::string_view> plainText(const Descriptor& of, std::string& room);

// A name given to an item in a specifier, read as the platform reads a display
// name: it is split at ":", each piece one folder further down; empty pieces
// and "." are left out; "/" inside a piece is ":" in the file-system name.
// Nothing for a name with a ".." piece or a NUL, which names no item below
// its container. The pieces may be none (the name was only colons or dots).
std::optional<std::vector<std::string>> displayNamePieces(std::string_view name);
// Whether `displayNamePieces` reads the name as one plain piece, the name itself
// (or none, for "" and "."), as a split at "/" and ":" does: a name without
// either separator, a NUL or a climb. Told without splitting it.
bool isPlainDisplayName(std::string_view name);

// A piece of a colon path or display name as the file-system name it stands
// for: each "/" becomes ":".
std::string fileSystemName(std::string_view piece);

// Descriptor types that name a file and coerce to 'furl'.
bool isFile(OSType type);
// Descriptor types that carry text and coerce to 'utf8'.
bool isText(OSType type);

// The path with the links of its longest existing leading part resolved and
// the rest kept as written, made absolute and standardized by text.
std::string realPath(std::string_view path);

// The comparison form: NFC, lower case (root locale, full mapping), and the
// data-volume prefix "/System/Volumes/Data" counting as nothing.
std::string folded(std::string_view path);

// A descriptor's data; nothing for a descriptor that holds no plain bytes (a
// list, a record, an event). An empty descriptor gives an empty buffer.
std::optional<Bytes> bytes(const Descriptor& of);

// The path of a file URL written as text (the host is ignored; a query or
// fragment is cut; escapes that do not decode stay as written); nothing when
// the result is not absolute.
std::optional<std::string> pathOfFileURL(std::string_view url);

// One look at the file system for one decision of the gate. While a `OneLook`
// lives on a thread, every path resolved on that thread is read once: the
// real path of each folder on the way, what each item is and where each link
// points are asked the first time and taken from memory after. Ten documents
// in one folder then cost one walk of that folder, not ten, and every check
// of the decision judges the same state of the file system. A look must not
// outlive its decision: the next event has to see what changed since. Looks
// nest; the innermost one answers.
class OneLook {
  public:
    OneLook();
    ~OneLook();
    OneLook(const OneLook&) = delete;
    OneLook& operator=(const OneLook&) = delete;

    // What `lstat` told about a path: its error, or its kind and size.
    struct Item {
        int error = 0;
        mode_t mode = 0;
        off_t size = 0;
    };

    // What one look may hold. Every leading part of a path is kept, so a
    // path of n names costs n² bytes: without a bound, an event with long
    // paths would have the broker fill the machine's memory.
    static constexpr size_t mostMemory = size_t{64} << 20;
    // Thrown when a decision asks the look to hold more; the gate refuses
    // the event.
    struct Exhausted : std::bad_alloc {
        const char* what() const noexcept override { return "a look read more than one decision may"; }
    };

    // The look of this thread; nothing outside a decision.
    static OneLook* current();

    // No look for a while: what the gate does once it has decided (sending
    // the event, opening documents and waiting for them to show) reads the
    // file system as it is at each moment.
    class Pause {
      public:
        Pause();
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

      private:
        OneLook* paused_;
    };

    // `isTidy`, asked once per path.
    bool tidy(std::string_view path);
    // The platform's `realpath`, asked once per path. The view lasts as
    // long as the look.
    std::optional<std::string_view> realpathOf(std::string_view path);
    // The longest leading part of a tidy path that resolves (the root always
    // does) and its real path: the rest of the path lies below it as written.
    struct Existing {
        std::string_view part;
        std::string_view real;
    };
    Existing firstExisting(std::string_view tidyPath);
    const Item& item(std::string_view path);
    // The target a symbolic link holds, as written; nothing for anything else.
    std::optional<std::string_view> linkTarget(std::string_view path);

    // The closed-place checks' reading of a path, kept for the rest of the
    // decision: its folded forms, nothing when they cannot be known.
    using Forms = std::optional<std::vector<std::string>>;
    const Forms* foldedForms(std::string_view path);
    const Forms& keepFoldedForms(std::string_view path, Forms forms);

    // How far a walk through links got at the end of a leading part of a
    // path: the folder reached and the links followed on the way.
    struct Walked {
        std::string_view resolved;
        int hops = 0;
    };
    std::optional<Walked> walked(std::string_view part);
    void keepWalked(std::string_view part, std::string_view resolved, int hops);

  private:
    // Everything the look has learnt about one path, found with one lookup.
    struct Entry;

    Entry& entry(std::string_view path);
    Entry* known(std::string_view path);
    Entry* recent(std::string_view path);
    void remember(Entry* entry);
    bool tidyOf(Entry& of);
    Entry* find(std::string_view path, uint64_t hash) const;
    std::optional<std::string_view> resolve(Entry& of);
    const Item& itemOf(Entry& of);
    Item lookUp(std::string_view path);
    void openFolder(std::string_view folder);
    std::string_view text(std::string_view of);

    // The heap, up to `mostMemory`.
    class Budget : public std::pmr::memory_resource {
      public:
        explicit Budget(size_t limit) : left_(limit) {}

      private:
        void* do_allocate(size_t bytes, size_t alignment) override;
        void do_deallocate(void* p, size_t bytes, size_t alignment) override;
        bool do_is_equal(const std::pmr::memory_resource& other) const noexcept override {
            return this == &other;
        }
        size_t left_;
    };

    OneLook* outer_;
    Budget budget_{mostMemory};
    // Enough for a decision that names a few dozen paths; more comes from the budget.
    alignas(std::max_align_t) std::byte initial_[16384];
    std::pmr::monotonic_buffer_resource memory_{initial_, sizeof initial_, &budget_};
    // Open addressing over entries that live in the look's memory, so that
    // an entry stays where it is while the table grows.
    Entry** slots_ = nullptr;
    size_t capacity_ = 0;
    size_t count_ = 0;
    Entry* last_ = nullptr;
    Entry* before_ = nullptr;
    // Folders the kernel walked to in one step and keeps open for looking into them.
    size_t openFolders_ = 0;
    // Set while the walk resolves the folders of a path the kernel did not open.
    bool walking_ = false;
};

// The platform's `realpath`, through the thread's look when there is one.
std::optional<std::string> realpathOf(const std::string& path);
// `lstat`, through the thread's look when there is one.
OneLook::Item itemAt(const std::string& path);

// Absolute, without empty, "." or ".." components and without a final "/",
// shorter than PATH_MAX: the form in which the real path of a path is its
// folder's real path and its last name, unless that name is a link.
bool isTidy(std::string_view path);

// A path made absolute against the working folder, with "." and empty
// components removed and ".." resolved by text; links are not looked at.
std::string standardized(std::string_view path);

}  // namespace corvane::ClosedFiles
