/*
 * Builds the two inputs the sandbox tests share: a real directory tree on disk and profile text
 * describing what is closed and what is writable. SandboxTree creates its files on construction
 * and removes them on destruction, so its lifetime bounds every path taken from it. A test fills a
 * Places with absolute paths, often from SandboxTree::path, and profileText turns that into one
 * string. The order of the forms in that string matters, since tests index into the parsed result.
 */
#pragma once

// A small tree of files for the sandbox tests, and the profile text the script box would write for it.

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corvane::testing {

// <root>/
//   home/notes.txt home/plan.txt home/plan.txt.bak home/Private/secret.txt
//   granted/a.txt granted/locked/inner.txt
//   temp/ outside/b.txt open.txt
//   devs/ttys1 devs/ttys22 devs/ttysx devs/ttys
//   link -> home/Private
class SandboxTree {
  public:
    explicit SandboxTree(const std::string& base = "/tmp") {
        std::string pattern = base + "/corvane-sandbox-XXXXXX";
        // mkdtemp replaces the X characters in place, so it needs a writable buffer, and the
        // pointer it returns points into pattern.
        const char* made = mkdtemp(pattern.data());
        // Links in the base are resolved first, because a closed place reached through a link is
        // refused when a plan is compiled. If mkdtemp failed, canonical throws for the missing
        // path, and nothing is created in a wrong place.
        root_ = std::filesystem::canonical(made != nullptr ? made : "/nonexistent").string();
        for (const char* folder :
             {"home", "home/Private", "granted", "granted/locked", "temp", "outside", "devs"}) {
            std::filesystem::create_directories(path(folder));
        }
        // The folders have to exist by now, since ofstream does not create them.
        for (const char* file :
             {"home/notes.txt", "home/plan.txt", "home/plan.txt.bak", "home/Private/secret.txt",
              "granted/a.txt", "granted/locked/inner.txt", "outside/b.txt", "open.txt", "devs/ttys1",
              "devs/ttys22", "devs/ttysx", "devs/ttys"}) {
            std::ofstream(path(file)) << "text";
        }
        std::filesystem::create_symlink(path("home/Private"), path("link"));
    }
    ~SandboxTree() {
        // The error_code overload reports failure without throwing, which matters in a destructor.
        // remove_all deletes the link itself and does not follow it.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would delete the same tree a second time, possibly while the other object is still in
    // use.
    SandboxTree(const SandboxTree&) = delete;
    SandboxTree& operator=(const SandboxTree&) = delete;

    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const {
        // An empty name gives the root without a trailing slash, a form the profile reader would
        // refuse.
        return relative.empty() ? root_ : root_ + "/" + relative;
    }

  private:
    std::string root_;
};

struct Places {
    std::string home;
    std::vector<std::string> reads;
    std::vector<std::string> writes;
    std::vector<std::string> files;  // the forms the box would write for closed files
    std::vector<std::string> granted;
    std::vector<std::string> temporary;
    // Inserted into the write rule as it stands, unlike the paths, so it must already be valid
    // filter text.
    std::string devices = "(literal \"/dev/null\")";
    bool othersHidden = true;
};

// Escapes only the backslash and the double quote: a"b becomes "a\"b" with its outer quotes.
inline std::string quoted(const std::string& path) {
    std::string text = "\"";
    for (const char c : path) {
        if (c == '\\' || c == '"') text += '\\';
        text += c;
    }
    return text + "\"";
}

// The script box's profile shape, written out here so that the platform's tests stand on their own.
inline std::string profileText(const Places& places) {
    std::string text = "(version 1)(allow default)(deny process-exec*)(deny process-fork)(deny lsopen)";
    if (places.othersHidden) text += "(deny process-info* (target others))";
    // These three denials are written whatever the caller asks for, so the caller's own denials
    // start at index 3.
    for (const auto& folder :
         {places.home + "/Library/Script Libraries", std::string("/Library/Script Libraries"),
          std::string("/Network/Library/Script Libraries")}) {
        text += "(deny file-read* (subpath " + quoted(folder) + "))";
    }
    std::string writable;
    for (const auto* list : {&places.granted, &places.temporary}) {
        for (const auto& folder : *list) writable += "(subpath " + quoted(folder) + ") ";
    }
    text += "(deny file-write* (require-not (require-any " + writable + places.devices + ")))";
    for (const auto& path : places.reads)
        text += "(deny file-read* file-write* (subpath " + quoted(path) + "))";
    for (const auto& path : places.files) {
        // regex-quote makes the dot in plan.txt literal, and the tail [^/]*$ extends the match to
        // longer names in the same folder, but not to anything below a slash.
        text += "(deny file-read* file-write* (regex (string-append \"^\" (regex-quote " + quoted(path) +
                ") \"[^/]*$\")))";
    }
    for (const auto& path : places.writes) text += "(deny file-write* (subpath " + quoted(path) + "))";
    return text;
}

}  // namespace corvane::testing
