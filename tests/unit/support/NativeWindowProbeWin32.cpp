/*
 * Windows implementation of the native-window probe, working on HWNDs. Most queries are single
 * user32 calls on the handle. Captures copy an area of the screen through GDI into a juce RGB
 * image one pixel at a time. Virtual monitors are not supported, and connect always succeeds
 * because no separate display connection is needed.
 */
#include "support/NativeWindowProbe.h"

#include <windows.h>

#include <algorithm>

namespace native_window
{
namespace
{
HWND asHwnd(void* window) { return static_cast<HWND>(window); }

juce::Image imageOfScreenArea(int x, int y, int width, int height)
{
    // Both sizes are raised to at least 1, so a zero or negative size still gives a 1 x 1 image.
    width = std::max(1, width);
    height = std::max(1, height);
    juce::Image image(juce::Image::RGB, width, height, true);

    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
    // The DC's previous object is kept so it can be selected back before the bitmap is deleted;
    // the GDI objects are then released in reverse order.
    HGDIOBJ previous = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, width, height, screen, x, y, SRCCOPY);

    for (int row = 0; row < height; ++row)
        for (int column = 0; column < width; ++column)
        {
            // Each COLORREF is split with GetRValue, GetGValue and GetBValue; the memory bitmap is
            // read one pixel at a time.
            const COLORREF value = GetPixel(memory, column, row);
            image.setPixelAt(column, row, juce::Colour(GetRValue(value), GetGValue(value), GetBValue(value)));
        }

    SelectObject(memory, previous);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return image;
}
} // namespace

bool connect()
{
    return true;
}

bool exists(void* window)
{
    return window != nullptr && IsWindow(asHwnd(window)) != FALSE;
}

std::optional<Geometry> geometryOf(void* window)
{
    if (!exists(window))
        return std::nullopt;

    RECT outer {}, client {};
    // The position comes from the outer window rectangle, frame included, but the size comes from
    // the client rectangle, so x and y are not the client area's corner.
    GetWindowRect(asHwnd(window), &outer);
    GetClientRect(asHwnd(window), &client);
    return Geometry { (int) outer.left, (int) outer.top, (int) (client.right - client.left),
                      (int) (client.bottom - client.top) };
}

std::string titleOf(void* window)
{
    char title[512] {};
    // Reads the ANSI title; anything past 511 characters is cut off.
    GetWindowTextA(asHwnd(window), title, (int) sizeof(title));
    return title;
}

void* findByTitle(const std::string& title)
{
    // A null class name matches a window of any class; with several windows of that title, one of
    // them is returned, and null when there is none.
    return FindWindowA(nullptr, title.c_str());
}

Geometry frameOnlyClientSize(void* window)
{
    RECT frame {};
    // Adjusting an empty rectangle gives just the frame: left becomes negative and right positive,
    // so right minus left is the frame's total width (no menu, FALSE).
    AdjustWindowRectEx(&frame, (DWORD) GetWindowLongA(asHwnd(window), GWL_STYLE), FALSE,
                       (DWORD) GetWindowLongA(asHwnd(window), GWL_EXSTYLE));
    const int frameWidth = frame.right - frame.left;
    // For example, a minimum track width of 136 with a 16-pixel frame gives a client width of 120;
    // the result is 0 when the frame alone is that wide or wider, and the height is always 0.
    return Geometry { 0, 0, std::max(0, GetSystemMetrics(SM_CXMINTRACK) - frameWidth), 0 };
}

bool isStackedAbove(void* upper, void* lower)
{
    // Top-level windows from the top of the z-order down: whichever comes first lies above.
    for (HWND window = GetTopWindow(nullptr); window != nullptr; window = GetWindow(window, GW_HWNDNEXT))
    {
        if (window == asHwnd(upper))
            return true;
        if (window == asHwnd(lower))
            return false;
    }
    return false;
}

void requestClose(void* window)
{
    // Posted rather than sent, so this returns before the window has handled WM_CLOSE.
    PostMessageA(asHwnd(window), WM_CLOSE, 0, 0);
}

void* ownerOf(void* window)
{
    return GetWindow(asHwnd(window), GW_OWNER);
}

void minimise(void* window)
{
    ShowWindow(asHwnd(window), SW_MINIMIZE);
}

bool isMinimised(void* window)
{
    return IsIconic(asHwnd(window)) != FALSE;
}

void* makeHostWindow(int x, int y, int width, int height)
{
    // The predefined STATIC class needs no registration, and WS_VISIBLE shows the window at once
    // with the title "host window".
    HWND window = CreateWindowExA(0, "STATIC", "host window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, x, y, width, height,
                                  nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    return window;
}

void destroyHostWindow(void* window)
{
    DestroyWindow(asHwnd(window));
}

std::optional<bool> isSystemScaled(void* window)
{
    using GetContext = DPI_AWARENESS_CONTEXT(WINAPI*)(HWND);
    using ContextAwareness = DPI_AWARENESS(WINAPI*)(DPI_AWARENESS_CONTEXT);
    // Both functions are looked up at run time; when user32 lacks either one, the answer is
    // nullopt.
    HMODULE user32 = GetModuleHandleA("user32.dll");
    const auto getContext = reinterpret_cast<GetContext>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetWindowDpiAwarenessContext")));
    const auto awarenessOf = reinterpret_cast<ContextAwareness>(
        reinterpret_cast<void*>(GetProcAddress(user32, "GetAwarenessFromDpiAwarenessContext")));

    if (getContext == nullptr || awarenessOf == nullptr)
        return std::nullopt;

    const auto awareness = awarenessOf(getContext(asHwnd(window)));
    if (awareness == DPI_AWARENESS_INVALID)
        return std::nullopt;
    // Only DPI_AWARENESS_UNAWARE counts as scaled; system-aware and per-monitor-aware windows give
    // false.
    return awareness == DPI_AWARENESS_UNAWARE;
}

void* firstChildOf(void* window)
{
    return GetWindow(asHwnd(window), GW_CHILD);
}

std::optional<ChildState> childStateOf(void* child)
{
    if (child == nullptr || !IsWindow(asHwnd(child)))
        return std::nullopt;

    RECT client {};
    GetClientRect(asHwnd(child), &client);
    // IsWindowVisible is true only if the child and all its parents have the visible style, so a
    // child of a hidden window reads as not shown.
    return ChildState { IsWindowVisible(asHwnd(child)) != FALSE, (int) (client.right - client.left),
                        (int) (client.bottom - client.top) };
}

bool setMonitors(const std::vector<juce::Rectangle<int>>&)
{
    // No virtual monitors on Windows: false tells the test it cannot use them, and clearMonitors
    // below does nothing.
    return false;
}

void clearMonitors() {}

juce::Image captureClient(void* window)
{
    if (!exists(window))
        return {};

    RECT client {};
    GetClientRect(asHwnd(window), &client);
    POINT origin { 0, 0 };
    // The client origin is turned into screen coordinates and that screen area is read, so
    // anything lying over the window at the time is captured too.
    ClientToScreen(asHwnd(window), &origin);
    return imageOfScreenArea(origin.x, origin.y, client.right - client.left, client.bottom - client.top);
}

juce::Image captureScreen(int width, int height)
{
    return imageOfScreenArea(0, 0, width, height);
}
} // namespace native_window
