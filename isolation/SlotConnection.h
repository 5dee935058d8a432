#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "isolation/SlotProtocol.h"
#include "isolation/ThreadPriorityTakeover.h"
#include "platform/ThreadScheduling.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace pendulum::platform
{
class ChildProcess;
class SharedRegion;
} // namespace pendulum::platform

namespace pendulum::isolation
{
/**
    The container's end of one helper process: starts it, talks to it over the region's two
    channels (see SlotProtocol.h), and notices when it fails.

    Failure: the helper's death (seen by a watcher thread the moment it happens), a block that gets
    no answer within the hang limit, a helper that shows no sign of life for the liveness limit
    (its heartbeat stopped, or its processing thread left a block unanswered for the hang limit),
    or anything read from the region that breaks the protocol (see SlotProtocol.h: every size, count, index and value
    the helper wrote is checked against its limits before it is used, where it is read). The helper
    is then killed if it still runs, failed() turns true for good, and onFailure runs once, on the
    watcher's thread.

    Liveness: a command has no deadline of its own. A plugin that is busy (loading its samples,
    exporting its state, in its own dialog, changing its program) is waited for as long as a plugin
    in this process would be, while the helper shows life: its heartbeat, counted by a thread of the
    helper's that runs no plugin code, and its processing thread answering the blocks it is given.
    A wait ends early when the helper dies, when the connection is abandoned and when it is closed.

    The block path's waits and looks are told to a HelperWaitObserver when one is installed.

    Threads: the block path (process, startProcess, finishProcess, askCrashQuery) on one thread at
    a time, the audio thread (the container hands a slot to another thread only while its audio
    path leaves that slot alone, see SlotRenderOwnership); it never waits longer than it is told,
    allocates nothing and takes no lock. Commands from any other thread, one at a time (a lock of
    the connection's serialises them); queryCrash() and showsLife() from any thread but the audio
    thread, beside a command under way; queueParameter() and cachedParameter() from any thread.
*/
class SlotConnection
{
public:
    enum class Failure
    {
        none,
        died,       // the helper ended (crash, abort, exit)
        hung,       // a block got no answer within the hang limit
        lifeless,   // the helper showed no sign of life for the liveness limit
        brokeProtocol, // the helper wrote something into the region the protocol does not allow
    };

    /** The default hang limit: about the dropout threshold hosts use. */
    static constexpr int defaultHangLimitMs = 250;
    /**
        The default liveness limit: how long the helper's heartbeat may stay silent. Far above its
        interval (heartbeatIntervalMs), so that a loaded machine that starves the helper for a
        while is not taken for a hung one.
    */
    static constexpr int defaultLivenessLimitMs = 5000;
    /** How long a helper process is given to serve its channels once started (more under Wine). */
    static constexpr int readyTimeoutMs = 20000;

    ~SlotConnection();

    /**
        Starts the helper for the plugin file; null, with the reason in *error, when the helper is
        missing or cannot start. onFailure may be empty.
    */
    static std::unique_ptr<SlotConnection> start(const juce::String& helperPath, const juce::String& pluginFile,
                                                 std::function<void()> onFailure, juce::String* error);

    /**
        start() in two halves, so that the caller can hand the connection to whoever may abandon it
        before the wait: launch starts the helper's process and returns at once; awaitReady waits
        until the helper serves its channels, for at most readyTimeoutMs, and returns early (false)
        when the helper ends or the connection is abandoned or closed. False, with the reason in
        *error, when it is not ready.
    */
    static std::unique_ptr<SlotConnection> launch(const juce::String& helperPath, const juce::String& pluginFile,
                                                  std::function<void()> onFailure, juce::String* error);
    bool awaitReady(juce::String* error);

    /** The helper executable next to the plugin's binary (or as PENDULUM_SLOT_HOST names it). */
    static juce::File findHelper();

    //==============================================================================================
    // Commands (non-real-time threads). False when the helper failed or refused.

    struct Reply
    {
        bool ok = false;
        std::int64_t result = 0;
        juce::String text;
    };

    Reply call(Command command, int index = 0, const juce::String& text = {}, double doubleValue = 0.0,
               std::int64_t value = 0);
    /** call(), unless another command is under way: then nothing (not ok) at once. */
    Reply callIfFree(Command command, int index = 0);
    /** effDispatcher(opcode, index, value, null, opt) in the helper, for queries without a pointer. */
    Reply dispatch(int opcode, int index, std::int64_t value, float opt);
    /** Reads the plugin's state block, or its whole snapshot (see StatePart), in pieces. */
    bool readState(juce::MemoryBlock& destination, StatePart part = StatePart::block);
    /** Gives the plugin a state block, or a whole snapshot, in pieces; the helper applies it at the last one. */
    bool writeState(const void* data, std::size_t size, StatePart part = StatePart::block);


    //==============================================================================================
    // Audio thread.

    /**
        Plays one block through the helper: the buffer's first numChannels channels go in and come
        back with the plugin's output. In real time it waits at most until `deadline` (the caller's
        share of the host's callback, see CallbackBudget; without one, the whole budget from now);
        a block that is late plays silence and its note-offs are kept for the next block the helper
        takes. A helper that still owes a late block is not waited for again: each block looks at
        its answer once and plays silence until it has caught up, and a helper that answers no block
        for the hang limit is killed. In a render that runs ahead of the wall clock (renderRunsAhead)
        a block waits for the owed answer within its own deadline instead: the host calls the next
        blocks at once there, and a merely slow helper would otherwise cost the render every block
        called while its answer is out. Offline (nonRealtime) it waits up to the hang limit for every
        block. On failure the buffer is silent and failed() is true.
        A block of no samples (some hosts flush events with one) has no period to wait in: its
        events go to the helper at once, and the next block collects the answer first; it is never
        counted late (see passEvents).
    */
    void process(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                 int numChannels, double sampleRate, bool nonRealtime,
                 std::chrono::steady_clock::time_point deadline = {}, bool renderRunsAhead = false) noexcept;

    /**
        process() in two halves, so that the caller can play something else while the helper plays
        this block: startProcess hands the block to the helper and returns at once; finishProcess
        waits for its answer until `deadline` (without one, the whole budget from the start), and
        writes the output (or silence, with the same rules for late and failed blocks) into the
        buffer, which must be the same one, of the same length. startProcess returns false, having
        changed nothing, when the block cannot go in one piece, has no samples, or the helper still owes the last
        one: the caller then plays it with process(), which waits for nothing then.
    */
    bool startProcess(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, juce::AudioPlayHead* playHead,
                      int numChannels, double sampleRate, bool nonRealtime) noexcept;
    void finishProcess(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi,
                       std::chrono::steady_clock::time_point deadline = {}) noexcept;

    //==============================================================================================
    // Any thread.

    bool failed() const noexcept { return failure.load(std::memory_order_acquire) != Failure::none; }
    Failure failureKind() const noexcept { return failure.load(std::memory_order_acquire); }
    /**
        Why it failed, in words ("segmentation fault (signal 11)", "no answer for 250 ms", "broke
        the protocol (a state over the limit)").
    */
    juce::String failureCause() const;
    /** True once the failed helper's end has been seen and its cause is known. */
    bool hasEnded() const noexcept { return endSeen.load(std::memory_order_acquire); }
    /** What askCrashQuery learnt. */
    enum class CrashAnswer
    {
        none,     // the plugin reports no crash, or the helper failed (then marked as for a block)
        reported, // the plugin reports a crash
        notAsked  // real time only: the helper still owes a late block, or did not answer by the deadline
    };
    /**
        Asks the plugin's crash query through the block channel, in a round trip without audio, on
        the thread that plays blocks.
        - Offline (nonRealtime): waits up to the hang limit, as an offline block does; a helper
          that does not answer in time is hung, one that died is marked died.
        - In real time (a render that runs ahead of the wall clock without the host saying so,
          which may be a live performance taken for one): the query keeps a block's real-time
          rules. A helper that still owes a late block is looked at once and not asked while it
          is; the answer is waited for only until `deadline` (the callback's budget; none: one
          look), and a
          helper that misses it owes that answer as it would a late block (nothing is waited for
          again until it has caught up). Both give notAsked: ask again at a later block.
    */
    CrashAnswer askCrashQuery(bool nonRealtime, std::chrono::steady_clock::time_point deadline = {}) noexcept;
    /**
        Asks the plugin's crash query through the query channel, which the helper's life thread
        answers whatever its message thread is busy with; waits while the helper shows life. True
        when the plugin reports a crash; false when it does not or the helper failed. Not the audio
        thread; one query at a time (a lock of its own, never the command lock).
    */
    bool queryCrash();
    /**
        Whether the helper shows life: false (and the helper is ended as hung) once its heartbeat
        has been silent for the liveness limit, or a block has waited for its processing thread
        longer than the hang limit, as seen across the calls of this and of waiting commands. A
        watchdog calls it now and then to find a helper that hangs while nobody waits for it. Not
        the audio thread.
    */
    bool showsLife();

    /** Blocks that played silence because the helper was late with them. */
    std::uint64_t lateBlocks() const noexcept { return late.load(std::memory_order_relaxed); }

    /** A value outside [0, 1] is clamped into it; NaN is not queued. */
    void queueParameter(int index, float value) noexcept;
    /** The helper's value of the parameter; one outside [0, 1] breaks the protocol (0 then). */
    float cachedParameter(int index) noexcept;
    /** The plugin's latency; one outside [0, maxLatencySamples] breaks the protocol (0 then). */
    int latencySamples() noexcept;
    std::uint32_t displayUpdates() const noexcept;
    /** True while the plugin's editor is open in the helper's window; false once the helper failed. */
    bool editorOpen() const noexcept;
    /** The native handle of the helper's editor window (an X11 Window id, an HWND); 0 without one. */
    std::int64_t editorWindow() const noexcept;
    /** Counts the changes of the editor's window (opened, closed, resized) the helper has made. */
    std::uint32_t editorChanges() const noexcept;
    int processId() const noexcept;

    /**
        The host may play from another thread after a prepare: the next block reads the scheduling
        of the thread that plays it again, for the helper's processing thread to take over.
    */
    void audioThreadMayHaveChanged() noexcept { schedulingStale.store(true, std::memory_order_release); }

    /**
        Whether the helper's processing thread got the real-time priority of the host's audio
        thread (see ThreadPriorityTakeover); `none` for a value the helper had no business writing.
    */
    PriorityOutcome priorityOutcome() const noexcept;

    /**
        How the audio thread's scheduling is read for the helper to take over (the platform's
        currentThreadScheduling by default); a test hands in a host thread of its own making. Set
        it before the first block.
    */
    using SchedulingReader = platform::ThreadScheduling (*)() noexcept;
    void setSchedulingReader(SchedulingReader reader) noexcept
    {
        readScheduling = reader != nullptr ? reader : platform::currentThreadScheduling;
        schedulingStale.store(true, std::memory_order_release);
    }

    void setHangLimitMs(int milliseconds) noexcept { hangLimitMs.store(juce::jmax(1, milliseconds)); }
    int getHangLimitMs() const noexcept { return hangLimitMs.load(); }
    /** The liveness limit (see defaultLivenessLimitMs); tests shorten it. */
    void setLivenessLimitMs(int milliseconds) noexcept { livenessLimitMs.store(juce::jmax(1, milliseconds)); }
    int getLivenessLimitMs() const noexcept { return livenessLimitMs.load(); }

    /**
        Who hears of a failure (on the watcher's thread, once). A failure that came before the
        handler is handed to it at once.
    */
    void setFailureHandler(std::function<void()> handler);

    /**
        How long a helper is given to end once asked to (its plugin may still be writing its
        settings): the answer to the request and the process's end share it.
    */
    static constexpr int closeTimeoutMs = 1500;

    /**
        Asks the helper to end and returns without waiting: its end is no failure from here on, and
        commands return at once (one waiting for a busy plugin too: the helper is then asked once
        that command's answer has come, within close's deadline). A caller closing several helpers asks them all first, then closes
        each with one shared deadline, so that their plugins end side by side. Not the audio thread.
    */
    void askToQuit();

    /**
        Asks the helper to end (unless asked already) and waits until it has ended or the deadline
        has passed, then kills what is left and reaps it. Nothing is reported as a failure.
    */
    void close(std::chrono::steady_clock::time_point deadline);
    /** close with the deadline closeTimeoutMs from now. */
    void close();

    /**
        Gives the connection up at once from any thread: the helper is killed and a command, a
        query, a block or awaitReady waiting for it returns (as for a helper that died). For a start
        nobody waits for any more.
    */
    void abandon() noexcept { fail(Failure::died); }

    /**
        Gives the connection up from any thread, the audio thread included, because the helper
        wrote what the protocol does not allow: `what` (a text of static storage) says what it was.
        The helper is killed and the failure reported as for any other. Returns false, for callers
        that fail with it.
    */
    bool breakProtocol(const char* what) noexcept;

    SlotConnection(const SlotConnection&) = delete;
    SlotConnection& operator=(const SlotConnection&) = delete;

    /** How often a waiting end looks at the answer word before it sleeps on it (see roundTrip). */
    static constexpr int longSpinChecks = 2000;

private:
    using Clock = std::chrono::steady_clock;
    SlotConnection() = default;
    void fail(Failure kind) noexcept;
    /** False (and the helper ends) when the region's header is no longer the container's. */
    bool regionIntact() noexcept;
    /** A command's answer as read from the region, once, after it was checked. */
    struct Answered
    {
        Answer answer = Answer::failed;
        std::int64_t result = 0;
        std::uint64_t payloadSize = 0; // at most commandPayloadBytes
        std::uint64_t total = 0;
    };
    /** The answer's payload as text, copied out of the region first; false (the helper ends) when it is not UTF-8. */
    bool answerText(const Answered& answered, juce::String& text);
    juce::String protocolCause() const;
    /**
        Hands the command written into the region to the helper and waits for its answer (under
        commandLock) while the helper shows life; false when it stopped showing life (the helper is
        then ended), it failed, the connection is closing, or its answer broke the protocol. The
        answer, read once and checked, goes into *answered.
    */
    bool sendCommand(Answered* answered = nullptr);
    /**
        Waits for an answer word to reach `expected` as long as the helper shows life; false when
        it failed or stopped showing life, or (stopOnClosing) the connection is closing.
    */
    bool awaitWhileAlive(std::atomic<std::uint32_t>& answer, std::uint32_t expected, bool stopOnClosing);
    /** The helper went while a wait was under way: a command (never the audio thread) waits for its cause. */
    void failEnded() noexcept;
    /** Under commandLock, once closing: the quit command, unless a command is still unanswered. */
    void sendQuitIfIdle();
    /** The watcher's report of the helper's end (it may come before start() has returned). */
    void onHelperExit(const std::string& how);
    /** What one wait did: whether its first looks were enough, and how far its sleeps could reach. */
    struct WaitTrace
    {
        bool answeredInSpin = false;
        int sleeps = 0;
        Clock::time_point latestWake; // the latest end a sleep was given
    };
    /**
        Waits for the answer word to reach `expected`: `spins` looks first, then sleeps on the word,
        never past the deadline; what it did goes into *trace (if given).
    */
    bool awaitAnswer(std::atomic<std::uint32_t>& answer, std::uint32_t expected,
                     std::chrono::steady_clock::time_point deadline, int spins = longSpinChecks,
                     WaitTrace* trace = nullptr) noexcept;
    /** awaitAnswer for the block answer word, told to the installed HelperWaitObserver (if any). */
    bool observedWait(std::uint32_t request, Clock::time_point until, int spins, WaitTrace& trace) noexcept;
    /** A helper that missed the answer to `request` and still runs owes it as a late block. */
    void oweAnswer(std::uint32_t request) noexcept;
    /** One round trip of at most maxBlockSamples; false when it was late or failed. */
    bool roundTrip(float* const* channels, int numChannels, int startSample, int numSamples, const juce::MidiBuffer& midi,
                   std::chrono::steady_clock::time_point deadline) noexcept;
    /** call() under commandLock. */
    Reply callLocked(Command command, int index, const juce::String& text, double doubleValue, std::int64_t value);
    /** The first half of a round trip: the piece's events and audio go in and the helper is woken. */
    std::uint32_t sendPiece(float* const* channels, int numChannels, int startSample, int numSamples,
                            const juce::MidiBuffer& midi) noexcept;
    /** The second half: waits for the answer to `request` and copies the output; false when late or failed. */
    bool collectPiece(std::uint32_t request, float* const* channels, int numChannels, int startSample, int numSamples,
                      Clock::time_point deadline) noexcept;
    /**
        A block of no samples: its events (and note-offs kept from late blocks) go to the helper in a
        piece of no samples. In real time its answer is owed like a late block's, yet nothing waits
        for it and nothing is counted late; while the helper still owes a block, the note-offs are
        kept instead. Offline it is waited for as every offline block is.
    */
    void passEvents(const juce::MidiBuffer& midi, juce::AudioPlayHead* playHead, bool nonRealtime) noexcept;
    /**
        Before a block: false (the buffer silent) when the helper failed or still owes a late block.
        In real time the late block's answer is looked at once, or, given a `lateDeadline` (a render
        running ahead), waited for until then; offline it is waited for up to the hang limit.
    */
    bool readyForBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi, bool nonRealtime,
                       Clock::time_point lateDeadline) noexcept;
    /** The late block's answer waited for until `until` (within a callback's budget); true once it came. */
    bool awaitLateAnswer(Clock::time_point until) noexcept;
    /** True (and the late block forgotten) once the helper has answered the block it was late with. */
    bool caughtUp() noexcept;
    /**
        When a block's answer is due: the caller's deadline (or the budget from now) in real time,
        the hang limit offline.
    */
    Clock::time_point blockDeadline(int numSamples, double sampleRate, bool nonRealtime, Clock::time_point given) noexcept;
    /** A piece from `offset` on was late or the helper failed: silence, and what follows from it. */
    void pieceFailed(juce::AudioBuffer<float>& buffer, int offset, const juce::MidiBuffer& midi, bool nonRealtime) noexcept;
    void keepNoteOffs(const juce::MidiBuffer& midi) noexcept;
    /** The audio thread's floating-point status and scheduling, for the helper to take over. */
    void writeThreadState() noexcept;

    std::unique_ptr<platform::SharedRegion> region;
    SlotShared* shared = nullptr;
    std::unique_ptr<platform::ChildProcess> child;
    std::mutex handlerLock;
    std::function<void()> onFailure; // under handlerLock

    std::mutex commandLock;
    std::atomic<Failure> failure { Failure::none };
    std::atomic<bool> failureReported { false };
    std::atomic<bool> endSeen { false };
    std::atomic<bool> closing { false };
    std::atomic<bool> closed { false };
    std::uint32_t quitRequest = 0; // the quit command's sequence number, 0 until it was sent (under commandLock)
    std::atomic<int> hangLimitMs { defaultHangLimitMs };
    std::atomic<std::uint64_t> late { 0 };
    std::atomic<int> livenessLimitMs { defaultLivenessLimitMs };
    std::atomic<int> lifelessAfterMs { 0 }; // the liveness limit that passed in silence

    // What showsLife() has seen (under lifeLock): the heartbeat and since when, the block out and since when.
    std::mutex lifeLock;
    std::uint32_t heartbeatSeen = 0;
    Clock::time_point heartbeatSince;
    std::uint32_t blockOutSeen = 0;
    bool blockOut = false;
    Clock::time_point blockOutSince;

    std::mutex queryLock;
    std::uint32_t querySequence = 0; // under queryLock
    std::atomic<const char*> violation { nullptr }; // what broke the protocol, first seen
    // The requests counted here, never read back from the region: the audio thread's and the
    // command lock holder's.
    std::uint32_t blockSequence = 0;
    std::uint32_t commandSequence = 0;

    // Audio thread only: a block the helper has not answered yet, and the note-offs it carried.
    bool awaitingLateAnswer = false;
    std::uint32_t lateRequest = 0;
    std::chrono::steady_clock::time_point lateSince;
    static constexpr int keptNoteOffCapacity = 512;
    MidiEventRecord keptNoteOffs[keptNoteOffCapacity] {};
    int numKeptNoteOffs = 0;
    int blockSpinChecks = longSpinChecks; // looks before sleeping on a block's answer (see roundTrip)
    struct StartedBlock // a block handed over by startProcess, not collected yet
    {
        bool pending = false;
        std::uint32_t request = 0;
        int channels = 0;
        bool nonRealtime = false;
        Clock::time_point deadline;
    } started;
    std::atomic<bool> schedulingStale { true };
    platform::ThreadScheduling audioThreadScheduling; // audio thread only
    SchedulingReader readScheduling = platform::currentThreadScheduling;

    mutable std::mutex causeLock;
    juce::String cause;
};
} // namespace pendulum::isolation
