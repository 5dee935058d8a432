/*
 * Loads VST 2.x plugin instances through one JUCE VSTPluginFormat that all loaders of this kind
 * share: the first loader creates it, and it is freed when the count of live loaders drops back to
 * zero. findPluginDescriptions pins the plugin library in the process. It then either copies
 * earlier descriptions for the same path out of the scan cache, or scans the file and caches what
 * it found. createPluginInstance drops any previous instance, gets the file's descriptions and
 * picks one, through makeInstanceFrom, by name, as the only one, or from a modal chooser.
 */
#include "hosting/VSTP2PluginLoader.h"

#include "hosting/FileFromPath.h"
#include "hosting/LoaderGlobals.h"
#include "hosting/ModalChoosers.h"
#include "platform/ModuleRegistry.h"

namespace
{
constexpr double initialSampleRate = 48000.0;
constexpr int initialBlockSize = 256;

} // namespace

VSTP2PluginLoader::VSTP2PluginLoader()
{
    // Only the first loader makes the format; later ones reuse it, and the counter below tracks
    // how many share it.
    if (sharedVstFormat == nullptr)
    {
        loaderOutput("\nInitializing VSTPluginFormat");
        sharedVstFormat = std::make_unique<juce::VSTPluginFormat>();
    }

    ++liveVstLoaderCount;
}

VSTP2PluginLoader::~VSTP2PluginLoader()
{
    loaderOutput("\n~VSTP2PluginLoader()");

    // The instance is released before the count drops, so the last loader frees the format only
    // after its own instance is gone.
    if (plugin_instance != nullptr)
    {
        loaderOutput("\ndeallocating plugin_instance");
        plugin_instance.reset();
    }

    --liveVstLoaderCount;

    if (liveVstLoaderCount == 0 && sharedVstFormat != nullptr)
    {
        loaderOutput("\ndeallocating VSTPluginFormat");
        sharedVstFormat.reset();
    }
}

void VSTP2PluginLoader::setScanWorkerPath(const juce::String& name)
{
    scanWorkerPath = name;
    // The out-of-process route stays off whatever name is given.
    useScanWorker = false;
}

juce::OwnedArray<juce::PluginDescription>& VSTP2PluginLoader::findPluginDescriptions(const juce::String& file)
{
    // Before the framework's scan loads it (and unloads it again afterwards): a plugin library
    // loaded into this process stays until the process ends; its instances come and go.
    if (const auto library = fileFromPath(file); library.existsAsFile())
        pendulum::platform::keepModuleLoaded(library.getFullPathName().toRawUTF8());

    loaderOutput("\nChecking is file/id was scanned already: " + file);

    bool cached = false;
    // Every cached entry with exactly this path is copied onto the end of pluginDescriptions,
    // which is not cleared here; a file cached with two plugins adds two entries.
    for (auto* description : scannedDescriptionCache)
    {
        if (description->fileOrIdentifier == file)
        {
            cached = true;
            loaderOutput("\nAdding " + file);
            pluginDescriptions.add(new juce::PluginDescription(*description));
        }
    }

    if (cached)
    {
        loaderOutput("\nFile was already loaded before, PluginDescriptions previously stored: "
                     + juce::String(pluginDescriptions.size()));
        return pluginDescriptions;
    }

    loaderOutput("\nFile was not loaded before, finding VST plugins types for:" + file);

    const auto before = pluginDescriptions.size();
    sharedVstFormat->findAllTypesForFile(pluginDescriptions, file);

    loaderOutput("\n->found PluginDescriptions for: " + juce::String(pluginDescriptions.size()));

    // The path as asked for is the key, character for character (JUCE may have normalised it). Only
    // what this scan found goes into the cache; a scan that found nothing adds nothing, so such a
    // file is scanned again next time.
    for (int i = before; i < pluginDescriptions.size(); ++i)
    {
        pluginDescriptions[i]->fileOrIdentifier = file;
        scannedDescriptionCache.add(new juce::PluginDescription(*pluginDescriptions[i]));
    }

    return pluginDescriptions;
}

juce::AudioPluginInstance* VSTP2PluginLoader::createPluginInstance(const juce::String& file,
                                                                   const juce::String& formatName,
                                                                   const juce::String& pluginName)
{
    pluginFile = fileFromPath(file);

    if (plugin_instance != nullptr)
    {
        loaderOutput("\nWarning! plugin_instance != NULL");
        discardInstanceAndDescriptions();
    }

    // Cleared before the search, so a name that matches nothing leaves it null.
    chosenDescription = nullptr;
    auto& descriptions = findPluginDescriptions(file);

    // Each description matching both format and name is instantiated in turn and replaces the one
    // before it. The last match is kept, and with no match the result is null.
    if (pluginName.isNotEmpty())
    {
        for (auto* description : descriptions)
            if (description->pluginFormatName == formatName && description->name == pluginName)
                makeInstanceFrom(*description);

        return plugin_instance.get();
    }

    if (descriptions.isEmpty())
    {
        plugin_instance.reset();
        chosenDescription = nullptr;
        return nullptr;
    }

    if (descriptions.size() == 1)
    {
        loaderOutput("\nTrying to create instance...");
        makeInstanceFrom(*descriptions.getFirst());

        if (plugin_instance != nullptr)
            loaderOutput("OK");

        return plugin_instance.get();
    }

    // Only names of the asked format are offered, though the match below compares names alone.
    juce::StringArray names;
    for (auto* description : descriptions)
        if (description->pluginFormatName == formatName)
            names.add(description->name);

    const auto chosen = chooseOptionFromList("Please choose a plugin", names);

    // Plugins are told apart by name only: with two of the same name, the later one is kept.
    for (auto* description : descriptions)
        if (description->name == chosen)
            makeInstanceFrom(*description);

    return plugin_instance.get();
}

void VSTP2PluginLoader::makeInstanceFrom(juce::PluginDescription& description)
{
    juce::String error;
    // On failure created is null. If an instance was held, the pointers differ and it is replaced
    // by null, so a failed creation leaves no instance behind.
    auto created = sharedVstFormat->createInstanceFromDescription(description, initialSampleRate, initialBlockSize, error);

    if (created.get() != plugin_instance.get())
        plugin_instance = std::move(created);

    // Points into pluginDescriptions, and is set even when creation failed.
    chosenDescription = &description;
}

void VSTP2PluginLoader::discardInstanceAndDescriptions()
{
    // Cleared first because it points at an entry about to be deleted.
    chosenDescription = nullptr;
    while (!pluginDescriptions.isEmpty())
        pluginDescriptions.removeLast();
    plugin_instance.reset();
}
