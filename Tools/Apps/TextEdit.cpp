// The desktop's text editor (com.apple.TextEdit), a sandboxed application:
// it keeps documents (name, path, file, text), opens, makes, saves and closes
// them, and touches only the files the desktop's open service gave it and
// the folders handed over to it with a close event. Anything else answers a
// permission error (-54), as a sandboxed editor's file access does.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "AppleEvents/ObjectReference.h"
#include "HostKit/Files.h"
#include "HostKit/Host.h"

using namespace corvane;
namespace Files = HostKit::Files;

namespace {

constexpr OSStatus noSuchObject = -1728;
// Documents larger than this are not opened.
constexpr size_t largestDocument = 16u << 20;

OSType code(const char* text) {
    return fourCC(text);
}

struct Document {
    std::string name;
    std::optional<std::string> path;
    std::string text;
};

std::vector<Document> documents;
std::set<std::string> grantedFiles;
std::set<std::string> grantedFolders;
std::string home;

bool mayUse(const std::string& path) {
    const auto real = Files::resolved(path);
    if (!real) return false;
    if (grantedFiles.contains(*real)) return true;
    return std::any_of(grantedFolders.begin(), grantedFolders.end(), [&](const std::string& folder) {
        return *real == folder || real->starts_with(folder == "/" ? folder : folder + "/");
    });
}

Descriptor denied(const std::string& path) {
    return HostKit::Reply::error(AEError::permErr,
                                 "You don’t have permission to use the file “" + Files::nameOf(path) + "”.");
}

Descriptor specifier(const Document& document) {
    return makeObjectSpecifier(code("docu"), Descriptor(), KeyForm::name, Descriptor::text(document.name));
}

std::string unusedName(const std::string& wanted) {
    auto taken = [](const std::string& name) {
        return std::any_of(documents.begin(), documents.end(),
                           [&](const Document& d) { return d.name == name; });
    };
    std::string name = wanted;
    for (int n = 2; taken(name); ++n) name = wanted + " " + std::to_string(n);
    return name;
}

std::optional<std::string> readDocument(const std::string& path, OSStatus& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        error = errno == ENOENT ? AEError::fileNotFound : AEError::permErr;
        return std::nullopt;
    }
    std::string text;
    char buffer[65536];
    while (true) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || text.size() + static_cast<size_t>(n) > largestDocument) {
            close(fd);
            error = AEError::permErr;
            return std::nullopt;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return text;
}

// The paths an event names, read as the gate read them; none at all when one
// of them cannot be read, so that no item is left out silently.
std::vector<std::string> pathsIn(const Descriptor& object) {
    std::vector<std::string> paths;
    bool unreadable = false;
    auto one = [&](const Descriptor& d) {
        if (auto path = Files::pathOf(d, home))
            paths.push_back(*path);
        else
            unreadable = true;
    };
    if (object.isList())
        for (const auto& entry : object.items()) one(entry.value);
    else
        one(object);
    if (unreadable) paths.clear();
    return paths;
}

Descriptor openDocuments(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    const auto paths = pathsIn(*object);
    if (paths.empty()) return HostKit::Reply::error(AEError::paramErr, "TextEdit can’t open that.");
    for (const auto& path : paths) {
        const auto real = Files::resolved(path);
        if (!real)
            return HostKit::Reply::error(AEError::fileNotFound,
                                         "The file “" + Files::nameOf(path) + "” doesn’t exist.");
        // What the open service hands over is the application's to use.
        if (request.fromOpenService) grantedFiles.insert(*real);
        if (!mayUse(*real)) return denied(path);
        const bool open = std::any_of(documents.begin(), documents.end(),
                                      [&](const Document& d) { return d.path == *real; });
        if (open) continue;
        OSStatus error = AEError::noErr;
        auto text = readDocument(*real, error);
        if (!text)
            return HostKit::Reply::error(error,
                                         "The document “" + Files::nameOf(path) + "” could not be opened.");
        documents.push_back({unusedName(Files::nameOf(*real)), *real, std::move(*text)});
    }
    return HostKit::Reply::empty();
}

// The documents a specifier names, by position in `documents`.
std::optional<std::vector<size_t>> documentsOf(const Descriptor& d, bool& many) {
    many = false;
    if (d.type() != DescType::objectSpecifier) return std::nullopt;
    const auto want = d.get(SpecifierKey::want, DescType::type);
    const auto form = d.get(SpecifierKey::form, DescType::enumerated);
    const auto seld = d.get(SpecifierKey::seld);
    const Descriptor* from = d.find(SpecifierKey::from);
    if (!want || dataAs<OSType>(*want) != code("docu") || !form || !seld || !from || !from->isNull())
        return std::nullopt;
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);
    std::vector<size_t> out;
    if (keyForm == KeyForm::name) {
        const auto name = textOf(*seld);
        for (size_t i = 0; name && i < documents.size(); ++i)
            if (documents[i].name == *name) return std::vector<size_t>{i};
        return std::nullopt;
    }
    if (keyForm != KeyForm::index) return std::nullopt;
    if (seld->type() == DescType::absoluteOrdinal) {
        const OSType ordinal = dataAs<OSType>(*seld).value_or(0);
        if (ordinal == Ordinal::all) {
            many = true;
            for (size_t i = 0; i < documents.size(); ++i) out.push_back(i);
            return out;
        }
        if (documents.empty()) return std::nullopt;
        if (ordinal == Ordinal::first) return std::vector<size_t>{0};
        if (ordinal == Ordinal::last) return std::vector<size_t>{documents.size() - 1};
        return std::nullopt;
    }
    auto index = seld->coerced(DescType::sInt32);
    const long n = index ? dataAs<int32_t>(*index).value_or(0) : 0;
    const long count = static_cast<long>(documents.size());
    const long position = n > 0 ? n - 1 : count + n;
    if (n == 0 || position < 0 || position >= count) return std::nullopt;
    return std::vector<size_t>{static_cast<size_t>(position)};
}

std::optional<Descriptor> propertyOf(const Document& document, OSType property) {
    if (property == code("pnam")) return Descriptor::text(document.name);
    if (property == code("ppth"))
        return document.path ? Descriptor::text(*document.path) : Files::missingValue();
    if (property == code("file")) return document.path ? Files::item(*document.path) : Files::missingValue();
    if (property == code("ctxt")) return Descriptor::text(document.text);
    return std::nullopt;
}

Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::descNotFound);
    const auto form = object->get(SpecifierKey::form, DescType::enumerated);
    const Descriptor* from = object->find(SpecifierKey::from);
    if (form && dataAs<OSType>(*form) == KeyForm::property && from) {
        const auto seld = object->get(SpecifierKey::seld, DescType::type);
        const OSType property = seld ? dataAs<OSType>(*seld).value_or(0) : 0;
        if (from->isNull()) {
            if (property == code("pnam")) return HostKit::Reply::result(Descriptor::text("TextEdit"));
            return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get this property.");
        }
        bool many = false;
        const auto which = documentsOf(*from, many);
        if (!which)
            return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
        Descriptor list = Descriptor::list();
        for (size_t i : *which) {
            auto value = propertyOf(documents[i], property);
            if (!value)
                return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get this property.");
            if (!many) return HostKit::Reply::result(std::move(*value));
            list.append(std::move(*value));
        }
        return HostKit::Reply::result(std::move(list));
    }
    bool many = false;
    const auto which = documentsOf(*object, many);
    if (!which) return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
    if (!many) return HostKit::Reply::result(specifier(documents[which->front()]));
    Descriptor list = Descriptor::list();
    for (size_t i : *which) list.append(specifier(documents[i]));
    return HostKit::Reply::result(std::move(list));
}

Descriptor setData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    const auto value = request.event.get(fourCC("data"));
    if (!object || !value || object->type() != DescType::objectSpecifier)
        return HostKit::Reply::error(AEError::descNotFound);
    const auto seld = object->get(SpecifierKey::seld, DescType::type);
    const Descriptor* from = object->find(SpecifierKey::from);
    if (!seld || !from || dataAs<OSType>(*seld) != code("ctxt"))
        return HostKit::Reply::error(-10006, "TextEdit can’t set that.");
    bool many = false;
    const auto which = documentsOf(*from, many);
    const auto text = textOf(*value);
    if (!which) return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
    if (!text) return HostKit::Reply::error(AEError::coercionFail, "That is not text.");
    for (size_t i : *which) documents[i].text = *text;
    return HostKit::Reply::empty();
}

Descriptor make(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (!kind || dataAs<OSType>(*kind) != code("docu"))
        return HostKit::Reply::error(AEError::eventNotHandled, "TextEdit can’t make that.");
    Document document{unusedName("Untitled"), std::nullopt, ""};
    if (auto properties = request.event.get(fourCC("prdt"))) {
        if (auto name = properties->get(code("pnam")))
            if (auto text = textOf(*name)) document.name = unusedName(*text);
        if (auto body = properties->get(code("ctxt")))
            if (auto text = textOf(*body)) document.text = *text;
    }
    documents.push_back(document);
    return HostKit::Reply::result(specifier(document));
}

bool writeDocument(const std::string& path, const std::string& text) {
    // `path` is a real path, so only a link whose target is missing can end
    // it; the sandbox judged the link's own place, so it is not followed.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    return close(fd) == 0 && written == text.size();
}

Descriptor save(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    bool many = false;
    const auto which = documentsOf(*object, many);
    if (!which || which->empty())
        return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
    std::optional<std::string> target;
    if (auto file = request.event.get(fourCC("kfil"))) {
        target = Files::pathOf(*file, home);
        if (!target) return HostKit::Reply::error(AEError::paramErr, "TextEdit can’t save in that.");
        if (which->size() != 1)
            return HostKit::Reply::error(AEError::paramErr, "Name one document to save in a file.");
    }
    for (size_t i : *which) {
        Document& document = documents[i];
        const auto path = target ? target : document.path;
        if (!path)
            return HostKit::Reply::error(AEError::eventFailed, "The document “" + document.name +
                                                                   "” has no file yet: save it in a file.");
        if (!mayUse(*path)) return denied(*path);
        const auto real = Files::resolved(*path);
        if (!real || !writeDocument(*real, document.text))
            return HostKit::Reply::error(AEError::permErr,
                                         "The document “" + document.name + "” could not be saved.");
        document.path = *real;
        // A file it saved is one it may open again.
        grantedFiles.insert(*real);
        document.name = Files::nameOf(*real);
    }
    return HostKit::Reply::empty();
}

Descriptor closeItems(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    if (object->type() != DescType::objectSpecifier) {
        // A folder handed over by the desktop: from now on the editor may use it.
        const auto paths = pathsIn(*object);
        if (paths.size() != 1) return HostKit::Reply::error(AEError::paramErr);
        const auto real = Files::resolved(paths.front());
        if (real && Files::isDirectory(*real)) {
            grantedFolders.insert(*real);
            return HostKit::Reply::empty();
        }
        auto it = std::find_if(documents.begin(), documents.end(),
                               [&](const Document& d) { return d.path == real; });
        if (!real || it == documents.end())
            return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
        documents.erase(it);
        return HostKit::Reply::empty();
    }
    bool many = false;
    auto which = documentsOf(*object, many);
    if (!which) return HostKit::Reply::error(noSuchObject, "TextEdit got an error: Can’t get the document.");
    if (auto saving = request.event.get(fourCC("savo"), DescType::enumerated);
        saving && dataAs<OSType>(*saving) == code("yes ")) {
        for (size_t i : *which) {
            const Document& document = documents[i];
            if (!document.path || !mayUse(*document.path))
                return denied(document.path.value_or(document.name));
            if (!writeDocument(*document.path, document.text)) return HostKit::Reply::error(AEError::permErr);
        }
    }
    std::sort(which->rbegin(), which->rend());
    for (size_t i : *which) documents.erase(documents.begin() + static_cast<long>(i));
    return HostKit::Reply::empty();
}

Descriptor count(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (kind && dataAs<OSType>(*kind) == code("docu"))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(documents.size())));
    const auto object = request.event.get(Keyword::directObject);
    bool many = false;
    const auto which = object ? documentsOf(*object, many) : std::nullopt;
    return HostKit::Reply::result(Descriptor::integer(which ? static_cast<int32_t>(which->size()) : 0));
}

Descriptor exists(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    bool many = false;
    const auto which = object ? documentsOf(*object, many) : std::nullopt;
    return HostKit::Reply::result(Descriptor::boolean(which && !which->empty()));
}

}  // namespace

int main() {
    home = HostKit::homeFolder();
    HostKit::Host host;
    host.on(code("aevt"), code("odoc"), openDocuments);
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("setd"), setData);
    host.on(code("core"), code("crel"), make);
    host.on(code("core"), code("save"), save);
    host.on(code("core"), code("clos"), closeItems);
    host.on(code("core"), code("cnte"), count);
    host.on(code("core"), code("doex"), exists);
    return host.run();
}
