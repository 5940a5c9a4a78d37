#pragma once

#include <variant>
#include <vector>

#include "Deskhand/InputRequest.h"
#include "Deskhand/KeyLayout.h"
#include "Deskhand/Scaling.h"
#include "Deskhand/SyntheticEvent.h"

namespace corvane::InputPlan {

// The events an "input" request stands for, in posting order, with every point mapped to the screen
// through `scaling`. Nothing is posted, so a fault leaves nothing half done.
std::variant<std::vector<SyntheticEvent>, InputFault> events(const InputRequest& request,
                                                             const Scaling& scaling, const KeyLayout& layout);

}  // namespace corvane::InputPlan
