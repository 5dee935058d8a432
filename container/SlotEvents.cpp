/*
 * Keeps the last event under a lock for any thread to read, writes each event to the session log
 * and, when allowed, shows a desktop notification. A held crash is written by switched, joined to
 * its switch, or earlier by the next record or flush.
 */
#include "container/SlotEvents.h"

#include "console/SessionLog.h"

SlotEvents::SlotEvents(std::function<juce::String()> name, std::function<bool()> open)
    : instanceName(std::move(name)), windowOpen(std::move(open)), notifier(pendulum::platform::systemNotifier())
{
}

SlotEvents::Event SlotEvents::last() const
{
    const juce::ScopedLock lock(lastLock);
    return lastEvent;
}

void SlotEvents::record(const juce::String& shown, Kind kind, const juce::String& logged)
{
    // Writing a held crash first keeps it ahead of this event in the log.
    flush();
    {
        const juce::ScopedLock lock(lastLock);
        lastEvent = { juce::Time::getCurrentTime(), shown };
    }
    write(logged.isEmpty() ? shown : logged, kind);
}

void SlotEvents::holdCrash(int slot, const juce::String& text)
{
    flush();
    {
        const juce::ScopedLock lock(lastLock);
        lastEvent = { juce::Time::getCurrentTime(), text };
    }
    // The crash is shown at once but not yet logged; a second holdCrash flushes the first one
    // before holding its own.
    heldSlot = slot;
    heldText = text;
}

void SlotEvents::switched(int from, int to, bool fromCrashed)
{
    const auto playing = "playing slot " + slotNumber(to);
    if (heldSlot == from)
    {
        const auto story = heldText + "; " + playing;
        // Cleared before record, whose flush would otherwise log the held text a second time.
        heldSlot = -1;
        heldText = {};
        record(story, Kind::crash);
    }
    else if (fromCrashed)
        record("slot " + slotNumber(from) + " crashed; " + playing, Kind::crash);
    else
        record(playing, Kind::switchOver);
}

void SlotEvents::flush()
{
    if (heldSlot < 0)
        return;
    const auto text = heldText;
    heldSlot = -1;
    heldText = {};
    write(text, Kind::crash);
}

void SlotEvents::setNotifier(std::shared_ptr<pendulum::platform::DesktopNotifier> replacement)
{
    notifier = std::move(replacement);
}

void SlotEvents::write(const juce::String& logged, Kind kind)
{
    const auto name = instanceName != nullptr ? instanceName() : juce::String();
    session_log::write(name, logged);

    // Kind other never notifies, and no event notifies while the container's window is open.
    if (kind == Kind::other || !notifyWhenClosed.load() || notifier == nullptr
        || (windowOpen != nullptr && windowOpen()))
        return;

    const auto title = name.isNotEmpty() ? "PluginPendulum: " + name : juce::String("PluginPendulum");
    // Capitalises only the first letter, so "playing slot 2" becomes "Playing slot 2".
    const auto body = logged.substring(0, 1).toUpperCase() + logged.substring(1);
    // Only a switch is shown with normal urgency; crash and gaveUp are critical.
    notifier->show(title.toStdString(), body.toStdString(),
                   kind == Kind::switchOver ? pendulum::platform::DesktopNotifier::Urgency::normal
                                            : pendulum::platform::DesktopNotifier::Urgency::critical);
}
