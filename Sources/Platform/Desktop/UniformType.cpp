/*
 * Answers questions about a fixed list of file types by identifier, extension and ancestry. On
 * first use the constant list is turned into one shared table, with hash maps for lookup and a bit
 * set of ancestors for each type. A handle holds just an index into the list, and the table
 * numbers its rows the same way, so the order of the list carries meaning. Lookups fold the
 * caller's text to lower case and then search the maps; a conformance test reads a single bit.
 */
#include "Platform/Desktop/UniformType.h"

#include <array>
#include <bitset>
#include <cstdlib>
#include <span>
#include <string>
#include <unordered_map>

namespace corvane {

namespace {

// One row of the type list. The table keeps views into the extension text and handles give out
// views of the identifiers, so these must point at text that lives as long as the program, as
// string literals do.
struct Declaration {
    std::string_view identifier;
    std::string_view parents;     // direct parents, separated by blanks
    std::string_view extensions;  // lower case, separated by blanks
};

// A type owns the bit at its own index in an ancestor set, so indices 0 to 191 fit. The
// static_assert behind the list stops the build when the rows outgrow this number.
constexpr size_t typeCount = 192;  // room in the conformance sets

// The system-declared types, parents before children. Where several types
// claim an extension, the first one listed wins.
std::span<const Declaration> declarations() {
    // The array is static so that the returned span stays valid after the call. A new row must
    // stand below the rows of all its parents, or building the table aborts.
    static constexpr Declaration list[] = {
        // The roots and the shapes of items on disk.
        {"public.item", "", ""},
        {"public.content", "", ""},
        {"public.data", "public.item", ""},
        {"public.directory", "public.item", ""},
        {"public.folder", "public.directory", ""},
        {"public.volume", "public.folder", ""},
        {"com.apple.package", "public.directory", ""},
        {"com.apple.bundle", "public.directory", ""},
        {"public.symlink", "public.item", ""},
        {"com.apple.alias-file", "public.data", ""},
        {"public.composite-content", "public.content", ""},

        // Text.
        {"public.text", "public.data public.content", ""},
        {"public.plain-text", "public.text", "txt text"},
        {"public.utf8-plain-text", "public.plain-text", ""},
        {"public.utf16-plain-text", "public.plain-text", ""},
        {"public.rtf", "public.text", "rtf"},
        {"com.apple.rtfd", "com.apple.package public.composite-content", "rtfd"},
        {"com.apple.flat-rtfd", "public.data public.composite-content", ""},
        {"public.html", "public.text", "html htm"},
        {"public.xml", "public.text", "xml"},
        {"public.json", "public.text", "json"},
        {"public.yaml", "public.text", "yaml yml"},
        {"public.delimited-values-text", "public.text", ""},
        {"public.comma-separated-values-text", "public.delimited-values-text", "csv"},
        {"public.tab-separated-values-text", "public.delimited-values-text", "tsv"},
        {"net.daringfireball.markdown", "public.utf8-plain-text", "md markdown"},
        {"public.vcard", "public.text", "vcf"},
        {"com.adobe.pdf", "public.data public.composite-content", "pdf"},

        // Images.
        {"public.image", "public.data public.content", ""},
        {"public.jpeg", "public.image", "jpg jpeg"},
        {"public.png", "public.image", "png"},
        {"public.tiff", "public.image", "tif tiff"},
        {"com.compuserve.gif", "public.image", "gif"},
        {"com.microsoft.bmp", "public.image", "bmp"},
        {"public.heif-standard", "public.image", ""},
        {"public.heic", "public.heif-standard", "heic"},
        {"public.heif", "public.heif-standard", "heif"},
        {"org.webmproject.webp", "public.image", "webp"},
        {"public.svg-image", "public.image", "svg"},
        {"com.apple.icns", "public.image", "icns"},

        // Sound and pictures that move.
        {"public.audiovisual-content", "public.data public.content", ""},
        {"public.movie", "public.audiovisual-content", ""},
        {"public.video", "public.movie", ""},
        {"public.mpeg-4", "public.movie", "mp4"},
        {"com.apple.quicktime-movie", "public.movie", "mov qt"},
        {"com.apple.m4v-video", "public.movie", "m4v"},
        {"public.avi", "public.movie", "avi"},
        {"public.mpeg", "public.movie", "mpg mpeg"},
        {"public.audio", "public.audiovisual-content", ""},
        {"public.mp3", "public.audio", "mp3"},
        {"public.mpeg-4-audio", "public.mpeg-4 public.audio", "m4a"},
        {"com.microsoft.waveform-audio", "public.audio", "wav"},
        {"public.aiff-audio", "public.audio", "aiff aif"},
        {"org.xiph.flac", "public.audio", "flac"},

        // Office documents, old and new, and their macro-carrying variants.
        {"public.spreadsheet", "public.content", ""},
        {"public.presentation", "public.composite-content", ""},
        {"com.microsoft.word.doc", "public.data public.composite-content", "doc"},
        {"org.openxmlformats.wordprocessingml.document", "public.data public.composite-content", "docx"},
        {"org.openxmlformats.wordprocessingml.document.macroenabled", "public.data public.composite-content",
         "docm"},
        {"org.openxmlformats.wordprocessingml.template", "public.data public.composite-content", "dotx"},
        {"org.openxmlformats.wordprocessingml.template.macroenabled", "public.data public.composite-content",
         "dotm"},
        {"com.microsoft.excel.xls", "public.data public.spreadsheet", "xls"},
        {"org.openxmlformats.spreadsheetml.sheet", "public.data public.spreadsheet", "xlsx"},
        {"org.openxmlformats.spreadsheetml.sheet.macroenabled", "public.data public.spreadsheet", "xlsm"},
        {"org.openxmlformats.spreadsheetml.template", "public.data public.spreadsheet", "xltx"},
        {"org.openxmlformats.spreadsheetml.template.macroenabled", "public.data public.spreadsheet", "xltm"},
        {"com.microsoft.excel.sheet.binary.macroenabled", "public.data public.spreadsheet", "xlsb"},
        {"com.microsoft.powerpoint.ppt", "public.data public.presentation", "ppt"},
        {"org.openxmlformats.presentationml.presentation", "public.data public.presentation", "pptx"},
        {"org.openxmlformats.presentationml.presentation.macroenabled", "public.data public.presentation",
         "pptm"},
        {"org.openxmlformats.presentationml.slideshow", "public.data public.presentation", "ppsx"},
        {"org.openxmlformats.presentationml.slideshow.macroenabled", "public.data public.presentation",
         "ppsm"},
        {"org.openxmlformats.presentationml.template", "public.data public.presentation", "potx"},
        {"org.openxmlformats.presentationml.template.macroenabled", "public.data public.presentation",
         "potm"},
        {"org.oasis-open.opendocument.text", "public.data public.composite-content", "odt"},
        {"org.oasis-open.opendocument.spreadsheet", "public.data public.spreadsheet", "ods"},
        {"org.oasis-open.opendocument.presentation", "public.data public.presentation", "odp"},
        // Current versions of iWork save a document as one file, not a package.
        {"com.apple.iwork.pages.pages", "public.data public.composite-content", "pages"},
        {"com.apple.iwork.numbers.numbers", "public.data public.spreadsheet", "numbers"},
        {"com.apple.iwork.keynote.key", "public.data public.presentation", "key"},

        // Archives, disk images and installers.
        {"public.archive", "public.data", ""},
        {"public.zip-archive", "public.data public.archive", "zip"},
        {"org.gnu.gnu-zip-archive", "public.data public.archive", "gz gzip"},
        {"public.tar-archive", "public.data public.archive", "tar"},
        {"org.idpf.epub-container", "public.zip-archive public.composite-content", "epub"},
        {"public.disk-image", "public.data public.archive", ""},
        {"com.apple.disk-image-udif", "public.disk-image", "dmg"},
        {"public.iso-image", "public.disk-image", "iso"},
        {"com.apple.installer-package-archive", "public.data public.archive", "pkg mpkg"},

        // Programs: source code, scripts, executables and applications.
        {"public.executable", "public.item", ""},
        {"public.unix-executable", "public.data public.executable", ""},
        {"public.source-code", "public.plain-text", ""},
        {"public.script", "public.source-code", ""},
        {"public.shell-script", "public.script", "sh"},
        {"public.zsh-script", "public.shell-script", "zsh"},
        {"public.bash-script", "public.shell-script", "bash"},
        {"public.csh-script", "public.shell-script", "csh"},
        {"public.python-script", "public.shell-script", "py"},
        {"public.perl-script", "public.shell-script", "pl pm"},
        {"public.ruby-script", "public.shell-script", "rb"},
        {"public.php-script", "public.shell-script", "php"},
        {"com.apple.terminal.shell-script", "public.shell-script", "command"},
        {"com.netscape.javascript-source", "public.source-code public.executable", "js"},
        {"public.c-source", "public.source-code", "c"},
        {"public.c-header", "public.source-code", "h"},
        {"public.c-plus-plus-source", "public.source-code", "cpp cc cxx"},
        {"public.objective-c-source", "public.source-code", "m"},
        {"public.swift-source", "public.source-code", "swift"},
        {"public.assembly-source", "public.source-code", "s"},
        {"com.sun.java-source", "public.source-code", "java"},
        {"com.apple.applescript.script", "public.script public.data", "scpt"},
        {"com.apple.applescript.text", "public.script", "applescript"},
        {"com.apple.applescript.script-bundle", "public.script com.apple.bundle com.apple.package", "scptd"},
        {"com.apple.automator-workflow", "com.apple.bundle com.apple.package", "workflow"},
        {"com.apple.application", "public.executable", ""},
        {"com.apple.application-bundle", "com.apple.application com.apple.bundle com.apple.package", "app"},
    };
    static_assert(std::size(list) <= typeCount);
    return list;
}

using Ancestors = std::bitset<typeCount>;

// Lower-cases ASCII into a buffer on the stack; identifiers and extensions of
// declared types are ASCII, so anything else names no declared type.
class AsciiKey {
  public:
    // Leaves the key invalid when the text is longer than the buffer or holds a byte outside
    // ASCII. The size and the valid flag are set last, so a loop left halfway never exposes a
    // partly filled buffer.
    explicit AsciiKey(std::string_view text) {
        if (text.size() > buffer_.size()) return;
        for (size_t i = 0; i < text.size(); ++i) {
            // Where char is signed, a byte such as 0xC3 would be negative and slip past the range
            // test; as unsigned char it is 195 and is caught.
            const auto c = static_cast<unsigned char>(text[i]);
            if (c >= 0x80) return;
            buffer_[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        size_ = text.size();
        valid_ = true;
    }
    // The view points into this object's own buffer, so it is good only while the key lives.
    // Lookups therefore hold the key in a local variable until the search is done.
    std::optional<std::string_view> view() const {
        if (!valid_) return std::nullopt;
        return std::string_view(buffer_.data(), size_);
    }

  private:
    // Each declared identifier must fit in here and be ASCII, since the table's constructor takes
    // the view without testing it.
    std::array<char, 96> buffer_{};
    size_t size_ = 0;
    bool valid_ = false;
};

// Passes the words on in order, as views into the given text: "jpg jpeg" yields "jpg", then
// "jpeg", and empty text makes no call. Two blanks in a row would yield an empty word, so the rows
// separate words by exactly one.
template <class Each>
void forEachWord(std::string_view words, Each each) {
    while (!words.empty()) {
        const size_t blank = words.find(' ');
        // With no blank left, find returns npos and substr takes the whole rest, which is the last
        // word.
        each(words.substr(0, blank));
        if (blank == std::string_view::npos) break;
        words.remove_prefix(blank + 1);
    }
}

// The lookup form of the list, filled by the constructor and only read afterwards through the
// const reference from table().
struct Table {
    // The keys of byIdentifier are views into these strings, so the vector must not grow or change
    // once that map is filled. A copied Table would hold keys that still point into the original.
    std::vector<std::string> lowered;  // identifiers in lower case, by index
    std::unordered_map<std::string_view, uint16_t> byIdentifier;
    // One extension may be claimed by several types, hence a vector. The keys are views of the
    // list's literals and are stored unfolded, so an extension written there with a capital could
    // not be found.
    std::unordered_map<std::string_view, std::vector<uint16_t>> byExtension;  // in table order
    std::vector<std::vector<uint16_t>> parents;
    std::vector<Ancestors> ancestors;  // each type and everything it conforms to
    // Filled as the constructor's last step, once identifiers can be looked up.
    std::optional<uint16_t> package;

    // The steps build on one another: identifiers are lowered, then mapped to indices, and parents
    // are resolved last, through that map.
    Table() {
        const auto declared = declarations();
        const auto count = static_cast<uint16_t>(declared.size());
        lowered.reserve(count);
        // The key is a temporary that lives until the end of this statement; emplace_back copies
        // its characters into a string before it goes.
        for (const Declaration& d : declared) lowered.emplace_back(*AsciiKey(d.identifier).view());
        // For a repeated identifier emplace keeps the earlier entry, so the later row could not be
        // reached by name.
        for (uint16_t i = 0; i < count; ++i) byIdentifier.emplace(lowered[i], i);
        parents.resize(count);
        ancestors.resize(count);
        // Rows are visited by rising index, so the claimants of an extension are stored in table
        // order, which forExtension relies on to let the earliest win.
        for (uint16_t i = 0; i < count; ++i)
            forEachWord(declared[i].extensions, [&](std::string_view e) { byExtension[e].push_back(i); });
        // One pass is enough because a parent's set is complete before a child reads it. For
        // public.jpeg, the set of public.image already holds four bits (itself, public.data,
        // public.content and public.item), and the child's own bit makes five.
        for (uint16_t i = 0; i < count; ++i) {
            ancestors[i].set(i);
            forEachWord(declared[i].parents, [&](std::string_view p) {
                // The parent's name is searched as written, while the map's keys are lower case,
                // so rows must spell their parents in lower case.
                const auto found = byIdentifier.find(p);
                // Parents come first in the table; a slip here is a broken build, not a runtime state.
                if (found == byIdentifier.end() || found->second >= i) std::abort();
                parents[i].push_back(found->second);
                // Several parents merge their sets: public.mpeg-4-audio ends up conforming to both
                // public.movie and public.audio.
                ancestors[i] |= ancestors[found->second];
            });
        }
        package = byIdentifier.at("com.apple.package");
    }
};

// The static is built on the first call, once even when several threads arrive together. A row
// with an unknown or misplaced parent therefore shows at the first lookup, not when the source is
// compiled.
const Table& table() {
    static const Table built;
    return built;
}

// Aborts on a missing identifier because the accessors that use it return a plain UniformType and
// have no way to report a failure.
UniformType known(std::string_view identifier) {
    auto type = UniformType::withIdentifier(identifier);
    if (!type) std::abort();  // a name below that the table lacks
    return *type;
}

}  // namespace

// "Public.JPEG" and "public.jpeg" fold to the same key and give equal handles. Text that makes no
// valid key returns before the table is touched.
std::optional<UniformType> UniformType::withIdentifier(std::string_view identifier) {
    const AsciiKey key(identifier);
    if (!key.view()) return std::nullopt;
    const Table& t = table();
    const auto found = t.byIdentifier.find(*key.view());
    if (found == t.byIdentifier.end()) return std::nullopt;
    return UniformType(found->second);
}

// Walks the types that claim the extension and returns the first that conforms. With package() as
// the target, "app" gives com.apple.application-bundle, but "pages" gives nothing, since its row
// descends from public.data and not from com.apple.package. The extension is expected without its
// dot: ".txt" matches no key.
std::optional<UniformType> UniformType::forExtension(std::string_view extension,
                                                     const UniformType& conformingTo) {
    const AsciiKey key(extension);
    if (extension.empty() || !key.view()) return std::nullopt;
    const Table& t = table();
    const auto found = t.byExtension.find(*key.view());
    if (found == t.byExtension.end()) return std::nullopt;
    for (uint16_t index : found->second) {
        const UniformType candidate(index);
        if (candidate.conforms(conformingTo)) return candidate;
    }
    return std::nullopt;
}

// Reads the list and not the lowered copies, so the declared spelling is kept.
std::string_view UniformType::identifier() const {
    return declarations()[index_].identifier;
}

// Splits the row's text anew on each call and keeps its order. The views point into the list's
// literals, so they outlive the returned vector.
std::vector<std::string_view> UniformType::extensions() const {
    std::vector<std::string_view> all;
    forEachWord(declarations()[index_].extensions, [&](std::string_view e) { all.push_back(e); });
    return all;
}

// Gives the direct parents in the row's order, and an empty vector for a root such as public.item.
std::vector<UniformType> UniformType::parents() const {
    std::vector<UniformType> all;
    for (uint16_t p : table().parents[index_]) all.push_back(UniformType(p));
    return all;
}

// The direction matters: the set of public.png contains the bit of public.image, so png conforms
// to image, but not the reverse.
bool UniformType::conforms(const UniformType& to) const {
    return table().ancestors[index_].test(to.index_);
}

// Tests ancestry, not the name: com.apple.rtfd is a package through its parent, while
// com.apple.flat-rtfd and com.apple.bundle are not.
bool UniformType::isPackage() const {
    const Table& t = table();
    return t.package && t.ancestors[index_].test(*t.package);
}

// Defines one static accessor. Its first call looks the handle up and keeps it, so later calls
// copy an index without hashing. A misspelt identifier compiles and aborts only when that accessor
// is first called.
#define CORVANE_KNOWN_TYPE(name, identifier)               \
    UniformType UniformType::name() {                      \
        static const UniformType type = known(identifier); \
        return type;                                       \
    }

// A further accessor needs a declaration in the class, a line here and a row in the list with this
// identifier.
CORVANE_KNOWN_TYPE(item, "public.item")
CORVANE_KNOWN_TYPE(content, "public.content")
CORVANE_KNOWN_TYPE(data, "public.data")
CORVANE_KNOWN_TYPE(directory, "public.directory")
CORVANE_KNOWN_TYPE(folder, "public.folder")
CORVANE_KNOWN_TYPE(package, "com.apple.package")
CORVANE_KNOWN_TYPE(bundle, "com.apple.bundle")
CORVANE_KNOWN_TYPE(compositeContent, "public.composite-content")
CORVANE_KNOWN_TYPE(text, "public.text")
CORVANE_KNOWN_TYPE(plainText, "public.plain-text")
CORVANE_KNOWN_TYPE(utf8PlainText, "public.utf8-plain-text")
CORVANE_KNOWN_TYPE(rtf, "public.rtf")
CORVANE_KNOWN_TYPE(rtfd, "com.apple.rtfd")
CORVANE_KNOWN_TYPE(flatRTFD, "com.apple.flat-rtfd")
CORVANE_KNOWN_TYPE(commaSeparatedText, "public.comma-separated-values-text")
CORVANE_KNOWN_TYPE(tabSeparatedText, "public.tab-separated-values-text")
CORVANE_KNOWN_TYPE(html, "public.html")
CORVANE_KNOWN_TYPE(json, "public.json")
CORVANE_KNOWN_TYPE(pdf, "com.adobe.pdf")
CORVANE_KNOWN_TYPE(image, "public.image")
CORVANE_KNOWN_TYPE(jpeg, "public.jpeg")
CORVANE_KNOWN_TYPE(png, "public.png")
CORVANE_KNOWN_TYPE(audiovisualContent, "public.audiovisual-content")
CORVANE_KNOWN_TYPE(movie, "public.movie")
CORVANE_KNOWN_TYPE(audio, "public.audio")
CORVANE_KNOWN_TYPE(spreadsheet, "public.spreadsheet")
CORVANE_KNOWN_TYPE(presentation, "public.presentation")
CORVANE_KNOWN_TYPE(archive, "public.archive")
CORVANE_KNOWN_TYPE(zip, "public.zip-archive")
CORVANE_KNOWN_TYPE(diskImage, "public.disk-image")
CORVANE_KNOWN_TYPE(sourceCode, "public.source-code")
CORVANE_KNOWN_TYPE(script, "public.script")
CORVANE_KNOWN_TYPE(shellScript, "public.shell-script")
CORVANE_KNOWN_TYPE(executable, "public.executable")
CORVANE_KNOWN_TYPE(application, "com.apple.application")
CORVANE_KNOWN_TYPE(applicationBundle, "com.apple.application-bundle")

#undef CORVANE_KNOWN_TYPE

}  // namespace corvane
