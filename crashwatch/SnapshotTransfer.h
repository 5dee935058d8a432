#pragma once

class AudioProcessorState;

/**
    A plugin instance that reads and gives its recovery snapshot itself, in one exchange: one whose
    plugin runs elsewhere (in a helper process), where reading the parameters, the program and the
    state block one call at a time could pair values from different moments, and where giving
    them one call at a time would not reach the plugin in the order, or with the checks, that a
    plugin in this process gets them (see AudioProcessorState).

    Same threads as the instance's own state calls (never the audio thread).
*/
class SnapshotTransfer
{
public:
    virtual ~SnapshotTransfer() = default;

    /**
        Fills the snapshot's program, state block and parameter values, read together from the
        plugin. False, with the three left empty, when they could not be read whole.
    */
    virtual bool readSnapshot(AudioProcessorState& into) = 0;

    /** Gives the plugin the snapshot's program, state block and parameter values. False when it could not. */
    virtual bool giveSnapshot(const AudioProcessorState& state) = 0;
};
