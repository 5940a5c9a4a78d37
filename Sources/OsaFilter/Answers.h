#pragma once
// The records corvane-osa writes and reads as JSON: the answer of a run, the
// refused events it lists, and the files its save events named.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane {

struct RefusedEvent {
    std::optional<std::string> bundle_id;
    std::string event_class;
    std::string event_id;
    bool server = false;

    // An event that could not be read or answered.
    static RefusedEvent unread() { return RefusedEvent{std::nullopt, "????", "????", false}; }
    bool operator==(const RefusedEvent&) const = default;
};

struct SavedFile {
    std::string path;
    bool exists = false;
    bool operator==(const SavedFile&) const = default;
};

struct ScriptAnswer {
    bool ok = false;
    std::optional<std::string> result;
    std::vector<RefusedEvent> refused;
    std::optional<std::string> code;
    std::optional<std::string> message;
    std::optional<std::vector<SavedFile>> saved;
    bool operator==(const ScriptAnswer&) const = default;
};

// The answer written when encoding an answer fails, byte for byte.
inline constexpr std::string_view fallbackAnswerText =
    R"({"ok":false,"result":null,"refused":[],"code":"refused","message":null})";

// JSON of an answer with forward slashes left plain; nothing when it cannot be
// encoded.
std::optional<std::string> encode(const ScriptAnswer& answer);
// Decoding as the broker reads the child's answer: "ok" and "refused" required.
std::optional<ScriptAnswer> decodeScriptAnswer(std::string_view json);

// A refusal on its own, as the body of a refusal frame: default encoder
// options, so forward slashes are escaped.
std::optional<std::string> encode(const RefusedEvent& refused);
std::optional<RefusedEvent> decodeRefusedEvent(std::string_view json);

// The fixed answers of the entry.
namespace FixedAnswers {
ScriptAnswer refusedWith(std::string message);
const ScriptAnswer& notARequest();
const ScriptAnswer& notChecked();
const ScriptAnswer& notInstalled();
const ScriptAnswer& changeable();
}  // namespace FixedAnswers

// The answer codes.
namespace AnswerCode {
inline constexpr std::string_view refused = "refused";
inline constexpr std::string_view resultUnknown = "result_unknown";
inline constexpr std::string_view scriptError = "script_error";
inline constexpr std::string_view automationDenied = "automation_denied";
inline constexpr std::string_view appNotOpen = "app_not_open";
}  // namespace AnswerCode

// Default JSON encoder options escape forward slashes; ours never do by
// themselves, so this adds the escape where those options are wanted.
std::string escapingSlashes(std::string_view json);

}  // namespace corvane
