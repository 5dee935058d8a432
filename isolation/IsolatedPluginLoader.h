#pragma once

#include "hosting/GenericAudioPluginLoader.h"
#include "isolation/SlotConnection.h"

#include <functional>
#include <mutex>

namespace pendulum::isolation
{
/**
    Makes a slot's plugin in a helper process of its own (see IsolatedPluginInstance). Nothing of
    the plugin's file is loaded into this process, not even to list what the file holds.
    Message thread, or one other thread that owns the loader until it hands it over (a recovery
    started in the background; abandon() may then come from the owner of that thread).
*/
class IsolatedPluginLoader final : public GenericAudioPluginLoader
{
public:
    /** How the last createPluginInstance went. */
    enum class Outcome
    {
        created,
        helperUnavailable, // no helper, or it did not start: the plugin may still load in-process
        refused,           // the file holds no such plugin, or the user chose none
        pluginFailed,      // the plugin ended or hung its helper while loading
    };

    juce::AudioPluginInstance* createPluginInstance(const juce::String& file, const juce::String& formatName,
                                                    const juce::String& pluginName) override;

    /**
        Whether a file with several plugins, given no name, may ask the user which one (a modal
        chooser on the message thread). Off for a start on another thread: such a file is refused.
    */
    void setMayChoose(bool may) noexcept { mayChoose = may; }

    /**
        Gives up a creation in progress on another thread, and any plugin created: its helper is
        killed, and the creation returns without a plugin. Any thread.
    */
    void abandon();
    /** Whether abandon() has been called. Any thread. */
    bool isAbandoned();

    /** The steps of a creation, each told to the stage observer (if any) on the creating thread. */
    enum class Stage
    {
        launched, // the helper's process started, not serving its channels yet
        ready,    // the helper serves its channels; the plugin is not loaded yet
        loaded,   // the plugin loaded in the helper; the instance that takes its connection not made yet
        created,  // the instance holds the connection
    };
    /**
        Told each step of a creation as it is reached, with the connection being started; a test
        holds a creation there to give it up at that very point. Set it before a creation begins.
    */
    using StageObserver = std::function<void(Stage, IsolatedPluginLoader&, SlotConnection&)>;
    void setStageObserver(StageObserver observer) { stageObserver = std::move(observer); }

    Outcome getOutcome() const noexcept { return outcome; }
    /** Why the last creation did not give a plugin, in words. */
    const juce::String& getProblem() const noexcept { return problem; }

private:
    Outcome outcome = Outcome::refused;
    juce::String problem;
    bool mayChoose = true;
    // What the plugin was made from: asked again for the same, the loader hands over that plugin
    // (one created on another thread beforehand).
    juce::String createdFile, createdName;
    std::mutex startingLock;
    SlotConnection* starting = nullptr; // the connection being started or in use (under startingLock)
    bool abandoned = false;              // under startingLock
    StageObserver stageObserver;
    void reached(Stage stage, SlotConnection& connection)
    {
        if (stageObserver)
            stageObserver(stage, *this, connection);
    }
};
} // namespace pendulum::isolation
