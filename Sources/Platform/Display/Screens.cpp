#include "Platform/Display/Screens.h"

#include <X11/extensions/Xrandr.h>

namespace corvane::X11 {

std::optional<MainScreen> mainScreen(Display* display) {
    const Window root = DefaultRootWindow(display);
    Window rootReturn = 0;
    int x = 0, y = 0;
    unsigned int width = 0, height = 0, border = 0, depth = 0;
    if (!XGetGeometry(display, root, &rootReturn, &x, &y, &width, &height, &border, &depth))
        return std::nullopt;
    MainScreen main{wholeScreenId, {0, 0, static_cast<int>(width), static_cast<int>(height)}};

    int eventBase = 0, errorBase = 0;
    if (!XRRQueryExtension(display, &eventBase, &errorBase)) return main;
    const RROutput primary = XRRGetOutputPrimary(display, root);
    if (primary == None) return main;
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (!resources) return main;
    if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, primary)) {
        if (output->crtc != None)
            if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, output->crtc)) {
                if (crtc->width > 0 && crtc->height > 0)
                    main = {
                        static_cast<std::uint32_t>(primary),
                        {crtc->x, crtc->y, static_cast<int>(crtc->width), static_cast<int>(crtc->height)}};
                XRRFreeCrtcInfo(crtc);
            }
        XRRFreeOutputInfo(output);
    }
    XRRFreeScreenResources(resources);
    return main;
}

}  // namespace corvane::X11
