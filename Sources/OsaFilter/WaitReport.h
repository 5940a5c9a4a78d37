#pragma once
// One-line reports on the broker's standard error around long waits.

#include <optional>
#include <string>

#include "AppleEvents/Descriptor.h"

namespace corvane::WaitReport {

Bytes line(const std::optional<std::string>& waiting);
void write(const std::optional<std::string>& waiting);

}  // namespace corvane::WaitReport
