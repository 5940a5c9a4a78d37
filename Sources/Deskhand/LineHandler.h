#pragma once

// What the reader thread does with each complete line.

#include <functional>
#include <string_view>

#include "Deskhand/Channel.h"
#include "Deskhand/Router.h"

namespace corvane {

// Decodes the line and hands the request to the router on the calling thread; the reply is made by
// a job given to `schedule` and goes to `send` with the request's "id". A line that does not decode
// gets no reply at all.
void handleLine(std::string_view line, Router& router,
                const std::function<void(std::function<void()>)>& schedule,
                const std::function<void(const Message&)>& send);

}  // namespace corvane
