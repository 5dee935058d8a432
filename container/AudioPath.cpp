#include "container/AudioPath.h"

#include "container/OutputDelay.h"
#include "container/SampleSanitizer.h"
#include "crashwatch/CrashQuery.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/EffectHandle.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/IsolatedPluginInstance.h"

namespace pendulum::container
{
AudioPath::AudioPath(std::array<Slot, numSlots>& slotsToPlay, Host& hostToAsk) : slots(slotsToPlay), host(hostToAsk)
{
    catchUpMidi.ensureSize(catchUpCapacityBytes);
    standbyMidi.ensureSize(catchUpCapacityBytes);
    standbyOutput.setSize(2, 512);
}

void AudioPath::process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages)
{
    blocksPlayed.fetch_add(1, std::memory_order_relaxed);
    // In real time, helpers are waited for only within a share of the block period from here (see
    // CallbackBudget). The slots this block plays are its own until it returns (see SlotRenderOwnership).
    callbackBudget.begin(buffer.getNumSamples(), blockSampleRate.load(std::memory_order_relaxed));
    const SlotRenderOwnership::BlockScope ownedSlots(renderOwnership);
    auto active = (size_t) activePluginIndex.load(std::memory_order_acquire);

    // An active slot whose plugin is being replaced is left alone until the new one is complete.
    const bool handedOver = slots[active].handOver.load(std::memory_order_acquire);

    // Offline (declared, or a render found running well ahead of the wall clock), the rendering
    // thread asks the active plugin whether it crashed, by the audio rendered, and may switch
    // before the block is played.
    std::int64_t renderedBefore = 0;
    if (!blockRendersOffline(buffer.getNumSamples(), renderedBefore))
        renderingOffline = false;
    else if (!handedOver)
        active = probeWhileRendering(active, buffer.getNumSamples(), renderedBefore);

    // The hot standby, if there is one that can play: it gets the same events, in a copy of its
    // own (a plugin played through the framework may rewrite the buffer it is given).
    const int hot = hotStandbySlot.load(std::memory_order_acquire);
    const bool playStandby = hot >= 0 && (size_t) hot != active && slots[(size_t) hot].loader != nullptr
                          && !slots[(size_t) hot].crashed.load(std::memory_order_acquire)
                          && renderOwnership.claimForBlock((size_t) hot);
    if (playStandby)
        eventsForSlot((size_t) hot, midiMessages, standbyMidi, true);

    // The message thread may still be playing the slot a failover of an earlier block made active
    // (the fade of a switch away from it): it is silent until the message thread is done.
    if (slots[active].loader == nullptr || handedOver || !renderOwnership.claimForBlock(active))
    {
        // Silence for an empty slot or one being replaced. The events still go into the tracker
        // (the next plugin to play starts from the stream's state) and to the hot standby, which
        // must hold every note it will sound when a switch makes it active.
        midiState.process(midiMessages);
        const auto numSamples = buffer.getNumSamples();
        const auto numChannels = juce::jmin(host.blockOutputChannels(), buffer.getNumChannels());
        for (int channel = 0; channel < numChannels; ++channel)
            buffer.clear(channel, 0, numSamples);
        if (playStandby)
        {
            standbyOutput.setSize(standbyOutput.getNumChannels(), numSamples, false, false, true);
            standbyOutput.clear();
            renderSlot((size_t) hot, standbyOutput, standbyMidi, callbackBudget.standbyDeadline());
        }
        return;
    }

    // The first block a plugin plays after a switch (or after its load into the active slot)
    // starts with what the stream has left standing: controllers, program, bend, pressure and the
    // notes still held, at sample 0 before the block's own events. The state is the tracker's as
    // of the previous block; this block's events then go to the tracker as to every block.
    auto* midi = &eventsForSlot(active, midiMessages, catchUpMidi, false);
    midiState.process(midiMessages);
    if (midi != &midiMessages)
        midiMessages.clear(); // its events went on in the catch-up buffer, as a plugin leaves it

    // The hot standby is played and thrown away: only its voices matter, and the fade of a switch
    // back to it. A slot in a helper process plays there while this thread plays the other one:
    // both are handed to their helpers first and collected afterwards, each within its share of
    // the callback (see CallbackBudget): the standby within its small slice, the slot heard until
    // its own deadline, which leaves the rest of the budget for a failover.
    bool standbyStarted = false, activeStarted = false;
    if (playStandby)
    {
        standbyOutput.setSize(standbyOutput.getNumChannels(), buffer.getNumSamples(), false, false, true);
        standbyOutput.clear();
        standbyStarted = startSlot((size_t) hot, standbyOutput, standbyMidi);
        activeStarted = startSlot(active, buffer, *midi);
        if (!standbyStarted)
            renderSlot((size_t) hot, standbyOutput, standbyMidi, callbackBudget.standbyDeadline());
    }

    const bool healthy = activeStarted ? finishSlot(active, buffer, *midi, callbackBudget.activeDeadline())
                                       : renderSlot(active, buffer, *midi, callbackBudget.activeDeadline());
    // A slot in a helper process that failed in this block, or a plugin whose output failed the
    // health check: the other slot plays it.
    auto* isolatedActive = slots[active].isolatedInstance;
    const bool activeFailed = !healthy || (isolatedActive != nullptr && isolatedActive->getConnection().failed());

    // A standby whose output is heard after all (the slot heard failed) is waited for until the end
    // of the budget; otherwise only within its slice, which has mostly gone by now.
    if (standbyStarted)
        finishSlot((size_t) hot, standbyOutput, standbyMidi,
                   activeFailed ? callbackBudget.end() : callbackBudget.standbyDeadline());

    if (activeFailed)
        failOverInBlock(active, buffer, playStandby ? &standbyOutput : nullptr);

    // The block of a switch by hand fades the plugin switched away from out: with a hot standby
    // from what it played just now, otherwise from what the switch rendered of it beforehand.
    // Every slot's output left renderSlot clean; only a mix needs cleaning again.
    bool faded = true;
    if (hotFadePending.exchange(false, std::memory_order_acq_rel) && playStandby)
        switchFade.applyFrom(buffer, standbyOutput);
    else
        faded = switchFade.apply(buffer);

    if (faded)
        sanitizeChannels(buffer, host.blockOutputChannels());
}

juce::MidiBuffer& AudioPath::eventsForSlot(size_t slot, juce::MidiBuffer& hostEvents,
                                           juce::MidiBuffer& room, bool alwaysCopy) noexcept
{
    const bool catchUp = slots[slot].catchUpPending.exchange(false, std::memory_order_acq_rel);
    if (!catchUp && !alwaysCopy)
        return hostEvents;

    room.clear();
    if (catchUp)
        midiState.writeCatchUp(room, 0);

    // Only what fits the reserved room is passed on (6 bytes of the buffer's own per event).
    std::size_t used = 0;
    for (const auto metadata : room)
        used += (std::size_t) metadata.numBytes + 6;
    for (const auto metadata : hostEvents)
    {
        const auto size = (std::size_t) metadata.numBytes + 6;
        if (used + size > catchUpCapacityBytes)
        {
            catchUpDropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        used += size;
        room.addEvent(metadata.data, metadata.numBytes, metadata.samplePosition);
    }
    return room;
}

bool AudioPath::renderSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           std::chrono::steady_clock::time_point deadline) noexcept
{
    auto* instance = slots[slot].loader->getPluginInstance();
    auto& target = slotTarget(slot, buffer);

    // A hosted VST2 plugin plays through its own entry points, one in a helper process through its
    // connection; any other instance through the framework's call.
    if (auto* direct = slots[slot].directPath.get())
    {
        direct->process(target, midi, host.blockPlayHead());
    }
    else
    {
        if (auto* playHead = host.blockPlayHead())
            instance->setPlayHead(playHead);
        if (auto* isolated = slots[slot].isolatedInstance)
        {
            isolated->setOffline(host.blockRendersNonRealtime());
            isolated->setBlockDeadline(deadline);
            isolated->setRenderRunsAhead(renderRunsAhead.load(std::memory_order_relaxed));
        }
        instance->processBlock(target, midi);
    }
    return finishRender(slot, buffer, target);
}

bool AudioPath::startSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept
{
    auto* isolated = slots[slot].isolatedInstance;
    if (isolated == nullptr || slots[slot].directPath != nullptr)
        return false;
    if (auto* playHead = host.blockPlayHead())
        isolated->setPlayHead(playHead);
    isolated->setOffline(host.blockRendersNonRealtime());
    return isolated->startBlock(slotTarget(slot, buffer), midi);
}

bool AudioPath::finishSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                           std::chrono::steady_clock::time_point deadline) noexcept
{
    auto& target = slots[slot].auxBuffer != nullptr ? *slots[slot].auxBuffer : buffer;
    slots[slot].isolatedInstance->finishBlock(target, midi, deadline);
    return finishRender(slot, buffer, target);
}

juce::AudioBuffer<float>& AudioPath::slotTarget(size_t slot, juce::AudioBuffer<float>& buffer) noexcept
{
    auto& aux = slots[slot].auxBuffer;
    if (aux == nullptr)
        return buffer;

    // A plugin with more outputs than the container writes into its own wider buffer; only its
    // first two channels are exchanged with the host.
    const auto numSamples = buffer.getNumSamples();
    const auto exchanged = juce::jmin(2, buffer.getNumChannels(), aux->getNumChannels());

    // Nothing of the last block is kept: the host's two channels are copied in below and the
    // plugin writes all of its outputs. Keeping the content would make the framework allocate
    // a new block whenever a block is longer than the one before, even within the prepared size.
    aux->setSize(aux->getNumChannels(), numSamples, false, false, true);

    for (int channel = 0; channel < exchanged; ++channel)
        aux->copyFrom(channel, 0, buffer, channel, 0, numSamples);
    return *aux;
}

bool AudioPath::finishRender(size_t slot, juce::AudioBuffer<float>& buffer,
                             juce::AudioBuffer<float>& target) noexcept
{
    if (&target == &buffer)
    {
        // A plugin with fewer outputs than the container leaves the rest of the buffer as it was.
        auto* instance = slots[slot].loader->getPluginInstance();
        for (int channel = instance->getTotalNumOutputChannels(); channel < buffer.getNumChannels(); ++channel)
            buffer.clear(channel, 0, buffer.getNumSamples());
    }
    else
    {
        const auto exchanged = juce::jmin(2, buffer.getNumChannels(), target.getNumChannels());
        for (int channel = 0; channel < exchanged; ++channel)
            buffer.copyFrom(channel, 0, target, channel, 0, buffer.getNumSamples());
    }

    // Judged as the plugin gave it: the sanitizer below would hide what is not finite.
    const bool healthy = !outputHealthOption.load(std::memory_order_relaxed) || outputIsHealthy(slot, buffer);

    // Held back by the difference to the container's latency, so that both slots come out in step.
    if (auto* delay = slots[slot].outputDelay.get())
        delay->process(buffer);

    sanitizeChannels(buffer, host.blockOutputChannels());
    return healthy;
}

void AudioPath::failOverInBlock(size_t failed, juce::AudioBuffer<float>& buffer,
                                const juce::AudioBuffer<float>* standbyPlayed) noexcept
{
    slots[failed].crashed.store(true);

    const auto other = 1 - failed;
    const bool canPlay = slots[other].loader != nullptr && !slots[other].crashed.load()
                      && (slots[other].isolatedInstance == nullptr || !slots[other].isolatedInstance->getConnection().failed());

    if (!host.switchesOnFailure() || !canPlay)
        return;

    activePluginIndex.store((int) other, std::memory_order_release);

    // A hot standby has played this block already, with every note: its output is the block's.
    if (standbyPlayed != nullptr)
    {
        slots[other].catchUpPending.store(false, std::memory_order_relaxed);
        const auto channels = juce::jmin(buffer.getNumChannels(), standbyPlayed->getNumChannels());
        for (int channel = 0; channel < channels; ++channel)
            buffer.copyFrom(channel, 0, *standbyPlayed, channel, 0, buffer.getNumSamples());
        return;
    }

    // The message thread may be playing the other slot right now (the fade of a switch away from
    // it): this block stays silent, and the slot's first block of its own starts with the catch-up.
    if (!renderOwnership.claimForBlock(other))
    {
        slots[other].catchUpPending.store(true, std::memory_order_release);
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            buffer.clear(channel, 0, buffer.getNumSamples());
        return;
    }
    slots[other].catchUpPending.store(false, std::memory_order_relaxed);

    // Otherwise the other slot takes over in this block, from the notes and controllers the stream
    // holds at its end (this block's events are in the tracker already), within what is left of
    // the callback's budget for helpers.
    catchUpMidi.clear();
    midiState.writeCatchUp(catchUpMidi, 0);
    // What its delay still holds is from its last turn as the active slot.
    if (auto& delay = slots[other].outputDelay)
        delay->clear();

    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
    renderSlot(other, buffer, catchUpMidi, callbackBudget.end());

    if (auto* isolated = slots[other].isolatedInstance; isolated != nullptr && isolated->getConnection().failed())
        slots[other].crashed.store(true);
}

void AudioPath::markFailedInBlock(size_t slot, BlockFailure cause, double stuckMs) noexcept
{
    // A plugin marked crashed already has been told, or will be, once: a plugin that goes on
    // failing until it is reloaded is no news at every block.
    if (slots[slot].crashed.load(std::memory_order_acquire))
        return;
    // The cause first: whoever sees the crash mark then finds the cause to tell.
    auto expected = BlockFailure::none;
    if (slots[slot].blockFailure.load(std::memory_order_acquire) == BlockFailure::none)
        slots[slot].blockFailureMs.store(juce::roundToInt(stuckMs), std::memory_order_relaxed);
    slots[slot].blockFailure.compare_exchange_strong(expected, cause, std::memory_order_acq_rel);
    slots[slot].crashed.store(true, std::memory_order_release);
}

std::int64_t AudioPath::steadyNanos() noexcept
{
    // A vDSO read on Linux, QueryPerformanceCounter on Windows: no blocking call, no allocation.
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool AudioPath::blockRendersOffline(int numSamples, std::int64_t& renderedBefore) noexcept
{
    renderedBefore = 0;
    if (paceRestart.exchange(false, std::memory_order_acq_rel))
        renderPace.reset();

    renderDeclaredOffline = host.blockRendersNonRealtime();
    if (renderDeclaredOffline)
    {
        // Declared: the pace is measured afresh once the host plays in real time again.
        renderPace.reset();
        renderRunsAhead.store(false, std::memory_order_release);
        return true;
    }

    const bool ahead = renderPace.block(numSamples, blockSampleRate.load(std::memory_order_acquire), renderClock());
    renderRunsAhead.store(ahead, std::memory_order_release);
    if (ahead)
        renderedBefore = renderPace.samplesBeforeBlock();
    return ahead;
}

size_t AudioPath::probeWhileRendering(size_t active, int numSamples, std::int64_t renderedBefore) noexcept
{
    // A bounce counts from its first block: after a prepare, or after blocks in real time. A
    // render found running ahead counts from where it began to run ahead, its query due at once.
    if (offlineRestart.exchange(false, std::memory_order_acq_rel) || !renderingOffline)
    {
        offlineSamples = juce::jmax<std::int64_t>(0, renderedBefore);
        nextOfflineProbe = 0;
    }
    renderingOffline = true;

    const auto position = offlineSamples;
    offlineSamples += juce::jmax(0, numSamples);
    if (position < nextOfflineProbe)
        return active;

    auto* loader = slots[active].loader.get();
    if (loader == nullptr)
        return active;

    if (!slots[active].crashed.load(std::memory_order_acquire))
    {
        if (auto* isolated = slots[active].isolatedInstance)
        {
            // A plugin in a helper process is asked there, through the block channel. A helper
            // that fails meanwhile is found by the block itself, which then hands over. In a render
            // the host did not declare, the query keeps the real-time budget of the slot heard; a
            // helper that could not be asked in it (late) is asked again at the next block instead
            // of a watch period later, so a late block moves the switch by blocks, not a period.
            using Answer = pendulum::isolation::SlotConnection::CrashAnswer;
            const auto answer = isolated->getConnection().askCrashQuery(renderDeclaredOffline, callbackBudget.activeDeadline());
            if (answer == Answer::notAsked)
                return active;
            nextOfflineProbe = nextProbeAfter(position);
            if (answer == Answer::none)
                return active;
        }
        else
        {
            nextOfflineProbe = nextProbeAfter(position);
            auto* instance = loader->getPluginInstance();
            auto* effect = instance != nullptr ? vstEffectOf(*instance) : nullptr;
            if (effect == nullptr || !crash_query::reportsCrash(*effect))
                return active;
        }
        markFailedInBlock(active, BlockFailure::crashReported, 0.0);
    }
    else
    {
        nextOfflineProbe = nextProbeAfter(position);
    }

    // Marked crashed (now, or earlier with no slot to switch to then): the other slot plays this
    // block if it can, from the stream's state before the block, then the block's own events.
    const auto other = 1 - active;
    const bool canPlay = slots[other].loader != nullptr && !slots[other].crashed.load(std::memory_order_acquire)
                      && (slots[other].isolatedInstance == nullptr || !slots[other].isolatedInstance->getConnection().failed());
    if (!host.switchesOnFailure() || !canPlay)
        return active;

    activePluginIndex.store((int) other, std::memory_order_release);
    switchFade.cancel();
    hotFadePending.store(false, std::memory_order_release);
    if (hotStandbySlot.load(std::memory_order_acquire) == (int) other)
    {
        // The hot standby has every note already; it stops being played as the standby.
        slots[other].catchUpPending.store(false, std::memory_order_release);
    }
    else
    {
        slots[other].catchUpPending.store(true, std::memory_order_release);
        if (auto& delay = slots[other].outputDelay)
            delay->clear();
    }
    return other;
}

std::int64_t AudioPath::nextProbeAfter(std::int64_t position) const noexcept
{
    const auto period = juce::jmax<std::int64_t>(1, juce::roundToInt(watchPeriodMs.load(std::memory_order_relaxed)
                                                                       * blockSampleRate.load(std::memory_order_acquire) / 1000.0));
    return (position / period + 1) * period;
}

bool AudioPath::outputIsHealthy(size_t slot, const juce::AudioBuffer<float>& buffer) noexcept
{
    auto& health = slots[slot].outputHealth;
    const auto block = blocksPlayed.load(std::memory_order_relaxed);

    // Judged afresh after a block the slot did not play, or a new plugin.
    if (slots[slot].healthRestart.exchange(false, std::memory_order_acq_rel) || slots[slot].healthJudgedBlock + 1 != block)
        health.reset();
    slots[slot].healthJudgedBlock = block;

    switch (health.check(buffer, host.blockOutputChannels(), blockSampleRate.load(std::memory_order_relaxed)))
    {
        case OutputHealth::Verdict::healthy:
            return true;
        case OutputHealth::Verdict::notFinite:
            markFailedInBlock(slot, BlockFailure::notFinite, 0.0);
            return false;
        case OutputHealth::Verdict::stuck:
            markFailedInBlock(slot, BlockFailure::stuck, health.stuckForMs());
            return false;
    }
    return true;
}
} // namespace pendulum::container
