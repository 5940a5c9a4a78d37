// The desktop's System Events (com.apple.systemevents): the processes of the
// desktop's running applications, the Dock, appearance and screen saver
// preferences, login items and folder actions made during the session, and
// the keyboard and user-interface commands, which this desktop has no screen
// for. Which process is in front, which are hidden, and the preferences live
// in the session's store (HostKit/SessionState), which only events the gate
// judged can change.

#include <algorithm>
#include <variant>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "HostKit/Elements.h"
#include "HostKit/Files.h"
#include "HostKit/Host.h"
#include "HostKit/SessionState.h"
#include "Platform/Desktop/Bundle.h"
#include "Platform/Desktop/FrontApplication.h"
#include "Platform/Desktop/Registrations.h"

using namespace corvane;
namespace Elements = HostKit::Elements;
namespace State = HostKit::SessionState;

namespace {

// Shared by the failures for things that can't be found. The doesExist handler compares against
// this number to answer false instead of passing the error on.
constexpr OSStatus noSuchObject = -1728;
constexpr OSStatus cantSet = -10006;
// Limits the recursion in resolve. The application at the root takes a level too, so 32 nested
// specifiers still resolve and a 33rd fails.
constexpr int maxDepth = 32;

OSType code(const char* text) {
    return fourCC(text);
}

// ---- Processes ----

struct Process {
    pid_t pid = 0;
    std::string bundleId;
    std::string name;
    std::string bundlePath;
    bool backgroundOnly = false;
    bool frontmost = false;
    bool visible = true;
};

// The running applications as processes, oldest first, with what the
// session records about them. Without a record, the newest application with
// windows of its own is in front, as the one last opened would be.
std::vector<Process> processes() {
    std::vector<Process> out;
    const nlohmann::json store = State::read();
    // Start times are kept beside out, at the same positions, because Process has no field for
    // them and the front candidates below need them.
    std::vector<uint64_t> started;
    for (const auto& r : Desktop::Registrations::live()) {
        started.push_back(r.started);
        // The fields are filled by position, so their order in Process matters: pid, bundle id,
        // name, path.
        Process p{r.pid, r.bundleId, r.name, r.bundlePath};
        // If the bundle can't be read, the application counts as an ordinary one that may come to
        // the front.
        if (auto bundle = Desktop::Bundles::read(r.bundlePath)) p.backgroundOnly = bundle->backgroundOnly;
        if (p.backgroundOnly || Desktop::isHidden(store, r.pid, r.started)) p.visible = false;
        out.push_back(std::move(p));
    }
    std::vector<Desktop::FrontCandidate> candidates;
    for (size_t i = 0; i < out.size(); ++i)
        candidates.push_back({out[i].pid, started[i], out[i].backgroundOnly});
    // The index returned is a position in candidates, which were built one for one from out, so it
    // marks the right process.
    if (const auto front = Desktop::frontIndex(store, candidates)) out[*front].frontmost = true;
    return out;
}

// Gives one property of a process, or nothing for a code it does not know. Callers turn nothing
// into an error, or into false when asked whether the property exists.
std::optional<Descriptor> processProperty(const Process& p, OSType property) {
    if (property == code("pnam") || property == code("dnam")) return Descriptor::text(p.name);
    if (property == code("bnid")) return Descriptor::text(p.bundleId);
    if (property == code("idux") || property == code("ID  ")) return Descriptor::integer(p.pid);
    if (property == code("pisf")) return Descriptor::boolean(p.frontmost);
    if (property == code("pvis")) return Descriptor::boolean(p.visible);
    if (property == code("bkgo")) return Descriptor::boolean(p.backgroundOnly);
    if (property == code("hscr")) return Descriptor::boolean(true);
    // The class is reported as pcap even when the script asked for prcs; resolve treats the two
    // alike.
    if (property == code("pcls")) return Descriptor::code(DescType::type, code("pcap"));
    if (property == code("appf") || property == code("file")) return HostKit::Files::item(p.bundlePath);
    // The whole record is built by calling this function again for the keys listed. The result is
    // dereferenced unchecked, so a key added to the list must be answered by a line of this
    // function, and pALL itself must stay out or the recursion would not end.
    if (property == code("pALL")) {
        Descriptor record = Descriptor::record();
        for (const char* key :
             {"pcls", "pnam", "dnam", "bnid", "idux", "ID  ", "pisf", "pvis", "bkgo", "hscr", "file"})
            record.put(code(key), *processProperty(p, code(key)));
        return record;
    }
    return std::nullopt;
}

// ---- Preferences ----

enum class ValueKind { boolean, fraction, seconds, choice };

// One preference: the code scripts ask for, the key it is stored under, and the kind that decides
// how it is checked and read back. The key also looks up the default and appears in error
// messages, so changing it here alone would lose both the default and values already stored.
struct Setting {
    OSType property;
    const char* key;
    ValueKind kind;
    // Must not be empty for a choice, because the first entry is the fallback when no usable value
    // is stored.
    std::vector<OSType> choices;  // for `choice`
    // When false, setData refuses the setting although it can still be read.
    bool writable = true;
};

// A group of settings reached through one property of the application. The name is for messages,
// and the key is the section under "preferences" in the store.
struct PreferenceObject {
    OSType property;  // of the application
    OSType cls;
    const char* name;
    const char* key;
    std::vector<Setting> settings;
};

const std::vector<PreferenceObject>& preferenceObjects() {
    // The table is static because preferenceObject hands out pointers into it, which Objects then
    // carries through a request.
    static const std::vector<PreferenceObject> table = {
        {code("dpas"),
         code("dpao"),
         "dock preferences",
         "dock",
         {{code("dahd"), "autohide", ValueKind::boolean, {}},
          {code("dmag"), "magnification", ValueKind::boolean, {}},
          {code("dsze"), "dock size", ValueKind::fraction, {}},
          {code("dmsz"), "magnification size", ValueKind::fraction, {}},
          {code("dpse"), "screen edge", ValueKind::choice, {code("bott"), code("left"), code("righ")}},
          {code("deff"), "minimize effect", ValueKind::choice, {code("geni"), code("scal")}},
          {code("panm"), "animate", ValueKind::boolean, {}},
          {code("ahmb"), "autohide menu bar", ValueKind::boolean, {}}}},
        {code("aprp"),
         code("apro"),
         "appearance preferences",
         "appearance",
         {{code("thme"), "dark mode", ValueKind::boolean, {}},
          {code("appe"), "appearance", ValueKind::choice, {code("lite"), code("dark")}}}},
        {code("ssvp"),
         code("ssvo"),
         "screen saver preferences",
         "screen saver",
         {{code("dint"), "delay interval", ValueKind::seconds, {}},
          {code("mscr"), "main screen only", ValueKind::boolean, {}},
          {code("shcl"), "show clock", ValueKind::boolean, {}},
          {code("srun"), "running", ValueKind::boolean, {}, false}}},
    };
    return table;
}

// Also tells objects from plain values: propertyOf and resolve both use a null result to mean that
// the code is not a preference object.
const PreferenceObject* preferenceObject(OSType property) {
    for (const auto& object : preferenceObjects())
        if (object.property == property) return &object;
    return nullptr;
}

nlohmann::json defaultValue(const char* key) {
    // A list of pairs that start with a string becomes a JSON object, so this is a map from
    // setting key to default. It is keyed by setting alone, without the section, so two sections
    // can't have different defaults for the same key.
    static const nlohmann::json defaults = {
        {"autohide", false},         {"magnification", false},     {"dock size", 0.5},
        {"magnification size", 0.5}, {"screen edge", "bott"},      {"minimize effect", "geni"},
        {"animate", true},           {"autohide menu bar", false}, {"dark mode", false},
        {"delay interval", 1200},    {"main screen only", false},  {"show clock", false},
        {"running", false}};
    // The contains check is needed because reading an absent key from a const JSON object is
    // undefined. The key "appearance" has no entry, since its value is derived from dark mode and
    // never looked up here.
    return defaults.contains(key) ? defaults[key] : nlohmann::json();
}

// Reads a setting in three layers: the stored value if there is one, otherwise the default, and a
// fixed fallback if what was found has the wrong JSON type. Reading never fails, so callers get a
// descriptor in any case.
Descriptor settingValue(const PreferenceObject& object, const Setting& setting) {
    const nlohmann::json store = State::read();
    // The appearance is the dark mode said another way; one value keeps them agreeing.
    if (setting.property == code("appe")) {
        // Calls this function again with the dark mode setting, whose code differs from the one
        // tested above, so it recurses just once. A stored dark mode of true answers dark; false
        // or nothing stored answers lite.
        const Setting dark{code("thme"), "dark mode", ValueKind::boolean, {}};
        const bool isDark = settingValue(object, dark) == Descriptor::boolean(true);
        return Descriptor::code(DescType::enumerated, code(isDark ? "dark" : "lite"));
    }
    nlohmann::json value = defaultValue(setting.key);
    // The store may lack either level or hold something else there, so both are checked to be
    // objects before being indexed. A failed check leaves the default in place.
    if (store.contains("preferences") && store["preferences"].is_object() &&
        store["preferences"].contains(object.key) && store["preferences"][object.key].is_object() &&
        store["preferences"][object.key].contains(setting.key))
        value = store["preferences"][object.key][setting.key];
    switch (setting.kind) {
        case ValueKind::boolean:
            return Descriptor::boolean(value.is_boolean() && value.get<bool>());
        case ValueKind::fraction:
            return Descriptor::real(value.is_number() ? value.get<double>() : 0.5);
        case ValueKind::seconds:
            return Descriptor::integer(value.is_number_integer() ? value.get<int32_t>() : 0);
        // Choices are stored as the text of their code, so a stored "left" becomes the enumerated
        // code left again.
        case ValueKind::choice:
            return Descriptor::code(DescType::enumerated, value.is_string() ? fourCC(value.get<std::string>())
                                                                            : setting.choices.front());
    }
    return Descriptor();
}

std::optional<Descriptor> preferenceProperty(const PreferenceObject& object, OSType property) {
    if (property == code("pcls")) return Descriptor::code(DescType::type, object.cls);
    // The record is built from the table, so a setting added there shows up here without further
    // change.
    if (property == code("pALL")) {
        Descriptor record = Descriptor::record();
        record.put(code("pcls"), Descriptor::code(DescType::type, object.cls));
        for (const auto& setting : object.settings)
            record.put(setting.property, settingValue(object, setting));
        return record;
    }
    for (const auto& setting : object.settings)
        if (setting.property == property) return settingValue(object, setting);
    return std::nullopt;
}

// Accepts the three boolean descriptor forms and nothing else. There is no coercion, so the number
// 1 or the text "true" gives nothing, and the callers report a value of the wrong type.
std::optional<bool> truthOf(const Descriptor& d) {
    if (d.type() == DescType::trueValue) return true;
    if (d.type() == DescType::falseValue) return false;
    if (d.type() == DescType::boolean && d.dataSize() == 1) return d.data()[0] != 0;
    return std::nullopt;
}

// The value to store for a setting, or the failure to answer.
std::variant<nlohmann::json, std::pair<OSStatus, std::string>> storedValue(const Setting& setting,
                                                                           const Descriptor& value) {
    // Builds the failure for a value of the wrong type. Values of the right type but out of range
    // are refused with cantSet instead, so a script can tell the two apart.
    auto wrong = [&](const char* type) {
        return std::make_pair(
            AEError::coercionFail,
            std::string("System Events got an error: Can’t make the value into type ") + type + ".");
    };
    switch (setting.kind) {
        case ValueKind::boolean:
            if (auto truth = truthOf(value)) return nlohmann::json(*truth);
            return wrong("boolean");
        case ValueKind::fraction: {
            auto real = value.coerced(DescType::float64);
            auto number = real ? dataAs<double>(*real) : std::nullopt;
            if (!number) return wrong("real");
            // Written as a negated range test so that NaN is refused too: it fails both
            // comparisons, whereas testing for below 0 or above 1 would let it through. The bounds
            // 0 and 1 themselves are accepted.
            if (!(*number >= 0.0 && *number <= 1.0))
                return std::make_pair(cantSet, std::string("System Events got an error: The ") + setting.key +
                                                   " must lie between 0 and 1.");
            return nlohmann::json(*number);
        }
        case ValueKind::seconds: {
            // Coercion comes before the sign test, so anything that converts to a 32-bit integer
            // is accepted. Zero passes and -1 is refused.
            auto integer = value.coerced(DescType::sInt32);
            auto number = integer ? dataAs<int32_t>(*integer) : std::nullopt;
            if (!number) return wrong("integer");
            if (*number < 0)
                return std::make_pair(cantSet, std::string("System Events got an error: The ") + setting.key +
                                                   " can’t be negative.");
            return nlohmann::json(*number);
        }
        case ValueKind::choice: {
            if (value.type() != DescType::enumerated && value.type() != DescType::type)
                return wrong("constant");
            // An unreadable code becomes 0, which is in none of the choice lists, so the search
            // below refuses it.
            const OSType chosen = dataAs<OSType>(value).value_or(0);
            if (std::find(setting.choices.begin(), setting.choices.end(), chosen) == setting.choices.end())
                return std::make_pair(
                    cantSet, std::string("System Events got an error: That is not a ") + setting.key + ".");
            // Saved as four characters of text, which settingValue turns back into a code with
            // fourCC.
            return nlohmann::json(text(chosen));
        }
    }
    return wrong("value");
}

// ---- Login items and folder actions ----

struct Item {
    std::string name;
    std::string path;
    bool hidden = false;
};

// Kept for the session: they end with the application.
std::vector<Item> loginItems;
std::vector<Item> folderActions;

// Maps a class code to its list, or to null for a class that has none. Resolving, counting and
// making items all go through here, so a new kind of item needs its list added here. The pointers
// stay good because the vectors are globals.
std::vector<Item>* itemsOf(OSType kind) {
    if (kind == code("logi")) return &loginItems;
    if (kind == code("foac")) return &folderActions;
    return nullptr;
}

std::optional<Descriptor> itemProperty(const Item& item, OSType property) {
    if (property == code("pnam")) return Descriptor::text(item.name);
    if (property == code("ppth")) return Descriptor::text(item.path);
    if (property == code("hidn")) return Descriptor::boolean(item.hidden);
    return std::nullopt;
}

// ---- Resolving specifiers ----

struct Failure {
    OSStatus number;
    std::string message;
};

// What a specifier names: the application, some of its processes or items,
// or one preference object.
struct Objects {
    enum class Kind { application, processes, items, preferences } kind = Kind::application;
    std::vector<size_t> at;
    // Whether the script asked for a set. It decides if a single match is answered bare or as a
    // list of one.
    bool many = false;
    OSType itemClass = 0;
    const PreferenceObject* preferences = nullptr;
};

Failure cantGet(const std::string& what) {
    return Failure{noSuchObject, "System Events got an error: Can’t get " + what + "."};
}

// Names the object for an error message, such as process "Notes". Where only the kind is wanted,
// callers pass an empty descriptor as the key.
std::string describeName(OSType cls, const Descriptor& seld) {
    const std::string kind = cls == code("pcap")   ? "application process"
                             : cls == code("prcs") ? "process"
                                                   : "item";
    auto name = textOf(seld);
    return name ? kind + " \"" + *name + "\"" : kind;
}

// Resolves a specifier from the inside out: its container first, by recursion, and then its own
// key within what the container gave. For the process named Notes, the container is null and
// resolves to the application, and the name is then looked up among all processes in procs.
std::variant<Objects, Failure> resolve(const Descriptor& d, const std::vector<Process>& procs, int depth) {
    if (depth > maxDepth) return Failure{AEError::paramErr, "The reference is nested too deeply."};
    // A null descriptor is the application itself and ends the recursion; the default Objects
    // already says so.
    if (d.isNull()) return Objects{};
    if (d.type() != DescType::objectSpecifier) return cantGet("that");
    const auto want = d.get(SpecifierKey::want, DescType::type);
    const auto form = d.get(SpecifierKey::form, DescType::enumerated);
    const Descriptor* seld = d.find(SpecifierKey::seld);
    const Descriptor* from = d.find(SpecifierKey::from);
    if (!want || !form || !seld || !from) return cantGet("that");
    const OSType cls = dataAs<OSType>(*want).value_or(0);
    const OSType keyForm = dataAs<OSType>(*form).value_or(0);
    auto container = resolve(*from, procs, depth + 1);
    // A failure in a container is returned unchanged, so the message speaks of the part that could
    // not be found.
    if (auto* failure = std::get_if<Failure>(&container)) return *failure;
    const Objects& outer = std::get<Objects>(container);

    if (keyForm == KeyForm::property) {
        const OSType property = dataAs<OSType>(*seld).value_or(0);
        // As an object, a property can only be a preference object of the application. Ordinary
        // properties such as a name are split off by propertyOf before resolve is called.
        if (outer.kind == Objects::Kind::application)
            if (auto* object = preferenceObject(property)) {
                Objects out;
                out.kind = Objects::Kind::preferences;
                out.preferences = object;
                return out;
            }
        return cantGet("that property as an object");
    }
    // `first process whose …`: the container is the tested set of the same
    // class, and the index picks among the elements that passed.
    const auto innerForm = from->type() == DescType::objectSpecifier
                               ? from->get(SpecifierKey::form, DescType::enumerated)
                               : Expected<Descriptor>::failure(AEError::descNotFound);
    // True only when the direct container is a test specifier that gave processes or items.
    // Elements of anything else but the application are refused below.
    const bool amongTested = innerForm && dataAs<OSType>(*innerForm) == KeyForm::test &&
                             outer.kind != Objects::Kind::application &&
                             outer.kind != Objects::Kind::preferences;
    // Elements: processes and items belong to the application itself.
    if (outer.kind != Objects::Kind::application && !amongTested) return cantGet("that");
    Objects out;
    size_t count = 0;
    Elements::Reader read;
    if (cls == code("prcs") || cls == code("pcap")) {
        out.kind = Objects::Kind::processes;
        count = procs.size();
        read = [&](size_t i, OSType property) { return processProperty(procs[i], property); };
    } else if (cls == code("pcda")) {
        // This class is known but has no elements here: count stays 0, and a lookup finds nothing
        // instead of failing as an unknown class.
        out.kind = Objects::Kind::processes;
    } else if (auto* items = itemsOf(cls)) {
        out.kind = Objects::Kind::items;
        out.itemClass = cls;
        count = items->size();
        read = [items](size_t i, OSType property) { return itemProperty((*items)[i], property); };
    } else {
        return cantGet("that");
    }
    // Gives the class without elements a reader that answers nothing, so read is never left empty.
    if (!read) read = [](size_t, OSType) { return std::optional<Descriptor>(); };
    // A test narrows the elements; an index or range after it picks among those that passed.
    if (keyForm == KeyForm::test) {
        auto picked = Elements::pick(keyForm, *seld, count, read);
        if (picked.error) return cantGet(describeName(cls, Descriptor()) + " whose …");
        out.at = std::move(picked.at);
        out.many = true;
        return out;
    }
    // Positions in the full list that the key may choose from: those that passed the test, or all
    // of them.
    std::vector<size_t> pool;
    if (amongTested) {
        pool = outer.at;
        out.kind = outer.kind;
        out.itemClass = outer.itemClass;
    } else {
        for (size_t i = 0; i < count; ++i) pool.push_back(i);
    }
    // The pick works on positions in pool, and both the reader and the loop below translate them
    // back. If a test left processes 1, 3 and 4, the first of them is position 0 in pool, which
    // stands for process 1.
    auto picked = Elements::pick(keyForm, *seld, pool.size(),
                                 [&](size_t i, OSType property) { return read(pool[i], property); });
    if (picked.error) {
        if (keyForm == KeyForm::name) return cantGet(describeName(cls, *seld));
        // A pool smaller than the full list means a test narrowed it, and the message then says
        // so: "Can’t get process whose …, an invalid index."
        return cantGet(describeName(cls, Descriptor()) + (pool.size() < count ? " whose …" : "") +
                       ", an invalid index");
    }
    for (size_t i : picked.at) out.at.push_back(pool[i]);
    out.many = picked.many;
    return out;
}

Descriptor failed(const Failure& failure) {
    return HostKit::Reply::error(failure.number, failure.message);
}

// Reads one property of one resolved element. The position is ignored for the application and for
// preference objects, which are single things, so callers pass 0 for them.
std::optional<Descriptor> valueOf(const Objects& objects, size_t i, OSType property,
                                  const std::vector<Process>& procs) {
    switch (objects.kind) {
        case Objects::Kind::processes:
            return processProperty(procs[i], property);
        case Objects::Kind::items:
            return itemProperty((*itemsOf(objects.itemClass))[i], property);
        case Objects::Kind::preferences:
            return preferenceProperty(*objects.preferences, property);
        case Objects::Kind::application:
            if (property == code("pnam")) return Descriptor::text("System Events");
            if (property == code("vers")) return Descriptor::text("1.0");
            if (property == code("pisf")) return Descriptor::boolean(false);
            if (property == code("uien")) return Descriptor::boolean(false);
            return std::nullopt;
    }
    return std::nullopt;
}

// A specifier for one element, as System Events hands elements back.
Descriptor specifierOf(const Objects& objects, size_t i, const std::vector<Process>& procs) {
    switch (objects.kind) {
        case Objects::Kind::processes:
            // Refers to the process by name with the application as container, a form that resolve
            // accepts again. Processes sharing a name get equal specifiers.
            return makeObjectSpecifier(code("pcap"), Descriptor(), KeyForm::name,
                                       Descriptor::text(procs[i].name));
        case Objects::Kind::items:
            return makeObjectSpecifier(objects.itemClass, Descriptor(), KeyForm::name,
                                       Descriptor::text((*itemsOf(objects.itemClass))[i].name));
        case Objects::Kind::preferences:
            return makeObjectSpecifier(DescType::property, Descriptor(), KeyForm::property,
                                       Descriptor::code(DescType::type, objects.preferences->property));
        case Objects::Kind::application:
            return Descriptor();
    }
    return Descriptor();
}

// Shapes the reply: a bare value for a single thing, a list for a set. With one process running,
// asking for every process gives a list of one, while asking for the first gives the value alone.
// A set without matches gives an empty list.
Descriptor answerFor(const Objects& objects, const std::function<Descriptor(size_t)>& one) {
    if (objects.kind == Objects::Kind::preferences || objects.kind == Objects::Kind::application)
        return HostKit::Reply::result(one(0));
    if (!objects.many && objects.at.size() == 1) return HostKit::Reply::result(one(objects.at.front()));
    Descriptor list = Descriptor::list();
    for (size_t i : objects.at) list.append(one(i));
    return HostKit::Reply::result(std::move(list));
}

// A property specifier: its code and its container.
std::optional<std::pair<OSType, const Descriptor*>> propertyOf(const Descriptor& d) {
    if (d.type() != DescType::objectSpecifier) return std::nullopt;
    const auto form = d.get(SpecifierKey::form, DescType::enumerated);
    const auto seld = d.get(SpecifierKey::seld, DescType::type);
    const Descriptor* from = d.find(SpecifierKey::from);
    if (!form || dataAs<OSType>(*form) != KeyForm::property || !seld || !from) return std::nullopt;
    // An unreadable code becomes 0, which no property answers to, so the request ends in the usual
    // error.
    const OSType property = dataAs<OSType>(*seld).value_or(0);
    // A preference object of the application is an object, not a value.
    if (from->isNull() && preferenceObject(property)) return std::nullopt;
    return std::make_pair(property, from);
}

Descriptor getData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    // Taken once, since positions from resolve are only good for this same vector.
    const auto procs = processes();
    if (auto property = propertyOf(*object)) {
        auto resolved = resolve(*property->second, procs, 0);
        if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
        const Objects& objects = std::get<Objects>(resolved);
        // The callback can return only a descriptor, so a missing property is noted here and an
        // empty one stands in. One miss turns the whole reply into an error, even for a list.
        std::optional<Failure> missing;
        auto reply = answerFor(objects, [&](size_t i) {
            auto value = valueOf(objects, i, property->first, procs);
            if (!value) missing = cantGet("that property");
            return value.value_or(Descriptor());
        });
        return missing ? failed(*missing) : reply;
    }
    auto resolved = resolve(*object, procs, 0);
    if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
    const Objects& objects = std::get<Objects>(resolved);
    // The application has no element to refer to, so the specifier is handed back as it came.
    if (objects.kind == Objects::Kind::application) return HostKit::Reply::result(*object);
    return answerFor(objects, [&](size_t i) { return specifierOf(objects, i, procs); });
}

Descriptor setData(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    const auto value = request.event.get(fourCC("data"));
    if (!object || !value) return HostKit::Reply::error(AEError::descNotFound);
    // Only properties can be set. A preference object as a whole gives nothing here and is
    // refused.
    const auto property = propertyOf(*object);
    if (!property) return HostKit::Reply::error(cantSet, "System Events got an error: Can’t set that.");
    const auto procs = processes();
    auto resolved = resolve(*property->second, procs, 0);
    if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
    const Objects& objects = std::get<Objects>(resolved);
    const OSType code4 = property->first;

    if (objects.kind == Objects::Kind::preferences) {
        const PreferenceObject& prefs = *objects.preferences;
        const Setting* setting = nullptr;
        for (const auto& s : prefs.settings)
            if (s.property == code4) setting = &s;
        if (!setting || !setting->writable)
            return HostKit::Reply::error(
                cantSet,
                std::string("System Events got an error: Can’t set that property of ") + prefs.name + ".");
        // A copy, because choosing an appearance replaces the target below and the shared table
        // must not change.
        Setting target = *setting;
        Descriptor given = *value;
        // Choosing the dark appearance is turning on dark mode.
        if (setting->property == code("appe")) {
            // Checked as an appearance first, so a code other than lite or dark is refused before
            // it is turned into a boolean. Dark then becomes true and lite false, stored under
            // "dark mode", where settingValue looks for both settings.
            auto chosen = storedValue(*setting, *value);
            if (auto* failure = std::get_if<std::pair<OSStatus, std::string>>(&chosen))
                return HostKit::Reply::error(failure->first, failure->second);
            target = Setting{code("thme"), "dark mode", ValueKind::boolean, {}};
            given = Descriptor::boolean(std::get<nlohmann::json>(chosen) == "dark");
        }
        // Checking comes before the store is opened for change, so a refused value leaves the
        // store as it was.
        auto stored = storedValue(target, given);
        if (auto* failure = std::get_if<std::pair<OSStatus, std::string>>(&stored))
            return HostKit::Reply::error(failure->first, failure->second);
        // Missing levels, or ones that are not objects, are replaced by empty objects first, so
        // the assignment at the end has somewhere to go. The other settings in the section are
        // kept.
        const bool saved = State::update([&](nlohmann::json& store) {
            if (!store.contains("preferences") || !store["preferences"].is_object())
                store["preferences"] = nlohmann::json::object();
            auto& section = store["preferences"][prefs.key];
            if (!section.is_object()) section = nlohmann::json::object();
            section[target.key] = std::get<nlohmann::json>(stored);
        });
        if (!saved)
            return HostKit::Reply::error(AEError::permErr,
                                         "System Events got an error: The preferences can’t be saved.");
        return HostKit::Reply::empty();
    }

    if (objects.kind == Objects::Kind::processes && (code4 == code("pisf") || code4 == code("pvis"))) {
        // Converted once before the loop, so a value that is not a boolean changes no process at
        // all.
        const auto truth = truthOf(*value);
        if (!truth)
            return HostKit::Reply::error(
                AEError::coercionFail, "System Events got an error: Can’t make the value into type boolean.");
        // Processes are changed one after another, and the first save that fails ends the loop
        // with an error. An empty set changes nothing and still succeeds.
        for (size_t i : objects.at) {
            const Process& p = procs[i];
            bool ok = true;
            if (code4 == code("pisf")) {
                // A process without windows never comes to the front; putting
                // one behind is what bringing another forward does.
                if (*truth && !p.backgroundOnly) ok = State::bringToFront(p.pid);
            } else {
                ok = State::update([&](nlohmann::json& store) {
                    if (!store.contains("hidden") || !store["hidden"].is_array())
                        store["hidden"] = nlohmann::json::array();
                    auto& hidden = store["hidden"];
                    // Old entries for the process are removed whichever way it is being set, so
                    // hiding it twice leaves one entry and showing it leaves none. The erase call
                    // returns the next position, so the iterator moves on only when nothing was
                    // removed.
                    for (auto it = hidden.begin(); it != hidden.end();)
                        it = State::isSameProcess(*it, p.pid) ? hidden.erase(it) : it + 1;
                    if (!*truth) hidden.push_back(State::processKey(p.pid));
                    // A hidden process can't stay recorded as the one in front. Without the
                    // record, processes() falls back to its own choice of front application.
                    if (!*truth && store.contains("frontmost") &&
                        State::isSameProcess(store["frontmost"], p.pid))
                        store.erase("frontmost");
                });
            }
            if (!ok)
                return HostKit::Reply::error(AEError::permErr,
                                             "System Events got an error: The change can’t be saved.");
        }
        return HostKit::Reply::empty();
    }
    return HostKit::Reply::error(cantSet, "System Events got an error: Can’t set that property.");
}

// Counts in two ways. A specifier for elements is resolved and its matches counted, whatever class
// the request gives; with the application or nothing as the object, the class decides which whole
// list is counted.
Descriptor count(const HostKit::Request& request) {
    const auto kind = request.event.get(fourCC("kocl"), DescType::type);
    const auto object = request.event.get(Keyword::directObject);
    const auto procs = processes();
    if (object && !object->isNull()) {
        auto resolved = resolve(*object, procs, 0);
        if (auto* failure = std::get_if<Failure>(&resolved)) return failed(*failure);
        const Objects& objects = std::get<Objects>(resolved);
        if (objects.kind != Objects::Kind::application)
            return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(objects.at.size())));
    }
    const OSType counted = kind ? dataAs<OSType>(*kind).value_or(0) : 0;
    // Counts the whole snapshot, background-only and hidden processes included, as resolving every
    // process would.
    if (counted == code("pcap") || counted == code("prcs"))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(procs.size())));
    // Zero rather than an error, in keeping with resolve, which knows this class but finds no
    // elements of it.
    if (counted == code("pcda")) return HostKit::Reply::result(Descriptor::integer(0));
    if (auto* items = itemsOf(counted))
        return HostKit::Reply::result(Descriptor::integer(static_cast<int32_t>(items->size())));
    return HostKit::Reply::error(noSuchObject, "System Events got an error: Can’t count that.");
}

// Answers false, not an error, for things that can't be found. Other failures, such as a reference
// nested too deeply, are still reported when the specifier names an object; for a property, any
// failure to resolve its container counts as false.
Descriptor doesExist(const HostKit::Request& request) {
    const auto object = request.event.get(Keyword::directObject);
    if (!object) return HostKit::Reply::error(AEError::descNotFound);
    const auto procs = processes();
    if (auto property = propertyOf(*object)) {
        auto resolved = resolve(*property->second, procs, 0);
        if (std::holds_alternative<Failure>(resolved))
            return HostKit::Reply::result(Descriptor::boolean(false));
        const Objects& objects = std::get<Objects>(resolved);
        // Looking at the first element is enough for a set, because which codes are answered
        // depends on the kind of object and not on the element. An empty set has no property, so
        // the answer is false.
        const bool any =
            objects.kind == Objects::Kind::application || objects.kind == Objects::Kind::preferences
                ? valueOf(objects, 0, property->first, procs).has_value()
                : !objects.at.empty() && valueOf(objects, objects.at.front(), property->first, procs);
        return HostKit::Reply::result(Descriptor::boolean(any));
    }
    auto resolved = resolve(*object, procs, 0);
    if (auto* failure = std::get_if<Failure>(&resolved)) {
        if (failure->number == noSuchObject) return HostKit::Reply::result(Descriptor::boolean(false));
        return failed(*failure);
    }
    const Objects& objects = std::get<Objects>(resolved);
    // A test that nothing passed resolves without failure but with no positions, so emptiness has
    // to be checked here as well.
    const bool exists = objects.kind == Objects::Kind::application ||
                        objects.kind == Objects::Kind::preferences || !objects.at.empty();
    return HostKit::Reply::result(Descriptor::boolean(exists));
}

// Makes a login item or folder action. All refusals come before the item is added, so a failed
// request leaves the lists unchanged.
Descriptor make(const HostKit::Request& request) {
    // `make login item at end …` without "new" names the class in the direct
    // parameter, and makes the item all the same.
    auto kind = request.event.get(fourCC("kocl"), DescType::type);
    if (!kind) kind = request.event.get(Keyword::directObject, DescType::type);
    // Only the classes known to itemsOf can be made; a missing or unreadable class ends up as null
    // too.
    auto* items = kind ? itemsOf(dataAs<OSType>(*kind).value_or(0)) : nullptr;
    if (!items) return HostKit::Reply::error(AEError::eventNotHandled, "System Events can’t make that.");
    Item item;
    if (auto properties = request.event.get(fourCC("prdt"))) {
        if (auto name = properties->get(code("pnam")))
            if (auto text = textOf(*name)) item.name = *text;
        // The path is read as the gate read it when it judged the event; one
        // the gate cannot read as a path is refused, never taken as written.
        if (auto path = properties->get(code("ppth"))) {
            auto read = HostKit::Files::pathOf(*path, HostKit::homeFolder());
            if (!read) return HostKit::Reply::error(AEError::paramErr, "System Events can’t read that path.");
            item.path = std::move(*read);
        }
        if (auto hidden = properties->get(code("hidn"))) item.hidden = *hidden == Descriptor::boolean(true);
    }
    // Without a name, the last part of the path serves. For "/Applications/Notes.app/" the
    // trailing slash goes first, then the text after the last slash is "Notes.app", and dropping
    // the ending leaves "Notes". A path without a slash is used whole, because rfind then gives
    // npos and adding 1 wraps to 0.
    if (item.name.empty() && !item.path.empty()) {
        std::string base = item.path;
        while (base.size() > 1 && base.back() == '/') base.pop_back();
        item.name = base.substr(base.rfind('/') + 1);
        if (item.name.ends_with(".app")) item.name.resize(item.name.size() - 4);
    }
    // Also catches a path that yields no name: for "/" the loop above keeps the one slash, and
    // nothing follows it.
    if (item.name.empty())
        return HostKit::Reply::error(AEError::paramErr, "Give the new item a name or a path.");
    // Added as a copy, because the reply below still reads the name. Names are not checked for
    // duplicates, so a second item with the same name is kept beside the first.
    items->push_back(item);
    return HostKit::Reply::result(makeObjectSpecifier(dataAs<OSType>(*kind).value_or(0), Descriptor(),
                                                      KeyForm::name, Descriptor::text(item.name)));
}

// Keystrokes and clicks need assistive access, which no script on this
// desktop has; the policy refuses them before they come here.
Descriptor noAssistiveAccess(const HostKit::Request&) {
    return HostKit::Reply::error(
        1002, "System Events got an error: This script is not allowed to send keystrokes or clicks.");
}

}  // namespace

int main() {
    HostKit::Host host;
    host.on(code("core"), code("crel"), make);
    host.on(code("core"), code("getd"), getData);
    host.on(code("core"), code("setd"), setData);
    host.on(code("core"), code("cnte"), count);
    host.on(code("core"), code("doex"), doesExist);
    // Opening the application needs no work, since the handlers read the processes and the store
    // when a request arrives.
    host.on(code("aevt"), code("oapp"), [](const HostKit::Request&) { return HostKit::Reply::empty(); });
    // These commands are registered so that a script gets the refusal above as its answer.
    for (const char* id : {"kprs", "kcod", "clic"}) host.on(code("prcs"), code(id), noAssistiveAccess);
    return host.run();
}
