#pragma once

#include "platform/DesktopNotifier.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <functional>
#include <memory>

/**
    Tells what happens to a container's slots: the last event (the panel's line under the slots),
    the session's log file, and, with the option "notify when the window is closed", a desktop
    notification of each crash, switch and recovery that gave up while no window of the container
    is open.

    A crash the watchdog finds by asking the plugin is usually followed, in the same tick, by the
    switch away from it: its log line is held (holdCrash) until that switch, which completes it
    ("slot 1 crashed: ...; playing slot 2"), or until the tick ends (flush). A crash and its
    recovery are two lines in the log: the recovery's line tells the reload alone, while the last
    event tells the whole story.

    Threading: everything on the message thread but last(), which any thread may call (under a
    lock of its own, never taken by the audio thread). The notifier is called on the message
    thread and never waits (see DesktopNotifier).
*/
class SlotEvents
{
public:
    enum class Kind
    {
        other,      // loads, unloads, reloads, restores: the log and the panel only
        crash,      // a slot failed (with the switch away from it, when one followed)
        switchOver, // another slot plays now
        gaveUp      // automatic recovery stopped trying
    };

    struct Event
    {
        juce::Time time;
        juce::String text;
    };

    /** instanceName names the container in the log; windowOpen says whether its panel is open. */
    SlotEvents(std::function<juce::String()> instanceName, std::function<bool()> windowOpen);
    /** Its owner calls flush() before it goes: the callbacks above may reach into the owner. */
    ~SlotEvents() = default;

    /** The last event and when it happened. Any thread. */
    Event last() const;

    /**
        A new event: shown as the last event and written to the log as `logged` (the shown text
        when empty). Writes any held crash first, so the log keeps the order of events.
    */
    void record(const juce::String& shown, Kind kind, const juce::String& logged = {});

    /** A crash that a switch may follow at once: shown now, written with the switch or at flush(). */
    void holdCrash(int slot, const juce::String& text);

    /** A switch from `from` (crashed or not) to `to`, finishing a crash of `from` that is held. */
    void switched(int from, int to, bool fromCrashed);

    /** Writes a held crash that no switch followed. */
    void flush();

    void setNotifyWhenClosed(bool on) noexcept { notifyWhenClosed.store(on); }
    bool getNotifyWhenClosed() const noexcept { return notifyWhenClosed.load(); }

    /** Where notifications go (the desktop's, unless replaced; null: nowhere). */
    void setNotifier(std::shared_ptr<pendulum::platform::DesktopNotifier> notifier);

    /** The slot as people count it: from 1. */
    static juce::String slotNumber(int slot) { return juce::String(slot + 1); }

private:
    void write(const juce::String& logged, Kind kind);

    std::function<juce::String()> instanceName;
    std::function<bool()> windowOpen;
    std::shared_ptr<pendulum::platform::DesktopNotifier> notifier;
    std::atomic<bool> notifyWhenClosed { false };

    mutable juce::CriticalSection lastLock;
    Event lastEvent; // under lastLock

    int heldSlot = -1; // the slot whose crash waits for its switch, or -1
    juce::String heldText;

    JUCE_DECLARE_NON_COPYABLE(SlotEvents)
};
