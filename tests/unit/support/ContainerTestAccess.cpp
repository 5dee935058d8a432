/*
 * Lets tests put an already-made plugin instance straight into a container slot and read or set
 * single slot fields, with no plugin file or real load involved. install clears the slot's aux
 * buffer and direct path, makes a new aux buffer when the instance has more than two outputs, and
 * then hands the instance to a loader that owns it. The other functions read a slot's aux buffer
 * shape, editor holder or crashed flag, or replace the crash-loop clock and recovery scheduler.
 * Every function uses the slot number directly as an index, so callers must pass a slot the
 * container has.
 */
#include "support/ContainerTestAccess.h"

#include "hosting/DirectVst2Processor.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "hosting/MyHostAudioProcessorEditor.h"

namespace
{
// A loader that never loads anything: its constructor sets the fields a completed load would
// leave, which are the file, one description that is also the chosen one, and the instance itself.
class AdoptingLoader : public GenericAudioPluginLoader
{
public:
    AdoptingLoader(std::unique_ptr<juce::AudioPluginInstance> instance, const juce::File& file)
    {
        pluginFile = file;
        // chosenDescription points at the same object just added to pluginDescriptions, so the two
        // always agree.
        auto* description = new juce::PluginDescription();
        // The description is filled from the instance before the instance is moved into
        // plugin_instance below, because after that move the parameter is empty.
        instance->fillInPluginDescription(*description);
        pluginDescriptions.add(description);
        chosenDescription = description;
        plugin_instance = std::move(instance);
    }

    // Returns null, so asking this loader for a fresh instance yields nothing and the adopted
    // instance stays the only one.
    juce::AudioPluginInstance* createPluginInstance(const juce::String&, const juce::String&,
                                                    const juce::String&) override
    {
        return nullptr;
    }
};
} // namespace

void PluginContainerTestAccess::install(PluginContainerAudioProcessor& container, int slot,
                                        std::unique_ptr<juce::AudioPluginInstance> instance,
                                        const juce::File& pluginFile)
{
    // Both are reset first so that a previous plugin's buffer or direct path does not stay behind
    // when the new instance has two outputs or fewer.
    container.slots[(size_t) slot].auxBuffer.reset();
    container.slots[(size_t) slot].directPath.reset(); // an in-process instance plays through the framework's call
    // For example, a 4-output instance gets a buffer of auxChannelsFor(instance) channels by the
    // container's block size in samples, while a stereo instance gets none.
    if (instance->getTotalNumOutputChannels() > 2)
        container.slots[(size_t) slot].auxBuffer = std::make_unique<juce::AudioBuffer<float>>(
            PluginContainerAudioProcessor::auxChannelsFor(*instance), container.getBlockSize());

    // The loader is set last because the instance is moved into it, and the sizing above still
    // reads the instance.
    container.slots[(size_t) slot].loader = adoptingLoader(std::move(instance), pluginFile);
}

std::unique_ptr<GenericAudioPluginLoader> PluginContainerTestAccess::adoptingLoader(std::unique_ptr<juce::AudioPluginInstance> instance,
                                                                                    const juce::File& pluginFile)
{
    return std::make_unique<AdoptingLoader>(std::move(instance), pluginFile);
}

void PluginContainerTestAccess::setActive(PluginContainerAudioProcessor& container, int slot)
{
    container.setActiveIndex(slot);
}

bool PluginContainerTestAccess::hasAuxBuffer(const PluginContainerAudioProcessor& container, int slot)
{
    return container.slots[(size_t) slot].auxBuffer != nullptr;
}

int PluginContainerTestAccess::auxChannels(const PluginContainerAudioProcessor& container, int slot)
{
    const auto& aux = container.slots[(size_t) slot].auxBuffer;
    // A slot with no aux buffer reports 0 channels, and auxSamples below reports 0 samples the
    // same way.
    return aux != nullptr ? aux->getNumChannels() : 0;
}

int PluginContainerTestAccess::auxSamples(const PluginContainerAudioProcessor& container, int slot)
{
    const auto& aux = container.slots[(size_t) slot].auxBuffer;
    return aux != nullptr ? aux->getNumSamples() : 0;
}

MyHostAudioProcessorEditor* PluginContainerTestAccess::editorHolder(const PluginContainerAudioProcessor& container,
                                                                    int slot)
{
    return container.slots[(size_t) slot].editor.get();
}

void PluginContainerTestAccess::markCrashed(PluginContainerAudioProcessor& container, int slot)
{
    // Only the flag is set; nothing is unloaded or torn down here.
    container.slots[(size_t) slot].crashed = true;
}

void PluginContainerTestAccess::setRecoveryTiming(PluginContainerAudioProcessor& container, std::function<double()> clock,
                                                  std::function<void(int, std::function<void()>)> scheduler)
{
    // The clock goes to the crash-loop guard and the scheduler replaces scheduleRecovery, even
    // when the scheduler passed in is empty.
    container.crashLoop.setClock(std::move(clock));
    container.scheduleRecovery = std::move(scheduler);
}
