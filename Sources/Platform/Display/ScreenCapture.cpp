#include "Platform/Display/ScreenCapture.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xfixes.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "Platform/Display/Screens.h"
#include "Platform/Display/WindowList.h"

namespace corvane {

namespace {

// Whole points of a coordinate or size given as a double; beyond `int` (or NaN) clamps instead of
// being undefined.
int whole(double value, bool floor) {
    if (!(value == value)) return 0;
    const double rounded = floor ? std::floor(value) : std::trunc(value);
    if (rounded <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
    if (rounded >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
    return static_cast<int>(rounded);
}

// Pixels in the layout the rest of the capture works on: 32 bits, 0x00RRGGBB, native byte order.
bool usable(const XImage* image) {
    const int nativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    return image && image->data && image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
           image->green_mask == 0xFF00 && image->blue_mask == 0xFF && image->byte_order == nativeOrder;
}

Picture::Rect intersect(Picture::Rect a, Picture::Rect b) {
    const long left = std::max<long>(a.x, b.x), top = std::max<long>(a.y, b.y);
    const long right = std::min<long>(static_cast<long>(a.x) + a.width, static_cast<long>(b.x) + b.width);
    const long bottom = std::min<long>(static_cast<long>(a.y) + a.height, static_cast<long>(b.y) + b.height);
    if (right <= left || bottom <= top) return {};
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
            static_cast<int>(bottom - top)};
}

// Copies `rect` (root coordinates, inside `grab`) from `drawable`, read at (`x`, `y`), into `pixels`
// (which show `grab`). Drawables of other pixel sizes are skipped: what lies beneath stays.
void copyFrom(Display* display, Drawable drawable, int x, int y, Picture::Rect rect,
              Picture::ServerPixels pixels, Picture::Rect grab) {
    XImage* image = XGetImage(display, drawable, x, y, static_cast<unsigned>(rect.width),
                              static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
    if (!image) return;
    const int nativeOrder = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
    if (image->data && image->bits_per_pixel == 32 && image->byte_order == nativeOrder) {
        for (int row = 0; row < rect.height; ++row) {
            const auto* from =
                reinterpret_cast<const std::uint32_t*>(image->data + row * image->bytes_per_line);
            auto* to =
                reinterpret_cast<std::uint32_t*>(pixels.data + (rect.y - grab.y + row) * pixels.stride) +
                (rect.x - grab.x);
            // A window with an alpha channel is taken as opaque: the server shows it so without a
            // compositing manager.
            for (int column = 0; column < rect.width; ++column) to[column] = from[column] & 0x00FFFFFFu;
        }
    }
    XDestroyImage(image);
}

// The wallpaper pixmap that desktop setters publish on the root window, if any.
std::optional<Pixmap> rootPixmap(Display* display, Window root) {
    for (const char* name : {"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<Pixmap> pixmap;
        if (XGetWindowProperty(display, root, XInternAtom(display, name, False), 0, 1, False, XA_PIXMAP,
                               &type, &format, &count, &after, &data) == Success &&
            data && format == 32 && count == 1)
            pixmap = static_cast<Pixmap>(*reinterpret_cast<unsigned long*>(data));
        if (data) XFree(data);
        if (pixmap && *pixmap != None) return pixmap;
    }
    return std::nullopt;
}

// Paints `parts` (root coordinates, inside `grab`) as the screen would look without the hidden
// windows: the wallpaper, then every other window from the bottom up, each from its own contents
// (the pixmap the Composite extension keeps for it). Whatever cannot be read keeps the grey it was
// given, never what a hidden window showed.
void composeBeneath(Display* display, Window root, Picture::ServerPixels pixels, Picture::Rect grab,
                    const std::vector<X11::TopWindow>& stack, const std::vector<bool>& hidden,
                    const std::vector<Picture::Rect>& parts) {
    // A window may go away while it is read; its image then simply does not come.
    X11::ErrorTrap trap(display);
    if (std::optional<Pixmap> wallpaper = rootPixmap(display, root)) {
        Window unused = 0;
        int x = 0, y = 0;
        unsigned int width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry(display, *wallpaper, &unused, &x, &y, &width, &height, &border, &depth))
            for (const Picture::Rect& part : parts) {
                const Picture::Rect inside =
                    intersect(part, {0, 0, static_cast<int>(width), static_cast<int>(height)});
                if (inside.width > 0) copyFrom(display, *wallpaper, inside.x, inside.y, inside, pixels, grab);
            }
    }
    for (std::size_t i = 0; i < stack.size(); ++i) {
        if (hidden[i]) continue;
        const X11::TopWindow& window = stack[i];
        std::vector<Picture::Rect> overlaps;
        for (const Picture::Rect& part : parts)
            if (Picture::Rect overlap = intersect(part, window.bounds); overlap.width > 0)
                overlaps.push_back(overlap);
        if (overlaps.empty()) continue;
        const Pixmap contents = XCompositeNameWindowPixmap(display, window.window);
        for (const Picture::Rect& r : overlaps)
            copyFrom(display, contents, r.x - window.bounds.x, r.y - window.bounds.y, r, pixels, grab);
        XFreePixmap(display, contents);
    }
    trap.failed();
}

}  // namespace

X11ScreenCapture::X11ScreenCapture() {
    // Redirected from the start, so that by the first capture every window has painted its own
    // contents after the redirection exposed it.
    std::lock_guard<std::mutex> guard(connection_.lock());
    if (Display* display = connection_.display()) redirected(display);
}

X11ScreenCapture::~X11ScreenCapture() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.current();
    releaseSegment(display);
    // The server ends the redirection with our connection anyway; a capturer that goes earlier
    // leaves nothing behind either.
    if (display && display == redirectedOn_) {
        XCompositeUnredirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
        XSync(display, False);
    }
}

bool X11ScreenCapture::redirected(Display* display) {
    if (display == redirectedOn_) return true;
    if (compositeMissing_ == display) return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 2;
    // Naming a window's pixmap came with version 0.2.
    if (!XCompositeQueryExtension(display, &eventBase, &errorBase) ||
        !XCompositeQueryVersion(display, &major, &minor) || (major == 0 && minor < 2)) {
        compositeMissing_ = display;
        return false;
    }
    X11::ErrorTrap trap(display);
    // Automatic: the server still draws the screen itself, and a compositing manager's own
    // redirection is left as it is.
    XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
    if (trap.failed()) return false;
    redirectedOn_ = display;
    // Windows redirected just now start from a copy of the screen, which may hold what a hidden
    // window showed over them until they repaint: not for this capture.
    return false;
}

ScreenSize X11ScreenCapture::mainDisplaySize() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return {};
    std::optional<X11::MainScreen> main = X11::mainScreen(display);
    if (!main) return {};
    return {main->bounds.width, main->bounds.height};
}

std::uint32_t X11ScreenCapture::mainDisplayId() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return 0;
    std::optional<X11::MainScreen> main = X11::mainScreen(display);
    return main ? main->id : 0;
}

bool X11ScreenCapture::canRead() {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return false;
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, DefaultRootWindow(display), &attributes) != 0;
}

std::optional<ShareableContent> X11ScreenCapture::shareableContent(bool, bool) {
    // X has no desktop-element windows to leave out, and only viewable windows are listed anyway.
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return std::nullopt;
    std::optional<X11::MainScreen> main = X11::mainScreen(display);
    if (!main) return std::nullopt;
    ShareableContent content;
    content.displays.push_back(main->id);
    for (const X11::TopWindow& window : X11::topWindows(display)) {
        if (!window.appId && window.identifiers.empty()) continue;
        SharedApplication app{window.appId.value_or(window.identifiers.front()), window.processId,
                              window.identifiers};
        if (std::find(content.applications.begin(), content.applications.end(), app) ==
            content.applications.end())
            content.applications.push_back(std::move(app));
    }
    return content;
}

bool X11ScreenCapture::ensureSegment(Display* display, std::size_t bytes) {
    if (shmUnavailable_) return false;
    if (segmentAttached_ && segmentDisplay_ == display && segmentBytes_ >= bytes) return true;
    releaseSegment(display);
    int major = 0, minor = 0;
    Bool pixmaps = False;
    if (!XShmQueryVersion(display, &major, &minor, &pixmaps)) {
        shmUnavailable_ = true;
        return false;
    }
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* address = shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    // Reading the picture would otherwise fault in the segment page by page.
    Picture::mapAhead(address, bytes);
    segment_ = {};
    segment_.shmid = id;
    segment_.shmaddr = static_cast<char*>(address);
    segment_.readOnly = False;
    X11::ErrorTrap trap(display);
    XShmAttach(display, &segment_);
    const bool failed = trap.failed();  // the server has attached (or refused) once this returns
    // Marked for removal now, so the segment goes away with the last detach even if we die.
    shmctl(id, IPC_RMID, nullptr);
    if (failed) {
        // A server on another machine cannot share memory with us: read through the connection.
        shmdt(address);
        segment_ = {};
        shmUnavailable_ = true;
        return false;
    }
    segmentAttached_ = true;
    segmentDisplay_ = display;
    segmentBytes_ = bytes;
    return true;
}

void X11ScreenCapture::releaseSegment(Display* display) {
    if (!segmentAttached_) return;
    // A segment attached on a connection that has since broken is only unmapped here.
    if (display && display == segmentDisplay_) {
        XShmDetach(display, &segment_);
        XSync(display, False);
    }
    shmdt(segment_.shmaddr);
    segment_ = {};
    segmentAttached_ = false;
    segmentBytes_ = 0;
    segmentDisplay_ = nullptr;
}

std::optional<CapturedImage> X11ScreenCapture::screenshot(const ScreenshotSettings& settings) {
    std::lock_guard<std::mutex> guard(connection_.lock());
    Display* display = connection_.display();
    if (!display) return std::nullopt;
    std::optional<X11::MainScreen> main = X11::mainScreen(display);
    if (!main || main->id != settings.display) return std::nullopt;

    Picture::Rect area = main->bounds;
    if (settings.sourceRect) {
        const ScreenRect& r = *settings.sourceRect;
        area = {main->bounds.x + whole(r.x, true), main->bounds.y + whole(r.y, true), whole(r.width, false),
                whole(r.height, false)};
    }
    if (area.width <= 0 || area.height <= 0) return std::nullopt;
    Window rootReturn = 0;
    int rootX = 0, rootY = 0;
    unsigned int rootWidth = 0, rootHeight = 0, border = 0, depth = 0;
    const Window root = DefaultRootWindow(display);
    if (!XGetGeometry(display, root, &rootReturn, &rootX, &rootY, &rootWidth, &rootHeight, &border, &depth))
        return std::nullopt;
    const Picture::Rect grab =
        intersect(area, {0, 0, static_cast<int>(rootWidth), static_cast<int>(rootHeight)});
    if (grab.width <= 0 || grab.height <= 0) return std::nullopt;

    XImage* image = nullptr;
    bool shared = false;
    const std::size_t fullBytes = static_cast<std::size_t>(rootWidth) * rootHeight * 4;
    if (ensureSegment(display, fullBytes)) {
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                ZPixmap, segment_.shmaddr, &segment_, static_cast<unsigned>(grab.width),
                                static_cast<unsigned>(grab.height));
        if (image && static_cast<std::size_t>(image->bytes_per_line) * grab.height <= segmentBytes_ &&
            XShmGetImage(display, root, image, grab.x, grab.y, AllPlanes)) {
            shared = true;
        } else if (image) {
            image->data = nullptr;  // the segment's memory is ours, not the image's
            XDestroyImage(image);
            image = nullptr;
        }
    }
    if (!image) {
        X11::ErrorTrap trap(display);
        image = XGetImage(display, root, grab.x, grab.y, static_cast<unsigned>(grab.width),
                          static_cast<unsigned>(grab.height), AllPlanes, ZPixmap);
        trap.failed();
    }
    if (!image) return std::nullopt;
    std::optional<CapturedImage> out;
    if (usable(image)) {
        Picture::ServerPixels pixels{reinterpret_cast<std::uint8_t*>(image->data), grab.width, grab.height,
                                     image->bytes_per_line};

        // Hidden applications' windows: whatever of them shows is replaced by what lies beneath.
        std::set<std::string> excludedIds;
        std::set<int> excludedProcesses;
        for (const SharedApplication& app : settings.excluding) {
            excludedIds.insert(X11::lowered(app.bundleId));
            for (const std::string& id : app.identifiers) excludedIds.insert(X11::lowered(id));
            if (app.processId > 0) excludedProcesses.insert(app.processId);
        }
        if (!settings.excluding.empty()) {
            const std::vector<X11::TopWindow> windows = X11::topWindows(display);
            std::vector<Picture::StackedWindow> stack;
            std::vector<bool> hidden;
            for (const X11::TopWindow& window : windows) {
                bool isHidden = window.processId > 0 && excludedProcesses.count(window.processId) > 0;
                for (const std::string& id : window.identifiers)
                    isHidden = isHidden || excludedIds.count(id) > 0;
                stack.push_back({window.bounds, isHidden});
                hidden.push_back(isHidden);
            }
            std::vector<Picture::Rect> parts;
            for (const Picture::Rect& part : Picture::hiddenParts(stack))
                if (Picture::Rect inside = intersect(part, grab); inside.width > 0) parts.push_back(inside);
            if (!parts.empty()) {
                std::vector<Picture::Rect> local = parts;
                for (Picture::Rect& part : local) {
                    part.x -= grab.x;
                    part.y -= grab.y;
                }
                Picture::blank(pixels, local);
                if (redirected(display)) composeBeneath(display, root, pixels, grab, windows, hidden, parts);
            }
        }

        if (settings.showsCursor) {
            int eventBase = 0, errorBase = 0;
            if (XFixesQueryExtension(display, &eventBase, &errorBase))
                if (XFixesCursorImage* cursor = XFixesGetCursorImage(display)) {
                    std::vector<std::uint32_t> argb(static_cast<std::size_t>(cursor->width) * cursor->height);
                    // Xlib hands the 32-bit pixels over in longs.
                    for (std::size_t i = 0; i < argb.size(); ++i)
                        argb[i] = static_cast<std::uint32_t>(cursor->pixels[i]);
                    Picture::drawCursor(pixels, argb, cursor->width, cursor->height,
                                        cursor->x - cursor->xhot - grab.x, cursor->y - cursor->yhot - grab.y);
                    XFree(cursor);
                }
        }
        std::vector<std::uint8_t> memory;
        {
            std::lock_guard<std::mutex> spareGuard(spareLock_);
            memory = std::move(spare_);
        }
        out = Picture::scaled(pixels, grab.x - area.x, grab.y - area.y, area.width, area.height,
                              settings.width, settings.height, std::move(memory));
    }
    if (shared) image->data = nullptr;
    XDestroyImage(image);
    return out;
}

std::optional<std::vector<std::uint8_t>> X11ScreenCapture::jpeg(const CapturedImage& image, double quality) {
    return encoder_.encode(image, quality);
}

void X11ScreenCapture::recycle(CapturedImage&& image) {
    std::lock_guard<std::mutex> guard(spareLock_);
    // Of two captures running at once, the larger memory is the one worth keeping.
    if (image.pixels.capacity() > spare_.capacity()) spare_ = std::move(image.pixels);
}

}  // namespace corvane
