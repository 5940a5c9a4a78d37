// Script sources come from a bot: any text. Each input is compiled and run
// against a send function that answers at random (seeded by the input, so a
// crash reproduces), with a step limit so that loops end.
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

#include "AppleEvents/ObjectReference.h"
#include "Platform/Scripting/Language.h"

namespace {

using namespace corvane;
using namespace corvane::Scripting;

struct RandomAnswers {
    std::mt19937 random;
    LanguageInstance* instance = nullptr;

    Descriptor value() {
        switch (random() % 8) {
            case 0:
                return Descriptor::integer(static_cast<int32_t>(random()));
            case 1:
                return Descriptor::text("answer");
            case 2:
                return Descriptor::real(0.5);
            case 3: {
                Descriptor list = Descriptor::list();
                list.append(Descriptor::integer(1));
                list.append(Descriptor::text("two"));
                return list;
            }
            case 4:
                return makeObjectSpecifier(fourCC("file"), Descriptor(), fourCC("name"),
                                           Descriptor::text("a.txt"));
            case 5: {
                Descriptor record = Descriptor::record();
                record.put(fourCC("pnam"), Descriptor::text("x"));
                return record;
            }
            case 6:
                return Descriptor::boolean(random() % 2);
            default:
                return Descriptor();
        }
    }

    static int16_t send(const Descriptor* event, Descriptor* reply, int32_t mode, int16_t priority,
                        int32_t timeout, IdleFunction idle, FilterFunction filter, void* context) {
        auto* self = static_cast<RandomAnswers*>(context);
        const uint32_t pick = self->random() % 10;
        if (pick == 0) {
            // Events to the own process sometimes reach the real additions.
            const auto own = self->instance->defaultSendFunction();
            return own.function(event, reply, mode, priority, timeout, idle, filter, own.context);
        }
        if (pick == 1) return -1743;
        if (pick == 2) return -1712;
        Descriptor answer = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
        if (pick == 3) {
            answer.put(Keyword::errorNumber, Descriptor::integer(-1728));
            if (self->random() % 2) answer.put(Keyword::errorString, Descriptor::text("no"));
        } else {
            Descriptor v = self->value();
            if (!v.isNull()) answer.put(Keyword::directObject, v);
        }
        *reply = answer;
        return 0;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string source(reinterpret_cast<const char*>(data), size);
    static const auto language = Language::named("AppleScript");
    Services services;
    services.isRunning = [](std::string_view id) { return id.size() % 2 == 0; };
    services.launch = [](std::string_view id) -> OSStatus { return id.size() % 3 == 0 ? 0 : -54; };
    services.sleep = [](double) {};
    services.home = "/nonexistent/home";
    services.stepLimit = 20000;
    LanguageInstance instance(*language, services);
    RandomAnswers answers;
    answers.random.seed(static_cast<uint32_t>(std::hash<std::string>{}(source)));
    answers.instance = &instance;
    instance.setSendFunction(&RandomAnswers::send, &answers);
    Script script(source, instance);
    auto compiled = script.compile();
    if (!compiled) return 0;
    auto form = script.compiledData("osas");
    if (!form || form->size() < 7 || std::string(form->begin(), form->begin() + 7) != "FasdUAS")
        __builtin_trap();
    auto result = script.execute();
    if (result) {
        (void)stringValue(result.value());
        (void)instance.richTextFromDescriptor(result.value());
    }
    return 0;
}
