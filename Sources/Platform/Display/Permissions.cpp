#include "Platform/Display/Permissions.h"

#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#ifdef CORVANE_HAVE_DBUS
#include <dbus/dbus.h>
#endif

namespace corvane {

namespace {

bool postingPossible(Display* display) {
    int eventBase = 0, errorBase = 0, major = 0, minor = 0, opcode = 0;
    if (!XTestQueryExtension(display, &eventBase, &errorBase, &major, &minor)) return false;
    if (!XQueryExtension(display, "XInputExtension", &opcode, &eventBase, &errorBase)) return false;
    int xiMajor = 2, xiMinor = 2;
    return XIQueryVersion(display, &xiMajor, &xiMinor) == Success &&
           (xiMajor > 2 || (xiMajor == 2 && xiMinor >= 2));
}

bool screenSaverOn(Display* display) {
    int eventBase = 0, errorBase = 0;
    if (!XScreenSaverQueryExtension(display, &eventBase, &errorBase)) return false;
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    if (!info) return false;
    const bool on =
        XScreenSaverQueryInfo(display, DefaultRootWindow(display), info) && info->state == ScreenSaverOn;
    XFree(info);
    return on;
}

bool monitorAsleep(Display* display) {
    int eventBase = 0, errorBase = 0;
    if (!DPMSQueryExtension(display, &eventBase, &errorBase) || !DPMSCapable(display)) return false;
    CARD16 level = DPMSModeOn;
    BOOL enabled = False;
    return DPMSInfo(display, &level, &enabled) && enabled && level != DPMSModeOn;
}

}  // namespace

DisplayFacts X11DisplayFacts::read() {
    DisplayFacts facts;
    {
        std::lock_guard<std::mutex> guard(connection_.lock());
        Display* display = connection_.display();
        if (!display) {
            facts.locked = true;
            return facts;
        }
        XWindowAttributes attributes;
        facts.screenRecording = XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0;
        facts.accessibility = postingPossible(display);
        facts.locked = screenSaverOn(display);
        facts.displayAsleep = monitorAsleep(display);
    }
    if (!facts.locked) facts.locked = sessionLockedHint().value_or(false);
    return facts;
}

Permissions X11Permissions::read() {
    const DisplayFacts facts = facts_.read();
    return {facts.screenRecording, facts.accessibility, facts.locked, facts.displayAsleep};
}

#ifdef CORVANE_HAVE_DBUS
std::optional<bool> sessionLockedHint() {
    static std::mutex lock;
    static DBusConnection* bus = nullptr;
    std::lock_guard<std::mutex> guard(lock);
    // Without a system bus there is nothing to ask; connecting would only fail, more slowly.
    if (!bus && !std::getenv("DBUS_SYSTEM_BUS_ADDRESS") && ::access("/run/dbus/system_bus_socket", F_OK) != 0)
        return std::nullopt;
    static const bool threads = dbus_threads_init_default();
    (void)threads;
    DBusError error;
    dbus_error_init(&error);
    if (!bus) {
        bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
        if (!bus) {
            dbus_error_free(&error);
            return std::nullopt;
        }
        dbus_connection_set_exit_on_disconnect(bus, FALSE);
    }
    DBusMessage* call =
        dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1/session/auto",
                                     "org.freedesktop.DBus.Properties", "Get");
    if (!call) return std::nullopt;
    const char* interface = "org.freedesktop.login1.Session";
    const char* property = "LockedHint";
    dbus_message_append_args(call, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &property,
                             DBUS_TYPE_INVALID);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 500, &error);
    dbus_message_unref(call);
    std::optional<bool> locked;
    if (reply) {
        DBusMessageIter top, variant;
        if (dbus_message_iter_init(reply, &top) &&
            dbus_message_iter_get_arg_type(&top) == DBUS_TYPE_VARIANT) {
            dbus_message_iter_recurse(&top, &variant);
            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_BOOLEAN) {
                dbus_bool_t value = FALSE;
                dbus_message_iter_get_basic(&variant, &value);
                locked = value != FALSE;
            }
        }
        dbus_message_unref(reply);
    }
    dbus_error_free(&error);
    if (!dbus_connection_get_is_connected(bus)) {
        dbus_connection_close(bus);
        dbus_connection_unref(bus);
        bus = nullptr;
    }
    return locked;
}
#else
std::optional<bool> sessionLockedHint() {
    return std::nullopt;
}
#endif

}  // namespace corvane
