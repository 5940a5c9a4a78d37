#include "Deskhand/LineHandler.h"

#include "Deskhand/HelperRequest.h"

namespace corvane {

void handleLine(std::string_view line, Router& router,
                const std::function<void(std::function<void()>)>& schedule,
                const std::function<void(const Message&)>& send) {
    const auto request = HelperRequest::decode(line);
    if (!request) return;
    schedule([reply = router.receive(*request), id = request->id, send] {
        Message message = reply();
        message["id"] = id;
        send(message);
    });
}

}  // namespace corvane
