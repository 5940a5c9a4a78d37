#pragma once
// The default send function of a language instance. Events addressed to the
// script's own process (the current-process serial number {0, 2}) are the
// scripting additions, performed here; events to other processes go to the
// `deliver` service.
//
// Commands that need a user (dialogs, choosers, notifications) answer -1713;
// commands that run outside code or open locations (do shell script, run,
// load and store script, open location, mount volume), which the policy
// refuses before they get here, answer -1708 like any command not handled.

#include <sys/stat.h>

#include <random>
#include <string>

#include "Platform/Scripting/Language.h"

namespace corvane::Scripting {

class OwnProcess {
  public:
    explicit OwnProcess(const Services& services);

    // The send function itself; `context` is the OwnProcess.
    static int16_t send(const Descriptor* event, Descriptor* reply, int32_t sendMode, int16_t priority,
                        int32_t timeoutTicks, IdleFunction idle, FilterFunction filter, void* context);

    // Performs one event to the own process and fills the reply event with
    // its result ('----') or its error ('errn', 'errs').
    void perform(const Descriptor& event, Descriptor& reply);

    // The language's number for a failed file operation: -43 not found,
    // -5000 access denied (what a sandbox refusal looks like), -36 otherwise.
    static int32_t fileErrorNumber(int error);

  private:
    struct Failure {
        int32_t number;
        std::string message;
    };
    Descriptor handle(OSType eventClass, OSType eventId, const Descriptor& event);
    [[noreturn]] static void fail(int32_t number, std::string message = {});

    Descriptor pathTo(const Descriptor& event);
    Descriptor infoFor(const Descriptor& event);
    Descriptor read(const Descriptor& event);
    Descriptor endOfFile(const Descriptor& event);
    Descriptor randomNumber(const Descriptor& event);
    Descriptor round(const Descriptor& event);
    Descriptor offset(const Descriptor& event);
    Descriptor systemInfo();
    std::string pathOfParameter(const Descriptor& event, OSType key);
    // The facts of the file at `path`, refused like a denied read where it lies in a closed place.
    struct stat lookAt(const std::string& path);
    // The whole file, read by this process or, where its sandbox refuses, by `readElsewhere`.
    std::string readWhole(const std::string& path);

    const Services& services_;
    Descriptor clipboard_;
    std::mt19937_64 random_;
};

}  // namespace corvane::Scripting
