#pragma once
// Runs the script inside the sandboxed child: refuses other languages and
// scripts that load outside code, compiles and executes with the AppleScript
// component, and puts every Apple event the script or the compiler sends to
// the broker's gate first.

#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "OsaFilter/Answers.h"
#include "OsaFilter/Broker.h"
#include "Platform/Scripting/Language.h"

namespace corvane {

namespace ScriptCheck {
inline constexpr std::string_view frameworkMark = "frmk";
inline constexpr std::string_view compiledMark = "FasdUAS";

bool loadsFramework(std::span<const uint8_t> compiled);
// A reply passes when it is present and carries no compiled script.
bool replyPasses(const std::optional<std::span<const uint8_t>>& bytes);
}  // namespace ScriptCheck

class ScriptRunner {
  public:
    // `services` are the platform services the language instance uses in the
    // child (finding and launching applications, the home folder).
    explicit ScriptRunner(GateLink& link, Scripting::Services services = {});
    ScriptRunner(const ScriptRunner&) = delete;
    ScriptRunner& operator=(const ScriptRunner&) = delete;

    ScriptAnswer run(std::string_view language, const std::string& source);

    static std::optional<std::string> errorText(const std::optional<Scripting::ErrorRecord>& info,
                                                std::string_view source);

  private:
    static int16_t sendThroughFilter(const Descriptor* event, Descriptor* reply, int32_t sendMode,
                                     int16_t priority, int32_t timeoutTicks, Scripting::IdleFunction idle,
                                     Scripting::FilterFunction filter, void* context);
    int16_t send(const Descriptor& event, Descriptor& reply, int32_t sendMode, int16_t priority,
                 int32_t timeoutTicks, Scripting::IdleFunction idle, Scripting::FilterFunction filter);
    bool install(Scripting::LanguageInstance& instance);
    void note(const RefusedEvent& event);
    bool markReads(const Scripting::Language& language);
    std::vector<RefusedEvent> refusedSoFar();
    ScriptAnswer refusedAnswer();

    static int32_t errorNumber(const std::optional<Scripting::ErrorRecord>& info);
    static std::optional<std::string> failedPart(const std::optional<Scripting::ErrorRecord>& info,
                                                 std::string_view source);

    GateLink& link_;
    Scripting::Services services_;
    std::mutex lock_;
    std::vector<RefusedEvent> refused_;
    std::optional<Scripting::LanguageInstance::SendHook> forward_;
};

}  // namespace corvane
