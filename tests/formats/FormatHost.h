#pragma once

// The container's VST3 and LV2 builds as a DAW of either format meets them, through the
// framework's own VST3 and LV2 hosting: a build loaded, prepared and played block by block, and the
// container's state document taken out of, and put into, the record each format keeps of a
// plugin's state.
//
// Threading: everything here runs on the test program's message thread (the one that created the
// framework's ScopedJuceInitialiser_GUI in FormatMain.cpp). The container inside a build runs its
// own message thread, so a test waits for its deferred work with runMessageLoopUntil.
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace pendulum::formats
{
enum class Format
{
    vst3,
    lv2
};

/** "VST3" or "LV2", for test names and messages. */
const char* nameOf(Format format);

/** The formats this tree builds the container in (LV2 only on Linux). */
std::vector<Format> builtFormats();

/** Runs the message loop until the condition holds or the time is up; false if it never held. */
bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs = 20000);

/** A project's document with the fixtures named in slot 1 and 2 (indices 0 and 1 in the document). */
std::string projectWith(const std::string& slot0, const std::string& slot1, int active, bool separateProcesses,
                        bool autoRecovery = false);

/**
    One build of the container, loaded by the framework's host of its format: the build tree's
    bundles, or those that PENDULUM_VST3_BUNDLE and PENDULUM_LV2_BUNDLE name (folders).
*/
class HostedBuild
{
public:
    explicit HostedBuild(Format format);
    ~HostedBuild();

    HostedBuild(const HostedBuild&) = delete;
    HostedBuild& operator=(const HostedBuild&) = delete;

    bool isLoaded() const { return instance != nullptr; }
    const juce::String& error() const { return loadError; }
    Format format() const { return kind; }
    juce::AudioPluginInstance& plugin() { return *instance; }

    /**
        The host's parameters that are the container's forwarded parameters, by their index (0 to
        1023), found by their IDs: VST3 gives each its index as ID; an LV2 host names each by the
        plugin's URI and "param<index>", and orders them as it likes. The rest of the host's list
        (the format's bypass, VST3's MIDI controller parameters) is not among them.
    */
    std::map<int, juce::AudioProcessorParameter*> forwardedParameters();

    /** Prepares the plugin; an offline preparation is a bounce (every block waits for its helper). */
    void prepare(double sampleRate, int samplesPerBlock, bool offline = false);

    /** Plays one block with the given note-ons at its first sample; the output stays in output(). */
    void play(const std::vector<int>& notesOn = {});
    /** Plays one block with the given MIDI events (positions within the block). */
    void playEvents(const juce::MidiBuffer& events);
    const juce::AudioBuffer<float>& output() const { return buffer; }
    /** The largest magnitude of the last block's output, over every channel. */
    float peak() const;
    /** True if every sample of the last block is finite. */
    bool outputIsFinite() const;

    /** The container's document as this format saves it, taken out of the format's own record. */
    std::string saveDocument();
    /** Hands the document to the container the way a host of this format restores a project. */
    bool restoreDocument(const std::string& document);
    /**
        Restores the document as a reopened project and waits until the container has filled its
        slots from it.
    */
    bool openProject(const std::string& document);

private:
    Format kind;
    std::unique_ptr<juce::AudioPluginFormat> pluginFormat;
    std::unique_ptr<juce::AudioPluginInstance> instance;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    juce::String loadError;
    int blockSize = 256;
};
} // namespace pendulum::formats
