#include "Platform/Display/InputLedger.h"

#include <algorithm>

namespace corvane {

InputLedger& InputLedger::shared() {
    static InputLedger ledger;
    return ledger;
}

void InputLedger::forgetOld(std::chrono::steady_clock::time_point now) {
    while (!entries_.empty() && (now - entries_.front().when > keep || entries_.size() > maxEntries))
        entries_.pop_front();
}

void InputLedger::posted(Kind kind, int detail, std::optional<Point> at) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard<std::mutex> guard(lock_);
    forgetOld(now);
    entries_.push_back({kind, detail, at, now});
    if (kind == Kind::motion && at) lastMove_ = at;
}

bool InputLedger::heard(Kind kind, int detail, std::optional<Point> at) {
    std::lock_guard<std::mutex> guard(lock_);
    forgetOld(std::chrono::steady_clock::now());
    // The oldest entry that fits: our requests reach the server, and their raw events the tap, in
    // the order they were made.
    auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& entry) {
        if (entry.kind != kind) return false;
        if (kind == Kind::motion) return !at || !entry.at || *entry.at == *at;
        return entry.detail == detail;
    });
    if (found == entries_.end()) return false;
    entries_.erase(found);
    return true;
}

bool InputLedger::ownPosition(Point at) const {
    std::lock_guard<std::mutex> guard(lock_);
    return lastMove_ && *lastMove_ == at;
}

}  // namespace corvane
