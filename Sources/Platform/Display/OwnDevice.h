#pragma once

// How the helper's own input is told from everybody else's on X11.
//
// X events carry no field a poster may fill in, and XTest events all arrive through one device
// shared by every program that uses XTest (xdotool included), so neither the events nor the XTest
// device can mark them. What does hold is the device an event comes from: the poster creates a
// master pointer/keyboard pair of its own (XIAddMaster) and makes it its connection's client
// pointer, so the server routes its XTest requests through the XTest slaves of that pair. Raw input
// events name their master device and source device, so the tap counts an event as the helper's
// exactly when it comes through that pair. A client's XTest requests go through its own client
// pointer's devices, which for every program that does not go looking for our pair are the core
// devices: real devices and other XTest users (xdotool) alike count as the user's. The server
// removes the pair when the poster's connection closes, so none is left behind.

#include <string>
#include <string_view>

namespace corvane::OwnDevice {

// The name given to the master pair; the server names the devices "<name> pointer", "<name>
// keyboard", "<name> XTEST pointer" and "<name> XTEST keyboard".
inline constexpr std::string_view masterName = "corvane-deskhand";

// Whether a device of that name belongs to the pair.
inline bool owns(std::string_view deviceName) {
    return deviceName.size() > masterName.size() && deviceName.substr(0, masterName.size()) == masterName &&
           deviceName[masterName.size()] == ' ';
}

}  // namespace corvane::OwnDevice
