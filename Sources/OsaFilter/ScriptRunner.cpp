/*
 * Runs one AppleScript source while a gate at the other end of a link decides on the events it
 * sends. run first proves that framework use can be detected, puts its own send function into the
 * language instance, compiles, inspects the compiled bytes and only then executes. While the
 * script compiles or executes, the component calls back into send, which asks the gate and then
 * returns the gate's delivery, sends the event locally, or refuses it. Refusals collect in
 * refused_ under lock_, and run reads them after both stages, so a refusal outranks whatever the
 * component reported.
 */
#include "OsaFilter/ScriptRunner.h"

#include <unicode/brkiter.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "OsaFilter/RefusedEvents.h"
#include "OsaFilter/Wire.h"

namespace corvane {

namespace {

// send notes a refusal before it returns this number, so run answers with the refusal. The same
// number without a note, as from the forwarded send function, becomes automationDenied.
constexpr int16_t eventNotPermitted = -1743;
constexpr int16_t corruptData = -1702;

const char* const notCheckedText = "This script could not be checked, so it did not run.";

bool contains(std::span<const uint8_t> bytes, std::string_view mark) {
    return std::search(bytes.begin(), bytes.end(), mark.begin(), mark.end()) != bytes.end();
}

std::string_view asText(const Bytes& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// A missing or undecodable answer still yields an event, so the caller has something to note and
// the run ends as refused.
RefusedEvent refusalIn(const std::optional<FrameData>& answer) {
    if (!answer) return RefusedEvent::unread();
    return decodeRefusedEvent(asText(answer->body)).value_or(RefusedEvent::unread());
}

// The number of user-perceived characters of a text, and its first n of them.
int32_t characterCount(const icu::UnicodeString& text, int32_t limit, int32_t* endOfLimit) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    // Without an iterator, UTF-16 units stand in for characters, so the count and the cut are
    // still defined.
    if (U_FAILURE(status)) {
        *endOfLimit = std::min(limit, text.length());
        return text.length();
    }
    characters->setText(text);
    int32_t count = 0;
    *endOfLimit = text.length();
    // Boundaries are UTF-16 offsets. For "e" with a combining accent, then "xy", and a limit of 2,
    // they are 2, 3 and 4: the cut is 3 and the count 3. A text shorter than the limit keeps its
    // full length as the cut.
    for (int32_t end = characters->next(); end != icu::BreakIterator::DONE; end = characters->next()) {
        ++count;
        if (count == limit) *endOfLimit = end;
    }
    return count;
}

}  // namespace

namespace ScriptCheck {

bool loadsFramework(std::span<const uint8_t> compiled) {
    return contains(compiled, frameworkMark);
}

// A reply without bytes fails just like one that carries the mark.
bool replyPasses(const std::optional<std::span<const uint8_t>>& bytes) {
    return bytes && !contains(*bytes, compiledMark);
}

}  // namespace ScriptCheck

ScriptRunner::ScriptRunner(GateLink& link, Scripting::Services services)
    : link_(link), services_(std::move(services)) {}

// Returns a copy, so callers can go through it without holding the lock.
std::vector<RefusedEvent> ScriptRunner::refusedSoFar() {
    std::lock_guard guard(lock_);
    return refused_;
}

// Keeps first order and drops repeats, so a loop that sends the same refused event adds one entry.
void ScriptRunner::note(const RefusedEvent& event) {
    std::lock_guard guard(lock_);
    if (std::find(refused_.begin(), refused_.end(), event) == refused_.end()) refused_.push_back(event);
}

ScriptAnswer ScriptRunner::refusedAnswer() {
    ScriptAnswer answer =
        FixedAnswers::refusedWith("This script asked for something that a bot cannot do, so it stopped.");
    answer.refused = refusedSoFar();
    // The general sentence stays when no refused event has a name.
    if (auto message = RefusedEvents::answer(answer.refused)) answer.message = std::move(message);
    return answer;
}

ScriptAnswer ScriptRunner::run(std::string_view language, const std::string& source) {
    auto refusedWith = [this](std::string message) {
        ScriptAnswer answer = FixedAnswers::refusedWith(std::move(message));
        answer.refused = refusedSoFar();
        return answer;
    };
    if (language != "AppleScript")
        return refusedWith("This kind of script cannot be checked, so it did not run. Use AppleScript.");
    const auto appleScript = Scripting::Language::named("AppleScript");
    if (!appleScript || !markReads(*appleScript)) return refusedWith(notCheckedText);

    Scripting::LanguageInstance instance(*appleScript, services_);
    // This must come before compile, because compiling can already send events, for instance to
    // read an application's terminology.
    if (!install(instance)) return refusedWith(notCheckedText);

    Scripting::Script script(source, instance);
    const auto compiled = script.compile();
    // Looked at before the compile error, which may be no more than a consequence of the refused
    // event.
    if (!refusedSoFar().empty()) return refusedAnswer();
    if (!compiled) return refusedWith(errorText(compiled.error(), source).value_or(notCheckedText));

    // The compiled form is searched rather than the source, and before execute, since nothing can
    // be held back once the script runs.
    const auto form = script.compiledData("osas");
    if (!form) return refusedWith(notCheckedText);
    if (ScriptCheck::loadsFramework(*form))
        return refusedWith(
            "This script loads outside code, so it cannot be checked and it did not run. Use the commands of "
            "the app.");

    const auto result = script.execute();
    // A script can catch the error of a refused event in a try block and finish normally. Its
    // result is dropped all the same.
    if (!refusedSoFar().empty()) return refusedAnswer();

    ScriptAnswer answer;
    if (result) {
        answer.ok = true;
        answer.result = Scripting::stringValue(result.value());
        if (!answer.result) answer.result = instance.richTextFromDescriptor(result.value());
        return answer;
    }
    const std::optional<Scripting::ErrorRecord> info = result.error();
    const int32_t number = errorNumber(info);
    // These are the system's numbers for automation that the user has not permitted and for
    // automation that would first need consent.
    if (number == -1743 || number == -1744) {
        answer.code = std::string(AnswerCode::automationDenied);
        // Only a -54 that names no application is read as an app that is not open; with a name it
        // falls through to scriptError.
        answer.message = errorText(info, source);
    } else if (number == -54 && (!info || !info->applicationName)) {
        answer.code = std::string(AnswerCode::appNotOpen);
        answer.message =
            "An app that this script uses is not open. Name the app in apps, then run the script again.";
    } else {
        answer.code = std::string(AnswerCode::scriptError);
        answer.message = errorText(info, source);
    }
    return answer;
}

// The probe is compiled but never executed, and it has an instance of its own, apart from the one
// that runs the source.
bool ScriptRunner::markReads(const Scripting::Language& language) {
    // The outside-code refusal is trusted only when this language is seen to
    // mark framework use in its compiled form.
    Scripting::LanguageInstance probe(language, services_);
    Scripting::Script script("use framework \"Foundation\"\nreturn 1", probe);
    if (!script.compile()) return false;
    const auto form = script.compiledData("osas");
    return form && ScriptCheck::loadsFramework(*form);
}

bool ScriptRunner::install(Scripting::LanguageInstance& instance) {
    const auto current = instance.sendFunction();
    if (!current.function) return false;
    // The previous function is kept before it is replaced, because send forwards local events to
    // it. The instance receives this runner as a bare pointer, so the runner must stay in place
    // while the instance can send.
    forward_ = current;
    return instance.setSendFunction(&ScriptRunner::sendThroughFilter, this) == 0;
}

// The component takes a plain function pointer, so this static function finds the runner again
// through context.
int16_t ScriptRunner::sendThroughFilter(const Descriptor* event, Descriptor* reply, int32_t sendMode,
                                        int16_t priority, int32_t timeoutTicks, Scripting::IdleFunction idle,
                                        Scripting::FilterFunction filter, void* context) {
    if (!event || !reply || !context) return eventNotPermitted;
    return static_cast<ScriptRunner*>(context)->send(*event, *reply, sendMode, priority, timeoutTicks, idle,
                                                     filter);
}

int16_t ScriptRunner::send(const Descriptor& event, Descriptor& reply, int32_t sendMode, int16_t priority,
                           int32_t timeoutTicks, Scripting::IdleFunction idle,
                           Scripting::FilterFunction filter) {
    const auto flat = flattened(event);
    if (!flat) {
        note(RefusedEvent::unread());
        return eventNotPermitted;
    }
    // The send mode and the timeout go ahead of the flattened event, and the reader at the other
    // end relies on that order.
    Bytes body;
    appendNumber(body, sendMode);
    appendNumber(body, timeoutTicks);
    body.insert(body.end(), flat->begin(), flat->end());
    const auto answer = link_.ask(FrameKind::event, body);
    if (!answer) {
        note(RefusedEvent::unread());
        return eventNotPermitted;
    }

    switch (answer->kind) {
        case FrameKind::sent: {
            const auto code = number(answer->body, 0);
            // The status must fit 16 bits before the cast: 65536 would otherwise turn into 0 and
            // read as success.
            if (!code || *code < INT16_MIN || *code > INT16_MAX) return corruptData;
            // Four bytes are a status alone, and reply is left as it was. Anything longer is the
            // status followed by the flattened reply.
            if (answer->body.size() == 4) return static_cast<int16_t>(*code);
            auto delivered = unflattened(std::span(answer->body).subspan(4));
            if (!delivered) return corruptData;
            reply = std::move(*delivered);
            return static_cast<int16_t>(*code);
        }
        case FrameKind::local: {
            if (!forward_ || !forward_->function) {
                note(RefusedEvent::unread());
                return eventNotPermitted;
            }
            const int16_t status = forward_->function(&event, &reply, sendMode, priority, timeoutTicks, idle,
                                                      filter, forward_->context);
            if (status != 0) return status;
            const auto replyBytes = flattened(reply);
            // The first byte says whether the reply could be flattened: 1 is followed by its
            // bytes, 0 stands alone. The gate is asked in both cases.
            Bytes check = {static_cast<uint8_t>(replyBytes ? 1 : 0)};
            if (replyBytes) check.insert(check.end(), replyBytes->begin(), replyBytes->end());
            const auto verdict = link_.ask(FrameKind::replyCheck, check);
            if (verdict && verdict->kind == FrameKind::passes) return 0;
            // The script must never see a result the gate refused.
            (void)reply.remove(Keyword::directObject);
            note(refusalIn(verdict));
            return eventNotPermitted;
        }
        // Any other kind of frame counts as a refusal, with the refused event read from its body.
        default:
            note(refusalIn(answer));
            return eventNotPermitted;
    }
}

int32_t ScriptRunner::errorNumber(const std::optional<Scripting::ErrorRecord>& info) {
    return info ? info->number : 0;
}

std::optional<std::string> ScriptRunner::failedPart(const std::optional<Scripting::ErrorRecord>& info,
                                                    std::string_view source) {
    if (!info || !info->range || info->range->length == 0) return std::nullopt;
    // The range counts UTF-16 units while source is UTF-8, so the text is converted before it is
    // cut.
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(source.data(), static_cast<int32_t>(source.size())));
    // Added in 64 bits, so a huge range cannot wrap round to a small end and pass the check.
    const uint64_t end = uint64_t{info->range->location} + info->range->length;
    if (end > static_cast<uint64_t>(text.length())) return std::nullopt;
    const icu::UnicodeString part = text.tempSubString(static_cast<int32_t>(info->range->location),
                                                       static_cast<int32_t>(info->range->length));
    // Split at every white space character and join the pieces with single spaces.
    icu::UnicodeString joined;
    icu::UnicodeString piece;
    auto flush = [&] {
        if (piece.isEmpty()) return;
        if (!joined.isEmpty()) joined.append(u' ');
        joined.append(piece);
        piece.remove();
    };
    for (int32_t i = 0; i < part.length();) {
        const UChar32 c = part.char32At(i);
        if (u_isUWhiteSpace(c))
            flush();
        else
            piece.append(c);
        // Steps by whole code points, two units for a surrogate pair.
        i += U16_LENGTH(c);
    }
    // The last piece has no white space after it to flush it.
    flush();
    if (joined.isEmpty()) return std::nullopt;
    std::string out;
    joined.toUTF8String(out);
    return out;
}

// Message "Failed", number -50 and part "a b" give: Failed (-50) At: a b. A zero number or a
// missing part is left out.
std::optional<std::string> ScriptRunner::errorText(const std::optional<Scripting::ErrorRecord>& info,
                                                   std::string_view source) {
    if (!info) return std::nullopt;
    std::string message = !info->briefMessage.empty() ? info->briefMessage : info->message;
    if (message.empty()) return std::nullopt;
    const int32_t number = errorNumber(info);
    std::string text = message;
    if (number != 0) text += " (" + std::to_string(number) + ")";
    // A part that is just the message in quotes would only repeat it.
    if (auto part = failedPart(info, source); part && *part != "\"" + message + "\"") {
        const icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(*part);
        int32_t cut = 0;
        // Up to 200 characters are shown whole; 201 or more become the first 199 and an ellipsis,
        // again 200.
        if (characterCount(unicode, 199, &cut) > 200) {
            part->clear();
            unicode.tempSubString(0, cut).toUTF8String(*part);
            *part += "\xE2\x80\xA6";
        }
        text += " At: " + *part;
    }
    return text;
}

}  // namespace corvane
