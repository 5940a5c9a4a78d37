// Every descriptor the gate's file checks read comes from the sandboxed child.
// Arbitrary frames go through EventGate::answer with fake services, closed
// places, a granted folder and a sandboxed editor, so that the closed-place
// walk, the item-chain reader, the containment checks, the hand-over walk,
// the open route and the document questions all meet hostile descriptors. The first byte chooses how
// the rest is used: as a frame body as it is, or as a flattened descriptor
// wrapped into an event that reaches those checks.
#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <span>

#include "AppleEvents/Flatten.h"
#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/Workspace.h"

using namespace corvane;

namespace {

class FakeWorkspace : public Desktop::Workspace {
  public:
    std::vector<Desktop::RunningApplication> runningApplications(const std::string& bundleId) override {
        if (bundleId != "com.example.editor") return {};
        return {editor()};
    }
    std::optional<Desktop::RunningApplication> runningApplication(pid_t) override { return std::nullopt; }
    std::vector<Desktop::RunningApplication> runningApplications() override { return {editor()}; }
    std::optional<std::string> urlForApplication(const std::string&) override { return std::nullopt; }
    bool launchHidden(const std::string&, std::chrono::milliseconds) override { return false; }
    OSStatus openDocuments(const std::vector<std::string>&, const std::string&,
                           std::chrono::milliseconds) override {
        return 0;
    }

  private:
    static Desktop::RunningApplication editor() {
        return {.pid = 77,
                .bundleId = "com.example.editor",
                .bundleURL = "file:///Applications/Editor.app/",
                .localizedName = "Editor"};
    }
};

// Replies echo part of what was asked, so that the reply check and the
// document questions read descriptors the input shaped too.
OSStatus deliver(const Descriptor& event, Descriptor& reply, int32_t, long) {
    reply = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
    if (auto direct = event.get(Keyword::directObject)) {
        Descriptor list = Descriptor::list();
        list.append(*direct);
        list.append(Descriptor::text("/tmp/corvane-fuzz-home/plan.txt"));
        reply.put(Keyword::directObject, std::move(list));
    }
    return AEError::noErr;
}

// A fresh gate for every input, so that one input never depends on another.
EventGate::Settings settings() {
    static FakeWorkspace workspace;
    static const std::string home = [] {
        const std::string made = "/tmp/corvane-fuzz-home";
        mkdir(made.c_str(), 0700);
        mkdir((made + "/Projects").c_str(), 0700);
        std::ofstream(made + "/plan.txt") << "plan";
        std::ofstream(made + "/Projects/notes.txt") << "notes";
        return made;
    }();
    return EventGate::Settings{
        .policy = [](const EventTarget&, OSType c, OSType) { return c == fourCC("syso"); },
        .deliver = deliver,
        .readOnly = false,
        .screenOn = false,
        .closedReads = {home + "/Private", "/Users/ann/Private", "/System/Volumes/Data/Vault"},
        .closedWrites = {home + "/Library/LaunchAgents"},
        .closedFiles = {home + "/.zshrc"},
        .grantedFolders = {home + "/Projects"},
        .home = home,
        .isSandboxed = [](const std::string& bundle) { return bundle == "com.example.editor"; },
        .open = [](const std::vector<std::string>&, const std::string&, double) { return 0; },
        .onWait = {},
        .documentWait = {.seconds = 0, .step = 0},
        .runningApplication = {},
        .workspace = &workspace,
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    EventGate gate(settings());
    const std::span<const uint8_t> rest(data + 1, size - 1);
    switch (data[0] % 4) {
        case 0:
            (void)gate.answer(FrameKind::event, rest, 1234);
            return 0;
        case 1:
            (void)gate.answer(FrameKind::replyCheck, rest, 1234);
            return 0;
        default:
            break;
    }
    auto direct = unflatten(rest);
    if (!direct) return 0;
    const bool open = data[0] % 4 == 2;
    // The events that carry items elsewhere read the same descriptor as the
    // item, the destination, the alias target and the new name or container.
    static const OSType carrying[] = {fourCC("setd"), fourCC("clon"), fourCC("move"), fourCC("delo"),
                                      fourCC("crel")};
    const OSType id = open ? fourCC("odoc") : carrying[(data[0] >> 2) % 5];
    Descriptor event = Descriptor::appleEvent(open ? fourCC("aevt") : fourCC("core"), id,
                                              Descriptor::bundleId("com.example.editor"));
    event.put(Keyword::directObject, *direct);
    if (!open && (data[0] & 0x40))
        for (const char* key : {"insh", "to  ", "data", "prdt"}) event.put(fourCC(key), *direct);
    if (data[0] & 0x80) event.putAttribute(Keyword::subject, *direct);
    auto flat = flatten(event);
    if (!flat) return 0;
    Bytes body;
    appendNumber(body, 3);
    appendNumber(body, 60);
    body.insert(body.end(), flat->begin(), flat->end());
    (void)gate.answer(FrameKind::event, body, 1234);
    return 0;
}
