#pragma once

#include <vector>

#include "Deskhand/SyntheticEvent.h"

namespace corvane::HeldInput {

// For a sequence cut short after `posted`: the button release still owed (at the point where the
// button went down), then a key-up for each key still held, the most recently pressed first.
std::vector<SyntheticEvent> releases(const std::vector<SyntheticEvent>& posted);

}  // namespace corvane::HeldInput
