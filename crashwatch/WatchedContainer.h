#pragma once

#include <juce_core/juce_core.h>

#include <array>

/**
    What the crash watchdog needs of a container: its period, the crash query of each slot, the
    failures its blocks found, a switch and a slot's recovery. The container implements it; the
    watchdog knows nothing else of it, so it can be driven by a stand-in.

    Threading contract: message thread only, as the watchdog. A call may run a nested message loop
    (a plugin's own dialog) in which the host destroys the container: callers hold a weak reference.
*/
class WatchedContainer
{
public:
    static constexpr int numWatchedSlots = 2;

    virtual ~WatchedContainer() = default;

    /** How often this container wants its plugins asked (milliseconds). */
    virtual int getWatchPeriodMs() const noexcept = 0;
    /** True when the slot holds a plugin instance. */
    virtual bool holdsPlugin(int slot) const = 0;
    virtual int getActivePluginIndex() const noexcept = 0;
    /** Tells the failures blocks found since the last call; returns the slots that failed. */
    virtual std::array<bool, 2> reportBlockFailures() = 0;
    /** True while the rendering thread asks the active slot itself (offline): leave it alone. */
    virtual bool isActiveSlotProbedWhileRendering() const = 0;
    /** Asks the slot's plugin the crash query; returns the slot's crash mark afterwards. */
    virtual bool probePluginCrash(int slot) = 0;
    virtual bool isPluginCrashed(int slot) const noexcept = 0;
    virtual bool isSlotIsolated(int slot) const = 0;
    /** The options "switch on a crash" and "recover a crashed plugin". */
    virtual bool switchesOnCrash() = 0;
    virtual bool recoversCrashes() = 0;
    /** Makes the slot the active one. */
    virtual bool setActivePlugin(int slot) = 0;
    /** Writes a crash the probe found to the log when no switch followed it. */
    virtual void finishHeldEvent() = 0;
    /** True while a load, recovery or restore is in progress: its slots are left for later. */
    virtual bool isBusy() const noexcept = 0;
    /** Recovers a crashed slot through the container's crash-loop guard. */
    virtual void recoverAfterCrash(int slot) = 0;

private:
    JUCE_DECLARE_WEAK_REFERENCEABLE(WatchedContainer)
};
