/*
 * Runs one plugin load on a worker thread and hands the resulting loader back to the message
 * thread. The worker creates, prepares and sets up the instance, records whether it succeeded,
 * then publishes done. take and the destructor rely on that order.
 */
#include "isolation/BackgroundPluginStart.h"

#include "isolation/IsolatedPluginInstance.h"

namespace pendulum::isolation
{
BackgroundPluginStart::BackgroundPluginStart(juce::String fileToLoad, juce::String nameInFile, double sampleRate,
                                             int blockSize, std::function<void(juce::AudioPluginInstance&)> setUp,
                                             std::function<void()> whenDone,
                                             IsolatedPluginLoader::StageObserver stageObserver)
    : file(std::move(fileToLoad)), pluginName(std::move(nameInFile)), loader(std::make_unique<IsolatedPluginLoader>())
{
    loader->setStageObserver(std::move(stageObserver));
    // Nobody to ask on that thread: a file with several plugins and no name is left to the
    // ordinary load, on the message thread.
    loader->setMayChoose(false);
    // The thread starts last, once the loader and its observer are set, since run uses them at
    // once.
    worker = std::thread([this, sampleRate, blockSize, setUp = std::move(setUp), whenDone = std::move(whenDone)] {
        run(sampleRate, blockSize, setUp, whenDone);
    });
}

BackgroundPluginStart::~BackgroundPluginStart()
{
    // Abandoning first ends whatever wait the worker is in, so the join below returns.
    if (!isDone())
        loader->abandon();
    if (worker.joinable())
        worker.join();
}

void BackgroundPluginStart::run(double sampleRate, int blockSize, const std::function<void(juce::AudioPluginInstance&)>& setUp,
                                const std::function<void()>& whenDone)
{
    // No exception leaves the thread: a failure is a start without a plugin.
    try
    {
        if (auto* instance = loader->createPluginInstance(file, "VST", pluginName))
        {
            instance->setRateAndBufferSizeDetails(sampleRate, blockSize);
            instance->prepareToPlay(sampleRate, blockSize);
            if (setUp)
                setUp(*instance);
            auto* isolated = dynamic_cast<IsolatedPluginInstance*>(instance);
            // Success needs an isolated instance whose connection has not failed; any other
            // instance leaves succeeded false.
            succeeded = isolated != nullptr && !isolated->getConnection().failed();
        }
    }
    catch (...)
    {
        succeeded = false;
    }
    // Release after writing succeeded, so take's acquire load in isDone sees that value.
    done.store(true, std::memory_order_release);
    if (whenDone)
        whenDone();
}

std::unique_ptr<IsolatedPluginLoader> BackgroundPluginStart::take()
{
    if (!isDone())
        return nullptr;
    if (worker.joinable())
        worker.join();
    if (!succeeded)
        return nullptr;
    // Moving out leaves loader null, so a second take returns null.
    return std::move(loader);
}
} // namespace pendulum::isolation
