#pragma once

// What the reader thread does with each complete line.

#include <functional>
#include <string_view>

#include "Deskhand/Channel.h"
#include "Deskhand/Router.h"

namespace corvane {

// Writes one message as a line; false when it could not be written as JSON (`Channel::send`).
using LineSender = std::function<bool(const Message&)>;

// Decodes the line and hands the request to the router on the calling thread; the reply is made by
// a job given to `schedule` and goes to `send` with the request's "id". A line that does not decode
// gets no reply at all. A reply that cannot be written is answered {"ok": false, "code":
// "bad_reply"} under the same id, so the host never waits for an id in vain.
void handleLine(std::string_view line, Router& router,
                const std::function<void(std::function<void()>)>& schedule, const LineSender& send);

// A line cut at the reader's bound is answered "bad_request" under its id when the id lies in the
// part kept. Without one there is no way to tell the host which request went unanswered: false,
// and the caller ends the session, which tells the host that no reply is coming.
bool handleCutLine(std::string_view kept, const LineSender& send);

// Either of the two, as the line came.
bool handleReceived(const ReceivedLine& line, Router& router,
                    const std::function<void(std::function<void()>)>& schedule, const LineSender& send);

}  // namespace corvane
