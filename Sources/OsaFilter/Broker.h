#pragma once
// The two ends of the script child's link to the gate: the broker, which
// spawns the child and serves its frames, and the links through which the
// script runner asks about each event.

#include <sys/types.h>

#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "OsaFilter/EventGate.h"
#include "OsaFilter/Wire.h"

namespace corvane {

class GateLink {
  public:
    virtual ~GateLink() = default;
    // Sends one request frame and gives the answering frame, or nothing.
    virtual std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) = 0;
};

// The child's end: descriptors 3 (events, to the broker) and 4 (answers).
class GatePipe : public GateLink {
  public:
    std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) override;
    // Sends the answer as the child's last frame and exits with status 0.
    [[noreturn]] static void done(const ScriptAnswer& answer);
    // Ends the process with status 1 as soon as the broker goes away.
    static void endWithBroker();

  private:
    std::mutex lock_;
};

// A gate in the same process.
class DirectLink : public GateLink {
  public:
    explicit DirectLink(EventGate& gate) : gate_(gate) {}
    std::optional<FrameData> ask(uint8_t kind, std::span<const uint8_t> body) override;

  private:
    EventGate& gate_;
};

class Broker {
  public:
    static constexpr const char* scriptFlag = "--script-process";

    explicit Broker(EventGate& gate) : gate_(gate) {}
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    // The absolute path of the running executable.
    static std::optional<std::string> ownProgram();

    bool start(const std::string& program, std::span<const uint8_t> request);
    ScriptAnswer serve();
    void stop();
    pid_t scriptProcess();

  private:
    void cleanUp();

    EventGate& gate_;
    std::mutex lock_;
    pid_t script_ = 0;
    bool ended_ = false;
    int events_ = -1;
    int answers_ = -1;
    int life_ = -1;
};

}  // namespace corvane
