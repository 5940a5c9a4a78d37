#pragma once
// Hand-written fakes of the desktop for the gate's file checks: a workspace
// with running applications, and a sandboxed document editor that answers
// the gate's questions about its open documents the way real editors do
// (by path, by file, only by name, not at all, or not permitted).

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AppleEvents/FileReference.h"
#include "AppleEvents/ObjectReference.h"
#include "OsaFilter/EventTarget.h"
#include "OsaFilter/Wire.h"
#include "Platform/Desktop/Workspace.h"

namespace corvane::testing {

inline Desktop::RunningApplication runningApp(pid_t pid, std::string bundleId,
                                              std::optional<std::string> bundleURL = std::nullopt,
                                              std::optional<std::string> name = std::nullopt) {
    return Desktop::RunningApplication{.pid = pid,
                                       .bundleId = std::move(bundleId),
                                       .bundleURL = std::move(bundleURL),
                                       .localizedName = std::move(name)};
}

class FakeWorkspace : public Desktop::Workspace {
  public:
    std::vector<Desktop::RunningApplication> running;
    std::map<std::string, std::string> installed;  // bundle id -> bundle URL
    OSStatus openStatus = 0;
    std::chrono::milliseconds openDelay{0};

    struct Opened {
        std::vector<std::string> fileURLs;
        std::string applicationURL;
        std::chrono::milliseconds wait;
    };
    std::vector<Opened> opened() {
        std::lock_guard guard(lock_);
        return opened_;
    }

    std::vector<Desktop::RunningApplication> runningApplications(const std::string& bundleId) override {
        std::vector<Desktop::RunningApplication> found;
        for (const auto& app : running)
            if (app.bundleId == bundleId) found.push_back(app);
        return found;
    }
    std::optional<Desktop::RunningApplication> runningApplication(pid_t pid) override {
        for (const auto& app : running)
            if (app.pid == pid) return app;
        return std::nullopt;
    }
    std::vector<Desktop::RunningApplication> runningApplications() override { return running; }
    std::optional<std::string> urlForApplication(const std::string& bundleId) override {
        auto found = installed.find(bundleId);
        if (found == installed.end()) return std::nullopt;
        return found->second;
    }
    bool launchHidden(const std::string&, std::chrono::milliseconds) override { return false; }
    OSStatus openDocuments(const std::vector<std::string>& fileURLs, const std::string& applicationURL,
                           std::chrono::milliseconds wait) override {
        std::this_thread::sleep_for(openDelay);
        std::lock_guard guard(lock_);
        opened_.push_back(Opened{fileURLs, applicationURL, wait});
        return openStatus;
    }

  private:
    std::mutex lock_;
    std::vector<Opened> opened_;
};

inline std::string lastComponentOf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// Answers 'core'/'getd' for a property of every document, and records every
// event it receives (close events with their folder URL).
struct FakeEditor {
    enum class Lists { byPath, byFile, byNameOnly, nothing };
    Lists lists = Lists::byPath;
    // Paths of the open documents; the name is the last component unless given.
    std::vector<std::string> documents;
    std::map<std::string, std::string> names;
    OSStatus queryStatus = 0;
    // Documents opened with `open` show up after this many more questions.
    int showAfter = 0;
    std::vector<std::string> pending;

    int questions = 0;
    std::vector<std::string> received;       // event ids, in order
    std::vector<std::string> handedFolders;  // URLs of close events

    OSStatus open(const std::vector<std::string>& fileURLs) {
        for (const auto& url : fileURLs) pending.push_back(*filePathFromURLText(url));
        return 0;
    }

    OSStatus deliver(const Descriptor& event, Descriptor& reply) {
        const OSType id = *code(event, Keyword::eventId);
        received.push_back(text(id));
        if (id == fourCC("clos")) {
            if (auto direct = event.get(Keyword::directObject))
                handedFolders.push_back(decodeUTF8(direct->data()));
            return 0;
        }
        if (id != fourCC("getd")) return 0;
        // Anything but the gate's question about every document is just received.
        const Descriptor* property = event.find(Keyword::directObject);
        const Descriptor* keyData = property ? property->find(SpecifierKey::seld) : nullptr;
        if (keyData == nullptr || !dataAs<OSType>(*keyData)) return 0;
        const OSType key = *dataAs<OSType>(*keyData);
        ++questions;
        if (queryStatus != 0) return queryStatus;
        if (questions > showAfter) {
            documents.insert(documents.end(), pending.begin(), pending.end());
            pending.clear();
        }
        reply = Descriptor::appleEvent(fourCC("aevt"), fourCC("ansr"), Descriptor());
        const bool answers = (key == fourCC("ppth") && lists == Lists::byPath) ||
                             (key == fourCC("file") && lists == Lists::byFile) ||
                             (key == fourCC("pnam") && lists != Lists::nothing);
        if (!answers) {
            reply.put(Keyword::errorNumber, Descriptor::integer(-1728));
            return 0;
        }
        Descriptor values = Descriptor::list();
        for (const auto& path : documents) {
            if (key == fourCC("ppth")) values.append(Descriptor::text(path));
            if (key == fourCC("file")) values.append(fileURLFor(path));
            if (key == fourCC("pnam")) {
                auto named = names.find(path);
                values.append(Descriptor::text(named != names.end() ? named->second : lastComponentOf(path)));
            }
        }
        reply.put(Keyword::directObject, std::move(values));
        return 0;
    }

    // The gate's own way of asking: a request body in, a reply body out.
    std::optional<Bytes> ask(const Bytes& request) {
        auto event = unflattened(std::span<const uint8_t>(request).subspan(8));
        if (!event) return std::nullopt;
        Descriptor reply;
        const OSStatus status = deliver(*event, reply);
        Bytes body;
        appendNumber(body, status);
        if (!reply.isNull()) {
            auto flat = flattened(reply);
            body.insert(body.end(), flat->begin(), flat->end());
        }
        return body;
    }
};

}  // namespace corvane::testing
