/*
 * Serves one plugin for the container over the shared region, using three threads: commands, audio
 * blocks, and a heartbeat that also answers the crash query. Each thread compares a request
 * counter with the last one it answered, does the work, stores that counter as the answer and
 * wakes any waiters. Commands run on the message thread, and prepare, release and reset hold
 * processLock, so the block thread answers with silence while one of them is under way. Queued
 * parameter values reach the plugin from dirty bits before each command and block, and values read
 * back from the plugin fill the shared cache.
 */
#include "isolation/helper/SlotServer.h"

#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashQuery.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/EffectHandle.h"
#include "hosting/HostedEditorWindow.h"
#include "isolation/SnapshotRecord.h"
#include "isolation/TimeRecordCodec.h"
#include "platform/HelperProcess.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace pendulum::isolation
{
namespace
{
// How long a server thread sleeps on its word before it looks at the stop flag again.
constexpr std::int64_t idleWaitNanos = 100'000'000;
// Parameters read back from the plugin after every block, in turn.
constexpr int parametersRefreshedPerBlock = 32;

// What the plugin says, within the protocol's limits (the container takes anything outside them
// for a helper that broke the protocol): a plugin's NaN or out-of-range value is its own matter.
float parameterWithinLimits(float value) noexcept
{
    // NaN becomes 0 and anything else is clamped, so a value of 1.5 is published as 1.
    return std::isnan(value) ? 0.0f : juce::jlimit(0.0f, 1.0f, value);
}

int latencyWithinLimits(int latency) noexcept
{
    // A negative latency is published as 0, and one above maxLatencySamples as that maximum.
    return juce::jlimit(0, maxLatencySamples, latency);
}
} // namespace

SlotServer::SlotServer(SlotShared& region, const platform::SharedRegion& regionSignals, juce::String pluginFile)
    : shared(region), signals(regionSignals), file(std::move(pluginFile))
{
    format = std::make_unique<juce::VSTPluginFormat>();
}

SlotServer::~SlotServer()
{
    // The threads stop before anything they touch is destroyed: the flag is set, then each wait is
    // woken so that no thread sleeps out its full timeout.
    stopping = true;
    signals.wakeWaiters(shared.commandRequest);
    signals.wakeWaiters(shared.blockRequest);
    if (commandThread.joinable())
        commandThread.join();
    if (blockThread.joinable())
        blockThread.join();
    // The life thread sleeps on the query counter, so it needs its own wake.
    signals.wakeWaiters(shared.queryRequest);
    if (lifeThread.joinable())
        lifeThread.join();
    // Cleared before the plugin goes, so nothing reads the plugin's effect through it afterwards.
    queriedEffect.store(nullptr);
    // The plugin's editor is closed while the plugin still exists.
    editorWindow.reset();
    // The listener is removed while the plugin still exists, so no change callback reaches this
    // server after it is torn down.
    if (plugin != nullptr)
        plugin->removeListener(this);
    // direct was created from the plugin in load, so it is released before the plugin.
    direct.reset();
    plugin.reset();
}

void SlotServer::start()
{
    commandThread = std::thread([this] { serveCommands(); });
    blockThread = std::thread([this] { serveBlocks(); });
    lifeThread = std::thread([this] { serveLife(); });
    // Set only after all three threads exist, with release ordering, so the container sees the
    // region writes made before it.
    shared.helperReady.store(1, std::memory_order_release);
}

void SlotServer::serveCommands()
{
    // What was answered last, not what is asked now: a request may come before this thread runs.
    auto seen = shared.commandAnswer.load(std::memory_order_acquire);
    while (!stopping)
    {
        const auto request = shared.commandRequest.load(std::memory_order_acquire);
        if (request == seen)
        {
            // Nothing new has arrived: sleep until the counter moves or the idle wait ends, then
            // look at stopping again.
            signals.waitWhileEquals(shared.commandRequest, seen, idleWaitNanos);
            continue;
        }
        seen = request;

        // Read before the answer is published, since the container may write its next command once
        // it sees the answer.
        const bool quitting = shared.command == Command::quit;
        // Plugins expect every call but processing on the message thread.
        juce::MessageManager::getInstance()->callFunctionOnMessageThread(
            [](void* self) -> void* {
                static_cast<SlotServer*>(self)->runCommand();
                return nullptr;
            },
            this);

        // Published only after runCommand has returned, because callFunctionOnMessageThread waits
        // for the call to finish.
        shared.commandAnswer.store(request, std::memory_order_release);
        signals.wakeWaiters(shared.commandAnswer);

        if (quitting)
        {
            // After quit, the block thread is woken so it sees stopping, and the dispatch loop in
            // main ends, letting the server be destroyed.
            stopping = true;
            signals.wakeWaiters(shared.blockRequest);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        }
    }
}

void SlotServer::serveLife()
{
    // Counts on its own clock, never waits for the plugin: only the process stopping as a whole
    // (stopped, starved, wedged) silences it. The crash query is a flag plugins answer without work.
    using Clock = std::chrono::steady_clock;
    const auto interval = std::chrono::milliseconds(heartbeatIntervalMs);
    auto nextBeat = Clock::now();
    auto seen = shared.queryAnswer.load(std::memory_order_acquire);
    while (!stopping)
    {
        const auto now = Clock::now();
        if (now >= nextBeat)
        {
            shared.heartbeat.fetch_add(1, std::memory_order_release);
            // The next beat is counted from now rather than from the missed time, so a late wake
            // gives one beat, not a burst.
            nextBeat = now + interval;
        }
        const auto request = shared.queryRequest.load(std::memory_order_acquire);
        if (request != seen)
        {
            seen = request;
            auto* effect = queriedEffect.load(std::memory_order_acquire);
            // A crash is reported only when a plugin is loaded and its effect says so. Before
            // load, the answer is 0.
            shared.queryCrashReported.store(effect != nullptr && crash_query::reportsCrash(*effect) ? 1 : 0,
                                            std::memory_order_relaxed);
            shared.queryAnswer.store(request, std::memory_order_release);
            signals.wakeWaiters(shared.queryAnswer);
            // Goes back to the heartbeat check before sleeping, so a steady stream of queries
            // still lets beats through.
            continue;
        }
        // Sleeps only until the next beat is due, and wakes earlier when the query counter
        // changes.
        const auto untilBeat = std::chrono::duration_cast<std::chrono::nanoseconds>(nextBeat - Clock::now()).count();
        if (untilBeat > 0)
            signals.waitWhileEquals(shared.queryRequest, seen, untilBeat);
    }
}

void SlotServer::answerText(const juce::String& text)
{
    const auto* utf8 = text.toRawUTF8();
    // strlen stops at the string's terminating zero, so utf8[length] stays readable, because
    // length never exceeds strlen.
    auto length = juce::jmin(std::strlen(utf8), commandPayloadBytes);
    // A text cut to the payload's size is cut between characters, never inside one.
    if (length == commandPayloadBytes)
        while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xc0) == 0x80)
            --length;
    // If the cut fell just after the first byte of a two-byte character, utf8[length] was its
    // continuation byte (top bits 10). The loop then stepped back one, and that character is
    // dropped whole.
    std::memcpy(shared.payload, utf8, length);
    // No terminating zero is copied: payloadSize alone tells the container the text's length.
    shared.payloadSize = length;
}

void SlotServer::runCommand()
{
    // Queued parameter values reach the plugin before any command, so a state read or a program
    // change sees them.
    applyParameterChanges();

    shared.answer = Answer::ok;
    shared.result = 0;
    const auto command = shared.command;
    // The container's payload size is clamped to the payload's capacity before use. It is then
    // zeroed, so a command that answers no text sends none back.
    const auto incoming = juce::jmin<std::uint64_t>(shared.payloadSize, commandPayloadBytes);
    shared.payloadSize = 0;

    // Only listing, loading and quitting are allowed before a plugin exists. Any other command
    // fails without touching a plugin.
    if (command != Command::listPlugins && command != Command::load && command != Command::quit && plugin == nullptr)
    {
        shared.answer = Answer::failed;
        return;
    }

    switch (command)
    {
    case Command::listPlugins:
    {
        // Kept in descriptions, so a later load picks from this same list without scanning the
        // file again.
        descriptions.clear();
        format->findAllTypesForFile(descriptions, file);
        juce::StringArray names;
        for (auto* description : descriptions)
            names.add(description->name);
        answerText(names.joinIntoString("\n"));
        shared.result = descriptions.size();
        break;
    }
    case Command::load:
        // The payload names the type to load. An empty name picks the file's only type.
        shared.answer = load(juce::String::fromUTF8(shared.payload, (int) incoming)) ? Answer::ok : Answer::failed;
        if (shared.answer == Answer::ok)
            answerText(describe());
        break;
    case Command::describe:
        answerText(describe());
        break;
    case Command::prepare:
    {
        // processing stays false while the plugin is prepared, and the lock makes the block thread
        // answer with silence until this is done.
        const std::lock_guard<std::mutex> lock(processLock);
        processing = false;
        // The block size comes in index and is clamped, so 0 becomes 1 and anything above
        // maxBlockSamples becomes that maximum.
        const auto blockSize = juce::jlimit(1, maxBlockSamples, (int) shared.index);
        plugin->setRateAndBufferSizeDetails(shared.doubleValue, blockSize);
        plugin->prepareToPlay(shared.doubleValue, blockSize);
        if (direct != nullptr)
            direct->prepare(shared.doubleValue, blockSize);
        processing = true;
        break;
    }
    case Command::release:
    {
        const std::lock_guard<std::mutex> lock(processLock);
        processing = false;
        plugin->releaseResources();
        break;
    }
    case Command::reset:
    {
        const std::lock_guard<std::mutex> lock(processLock);
        plugin->reset();
        break;
    }
    case Command::getState:
    {
        // Offset 0 starts a new read and captures the state afresh. Later pieces are cut from the
        // stateOut captured then.
        if (shared.offset == 0)
        {
            stateOut.reset();
            if ((StatePart) shared.index == StatePart::snapshot)
            {
                // Read here together, as the container reads a plugin in its own process.
                AudioProcessorState snapshot;
                snapshot.capture(*plugin);
                snapshot_record::encode(snapshot, stateOut);
            }
            else
            {
                plugin->getStateInformation(stateOut);
            }
        }
        // More than the protocol carries: refused, as a state the plugin could not give.
        if (stateOut.getSize() > maxStateBytes)
        {
            stateOut.reset();
            shared.answer = Answer::failed;
            break;
        }
        shared.total = stateOut.getSize();
        // start is clamped to the size, so an offset past the end gives an empty piece rather than
        // a read outside the block.
        const auto start = juce::jmin<std::uint64_t>(shared.offset, stateOut.getSize());
        const auto piece = juce::jmin<std::uint64_t>(stateOut.getSize() - start, commandPayloadBytes);
        std::memcpy(shared.payload, static_cast<const char*>(stateOut.getData()) + start, piece);
        shared.payloadSize = piece;
        // Released after the last piece is sent; the next read at offset 0 captures again.
        if (start + piece >= stateOut.getSize())
            stateOut.reset();
        break;
    }
    case Command::setState:
    {
        if (shared.offset == 0)
        {
            // A new write starts at offset 0: what earlier pieces left is dropped, and room for
            // the declared total is made.
            stateIn.reset();
            stateIn.ensureSize(shared.total);
        }
        const auto piece = incoming;
        // A piece that would run past the declared total is refused. For example, offset 60000
        // with 8000 bytes against a total of 65000 gives 68000.
        if (shared.offset + piece > shared.total)
        {
            shared.answer = Answer::failed;
            break;
        }
        stateIn.copyFrom(shared.payload, (size_t) shared.offset, (size_t) piece);
        // The state reaches the plugin only when its last byte has arrived. Earlier pieces only
        // fill stateIn.
        if (shared.offset + piece == shared.total)
        {
            if ((StatePart) shared.index == StatePart::snapshot)
            {
                // Given here in the order, and with the checks, of a plugin in the container's process.
                AudioProcessorState snapshot;
                if (snapshot_record::decode(stateIn.getData(), (size_t) shared.total, snapshot))
                    snapshot.applyTo(*plugin);
                else
                    shared.answer = Answer::failed;
            }
            else
            {
                plugin->setStateInformation(stateIn.getData(), (int) shared.total);
            }
            stateIn.reset();
        }
        break;
    }
    case Command::getProgram:
        // Whatever the plugin reports, the answer stays within 0 to maxPrograms - 1.
        shared.result = juce::jlimit(0, maxPrograms - 1, plugin->getCurrentProgram());
        break;
    case Command::setProgram:
        plugin->setCurrentProgram(shared.index);
        break;
    case Command::getProgramName:
        answerText(plugin->getProgramName(shared.index));
        break;
    case Command::getParameterName:
        // juce::Array's operator[] gives null for an index out of range, so a bad index answers no
        // text and still ok.
        if (auto* parameter = plugin->getParameters()[shared.index])
            answerText(parameter->getName(1024));
        break;
    case Command::getParameterText:
        if (auto* parameter = plugin->getParameters()[shared.index])
            answerText(parameter->getCurrentValueAsText());
        break;
    case Command::dispatch:
        // Passed straight to the effect's dispatcher. Without an effect or a dispatcher, the
        // command fails.
        if (auto* effect = vstEffectOf(*plugin); effect != nullptr && effect->dispatcher != nullptr)
            shared.result = (std::int64_t) effect->dispatcher(effect, shared.index, shared.intArgument,
                                                              (Vst2::VstIntPtr) shared.value, nullptr, shared.floatValue);
        else
            shared.answer = Answer::failed;
        break;
    case Command::openEditor:
        // result is 1 only if the editor is open once the call returns.
        shared.result = openEditor(juce::String::fromUTF8(shared.payload, (int) incoming), shared.value, shared.index) ? 1 : 0;
        break;
    case Command::closeEditor:
        closeEditor();
        break;
    case Command::quit:
        // The editor closes on the message thread before the server stops.
        closeEditor();
        break;
    case Command::none:
        break;
    }

    // Every command is followed by a full cache refresh, since setting a state or a program may
    // change any parameter.
    refreshParameterCache(0, maxCachedParameters);
}

bool SlotServer::openEditor(const juce::String& title, std::int64_t ownerWindow, int cascadeStep)
{
    // As the container shows an in-process editor: placed and owned, raised if it is open already
    // (then not opened again), and titled each time.
    if (editorWindow == nullptr)
    {
        editorWindow = std::make_unique<eee34ty0w9845rgymsiufdgomiugdfi>();
        // Any change the window reports republishes the editor's handle and size.
        editorWindow->onWindowChanged = [this] { publishEditor(); };
    }

    // The owner window travels through the region as an integer and is turned back into a handle
    // here.
    editorWindow->setPlacement(reinterpret_cast<void*>((std::uintptr_t) ownerWindow), cascadeStep);
    editorWindow->raiseWindow();
    editorWindow->openEditorWindow(vstEffectOf(*plugin));
    editorWindow->setWindowTitle(title.toRawUTF8());
    publishEditor();
    return editorWindow->isEditorOpen();
}

void SlotServer::closeEditor()
{
    if (editorWindow == nullptr)
        return;
    editorWindow.reset(); // closes the plugin's editor, then destroys the window
    // Publishing after the reset writes zeros and an editorOpen of 0.
    publishEditor();
}

void SlotServer::publishEditor() noexcept
{
    const bool open = editorWindow != nullptr && editorWindow->isEditorOpen();
    shared.editorWindow.store(open ? (std::int64_t) reinterpret_cast<std::uintptr_t>(editorWindow->getWindowHandle()) : 0,
                              std::memory_order_relaxed);
    shared.editorWidth.store(open ? editorWindow->getClientWidth() : 0, std::memory_order_relaxed);
    shared.editorHeight.store(open ? editorWindow->getClientHeight() : 0, std::memory_order_relaxed);
    // Stored last with release ordering, so a reader that acquires editorOpen also sees the handle
    // and size written above.
    shared.editorOpen.store(open ? 1 : 0, std::memory_order_release);
    // Counts every publish, even one that changes nothing, so a reader can tell that something may
    // have changed.
    shared.editorChanges.fetch_add(1, std::memory_order_acq_rel);
}

bool SlotServer::load(const juce::String& name)
{
    // One plugin per helper: a second load fails and leaves the first plugin in place.
    if (plugin != nullptr)
        return false;
    // Empty when listPlugins was never asked, so the file is scanned here instead.
    if (descriptions.isEmpty())
        format->findAllTypesForFile(descriptions, file);

    juce::PluginDescription* chosen = nullptr;
    for (auto* description : descriptions)
        if (name.isEmpty() ? descriptions.size() == 1 : description->name == name)
            chosen = description;
    if (chosen == nullptr)
        return false;

    juce::String error;
    // This rate and block size hold only until prepare brings the container's own.
    plugin = format->createInstanceFromDescription(*chosen, 44100.0, 512, error);
    if (plugin == nullptr)
        return false;

    // May be null, in which case processBlock calls the plugin through JUCE instead.
    direct = DirectVst2Processor::create(*plugin);
    plugin->addListener(this);
    // Published for the life thread's crash query, which reads it without a lock.
    queriedEffect.store(vstEffectOf(*plugin), std::memory_order_release);
    shared.latencySamples.store(latencyWithinLimits(plugin->getLatencySamples()));
    return true;
}

juce::String SlotServer::describe() const
{
    juce::PluginDescription description;
    plugin->fillInPluginDescription(description);
    juce::StringArray lines;
    lines.add("name=" + description.name);
    lines.add("descriptiveName=" + description.descriptiveName);
    lines.add("manufacturer=" + description.manufacturerName);
    lines.add("version=" + description.version);
    lines.add("category=" + description.category);
    lines.add("uid=" + juce::String(description.uniqueId));
    lines.add("instrument=" + juce::String(description.isInstrument ? 1 : 0));
    lines.add("displayName=" + plugin->getName());
    lines.add("inputs=" + juce::String(plugin->getTotalNumInputChannels()));
    lines.add("outputs=" + juce::String(plugin->getTotalNumOutputChannels()));
    lines.add("latency=" + juce::String(latencyWithinLimits(plugin->getLatencySamples())));
    lines.add("programs=" + juce::String(juce::jlimit(0, maxPrograms, plugin->getNumPrograms())));
    lines.add("editor=" + juce::String(plugin->hasEditor() ? 1 : 0));
    // The parameters the region has room for.
    const auto& parameters = plugin->getParameters();
    // Only the names the cache can index are listed. Line breaks become spaces, so each name stays
    // on a single line of the key=value text.
    for (int i = 0; i < juce::jmin(parameters.size(), maxCachedParameters); ++i)
        lines.add("param=" + parameters[i]->getName(1024).replaceCharacters("\r\n", "  "));
    return lines.joinIntoString("\n");
}

void SlotServer::applyParameterChanges() noexcept
{
    if (plugin == nullptr)
        return;
    auto* effect = vstEffectOf(*plugin);
    if (effect == nullptr)
        return;
    for (int word = 0; word < maxCachedParameters / 32; ++word)
    {
        // The exchange reads and clears the word in one step, so a bit that queueParameter sets
        // after it stays for the next pass.
        auto bits = shared.parameterDirty[word].exchange(0, std::memory_order_acq_rel);
        while (bits != 0)
        {
            const int bit = __builtin_ctz(bits);
            bits &= bits - 1;
            // For bits 0b1010 in word 1, ctz gives 1 and so index 33. The line above clears that
            // lowest bit, leaving 0b1000 for index 35 on the next turn.
            const int index = word * 32 + bit;
            const auto value = shared.parameterValue[index].load(std::memory_order_relaxed);
            setVstParameterValue(*effect, index, value);
            // The cache gets what the plugin actually holds after the set, not the value that was
            // asked for.
            shared.parameterCache[index].store(parameterWithinLimits(vstParameterValue(*effect, index)),
                                              std::memory_order_relaxed);
        }
    }
}

void SlotServer::refreshParameterCache(int first, int count) noexcept
{
    if (plugin == nullptr)
        return;
    auto* effect = vstEffectOf(*plugin);
    if (effect == nullptr)
        return;
    // With no parameters, total is 0 and the loop never runs, so the modulo below never divides by
    // zero.
    const int total = juce::jmin((int) effect->numParams, maxCachedParameters);
    for (int i = 0; i < count && i < total; ++i)
    {
        // Wraps around the parameter count. With 40 parameters, first 32 and count 32, this
        // refreshes indices 32 to 39, then 0 to 23.
        const int index = (first + i) % total;
        shared.parameterCache[index].store(parameterWithinLimits(vstParameterValue(*effect, index)),
                                           std::memory_order_relaxed);
    }
}

void SlotServer::serveBlocks()
{
    // Reserved once before the loop, for maxEvents events of up to 16 bytes each, so adding a
    // block's events need not grow it.
    blockMidi.ensureSize(maxEvents * 16);
    auto seen = shared.blockAnswer.load(std::memory_order_acquire);
    while (!stopping)
    {
        const auto request = shared.blockRequest.load(std::memory_order_acquire);
        if (request == seen)
        {
            // A short spin first: at small block sizes the next request is often microseconds away.
            bool arrived = false;
            // Up to 200 loads of the counter before the thread sleeps.
            for (int spin = 0; spin < 200 && !arrived; ++spin)
                arrived = shared.blockRequest.load(std::memory_order_acquire) != seen;
            if (!arrived)
                signals.waitWhileEquals(shared.blockRequest, seen, idleWaitNanos);
            continue;
        }
        seen = request;
        processBlock();
        // The answer is stored only after the block is processed, so the container reads finished
        // audio.
        shared.blockAnswer.store(request, std::memory_order_release);
        signals.wakeWaiters(shared.blockAnswer);
    }
}

void SlotServer::processBlock() noexcept
{
    // The region's counts are clamped before use, so no channel or sample outside the audio area
    // is touched.
    const int numSamples = juce::jlimit(0, maxBlockSamples, (int) shared.numSamples);
    const int numChannels = juce::jlimit(0, maxChannels, (int) shared.numChannels);

    // A prepare, release or reset under way on the message thread (it may take long): the block is
    // answered at once, silent, so that the processing thread keeps showing it is alive.
    std::unique_lock<std::mutex> lock(processLock, std::try_to_lock);
    if (!lock.owns_lock())
    {
        for (int channel = 0; channel < numChannels; ++channel)
            std::memset(shared.audio + (size_t) channel * maxBlockSamples, 0, sizeof(float) * (size_t) numSamples);
        // While the lock is busy, the crash query answers no crash instead of waiting.
        if (shared.askCrashQuery != 0)
            shared.crashReported = 0;
        return;
    }
    // A crash-query request carries no audio: it is answered and the block returns untouched.
    if (shared.askCrashQuery != 0)
    {
        // The crash query on the processing thread, as a host rendering offline asks it.
        auto* effect = plugin != nullptr ? vstEffectOf(*plugin) : nullptr;
        shared.crashReported = effect != nullptr && crash_query::reportsCrash(*effect) ? 1 : 0;
        return;
    }
    // A block that arrives before prepare, after release, or with no samples is answered with
    // silence.
    if (!processing || plugin == nullptr || numSamples == 0)
    {
        for (int channel = 0; channel < numChannels; ++channel)
            std::memset(shared.audio + (size_t) channel * maxBlockSamples, 0, sizeof(float) * (size_t) numSamples);
        return;
    }

    takeOverThreadState();
    applyParameterChanges();

    float* channels[maxChannels];
    for (int channel = 0; channel < numChannels; ++channel)
        channels[channel] = shared.audio + (size_t) channel * maxBlockSamples;
    // The buffer points into the region's audio, so the plugin processes the container's samples
    // in place.
    blockBuffer.setDataToReferTo(channels, numChannels, numSamples);

    blockMidi.clear();
    const int numEvents = juce::jlimit(0, maxEvents, (int) shared.numEvents);
    for (int i = 0; i < numEvents; ++i)
    {
        const auto& event = shared.events[i];
        if (event.size > 0 && event.size <= 3)
            blockMidi.addEvent(event.bytes, event.size, juce::jlimit(0, numSamples - 1, (int) event.offset));
    }

    RecordPlayHead playHead(shared.time);
    if (direct != nullptr)
    {
        const auto thrownBefore = direct->thrownBlocks();
        direct->process(blockBuffer, blockMidi, &playHead);
        // An exception out of the plugin's process call leaves it in an unknown state: the helper
        // ends, as the process would for an exception nobody catches, and the container says why.
        if (direct->thrownBlocks() != thrownBefore)
            std::_Exit(exitCodePluginThrew);
    }
    else
    {
        // The play head is set just for this call and cleared after it, since it lives on this
        // function's stack.
        plugin->setPlayHead(&playHead);
        plugin->processBlock(blockBuffer, blockMidi);
        plugin->setPlayHead(nullptr);
    }

    // Each block refreshes the next 32 cached parameters, and the cursor returns to 0 when it
    // reaches maxCachedParameters.
    refreshParameterCache(refreshCursor, parametersRefreshedPerBlock);
    refreshCursor += parametersRefreshedPerBlock;
    if (refreshCursor >= maxCachedParameters)
        refreshCursor = 0;
}

void SlotServer::takeOverThreadState() noexcept
{
    // The plugin computes as it would on the host's audio thread: with the same handling of
    // denormals, and (where this process may) at the same priority.
    platform::setFloatingPointStatus(shared.fpStatus);

    if (shared.schedulingKnown == 0)
        return;
    const platform::ThreadScheduling wanted { shared.schedulingPolicy, shared.schedulingPriority, true };
    if (schedulingAsked.known && wanted.policy == schedulingAsked.policy && wanted.priority == schedulingAsked.priority)
        return;
    // Asked once per change: a refusal (no right to real time) is not asked again every block.
    schedulingAsked = wanted;
    // Its result is not read: the wanted scheduling is recorded as asked either way, so it is not
    // retried until it changes.
    platform::applyThreadScheduling(wanted);
}

void SlotServer::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    // Only indices the cache has room for are stored; values from the plugin are brought within
    // limits first.
    if (index >= 0 && index < maxCachedParameters)
        shared.parameterCache[index].store(parameterWithinLimits(value), std::memory_order_relaxed);
}

void SlotServer::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&)
{
    // Any change the plugin reports republishes its latency and bumps the display counter the
    // container watches.
    if (plugin != nullptr)
        shared.latencySamples.store(latencyWithinLimits(plugin->getLatencySamples()));
    shared.displayUpdates.fetch_add(1, std::memory_order_release);
}
} // namespace pendulum::isolation
