// Construction, destruction, options and the process-wide console shared between containers.
#include "container/PluginContainerAudioProcessor.h"
#include "container/ProcessGlobals.h"
#include "support/ConsoleProbe.h"
#include "support/InProcessContainer.h"

#include <gtest/gtest.h>

namespace
{
// The line the constructor writes to the console. The sharing tests expect it as the last line
// after a construction, right after the watchdog count line.
constexpr const char* constructionLine = "PluginContainerAudioProcessor::PluginContainerAudioProcessor()";

// Every test starts and ends with no container alive and the console option off.
class ContainerLifecycle : public ::testing::Test
{
protected:
    // These checks assert rather than reset. A container or console left over from an earlier test
    // fails this one at once instead of leaking shared state into it. The option is forced off, so
    // the first container built here opens no window.
    void SetUp() override
    {
        ASSERT_EQ(numInstances, 0);
        ASSERT_EQ(debugConsole, nullptr);
        consoleEnabled = false;
    }

    // The option is cleared before the checks because some tests end with it still on.
    // LastContainerDeletesConsoleAndTheNextGetsAFreshOne is one of them.
    void TearDown() override
    {
        consoleEnabled = false;
        EXPECT_EQ(numInstances, 0);
        EXPECT_EQ(debugConsole, nullptr);
    }
};

// With no plugin loaded, the block is overwritten with silence while the MIDI buffer passes
// through unchanged.
TEST_F(ContainerLifecycle, NewContainerHasEmptySlotsDefaultOptionsAndPlaysSilence)
{
    InProcessContainer container;

    EXPECT_EQ(container.getName(), "PluginPendulum(Synth)");
    EXPECT_EQ(container.getInstanceName(), "default instance");
    EXPECT_EQ(container.getActivePluginIndex(), 0);

    // The container has exactly two slots, 0 and 1.
    for (int slot = 0; slot < 2; ++slot)
    {
        EXPECT_EQ(container.getPluginInstance(slot), nullptr);
        EXPECT_EQ(container.getLoadedPluginName(slot), "<none>");
        EXPECT_FALSE(container.isPluginCrashed(slot));
    }

    // Defaults by option index. The next test sets optionAutoCrashRecovery and optionAutoSwitch by
    // name and reads them back as indices 1 and 2.
    const bool defaults[] = { false, false, true, true };
    for (int option = 0; option < 4; ++option)
        EXPECT_EQ(container.getOption(option), defaults[option]) << "option " << option;

    EXPECT_EQ(container.getTotalNumInputChannels(), 0);
    EXPECT_EQ(container.getTotalNumOutputChannels(), 2);

    // The buffer is filled with 0.5 so that a zero peak proves the container wrote silence, not
    // that the buffer started empty.
    container.prepareToPlay(44100.0, 128);
    juce::AudioBuffer<float> buffer(2, 128);
    for (int channel = 0; channel < 2; ++channel)
        juce::FloatVectorOperations::fill(buffer.getWritePointer(channel), 0.5f, 128);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.8f), 3);

    container.processBlock(buffer, midi);

    EXPECT_EQ(buffer.getMagnitude(0, 128), 0.0f);
    EXPECT_EQ(midi.getNumEvents(), 1); // left untouched
}

// Unlike the console option below, these options and the instance name belong to each container
// separately.
TEST_F(ContainerLifecycle, OptionsAndInstanceNameAreStoredPerContainer)
{
    InProcessContainer a;
    InProcessContainer b;

    a.setOption(PluginContainerAudioProcessor::optionAutoCrashRecovery, true);
    a.setOption(PluginContainerAudioProcessor::optionAutoSwitch, false);
    a.setInstanceName("stage left");

    EXPECT_TRUE(a.getOption(1));
    EXPECT_FALSE(a.getOption(2));
    // Container b was never touched, so its values show a's changes did not spread to it.
    EXPECT_FALSE(b.getOption(1));
    EXPECT_TRUE(b.getOption(2));
    EXPECT_EQ(a.getInstanceName(), "stage left");
    EXPECT_EQ(b.getInstanceName(), "default instance");
}

TEST_F(ContainerLifecycle, ContainersShareOneConsoleWhoseOptionIsProcessWide)
{
    // Held in unique_ptrs so the test can choose which container is destroyed first.
    auto first = std::make_unique<InProcessContainer>();
    // The first construction creates the shared console even while the option is off; it only has
    // no window.
    ASSERT_NE(debugConsole, nullptr);
    EXPECT_EQ(debugConsole->getTitle(), "PluginPendulum console");
    EXPECT_EQ(debugConsole->getWindow(), nullptr); // the option is off: no window, line dropped

    // Switching the option on through any container opens the window at once.
    first->setOption(PluginContainerAudioProcessor::optionConsole, true);
    auto* window = debugConsole->getWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->getName(), "PluginPendulum console");

    // The title is overwritten here so the next check can prove that constructing a container sets
    // it back.
    debugConsole->setTitle("something else");
    auto second = std::make_unique<InProcessContainer>();
    EXPECT_EQ(numInstances, 2);
    EXPECT_EQ(debugConsole->getWindow(), window);                   // one window for both
    EXPECT_EQ(debugConsole->getTitle(), "PluginPendulum console"); // every construction sets it
    EXPECT_TRUE(second->getOption(PluginContainerAudioProcessor::optionConsole));
    // Only the second construction's lines are there. The first container wrote its lines while
    // the option was off, so they were dropped, and the watchdog now counts 2 plugins.
    EXPECT_EQ(console_probe::lines(),
              juce::StringArray("watchdog->getNumberOfPluginsBeingWatched():2", constructionLine));

    // Switching the console off in one container hides it for both.
    second->setOption(PluginContainerAudioProcessor::optionConsole, false);
    // The option is shared by the whole process, so the first container reads it as off too.
    EXPECT_EQ(debugConsole->getWindow(), nullptr);
    EXPECT_FALSE(first->getOption(PluginContainerAudioProcessor::optionConsole));

    // The console survives as long as any container is alive and is deleted with the last one.
    second.reset();
    EXPECT_NE(debugConsole, nullptr); // still one container left
    first.reset();
    EXPECT_EQ(debugConsole, nullptr);
}

TEST_F(ContainerLifecycle, LastContainerDeletesConsoleAndTheNextGetsAFreshOne)
{
    {
        InProcessContainer container;
        container.setOption(PluginContainerAudioProcessor::optionConsole, true);
        // These bounds are set on the window so the end of the test can show that a new console
        // does not inherit them.
        debugConsole->getWindow()->setBounds(30, 40, 500, 300);
        EXPECT_EQ(debugConsole->getX(), 30);
    }
    EXPECT_EQ(debugConsole, nullptr);
    // The option is a process-wide value, not part of the console, so it survives the console's
    // deletion.
    EXPECT_TRUE(consoleEnabled); // the option outlives every container

    InProcessContainer next;
    ASSERT_NE(debugConsole, nullptr);
    EXPECT_EQ(debugConsole->getTitle(), "PluginPendulum console");
    ASSERT_NE(debugConsole->getWindow(), nullptr); // opened at once: the option is still on
    // The new console's text holds only its own construction's lines, with the watchdog count back
    // at 1.
    EXPECT_EQ(console_probe::lines(), // fresh, empty text
              juce::StringArray("watchdog->getNumberOfPluginsBeingWatched():1", constructionLine));
    EXPECT_TRUE(next.getOption(PluginContainerAudioProcessor::optionConsole));

    // Bounds of the deleted console are not inherited.
    debugConsole->hide();
    // The new console reports -1, not the 30 set on the deleted one.
    EXPECT_EQ(debugConsole->getX(), -1);
}

TEST_F(ContainerLifecycle, ClosedConsoleReopensWhenTheOptionIsSwitchedOffAndOn)
{
    InProcessContainer container;
    container.setOption(PluginContainerAudioProcessor::optionConsole, true);
    // The close button removes the window from the desktop but leaves the option on.
    debugConsole->getWindow()->closeButtonPressed();

    EXPECT_TRUE(container.getOption(PluginContainerAudioProcessor::optionConsole)); // still reads on
    // Setting the option to the value it already has does not show the window again.
    container.setOption(PluginContainerAudioProcessor::optionConsole, true);
    EXPECT_FALSE(debugConsole->getWindow()->isOnDesktop()); // show alone does not bring it back

    // Only switching the option off and then on puts the window back on the desktop.
    container.setOption(PluginContainerAudioProcessor::optionConsole, false);
    container.setOption(PluginContainerAudioProcessor::optionConsole, true);
    ASSERT_NE(debugConsole->getWindow(), nullptr);
    EXPECT_TRUE(debugConsole->getWindow()->isOnDesktop());
}
} // namespace
