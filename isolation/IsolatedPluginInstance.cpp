#include "isolation/IsolatedPluginInstance.h"

#include "crashwatch/AudioProcessorState.h"
#include "isolation/SnapshotRecord.h"

#include <utility>

namespace pendulum::isolation
{
namespace
{
/** Reads the helper's description ("key=value" lines; "param=" once per parameter). */
void parseDescription(const juce::String& text, juce::StringPairArray& values, juce::StringArray& parameterNames)
{
    for (const auto& line : juce::StringArray::fromLines(text))
    {
        const auto key = line.upToFirstOccurrenceOf("=", false, false);
        const auto value = line.fromFirstOccurrenceOf("=", false, false);
        if (key == "param")
            parameterNames.add(value);
        else if (key.isNotEmpty())
            values.set(key, value);
    }
}

/** What in a description is outside the protocol's limits; null when nothing is. */
const char* descriptionViolation(const juce::StringPairArray& values, const juce::StringArray& parameterNames)
{
    const auto within = [&values](const char* key, std::int64_t limit) {
        const auto number = values[key].getLargeIntValue();
        return number >= 0 && number <= limit;
    };
    if (!within("inputs", maxChannels) || !within("outputs", maxChannels))
        return "a channel count out of range";
    if (!within("programs", maxPrograms))
        return "a program count out of range";
    if (!within("latency", maxLatencySamples))
        return "a latency out of range";
    if (parameterNames.size() > maxCachedParameters)
        return "a parameter count out of range";
    return nullptr;
}
} // namespace

juce::AudioProcessor::BusesProperties IsolatedPluginInstance::busesFor(int inputs, int outputs)
{
    BusesProperties buses;
    if (inputs > 0)
        buses.addBus(true, "Input", juce::AudioChannelSet::discreteChannels(inputs), true);
    if (outputs > 0)
        buses.addBus(false, "Output", juce::AudioChannelSet::discreteChannels(outputs), true);
    return buses;
}

/**
    One of the plugin's parameters: read from the helper's cache, changed through its queue. Its
    text is the plugin's own, asked of the helper on the message thread only; any other thread (the
    host's audio thread among them) gets the text last brought, while it is still the current
    value's, and never waits for the helper (nor for a thread that does: a try of the text's lock).
*/
class IsolatedPluginInstance::Parameter final : public HostedParameter
{
public:
    Parameter(SlotConnection& owner, int parameterIndex, juce::String parameterName)
        : connection(owner), index(parameterIndex), name(std::move(parameterName))
    {
    }

    /** Message thread: brings the text of the current value when another thread wanted it. */
    void refreshTextIfWanted()
    {
        if (!textWanted.exchange(false, std::memory_order_acq_rel))
            return;
        const auto value = getValue();
        // A command under way (a long state export on another thread) is not waited for: asked again later.
        if (const auto reply = connection.callIfFree(Command::getParameterText, index); reply.ok)
            keepText(value, reply.text);
        else if (!connection.failed())
            textWanted.store(true, std::memory_order_release);
    }

    float getValue() const override { return connection.cachedParameter(index); }
    void setValue(float newValue) override { connection.queueParameter(index, newValue); }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName(int maximumLength) const override { return name.substring(0, maximumLength); }
    juce::String getLabel() const override { return {}; }
    juce::String getText(float value, int maximumLength) const override
    {
        // The plugin's own text of its current value; another value reads as a number.
        if (!juce::approximatelyEqual(value, getValue()))
            return juce::String(value, 2).substring(0, maximumLength);
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            if (const auto reply = connection.call(Command::getParameterText, index); reply.ok)
            {
                keepText(value, reply.text);
                return reply.text.substring(0, maximumLength);
            }
        }
        else if (const std::unique_lock<std::mutex> lock(textLock, std::try_to_lock); lock.owns_lock())
        {
            if (textKnown && juce::approximatelyEqual(textValue, value))
                return text.substring(0, maximumLength);
            textWanted.store(true, std::memory_order_release);
        }
        return juce::String(value, 2).substring(0, maximumLength);
    }
    float getValueForText(const juce::String& text) const override { return text.getFloatValue(); }
    juce::String getParameterID() const override { return juce::String(index); }

private:
    void keepText(float value, const juce::String& newText) const
    {
        const std::lock_guard<std::mutex> lock(textLock);
        text = newText;
        textValue = value;
        textKnown = true;
    }

    SlotConnection& connection;
    const int index;
    const juce::String name;
    mutable std::mutex textLock;
    mutable juce::String text; // under textLock: the plugin's text of textValue
    mutable float textValue = 0.0f;
    mutable bool textKnown = false;
    mutable std::atomic<bool> textWanted { false };
};

std::unique_ptr<IsolatedPluginInstance> IsolatedPluginInstance::create(std::unique_ptr<SlotConnection>&& connection,
                                                                       const juce::String& descriptionText)
{
    if (connection == nullptr || connection->failed())
        return nullptr;

    juce::StringPairArray values;
    juce::StringArray parameterNames;
    parseDescription(descriptionText, values, parameterNames);
    if (const auto* violation = descriptionViolation(values, parameterNames))
        return connection->breakProtocol(violation), nullptr;

    const auto inputs = juce::jlimit(0, maxChannels, values["inputs"].getIntValue());
    const auto outputs = juce::jlimit(0, maxChannels, values["outputs"].getIntValue());
    return std::unique_ptr<IsolatedPluginInstance>(
        new IsolatedPluginInstance(std::move(connection), values, parameterNames, busesFor(inputs, outputs)));
}

IsolatedPluginInstance::IsolatedPluginInstance(std::unique_ptr<SlotConnection> helper, const juce::StringPairArray& values,
                                               const juce::StringArray& parameterNames, const BusesProperties& buses)
    : juce::AudioPluginInstance(buses), connection(std::move(helper))
{
    description.name = values["name"];
    description.descriptiveName = values["descriptiveName"];
    description.manufacturerName = values["manufacturer"];
    description.version = values["version"];
    description.category = values["category"];
    description.uniqueId = description.deprecatedUid = values["uid"].getIntValue();
    description.isInstrument = values["instrument"].getIntValue() != 0;
    description.pluginFormatName = "VST";
    description.numInputChannels = getTotalNumInputChannels();
    description.numOutputChannels = getTotalNumOutputChannels();
    displayName = values["displayName"].isNotEmpty() ? values["displayName"] : description.name;
    numPrograms = juce::jmax(0, values["programs"].getIntValue());
    channels = juce::jmax(getTotalNumInputChannels(), getTotalNumOutputChannels());
    setLatencySamples(values["latency"].getIntValue());

    for (int i = 0; i < parameterNames.size(); ++i)
    {
        auto parameter = std::make_unique<Parameter>(*connection, i, parameterNames[i]);
        textParameters.push_back(parameter.get());
        addHostedParameter(std::move(parameter));
    }

    displayUpdatesSeen = connection->displayUpdates();
    startTimer(displayPollMs);
}

IsolatedPluginInstance::~IsolatedPluginInstance()
{
    stopTimer();
    connection->close();
}

void IsolatedPluginInstance::timerCallback()
{
    // Texts another thread asked for are brought here, on the message thread.
    if (!connection->failed())
        for (auto* parameter : textParameters)
            parameter->refreshTextIfWanted();

    // The plugin asked its host in the helper to renew the display (a program picked or a bank
    // loaded in its editor): the listeners here hear it as they would from a plugin in this process.
    // A refused real-time priority is told once (the handler goes with its call).
    if (onRealTimeRefused && !connection->failed() && connection->priorityOutcome() == PriorityOutcome::refused)
        std::exchange(onRealTimeRefused, nullptr)();

    const auto updates = connection->displayUpdates();
    if (updates == displayUpdatesSeen || connection->failed())
        return;
    displayUpdatesSeen = updates;
    if (const auto latency = connection->latencySamples(); latency != getLatencySamples())
        setLatencySamples(latency);
    updateHostDisplay(ChangeDetails().withProgramChanged(true));
}

bool IsolatedPluginInstance::openEditor(const juce::String& title, void* ownerWindow, int cascadeStep)
{
    // A plugin may take its time to make its editor (more under Wine): waited for while its helper lives.
    const auto reply = connection->call(Command::openEditor, cascadeStep, title, 0.0,
                                        (std::int64_t) reinterpret_cast<std::uintptr_t>(ownerWindow));
    return reply.ok && reply.result == 1;
}

void IsolatedPluginInstance::closeEditor()
{
    // Only an editor that is open: a helper that hangs is not waited for without need.
    if (connection->editorOpen())
        connection->call(Command::closeEditor);
}

void* IsolatedPluginInstance::getEditorWindow() const noexcept
{
    return reinterpret_cast<void*>((std::uintptr_t) connection->editorWindow());
}

SlotConnection::Reply IsolatedPluginInstance::dispatch(int opcode, int index, std::int64_t value, float opt)
{
    return connection->dispatch(opcode, index, value, opt);
}

void IsolatedPluginInstance::fillInPluginDescription(juce::PluginDescription& target) const
{
    target = description;
}

void IsolatedPluginInstance::prepareToPlay(double sampleRate, int maximumExpectedSamplesPerBlock)
{
    preparedRate = sampleRate;
    connection->audioThreadMayHaveChanged();
    connection->call(Command::prepare, juce::jlimit(1, maxBlockSamples, maximumExpectedSamplesPerBlock), {}, sampleRate);
    setLatencySamples(connection->latencySamples());
}

void IsolatedPluginInstance::releaseResources()
{
    connection->call(Command::release);
}

void IsolatedPluginInstance::reset()
{
    connection->call(Command::reset);
}

void IsolatedPluginInstance::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    const auto deadline = std::exchange(nextDeadline, {});
    connection->process(buffer, midi, getPlayHead(), channels, preparedRate.load(std::memory_order_relaxed),
                        offlineMode.load(std::memory_order_relaxed), deadline, renderRunsAhead);
    midi.clear();
}

bool IsolatedPluginInstance::startBlock(juce::AudioBuffer<float>& buffer, const juce::MidiBuffer& midi) noexcept
{
    return connection->startProcess(buffer, midi, getPlayHead(), channels, preparedRate.load(std::memory_order_relaxed),
                                    offlineMode.load(std::memory_order_relaxed));
}

void IsolatedPluginInstance::finishBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi,
                                         std::chrono::steady_clock::time_point deadline) noexcept
{
    connection->finishProcess(buffer, midi, deadline);
    midi.clear();
}

int IsolatedPluginInstance::getCurrentProgram()
{
    const auto reply = connection->call(Command::getProgram);
    return reply.ok ? (int) reply.result : 0;
}

void IsolatedPluginInstance::setCurrentProgram(int index)
{
    connection->call(Command::setProgram, index);
}

const juce::String IsolatedPluginInstance::getProgramName(int index)
{
    const auto reply = connection->call(Command::getProgramName, index);
    return reply.ok ? reply.text : juce::String();
}

void IsolatedPluginInstance::getStateInformation(juce::MemoryBlock& destination)
{
    juce::MemoryBlock state;
    if (connection->readState(state))
        destination.append(state.getData(), state.getSize());
}

void IsolatedPluginInstance::setStateInformation(const void* data, int sizeInBytes)
{
    if (data != nullptr && sizeInBytes > 0)
        connection->writeState(data, (std::size_t) sizeInBytes);
}

bool IsolatedPluginInstance::readSnapshot(AudioProcessorState& into)
{
    juce::MemoryBlock record;
    if (connection->readState(record, StatePart::snapshot)
        && snapshot_record::decode(record.getData(), record.getSize(), into))
        return true;

    into.programIndex = -1;
    into.stateData.reset();
    into.parameterValues.clear();
    return false;
}

bool IsolatedPluginInstance::giveSnapshot(const AudioProcessorState& state)
{
    juce::MemoryBlock record;
    snapshot_record::encode(state, record);
    return connection->writeState(record.getData(), record.getSize(), StatePart::snapshot);
}
} // namespace pendulum::isolation
