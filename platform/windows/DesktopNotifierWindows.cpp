#include "platform/DesktopNotifier.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shellapi.h>

#include <mutex>

namespace pendulum::platform
{
namespace
{
std::wstring wide(const std::string& utf8)
{
    if (utf8.empty())
        return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int) utf8.size(), nullptr, 0);
    std::wstring text((size_t) (length > 0 ? length : 0), L'\0');
    if (length > 0)
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), (int) utf8.size(), text.data(), length);
    return text;
}

/** Copies as much of the text as fits, always terminated. */
template <size_t size>
void copyInto(wchar_t (&target)[size], const std::wstring& text)
{
    const size_t count = text.size() < size - 1 ? text.size() : size - 1;
    text.copy(target, count);
    target[count] = L'\0';
}

/**
    A notification icon of the system tray, added with the first notification and removed when the
    process ends, whose balloon (a toast on current Windows) shows each notification. The icon
    belongs to a message-only window of its own; nothing is activated, so no focus moves.
*/
class TrayNotifier final : public DesktopNotifier
{
public:
    ~TrayNotifier() override
    {
        if (iconAdded)
        {
            auto data = iconData();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
        if (window != nullptr)
            DestroyWindow(window);
    }

    bool show(const std::string& title, const std::string& body, Urgency urgency) override
    {
        const std::lock_guard<std::mutex> guard(lock);
        if (!makeWindow())
            return false;

        auto data = iconData();
        data.uFlags = NIF_ICON | NIF_TIP | NIF_INFO;
        // The system's warning and information icons (IDI_WARNING, IDI_INFORMATION).
        data.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(urgency == Urgency::critical ? 32515 : 32516));
        copyInto(data.szTip, L"PluginPendulum");
        copyInto(data.szInfoTitle, wide(title));
        copyInto(data.szInfo, wide(body));
        data.dwInfoFlags = urgency == Urgency::critical ? NIIF_WARNING : NIIF_INFO;

        if (!iconAdded)
            iconAdded = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
        else if (Shell_NotifyIconW(NIM_MODIFY, &data) == FALSE)
            iconAdded = Shell_NotifyIconW(NIM_ADD, &data) != FALSE; // the shell restarted meanwhile
        return iconAdded;
    }

private:
    NOTIFYICONDATAW iconData() const
    {
        NOTIFYICONDATAW data {};
        data.cbSize = sizeof(data);
        data.hWnd = window;
        data.uID = 1;
        return data;
    }

    bool makeWindow()
    {
        if (window != nullptr)
            return true;
        const auto instance = GetModuleHandleW(nullptr);
        WNDCLASSW windowClass {};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = className;
        RegisterClassW(&windowClass); // fails harmlessly when registered already
        window = CreateWindowExW(0, className, L"PluginPendulum notifications", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 instance, nullptr);
        return window != nullptr;
    }

    static constexpr const wchar_t* className = L"PluginPendulumNotifications";
    std::mutex lock;
    HWND window = nullptr;
    bool iconAdded = false;
};
} // namespace

std::shared_ptr<DesktopNotifier> systemNotifier()
{
    static const auto notifier = std::make_shared<TrayNotifier>();
    return notifier;
}
} // namespace pendulum::platform
