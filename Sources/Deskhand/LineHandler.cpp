#include "Deskhand/LineHandler.h"

#include "Deskhand/HelperRequest.h"

namespace corvane {

void handleLine(std::string_view line, Router& router,
                const std::function<void(std::function<void()>)>& schedule, const LineSender& send) {
    const auto request = HelperRequest::decode(line);
    if (!request) return;
    schedule([reply = router.receive(*request), id = request->id, send] {
        Message message = reply();
        message["id"] = id;
        if (!send(message)) send(Message{{"ok", false}, {"code", "bad_reply"}, {"id", id}});
    });
}

bool handleCutLine(std::string_view kept, const LineSender& send) {
    const auto id = HelperRequest::idIn(kept);
    if (!id) return false;
    send(Message{{"ok", false}, {"code", "bad_request"}, {"id", *id}});
    return true;
}

bool handleReceived(const ReceivedLine& line, Router& router,
                    const std::function<void(std::function<void()>)>& schedule, const LineSender& send) {
    if (line.cut) return handleCutLine(line.bytes, send);
    handleLine(line.bytes, router, schedule, send);
    return true;
}

}  // namespace corvane
