#include "OsaFilter/RefusalDecision.h"

#include "OsaFilter/OpenCheck.h"
#include "OsaFilter/RefusedEvents.h"
#include "OsaFilter/ServerAddress.h"
#include "OsaFilter/StartItems.h"

namespace corvane::RefusalDecision {

bool defaultPolicy(const EventTarget& target, OSType eventClass, OSType eventId) {
    if (target.isApp()) return RefusedEvents::isRefused(target.bundleIdView(), eventClass, eventId);
    if (target.isThisProcess()) {
        const EventPair pair{eventClass, eventId};
        return RefusedEvents::everywhere().contains(pair) || RefusedEvents::noTarget().contains(pair);
    }
    return true;
}

bool refuses(const Descriptor& event, const Policy& policy, const EventTarget& address,
             std::optional<std::string_view> bundleId, OSType eventClass, OSType eventId) {
    // A gate built without a policy refuses everything rather than nothing.
    if (!policy || policy(address, eventClass, eventId)) return true;
    if (OpenCheck::refuses(event, bundleId, eventClass, eventId)) return true;
    if (StartItems::refuses(event, bundleId, eventClass, eventId)) return true;
    return ServerAddress::opens(event, eventClass, eventId);
}

}  // namespace corvane::RefusalDecision
