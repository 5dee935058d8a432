#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <memory>

class AudioProcessorState;
class XmlDocumentText;

/**
    What a state document holds, taken from the container by whoever saves: its settings, and for
    each slot the record to write (a capture of its plugin or its kept snapshot), null for a slot
    that is not written.
*/
struct StateDocumentRecords
{
    static constexpr int numOptions = 4;

    juce::String instanceName;
    int activePlugin = 0;
    std::array<bool, numOptions> options {};
    bool separateProcesses = true;
    bool hotStandby = false;
    int watchPeriodMs = 0;
    bool outputHealth = false;
    bool notifyWhenClosed = false;
    std::array<std::shared_ptr<const AudioProcessorState>, 2> slots;
};

/**
    Writes the state document from the records: the "main_plugin" element with the settings (those
    added later only when they differ from their default, so older readers see the same document),
    the console window's bounds, and one "plugin" element per written slot. Logs what it wrote to
    the console.

    Threading contract: any thread that may log to the console (a save runs on the host's); it reads
    the records and the console window's bounds, nothing of the container.
*/
class StateDocumentWriter
{
public:
    /** Puts the document into destData: written in place when it is empty, else inserted at its start. */
    static void write(const StateDocumentRecords& records, juce::MemoryBlock& destData);

    /** Writes one "plugin" element for the slot from a snapshot. */
    static void writePluginElement(XmlDocumentText& xml, int slot, const AudioProcessorState& state);
};
