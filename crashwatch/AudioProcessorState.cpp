/*
 * Captures a plugin's parameters, program and state block into the snapshot and gives them back,
 * and compares snapshots or matches them to a plugin file and name. Instances that are
 * SnapshotTransfer do both in one exchange instead of the calls to each field.
 */
#include "crashwatch/AudioProcessorState.h"

#include "crashwatch/SnapshotTransfer.h"
#include "hosting/FileFromPath.h"

bool AudioProcessorState::capture(juce::AudioPluginInstance& instance)
{
    displayName = instance.getName();
    numInputs = instance.getTotalNumInputChannels();
    numOutputs = instance.getTotalNumOutputChannels();

    // A plugin that runs elsewhere reads all three there, together.
    if (auto* elsewhere = dynamic_cast<SnapshotTransfer*>(&instance))
        return elsewhere->readSnapshot(*this);

    parameterValues.clearQuick();

    // The count is asked again after every value, as a plugin may change it.
    for (int i = 0; i < instance.getParameters().size(); ++i)
        parameterValues.add(instance.getParameters().getUnchecked(i)->getValue());

    // A plugin with no programs stores -1, which applyTo and holdsState read as no program.
    programIndex = instance.getNumPrograms() != 0 ? instance.getCurrentProgram() : -1;

    stateData.reset();
    instance.getStateInformation(stateData);
    return true;
}

void AudioProcessorState::applyTo(juce::AudioPluginInstance& instance) const
{
    if (auto* elsewhere = dynamic_cast<SnapshotTransfer*>(&instance))
    {
        elsewhere->giveSnapshot(*this);
        return;
    }

    // The order is program, then state block, then parameters, so the parameter values are applied
    // last.
    if (programIndex != -1)
        instance.setCurrentProgram(programIndex);

    if (!stateData.isEmpty())
        instance.setStateInformation(stateData.getData(), (int) stateData.getSize());

    const auto& parameters = instance.getParameters();
    // Walks the snapshot's values; a plugin that now has fewer parameters gets only those it has,
    // since parameters[i] is null beyond its count.
    for (int i = 0; i < parameterValues.size(); ++i)
        if (auto* parameter = parameters[i])
            parameter->setValue(parameterValues.getUnchecked(i));
}

bool AudioProcessorState::holdsState() const
{
    return programIndex != -1 || !stateData.isEmpty() || !parameterValues.isEmpty();
}

bool AudioProcessorState::hasSameStateAs(const AudioProcessorState& other) const
{
    // Source file and names are not compared, only what would be given to a plugin.
    return programIndex == other.programIndex && stateData == other.stateData && parameterValues == other.parameterValues;
}

bool AudioProcessorState::belongsTo(const juce::File& file, const juce::String& name) const
{
    return sourceFile == file && pluginName == name;
}

void AudioProcessorState::setSource(const juce::String& path, const juce::String& name)
{
    filePath = path;
    sourceFile = fileFromPath(path);
    pluginName = name;
}
