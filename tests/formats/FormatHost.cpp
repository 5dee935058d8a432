#include "FormatHost.h"

#include "FixturePaths.h"

#include <cmath>
#include <cstdlib>

namespace pendulum::formats
{
namespace
{
/**
    The VST3 wrapper saves the container's document followed by a record of its own (eight zero
    bytes, its data, its size and a name): the document is everything before the first zero byte,
    since the document is text.
*/
std::string documentBeforeWrapperRecord(const juce::MemoryBlock& component)
{
    const auto* bytes = static_cast<const char*>(component.getData());
    std::size_t size = 0;
    while (size < component.getSize() && bytes[size] != '\0')
        ++size;
    return std::string(bytes, size);
}

/**
    Where the container's document sits in an LV2 host's saved state (Turtle text): the quoted
    literal of the wrapper's "StateString" property, which holds the document in the framework's
    base-64 form. Returns false if the text has no such property.
*/
bool findLv2StateLiteral(const std::string& turtle, std::size_t& begin, std::size_t& end)
{
    const auto property = turtle.find("StateString");
    if (property == std::string::npos)
        return false;
    const auto open = turtle.find('"', property);
    if (open == std::string::npos)
        return false;
    const auto close = turtle.find('"', open + 1);
    if (close == std::string::npos)
        return false;
    begin = open + 1;
    end = close;
    return true;
}

/**
    Where a build is: the variable's value when it is set (the release check points it at a bundle
    unpacked from a download), otherwise the build tree's own.
*/
juce::String locationOf(const char* variable, const char* built)
{
    const char* given = std::getenv(variable);
    return given != nullptr && *given != '\0' ? juce::String::fromUTF8(given) : juce::String::fromUTF8(built);
}

std::unique_ptr<juce::AudioPluginInstance> loadVst3(juce::AudioPluginFormat& format, juce::String& error)
{
    const auto bundle = locationOf("PENDULUM_VST3_BUNDLE", PENDULUM_VST3_BUNDLE);
#if JUCE_WINDOWS
    // The framework's VST3 hosting on Windows opens the binary, not the bundle's folder: the one
    // inside the bundle, as a Windows DAW finds it there, beside the bundle's helper.
    const juce::File bundleFolder(bundle);
    const auto plugin = bundleFolder.getChildFile("Contents").getChildFile("x86_64-win")
                            .getChildFile(bundleFolder.getFileName()).getFullPathName();
#else
    const auto& plugin = bundle;
#endif
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, plugin);
    if (types.isEmpty())
    {
        error = "no plugin found in " + plugin;
        return nullptr;
    }
    return format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
}

#if JUCE_PLUGINHOST_LV2
std::unique_ptr<juce::AudioPluginInstance> loadLv2(juce::AudioPluginFormat& format, juce::String& error)
{
    // The build's bundle is found by its URI once its folder has been searched, as a host finds it
    // in LV2_PATH.
    const juce::File bundle(locationOf("PENDULUM_LV2_BUNDLE", PENDULUM_LV2_FOLDER));
    format.searchPathsForPlugins(juce::FileSearchPath(bundle.getParentDirectory().getFullPathName()), false, false);
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, PENDULUM_LV2_URI);
    if (types.isEmpty())
    {
        error = "no plugin with the URI " + juce::String(PENDULUM_LV2_URI);
        return nullptr;
    }
    return format.createInstanceFromDescription(*types[0], 48000.0, 256, error);
}
#endif
} // namespace

const char* nameOf(Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

std::vector<Format> builtFormats()
{
#if JUCE_PLUGINHOST_LV2
    return { Format::vst3, Format::lv2 };
#else
    return { Format::vst3 };
#endif
}

bool runMessageLoopUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // The limit is generous; a passing run leaves as soon as the condition holds.
    const auto limit = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > limit)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
    }
    return true;
}

std::string projectWith(const std::string& slot0, const std::string& slot1, int active, bool separateProcesses,
                        bool autoRecovery)
{
    using pendulum::fixtures::fixturePath;
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pluginData>"
           "<main_plugin activePlugin=\"" + std::to_string(active) + "\" optionB0=\"0\" optionB1=\""
           + (autoRecovery ? "1" : "0") + "\" optionB2=\"1\" optionB3=\"1\" instanceName=\"formats\" separateProcesses=\""
           + (separateProcesses ? "1" : "0") + "\"/>"
           "<plugin index=\"0\" filePath=\"" + fixturePath(slot0) + "\"/>"
           "<plugin index=\"1\" filePath=\"" + fixturePath(slot1) + "\"/></pluginData>";
}

HostedBuild::HostedBuild(Format format) : kind(format)
{
    if (format == Format::vst3)
    {
        pluginFormat = std::make_unique<juce::VST3PluginFormat>();
        instance = loadVst3(*pluginFormat, loadError);
    }
#if JUCE_PLUGINHOST_LV2
    else
    {
        pluginFormat = std::make_unique<juce::LV2PluginFormat>();
        instance = loadLv2(*pluginFormat, loadError);
    }
#endif
    if (instance == nullptr && loadError.isEmpty())
        loadError = juce::String(nameOf(format)) + " is not built here";
}

HostedBuild::~HostedBuild()
{
    if (instance != nullptr)
        instance->releaseResources();
    instance.reset();
}

std::map<int, juce::AudioProcessorParameter*> HostedBuild::forwardedParameters()
{
    std::map<int, juce::AudioProcessorParameter*> forwarded;
    for (auto* parameter : instance->getParameters())
    {
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*>(parameter);
        if (hosted == nullptr)
            continue;
        auto index = hosted->getParameterID();
        if (kind == Format::lv2)
        {
            const juce::String prefix = juce::String(PENDULUM_LV2_URI) + ":param";
            if (!index.contains(prefix))
                continue;
            index = index.fromFirstOccurrenceOf(prefix, false, false);
        }
        if (index.isEmpty() || !index.containsOnly("0123456789") || index.length() > 4)
            continue;
        const int number = index.getIntValue();
        if (number < 1024 && forwarded.count(number) == 0)
            forwarded[number] = parameter;
    }
    return forwarded;
}

void HostedBuild::prepare(double sampleRate, int samplesPerBlock, bool offline)
{
    blockSize = samplesPerBlock;
    instance->releaseResources();
    instance->setNonRealtime(offline);
    instance->setRateAndBufferSizeDetails(sampleRate, samplesPerBlock);
    instance->prepareToPlay(sampleRate, samplesPerBlock);
    const int channels = juce::jmax(instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels());
    buffer.setSize(channels, samplesPerBlock);
    midi.ensureSize(1024);
}

void HostedBuild::play(const std::vector<int>& notesOn)
{
    juce::MidiBuffer events;
    for (int note : notesOn)
        events.addEvent(juce::MidiMessage::noteOn(1, note, (juce::uint8) 100), 0);
    playEvents(events);
}

void HostedBuild::playEvents(const juce::MidiBuffer& events)
{
    midi.clear();
    midi.addEvents(events, 0, blockSize, 0);
    buffer.setSize(buffer.getNumChannels(), blockSize, false, false, true);
    buffer.clear();
    instance->processBlock(buffer, midi);
}

float HostedBuild::peak() const
{
    float largest = 0.0f;
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            largest = std::max(largest, std::abs(buffer.getSample(channel, i)));
    return largest;
}

bool HostedBuild::outputIsFinite() const
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (!std::isfinite(buffer.getSample(channel, i)))
                return false;
    return true;
}

std::string HostedBuild::saveDocument()
{
    juce::MemoryBlock saved;
    instance->getStateInformation(saved);

    if (kind == Format::vst3)
    {
        const auto state = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        if (state == nullptr)
            return {};
        const auto* component = state->getChildByName("IComponent");
        if (component == nullptr)
            return {};
        juce::MemoryBlock bytes;
        if (!bytes.fromBase64Encoding(component->getAllSubText()))
            return {};
        return documentBeforeWrapperRecord(bytes);
    }

    const std::string turtle(static_cast<const char*>(saved.getData()), saved.getSize());
    std::size_t begin = 0, end = 0;
    if (!findLv2StateLiteral(turtle, begin, end))
        return {};
    juce::MemoryBlock bytes;
    if (!bytes.fromBase64Encoding(juce::String(turtle.substr(begin, end - begin))))
        return {};
    return std::string(static_cast<const char*>(bytes.getData()), bytes.getSize());
}

bool HostedBuild::restoreDocument(const std::string& document)
{
    // The host's own record of the plugin's state, with the document put in place of the one
    // the container saved: what a host of this format hands back when it reopens a project.
    juce::MemoryBlock saved;
    instance->getStateInformation(saved);
    const juce::MemoryBlock documentBytes(document.data(), document.size());

    if (kind == Format::vst3)
    {
        auto state = juce::AudioProcessor::getXmlFromBinary(saved.getData(), (int) saved.getSize());
        if (state == nullptr)
            return false;
        auto* component = state->getChildByName("IComponent");
        if (component == nullptr)
            return false;
        component->deleteAllTextElements();
        component->addTextElement(documentBytes.toBase64Encoding());
        juce::MemoryBlock record;
        juce::AudioProcessor::copyXmlToBinary(*state, record);
        instance->setStateInformation(record.getData(), (int) record.getSize());
        return true;
    }

    std::string turtle(static_cast<const char*>(saved.getData()), saved.getSize());
    std::size_t begin = 0, end = 0;
    if (!findLv2StateLiteral(turtle, begin, end))
        return false;
    turtle.replace(begin, end - begin, documentBytes.toBase64Encoding().toStdString());
    instance->setStateInformation(turtle.data(), (int) turtle.size());
    return true;
}

bool HostedBuild::openProject(const std::string& document)
{
    // Until the restore is over the container's save hands the given document back as it came;
    // afterwards it writes its document afresh, without the line end added here. So the end of the
    // restore shows in the save even for a document the container itself wrote.
    const auto given = document + "\n";
    if (!restoreDocument(given))
        return false;
    return runMessageLoopUntil([&] {
        const auto now = saveDocument();
        return !now.empty() && now != given;
    });
}
} // namespace pendulum::formats
