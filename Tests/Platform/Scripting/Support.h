#pragma once
// Test fixtures for the scripting component: a recording send function, a
// ready language instance, and a compact printed form of syntax trees.

#include <functional>
#include <string>
#include <vector>

#include "AppleEvents/Descriptor.h"
#include "Platform/Scripting/Language.h"
#include "Platform/Scripting/Syntax.h"

namespace corvane::Scripting::Testing {

struct SentEvent {
    Descriptor event;
    int32_t mode = 0;
    int32_t timeout = 0;
    std::string eventClass() const;
    std::string eventId() const;
    std::string code() const { return eventClass() + eventId(); }
    // "bund:com.apple.finder", "psn:0,2", or the address type.
    std::string address() const;
    const Descriptor* parameter(std::string_view key) const;
};

// Records every event and answers through `answer` (by default: status 0
// and an empty reply).
class Recorder {
  public:
    std::vector<SentEvent> events;
    std::function<int16_t(const Descriptor& event, Descriptor& reply)> answer;

    static int16_t send(const Descriptor* event, Descriptor* reply, int32_t mode, int16_t priority,
                        int32_t timeout, IdleFunction idle, FilterFunction filter, void* context);
};

// A reply event carrying a result or an error.
Descriptor replyWith(const Descriptor& result);
Descriptor replyWithError(int32_t number, std::string_view message = {});

class Harness {
  public:
    explicit Harness(Services services = runningServices());
    static Services runningServices();

    Result<Descriptor> run(const std::string& source);
    Result<std::monostate> compile(const std::string& source);
    std::string show(const Descriptor& d) const {
        return instance.richTextFromDescriptor(d).value_or("<none>");
    }

    LanguageInstance instance;
    Recorder recorder;
};

// (kind code "text" children...) for a syntax tree; empty nodes print as _.
std::string tree(const Node& node);

}  // namespace corvane::Scripting::Testing
