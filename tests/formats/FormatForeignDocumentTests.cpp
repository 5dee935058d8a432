// XML that is not the container's own state document, handed to the container the way a host of
// each format hands back a project (VST 2 chunk, VST3 component state, LV2 state property): another
// plugin's preset, a document in a form the state reader refuses, the container's elements under
// another root.
//
// The state reader goes by the child elements alone, whatever the root is called: a document it
// can read restores exactly the slots it names and empties the others (so a readable document of
// another program, naming no slot, leaves both slots empty; the session log says so). A document it
// refuses changes nothing. Every format behaves the same.
#include "FormatHost.h"
#include "RawVstHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace pendulum::formats;
using pendulum::rawhost::ChunkKind;
using pendulum::rawhost::RawVstHost;

constexpr int kBlock = 256;

enum class Outcome
{
    keepsItsSlots,      // refused: the container's document and sound are as before
    emptiesBothSlots,   // read, names no slot: both slots empty, silence
    restoresNamedSlots  // read: the slots its elements name
};

struct ForeignDocument
{
    const char* name;
    std::string text;
    Outcome outcome;
};

const char* const declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

std::vector<ForeignDocument> foreignDocuments()
{
    // The container's own elements, as projectWith writes them, without their root.
    const auto ours = projectWith("WideSynth", "PlainSynth", 0, false);
    const auto body = ours.substr(ours.find("<main_plugin"), ours.find("</pluginData>") - ours.find("<main_plugin"));

    return {
        { "AnotherPluginsPreset",
          std::string(declaration) + "<Preset name=\"Warm Pad\" version=\"3\">\n  <Param id=\"cutoff\" value=\"0.5\"/>\n"
              "  <Param id=\"resonance\" value=\"0.25\"/>\n</Preset>\n",
          Outcome::emptiesBothSlots },
        { "AnEmptyRootOfAnotherName", std::string(declaration) + "<Chunk/>", Outcome::emptiesBothSlots },
        { "APresetWithTextContent", std::string(declaration) + "<Preset><Name>Warm Pad</Name></Preset>",
          Outcome::keepsItsSlots },
        { "APresetWithAComment", std::string(declaration) + "<!-- saved by another synth -->\n<Preset a=\"1\"/>",
          Outcome::keepsItsSlots },
        { "ADocumentWithADoctype",
          std::string(declaration) + "<!DOCTYPE plist SYSTEM \"x.dtd\">\n<plist version=\"1.0\"><dict/></plist>",
          Outcome::keepsItsSlots },
        { "SingleQuotedAttributes", "<Preset name='Warm Pad'/>", Outcome::keepsItsSlots },
        { "TheContainersElementsUnderAnotherRoot", std::string(declaration) + "<Preset>" + body + "</Preset>",
          Outcome::restoresNamedSlots },
    };
}

/** One build of the container as a host of its format holds it. */
class Container
{
public:
    virtual ~Container() = default;
    virtual bool loaded() const = 0;
    /** Reopens a project with this document and waits until the container has restored it. */
    virtual bool open(const std::string& document) = 0;
    virtual std::string save() = 0;
    /** The peak of one block's output, a note played in it. */
    virtual float playNote() = 0;
};

class Vst2Container : public Container
{
public:
    Vst2Container()
    {
        if (!host.load(PENDULUM_VST2_PLUGIN_PATH))
            return;
        host.open();
        host.setSampleRate(48000.0);
        host.setBlockSize(kBlock);
        host.resume();
        isLoaded = true;
    }

    bool loaded() const override { return isLoaded; }

    bool open(const std::string& document) override
    {
        // A line end shows the restore's end: afterwards the container writes its document afresh.
        const auto given = document + "\n";
        host.setChunk(ChunkKind::Bank, std::vector<unsigned char>(given.begin(), given.end()));
        return runMessageLoopUntil([&] {
            const auto now = save();
            return !now.empty() && now != given;
        });
    }

    std::string save() override
    {
        const auto chunk = host.getChunk(ChunkKind::Bank);
        return std::string(chunk.begin(), chunk.end());
    }

    float playNote() override
    {
        host.sendMidi({ pendulum::rawhost::noteOn(69, 100, 0) });
        host.processReplacing(0, 2, kBlock);
        float peak = 0.0f;
        for (int channel = 0; channel < 2; ++channel)
            for (float sample : host.output(channel))
                peak = std::max(peak, std::abs(sample));
        return peak;
    }

private:
    RawVstHost host;
    bool isLoaded = false;
};

class FormatContainer : public Container
{
public:
    explicit FormatContainer(Format format) : build(format)
    {
        if (build.isLoaded())
            build.prepare(48000.0, kBlock);
    }

    bool loaded() const override { return build.isLoaded(); }
    bool open(const std::string& document) override { return build.openProject(document); }
    std::string save() override { return build.saveDocument(); }

    float playNote() override
    {
        build.play({ 69 });
        return build.peak();
    }

private:
    HostedBuild build;
};

enum class Target
{
    vst2,
    vst3,
    lv2
};

const char* nameOf(Target target)
{
    return target == Target::vst2 ? "VST2" : target == Target::vst3 ? "VST3" : "LV2";
}

std::unique_ptr<Container> load(Target target)
{
    if (target == Target::vst2)
        return std::make_unique<Vst2Container>();
    return std::make_unique<FormatContainer>(target == Target::vst3 ? Format::vst3 : Format::lv2);
}

std::vector<Target> targets()
{
    std::vector<Target> all { Target::vst2 };
    for (auto format : builtFormats())
        all.push_back(format == Format::vst3 ? Target::vst3 : Target::lv2);
    return all;
}

class ForeignDocumentInEveryFormat : public ::testing::TestWithParam<Target>
{
};

TEST_P(ForeignDocumentInEveryFormat, ChangesTheSlotsOnlyThroughTheContainersOwnElements)
{
    for (const auto& foreign : foreignDocuments())
    {
        SCOPED_TRACE(foreign.name);
        const auto container = load(GetParam());
        ASSERT_TRUE(container->loaded());
        ASSERT_TRUE(container->open(projectWith("PlainSynth", "WideSynth", 0, false)));
        const auto before = container->save();
        ASSERT_NE(before.find("PlainSynth"), std::string::npos) << before;
        const float soundBefore = container->playNote();
        ASSERT_GT(soundBefore, 0.01f);

        ASSERT_TRUE(container->open(foreign.text));
        const auto after = container->save();

        switch (foreign.outcome)
        {
        case Outcome::keepsItsSlots:
            EXPECT_EQ(after, before);
            EXPECT_GT(container->playNote(), 0.01f);
            break;
        case Outcome::emptiesBothSlots:
            EXPECT_EQ(after.find("<plugin "), std::string::npos) << after;
            EXPECT_EQ(container->playNote(), 0.0f) << "an emptied container plays";
            break;
        case Outcome::restoresNamedSlots:
            // Slot 1 now holds WideSynth, slot 2 PlainSynth: the other way round than before.
            EXPECT_LT(after.find("WideSynth"), after.find("PlainSynth")) << after;
            EXPECT_NE(after.find("<pluginData"), std::string::npos) << "saved under its own root again";
            EXPECT_GT(container->playNote(), 0.01f);
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ForeignDocumentInEveryFormat, ::testing::ValuesIn(targets()),
                         [](const auto& info) { return std::string(nameOf(info.param)); });
} // namespace
