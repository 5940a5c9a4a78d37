#pragma once
// The reply to an open event the gate carried out itself. The script waits for
// what the application would have answered, so the gate asks the application,
// through its own decision, for the path, file or name of every open document,
// waits until the opened files show up among them, and answers with each as a
// document by name, or with a message the script can read.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "AppleEvents/Descriptor.h"

namespace corvane::OpenedDocument {

inline constexpr OSType documentClass = fourCC("docu");
inline constexpr OSType pathKey = fourCC("ppth");
inline constexpr OSType fileKey = fourCC("file");
inline constexpr OSType nameKey = fourCC("pnam");

// Wait for the reply, never interact; one second.
inline constexpr int32_t querySendMode = 0x13;
inline constexpr int32_t queryTimeoutTicks = 60;

// Decides a request body (an event frame's body) like an event of the script
// and gives the reply body when the event was delivered; nothing otherwise.
using Ask = std::function<std::optional<Bytes>(const Bytes& requestBody)>;

// One question's outcome: the values, one per open document (a null
// descriptor where an item could not be fetched); a failure status; or a reply
// without a usable list.
struct Values {
    std::vector<Descriptor> items;
};
struct Failed {
    OSStatus status = 0;
};
struct Unusable {};
using Listed = std::variant<Values, Failed, Unusable>;

// The reply body for documents opened from `fileURLs`.
Bytes answer(const std::vector<std::string>& fileURLs, const Descriptor& like, const std::string& app,
             double seconds, double step, const Ask& ask);

std::optional<Bytes> query(OSType property, const Descriptor& like);
Listed list(OSType property, const Descriptor& like, const Ask& ask);
// Names the documents at the matching positions; nothing while they cannot be named yet.
std::optional<Bytes> documents(const std::vector<std::string>& fileURLs, const std::vector<size_t>& at,
                               OSType key, const std::vector<Descriptor>& items, const Descriptor& like,
                               const std::string& app, const Ask& ask);
std::optional<Descriptor> specifier(std::string_view named);
Bytes resultAnswer(const std::vector<Descriptor>& specifiers);
Bytes errorAnswer(std::string_view message);

}  // namespace corvane::OpenedDocument
