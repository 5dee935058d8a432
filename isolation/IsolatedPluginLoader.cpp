#include "isolation/IsolatedPluginLoader.h"

#include "hosting/FileFromPath.h"
#include "hosting/ModalChoosers.h"
#include "isolation/IsolatedPluginInstance.h"

namespace pendulum::isolation
{
juce::AudioPluginInstance* IsolatedPluginLoader::createPluginInstance(const juce::String& file, const juce::String&,
                                                                      const juce::String& pluginName)
{
    // Made already for the same file and plugin (on another thread, beforehand): handed over.
    if (plugin_instance != nullptr && outcome == Outcome::created && file == createdFile && pluginName == createdName)
        return plugin_instance.get();

    {
        const std::lock_guard<std::mutex> lock(startingLock);
        starting = nullptr;
    }
    pluginFile = fileFromPath(file);
    plugin_instance.reset();
    chosenDescription = nullptr;
    problem = {};

    juce::String error;
    auto connection = SlotConnection::launch(SlotConnection::findHelper().getFullPathName(), file, {}, &error);
    if (connection == nullptr)
    {
        outcome = Outcome::helperUnavailable;
        problem = error;
        return nullptr;
    }
    // Known to abandon() from here on, before anything waits for the helper: the wait for it to
    // be ready, and every command after, end as soon as the start is given up.
    {
        const std::lock_guard<std::mutex> lock(startingLock);
        if (abandoned)
            connection->abandon();
        starting = connection.get();
    }
    // Whenever this connection goes without becoming the instance's, abandon() forgets it first
    // (declared after it: destroyed before it).
    struct ForgetStarting
    {
        IsolatedPluginLoader& loader;
        ~ForgetStarting()
        {
            if (loader.outcome == Outcome::created)
                return;
            const std::lock_guard<std::mutex> lock(loader.startingLock);
            loader.starting = nullptr;
        }
    } forgetStarting { *this };
    outcome = Outcome::refused;
    reached(Stage::launched, *connection);

    if (!connection->awaitReady(&error))
    {
        outcome = Outcome::helperUnavailable;
        problem = error;
        return nullptr;
    }

    const auto crashed = [&](const juce::String& during) {
        outcome = Outcome::pluginFailed;
        if (connection->failureKind() == SlotConnection::Failure::brokeProtocol)
            problem = "the helper " + connection->failureCause() + " while " + during;
        else
            problem = "the plugin ended its process while " + during + " (" + connection->failureCause() + ")";
        return nullptr;
    };

    reached(Stage::ready, *connection);

    // A plugin's own start (a sampler loading its samples) takes what it takes: waited for while its helper lives.
    const auto listed = connection->call(Command::listPlugins);
    if (connection->failed())
        return crashed("being scanned");

    const auto names = juce::StringArray::fromLines(listed.text);
    juce::String chosen = pluginName;
    if (chosen.isEmpty())
    {
        if (listed.text.isEmpty() || names.isEmpty())
        {
            outcome = Outcome::refused;
            problem = "the file holds no plugin";
            return nullptr;
        }
        chosen = names.size() == 1 ? names[0] : mayChoose ? chooseOptionFromList("Please choose a plugin", names) : juce::String();
    }
    if (chosen.isEmpty() || !names.contains(chosen))
    {
        outcome = Outcome::refused;
        problem = "the file holds no plugin named " + chosen.quoted();
        return nullptr;
    }

    const auto loaded = connection->call(Command::load, 0, chosen);
    if (connection->failed())
        return crashed("loading");
    if (!loaded.ok)
    {
        outcome = Outcome::refused;
        problem = "the plugin could not be created";
        return nullptr;
    }

    // The instance takes the connection over, or destroys it when it refuses the description:
    // abandon() forgets it first, and learns the instance's once there is one.
    {
        const std::lock_guard<std::mutex> lock(startingLock);
        starting = nullptr;
    }
    reached(Stage::loaded, *connection);
    auto instance = IsolatedPluginInstance::create(std::move(connection), loaded.text);
    if (instance == nullptr && connection != nullptr && connection->failed())
        return crashed("loading");
    if (instance == nullptr)
    {
        outcome = Outcome::refused;
        problem = "the plugin could not be created";
        return nullptr;
    }
    {
        const std::lock_guard<std::mutex> lock(startingLock);
        if (abandoned)
            instance->getConnection().abandon();
        starting = &instance->getConnection(); // lives as long as the instance, which the loader keeps
    }
    reached(Stage::created, instance->getConnection());

    auto* description = new juce::PluginDescription();
    instance->fillInPluginDescription(*description);
    description->fileOrIdentifier = file;
    pluginDescriptions.add(description);
    chosenDescription = description;
    plugin_instance = std::move(instance);
    outcome = Outcome::created;
    createdFile = file;
    createdName = pluginName;
    return plugin_instance.get();
}

bool IsolatedPluginLoader::isAbandoned()
{
    const std::lock_guard<std::mutex> lock(startingLock);
    return abandoned;
}

void IsolatedPluginLoader::abandon()
{
    const std::lock_guard<std::mutex> lock(startingLock);
    abandoned = true;
    if (starting != nullptr)
        starting->abandon();
}
} // namespace pendulum::isolation
