// Hosted plugins that misbehave: broken output samples, a very large state, and what the container
// makes of them. (Plugins that fail to load are in ContainerLoadingTests, plugins that crash after
// every reload in CrashWatchTests.)
#include "container/PluginContainerAudioProcessor.h"
#include "container/SampleSanitizer.h"
#include "hosting/EffectHandle.h"
#include "support/ContainerTestAccess.h"
#include "support/FakeInstrument.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"

#include "HugeStateChunk.h"
#include "NanSynthSignal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
using pendulum::container::sanitizedSample;
using Limits = std::numeric_limits<float>;

// Compares raw bit patterns instead of values, so a NaN matches itself and -0.0f differs from
// 0.0f; with == every NaN row would fail and a minus-zero output would pass.
bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

//==================================================================================================
// The sample rule: non-finite values and denormals become 0, everything else passes bit for bit.

TEST(SampleSanitizer, ReplacesNonFiniteAndDenormalSamplesAndKeepsEveryOtherValue)
{
    // Each row pairs an input with the exact bits expected back, and 'what' labels the row in the
    // failure message.
    const struct
    {
        const char* what;
        float in;
        float out;
    } cases[] = {
        { "quiet NaN", Limits::quiet_NaN(), 0.0f },
        { "negative NaN", -Limits::quiet_NaN(), 0.0f },
        { "signalling NaN", Limits::signaling_NaN(), 0.0f },
        { "infinity", Limits::infinity(), 0.0f },
        { "minus infinity", -Limits::infinity(), 0.0f },
        { "smallest denormal", Limits::denorm_min(), 0.0f },
        { "largest denormal", Limits::min() - Limits::denorm_min(), 0.0f },
        { "negative denormal", -Limits::denorm_min() * 3.0f, 0.0f },
        { "minus zero", -0.0f, 0.0f },
        { "zero", 0.0f, 0.0f },
        { "smallest normal", Limits::min(), Limits::min() },
        { "negative smallest normal", -Limits::min(), -Limits::min() },
        { "full scale", 1.0f, 1.0f },
        { "loud", -7.5f, -7.5f },
        { "largest finite", Limits::max(), Limits::max() },
        { "lowest finite", Limits::lowest(), Limits::lowest() },
    };

    // The sanitized value is streamed as well, so a failing row shows what came back; for example,
    // "minus zero: -0" means the sign bit survived.
    for (const auto& c : cases)
        EXPECT_TRUE(sameBits(sanitizedSample(c.in), c.out)) << c.what << ": " << sanitizedSample(c.in);
}

//==================================================================================================
// Through the container

constexpr int blockSize = 96;

// Each channel must hold the fixture pattern, repeated from sample 0, with every entry passed
// through sanitizedSample itself, so the expectation follows the same rule the container applies.
// ASSERT_TRUE stops at the first mismatching sample, but it returns only from this helper, not
// from the calling test.
void expectPatternSanitized(const juce::AudioBuffer<float>& buffer, int channels)
{
    namespace nan = pendulum::fixtures::nan_synth;
    for (int channel = 0; channel < channels; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            // The modulo wraps the pattern: sample i reads entry i % kPatternLength, so the
            // 96-sample block need not be a multiple of the pattern length.
            const float written = nan::kPattern[i % nan::kPatternLength];
            const float heard = buffer.getSample(channel, i);
            ASSERT_TRUE(sameBits(heard, sanitizedSample(written))) << "channel " << channel << " sample " << i << ": " << heard;
        }
}

TEST(NonFiniteOutput, AHostedPluginsNanAndInfinityReachTheHostAsZeroAndItsOtherSamplesUnchanged)
{
    DialogScript script;
    InProcessContainer container;
    container.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
    container.prepareToPlay(48000.0, blockSize);
    {
        // Output written while the plugin loads is captured by this scoped object and kept out of
        // the test log.
        StdoutCapture quiet;
        ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path("NanSynth"), {}));
    }

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    // A single note-on at sample 0 gives the hosted instrument something to play in this one
    // block.
    midi.addEvent(juce::MidiMessage::noteOn(1, 60, 0.5f), 0);
    container.processBlock(buffer, midi);

    // Both host channels are checked, not just the first.
    expectPatternSanitized(buffer, 2);
    // And the ordinary samples are there: it is not simply silence.
    EXPECT_EQ(buffer.getSample(0, 1), 0.25f);
    EXPECT_EQ(buffer.getSample(1, 5), -0.5f);
}

/** A four-output instrument (so the container gives it an auxiliary buffer) that writes NaN's pattern. */
class WideNanInstrument : public FakeInstrument
{
public:
    WideNanInstrument() : FakeInstrument(7, 4, 0) {}

    // Writes the pattern to every channel it is given, so the host's two channels carry it only by
    // being copied out of the wider buffer the container hands the plugin.
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        namespace nan = pendulum::fixtures::nan_synth;
        for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(channel, i, nan::kPattern[i % nan::kPatternLength]);
    }
};

TEST(NonFiniteOutput, APluginWithMoreOutputsIsSanitizedOnTheWayOutOfItsAuxiliaryBuffer)
{
    InProcessContainer container;
    // Installed before prepareToPlay, so the preparation sees the four-output layout; the
    // hasAuxBuffer assertion confirms the test really takes the auxiliary-buffer path.
    PluginContainerTestAccess::install(container, 0, std::make_unique<WideNanInstrument>());
    container.prepareToPlay(44100.0, blockSize);
    ASSERT_TRUE(PluginContainerTestAccess::hasAuxBuffer(container, 0));

    juce::AudioBuffer<float> buffer(2, blockSize);
    juce::MidiBuffer midi;
    // The host buffer has only two channels while the plugin writes four.
    container.processBlock(buffer, midi);
    expectPatternSanitized(buffer, 2);
}

//==================================================================================================
// A 64 MiB plugin state through a save and a reopen

TEST(HugeState, A64MiBPluginStateIsSavedAndGivenBackWhole)
{
    namespace huge = pendulum::fixtures::huge_state;
    DialogScript script;
    // The saved document outlives the source container, whose scope ends before the target is
    // built, so the restore cannot lean on the first instance.
    juce::MemoryBlock saved;
    {
        InProcessContainer source;
        source.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
        StdoutCapture quiet;
        ASSERT_TRUE(source.loadPlugin(0, FixtureFiles::path("HugeStateSynth"), {}));
        // A second slot is filled so the document must carry the plugin after the huge one intact
        // too, as the check on slot 1 below shows.
        ASSERT_TRUE(source.loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
        source.getStateInformation(saved);
    }
    // The state travels in base-64 form: four characters for every three bytes.
    EXPECT_GT(saved.getSize(), huge::kChunkSize / 3 * 4);

    InProcessContainer target;
    target.setLoadDialogs(std::make_unique<ScriptedLoadDialogs>(script));
    {
        StdoutCapture quiet;
        // The size goes through an int, which holds a 64 MiB chunk in base-64 form with plenty of
        // room.
        target.setStateInformation(saved.getData(), (int) saved.getSize());
    }
    ASSERT_EQ(target.getLoadedPluginName(0), "HugeStateSynth");
    EXPECT_EQ(target.getLoadedPluginName(1), "PlainSynth");
    auto* effect = vstEffectOf(*target.getPluginInstance(0));
    ASSERT_NE(effect, nullptr);
    // The restored plugin is asked directly, through a vendor-specific call at the fixture's query
    // index, whether its chunk came back; 1 is the answer this test requires.
    EXPECT_EQ(effect->dispatcher(effect, Vst2::effVendorSpecific, huge::kRestoredQueryIndex, 0, nullptr, 0.0f), 1);
}
} // namespace
