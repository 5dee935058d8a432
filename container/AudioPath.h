#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "container/MidiStateTracker.h"
#include "container/Slot.h"
#include "container/SlotRenderOwnership.h"
#include "container/SwitchCrossfade.h"
#include "crashwatch/RenderPace.h"
#include "isolation/CallbackBudget.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace pendulum::container
{
/**
    Everything a block does, between the host's callback and the slots' plugins: the MIDI tracker
    and the catch-up, the hot standby, the fade of a switch, each slot's output (auxiliary buffer,
    health, delay, sanitizer), the crash query while rendering offline, the switch inside the block
    in which the active slot fails, and the real-time budget for waits on helper processes. It is
    the only code the audio thread runs; it plays the container's two slots and asks its host (the
    container) only for the play head, the rendering mode, the output channels and the automatic
    switch option.

    Threading contract
    - process() runs on the audio thread, under the container's callback lock. It allocates nothing
      (a slot's auxiliary buffer grows only for a block longer than the prepared size), takes no
      lock of ours, logs nothing and never waits for the message thread.
    - Audio-thread state (private): the catch-up and standby event buffers (room reserved at
      construction), the callback budget, the render pace and the offline counts.
    - Shared with other threads, all atomic unless said otherwise: the active slot and the hot
      standby slot (changed by others only under the callback lock, but for the audio thread's own
      switch in a failing block), the fade request, the block count, the options it reads, the
      restarts a prepare asks for and the published pace verdict. midiState is read by others only
      under the callback lock; switchFade and standbyOutput are changed by others only under the
      callback lock (the fade's material is rendered while the fade is idle, see SwitchCrossfade);
      renderOwnership says which thread may play each slot's plugin.
    - A slot's own members follow Slot's contract.
*/
class AudioPath
{
public:
    /** What the audio path asks of the container that hosts it; every call audio-thread safe. */
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual juce::AudioPlayHead* blockPlayHead() const noexcept = 0;
        /** The host renders offline (its non-real-time mode). */
        virtual bool blockRendersNonRealtime() const noexcept = 0;
        virtual int blockOutputChannels() const noexcept = 0;
        /** The option to switch to the other slot when the active one fails. */
        virtual bool switchesOnFailure() const noexcept = 0;
    };

    static constexpr std::size_t numSlots = 2;
    // The first block after a switch: the catch-up, then the host's events.
    static constexpr std::size_t catchUpHostRoomBytes = 16384;
    static constexpr std::size_t catchUpCapacityBytes = MidiStateTracker::maxCatchUpBytes + catchUpHostRoomBytes;

    /** The monotonic clock the render's pace is measured with (nanoseconds). */
    using RenderClock = std::int64_t (*)() noexcept;

    AudioPath(std::array<Slot, numSlots>& slotsToPlay, Host& hostToAsk);

    /** The host's block (audio thread, under the callback lock). */
    void process(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midiMessages);

    /** Sets the clock; null restores the steady clock. Before the first block. */
    void setRenderClock(RenderClock clock) noexcept { renderClock = clock != nullptr ? clock : steadyNanos; }
    /** The default RenderClock: the steady clock in nanoseconds (no blocking call, no allocation). */
    static std::int64_t steadyNanos() noexcept;

    //==============================================================================================
    // Shared state (see the contract above).

    std::atomic<int> activePluginIndex { 0 };
    // The slot the audio thread plays as the hot standby (-1: none; set under the callback lock),
    // and the fade of a switch to it, taken by the next block.
    std::atomic<int> hotStandbySlot { -1 };
    std::atomic<bool> hotFadePending { false };
    // The count of blocks played, by which a switch knows whether its fade would still come in time.
    std::atomic<std::uint32_t> blocksPlayed { 0 };
    // The MIDI state of the host's stream, fed by every block.
    MidiStateTracker midiState;
    std::atomic<std::uint64_t> catchUpDropped { 0 };
    // The crossfade of a switch by hand, and who may play each slot's plugin right now.
    SwitchCrossfade switchFade { 2 };
    SlotRenderOwnership renderOwnership;
    // The hot standby's thrown-away output (sized at prepare, under the callback lock).
    juce::AudioBuffer<float> standbyOutput;
    std::atomic<bool> outputHealthOption { false };
    std::atomic<int> watchPeriodMs { 1000 };
    // Restarts of the offline count and of the pace a prepare asks for, the host's last prepared
    // rate (for the audio thread's counts) and whether the render runs ahead of the wall clock.
    std::atomic<bool> offlineRestart { true };
    std::atomic<bool> paceRestart { true };
    std::atomic<double> blockSampleRate { 44100.0 };
    std::atomic<bool> renderRunsAhead { false };

private:
    using BlockFailure = Slot::BlockFailure;

    /**
        Plays the slot's plugin into the buffer (the container's two channels), through its
        auxiliary buffer if it has one, then its output delay and the sanitizer. With output health
        on, the plugin's raw output is judged first; false when it failed (the slot is marked).
    */
    bool renderSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                    std::chrono::steady_clock::time_point deadline) noexcept;
    /**
        renderSlot in two halves for a slot in a helper process: startSlot hands the block to the
        helper and returns at once, so that this thread can play the other slot meanwhile; false
        (nothing started) for a slot that plays only through renderSlot. finishSlot collects the
        started block into the same buffer and does the rest of renderSlot. A helper is waited for
        in real time at most until the deadline (see CallbackBudget).
    */
    bool startSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) noexcept;
    bool finishSlot(size_t slot, juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                    std::chrono::steady_clock::time_point deadline) noexcept;
    /** The buffer the slot's plugin plays into: its own wider one (with the host's channels copied in), or `buffer`. */
    juce::AudioBuffer<float>& slotTarget(size_t slot, juce::AudioBuffer<float>& buffer) noexcept;
    /** After the plugin played into `target`: the container's channels, the health check, delay and sanitizer. */
    bool finishRender(size_t slot, juce::AudioBuffer<float>& buffer, juce::AudioBuffer<float>& target) noexcept;
    /**
        The events the slot gets in this block: the host's own, or, when the slot's catch-up is
        pending or a copy is asked for, the catch-up and the host's events in `room`.
    */
    juce::MidiBuffer& eventsForSlot(size_t slot, juce::MidiBuffer& hostEvents, juce::MidiBuffer& room, bool alwaysCopy) noexcept;
    /**
        The active slot's helper process failed in this block, or its plugin's output failed the
        health check: the slot is marked and, when the option says so and the other slot can play,
        the other slot plays this very block with the stream's held notes and controllers, and
        stays active.
    */
    void failOverInBlock(size_t failed, juce::AudioBuffer<float>& buffer,
                         const juce::AudioBuffer<float>* standbyPlayed) noexcept;
    /** Keeps the cause for the message thread (the first one until it is told), then marks the slot crashed. */
    void markFailedInBlock(size_t slot, BlockFailure cause, double stuckMs) noexcept;
    /**
        Offline blocks: counts the rendered samples and, at each watch period, asks the active
        slot's plugin the crash query; on a crash (or a slot marked crashed already) switches to the
        other slot before the block is played. Returns the slot that plays the block. A render
        that begins here counts from renderedBefore samples (see blockRendersOffline).
    */
    size_t probeWhileRendering(size_t active, int numSamples, std::int64_t renderedBefore) noexcept;
    /**
        Whether this block is rendered offline for the crash watch: declared by the host, or found
        running ahead of the wall clock (renderPace); sets renderedBefore to the samples of that
        render before this block (0 when declared: it counts from its own first block).
    */
    bool blockRendersOffline(int numSamples, std::int64_t& renderedBefore) noexcept;
    /** Where the crash query is due next after one asked at `position` (samples of the render). */
    std::int64_t nextProbeAfter(std::int64_t position) const noexcept;
    /** Judges the output the slot's plugin just gave (see OutputHealth); false marks it failed. */
    bool outputIsHealthy(size_t slot, const juce::AudioBuffer<float>& buffer) noexcept;

    std::array<Slot, numSlots>& slots;
    Host& host;

    // Audio thread only. The catch-up and the hot standby's events: room reserved at construction,
    // never grown on the audio thread.
    juce::MidiBuffer catchUpMidi;
    juce::MidiBuffer standbyMidi;
    pendulum::isolation::CallbackBudget callbackBudget;
    pendulum::crashwatch::RenderPace renderPace;
    RenderClock renderClock = steadyNanos;
    bool renderingOffline = false;
    bool renderDeclaredOffline = false; // this block's: declared by the host, not found by its pace
    std::int64_t offlineSamples = 0;
    std::int64_t nextOfflineProbe = 0;

    JUCE_DECLARE_NON_COPYABLE(AudioPath)
};
} // namespace pendulum::container
