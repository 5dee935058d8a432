// The state document written from records alone, without a container: the settings' attributes
// in the order positional readers expect, the ones added later only when they differ from their
// default, and each slot's record as its own "plugin" element that reads back to the same snapshot.
#include "console/ConsoleGlobals.h"
#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashWatchDog.h"
#include "state/MemoryBlockBase64.h"
#include "state/StateDocumentReader.h"
#include "state/StateDocumentWriter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

namespace
{
// Writes into a fresh, empty block so the parse sees only the document; a block that already holds
// bytes keeps them after the document, as the second test shows.
std::optional<DocumentElement> writeAndRead(const StateDocumentRecords& records)
{
    juce::MemoryBlock block;
    StateDocumentWriter::write(records, block);
    return readStateDocument(static_cast<const char*>(block.getData()), block.getSize());
}

// Collects the names in the element's own order, so comparing with an expected list checks their
// order as well as their presence.
juce::StringArray attributeNames(const DocumentElement& element)
{
    juce::StringArray names;
    for (const auto& attribute : element.attributes)
        names.add(attribute.name);
    return names;
}

// Settings the writer leaves out. The "defaults" case expects no attribute beyond the six
// positional ones. The watch period is set to the watchdog's own period so it counts as unchanged.
// The four options become the "0011" that the first test reads back.
StateDocumentRecords defaults()
{
    StateDocumentRecords records;
    records.instanceName = "inst";
    records.options = { false, false, true, true };
    records.watchPeriodMs = CrashWatchDog::periodMs;
    return records;
}

struct SettingCase
{
    const char* name;
    std::function<void(StateDocumentRecords&)> change;
    // Left null only by the "defaults" case, where nothing follows "instanceName".
    const char* attribute; // the one attribute it adds after the positional ones, or null
    const char* value;
};
} // namespace

TEST(StateDocumentWriterRecords, SettingsAddOnlyWhatDiffersFromTheDefault)
{
    // The writer would add the console window's bounds as further attributes, so every expected
    // list here would be wrong.
    ASSERT_EQ(debugConsole, nullptr) << "the console window's bounds would be written too";
    const juce::StringArray positional { "activePlugin", "optionB0", "optionB1", "optionB2", "optionB3", "instanceName" };

    const std::vector<SettingCase> cases {
        { "defaults", [](StateDocumentRecords&) {}, nullptr, nullptr },
        { "in-process plugins", [](StateDocumentRecords& r) { r.separateProcesses = false; }, "separateProcesses", "0" },
        { "hot standby", [](StateDocumentRecords& r) { r.hotStandby = true; }, "hotStandby", "1" },
        { "a shorter watch period", [](StateDocumentRecords& r) { r.watchPeriodMs = 200; }, "watchPeriodMs", "200" },
        { "output health", [](StateDocumentRecords& r) { r.outputHealth = true; }, "outputHealth", "1" },
        { "notifications", [](StateDocumentRecords& r) { r.notifyWhenClosed = true; }, "notifyWhenClosed", "1" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto records = defaults();
        // A nonzero value, so the first positional attribute must read back as "1".
        records.activePlugin = 1;
        c.change(records);

        const auto document = writeAndRead(records);
        ASSERT_TRUE(document.has_value());
        EXPECT_EQ(document->name, "pluginData");
        // With every slot record null, "main_plugin" is the only child.
        ASSERT_EQ(document->children.size(), 1u) << "no slot records: the settings alone";

        const auto& main = document->children[0];
        EXPECT_EQ(main.name, "main_plugin");
        auto expected = positional;
        if (c.attribute != nullptr)
            expected.add(c.attribute);
        EXPECT_EQ(attributeNames(main), expected);
        EXPECT_EQ(main.attributes[0].text(), "1");
        // Concatenating the four option attributes checks each one in place against { false,
        // false, true, true }.
        EXPECT_EQ(main.attributes[1].text() + main.attributes[2].text() + main.attributes[3].text() + main.attributes[4].text(),
                  "0011");
        EXPECT_EQ(main.attributes[5].text(), "inst");
        // The single added attribute comes last, after "instanceName".
        if (c.attribute != nullptr)
            EXPECT_EQ(main.attributes.back().text(), c.value);
    }
}

TEST(StateDocumentWriterRecords, EachSlotRecordBecomesAPluginElementWithItsSnapshot)
{
    auto snapshot = std::make_shared<AudioProcessorState>();
    // The loaded name holds markup-special characters; it must read back unchanged, so the writer
    // must escape them.
    snapshot->setSource("/plugins/Synth.so", "Synth <Pad> & \"Lead\"");
    snapshot->displayName = "Synth";
    snapshot->numInputs = 0;
    snapshot->numOutputs = 2;
    snapshot->programIndex = 3;
    // Embedded zeros and 0xff make the data binary, so it travels in "binData" as base64 and not
    // as text.
    const char bytes[] = { 0, 1, 2, (char) 0xff, 'x', 0, 'y' };
    snapshot->stateData.append(bytes, sizeof(bytes));
    snapshot->parameterValues.add(0.25f);
    snapshot->parameterValues.add(1.0f);

    // Slot 2 alone: slot 1's record is null and writes nothing.
    auto records = defaults();
    // Index 1 is slot 2; its "index" attribute reads "1". The element is children[1] because
    // children[0] is always "main_plugin".
    records.slots[1] = snapshot;

    const auto document = writeAndRead(records);
    ASSERT_TRUE(document.has_value());
    ASSERT_EQ(document->children.size(), 2u);

    const auto& plugin = document->children[1];
    EXPECT_EQ(plugin.name, "plugin");
    const juce::StringArray expectedNames { "index", "filePath", "numInputs", "numOutputs", "name", "numParams",
                                            "currentProgram", "loadedPluginName", "binDataSize", "binData" };
    EXPECT_EQ(attributeNames(plugin), expectedNames);
    EXPECT_EQ(plugin.attributes[0].text(), "1");
    EXPECT_EQ(plugin.attributes[1].text(), "/plugins/Synth.so");
    // "numParams" counts the two parameter values added above.
    EXPECT_EQ(plugin.attributes[5].text(), "2");
    EXPECT_EQ(plugin.attributes[6].text(), "3");
    EXPECT_EQ(plugin.attributes[7].text(), "Synth <Pad> & \"Lead\"");
    // "binDataSize" is the raw byte count, seven here, not the length of the base64 text.
    EXPECT_EQ(plugin.attributes[8].text(), juce::String((int) sizeof(bytes)));

    juce::MemoryBlock decoded;
    // The attribute's raw bytes must decode back to exactly the appended snapshot data.
    ASSERT_TRUE(memory_block_base64::decode(plugin.attributes[9].bytes(), plugin.attributes[9].numBytes(), decoded));
    EXPECT_EQ(decoded, snapshot->stateData);

    // Parameter values sit on a separate child, one attribute each, named "param" plus the
    // zero-based index.
    const auto* parameters = plugin.firstChildNamed("f_parameters");
    ASSERT_NE(parameters, nullptr);
    ASSERT_EQ(parameters->attributes.size(), 2u);
    EXPECT_EQ(parameters->attributes[0].name, "param0");
    EXPECT_FLOAT_EQ(parameters->attributes[0].text().getFloatValue(), 0.25f);
    EXPECT_FLOAT_EQ(parameters->attributes[1].text().getFloatValue(), 1.0f);

    // Into a block that holds something already, the document goes in front of it.
    juce::MemoryBlock prefilled("tail", 4);
    StateDocumentWriter::write(records, prefilled);
    juce::MemoryBlock alone;
    StateDocumentWriter::write(records, alone);
    // The writer inserts the document at the start of the block, and the block's old bytes follow
    // it unchanged. The size must grow by exactly the four bytes of "tail".
    ASSERT_EQ(prefilled.getSize(), alone.getSize() + 4);
    EXPECT_EQ(std::memcmp(prefilled.getData(), alone.getData(), alone.getSize()), 0);
    EXPECT_EQ(std::memcmp(static_cast<const char*>(prefilled.getData()) + alone.getSize(), "tail", 4), 0);
}
