#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "container/OutputHealth.h"

#include <atomic>
#include <cstdint>
#include <memory>

class AudioProcessorState;
class DirectVst2Processor;
class GenericAudioPluginLoader;
class MyHostAudioProcessorEditor;

namespace pendulum::isolation
{
class BackgroundPluginStart;
class IsolatedPluginInstance;
}

namespace pendulum::container
{
class OutputDelay;

/**
    Everything one slot of the container has: its plugin (loader, audio paths, buffers, delay), its
    marks (prepared, crashed, recovering, missing), its snapshots, its background start, its editor
    window and what the audio thread keeps for it between blocks. The container holds two of them and
    does every change; a slot is plain state with no behaviour of its own.

    Threading contract (the container's locks: the callback lock, slotLock and slotMarksLock)
    - Read by the audio thread, replaced only under the callback lock (a block may be playing the
      slot): loader, directPath, auxBuffer, outputDelay, isolatedInstance.
    - Atomics the audio thread and other threads share: crashed, catchUpPending, handOver,
      healthRestart, blockFailure and blockFailureMs (stored by a block, taken by the message
      thread), isolated (isolatedInstance != nullptr, for readers without a lock).
    - The audio thread's alone: outputHealth and healthJudgedBlock.
    - Under slotLock: prepared, latency, recoveryState and olderState; recovering, missing and
      missingReason are written under slotLock and slotMarksLock, and read under either.
    - The message thread's: backgroundStart and what goes with it, startedLoader, editor,
      failureCause, failureReported.
    Members are declared loader first, so everything that refers to the slot's plugin goes before it.
*/
class Slot
{
public:
    Slot();
    ~Slot();

    /** What a block found wrong with the slot's plugin, kept for the message thread. */
    enum class BlockFailure
    {
        none,
        crashReported, // the crash query answered 1 while rendering offline
        notFinite,
        stuck
    };

    std::unique_ptr<GenericAudioPluginLoader> loader;

    // The audio path into the slot's hosted VST2 plugin; null for other instances (framework's call).
    std::unique_ptr<DirectVst2Processor> directPath;
    // The slot's plugin when it runs in a helper process (null otherwise); changes with the loader.
    pendulum::isolation::IsolatedPluginInstance* isolatedInstance = nullptr;
    std::atomic<bool> isolated { false };
    // A plugin with more channels than the container's plays into this buffer first.
    std::unique_ptr<juce::AudioBuffer<float>> auxBuffer;
    // The slot's output delay (see the container's alignLatencies).
    std::unique_ptr<OutputDelay> outputDelay;
    // The latency the slot's plugin last reported, kept while the slot is missing or reloading.
    int latency = 0;
    bool prepared = false; // the slot's plugin was prepared and not released since

    std::atomic<bool> crashed { false };
    // Set when the slot becomes the active one, or gets a new plugin while active (both while no
    // block runs); the next block that plays the slot takes it and starts with the catch-up.
    std::atomic<bool> catchUpPending { false };
    // Set while the active slot's plugin is being replaced (a load, reload or restore into it):
    // blocks leave the slot alone, play silence for it and track their MIDI.
    std::atomic<bool> handOver { false };

    // Output health: the slot's judge with the block it last judged, and a request to start it
    // afresh (a new loader), taken by the audio thread.
    OutputHealth outputHealth;
    std::uint32_t healthJudgedBlock = 0;
    std::atomic<bool> healthRestart { false };
    // A failure found in a block, until the message thread tells it (see reportBlockFailures).
    std::atomic<BlockFailure> blockFailure { BlockFailure::none };
    std::atomic<int> blockFailureMs { 0 };

    // The snapshot doubles as the record of which plugin the slot holds while it has none running.
    std::shared_ptr<AudioProcessorState> recoveryState;
    // The generation before the snapshot, for a plugin that crashes right after being given the last one.
    std::shared_ptr<AudioProcessorState> olderState;

    // Keeping a plugin without running it: being reloaded, or missing (and why).
    bool recovering = false;
    bool missing = false;
    juce::String missingReason;

    // An automatic reload into a helper process starts the helper and the plugin, with its
    // snapshot, on a thread of its own; the reload then takes that plugin over. The state the start
    // gave (to know it is still the one to give), and when it began.
    std::unique_ptr<pendulum::isolation::BackgroundPluginStart> backgroundStart;
    std::shared_ptr<const AudioProcessorState> backgroundStartState;
    double backgroundStartedMs = 0.0;
    // A finished start's loader, for the reload's load to take.
    mutable std::unique_ptr<GenericAudioPluginLoader> startedLoader; // taken by a const makeLoader

    // The holder of the window showing the plugin's own editor; it goes before the loader.
    std::unique_ptr<MyHostAudioProcessorEditor> editor;

    // How the slot's helper process last failed, and the failed plugin whose end was told
    // (compared, never followed).
    juce::String failureCause;
    const void* failureReported = nullptr;

    JUCE_DECLARE_NON_COPYABLE(Slot)
};
} // namespace pendulum::container
