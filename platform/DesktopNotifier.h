#pragma once

#include <memory>
#include <string>

namespace pendulum::platform
{
/**
    Shows a message in the desktop's own notifications, for a player whose plugin window is closed:
    on Linux through the desktop notification service (org.freedesktop.Notifications on the
    session's D-Bus), on Windows as a notification of the system tray.

    show() never blocks and never takes the keyboard focus: on Linux it starts `gdbus` (found on
    PATH) and returns at once, the process being reaped in the background; on Windows the tray
    icon's balloon is handed to the shell. A desktop without a notification service shows nothing
    and costs nothing else. Message thread only (never the audio thread: it allocates and starts
    processes). Implementations may be replaced (tests record what would be shown).
*/
class DesktopNotifier
{
public:
    enum class Urgency
    {
        normal,  // a switch: the show goes on
        critical // a crash, a recovery that gave up: stays until the player dismisses it
    };

    virtual ~DesktopNotifier() = default;

    /** Hands the notification to the desktop; false when it could not even be handed over. */
    virtual bool show(const std::string& title, const std::string& body, Urgency urgency) = 0;
};

/** The desktop's notifications, one object for the process. */
std::shared_ptr<DesktopNotifier> systemNotifier();
} // namespace pendulum::platform
