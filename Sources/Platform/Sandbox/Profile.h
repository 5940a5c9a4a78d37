#pragma once

// The sandbox profile as this program writes it, read back into rules. The reader knows exactly the
// forms the script box writes; any other text is not a profile it can enforce, and is refused.

#include <bitset>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::Sandbox {

// A pattern for one path component: a sequence of atoms, each a set of bytes repeated between
// `least` and `most` times (most 0 meaning without limit).
class NamePattern {
  public:
    struct Atom {
        std::bitset<256> bytes;
        unsigned least = 1;
        unsigned most = 1;
    };

    NamePattern() = default;
    explicit NamePattern(std::vector<Atom> atoms) : atoms_(std::move(atoms)) {}

    bool matches(std::string_view name) const;

  private:
    std::vector<Atom> atoms_;
};

enum class FilterKind {
    subpath,  // the path and everything beneath it
    literal,  // the path itself
    pattern,  // the entries of `path` whose names match `name`
    beside,   // the entries of `path` whose names begin with `prefix`, and everything beneath them
    // The process folders in `path` (the process file system) of every process but the one whose id
    // is `prefix`, and everything beneath them, those of processes started later included.
    otherProcesses,
};

struct Filter {
    FilterKind kind = FilterKind::subpath;
    std::string path;    // absolute, without "." or ".." components, without a trailing "/" but for "/"
    std::string prefix;  // beside only
    NamePattern name;    // pattern only
};

struct Denial {
    bool reads = false;
    bool writes = false;
    Filter filter;
};

struct Profile {
    // Denials of reading and writing; the fixed header (no programs, no forking, no Launch Services)
    // is always present in a profile that reads, so it is not kept.
    std::vector<Denial> denials;
    // The only places writing is allowed, before the denials take their share.
    std::vector<Filter> writable;
    // (deny process-info* (target others)): what other processes are, hold and do stays unreadable.
    bool othersHidden = false;

    static std::optional<Profile> read(std::string_view text);
};

}  // namespace corvane::Sandbox
