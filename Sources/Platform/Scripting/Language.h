#pragma once
// The AppleScript language component: what the script runner drives. It
// follows the platform's scripting interface step for step: a language found
// by name, language instances whose send function can be read and replaced,
// script objects that compile (with an error record), give their compiled
// form, and execute to a result descriptor or an error record.
//
// Every Apple event a script sends, and every event the compiler sends to
// read an application's terminology, goes through the instance's current send
// function. The default send function performs events addressed to the
// script's own process (the scripting additions) in-process.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane::Scripting {

// Send modes and priorities of the Apple Event Manager.
namespace SendMode {
inline constexpr int32_t noReply = 0x1;
inline constexpr int32_t queueReply = 0x2;
inline constexpr int32_t waitReply = 0x3;
inline constexpr int32_t neverInteract = 0x10;
inline constexpr int32_t canInteract = 0x20;
inline constexpr int32_t alwaysInteract = 0x30;
}  // namespace SendMode
inline constexpr int16_t normalPriority = 0;
// Time-outs travel in ticks (1/60 s); -1 asks for the platform's default.
inline constexpr int32_t defaultTimeout = -1;
inline constexpr int32_t ticksPerSecond = 60;

// The platform's shape of a send function. The idle and filter functions are
// passed through untouched; this component passes none.
using IdleFunction = bool (*)(void* eventRecord, int32_t* sleepTicks, void* mouseRegion);
using FilterFunction = bool (*)(void* eventRecord, int32_t returnId, int32_t transactionId,
                                const Descriptor* sender);
using SendFunction = int16_t (*)(const Descriptor* event, Descriptor* reply, int32_t sendMode,
                                 int16_t priority, int32_t timeoutTicks, IdleFunction idle,
                                 FilterFunction filter, void* context);

// The platform services the component needs, as function values. Every
// member left empty gets the safe default named beside it.
struct Services {
    // The bundle id of an application by name, from the desktop's
    // registrations and installed bundles. Default: none (the built-in table
    // of the platform's own applications still applies).
    std::function<std::optional<std::string>(std::string_view name)> findApplication;
    // The name of the application with a bundle id, running or installed.
    // Default: none (the built-in table of the platform's own applications
    // still applies).
    std::function<std::optional<std::string>(std::string_view bundleId)> applicationNamed;
    // The bundle folder of the application in front, as System Events reads it.
    // Default: none.
    std::function<std::optional<std::string>()> frontmostApplication;
    // The bundle folder of an installed application, for `path to
    // application`. Default: none.
    std::function<std::optional<std::string>(std::string_view bundleId)> applicationFolder;
    // Whether an application is registered in the desktop's session. Default: no.
    std::function<bool(std::string_view bundleId)> isRunning;
    // Asks the desktop's launch service to start an application. Default: the
    // launch fails with -54, as in the sandboxed script child.
    std::function<OSStatus(std::string_view bundleId)> launch;
    // How the default send function delivers events addressed to another
    // process. Default: -600, no such process.
    std::function<OSStatus(const Descriptor& event, Descriptor& reply, int32_t sendMode,
                           int32_t timeoutTicks)>
        deliver;
    // The user's home folder. Default: $HOME, else the password database.
    std::string home;
    // The name of the startup volume, for colon paths. Default "Macintosh HD".
    std::string startupVolume;
    // Seconds since 1970 for `current date`. Default: the system clock.
    std::function<double()> now;
    // `delay`. Default: sleeps.
    std::function<void(double seconds)> sleep;
    // Whether a path's facts (size, dates, kind) are closed to the script. A sandbox keeps closed files
    // from being opened but not from being looked up, so the commands that look at a file ask this
    // first, with the path as written and as the kernel resolved it. Default: nothing is closed.
    std::function<bool(const std::string& path)> closed;
    // Reads a whole file that the process itself was not allowed to open, from whoever may judge it
    // (the broker of a sandboxed script child). Gives the bytes, or an errno value. Default: none, and
    // the refusal stands.
    std::function<std::variant<std::string, int>(const std::string& path)> readElsewhere;
    // Statements and loop turns one execution may take; 0 for no limit (the
    // runner bounds a run by time).
    uint64_t stepLimit = 0;
};

// An error as the scripting interface reports it. The range is in UTF-16
// units of the source; the application name is set when an application's
// reply carried the error.
struct ErrorRecord {
    int32_t number = 0;
    std::string briefMessage;
    std::string message;
    struct Range {
        uint32_t location = 0;
        uint32_t length = 0;
        bool operator==(const Range&) const = default;
    };
    std::optional<Range> range;
    std::optional<std::string> applicationName;
};

// A value, or the error record that explains why there is none.
template <class T>
class Result {
  public:
    Result(T value) : state_(std::move(value)) {}            // NOLINT: implicit by design
    Result(ErrorRecord error) : state_(std::move(error)) {}  // NOLINT: implicit by design
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(state_); }
    const ErrorRecord& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, ErrorRecord> state_;
};

class Language {
  public:
    // The language with exactly this name: "AppleScript" and nothing else.
    static std::optional<Language> named(std::string_view name);
    const std::string& name() const { return name_; }

  private:
    explicit Language(std::string name) : name_(std::move(name)) {}
    std::string name_;
};

class OwnProcess;

class LanguageInstance {
  public:
    struct SendHook {
        SendFunction function = nullptr;
        void* context = nullptr;
    };

    explicit LanguageInstance(const Language& language, Services services = {});
    ~LanguageInstance();
    LanguageInstance(const LanguageInstance&) = delete;
    LanguageInstance& operator=(const LanguageInstance&) = delete;

    const Language& language() const { return language_; }
    const Services& services() const { return services_; }

    // The current send function and its context, as installed; the default
    // one until replaced.
    SendHook sendFunction() const { return hook_; }
    SendHook defaultSendFunction() const;
    // Installs a send function; a null function is refused with -50.
    OSStatus setSendFunction(SendFunction function, void* context);

    // The display form of a result (records, lists, references, ...) as
    // plain text; nothing for the null descriptor.
    std::optional<std::string> richTextFromDescriptor(const Descriptor& d) const;

  private:
    Language language_;
    Services services_;
    std::unique_ptr<OwnProcess> own_;
    SendHook hook_;
};

struct Program;
class Dictionary;

class Script {
  public:
    // A script object for source text, compiled and run through `instance`,
    // which must outlive it.
    Script(std::string source, LanguageInstance& instance);
    ~Script();
    Script(const Script&) = delete;
    Script& operator=(const Script&) = delete;

    const std::string& source() const { return source_; }
    bool isCompiled() const { return program_ != nullptr; }

    // Compiles; the compiler may send terminology requests through the
    // instance's send function. Compiling again does nothing.
    Result<std::monostate> compile();
    // The compiled form for a storage type; "osas" is the only type. Nothing
    // when the script is not compiled or the type is another.
    std::optional<Bytes> compiledData(std::string_view type) const;
    // Runs the script (compiling it first when needed).
    Result<Descriptor> execute();

  private:
    std::string source_;
    LanguageInstance& instance_;
    std::unique_ptr<Program> program_;
    std::vector<std::unique_ptr<Dictionary>> fetchedTerms_;
};

// The plain text of a result: text, and numbers and booleans as text; nothing
// for lists, records and other values.
std::optional<std::string> stringValue(const Descriptor& d);

}  // namespace corvane::Scripting
