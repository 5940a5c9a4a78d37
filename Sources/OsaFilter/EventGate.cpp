/*
 * Takes each frame a script sends and answers it with a refusal, a local pass, or the status and
 * reply of an event that was sent. answer() picks the path by frame kind. An event first meets the
 * cheap refusal in refusedByCatalogue(), then decide(), which runs the checks in order and ends in
 * deliverEvent() or a launch-services open. Refusals go through refuse(), whose list and flags
 * merged() later turns into the script's answer. lock_ covers those and the saves; lastLocal_ and
 * the catalogue scratch members lie outside it, so calls to answer() must not overlap.
 */
#include "OsaFilter/EventGate.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <climits>
#include <cstring>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/Flatten.h"
#include "OsaFilter/Containment.h"
#include "OsaFilter/LaunchOpen.h"
#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/OpenedDocument.h"
#include "OsaFilter/ReadEvents.h"
#include "OsaFilter/RefusalDecision.h"
#include "OsaFilter/RefusedEvents.h"
#include "OsaFilter/SaveTargets.h"
#include "OsaFilter/ServerAddress.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/Delivery.h"

namespace corvane {

namespace {

constexpr std::string_view compiledMark = "FasdUAS";

// Finds the mark at any offset, so a script nested inside a list or record is caught too. Empty
// input gives false.
bool containsCompiledMark(std::span<const uint8_t> bytes) {
    return std::search(bytes.begin(), bytes.end(), compiledMark.begin(), compiledMark.end()) != bytes.end();
}

std::vector<std::string> joined(const std::vector<std::string>& first,
                                const std::vector<std::string>& second) {
    std::vector<std::string> both = first;
    both.insert(both.end(), second.begin(), second.end());
    return both;
}

// Entries that do not start with a slash are dropped, so the result may be shorter than the input.
// Links are resolved before folding, because openThroughLaunchServices() compares these entries
// with paths that have been through realPath() as well.
std::vector<std::string> foldedAbsolute(const std::vector<std::string>& entries) {
    std::vector<std::string> folded;
    for (const auto& entry : entries)
        if (entry.starts_with('/')) folded.push_back(ClosedFiles::folded(ClosedFiles::realPath(entry)));
    return folded;
}

// The size in `more` only reserves room and adds no bytes. For a reply of 100 bytes the body gets
// room for 104 and holds the 4 status bytes on return; the caller appends the rest.
Bytes statusBody(OSStatus status, size_t more = 0) {
    Bytes body;
    body.reserve(sizeof status + more);
    appendNumber(body, status);
    return body;
}

}  // namespace

// Members are built in the order the class declares them, not in the order of this list. settings_
// must come first, as the parameter is moved from, and closedForOpen_ must come before
// closedForOpenFolded_ and handOver_, which read it.
EventGate::EventGate(Settings settings)
    : settings_(std::move(settings)),
      closedPlaces_(ClosedFiles::places(settings_.closedReads, settings_.closedFiles)),
      noWritePlaces_(ClosedFiles::places(settings_.closedWrites, {})),
      trustedPlaces_(ClosedFiles::places(settings_.trustedFolders, {})),
      // Nothing is opened in or handed over with the trusted folders either.
      closedForOpen_(joined(joined(settings_.closedReads, settings_.closedWrites), settings_.trustedFolders)),
      closedForOpenFolded_(foldedAbsolute(closedForOpen_)),
      handOver_(settings_.grantedFolders, closedForOpen_, settings_.home, settings_.isSandboxed, {},
                settings_.workspace) {}

EventGate::Answer EventGate::answer(uint8_t kind, std::span<const uint8_t> body, pid_t script) {
    Answer answered;
    answer(kind, body, script, answered);
    return answered;
}

// Filling `into` lets a caller keep one Answer over many frames and reuse its buffer. A frame of
// an unknown kind is not skipped: it is recorded as an unread event, so merged() reports the whole
// script as refused.
void EventGate::answer(uint8_t kind, std::span<const uint8_t> body, pid_t script, Answer& into) {
    switch (kind) {
        case FrameKind::event:
            return event(body, script, into);
        case FrameKind::replyCheck:
            into = replyCheck(body);
            return;
        default:
            return refuse(RefusedEvent::unread(), Flags{.other = true}, into);
    }
}

EventGate::Answer EventGate::refuse(const RefusedEvent& record, const Flags& flags) {
    Answer answered;
    refuse(record, flags, answered);
    return answered;
}

// refused_ and refusedAnswers_ run in parallel: entry i of one is the encoded form of entry i of
// the other. An event refused a thousand times is therefore listed and encoded once. Flags are
// merged even for a known record, since the same event can be refused for another reason later.
void EventGate::refuse(const RefusedEvent& record, const Flags& flags, Answer& into) {
    std::lock_guard guard(lock_);
    auto known = std::find(refused_.begin(), refused_.end(), record);
    if (known == refused_.end()) {
        auto json = encode(record);
        // A record that cannot be encoded still gets an empty entry, or the indexes of the two
        // lists would drift apart.
        refusedAnswers_.push_back(json ? Bytes(json->begin(), json->end()) : Bytes());
        refused_.push_back(record);
        // push_back may have moved the storage, so the old iterator cannot be used for the index
        // below.
        known = refused_.end() - 1;
    }
    flags_.closedPlace |= flags.closedPlace;
    flags_.noWritePlace |= flags.noWritePlace;
    flags_.readOnly |= flags.readOnly;
    flags_.screen |= flags.screen;
    flags_.other |= flags.other;
    const Bytes& json = refusedAnswers_[static_cast<size_t>(known - refused_.begin())];
    into.first = FrameKind::refused;
    into.second.assign(json.begin(), json.end());
}

// The body holds the send mode at byte 0, the timeout in ticks at byte 4 and the flattened event
// from byte 8. Both numbers must be read first, because subspan(8) on a shorter body is undefined.
// The document query in openThroughLaunchServices() enters here again, so lock_ must not be held
// across this call.
void EventGate::event(std::span<const uint8_t> body, pid_t script, Answer& into) {
    const auto sendMode = number(body, 0);
    const auto timeoutTicks = number(body, 4);
    if (!sendMode || !timeoutTicks) return refuse(RefusedEvent::unread(), Flags{.other = true}, into);
    if (refusedByCatalogue(body.subspan(8), into)) return;
    into = decide(body.subspan(8), *sendMode, *timeoutTicks, script);
}

namespace {

// A code attribute as it is nearly always written: a 'type' of four bytes.
// Any other form is left to the reading that coerces it.
std::optional<OSType> plainCode(const std::optional<FlatEvent::Node>& node) {
    if (!node || node->type != DescType::type || node->data.size() != sizeof(OSType)) return std::nullopt;
    OSType code;
    std::memcpy(&code, node->data.data(), sizeof code);
    return code;
}

// U8_NEXT counts in int32_t, so a longer buffer is turned down rather than checked in part:
// 3,000,000,000 bytes clamp to 2,147,483,647, the sizes differ, and the answer is false. The macro
// sets c below zero for a malformed or cut-off sequence. Empty input is valid.
bool isUTF8(std::span<const uint8_t> bytes) {
    const auto length = static_cast<int32_t>(std::min<size_t>(bytes.size(), INT32_MAX));
    if (static_cast<size_t>(length) != bytes.size()) return false;
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes.data(), i, length, c);
        if (c < 0) return false;
    }
    return true;
}

// The target an address names, as `target` reads it, for the addresses it
// reads without coercing or asking the desktop; false for any other.
bool plainTarget(const std::optional<FlatEvent::Node>& address, EventTarget& into) {
    // No address at all is a plain case of its own: the target is unknown, and the reading counts
    // as done.
    if (!address) {
        into.becomeUnknown();
        return true;
    }
    // Just the pair 0 and 2 is taken as this process. A pair such as 0 and 5 returns false and is
    // left to the full reading.
    if (address->type == DescType::processSerialNumber) {
        if (address->data.size() != 8) return false;
        uint32_t words[2];
        std::memcpy(words, address->data.data(), sizeof words);
        if (words[0] != 0 || words[1] != 2) return false;
        into.becomeThisProcess();
        return true;
    }
    if (address->type != DescType::bundleId) return false;
    if (address->storage != Descriptor::Storage::bytes) {
        into.becomeUnknown();
        return true;
    }
    // Text that decodes to itself; any other is read with its replacements.
    if (!isUTF8(address->data)) return false;
    into.becomeApp(
        std::string_view(reinterpret_cast<const char*>(address->data.data()), address->data.size()));
    return true;
}

// Writes the highest byte first, so 0x636F7265 becomes "core". The spelling has to match what
// text() gives in decide(), or refuse() would take the same event for two different records.
void assignCode(std::string& into, OSType code) {
    const char bytes[4] = {static_cast<char>(code >> 24), static_cast<char>(code >> 16),
                           static_cast<char>(code >> 8), static_cast<char>(code)};
    if (isUTF8(std::span(reinterpret_cast<const uint8_t*>(bytes), 4)))
        into.assign(bytes, 4);
    else
        into = text(code);
}

}  // namespace

// Most events the catalogue refuses are refused for their class, id and
// target alone. Those are read where they lie in the frame, so such an event
// costs no descriptor at all; whatever this reading cannot tell exactly as
// the full one does is left to it.
bool EventGate::refusedByCatalogue(std::span<const uint8_t> flat, Answer& into) {
    // The catalogue reads only attributes, which come first; the rest of the
    // frame is checked once the catalogue refuses the event.
    const auto event = FlatEvent::readAttributes(flat);
    // From here on, false means "not decided here", not "allowed": event() then runs decide() on
    // the same bytes.
    if (!event) return false;
    const auto eventClass = plainCode(event->attribute(Keyword::eventClass));
    const auto eventId = plainCode(event->attribute(Keyword::eventId));
    if (!eventClass || !eventId) return false;
    // Whether an event opens a server is read from its direct parameter.
    if (*eventClass == ServerAddress::urlOpen && *eventId == ServerAddress::urlOpen) return false;
    if (!plainTarget(event->attribute(Keyword::address), catalogueTarget_)) return false;
    // The policy returns true for an event it refuses.
    if (!policy()(catalogueTarget_, *eventClass, *eventId)) return false;
    // A frame with sound attributes but broken parameters goes on to decide(), which records it as
    // unread instead of under its class and id.
    if (!FlatEvent::read(flat)) return false;

    // This record is reused from one event to the next, so each field must be set again, and
    // bundle_id reset when the target has none. A field left alone would carry the previous
    // event's value into the list.
    RefusedEvent& record = catalogueRecord_;
    if (const auto bundleId = catalogueTarget_.bundleIdView()) {
        if (!record.bundle_id) record.bundle_id.emplace();
        record.bundle_id->assign(*bundleId);
    } else {
        record.bundle_id.reset();
    }
    assignCode(record.event_class, *eventClass);
    assignCode(record.event_id, *eventId);
    record.server = false;
    refuse(record, Flags{.other = true}, into);
    return true;
}

// The order of the checks matters. The catalogue and the read-only rule apply to every target, the
// script's own process included. Events to that process then leave as local, before the
// closed-place check and without being sent. What is left is checked against the closed places,
// tried as a launch-services open, and otherwise delivered.
EventGate::Answer EventGate::decide(std::span<const uint8_t> flat, int32_t sendMode, int32_t timeoutTicks,
                                    pid_t script) {
    // Every check of this event sees the file system as it first looked
    // during the decision; the next event looks again.
    const ClosedFiles::OneLook look;
    const Flags other{.other = true};
    const auto event = unflattened(flat);
    if (!event) return refuse(RefusedEvent::unread(), other);
    const auto eventClass = code(*event, Keyword::eventClass);
    const auto eventId = code(*event, Keyword::eventId);
    if (!eventClass || !eventId) return refuse(RefusedEvent::unread(), other);

    const EventTarget target = corvane::target(*event, script, settings_.runningApplication);
    const RefusedEvent record{target.bundleId(), text(*eventClass), text(*eventId),
                              opensServer(*event, *eventClass, *eventId)};

    try {
        if (catalogueRefuses(*event, target, *eventClass, *eventId)) return refuse(record, other);

        if (settings_.readOnly) {
            // Asked before the general read-only check, because only this refusal sets the screen
            // flag that makes merged() name the Screen option.
            if (!settings_.screenOn && ReadEvents::readsScreen(target))
                return refuse(record, Flags{.readOnly = true, .screen = true});
            if (!ReadEvents::reads(target, *eventClass, *eventId))
                return refuse(record, Flags{.readOnly = true});
        }

        // Nothing is sent for a local event. Its record is kept so that the reply check that
        // follows can name the event if the result is refused; another local event before that
        // check replaces it.
        if (target.isThisProcess()) {
            lastLocal_ = record;
            return {FrameKind::local, Bytes()};
        }

        if (auto flags = reachesClosedPlace(*event, target, *eventClass, *eventId))
            return refuse(record, *flags);

        if (auto opened =
                openThroughLaunchServices(*event, target, *eventClass, *eventId, timeoutTicks, script))
            return *opened;
    } catch (const ClosedFiles::OneLook::Exhausted&) {
        // Paths that take more reading than one decision may do count
        // against the script, as any other doubt about where an event goes.
        return refuse(record, other);
    }

    return deliverEvent(*event, target, record, *eventClass, *eventId, sendMode, timeoutTicks);
}

// Runs once all checks have passed. Folders are handed over before the event goes out, so the
// application has them when it acts on it. That step is left out in a read-only run and when the
// target has no bundle id. Without a deliver function the script gets procNotFound as the status.
EventGate::Answer EventGate::deliverEvent(const Descriptor& event, const EventTarget& target,
                                          const RefusedEvent& record, OSType eventClass, OSType eventId,
                                          int32_t sendMode, int32_t timeoutTicks) {
    // Decided: what the application and the hand-over read now is read afresh.
    const ClosedFiles::OneLook::Pause decided;
    const auto bundleId = target.bundleId();
    if (bundleId && !settings_.readOnly) handOverFolders(event, *bundleId);

    Descriptor reply;
    if (settings_.onWait) settings_.onWait(bundleId);
    const OSStatus status =
        settings_.deliver ? settings_.deliver(event, reply, sendMode, timeoutTicks) : AEError::procNotFound;
    if (settings_.onWait) settings_.onWait(std::nullopt);

    // Noted whatever the status is and before the reply is judged, so a save stays listed even
    // when the reply is then refused.
    if (auto path = saveTarget(event, eventClass, eventId)) this->record(*path);

    // A null reply passes and adds no bytes; a reply that cannot be flattened does not pass. The
    // application has already acted by now, so a refusal below withholds the reply and does not
    // undo the event.
    std::optional<Bytes> replyBytes;
    bool passes = true;
    if (!reply.isNull()) {
        replyBytes = flattened(reply);
        passes = replyBytes && !containsCompiledMark(*replyBytes);
    }
    if (status == AEError::noErr && !passes) return refuse(record, Flags{.other = true});

    Bytes body = statusBody(status, replyBytes ? replyBytes->size() : 0);
    if (replyBytes) body.insert(body.end(), replyBytes->begin(), replyBytes->end());
    return {FrameKind::sent, std::move(body)};
}

// Byte 0 must be exactly 1 and the rest must be free of the compiled mark; an empty body is
// refused. lastLocal_ is used up either way, so a second check with no local event in between is
// recorded as unread.
EventGate::Answer EventGate::replyCheck(std::span<const uint8_t> body) {
    const RefusedEvent taken = lastLocal_.value_or(RefusedEvent::unread());
    lastLocal_.reset();
    if (!body.empty() && body[0] == 1 && !containsCompiledMark(body.subspan(1)))
        return {FrameKind::passes, Bytes()};
    return refuse(taken, Flags{.other = true});
}

void EventGate::record(const std::string& path) {
    std::lock_guard guard(lock_);
    saves_.push_back(path);
}

std::vector<RefusedEvent> EventGate::refusedEvents() {
    std::lock_guard guard(lock_);
    return refused_;
}

// The list is copied and the lock released before savedFrom() runs, so refuse() and record() need
// not wait for that work.
std::optional<std::vector<SavedFile>> EventGate::savedFiles() {
    std::vector<std::string> saves;
    {
        std::lock_guard guard(lock_);
        saves = saves_;
    }
    return savedFrom(saves);
}

// One refusal decides the whole run: even if the script caught the error and ended with ok, the
// result is a new answer with ok false, and of the script's own answer just the refused list is
// kept. With no refusal the answer passes through, and its saved list is replaced only when the
// gate has one.
ScriptAnswer EventGate::merged(const ScriptAnswer& answer) {
    std::vector<RefusedEvent> refused = refusedEvents();
    if (refused.empty()) {
        ScriptAnswer result = answer;
        if (auto saved = savedFiles()) result.saved = std::move(saved);
        return result;
    }

    // The script's entries come first, then those it lacks: A from the script with A and B from
    // the gate gives A, B.
    std::vector<RefusedEvent> list = answer.refused;
    for (const auto& r : refused)
        if (std::find(list.begin(), list.end(), r) == list.end()) list.push_back(r);

    Flags flags;
    {
        std::lock_guard guard(lock_);
        flags = flags_;
    }
    std::string message;
    // The flags are the sum of all refusals in the run, so the order of these branches ranks the
    // reasons. Closed-place refusals also set `other`, as do catalogue refusals. The read-only
    // text is thus reached only if every refusal was a read-only one.
    if (flags.closedPlace) {
        message =
            "This place holds passwords or keys, so I did not open it. To allow it, turn on Secrets on this "
            "computer "
            "in the bot's settings.";
    } else if (flags.noWritePlace) {
        message =
            "This place starts programs by itself or holds the settings of Corvane, so no app opens it for a "
            "bot. "
            "Examples are ~/Library/LaunchAgents and the shell start files. Use a file in the granted "
            "folders.";
    } else if (flags.readOnly && !flags.other) {
        // One refused screen read is enough to choose the Screen text, even beside plain read-only
        // refusals.
        message = flags.screen
                      ? "A read-only script cannot read other apps through System Events, because the "
                        "option Screen is not on for this bot on this computer. Run it again without "
                        "read_only."
                      : "A read-only script cannot change the app. Run it again without read_only.";
    } else {
        message = catalogueMessage(list).value_or(
            "This script asked for something that a bot cannot do, so it stopped.");
    }

    ScriptAnswer result;
    result.ok = false;
    result.refused = std::move(list);
    result.code = std::string(AnswerCode::refused);
    result.message = std::move(message);
    result.saved = savedFiles();
    return result;
}

// Uses the code for an unknown result even when events were refused, since work sent before the
// time ran out may have been done. The refused events are still listed.
ScriptAnswer EventGate::timedOut() {
    ScriptAnswer result;
    result.ok = false;
    result.refused = refusedEvents();
    result.code = std::string(AnswerCode::resultUnknown);
    result.message = "The script did not finish in time. Some of its work may be done.";
    result.saved = savedFiles();
    return result;
}

// ---- Checks still to be plugged in -------------------------------------------------------------

const EventGate::Policy& EventGate::policy() const {
    // A gate built without a policy of its own uses the default one.
    static const Policy defaultPolicy = RefusalDecision::defaultPolicy;
    // Both arms must be lvalues of the same type. Otherwise the conditional would build a
    // temporary, and the returned reference would dangle.
    return settings_.policy ? settings_.policy : defaultPolicy;
}

bool EventGate::catalogueRefuses(const Descriptor& event, const EventTarget& target, OSType eventClass,
                                 OSType eventId) {
    // Asked again even when the reading in place let the event through: the decision rests on the
    // event as it is delivered, so a frame the two readings could see differently cannot pass the
    // catalogue on the strength of the other reading.
    return RefusalDecision::refuses(event, policy(), target, target.bundleIdView(), eventClass, eventId);
}

bool EventGate::opensServer(const Descriptor& event, OSType eventClass, OSType eventId) {
    return ServerAddress::opens(event, eventClass, eventId);
}

// Tries the three sets in turn, and the first one reached picks the flag and so the message. An
// unreadable path counts as reaching the first set that is not empty: with no closed places but
// some no-write places, it is refused as noWritePlace.
std::optional<EventGate::Flags> EventGate::reachesClosedPlace(const Descriptor& event,
                                                              const EventTarget& target, OSType eventClass,
                                                              OSType eventId) {
    if (closedPlaces_.empty() && noWritePlaces_.empty() && trustedPlaces_.empty()) return std::nullopt;
    // A path the gate cannot read may be read by the application as any path.
    const bool unreadable = Containment::hasUnreadablePath(event, eventClass, eventId);
    auto reaches = [&](const ClosedFiles::Places& places, Containment::ClosedTo closedTo) {
        // Must come before the test of `unreadable`, or such a path would be refused for a set
        // that closes nothing.
        if (places.empty()) return false;
        return unreadable || ClosedFiles::reaches(event, places, settings_.home) ||
               Containment::reaches(event, eventClass, eventId, places, settings_.home, closedTo);
    };
    if (reaches(closedPlaces_, Containment::ClosedTo::reads))
        return Flags{.closedPlace = true, .other = true};
    if (reaches(noWritePlaces_, Containment::ClosedTo::writes))
        return Flags{.noWritePlace = true, .other = true};
    // Trusted folders are closed to changes only, so an event that just reads skips this walk.
    if (!ReadEvents::reads(target, eventClass, eventId) &&
        reaches(trustedPlaces_, Containment::ClosedTo::writes))
        return Flags{.noWritePlace = true, .other = true};
    return std::nullopt;
}

// An empty result means "not handled here", and decide() goes on to ordinary delivery. Any answer
// returned, even a failed open, ends the decision, and the event itself is not sent to the
// application.
std::optional<EventGate::Answer> EventGate::openThroughLaunchServices(const Descriptor& event,
                                                                      const EventTarget& target,
                                                                      OSType eventClass, OSType eventId,
                                                                      int32_t timeoutTicks, pid_t script) {
    if (eventClass != OpenCheck::openClass || eventId != OpenCheck::openId) return std::nullopt;
    const auto bundleId = target.bundleId();
    if (!bundleId) return std::nullopt;
    // Launch services get just the files, the bundle id and a time limit, so a further parameter
    // would be lost. Such an event is delivered as it stands.
    const auto parameters = event.count();
    if (!parameters || *parameters != 1) return std::nullopt;
    if (!handOver_.sandboxFlag(*bundleId)) return std::nullopt;
    auto direct = event.get(Keyword::directObject);
    if (!direct) return std::nullopt;
    const auto paths = LaunchOpen::paths(*direct, settings_.home);
    if (!paths || paths->empty()) return std::nullopt;

    std::vector<std::string> fileURLs;
    // All or nothing: one path that is not a document sends the whole event to ordinary delivery.
    // A link is judged, and opened, as the file it leads to.
    for (const auto& path : *paths) {
        const std::string real = ClosedFiles::realPath(path);
        if (!LaunchOpen::isDocument(real, closedForOpenFolded_)) return std::nullopt;
        fileURLs.push_back(fileURLText(real));
    }

    // Decided: the wait for the documents to show reads them afresh each time.
    const ClosedFiles::OneLook::Pause decided;
    Desktop::Workspace& workspace =
        settings_.workspace != nullptr ? *settings_.workspace : Desktop::systemWorkspace();
    // There are 60 ticks to a second, so 600 ticks wait 10 seconds. Zero and the negative values
    // that stand for default or no timeout wait 120 seconds.
    const double seconds = timeoutTicks > 0 ? timeoutTicks / 60.0 : 120.0;
    if (settings_.onWait) settings_.onWait(bundleId);
    const OSStatus status = settings_.open
                                ? settings_.open(fileURLs, *bundleId, seconds)
                                : LaunchOpen::launchServices(fileURLs, *bundleId, seconds, workspace);
    if (settings_.onWait) settings_.onWait(std::nullopt);
    // A failed open is answered as sent with its status, so the script sees an application error
    // and no refusal is recorded.
    if (status != AEError::noErr) return Answer{FrameKind::sent, statusBody(status)};

    // The bundle id stands in when the application is not found running or has no localized name.
    std::string name = *bundleId;
    if (auto app = FolderHandOver::running(*bundleId, workspace);
        app && app->localizedName && !app->localizedName->empty())
        name = *app->localizedName;
    // The application's document list is asked through this same decision.
    const OpenedDocument::Ask ask = [this, script](const Bytes& body) -> std::optional<Bytes> {
        // A refused query is recorded like any other event and gives the caller no reply. `this->`
        // is needed because the parameter `event` hides the method.
        Answer answered;
        this->event(body, script, answered);
        if (answered.first != FrameKind::sent) return std::nullopt;
        return std::move(answered.second);
    };
    return Answer{FrameKind::sent,
                  OpenedDocument::answer(fileURLs, event, name, settings_.documentWait.seconds,
                                         settings_.documentWait.step, ask)};
}

// The closing events that the hand-over builds go straight to settings_.deliver, with the same
// pair of onWait calls as in deliverEvent(). The callback holds bundleId by reference, so it must
// not be kept after give() returns.
void EventGate::handOverFolders(const Descriptor& event, const std::string& bundleId) {
    handOver_.give(
        event, bundleId,
        [this, &bundleId](const Descriptor& close, Descriptor& reply, int32_t sendMode, long ticks) {
            if (settings_.onWait) settings_.onWait(bundleId);
            const OSStatus status =
                settings_.deliver ? settings_.deliver(close, reply, sendMode, ticks) : AEError::procNotFound;
            if (settings_.onWait) settings_.onWait(std::nullopt);
            return status;
        });
}

std::optional<std::string> EventGate::saveTarget(const Descriptor& event, OSType eventClass, OSType eventId) {
    return SaveTargets::target(event, eventClass, eventId, settings_.home);
}

std::optional<std::vector<SavedFile>> EventGate::savedFrom(const std::vector<std::string>& saves) {
    return SaveTargets::saved(saves);
}

std::optional<std::string> EventGate::catalogueMessage(const std::vector<RefusedEvent>& refused) {
    return RefusedEvents::answer(refused);
}

// Takes the same four arguments as the calls through settings_.deliver, and sends the event for
// real.
OSStatus EventGate::system(const Descriptor& event, Descriptor& reply, int32_t sendMode, long timeoutTicks) {
    return Desktop::Delivery::send(event, reply, sendMode, timeoutTicks);
}

}  // namespace corvane
