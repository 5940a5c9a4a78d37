#pragma once
// Which events a read-only script may still send.

#include "OsaFilter/EventTarget.h"

namespace corvane::ReadEvents {

bool reads(const EventTarget& target, OSType eventClass, OSType eventId);
// Events to System Events read the screen's user interface.
bool readsScreen(const EventTarget& target);

}  // namespace corvane::ReadEvents
