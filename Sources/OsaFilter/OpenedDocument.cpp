#include "OsaFilter/OpenedDocument.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/ClosedFiles.h"
#include "OsaFilter/Text.h"
#include "OsaFilter/Wire.h"

namespace corvane::OpenedDocument {

namespace {

constexpr OSType replyClass = fourCC("aevt");
constexpr OSType replyId = fourCC("ansr");

Bytes statusBody(OSStatus status) {
    Bytes body;
    appendNumber(body, status);
    return body;
}

Bytes statusBody(OSStatus status, const Bytes& reply) {
    Bytes body = statusBody(status);
    body.insert(body.end(), reply.begin(), reply.end());
    return body;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// The name without its extension; a name that only begins with a dot has none.
std::string withoutExtension(const std::string& name) {
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return name;
    return name.substr(0, dot);
}

std::optional<std::string> textOfItem(const Descriptor& item) {
    if (!ClosedFiles::isText(item.type())) return std::nullopt;
    auto text = item.coerced(DescType::utf8Text);
    if (!text || text->storage() != Descriptor::Storage::bytes) return std::nullopt;
    return decodeUTF8(text->data());
}

// What an opened file is matched by, worked out once.
struct Opened {
    std::string path;
    std::string realFolded;
    std::string name;
    std::string nameLower;
    std::string stemLower;
};

Opened opened(const std::string& fileURL) {
    Opened o;
    o.path = filePathFromURLText(fileURL).value_or(std::string());
    o.realFolded = ClosedFiles::folded(ClosedFiles::realPath(o.path));
    o.name = lastComponent(o.path);
    o.nameLower = lowercased(o.name);
    o.stemLower = lowercased(withoutExtension(o.name));
    return o;
}

bool matches(const Descriptor& item, OSType key, const Opened& file) {
    if (key == nameKey) {
        auto text = textOfItem(item);
        if (!text) return false;
        const std::string lower = lowercased(*text);
        return lower == file.nameLower || lower == file.stemLower;
    }
    std::optional<std::string> value;
    if (ClosedFiles::isFile(item.type()))
        value = ClosedFiles::pathOfFileReference(item);
    else
        value = textOfItem(item);
    if (!value || !value->starts_with('/')) return false;
    return ClosedFiles::folded(ClosedFiles::realPath(*value)) == file.realFolded;
}

std::string wholeSeconds(double seconds) {
    if (!std::isfinite(seconds)) return "0";
    return std::to_string(static_cast<long long>(seconds));
}

}  // namespace

std::optional<Bytes> query(OSType property, const Descriptor& like) {
    Descriptor everyDocument = makeObjectSpecifier(documentClass, Descriptor(), KeyForm::index,
                                                   Descriptor::code(DescType::absoluteOrdinal, Ordinal::all));
    Descriptor ofEvery = makeObjectSpecifier(DescType::property, std::move(everyDocument), KeyForm::property,
                                             Descriptor::code(DescType::type, property));
    auto address = like.attribute(Keyword::address);
    if (!address) return std::nullopt;
    Descriptor event = Descriptor::appleEvent(fourCC("core"), fourCC("getd"), *address, -1, 0);
    event.put(Keyword::directObject, std::move(ofEvery));
    auto flat = flattened(event);
    if (!flat) return std::nullopt;
    Bytes body;
    appendNumber(body, querySendMode);
    appendNumber(body, queryTimeoutTicks);
    body.insert(body.end(), flat->begin(), flat->end());
    return body;
}

Listed list(OSType property, const Descriptor& like, const Ask& ask) {
    auto body = query(property, like);
    if (!body || !ask) return Failed{AEError::eventNotPermitted};
    auto reply = ask(*body);
    if (!reply) return Failed{AEError::eventNotPermitted};
    const auto status = number(*reply, 0);
    if (!status) return Failed{AEError::eventFailed};
    if (*status != AEError::noErr) return Failed{*status};

    auto replyEvent = unflattened(std::span<const uint8_t>(*reply).subspan(4));
    if (!replyEvent || replyEvent->get(Keyword::errorNumber)) return Unusable{};
    const Descriptor* direct = replyEvent->find(Keyword::directObject);
    if (direct == nullptr || direct->type() != DescType::list) return Unusable{};
    const auto count = direct->count();
    if (!count) return Unusable{};
    Values values;
    values.items.reserve(static_cast<size_t>(*count));
    for (long index = 1; index <= *count; ++index) {
        auto item = direct->nth(index);
        values.items.push_back(item ? std::move(item->value) : Descriptor());
    }
    return values;
}

Bytes answer(const std::vector<std::string>& fileURLs, const Descriptor& like, const std::string& app,
             double seconds, double step, const Ask& ask) {
    using Clock = std::chrono::steady_clock;
    const auto deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                           std::isfinite(seconds) ? std::max(seconds, 0.0) : 0.0));
    const auto pause = std::chrono::duration<double>(std::isfinite(step) ? std::max(step, 0.0) : 0.0);

    std::vector<Opened> files;
    files.reserve(fileURLs.size());
    for (const auto& url : fileURLs) files.push_back(opened(url));

    static const std::array<OSType, 3> keys = {pathKey, fileKey, nameKey};
    size_t key = 0;
    bool listedAny = false;
    while (key < keys.size()) {
        Listed listed = list(keys[key], like, ask);
        if (auto* failed = std::get_if<Failed>(&listed)) {
            // The user has not allowed automation of the application: asking again will not help.
            if (failed->status == AEError::eventNotPermitted ||
                failed->status == AEError::eventWouldRequireUserConsent)
                return statusBody(failed->status);
        } else if (std::holds_alternative<Unusable>(listed)) {
            ++key;
            continue;
        } else {
            const auto& items = std::get<Values>(listed).items;
            if (!items.empty()) listedAny = true;
            std::vector<size_t> positions;
            for (const auto& file : files) {
                auto found = std::find_if(items.begin(), items.end(), [&](const Descriptor& item) {
                    return matches(item, keys[key], file);
                });
                if (found == items.end()) break;
                positions.push_back(static_cast<size_t>(found - items.begin()));
            }
            if (positions.size() == files.size())
                if (auto body = documents(fileURLs, positions, keys[key], items, like, app, ask))
                    return *body;
        }
        if (Clock::now() >= deadline) break;
        std::this_thread::sleep_for(pause);
    }

    if (listedAny && !files.empty())
        return errorAnswer(app + " did not open \"" + files.front().name + "\" within " +
                           wholeSeconds(seconds) + " seconds.");
    return statusBody(AEError::noErr);
}

std::optional<Bytes> documents(const std::vector<std::string>& fileURLs, const std::vector<size_t>& at,
                               OSType key, const std::vector<Descriptor>& items, const Descriptor& like,
                               const std::string& app, const Ask& ask) {
    std::vector<std::optional<std::string>> names;
    if (key == nameKey) {
        for (const auto& item : items) names.push_back(textOfItem(item));
    } else {
        // The same documents in the same order, asked by name.
        Listed listed = list(nameKey, like, ask);
        auto* values = std::get_if<Values>(&listed);
        if (values == nullptr || values->items.size() != items.size()) return std::nullopt;
        for (const auto& item : values->items) names.push_back(textOfItem(item));
    }

    std::vector<Descriptor> specifiers;
    for (size_t n = 0; n < fileURLs.size() && n < at.size(); ++n) {
        if (at[n] >= names.size() || !names[at[n]]) return std::nullopt;
        const std::string& name = *names[at[n]];
        if (std::count(names.begin(), names.end(), name) > 1) {
            const std::string file = lastComponent(filePathFromURLText(fileURLs[n]).value_or(fileURLs[n]));
            return errorAnswer(app + " opened \"" + file +
                               "\", but another open document has the same name \"" + name +
                               "\", so the script cannot name it.");
        }
        auto made = specifier(name);
        if (!made) return std::nullopt;
        specifiers.push_back(std::move(*made));
    }
    return resultAnswer(specifiers);
}

std::optional<Descriptor> specifier(std::string_view named) {
    return makeObjectSpecifier(documentClass, Descriptor(), KeyForm::name, Descriptor::text(named));
}

Bytes resultAnswer(const std::vector<Descriptor>& specifiers) {
    Descriptor reply = Descriptor::appleEvent(replyClass, replyId, Descriptor());
    if (specifiers.size() == 1) {
        reply.put(Keyword::directObject, specifiers.front());
    } else {
        Descriptor all = Descriptor::list();
        for (const auto& one : specifiers) all.append(one);
        reply.put(Keyword::directObject, std::move(all));
    }
    auto flat = flattened(reply);
    if (!flat) return statusBody(AEError::eventFailed);
    return statusBody(AEError::noErr, *flat);
}

Bytes errorAnswer(std::string_view message) {
    Descriptor reply = Descriptor::appleEvent(replyClass, replyId, Descriptor());
    reply.put(Keyword::errorNumber, Descriptor::integer(AEError::eventFailed));
    reply.put(Keyword::errorString, Descriptor::utf8(message));
    auto flat = flattened(reply);
    if (!flat) return statusBody(AEError::eventFailed);
    return statusBody(AEError::noErr, *flat);
}

}  // namespace corvane::OpenedDocument
