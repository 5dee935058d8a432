// Plugin libraries loaded into the host's process stay loaded until it ends: OnceOnlySynth's library
// breaks when it is loaded a second time in a process (as a GUI toolkit's type registration does),
// so loading, unloading and loading it again in process plays only when the library was kept.
#include "OnceOnly.h"
#include "container/PluginContainerAudioProcessor.h"
#include "platform/ModuleRegistry.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace
{
using pendulum::fixtures::once_only::kLoadsVariable;

/** How many times the library was loaded in this process (its own count, kept in the environment). */
int libraryLoads()
{
#if defined(_WIN32)
    char text[32] = {};
    const auto length = GetEnvironmentVariableA(kLoadsVariable, text, sizeof(text));
    return length > 0 && length < sizeof(text) ? std::atoi(text) : 0;
#else
    const char* text = std::getenv(kLoadsVariable);
    return text != nullptr ? std::atoi(text) : 0;
#endif
}

/** Whether the library is in the process now (without loading it). */
bool libraryResident(const std::string& path)
{
#if defined(_WIN32)
    return GetModuleHandleA(path.c_str()) != nullptr;
#else
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr)
        dlclose(handle);
    return handle != nullptr;
#endif
}

/** A container in process with the plugin in the slot; its loudest sample of a block with a note. */
float playedBy(PluginContainerAudioProcessor& container)
{
    container.prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    float peak = 0.0f;
    for (int block = 0; block < 4; ++block)
    {
        juce::MidiBuffer midi;
        if (block == 0)
            midi.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 110), 0);
        processLikeWrapper(container, buffer, midi);
        peak = std::max(peak, buffer.getMagnitude(0, 0, 256));
    }
    return peak;
}

TEST(KeptModules, APluginLibraryLoadedUnloadedAndLoadedAgainInProcessIsTheSameLibraryAndPlays)
{
    const auto path = FixtureFiles::path("OnceOnlySynth");
    DialogScript script;
    StdoutCapture quiet;

    // Loaded into slot 1 and played: the library's registration ran once.
    auto first = std::make_unique<InProcessContainer>();
    first->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    ASSERT_TRUE(first->loadPlugin(0, path, {}));
    ASSERT_FALSE(first->isSlotIsolated(0));
    EXPECT_GT(playedBy(*first), 0.1f);
    EXPECT_EQ(libraryLoads(), 1);
    const auto kept = pendulum::platform::keptModuleCount();

    // Unloaded, and its container gone: no instance is left, the library stays.
    first->unloadPlugin(0, false, true);
    first.reset();
    EXPECT_TRUE(libraryResident(path.toStdString()));

    // Loaded again, into both slots of another container: the same library, not loaded again.
    auto second = std::make_unique<InProcessContainer>();
    second->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
    ASSERT_TRUE(second->loadPlugin(1, path, {})) << "the library was loaded a second time and broke";
    ASSERT_TRUE(second->loadPlugin(0, path, {}));
    EXPECT_GT(playedBy(*second), 0.1f);
    EXPECT_EQ(libraryLoads(), 1);
    EXPECT_EQ(pendulum::platform::keptModuleCount(), kept);

    // The registry hands the same handle for the same file, and keeps nothing for a file that is no library.
    const auto full = juce::File(path).getFullPathName().toStdString();
    void* handle = pendulum::platform::keepModuleLoaded(full.c_str());
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(pendulum::platform::keepModuleLoaded(full.c_str()), handle);
    EXPECT_EQ(pendulum::platform::keepModuleLoaded(FixtureFiles::path("NotAPlugin").toRawUTF8()), nullptr);
    EXPECT_EQ(pendulum::platform::keepModuleLoaded(""), nullptr);
    EXPECT_EQ(pendulum::platform::keptModuleCount(), kept);
}
} // namespace
