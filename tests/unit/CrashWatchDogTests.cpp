// The watchdog's tick on its own, against stand-in containers: which slots it asks, when it
// switches and recovers, the order across containers, and a container that goes away mid-tick.
#include "crashwatch/CrashWatchDog.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
// A container with two slots whose answers a case sets; every call the watchdog makes that
// changes something is written to a shared log as "<name>:<call> <slot>".
class FakeWatchedContainer : public WatchedContainer
{
public:
    // Registration happens in the constructor, so a fake is watched from the moment it exists; the
    // destructor unregisters it, which is how a container destroyed during a tick drops out of the
    // watch list.
    FakeWatchedContainer(std::string nameToUse, std::vector<std::string>& logToUse) : name(std::move(nameToUse)), log(logToUse)
    {
        CrashWatchDog::registerContainer(*this);
    }
    ~FakeWatchedContainer() override { CrashWatchDog::unregisterContainer(*this); }

    // Uses the watchdog's own period, so the fake never asks for a different tick rate.
    int getWatchPeriodMs() const noexcept override { return CrashWatchDog::periodMs; }
    bool holdsPlugin(int slot) const override { return loaded[(size_t) slot]; }
    int getActivePluginIndex() const noexcept override { return active; }
    // Hands back the set failures and clears them, so each failure set by a case is reported to
    // one tick only and a later tick sees none.
    std::array<bool, 2> reportBlockFailures() override
    {
        const auto found = blockFailures;
        blockFailures = { false, false };
        return found;
    }
    bool isActiveSlotProbedWhileRendering() const override { return rendering; }
    // Only probes are logged; isPluginCrashed below answers from the same mark without logging, so
    // a check by that route leaves no trace in the expected lists.
    bool probePluginCrash(int slot) override
    {
        add("probe", slot);
        return crashed[(size_t) slot];
    }
    bool isPluginCrashed(int slot) const noexcept override { return crashed[(size_t) slot]; }
    bool isSlotIsolated(int) const override { return false; }
    bool switchesOnCrash() override { return autoSwitch; }
    bool recoversCrashes() override { return autoRecovery; }
    // Always succeeds and moves the active slot, so the fake never exercises a failed switch.
    bool setActivePlugin(int slot) override
    {
        add("switch", slot);
        active = slot;
        return true;
    }
    void finishHeldEvent() override {}
    bool isBusy() const noexcept override { return busy; }
    // The hook runs after the entry is logged, letting a case act from inside a recovery, such as
    // destroying another container.
    void recoverAfterCrash(int slot) override
    {
        add("recover", slot);
        if (onRecover)
            onRecover();
    }

    // Defaults give the plain case: both slots loaded, none crashed, slot 0 active, not rendering,
    // both automatic options on, not busy.
    std::array<bool, 2> loaded { true, true };
    std::array<bool, 2> crashed { false, false };
    std::array<bool, 2> blockFailures { false, false };
    int active = 0;
    bool rendering = false;
    bool autoSwitch = true;
    bool autoRecovery = true;
    bool busy = false;
    std::function<void()> onRecover;

private:
    // Produces entries such as "b:switch 1": container name, call, slot.
    void add(const char* call, int slot) { log.push_back(name + ":" + call + " " + std::to_string(slot)); }

    std::string name;
    // Held by reference, so the vector must outlive the fake; each test declares its log before
    // its containers for this reason.
    std::vector<std::string>& log;
};

// Runs one tick by hand (the timer is stopped: nothing ticks on its own here).
void tick()
{
    // A failed ASSERT here returns from tick early, so no tick runs against a missing watchdog.
    ASSERT_NE(watchdog, nullptr);
    watchdog->stopTimer();
    watchdog->timerCallback();
}

// One row of the table below: the name labels failures, setUp alters a freshly registered fake,
// and expected is the exact log of one tick.
struct TickCase
{
    const char* name;
    std::function<void(FakeWatchedContainer&)> setUp;
    std::vector<std::string> expected;
};
} // namespace

// Each case uses a fresh container and log, so state and registration from one case never reach
// the next.
TEST(CrashWatchDogTick, ActsOnOneContainerAsItsOptionsAndStateSay)
{
    const std::vector<TickCase> cases {
        { "nothing crashed: both slots asked, nothing else",
          [](FakeWatchedContainer&) {},
          { "a:probe 0", "a:probe 1" } },
        { "the active slot crashed: switch to the other, then recover it",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; },
          { "a:probe 0", "a:probe 1", "a:switch 1", "a:recover 0" } },
        { "the automatic switch off: recovered in place",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; c.autoSwitch = false; },
          { "a:probe 0", "a:probe 1", "a:recover 0" } },
        { "recovery off: switched, not recovered",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; c.autoRecovery = false; },
          { "a:probe 0", "a:probe 1", "a:switch 1" } },
        { "busy: switched, its recovery left for a later tick",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; c.busy = true; },
          { "a:probe 0", "a:probe 1", "a:switch 1" } },
        { "the other slot crashed as well: no switch, both recovered",
          [](FakeWatchedContainer& c) { c.crashed = { true, true }; },
          { "a:probe 0", "a:probe 1", "a:recover 0", "a:recover 1" } },
        { "the other slot empty: no switch",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; c.loaded[1] = false; },
          { "a:probe 0", "a:probe 1", "a:recover 0" } },
        { "rendering offline: the active slot is neither asked nor switched, its mark recovered",
          [](FakeWatchedContainer& c) { c.crashed[0] = true; c.rendering = true; },
          { "a:probe 1", "a:recover 0" } },
        { "a block's failure: that slot not asked again, recovered",
          [](FakeWatchedContainer& c) { c.blockFailures[1] = true; },
          { "a:probe 0", "a:recover 1" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::string> log;
        // Constructed inside the loop, so it unregisters at the end of each pass and only one
        // container is watched per case.
        FakeWatchedContainer container("a", log);
        // Runs after registration but before the tick, so the tick sees the changed state.
        c.setUp(container);
        tick();
        EXPECT_EQ(log, c.expected);
    }
}

// Three containers, each with its active slot 0 crashed, so each one needs a switch and a
// recovery.
TEST(CrashWatchDogTick, SwitchesEveryContainerBeforeAnyRecoveryAndSkipsOneDestroyedMidTick)
{
    std::vector<std::string> log;
    auto first = std::make_unique<FakeWatchedContainer>("a", log);
    auto second = std::make_unique<FakeWatchedContainer>("b", log);
    auto third = std::make_unique<FakeWatchedContainer>("c", log);
    first->crashed[0] = true;
    second->crashed[0] = true;
    third->crashed[0] = true;
    // The first container's reload runs a nested loop in which the host destroys the second.
    first->onRecover = [&] { second.reset(); };

    tick();

    // All three switches come before any recovery; the first recovery destroys b, so b gets no
    // recover entry while c is still recovered.
    const std::vector<std::string> expected { "a:probe 0", "a:probe 1", "a:switch 1", "b:probe 0", "b:probe 1",
                                              "b:switch 1", "c:probe 0", "c:probe 1", "c:switch 1", "a:recover 0",
                                              "c:recover 0" };
    EXPECT_EQ(log, expected);
    ASSERT_NE(watchdog, nullptr);
    // The destroyed container unregistered itself, leaving a and c: two.
    EXPECT_EQ(watchdog->getNumberOfPluginsBeingWatched(), 2);
}
