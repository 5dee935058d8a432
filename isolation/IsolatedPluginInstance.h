#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "crashwatch/SnapshotTransfer.h"
#include "isolation/SlotConnection.h"

#include <atomic>
#include <functional>
#include <chrono>
#include <memory>
#include <vector>

namespace pendulum::isolation
{
/**
    A hosted plugin that runs in a helper process, seen as an ordinary plugin instance: the
    container routes, saves, restores and switches it as it does one in its own process.

    Audio goes through the connection's block channel (see SlotConnection::process); everything
    else is a command, waited for while the helper shows life. Parameter values are read from the
    helper's cache and changes are queued, so the host's parameter calls never wait for the helper;
    a parameter's text is asked of the helper on the message thread only, and other threads (the
    audio thread among them) read the text last brought. After a failure
    every call answers at once with nothing (silence, empty state, no programs).

    A recovery snapshot (program, state block, parameter values) is read and given in one exchange
    (SnapshotTransfer): the helper reads the three together from the plugin, and gives them in the
    order and with the checks a plugin in this process gets them, so the plugin sees the same calls
    in either place. The cached parameter values play no part in it.

    The plugin's own editor opens in a native window of the helper's (see SlotServer); a timer
    on the message thread passes the plugin's display updates on to the instance's listeners as
    program changes, as the framework does for a plugin in this process.
*/
class IsolatedPluginInstance final : public juce::AudioPluginInstance, public SnapshotTransfer, private juce::Timer
{
public:
    /**
        Null when the helper could not load the plugin or its description is outside the protocol's
        limits (the connection is then failed, and left with the caller, who reads why); otherwise
        the instance takes the connection over.
    */
    static std::unique_ptr<IsolatedPluginInstance> create(std::unique_ptr<SlotConnection>&& connection,
                                                          const juce::String& description);
    ~IsolatedPluginInstance() override;

    SlotConnection& getConnection() noexcept { return *connection; }
    const SlotConnection& getConnection() const noexcept { return *connection; }

    /** A vendor query (effVendorSpecific and the like, with no pointer) answered by the plugin in the helper. */
    SlotConnection::Reply dispatch(int opcode, int index, std::int64_t value, float opt);

    /**
        Opens the plugin's editor in the helper's window titled `title`, on the monitor of
        `ownerWindow` (the container's top-level window, or null) and owned by it, at cascade place
        `cascadeStep`; an open one is raised and retitled. True when the editor is open afterwards.
        Message thread.
    */
    bool openEditor(const juce::String& title, void* ownerWindow, int cascadeStep);
    /** Closes the plugin's editor and its window, if it is open. Message thread. */
    void closeEditor();
    /** True while the editor is open; false once the user closed it or the helper failed. */
    bool isEditorOpen() const noexcept { return connection->editorOpen(); }
    /** The helper's editor window (an X11 Window id, an HWND), null without an open editor. */
    void* getEditorWindow() const noexcept;

    /**
        processBlock in two halves (see SlotConnection::startProcess): startBlock hands the block to
        the helper and returns at once, false when it must be played by processBlock instead;
        finishBlock collects it into the same buffer. Audio thread.
    */
    bool startBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept;
    /** Collects the started block, waiting for it in real time at most until `deadline` (see CallbackBudget). */
    void finishBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                     std::chrono::steady_clock::time_point deadline = {}) noexcept;
    /**
        The deadline of the next processBlock in real time (the caller's share of the host's
        callback, see CallbackBudget); used once. Without one a block waits for the whole budget
        from its start. Set by the thread that plays the next block.
    */
    void setBlockDeadline(std::chrono::steady_clock::time_point deadline) noexcept { nextDeadline = deadline; }

    /**
        Who hears, once, on the message thread, that the helper's processing thread could not get
        the real-time priority of the host's audio thread (the system refused it). Message thread.
    */
    void setRealTimeRefusedHandler(std::function<void()> handler) { onRealTimeRefused = std::move(handler); }

    /** The container's mode: offline blocks wait for the helper however long it takes (up to the hang limit). */
    void setOffline(bool offline) noexcept { offlineMode.store(offline, std::memory_order_relaxed); }

    /** Whether the next blocks belong to a render found running ahead of the wall clock (see
        SlotConnection::process). Set by the thread that plays the blocks. */
    void setRenderRunsAhead(bool ahead) noexcept { renderRunsAhead = ahead; }

    // juce::AudioPluginInstance
    void fillInPluginDescription(juce::PluginDescription& description) const override;
    const juce::String getName() const override { return displayName; }
    void prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void reset() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioPluginInstance::processBlock;
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return numPrograms; }
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int, const juce::String&) override {}
    void getStateInformation(juce::MemoryBlock& destination) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    // SnapshotTransfer (message thread or the thread that owns the instance, as the state calls)
    bool readSnapshot(AudioProcessorState& into) override;
    bool giveSnapshot(const AudioProcessorState& state) override;

private:
    class Parameter;
    void timerCallback() override;

    static BusesProperties busesFor(int inputs, int outputs);

    IsolatedPluginInstance(std::unique_ptr<SlotConnection> connection, const juce::StringPairArray& values,
                           const juce::StringArray& parameterNames, const BusesProperties& buses);

    std::unique_ptr<SlotConnection> connection;
    juce::PluginDescription description;
    juce::String displayName;
    int numPrograms = 0;
    int channels = 0;
    std::atomic<double> preparedRate { 44100.0 };
    std::atomic<bool> offlineMode { false };
    std::chrono::steady_clock::time_point nextDeadline {}; // the thread playing the blocks only
    bool renderRunsAhead = false;                          // the thread playing the blocks only
    static constexpr int displayPollMs = 50;
    std::uint32_t displayUpdatesSeen = 0; // message thread
    std::function<void()> onRealTimeRefused; // message thread; emptied once it was called
    std::vector<Parameter*> textParameters; // owned by the processor's parameter list
};
} // namespace pendulum::isolation
