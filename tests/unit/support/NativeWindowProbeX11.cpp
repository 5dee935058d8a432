/*
 * X11 implementation of the native-window probe, over one Xlib connection that the probe opens on
 * first use and keeps for the rest of the process. Window handles are X Window ids carried in the
 * bits of a void*. Top-level queries list the root's children with XQueryTree after an XSync, so
 * every request this connection made has been handled first. minimise does a window manager's part
 * by hand, and captures read the root window with XGetImage. Virtual monitors are added and
 * removed through RandR 1.5, under names with a fixed prefix, so clearMonitors can also remove
 * ones a killed test run left behind.
 */
#include "support/NativeWindowProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace native_window
{
namespace
{
// A display connection of the test's own, like any other client of the server.
Display* probeDisplay()
{
    // Opened once; if the first open fails, null is kept and every later call gets null, which
    // connect reports as false.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// The inverse of the casts below, which put a Window id into a void* through std::uintptr_t.
Window asWindow(void* window) { return (Window) reinterpret_cast<std::uintptr_t>(window); }

/** The root's children, bottom to top. */
std::vector<Window> topLevelWindows()
{
    auto* display = probeDisplay();
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    std::vector<Window> result;

    // XQueryTree lists children in stacking order, bottom first; if it fails, the list is empty.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0)
    {
        result.assign(children, children + count);
        if (children != nullptr)
            XFree(children);
    }

    return result;
}

juce::Image imageOfScreenArea(int x, int y, int width, int height)
{
    auto* display = probeDisplay();
    // Sizes are raised to at least 1; when XGetImage fails (for example, for an area off the
    // screen), the cleared black image is returned as it is.
    juce::Image image(juce::Image::RGB, std::max(1, width), std::max(1, height), true);
    XImage* pixels = XGetImage(display, DefaultRootWindow(display), x, y, (unsigned) std::max(1, width),
                               (unsigned) std::max(1, height), AllPlanes, ZPixmap);

    if (pixels == nullptr)
        return image;

    for (int row = 0; row < image.getHeight(); ++row)
        for (int column = 0; column < image.getWidth(); ++column)
        {
            const auto value = XGetPixel(pixels, column, row);
            // Assumes 24-bit pixels with red in bits 16 to 23; for example, 0xFF8000 becomes (255,
            // 128, 0).
            image.setPixelAt(column, row,
                             juce::Colour((juce::uint8) ((value >> 16) & 0xFF), (juce::uint8) ((value >> 8) & 0xFF),
                                          (juce::uint8) (value & 0xFF)));
        }

    XDestroyImage(pixels);
    return image;
}
} // namespace

bool connect()
{
    return probeDisplay() != nullptr;
}

bool exists(void* window)
{
    // Only direct children of the root count, so a nested window, a destroyed one or null reads as
    // not existing.
    XSync(probeDisplay(), False);
    const auto windows = topLevelWindows();
    return std::find(windows.begin(), windows.end(), asWindow(window)) != windows.end();
}

std::optional<Geometry> geometryOf(void* window)
{
    if (!exists(window))
        return std::nullopt;

    auto* display = probeDisplay();
    XWindowAttributes attributes {};
    if (XGetWindowAttributes(display, asWindow(window), &attributes) == 0)
        return std::nullopt;

    int rootX = 0, rootY = 0;
    Window child = 0;
    // Gives the client area's top left on the root window, whereas on Windows x and y are the
    // outer frame's corner.
    XTranslateCoordinates(display, asWindow(window), DefaultRootWindow(display), 0, 0, &rootX, &rootY, &child);
    return Geometry { rootX, rootY, attributes.width, attributes.height };
}

std::string titleOf(void* window)
{
    auto* display = probeDisplay();
    // Only _NET_WM_NAME is read, so a window that has only WM_NAME gives an empty title; at most
    // 1024 32-bit units are fetched, and count is the number of items returned.
    const Atom netWmName = XInternAtom(display, "_NET_WM_NAME", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    std::string title;

    if (XGetWindowProperty(display, asWindow(window), netWmName, 0, 1024, False, AnyPropertyType, &type, &format,
                           &count, &remaining, &data)
            == Success
        && data != nullptr)
    {
        title.assign(reinterpret_cast<const char*>(data), count);
        XFree(data);
    }

    return title;
}

void* findByTitle(const std::string& title)
{
    XSync(probeDisplay(), False);
    // Searches bottom to top, so among windows of the same title the lowest one is found.
    for (const auto window : topLevelWindows())
    {
        void* handle = reinterpret_cast<void*>((std::uintptr_t) window);
        if (titleOf(handle) == title)
            return handle;
    }
    return nullptr;
}

Geometry frameOnlyClientSize(void*)
{
    // X11 has no zero-sized windows, so the answer is always 1 x 1, whatever the window.
    return Geometry { 0, 0, 1, 1 };
}

bool isStackedAbove(void* upper, void* lower)
{
    XSync(probeDisplay(), False);
    const auto windows = topLevelWindows();
    const auto upperAt = std::find(windows.begin(), windows.end(), asWindow(upper));
    const auto lowerAt = std::find(windows.begin(), windows.end(), asWindow(lower));
    // A later entry is higher in the stack; when either window is missing, the answer is false.
    return upperAt != windows.end() && lowerAt != windows.end() && upperAt > lowerAt;
}

void requestClose(void* window)
{
    auto* display = probeDisplay();
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = asWindow(window);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // The standard WM_DELETE_WINDOW protocol message is sent with no event mask, so it reaches the
    // client that created the window, and XFlush sends it without waiting for any reply.
    event.xclient.data.l[0] = (long) XInternAtom(display, "WM_DELETE_WINDOW", False);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, asWindow(window), False, NoEventMask, &event);
    XFlush(display);
}

void* ownerOf(void* window)
{
    Window owner = None;
    // A zero return means the window has no transient-for hint.
    if (XGetTransientForHint(probeDisplay(), asWindow(window), &owner) == 0)
        return nullptr;
    return reinterpret_cast<void*>((std::uintptr_t) owner);
}

void minimise(void* window)
{
    auto* display = probeDisplay();
    // XIconifyWindow only asks a window manager; with none running, nothing happens, hence the
    // steps below.
    XIconifyWindow(display, asWindow(window), DefaultScreen(display));

    // No window manager on a bare server: do its part.
    const Atom wmState = XInternAtom(display, "WM_STATE", False);
    // WM_STATE holds the state followed by the icon window, which here is None.
    const long state[2] = { IconicState, None };
    XChangeProperty(display, asWindow(window), wmState, wmState, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(state), 2);
    XUnmapWindow(display, asWindow(window));
    XSync(display, False);
}

bool isMinimised(void* window)
{
    auto* display = probeDisplay();
    XSync(display, False);
    XWindowAttributes attributes {};
    // Any map state other than viewable counts as minimised; a window whose attributes cannot be
    // read gives false.
    return XGetWindowAttributes(display, asWindow(window), &attributes) != 0 && attributes.map_state != IsViewable;
}

void* makeHostWindow(int x, int y, int width, int height)
{
    auto* display = probeDisplay();
    const int screen = DefaultScreen(display);
    // Border width 0 and background pixel 0x404040, a dark grey on a 24-bit visual.
    const Window window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, (unsigned) width,
                                              (unsigned) height, 0, BlackPixel(display, screen), 0x404040);
    XMapWindow(display, window);
    XSync(display, False);
    return reinterpret_cast<void*>((std::uintptr_t) window);
}

void destroyHostWindow(void* window)
{
    XDestroyWindow(probeDisplay(), asWindow(window));
    XSync(probeDisplay(), False);
}

std::optional<bool> isSystemScaled(void*)
{
    return std::nullopt;
}

void* firstChildOf(void* window)
{
    Window root = None, parent = None;
    Window* children = nullptr;
    unsigned count = 0;
    void* first = nullptr;
    if (XQueryTree(probeDisplay(), asWindow(window), &root, &parent, &children, &count) != 0 && children != nullptr)
    {
        // Children come bottom first, so this is the lowest child in the stacking order.
        if (count > 0)
            first = reinterpret_cast<void*>((std::uintptr_t) children[0]);
        XFree(children);
    }
    return first;
}

std::optional<ChildState> childStateOf(void* child)
{
    if (child == nullptr)
        return std::nullopt;

    XWindowAttributes attributes {};
    if (XGetWindowAttributes(probeDisplay(), asWindow(child), &attributes) == 0)
        return std::nullopt;

    // IsViewable needs the child and every ancestor to be mapped, so a child inside an unmapped
    // host reads as not shown.
    return ChildState { attributes.map_state == IsViewable, attributes.width, attributes.height };
}

namespace
{
std::vector<Atom>& monitorNames()
{
    // The names of the monitors this process added, kept so clearMonitors can delete them.
    static std::vector<Atom> names;
    return names;
}
} // namespace

bool setMonitors(const std::vector<juce::Rectangle<int>>& monitors)
{
    auto* display = probeDisplay();
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    // Needs RandR 1.5 or later: version 1.4 gives 104 and fails, while 1.6 gives 106 and passes.
    if (!XRRQueryExtension(display, &eventBase, &errorBase) || !XRRQueryVersion(display, &major, &minor)
        || major * 100 + minor < 105)
        return false;

    // Monitors from an earlier call are removed first, so repeated calls do not pile up.
    clearMonitors();
    const Window root = DefaultRootWindow(display);

    // The first monitor takes over the screen's output, whose own monitor covers the whole screen
    // and would otherwise be listed besides the test's.
    XRRScreenResources* resources = XRRGetScreenResources(display, root);
    // With no output, the first monitor would have nothing to take over, so nothing is added.
    if (resources == nullptr || resources->noutput < 1)
    {
        if (resources != nullptr)
            XRRFreeScreenResources(resources);
        return false;
    }

    for (size_t i = 0; i < monitors.size(); ++i)
    {
        const auto& area = monitors[i];
        XRRMonitorInfo info {};
        info.name = XInternAtom(display, ("PENDULUM-TEST-" + std::to_string(i)).c_str(), False);
        info.primary = i == 0 ? True : False;
        info.automatic = False;
        // Only the first monitor is primary, and it takes the screen's first output; the rest have
        // no outputs.
        info.noutput = i == 0 ? 1 : 0;
        info.x = area.getX();
        info.y = area.getY();
        info.width = area.getWidth();
        info.height = area.getHeight();
        // Millimetres at about 96 dots per inch.
        info.mwidth = area.getWidth() * 254 / 960;
        info.mheight = area.getHeight() * 254 / 960;
        info.outputs = i == 0 ? resources->outputs : nullptr;
        XRRSetMonitor(display, root, &info);
        monitorNames().push_back(info.name);
    }

    XSync(display, False);
    XRRFreeScreenResources(resources);

    // The test's monitors are in charge only if they are all a client is given.
    int count = 0;
    // Counts the active monitors; when the server lists more or fewer than the test asked for,
    // everything is undone and the answer is false.
    auto* listed = XRRGetMonitors(display, root, True, &count);
    if (listed != nullptr)
        XRRFreeMonitors(listed);
    if (count == (int) monitors.size())
        return true;

    clearMonitors();
    return false;
}

void clearMonitors()
{
    auto* display = probeDisplay();
    const Window root = DefaultRootWindow(display);
    for (auto name : monitorNames())
        XRRDeleteMonitor(display, root, name);
    monitorNames().clear();

    // And any a test process left behind on this display when it was killed before it could.
    int count = 0;
    // Lists every monitor, not only active ones, so leftovers from a killed run are found as well.
    if (auto* listed = XRRGetMonitors(display, root, False, &count))
    {
        for (int i = 0; i < count; ++i)
        {
            char* name = XGetAtomName(display, listed[i].name);
            // rfind at position 0 tests for the prefix, so only monitors named by this probe are
            // deleted.
            if (name != nullptr && std::string(name).rfind("PENDULUM-TEST-", 0) == 0)
                XRRDeleteMonitor(display, root, listed[i].name);
            if (name != nullptr)
                XFree(name);
        }
        XRRFreeMonitors(listed);
    }
    XSync(display, False);
}

juce::Image captureClient(void* window)
{
    // Reads the root window at the client area's position, so windows lying over it are captured
    // too; a window that is not top-level gives an empty image.
    const auto geometry = geometryOf(window);
    if (!geometry)
        return {};
    return imageOfScreenArea(geometry->x, geometry->y, geometry->clientWidth, geometry->clientHeight);
}

juce::Image captureScreen(int width, int height)
{
    return imageOfScreenArea(0, 0, width, height);
}
} // namespace native_window
