/*
 * Connects scripts to the services and send function of an instance. Compiling hands the parser a
 * resolver that turns application names into ids and dictionaries, and sends a terminology request
 * through the instance's current hook when no dictionary is built in. Running compiles first if no
 * program is held yet. A failed compile comes back as an error record and leaves the script
 * without a program, so a later call tries again.
 */
#include "Platform/Scripting/Language.h"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <set>
#include <thread>

#include "Platform/Scripting/CompiledForm.h"
#include "Platform/Scripting/Errors.h"
#include "Platform/Scripting/Interpreter.h"
#include "Platform/Scripting/OwnProcess.h"
#include "Platform/Scripting/Parser.h"
#include "Platform/Scripting/Terminology.h"
#include "Platform/Scripting/Values.h"

namespace corvane::Scripting {

namespace {

// HOME counts only when it is an absolute path; an unset, empty or relative value falls through to
// the password database, then to the root folder.
std::string defaultHome() {
    if (const char* home = std::getenv("HOME"); home && *home == '/') return home;
    if (const struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

// Fills isRunning, launch, deliver, now and sleep so they can be called without a test. The other
// callables stay empty if the caller left them so, which is why compile() tests findApplication
// first.
Services withDefaults(Services s) {
    if (!s.isRunning) s.isRunning = [](std::string_view) { return false; };
    if (!s.launch) s.launch = [](std::string_view) -> OSStatus { return AEError::permErr; };
    if (!s.deliver)
        s.deliver = [](const Descriptor&, Descriptor&, int32_t, int32_t) -> OSStatus {
            return AEError::procNotFound;
        };
    // Slashes at the end are then dropped down to one character: "/Users/a//" becomes "/Users/a",
    // while "/" stays.
    if (s.home.empty()) s.home = defaultHome();
    while (s.home.size() > 1 && s.home.back() == '/') s.home.pop_back();
    if (s.startupVolume.empty()) s.startupVolume = "Macintosh HD";
    if (!s.now)
        s.now = [] {
            return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        };
    if (!s.sleep)
        s.sleep = [](double seconds) {
            std::this_thread::sleep_for(std::chrono::duration<double>(std::min(seconds, 86400.0)));
        };
    return s;
}

// The source is needed because syntax errors carry byte offsets while records count UTF-16 units:
// an é before the error takes two bytes but one unit.
ErrorRecord recordOf(const SyntaxError& e, std::string_view source) {
    ErrorRecord r;
    r.number = e.number;
    r.briefMessage = e.message;
    r.message = e.message;
    r.range = utf16Range(source, e.range);
    return r;
}

}  // namespace

std::optional<Language> Language::named(std::string_view name) {
    if (name != "AppleScript") return std::nullopt;
    return Language(std::string(name));
}

LanguageInstance::LanguageInstance(const Language& language, Services services)
    : language_(language), services_(withDefaults(std::move(services))) {
    // The order matters: services_ already has its defaults when OwnProcess receives it, and own_
    // must exist before the default hook takes its raw pointer.
    own_ = std::make_unique<OwnProcess>(services_);
    hook_ = defaultSendFunction();
}

// Defined here because the header only declares OwnProcess, and unique_ptr needs the complete type
// to delete it.
LanguageInstance::~LanguageInstance() = default;

LanguageInstance::SendHook LanguageInstance::defaultSendFunction() const {
    return SendHook{&OwnProcess::send, own_.get()};
}

// A refused call leaves the earlier hook in place. The context is kept as a bare pointer, so the
// caller keeps it valid while the hook is installed.
OSStatus LanguageInstance::setSendFunction(SendFunction function, void* context) {
    if (!function) return AEError::paramErr;
    hook_ = SendHook{function, context};
    return AEError::noErr;
}

std::optional<std::string> LanguageInstance::richTextFromDescriptor(const Descriptor& d) const {
    DisplayContext context;
    context.startupVolume = services_.startupVolume;
    context.nameOf = &terminologyName;
    return Values::display(d, context);
}

Script::Script(std::string source, LanguageInstance& instance)
    : source_(std::move(source)), instance_(instance) {}
Script::~Script() = default;

Result<std::monostate> Script::compile() {
    if (program_) return std::monostate{};
    const Services& services = instance_.services();
    std::set<std::string> asked;
    std::map<std::string, const Dictionary*> fetched;
    // Applications named in the source resolve now; a `tell` to one without
    // built-in terminology asks it for its terminology, and compiling goes on
    // with the common terms whatever the answer.
    Resolver resolve = [&](std::string_view nameOrId, bool byId, bool wantTerms,
                           SourceRange where) -> std::variant<ApplicationTerms, SyntaxError> {
        std::optional<std::string> id;
        if (byId)
            id = std::string(nameOrId);
        else if (services.findApplication)
            id = services.findApplication(nameOrId);
        // The caller's lookup wins over the built-in table. An id given directly is taken as it
        // stands, and an empty one counts as not found.
        if (!id && !byId) id = Terminology::builtInApplicationId(nameOrId);
        if (!id || id->empty())
            return SyntaxError{
                ErrorNumber::cantGet,
                "Can\xE2\x80\x99t get application \xE2\x80\x9C" + std::string(nameOrId) + "\xE2\x80\x9D.",
                where};
        ApplicationTerms terms{*id, Terminology::application(*id)};
        // The insert succeeds once per id, so each application is asked at most once per compile,
        // even if it fails to answer. Later requests for the same id take the branch below.
        if (wantTerms && !terms.dictionary && asked.insert(*id).second) {
            Descriptor event =
                Descriptor::appleEvent(fourCC("ascr"), fourCC("gdte"), Descriptor::bundleId(*id));
            event.put(Keyword::directObject, Descriptor::integer(0));
            Descriptor reply;
            const auto hook = instance_.sendFunction();
            const int16_t status =
                hook.function ? hook.function(&event, &reply, SendMode::waitReply | SendMode::canInteract,
                                              normalPriority, defaultTimeout, nullptr, nullptr, hook.context)
                              : AEError::eventNotPermitted;
            const Descriptor* direct = status == 0 ? reply.find(Keyword::directObject) : nullptr;
            // Spans own no bytes, so the dictionary has to be built while the reply is still
            // alive.
            std::vector<std::span<const uint8_t>> resources;
            if (direct && direct->isList()) {
                for (const auto& item : direct->items())
                    if (item.value.type() == fourCC("aete")) resources.emplace_back(item.value.data());
            } else if (direct && direct->type() == fourCC("aete")) {
                resources.emplace_back(direct->data());
            }
            if (!resources.empty()) {
                if (auto dictionary = Terminology::fromAete(resources, *id)) {
                    terms.dictionary = dictionary.get();
                    fetched[*id] = dictionary.get();
                    // Moving the pointer does not move the dictionary, so the raw pointers taken
                    // above stay valid for as long as the script keeps it.
                    fetchedTerms_.push_back(std::move(dictionary));
                }
            }
        } else if (wantTerms && !terms.dictionary) {
            auto known = fetched.find(*id);
            if (known != fetched.end()) terms.dictionary = known->second;
        }
        return terms;
    };
    auto parsed = parse(source_, resolve);
    if (auto* error = std::get_if<SyntaxError>(&parsed)) return recordOf(*error, source_);
    program_ = std::make_unique<Program>(std::move(std::get<Program>(parsed)));
    return std::monostate{};
}

std::optional<Bytes> Script::compiledData(std::string_view type) const {
    if (type != "osas" || !program_) return std::nullopt;
    return CompiledForm::write(*program_);
}

Result<Descriptor> Script::execute() {
    if (!program_) {
        auto compiled = compile();
        if (!compiled) return compiled.error();
    }
    // The namespace has to be spelled out, since the member of the same name hides the free
    // function.
    return Scripting::execute(*program_, instance_, source_);
}

std::optional<std::string> stringValue(const Descriptor& d) {
    return Values::stringValue(d);
}

}  // namespace corvane::Scripting
