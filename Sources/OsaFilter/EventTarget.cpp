#include "OsaFilter/EventTarget.h"

#include <unistd.h>

namespace corvane {

std::optional<OSType> code(const Descriptor& event, OSType key) {
    auto value = event.attribute(key, DescType::type);
    if (!value) return std::nullopt;
    return dataAs<OSType>(*value);
}

EventTarget target(const Descriptor& event, pid_t own, const RunningApplicationLookup& lookup) {
    auto address = event.attribute(Keyword::address);
    if (!address) return EventTarget::unknown();

    if (address->type() == DescType::processSerialNumber) {
        if (address->dataSize() == 8) {
            uint32_t words[2];
            std::memcpy(words, address->data().data(), 8);
            // {0, 2} is the platform's serial number for the current process.
            if (words[0] == 0 && words[1] == 2) return EventTarget::thisProcess();
        }
    } else if (address->type() == DescType::bundleId) {
        if (address->storage() != Descriptor::Storage::bytes) return EventTarget::unknown();
        return EventTarget::app(decodeUTF8(address->data()));
    }

    auto kpid = address->coerced(DescType::kernelProcessId);
    if (!kpid) return EventTarget::unknown();
    auto pid = dataAs<int32_t>(*kpid);
    if (!pid || *pid <= 0) return EventTarget::unknown();
    if (*pid == own) return EventTarget::thisProcess();
    // The broker itself is never a target a script may reach.
    if (*pid == getpid()) return EventTarget::unknown();
    if (!lookup) return EventTarget::unknown();
    if (auto bundle = lookup(*pid)) return EventTarget::app(*bundle);
    return EventTarget::unknown();
}

}  // namespace corvane
