/*
 * Decides whether an open event sent to one of the applications in openers goes through. The
 * event's direct object becomes file URLs, each URL is followed to its final path, and the type
 * belonging to that path's extension is judged. Whatever cannot be read on the way counts against
 * the event: the readers return nothing, and refuses turns that into true. The readers of bare
 * names and colon paths supply paths to this chain and can also be called on their own.
 */
#include "OsaFilter/OpenCheck.h"

#include <algorithm>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/PathReading.h"
#include "OsaFilter/Text.h"
#include "Platform/Desktop/AliasFile.h"
#include "Platform/Desktop/Home.h"
#include "Platform/Desktop/Volumes.h"

namespace corvane::OpenCheck {

namespace {

// Folds just the ASCII letters of text, so lowerNeedle must already be in lower case or it never
// matches.
bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
    const auto it =
        std::search(text.begin(), text.end(), lowerNeedle.begin(), lowerNeedle.end(), [](char a, char b) {
            const auto c = static_cast<unsigned char>(a);
            return (c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) == static_cast<unsigned char>(b);
        });
    return it != text.end();
}

// Whether text reads as a URL at all: a scheme (a letter, then letters,
// digits, "+", "-" or ".") and a colon.
bool parsesAsURL(std::string_view text) {
    const size_t colon = text.find(':');
    if (colon == 0 || colon == std::string_view::npos) return false;
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    // This turns away paths that merely contain a colon: /tmp/a:b begins with a slash, so it is no
    // URL.
    if (!letter(text[0])) return false;
    return std::all_of(text.begin() + 1, text.begin() + static_cast<long>(colon), [&](char c) {
        return letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// The extension of a path's last component; a name that only begins with a
// dot, or ends with one, has none.
std::string_view pathExtension(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    // The last component is cut off before the dot is looked for; otherwise /a.b/c would yield b/c
    // as its extension.
    const size_t slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return name.substr(dot + 1);
}

std::optional<std::string> urlOf(const Descriptor& item, std::string_view home) {
    // A specifier is read by name or not at all; it never falls through to the coercion below.
    if (item.type() == DescType::objectSpecifier) return namedFile(item, home);
    auto url = item.coerced(DescType::fileURL);
    if (!url) return std::nullopt;
    auto data = ClosedFiles::bytes(*url);
    if (!data) return std::nullopt;
    std::string text = decodeUTF8(*data);
    if (!parsesAsURL(text)) return std::nullopt;
    return text;
}

}  // namespace

const std::array<std::string_view, 2>& openers() {
    static const std::array<std::string_view, 2> apps = {"com.apple.finder", "com.apple.systemevents"};
    return apps;
}

const std::array<UniformType, 12>& documents() {
    // Built on the first call, so the table does not depend on the order in which static objects
    // of other source files are initialised.
    static const std::array<UniformType, 12> types = {
        UniformType::pdf(),
        UniformType::rtf(),
        UniformType::rtfd(),
        UniformType::flatRTFD(),
        UniformType::plainText(),
        UniformType::commaSeparatedText(),
        UniformType::tabSeparatedText(),
        UniformType::image(),
        UniformType::audiovisualContent(),
        UniformType::spreadsheet(),
        UniformType::presentation(),
        UniformType::compositeContent(),
    };
    return types;
}

const std::array<UniformType, 6>& programs() {
    static const std::array<UniformType, 6> types = {
        UniformType::sourceCode(), UniformType::script(),      UniformType::shellScript(),
        UniformType::executable(), UniformType::application(), UniformType::applicationBundle(),
    };
    return types;
}

// Conforming to a document type is not enough, because types overlap: a shell script is also plain
// text, so documents would admit it and programs has to turn it down.
bool isPlainType(const UniformType& type) {
    if (containsNoCase(type.identifier(), macroMark)) return false;
    const auto conforms = [&](const UniformType& to) { return type.conforms(to); };
    if (std::none_of(documents().begin(), documents().end(), conforms)) return false;
    return std::none_of(programs().begin(), programs().end(), conforms);
}

std::optional<std::string> finalPath(std::string_view path) {
    // The Finder opens what an alias finally leads to, through any number of
    // aliases, so the type is read there; a chain that does not end within the
    // hops allowed leads nowhere.
    std::string resolved(path);
    for (int hop = 1;; ++hop) {
        auto next = AliasFile::resolve(resolved);
        if (!next) return std::nullopt;
        if (*next == resolved) return resolved;
        // A path is final once resolving it returns it unchanged. With mostAliasHops at 8, the
        // eighth call must do so, which leaves at most seven calls that move the path on.
        if (hop == mostAliasHops) return std::nullopt;
        resolved = std::move(*next);
    }
}

bool isPlainDocument(std::string_view fileURL) {
    const auto path = filePathFromURLText(fileURL);
    if (!path) return false;
    const auto resolved = finalPath(*path);
    if (!resolved) return false;
    // The extension comes from the resolved path, not from the URL: a link notes.txt leading to
    // run.sh is judged as sh.
    const auto type = UniformType::forExtension(pathExtension(*resolved), UniformType::data());
    return type && isPlainType(*type);
}

std::optional<std::string> namedFile(const Descriptor& specifier, std::optional<std::string_view> home) {
    const auto record = specifier.coerced(DescType::record);
    if (!record) return std::nullopt;
    const auto form = record->get(SpecifierKey::form, DescType::enumerated);
    // The size is checked first, so dataAs reads a four-byte code from exactly four bytes.
    if (!form || form->dataSize() != 4 || dataAs<OSType>(*form) != KeyForm::name) return std::nullopt;
    const Descriptor* container = record->find(SpecifierKey::from);
    // The container must be present and null. A specifier without one, or with a real container,
    // is not a bare name and yields nothing.
    if (container == nullptr || container->type() != DescType::null) return std::nullopt;
    const auto key = record->get(SpecifierKey::seld, DescType::utf8Text);
    if (!key) return std::nullopt;
    const auto data = ClosedFiles::bytes(*key);
    if (!data) return std::nullopt;
    const std::string name = decodeUTF8(*data);
    std::string lookedUp;
    // Looked up after the specifier has passed its checks. The string is declared outside this
    // block because home becomes a view into it.
    if (!home) {
        lookedUp = Desktop::userHome();
        home = lookedUp;
    }
    const auto path = pathOfBareName(name, *home);
    if (!path) return std::nullopt;
    return fileURLText(*path);
}

std::optional<std::string> pathOfBareName(std::string_view name, std::string_view home) {
    // The file system would stop at a NUL, short of the name judged.
    if (name.find('\0') != std::string_view::npos) return std::nullopt;
    // Comes before the Desktop reading, so a name with a colon never depends on home.
    if (name.find(':') != std::string_view::npos) return pathOfColonPath(name);
    const auto pieces = ClosedFiles::displayNamePieces(name);
    if (!pieces || pieces->empty()) return std::nullopt;
    std::string path(home);
    // Adds the slash only where it is missing: /Users/x and /Users/x/ both lead to
    // /Users/x/Desktop/.
    if (path.empty() || path.back() != '/') path += '/';
    path += "Desktop/";
    path += pieces->front();
    return path;
}

std::optional<std::vector<std::string>> files(const Descriptor& event, std::optional<std::string_view> home) {
    const auto direct = event.get(Keyword::directObject);
    if (!direct) return std::nullopt;
    std::string lookedUp;
    // Other single items never use home, so the lookup is skipped for them and the empty fallback
    // below goes unread. For lists it happens once here, since namedFile then always receives a
    // home.
    if (!home && (direct->type() == DescType::objectSpecifier || direct->isList())) {
        lookedUp = Desktop::userHome();
        home = lookedUp;
    }
    const std::string_view homeFolder = home.value_or(std::string_view());
    std::vector<std::string> urls;
    if (direct->isList()) {
        const auto count = direct->count();
        if (!count) return std::nullopt;
        urls.reserve(static_cast<size_t>(*count));
        for (long n = 1; n <= *count; ++n) {
            const auto item = direct->nth(n);
            if (!item) return std::nullopt;
            auto url = urlOf(item->value, homeFolder);
            // One unreadable item voids the whole list, so the caller never judges just the
            // readable part of an event.
            if (!url) return std::nullopt;
            urls.push_back(std::move(*url));
        }
        return urls;
    }
    auto url = urlOf(*direct, homeFolder);
    if (!url) return std::nullopt;
    urls.push_back(std::move(*url));
    return urls;
}

bool refuses(const Descriptor& event, std::optional<std::string_view> bundleId, OSType eventClass,
             OSType eventId) {
    if (eventClass != openClass || eventId != openId || !bundleId) return false;
    // Folds the identifier's case, because openers holds lower-case entries and the search
    // compares exactly.
    const LowerKey app(*bundleId);
    if (std::find(openers().begin(), openers().end(), app.view()) == openers().end()) return false;
    // The mere presence of this parameter refuses the event, whatever its value and before any
    // file is read.
    if (event.find(usingKey) != nullptr) return true;
    const auto urls = files(event);
    // The empty case needs its own test: all_of is true for an empty range, so an event naming no
    // files would otherwise pass.
    if (!urls || urls->empty()) return true;
    return !std::all_of(urls->begin(), urls->end(),
                        [](const std::string& url) { return isPlainDocument(url); });
}

// For Disk:a::b/c.txt the pieces are Disk, a and b/c.txt. The result is /Volumes/Disk/a/b:c.txt,
// or /a/b:c.txt when Disk is the startup volume.
std::string pathOfColonPath(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (!text.empty()) {
        const size_t colon = text.find(':');
        const std::string_view piece = text.substr(0, colon);
        if (!piece.empty()) pieces.push_back(piece);
        // Without a further colon the piece was the rest of the text, so the loop ends here.
        if (colon == std::string_view::npos) break;
        text.remove_prefix(colon + 1);
    }
    if (pieces.empty()) return "/Volumes";
    std::string path = Desktop::isStartupVolume(pieces.front())
                           ? "/"
                           : "/Volumes/" + ClosedFiles::fileSystemName(pieces.front());
    for (size_t n = 1; n < pieces.size(); ++n) {
        // The startup volume's path is already "/", so a slash added without this test would give
        // //a.
        if (path.back() != '/') path += '/';
        path += ClosedFiles::fileSystemName(pieces[n]);
    }
    return path;
}

std::string colonPath(std::string_view text) {
    return fileURLText(pathOfColonPath(text));
}

}  // namespace corvane::OpenCheck
