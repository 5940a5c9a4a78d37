#pragma once

// One deskhand session as its host: a private socket, deskhand started with the one-time token,
// its connection checked, then JSON lines both ways.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "CorvaneHost/Replies.h"

namespace corvane::host {

class DeskhandLink {
  public:
    // How long deskhand may take to start, connect and prove itself.
    static constexpr std::chrono::seconds connectWait{10};
    // How long deskhand may take to end once the socket is closed, before it is killed.
    static constexpr std::chrono::seconds endWait{5};

    // Starts `deskhand` and takes its connection. Absent on any failure, with the reason in `error`.
    // The connection is taken only from the process started here, and only when its first line is
    // {"token": …} with the token it was given.
    static std::unique_ptr<DeskhandLink> start(const std::string& deskhand, std::string& error);

    ~DeskhandLink();
    DeskhandLink(const DeskhandLink&) = delete;
    DeskhandLink& operator=(const DeskhandLink&) = delete;

    bool send(const nlohmann::ordered_json& request);

    enum class Next { line, ended, timedOut, tooLong, interrupted };
    // The next line from deskhand, waiting at most `wait` (none: as long as it takes). `interrupted`
    // is asked between waits; when it says so, reading stops.
    Next next(std::string& line, std::optional<std::chrono::milliseconds> wait, bool (*interrupted)());

    // Closes the socket, which is how a host ends deskhand, and waits for it. Its exit status, or
    // a description of how it ended otherwise.
    std::string finish();

  private:
    DeskhandLink() = default;

    std::filesystem::path folder_;
    int listener_ = -1;
    int socket_ = -1;
    pid_t child_ = -1;
    ReplyLines lines_;
};

// The deskhand that belongs with this corvane-host: the installed one, else the build tree's.
std::string defaultDeskhand();

}  // namespace corvane::host
