#pragma once
// Finding the process behind an Apple event address. The desktop gives each
// running application a serial number made from its process id and start
// time, so that the number of an application that quit never reaches a later
// process with the same id.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "AppleEvents/Coercion.h"
#include "AppleEvents/Descriptor.h"
#include "Platform/Desktop/Registrations.h"

namespace corvane::Desktop::ProcessLookup {

struct SerialNumber {
    uint32_t high = 0;
    uint32_t low = 0;
    bool operator==(const SerialNumber&) const = default;
};

SerialNumber serialNumber(const Registration& registration);

// The running application an address names: 'bund' (the oldest application
// with that identifier, letter case ignored), 'kpid' or 'psn '. Nothing for
// any other address or an application that does not run.
std::optional<Registration> application(const Descriptor& address);

std::optional<int32_t> processOfSerial(uint32_t high, uint32_t low);
std::optional<int32_t> processOfBundle(std::string_view bundleId);
// The bundle identifier of a running application's process.
std::optional<std::string> bundleOfProcess(pid_t pid);

// Process lookups for coercions to 'kpid', and file references that resolve
// to the path they record while something is there.
Coercion::Services coercionServices();

}  // namespace corvane::Desktop::ProcessLookup
