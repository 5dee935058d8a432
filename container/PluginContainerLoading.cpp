// Loading and unloading the container's hosted plugins (switching: ContainerSwitching.cpp). All
// of it runs on the message thread; whatever processBlock reads changes under the callback lock, an
// active slot being replaced is left alone by blocks until it is complete, and every change of a
// slot holds slotLock.
#include "container/LoadDialogs.h"
#include "container/EventWords.h"
#include "container/PluginContainerAudioProcessor.h"
#include "container/ProgramChangeWatch.h"
#include "hosting/HostedEditorWindow.h"
#include "console/ConsoleGlobals.h"
#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashWatchDog.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/EffectHandle.h"
#include "hosting/FileFromPath.h"
#include "hosting/MyHostAudioProcessorEditor.h"
#include "platform/EditorWindow.h"
#include "hosting/PluginCallTracker.h"
#include "container/DeferredSlotWork.h"
#include "container/SampleSanitizer.h"
#include "hosting/VSTP2PluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"
#include "isolation/IsolatedPluginLoader.h"
#include "ui/PluginContainerAudioProcessorEditor.h"

namespace event_words = pendulum::container::event_words;

namespace
{
// Used to start a plugin that is loaded before the host has prepared the container.
constexpr double fallbackSampleRate = 44100.0;
constexpr int fallbackBlockSize = 512;
} // namespace

double PluginContainerAudioProcessor::startSampleRate() const
{
    return preparedSampleRate > 0.0 ? preparedSampleRate : fallbackSampleRate;
}

int PluginContainerAudioProcessor::startBlockSize() const
{
    return preparedBlockSize > 0 ? preparedBlockSize : fallbackBlockSize;
}

namespace
{
/** Holds the panel refreshes of a container for as long as it exists. */
class PanelRefreshHold
{
public:
    explicit PanelRefreshHold(std::atomic<int>& holdCount) : holds(holdCount) { ++holds; }
    ~PanelRefreshHold() { --holds; }

private:
    std::atomic<int>& holds;

    JUCE_DECLARE_NON_COPYABLE(PanelRefreshHold)
};
} // namespace

bool PluginContainerAudioProcessor::pluginCallInProgress() const
{
    for (int slot = 0; slot < numSlots; ++slot)
        if (auto* instance = getPluginInstance(slot); instance != nullptr && plugin_calls::inProgress(vstEffectOf(*instance)))
            return true;
    return false;
}

void PluginContainerAudioProcessor::deferUntilPluginsFree(const juce::String& what,
                                                          std::function<void(PluginContainerAudioProcessor&)> work)
{
    logLine(":" + what + " waits until the plugin's own call has returned");

    if (deferredWork == nullptr)
        deferredWork = std::make_unique<DeferredSlotWork>([this] { return !pluginCallInProgress(); });

    deferredWork->add([self = weakThis, work = std::move(work)] {
        if (auto* container = self.get())
            work(*container);
    });
}

void PluginContainerAudioProcessor::setMissing(int slot, bool missing, const juce::String& reason)
{
    const juce::ScopedLock lock(slotLock);
    const juce::ScopedLock marks(slotMarksLock);
    slots[(size_t) slot].missing = missing;
    slots[(size_t) slot].missingReason = missing ? reason : juce::String();
}

// The marks are read under their own lock only: the panel reads them while the framework holds
// its editor lock, which slot changes take after slotLock (to find the editor to refresh).
bool PluginContainerAudioProcessor::isPluginMissing(int slot) const
{
    const juce::ScopedLock marks(slotMarksLock);
    return slots[(size_t) slot].missing;
}

juce::String PluginContainerAudioProcessor::getMissingReason(int slot) const
{
    const juce::ScopedLock marks(slotMarksLock);
    return slots[(size_t) slot].missingReason;
}

bool PluginContainerAudioProcessor::isPluginRecovering(int slot) const
{
    const juce::ScopedLock marks(slotMarksLock);
    return slots[(size_t) slot].recovering;
}

void PluginContainerAudioProcessor::unloadPlugin(int slot, bool keepRecoveryState, bool resumeProcessing)
{
    // Inside a call into the slot's plugin (its own modal loop), the plugin must outlive the call.
    if (auto* instance = getPluginInstance(slot); instance != nullptr && plugin_calls::inProgress(vstEffectOf(*instance)))
    {
        deferUntilPluginsFree("unloading plugin in index " + juce::String(slot),
                              [slot, keepRecoveryState, resumeProcessing](PluginContainerAudioProcessor& c) {
                                  c.unloadPlugin(slot, keepRecoveryState, resumeProcessing);
                              });
        return;
    }

    // An unload of the active slot on its own leaves the container suspended until the next load
    // into that slot or a switch (or at once, when asked to resume). The loads, reloads and
    // restores that replace a plugin do not suspend: see commitLoadedPlugin.
    if (!resumeProcessing && slot == audioPath.activePluginIndex.load() && slots[(size_t) slot].loader != nullptr && !isSuspended())
        suspendProcessing(true);

    unloadSlot(slot, keepRecoveryState, resumeProcessing);
}

void PluginContainerAudioProcessor::unloadSlot(int slot, bool keepRecoveryState, bool resumeProcessing)
{
    const juce::ScopedLock lock(slotLock);
    const bool unloaded = slots[(size_t) slot].loader != nullptr;

    if (unloaded)
    {
        logLine(":unloading plugin in index " + juce::String(slot) + ".");

        // The plugin's editor is closed while the plugin still exists (in its helper, too).
        slots[(size_t) slot].editor.reset();
        if (auto* isolated = slots[(size_t) slot].isolatedInstance)
            isolated->closeEditor();

        // Taken out of the slot first, destroyed afterwards: no parameter call can still be in it.
        auto old = exchangeLoader(slot, nullptr);
        std::unique_ptr<DirectVst2Processor> oldDirect;
        std::unique_ptr<juce::AudioBuffer<float>> oldAux;
        {
            const juce::ScopedLock audioLock(getCallbackLock());
            oldDirect = std::move(slots[(size_t) slot].directPath);
            oldAux = std::move(slots[(size_t) slot].auxBuffer);
        }
        oldDirect.reset();
        old.reset();
        oldAux.reset();
        slots[(size_t) slot].prepared = false;
    }

    if (!keepRecoveryState)
    {
        slots[(size_t) slot].failureCause = {};
        forgetSnapshots(slot);
        const juce::ScopedLock marks(slotMarksLock);
        slots[(size_t) slot].missing = false;
        slots[(size_t) slot].missingReason = {};
    }

    alignLatencies();
    updateHotStandby();

    if (resumeProcessing && isSuspended())
        suspendProcessing(false);

    if (unloaded)
        refreshEditorPanel();
}

void PluginContainerAudioProcessor::unloadPluginByUser(int slot)
{
    // As for every unload: not while a call into the slot's plugin is on the stack.
    if (auto* instance = getPluginInstance(slot); instance != nullptr && plugin_calls::inProgress(vstEffectOf(*instance)))
    {
        deferUntilPluginsFree("unloading plugin in index " + juce::String(slot),
                              [slot](PluginContainerAudioProcessor& c) { c.unloadPluginByUser(slot); });
        return;
    }

    const juce::ScopedLock lock(slotLock);
    const int other = 1 - slot;
    const bool wasActive = slot == audioPath.activePluginIndex.load();
    projectActiveSlot.store(-1); // the user changed the project: saves write the slot that plays

    {
        const PanelRefreshHold hold(panelRefreshHolds);

        // Not suspended: between the unload and the switch, blocks find the slot empty and play
        // silence, and their MIDI goes on into the tracker, so the other plugin starts from it.
        if (getPluginInstance(slot) != nullptr || isPluginMissing(slot))
            logSessionEvent("slot " + slotNumber(slot) + " unloaded (" + getLoadedPluginName(slot) + ")");
        unloadSlot(slot, false, false);

        if (wasActive && slots[(size_t) other].loader != nullptr && !slots[(size_t) other].crashed.load())
            setActivePlugin(other);

        if (isSuspended())
            suspendProcessing(false);
    }

    refreshEditorPanel();
}

juce::File PluginContainerAudioProcessor::choosePluginFile()
{
    // The dialog runs a nested loop in which the container may be destroyed: keep the dialogs alive.
    const auto dialogs = loadDialogs;
    return dialogs->choosePluginFile();
}

std::optional<juce::String> PluginContainerAudioProcessor::resolveLoadPath(const juce::String& filePath,
                                                                           const std::shared_ptr<LoadDialogs>& dialogs)
{
    // Each dialog runs a nested modal loop in which the host may destroy this container. After
    // each one, nothing of the container is touched unless it still exists.
    const juce::WeakReference<PluginContainerAudioProcessor> self(this);

    if (filePath.isEmpty())
    {
        const auto chosen = dialogs->choosePluginFile();

        if (self == nullptr)
            return std::nullopt;

        return chosen.exists() ? chosen.getFullPathName() : juce::String();
    }

    if (fileFromPath(filePath).exists())
        return filePath;

    const auto answer = dialogs->askToLocateMissingFile(filePath);

    if (self == nullptr)
        return std::nullopt;

    if (answer != LoadDialogs::LocateAnswer::yes)
        return juce::String();

    auto located = dialogs->locatePluginFile();

    if (self == nullptr)
        return std::nullopt;

    return located;
}

bool PluginContainerAudioProcessor::loadPlugin(int slot, const juce::String& filePath, const juce::String& pluginName)
{
    // A load replaces the slot's plugin: not while a call into it is in progress.
    if (auto* instance = getPluginInstance(slot); instance != nullptr && plugin_calls::inProgress(vstEffectOf(*instance)))
    {
        deferUntilPluginsFree("loading plugin in index " + juce::String(slot),
                              [slot, filePath, pluginName](PluginContainerAudioProcessor& c) {
                                  c.loadPlugin(slot, filePath, pluginName);
                              });
        return false;
    }

    // The user's load starts the slot's crash count afresh (a failed one too: the user is there).
    crashLoop.reset(slot);
    const juce::WeakReference<PluginContainerAudioProcessor> self(this);
    const bool loaded = loadPluginWith(slot, filePath, pluginName, {}, true, nullptr);
    // A plugin the user put in changes the project: from now on saves write the slot that plays.
    if (loaded && self != nullptr)
        projectActiveSlot.store(-1);
    return loaded;
}

bool PluginContainerAudioProcessor::loadPluginWith(int slot, const juce::String& filePath, const juce::String& pluginName,
                                                   const std::function<void(juce::AudioPluginInstance&)>& beforeCommit,
                                                   bool mayAskUser, juce::String* unanswered)
{
    const juce::WeakReference<PluginContainerAudioProcessor> self(this);
    const OperationScope operation(*this);

    logLine(":loading plugin in index " + juce::String(slot) + ".");

    auto candidate = makeLoader(slot);

    const auto silent = mayAskUser ? nullptr : std::make_shared<SilentLoadDialogs>();
    const std::shared_ptr<LoadDialogs> dialogs = silent != nullptr ? silent : loadDialogs;
    const auto resolved = resolveLoadPath(filePath, dialogs);

    if (silent != nullptr && unanswered != nullptr)
        *unanswered = silent->unanswered();

    if (!resolved.has_value())
        return false; // the container was destroyed while a dialog was open

    const auto path = *resolved;
    consolePrint(path + ", in index " + juce::String(slot));

    auto* instance = path.isNotEmpty() ? candidate->createPluginInstance(path, "VST", pluginName) : nullptr;

    // A file with several plugins asks the user which one, in a nested loop of its own.
    if (self == nullptr)
        return false;

    juce::String isolationProblem;
    if (auto* isolatedLoader = dynamic_cast<pendulum::isolation::IsolatedPluginLoader*>(candidate.get()))
    {
        using Outcome = pendulum::isolation::IsolatedPluginLoader::Outcome;
        isolationProblem = isolatedLoader->getProblem();

        if (isolatedLoader->getOutcome() == Outcome::helperUnavailable)
        {
            // Without its helper the plugin still plays, in this process; the user is told.
            consolePrint("Could not run plugin at index " + juce::String(slot) + " in a separate process ("
                         + isolationProblem + "); loading it in-process");
            recordEvent("slot " + slotNumber(slot) + " runs inside the DAW, not in its own process: "
                        + event_words::whySharedProcess(isolationProblem));
            auto inProcess = std::make_unique<VSTP2PluginLoader>();
            inProcess->setScanWorkerPath("ScanWorker64.exe");
            instance = inProcess->createPluginInstance(path, "VST", pluginName);
            candidate = std::move(inProcess);
            isolationProblem = {};
            if (self == nullptr)
                return false;
        }
        else if (isolatedLoader->getOutcome() == Outcome::pluginFailed)
        {
            consolePrint("Could not load plugin at index " + juce::String(slot) + ": " + isolationProblem);
        }
    }

    bool loaded = false;

    {
        // Prepared and committed under one lock: a host's prepare from its own thread comes either
        // before (and the candidate starts with its values) or after (and prepares it in the slot).
        const juce::ScopedLock lock(slotLock);

        if (instance != nullptr)
        {
            consolePrint("temp->startPlaying( getSampleRate(), getBlockSize() );");
            // The plugin keeps its own channel layout (see prepareSlot); it gets the container's timing.
            instance->setRateAndBufferSizeDetails(startSampleRate(), startBlockSize());
            instance->prepareToPlay(startSampleRate(), startBlockSize());

            consolePrint("mode: " + juce::String(getTotalNumInputChannels()) + "/"
                         + juce::String(getTotalNumOutputChannels()) + "; " + "Plugin: "
                         + juce::String(instance->getTotalNumInputChannels()) + "/"
                         + juce::String(instance->getTotalNumOutputChannels()));
            consolePrint("(Synth mode)");

            if (instance->getTotalNumInputChannels() > getTotalNumInputChannels())
                consolePrint("plugin can't be loaded ( this is a synth, plugin appears to be an fx... )");
            else
                loaded = true;
        }

        if (loaded)
        {
            // Set up before the slot shows it to the audio thread: the first block it plays
            // already has its program, state and parameters.
            if (beforeCommit)
                beforeCommit(*instance);

            const auto file = candidate->getPluginFile().getFullPathName();
            commitLoadedPlugin(slot, std::move(candidate));
            // A recovery's reload tells itself once it is done, in a line of its own.
            if (!isPluginRecovering(slot))
                logSessionEvent("slot " + slotNumber(slot) + " loaded " + getLoadedPluginName(slot) + " from " + file);
        }
        else
        {
            logLine(":failed to load plugin...");
            candidate.reset();

            // A cancelled dialog is no failure; a file that gave no plugin, or was refused, is.
            if (path.isNotEmpty())
                recordEvent("slot " + slotNumber(slot) + " could not be loaded: " + fileFromPath(path).getFileName()
                            + (isolationProblem.isNotEmpty() ? ": " + event_words::whyNotLoaded(isolationProblem)
                                                             : juce::String()));
        }

        logLine(":active_plugin: " + juce::String(audioPath.activePluginIndex.load()));

        // The new plugin is complete: blocks play it from here, starting with the catch-up.
        if (loaded)
            slots[(size_t) slot].handOver.store(false, std::memory_order_release);

        if (slot == audioPath.activePluginIndex.load() && isSuspended())
            suspendProcessing(false);
    }

    if (slot != audioPath.activePluginIndex.load() && slotsShareOneEffect())
        dialogs->warnSharedEffect();

    if (loaded)
        refreshEditorPanel();

    return loaded;
}

void PluginContainerAudioProcessor::commitLoadedPlugin(int slot, std::unique_ptr<GenericAudioPluginLoader> loader)
{
    const bool active = slot == audioPath.activePluginIndex.load();
    // The latency is aligned once, with the new plugin in, not with the slot empty halfway.
    const LatencyHold latencyHold(*this);

    // The active slot is handed over without suspending processing: from here until the load has
    // finished, blocks play silence for it (the hot standby, if any, plays on) and their MIDI goes
    // into the tracker, so no event of the host's is lost and the new plugin starts from the
    // stream's state. Set under the callback lock: a block still playing the old plugin ends first.
    if (active)
    {
        const juce::ScopedLock audioLock(getCallbackLock());
        slots[(size_t) slot].handOver.store(true, std::memory_order_release);
    }

    // The panel is refreshed once the new plugin is in, not with the slot empty halfway.
    if (slots[(size_t) slot].loader != nullptr)
    {
        const PanelRefreshHold hold(panelRefreshHolds);
        unloadSlot(slot, false, false);
    }

    // A kept snapshot belongs to the plugin it was taken from (file and name inside the file);
    // another plugin must never be given that program, state and those parameters.
    if (auto& kept = slots[(size_t) slot].recoveryState;
        kept != nullptr && !kept->belongsTo(loader->getPluginFile(), loader->getPluginName()))
    {
        kept.reset();
        slots[(size_t) slot].olderState.reset();
    }

    // A plugin in the slot again: it is no longer missing.
    {
        const juce::ScopedLock marks(slotMarksLock);
        slots[(size_t) slot].missing = false;
        slots[(size_t) slot].missingReason = {};
    }

    auto* instance = loader->getPluginInstance();

    // The auxiliary buffer is in place before the loader: an inactive slot's may be read by the
    // next block once a switch makes it active, an active slot is being handed over here.
    std::unique_ptr<juce::AudioBuffer<float>> aux;
    const bool wide = instance->getTotalNumOutputChannels() > getTotalNumOutputChannels();
    if (wide)
    {
        // Sized by setSize, as every block sizes it: the constructor reserves a little less room
        // for the channel list than setSize asks for, so the first block would allocate again.
        aux = std::make_unique<juce::AudioBuffer<float>>();
        aux->setSize(auxChannelsFor(*instance), startBlockSize(), false, true, false);
    }

    // A VST2 plugin plays through its own entry points; without its time record (never seen with
    // the framework's hosting) it keeps the framework's processBlock.
    auto direct = DirectVst2Processor::create(*instance);
    if (direct != nullptr)
        direct->prepare(startSampleRate(), startBlockSize());
    else if (vstEffectOf(*instance) != nullptr)
        logLine(":the plugin's time record was not found; it plays through the framework's call");

    if (wide)
        consolePrint("allocating aux buffer ( plugin has more outputs )");
    {
        // In place before the loader, all under the callback lock (see exchangeLoader).
        const juce::ScopedLock audioLock(getCallbackLock());
        slots[(size_t) slot].auxBuffer = std::move(aux);
        slots[(size_t) slot].directPath = std::move(direct);
        slots[(size_t) slot].crashed = false;
    }
    exchangeLoader(slot, std::move(loader));
    slots[(size_t) slot].prepared = true;

    // A helper process that fails is reported here, on the message thread.
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
    {
        isolated->getConnection().setHangLimitMs(hangLimitMs.load());
        isolated->getConnection().setLivenessLimitMs(livenessLimitMs.load());
    }
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
        isolated->getConnection().setFailureHandler([self = weakThis, slot, isolated] {
            juce::MessageManager::callAsync([self, slot, isolated] {
                if (auto* container = self.get())
                    container->isolatedSlotFailed(slot, isolated);
            });
        });
    if (auto* isolated = slots[(size_t) slot].isolatedInstance)
        isolated->setRealTimeRefusedHandler([self = weakThis, slot] {
            if (auto* container = self.get())
                container->tellRealTimeRefused(slot);
        });

    // A plugin loaded into the active slot (a reload after a crash among them) starts, in its
    // first block, with the notes and controllers the stream has left standing, as of the end of
    // the hand-over; an inactive slot gets them when a switch makes it active.
    if (active)
        slots[(size_t) slot].catchUpPending.store(true, std::memory_order_release);


    updateHotStandby();

    if (panelRefreshHolds.load() == 0)
        if (auto* editor = dynamic_cast<PluginContainerAudioProcessorEditor*>(getActiveEditor()))
            editor->refreshProgramChooser(slot);

    refreshEditorPanel();
}

bool PluginContainerAudioProcessor::slotsShareOneEffect() const
{
    auto* first = getPluginInstance(0);
    auto* second = getPluginInstance(1);
    return first != nullptr && second != nullptr && vstEffectOf(*first) != nullptr
        && vstEffectOf(*first) == vstEffectOf(*second);
}
