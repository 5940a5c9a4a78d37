/*
 * Parses the text of a sandbox profile into a Profile, accepting a small fixed set of forms and
 * refusing the whole text on anything else. Reader turns the text into a tree of Node values, and
 * Profile::read walks that tree: five header forms in fixed order, then the deny rules. The filter
 * helpers turn the last item of a rule into a Filter, and an empty optional from them means "not
 * this form", so the caller can try the next one. Regular expressions become a folder plus a
 * NamePattern, which NamePattern::matches later runs against a single name.
 */
#include "Platform/Sandbox/Profile.h"

#include <cstddef>
#include <utility>

namespace corvane::Sandbox {

namespace {

// Deeper than any form the profile holds; text nested further is not ours.
constexpr int maximumDepth = 32;

// One parsed datum. A list uses items and leaves text empty; the other kinds use text alone. The
// text is a copy, so a tree does not depend on the buffer it was read from.
struct Node {
    enum class Kind { list, symbol, string, raw };
    Kind kind = Kind::list;
    std::string text;
    std::vector<Node> items;
};

// "-" and "*" belong to operation names such as file-read*. The ranges are spelled out so that the
// locale has no say.
bool isSymbolByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '*';
}

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Recursive descent over text_, with at_ at the first unread byte. It holds only a view, so the
// text must outlive the reader. After a failure at_ is left where it stopped, and the caller drops
// the whole result.
class Reader {
  public:
    explicit Reader(std::string_view text) : text_(text) {}

    // Reads to the end of the text. Blank text gives an empty vector, not a failure; a bare symbol
    // or string outside a list is refused.
    std::optional<std::vector<Node>> forms() {
        std::vector<Node> result;
        for (;;) {
            skipBlanks();
            if (at_ == text_.size()) return result;
            if (text_[at_] != '(') return std::nullopt;
            auto node = datum(0);
            if (!node) return std::nullopt;
            result.push_back(std::move(*node));
        }
    }

  private:
    void skipBlanks() {
        while (at_ < text_.size() && isBlank(text_[at_])) ++at_;
    }

    std::optional<Node> datum(int depth) {
        // The depth limit bounds the recursion between datum and list: lists at depths 0 to 31 can
        // be read, and a datum at depth 32 fails the whole text.
        if (depth >= maximumDepth || at_ >= text_.size()) return std::nullopt;
        const char c = text_[at_];
        if (c == '(') return list(depth);
        if (c == '"') return string();
        if (c == '#') return raw();
        if (isSymbolByte(c)) return symbol();
        return std::nullopt;
    }

    std::optional<Node> list(int depth) {
        Node node;
        ++at_;
        for (;;) {
            skipBlanks();
            // The text ended before the closing parenthesis.
            if (at_ >= text_.size()) return std::nullopt;
            if (text_[at_] == ')') {
                ++at_;
                return node;
            }
            auto item = datum(depth + 1);
            if (!item) return std::nullopt;
            node.items.push_back(std::move(*item));
        }
    }

    // The script box escapes only backslashes and double quotes; any other escape is not its text.
    std::optional<Node> string() {
        Node node{Node::Kind::string, {}, {}};
        ++at_;
        while (at_ < text_.size()) {
            char c = text_[at_++];
            if (c == '"') return node;
            // A path is handed to the system as a NUL-terminated string, so a NUL inside would cut
            // it short.
            if (c == '\0') return std::nullopt;
            if (c == '\\') {
                if (at_ >= text_.size()) return std::nullopt;
                c = text_[at_++];
                if (c != '\\' && c != '"') return std::nullopt;
            }
            node.text.push_back(c);
        }
        return std::nullopt;
    }

    // A regular expression literal: its text runs unescaped to the next double quote.
    std::optional<Node> raw() {
        // Only a "#" directly followed by a double quote starts a literal.
        if (at_ + 1 >= text_.size() || text_[at_ + 1] != '"') return std::nullopt;
        at_ += 2;
        const std::size_t end = text_.find('"', at_);
        if (end == std::string_view::npos) return std::nullopt;
        // Backslashes stay in the text, since patternFilter interprets them.
        Node node{Node::Kind::raw, std::string(text_.substr(at_, end - at_)), {}};
        if (node.text.find('\0') != std::string::npos) return std::nullopt;
        at_ = end + 1;
        return node;
    }

    std::optional<Node> symbol() {
        const std::size_t start = at_;
        while (at_ < text_.size() && isSymbolByte(text_[at_])) ++at_;
        return Node{Node::Kind::symbol, std::string(text_.substr(start, at_ - start)), {}};
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

bool isSymbol(const Node& node, std::string_view text) {
    return node.kind == Node::Kind::symbol && node.text == text;
}

// A list whose items are all symbols, equal to `words`.
bool isForm(const Node& node, std::initializer_list<std::string_view> words) {
    // Comparing the sizes first keeps the indexing below in range.
    if (node.kind != Node::Kind::list || node.items.size() != words.size()) return false;
    std::size_t i = 0;
    for (const auto word : words) {
        if (!isSymbol(node.items[i++], word)) return false;
    }
    return true;
}

// Paths are compared as the kernel walks them, so a path must name each component once and plainly:
// "." and ".." would make a rule's text differ from the place it guards.
bool isPlainPath(std::string_view path) {
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
    // The root has no components; the loop would see one empty part and refuse it.
    if (path == "/") return true;
    std::size_t start = 1;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string_view part =
            path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        // An empty part comes from a doubled or a trailing slash: "/a/" yields "a" and then "",
        // and is refused.
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

// Reads (word "path"). A wrong shape and a path that is not plain give the same empty result, so a
// caller that runs out of other forms refuses the profile.
std::optional<std::string> pathOf(const Node& form, std::string_view word) {
    if (form.kind != Node::Kind::list || form.items.size() != 2 || !isSymbol(form.items[0], word)) {
        return std::nullopt;
    }
    const Node& argument = form.items[1];
    if (argument.kind != Node::Kind::string || !isPlainPath(argument.text)) return std::nullopt;
    return argument.text;
}

// Bytes that may not stand for themselves in an expression. patternFilter handles the backslash,
// "." and "[" before asking, so the rest, groups and alternation among them, is refused unless
// escaped.
bool isMeta(char c) {
    static const std::string_view meta = ".[]()*+?{}|^$\\";
    return meta.find(c) != std::string_view::npos;
}

std::bitset<256> single(char c) {
    std::bitset<256> set;
    // Without the cast, a byte of 0x80 or more could be a negative char and turn into an index far
    // outside the set.
    set.set(static_cast<unsigned char>(c));
    return set;
}

// Reads a bracket expression into the set of bytes it accepts. On entry `at` is just past "[", on
// success just past "]". For example "0-9]" sets the ten bytes '0' to '9', and "^/]" sets the 255
// bytes other than "/".
std::optional<std::bitset<256>> bracket(std::string_view text, std::size_t& at) {
    std::bitset<256> set;
    bool negated = false;
    if (at < text.size() && text[at] == '^') {
        negated = true;
        ++at;
    }
    bool any = false;
    while (at < text.size() && text[at] != ']') {
        auto member = [&]() -> std::optional<unsigned char> {
            char c = text[at++];
            if (c == '\\') {
                if (at >= text.size()) return std::nullopt;
                c = text[at++];
            } else if (c == '[') {
                // An unescaped "[" inside the brackets is refused, which also rules out named
                // classes such as [:digit:].
                return std::nullopt;
            }
            return static_cast<unsigned char>(c);
        };
        const auto low = member();
        if (!low) return std::nullopt;
        unsigned char high = *low;
        // A "-" right before "]" is an ordinary member, so "a-]" accepts 'a' and '-'.
        if (at + 1 < text.size() && text[at] == '-' && text[at + 1] != ']') {
            ++at;
            const auto end = member();
            if (!end || *end < *low) return std::nullopt;
            high = *end;
        }
        // The counter is wider than a byte so that a range ending at 255 still terminates.
        for (unsigned b = *low; b <= high; ++b) set.set(b);
        any = true;
    }
    // Either the "]" is missing or the brackets are empty.
    if (at >= text.size() || !any) return std::nullopt;
    ++at;
    return negated ? ~set : set;
}

// Reads an anchored expression such as ^/dev/ttys[0-9]+$ into a folder and a pattern for the names
// directly inside it. Literal atoms up to the last "/" before anything else make the folder.
std::optional<Filter> patternFilter(std::string_view text) {
    if (text.size() < 2 || text.front() != '^' || text.back() != '$') return std::nullopt;
    // Here the final "$" is escaped, so it would be a literal and not the anchor.
    if (text.size() >= 3 && text[text.size() - 2] == '\\') return std::nullopt;
    const std::string_view body = text.substr(1, text.size() - 2);
    std::vector<NamePattern::Atom> atoms;
    // Runs parallel to atoms: true where the atom accepts exactly one byte, exactly once. Only
    // such atoms can become part of the folder's text.
    std::vector<bool> plain;
    std::size_t at = 0;
    while (at < body.size()) {
        NamePattern::Atom atom;
        const char c = body[at++];
        if (c == '\\') {
            if (at >= body.size()) return std::nullopt;
            atom.bytes = single(body[at++]);
        } else if (c == '.') {
            atom.bytes.set();
        } else if (c == '[') {
            auto set = bracket(body, at);
            if (!set) return std::nullopt;
            atom.bytes = *set;
        } else if (isMeta(c)) {
            return std::nullopt;
        } else {
            atom.bytes = single(c);
        }
        bool once = true;
        // One quantifier at most is taken; in "a**" the second "*" starts the next round and is
        // refused as a meta character.
        if (at < body.size() && (body[at] == '*' || body[at] == '+' || body[at] == '?')) {
            once = false;
            const char quantifier = body[at++];
            if (quantifier == '*') {
                // A `most` of 0 stands for no upper limit.
                atom.least = 0;
                atom.most = 0;
            } else if (quantifier == '?') {
                atom.least = 0;
            } else {
                // One required, then any number more.
                atoms.push_back(atom);
                plain.push_back(false);
                atom.least = 0;
                atom.most = 0;
            }
        }
        atoms.push_back(atom);
        plain.push_back(once && atom.bytes.count() == 1);
    }
    // For ^/dev/ttys[0-9]+$ the first nine atoms, "/dev/ttys", are plain. The last "/" among them
    // is at index 4, so the folder is "/dev" and the name keeps six atoms: t, t, y, s, one digit,
    // and any number of further digits.
    std::size_t leading = 0;
    while (leading < atoms.size() && plain[leading]) ++leading;
    std::size_t lastSlash = atoms.size();
    for (std::size_t i = 0; i < leading; ++i) {
        if (atoms[i].bytes.test('/')) lastSlash = i;
    }
    // No literal "/" was found, or nothing follows the last one and the name would be empty.
    if (lastSlash == atoms.size() || lastSlash + 1 == atoms.size()) return std::nullopt;
    std::string folder;
    for (std::size_t i = 0; i < lastSlash; ++i) {
        // Each of these atoms has a single bit set, so it adds one character.
        for (unsigned b = 0; b < 256; ++b) {
            if (atoms[i].bytes.test(b)) folder.push_back(static_cast<char>(b));
        }
    }
    // The only slash was the leading one, as in ^/x$, so the folder is the root.
    if (folder.empty()) folder.push_back('/');
    if (!isPlainPath(folder)) return std::nullopt;
    std::vector<NamePattern::Atom> name(atoms.begin() + static_cast<std::ptrdiff_t>(lastSlash) + 1,
                                        atoms.end());
    // A "/" the name must hold would reach below the folder; the profile has no such pattern.
    for (const auto& atom : name) {
        if (atom.least > 0 && atom.bytes.count() == 1 && atom.bytes.test('/')) return std::nullopt;
    }
    Filter filter;
    filter.kind = FilterKind::pattern;
    filter.path = std::move(folder);
    filter.name = NamePattern(std::move(name));
    return filter;
}

// (regex (string-append "^" (regex-quote "P") "[^/]*$")): P and every name beginning with it in P's
// folder.
std::optional<Filter> besideFilter(const Node& form) {
    if (form.kind != Node::Kind::list || form.items.size() != 2 || !isSymbol(form.items[0], "regex")) {
        return std::nullopt;
    }
    const Node& append = form.items[1];
    if (append.kind != Node::Kind::list || append.items.size() != 4 ||
        !isSymbol(append.items[0], "string-append")) {
        return std::nullopt;
    }
    const Node& start = append.items[1];
    const Node& quote = append.items[2];
    const Node& end = append.items[3];
    if (start.kind != Node::Kind::string || start.text != "^" || end.kind != Node::Kind::string ||
        end.text != "[^/]*$") {
        return std::nullopt;
    }
    if (quote.kind != Node::Kind::list || quote.items.size() != 2 ||
        !isSymbol(quote.items[0], "regex-quote") || quote.items[1].kind != Node::Kind::string) {
        return std::nullopt;
    }
    const std::string& path = quote.items[1].text;
    // The leading "/" also guarantees that rfind below finds one.
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
    const std::size_t slash = path.rfind('/');
    Filter filter;
    filter.kind = FilterKind::beside;
    // "/home/u/.conf" gives the folder "/home/u" and the prefix ".conf"; "/x" gives "/" and "x". A
    // path ending in "/" gives an empty prefix, which every name begins with.
    filter.path = slash == 0 ? std::string("/") : path.substr(0, slash);
    filter.prefix = path.substr(slash + 1);
    if (!isPlainPath(filter.path)) return std::nullopt;
    return filter;
}

// One place where writing is allowed: a subtree, a single path, or a pattern of names in one
// folder.
std::optional<Filter> writableFilter(const Node& form) {
    if (auto path = pathOf(form, "subpath")) return Filter{FilterKind::subpath, std::move(*path), {}, {}};
    if (auto path = pathOf(form, "literal")) return Filter{FilterKind::literal, std::move(*path), {}, {}};
    if (form.kind == Node::Kind::list && form.items.size() == 2 && isSymbol(form.items[0], "regex") &&
        form.items[1].kind == Node::Kind::raw) {
        return patternFilter(form.items[1].text);
    }
    return std::nullopt;
}

// (require-not (require-any F ...)): the filters of the only places writing is allowed.
std::optional<std::vector<Filter>> writableFilters(const Node& form) {
    if (form.kind != Node::Kind::list || form.items.size() != 2 || !isSymbol(form.items[0], "require-not")) {
        return std::nullopt;
    }
    const Node& any = form.items[1];
    if (any.kind != Node::Kind::list || any.items.empty() || !isSymbol(any.items[0], "require-any")) {
        return std::nullopt;
    }
    std::vector<Filter> filters;
    // Item 0 is the word require-any. With nothing after it the result is an empty list, which
    // differs from an absent one: the rule is there and allows writing nowhere.
    for (std::size_t i = 1; i < any.items.size(); ++i) {
        auto filter = writableFilter(any.items[i]);
        if (!filter) return std::nullopt;
        filters.push_back(std::move(*filter));
    }
    return filters;
}

}  // namespace

// Runs all possible positions in the pattern side by side, so there is no backtracking and the
// work is bounded by name length times atom count. State i means that the first i atoms are
// satisfied; state `count` is a full match. With a digit followed by any number of digits, "12"
// goes from state 0 to states 1 and 2, then to 1 and 2 again, and matches; the empty name stays in
// state 0 and does not.
bool NamePattern::matches(std::string_view name) const {
    const std::size_t count = atoms_.size();
    std::vector<char> now(count + 1, 0);
    std::vector<char> next(count + 1, 0);
    // Adds the states reached by skipping optional atoms. One pass upwards is enough, because a
    // skip leads only to the next higher state.
    auto close = [&](std::vector<char>& states) {
        for (std::size_t i = 0; i < count; ++i) {
            if (states[i] && atoms_[i].least == 0) states[i + 1] = 1;
        }
    };
    now[0] = 1;
    close(now);
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        // After the swap below, this vector still holds the states of an earlier byte.
        std::fill(next.begin(), next.end(), 0);
        bool alive = false;
        for (std::size_t i = 0; i < count; ++i) {
            if (!now[i] || !atoms_[i].bytes.test(byte)) continue;
            // An unlimited atom stays in its own state and is left only through `close`, so it
            // must have a `least` of 0. That is why patternFilter splits "+" into a required atom
            // and an optional unlimited one.
            next[atoms_[i].most == 0 ? i : i + 1] = 1;
            alive = true;
        }
        if (!alive) return false;
        close(next);
        now.swap(next);
    }
    return now[count] != 0;
}

// Returns a profile only if each form is recognised, so a rule that cannot be understood is not
// silently dropped.
std::optional<Profile> Profile::read(std::string_view text) {
    auto forms = Reader(text).forms();
    if (!forms || forms->size() < 5) return std::nullopt;
    const auto& header = *forms;
    if (!isForm(header[0], {"version", "1"}) || !isForm(header[1], {"allow", "default"}) ||
        !isForm(header[2], {"deny", "process-exec*"}) || !isForm(header[3], {"deny", "process-fork"}) ||
        !isForm(header[4], {"deny", "lsopen"})) {
        return std::nullopt;
    }
    Profile profile;
    bool sawWritable = false;
    for (std::size_t f = 5; f < forms->size(); ++f) {
        const Node& form = (*forms)[f];
        if (form.kind != Node::Kind::list || form.items.size() < 3 || !isSymbol(form.items[0], "deny")) {
            return std::nullopt;
        }
        if (form.items.size() == 3 && isSymbol(form.items[1], "process-info*") &&
            isForm(form.items[2], {"target", "others"})) {
            // The rule may appear once; a repeat refuses the profile.
            if (profile.othersHidden) return std::nullopt;
            profile.othersHidden = true;
            continue;
        }
        Denial denial;
        // The filter comes last and the operations stand between it and "deny". At most two fit:
        // in (deny file-read* file-write* (subpath "/x")) `last` is 3.
        const std::size_t last = form.items.size() - 1;
        if (last > 3) return std::nullopt;
        for (std::size_t i = 1; i < last; ++i) {
            const Node& operation = form.items[i];
            // Testing the flag as well sends a repeated operation to the refusal below.
            if (isSymbol(operation, "file-read*") && !denial.reads) {
                denial.reads = true;
            } else if (isSymbol(operation, "file-write*") && !denial.writes) {
                denial.writes = true;
            } else {
                return std::nullopt;
            }
        }
        const Node& filter = form.items[last];
        // The write allowance is tried first, since its filter is stored in the profile itself and
        // not as a denial.
        if (auto writable = writableFilters(filter)) {
            // Two such rules would each shrink the writable places; the box writes exactly one.
            if (sawWritable || denial.reads || !denial.writes) return std::nullopt;
            sawWritable = true;
            profile.writable = std::move(*writable);
            continue;
        }
        if (auto path = pathOf(filter, "subpath")) {
            denial.filter = Filter{FilterKind::subpath, std::move(*path), {}, {}};
        } else if (auto beside = besideFilter(filter)) {
            denial.filter = std::move(*beside);
        } else {
            return std::nullopt;
        }
        profile.denials.push_back(std::move(denial));
    }
    // Without this rule an empty `writable` could not be told from a profile that says nothing
    // about writing.
    if (!sawWritable) return std::nullopt;
    return profile;
}

}  // namespace corvane::Sandbox
