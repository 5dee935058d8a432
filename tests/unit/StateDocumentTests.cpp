// The state document: its exact bytes, the round trip between two containers, the reading rules on
// documents that are short, reordered, repeated or broken, and restores from other threads.
#include "console/SessionLog.h"
#include "container/PluginContainerAudioProcessor.h"
#include "crashwatch/AudioProcessorState.h"
#include "hosting/EffectHandle.h"
#include "state/MemoryBlockBase64.h"
#include "state/ParameterValueText.h"
#include "state/StateDocumentReader.h"
#include "state/XmlDocumentText.h"
#include "support/ConsoleProbe.h"
#include "support/PanelProbe.h"
#include "support/ContainerTestAccess.h"
#include "support/FakeInstrument.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/ScriptedLoadDialogs.h"
#include "support/StdoutCapture.h"
#include "support/WrapperDrive.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <thread>

namespace
{
using Processor = PluginContainerAudioProcessor;

constexpr Vst2::VstInt32 setUserDataOpcode = CCONST('P', 'S', 'u', 'd'); // PlainSynth's extra chunk bytes

/** A block's bytes (the framework's own comparison of two empty blocks compares null pointers). */
std::vector<unsigned char> bytesOf(const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const unsigned char*>(block.getData());
    // An empty block yields an empty vector without its data pointer being read, so two empty
    // blocks always compare equal.
    return block.isEmpty() ? std::vector<unsigned char>() : std::vector<unsigned char>(data, data + block.getSize());
}

juce::String textOf(const juce::MemoryBlock& block)
{
    // The full size is decoded as UTF-8, so the text keeps every byte the writer produced, CR LF
    // line endings included. That lets it be compared with the framework's createDocument output
    // as a string.
    return juce::String::fromUTF8(static_cast<const char*>(block.getData()), (int) block.getSize());
}

// Each call asks the container for a fresh document. Some tests drop the result and call it only
// for its side effects on snapshots or on the console flag.
juce::MemoryBlock saveOf(Processor& container)
{
    juce::MemoryBlock block;
    container.getStateInformation(block);
    return block;
}

void restore(Processor& container, const juce::String& document)
{
    // The length comes from getNumBytesAsUTF8, so the container gets exactly the document's bytes
    // without the terminating zero, as a host would pass them.
    container.setStateInformation(document.toRawUTF8(), (int) document.getNumBytesAsUTF8());
}

// Sends the bytes to the plugin through effVendorSpecific. The index carries the four-character
// opcode, the value carries the byte count and the pointer carries the bytes. The const_cast is
// needed only because the dispatcher takes a non-const pointer. Being an ASSERT in a void
// function, a reply other than 1 ends the calling test's current function at once.
void giveUserData(juce::AudioPluginInstance& instance, const juce::MemoryBlock& bytes)
{
    auto* effect = vstEffectOf(instance);
    ASSERT_EQ(effect->dispatcher(effect, Vst2::effVendorSpecific, setUserDataOpcode, (Vst2::VstIntPtr) bytes.getSize(),
                                 const_cast<void*>(bytes.getData()), 0.0f),
              1);
}

//==================================================================================================
// Encodings

TEST(StateEncoding, BlocksEncodeAsTheFrameworksBase64FormAndDecodeBack)
{
    // Wraps raw bytes in a MemoryBlock so the fixed reference cases below can be written inline.
    const auto encode = [](const void* data, size_t size) {
        return memory_block_base64::encodeToString(juce::MemoryBlock(data, size));
    };
    // The digits before the dot are the byte count ("3." for three bytes), then the encoded
    // characters. These fixed strings are the reference, not values derived here.
    EXPECT_EQ(encode("abc", 3), "3.gI1X");
    EXPECT_EQ(encode("", 0), "0.");
    // A single zero byte must be encoded like any other byte and not taken as an end of data.
    EXPECT_EQ(encode("\0", 1), "1...");

    // A fixed seed gives the same blocks on every run, so a failing size reproduces.
    std::mt19937 random(7);
    // Sizes one to five cover each length a last partial group can have. The larger sizes sit on
    // and around round sizes.
    for (size_t size : { 1u, 2u, 3u, 4u, 5u, 63u, 64u, 65u, 1000u, 4097u })
    {
        juce::MemoryBlock block(size);
        for (size_t i = 0; i < size; ++i)
            block[i] = (char) (random() & 0xff);

        const auto ours = memory_block_base64::encodeToString(block);
        // Our encoder must give exactly the framework's toBase64Encoding string, character for
        // character.
        EXPECT_EQ(ours, block.toBase64Encoding()) << size;

        juce::MemoryBlock decoded;
        // decode takes a pointer and a length rather than a terminated string, and returns false
        // when it refuses the text.
        ASSERT_TRUE(memory_block_base64::decode(ours.toRawUTF8(), ours.getNumBytesAsUTF8(), decoded));
        EXPECT_EQ(bytesOf(decoded), bytesOf(block)) << size;
    }
}

TEST(StateEncoding, DecodingReadsDamagedTextAsTheFrameworkDoesButRefusesImpossibleCounts)
{
    // Characters out of range are skipped, those in range but not in the alphabet count as zero,
    // bits beyond the count are dropped, missing ones are zero.
    for (const char* text : { "3.gI1X", "3.g I1\nX", "3.g,I1X", "5.gI1X", "2.gI1Xzzzz", "4.gI", "0.", "1.", "007.abc" })
    {
        juce::MemoryBlock theirs, ours;
        theirs.fromBase64Encoding(text);
        // Each text must be accepted, and must decode to the framework's bytes. For example,
        // "5.gI1X" has four characters (24 bits) for a count of five, so its last two bytes come
        // out zero. "2.gI1Xzzzz" keeps two bytes and drops the rest, and "007.abc" reads its count
        // as 7.
        ASSERT_TRUE(memory_block_base64::decode(text, std::strlen(text), ours)) << text;
        EXPECT_EQ(bytesOf(ours), bytesOf(theirs)) << text;
    }

    // The block starts non-empty, so the check below sees that a refused decode empties it rather
    // than leaving old bytes behind.
    juce::MemoryBlock block("x", 1);
    for (const char* text : { "no dot here", "-1.abc", "2000000000.abc" })
    {
        // Refused are: a text without the dot, a negative count, and a count far larger than any
        // block this code expects.
        EXPECT_FALSE(memory_block_base64::decode(text, std::strlen(text), block)) << text;
        EXPECT_TRUE(block.isEmpty()) << text;
    }
}

TEST(StateEncoding, ParameterValuesAreWrittenWithTwentySignificantDigits)
{
    EXPECT_EQ(parameterValueText(0.5f), "0.5");
    // 0.1 is not exact as a float, so twenty significant digits show the float's own value, while
    // 0.5, 1 and 0 are exact and lose their trailing zeros.
    EXPECT_EQ(parameterValueText(0.1f), "0.10000000149011611938");
    EXPECT_EQ(parameterValueText(1.0f), "1");
    EXPECT_EQ(parameterValueText(0.0f), "0");
    EXPECT_EQ(parameterValueText(0.00001f), "9.9999997473787516356e-06");
    // The long text still parses back to the identical float, which is why twenty digits are
    // enough.
    EXPECT_EQ((float) parameterValueText(0.1f).getDoubleValue(), 0.1f); // reads back as the same float
}

/** Random element trees written by our writer and by the framework's must be the same bytes. */
TEST(StateEncoding, DocumentTextMatchesTheFrameworksWriterByteForByte)
{
    // A fixed seed makes the 200 random trees the same on every run.
    std::mt19937 random(99);
    // The pieces mix characters that need escaping (quotes, ampersand, angle brackets, tab,
    // newline), non-ASCII text, backslashes and an empty piece, so attribute values exercise every
    // escaping path.
    const juce::String pieces[] = { "a", "PluginPendulum", "x y", "\"q\"", "<&>", "tab\there", "new\nline", "ü", "✓",
                                    "C:\\Plugins\\Synth.dll", "0123456789", "'", "`^", "" };

    for (int round = 0; round < 200; ++round)
    {
        // The framework tree and our streaming writer are fed the same elements and attributes in
        // the same order. Only the final bytes are compared.
        juce::XmlElement root("pluginData");
        juce::MemoryBlock ours;
        XmlDocumentText writer(ours, 0);
        writer.beginElement("pluginData");
        // The writer's call order as used here: after an element's attributes, openChildren is
        // called on it before the first child's beginElement. An element with children ends with
        // closeElement, one without ends with endEmptyElement, and finish ends the document.
        writer.openChildren();

        // One to three children, the first named main_plugin and the rest plugin, as in a real
        // document.
        const int numChildren = 1 + (int) (random() % 3);
        for (int c = 0; c < numChildren; ++c)
        {
            const auto name = c == 0 ? juce::String("main_plugin") : juce::String("plugin");
            auto* child = root.createNewChildElement(name);
            writer.beginElement(name.toRawUTF8());

            // Zero to thirteen attributes, each made of zero to five pieces, so empty values occur
            // too.
            const int numAttributes = (int) (random() % 14);
            for (int a = 0; a < numAttributes; ++a)
            {
                juce::String value;
                const int numPieces = (int) (random() % 6);
                for (int p = 0; p < numPieces; ++p)
                    value += pieces[random() % std::size(pieces)];
                const auto attributeName = "attr" + juce::String(a);
                child->setAttribute(attributeName, value);
                writer.attribute(attributeName.toRawUTF8(), value);
            }

            if (random() % 2 == 0)
            {
                auto* grandChild = child->createNewChildElement("f_parameters");
                // The child's attributes are complete at this point, so it is opened for children
                // before the grandchild begins.
                writer.openChildren();
                writer.beginElement("f_parameters");
                for (int p = 0; p < (int) (random() % 30); ++p)
                {
                    // Values run from 0 to 1 in steps of 1/999 and are turned into text once. Both
                    // sides then hold the identical string, and only the writing is under test.
                    const auto value = parameterValueText((float) (random() % 1000) / 999.0f);
                    grandChild->setAttribute("param" + juce::String(p), value);
                    writer.attribute(("param" + juce::String(p)).toRawUTF8(), value);
                }
                // The parameters element is ended empty, then closeElement closes its parent child
                // element.
                writer.endEmptyElement();
                writer.closeElement();
            }
            else
            {
                // A child that received no grandchild is ended empty, never closed.
                writer.endEmptyElement();
            }
        }
        writer.closeElement();
        // The root is closed, then finish completes the document in the block.
        writer.finish();

        // This createDocument overload is deprecated, hence the silenced warning. It is called
        // with no DTD, not on one line, with the XML header, UTF-8, and a line wrap length of 60.
        JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
        const auto theirs = root.createDocument({}, false, true, "UTF-8", 60);
        JUCE_END_IGNORE_WARNINGS_GCC_LIKE
        ASSERT_EQ(textOf(ours), theirs) << "round " << round;
    }
}

/** Whether two readings of a document are the same tree. */
::testing::AssertionResult sameTree(const DocumentElement& a, const DocumentElement& b)
{
    // Names, attribute counts and child counts must match first. Then attributes are compared in
    // order by their decoded text, and children recursively. The first difference found is the one
    // reported.
    if (a.name != b.name)
        return ::testing::AssertionFailure() << "names " << a.name << " / " << b.name;
    if (a.attributes.size() != b.attributes.size() || a.children.size() != b.children.size())
        return ::testing::AssertionFailure() << "counts differ in " << a.name;
    for (size_t i = 0; i < a.attributes.size(); ++i)
        if (a.attributes[i].name != b.attributes[i].name || a.attributes[i].text() != b.attributes[i].text())
            return ::testing::AssertionFailure() << "attribute " << a.attributes[i].name << " of " << a.name;
    for (size_t i = 0; i < a.children.size(); ++i)
        if (auto same = sameTree(a.children[i], b.children[i]); !same)
            return same;
    return ::testing::AssertionSuccess();
}

void convert(const juce::XmlElement& from, DocumentElement& to)
{
    // Attributes are copied in the framework's order, so sameTree compares them position by
    // position.
    to.name = from.getTagName();
    for (int i = 0; i < from.getNumAttributes(); ++i)
        to.attributes.push_back({ from.getAttributeName(i), from.getAttributeValue(i) });
    for (auto* child : from.getChildIterator())
    {
        to.children.emplace_back();
        convert(*child, to.children.back());
    }
}

/** The tree the framework's parser makes of a text (ASCII here), up to its first zero byte. */
std::optional<DocumentElement> readStateDocumentWithFramework(const char* text, size_t size)
{
    // The damage pool below holds a zero byte, so a damaged text may contain one. The framework is
    // given only the text before it.
    const auto* zero = static_cast<const char*>(std::memchr(text, 0, size));
    const auto length = zero != nullptr ? (size_t) (zero - text) : size;
    auto root = juce::XmlDocument::parse(juce::String::fromUTF8(text, (int) length));
    // A text the framework refuses gives no tree.
    if (root == nullptr)
        return std::nullopt;

    DocumentElement converted;
    convert(*root, converted);
    return converted;
}

/** Whatever our reader reads, the framework's parser reads as the same tree. */
TEST(StateEncoding, TheDocumentReaderReadsWhatTheFrameworksParserReads)
{
    // A document shaped like the writer's output, with escaped and numeric entities, a prefixed
    // element name, a 600-character binData value and CR LF line endings.
    const std::string written = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<pluginData>\r\n"
                                "  <main_plugin activePlugin=\"1\" optionB0=\"0\" instanceName=\"a &amp; b &lt;&gt; &quot;q&quot; &#10; &#252;&#x2713;\"/>\r\n"
                                "  <plugin:x index=\"0\" filePath=\"/p/S.so\" binData=\"" + std::string(600, 'A') + "\">\r\n"
                                "    <f_parameters param0=\"0.5\" param1=\"1e-5\"/>\r\n  </plugin:x>\r\n</pluginData>\r\n";
    // Hand-made edge cases: single quotes, comment plus text plus CDATA, upper-case, numeric and
    // unknown entities, attributes without a space between them, a mismatched close tag, a '<'
    // inside a value, an empty text, and text after the root.
    std::vector<std::string> documents {
        written,
        "<a b='single' c=\"d\"/>",
        "<a><!-- note --><b/>text<![CDATA[x]]></a>",
        "<a b=\"&AMP;&#X41;&#0065;&unknown;\"/>",
        "<a b=\"1\"c=\"2\"/>",
        "<a></b>",
        "<a b=\"x<y\"/>",
        "",
        "<a/>trailing",
    };

    // And many damaged copies of the written one.
    std::mt19937 random(5);
    // 400 copies of the written document, each with one to three random edits: a replaced byte, up
    // to eight erased bytes, or an inserted byte.
    for (int i = 0; i < 400; ++i)
    {
        auto damaged = written;
        for (int edits = 1 + (int) (random() % 3); edits > 0; --edits)
        {
            const auto at = random() % damaged.size();
            // sizeof(pool) - 1 leaves out the literal's terminating zero but keeps the zero byte
            // inside it, so zero bytes do get inserted.
            const char pool[] = "<>/\"'&;=: #x\n\0aZ9";
            switch (random() % 3)
            {
            case 0: damaged[at] = pool[random() % (sizeof(pool) - 1)]; break;
            case 1: damaged.erase(at, 1 + random() % 8); break;
            default: damaged.insert(at, 1, pool[random() % (sizeof(pool) - 1)]); break;
            }
        }
        documents.push_back(damaged);
    }

    // The check runs one way only. Every text our reader accepts must be accepted by the framework
    // as the same tree, while texts only the framework accepts are allowed.
    int bothRead = 0;
    for (const auto& text : documents)
    {
        const auto ours = readStateDocument(text.data(), text.size());
        if (!ours.has_value())
            continue;
        const auto theirs = readStateDocumentWithFramework(text.data(), text.size());
        ASSERT_TRUE(theirs.has_value()) << text;
        EXPECT_TRUE(sameTree(*ours, *theirs)) << text;
        ++bothRead;
    }
    // Requires a real number of accepted texts, so the comparison is not met by refusing almost
    // everything.
    EXPECT_GT(bothRead, 50);
    // Our reader refuses single-quoted attributes and documents with comments or text, which the
    // framework would read.
    EXPECT_FALSE(readStateDocument(documents[1].data(), documents[1].size()).has_value()); // single quotes
    EXPECT_FALSE(readStateDocument(documents[2].data(), documents[2].size()).has_value()); // comments, text

    // The raw base-64 value is read in place, without a copy.
    const auto tree = readStateDocument(written.data(), written.size());
    ASSERT_TRUE(tree.has_value());
    // children[0] is main_plugin and children[1] is plugin:x. Its attributes are index, filePath
    // and binData, so binData is at position 2.
    const auto& binData = tree->children[1].attributes[2];
    EXPECT_EQ(binData.name, "binData");
    // The value's bytes lie inside the buffer of written, which shows it was not copied out.
    EXPECT_GE(binData.bytes(), written.data());
    EXPECT_LT(binData.bytes(), written.data() + written.size());
}

TEST(StateEncoding, MalformedUtf8IsReadAsReplacementCharactersNotPastTheEnd)
{
    // Lead bytes of sequences longer than UTF-8 allows (found by the fuzzer): the framework's
    // reader stepped past the end of such text.
    std::string text = "<?xml version=\"1.0\" ";
    // Sixty lead bytes of impossible sequences sit in the XML declaration, where the reader must
    // skip them without running past the end.
    text += std::string(60, '\xf9');
    // Both values end in an incomplete sequence: a two-byte lead with no continuation, and a
    // three-byte sequence missing its last byte.
    text += "?><a b=\"x\xc3\" c=\"\xe2\x82\"/>";
    const auto withTrailingByte = text + "\xf9";
    // The same text with one more impossible lead byte after the root element is refused.
    EXPECT_FALSE(readStateDocument(withTrailingByte.data(), withTrailingByte.size()).has_value());
    const auto tree = readStateDocument(text.data(), text.size());
    ASSERT_TRUE(tree.has_value());
    ASSERT_EQ(tree->attributes.size(), 2u);
    // The cut two-byte sequence becomes one replacement character (U+FFFD) after the x.
    EXPECT_EQ(tree->attributes[0].text(), juce::String::fromUTF8("x\xef\xbf\xbd"));
    // The cut three-byte sequence becomes two replacement characters, one for each of its bytes.
    EXPECT_EQ(tree->attributes[1].text(), juce::String::fromUTF8("\xef\xbf\xbd\xef\xbf\xbd"));
}

TEST(StateEncoding, DeeplyNestedDocumentsAreRefusedInsteadOfExhaustingTheStack)
{
    std::string deep;
    // 200000 open tags and no closes. The reader must give up instead of nesting that deep.
    for (int i = 0; i < 200000; ++i)
        deep += "<a>";
    EXPECT_FALSE(readStateDocument(deep.data(), deep.size()).has_value());
}

//==================================================================================================
// The writer

/** The synth of the worked example: two parameters, programs, a three-byte state block. */
class ExampleInstrument : public FakeInstrument
{
public:
    ExampleInstrument() : FakeInstrument(1, 2, 2)
    {
        // These values are the ones the expected document writes as "0.5" and as the twenty-digit
        // text of 0.1.
        getParameters()[0]->setValue(0.5f);
        getParameters()[1]->setValue(0.1f);
    }
    const juce::String getName() const override { return "ExampleSynth"; }
    // Four programs, with the current one left at 0, which the document records as currentProgram.
    int getNumPrograms() override { return 4; }
    // The state block is always the three bytes whose encoding, "3.gI1X", was checked in the
    // encoding tests.
    void getStateInformation(juce::MemoryBlock& block) override { block.append("abc", 3); }
};

class StateDocument : public ::testing::Test
{
protected:
    // Console output stays off unless a test turns it on, so one test's logging does not reach the
    // next.
    void SetUp() override { consoleEnabled = false; }
    void TearDown() override
    {
        // Containers are destroyed before the console flag is reset, so anything they log while
        // closing still sees the test's setting.
        containers.clear();
        consoleEnabled = false;
    }

    Processor& makeContainer()
    {
        // In-process containers share the fixture's dialog script. The returned reference stays
        // valid until TearDown because each container lives on the heap behind its unique_ptr.
        containers.push_back(std::make_unique<InProcessContainer>());
        containers.back()->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        return *containers.back();
    }

    DialogScript script;

    std::vector<std::unique_ptr<Processor>> containers;
};

TEST_F(StateDocument, TheWorkedExampleComesOutByteForByte)
{
    // The worked example is the document of a container with the defaults (slots in helper
    // processes: nothing about them is written). Its plugin is put in place here, not loaded.
    containers.push_back(std::make_unique<Processor>());
    // A plain Processor, not the in-process one, so its defaults match the worked example.
    auto& container = *containers.back();
#if defined(_WIN32)
    // Each platform's path is written into the document as filePath, and the expected tree uses
    // the same string.
    const juce::String path = "D:\\Plugins\\ExampleSynth.dll";
#else
    const juce::String path = "/Plugins/ExampleSynth.so";
#endif
    // The instrument goes straight into slot 0 under the given path, with no file loaded, so the
    // saved bytes depend only on ExampleInstrument.
    PluginContainerTestAccess::install(container, 0, std::make_unique<ExampleInstrument>(), juce::File(path));

    // The framework's own writer, given the tree as the format describes it, is the reference.
    juce::XmlElement root("pluginData");
    auto* main = root.createNewChildElement("main_plugin");
    // The framework keeps attributes in insertion order, so this list fixes the order the
    // container's writer must follow.
    for (auto [name, value] : { std::pair { "activePlugin", "0" }, { "optionB0", "0" }, { "optionB1", "0" },
                                { "optionB2", "1" }, { "optionB3", "1" }, { "instanceName", "default instance" },
                                { "windowName", "PluginPendulum console" }, { "x", "-1" }, { "y", "-1" }, { "w", "-1" },
                                { "h", "-1" } })
        main->setAttribute(name, value);
    auto* plugin = root.createNewChildElement("plugin");
    for (auto [name, value] : { std::pair<const char*, juce::String> { "index", "0" }, { "filePath", path },
                                { "numInputs", "0" }, { "numOutputs", "2" }, { "name", "ExampleSynth" },
                                { "numParams", "2" }, { "currentProgram", "0" }, { "loadedPluginName", "ExampleSynth" },
                                { "binDataSize", "3" }, { "binData", "3.gI1X" } })
        plugin->setAttribute(name, value);
    // The plugin element has a child, so it is written as an open tag and not ended empty.
    auto* parameters = plugin->createNewChildElement("f_parameters");
    parameters->setAttribute("param0", "0.5");
    parameters->setAttribute("param1", "0.10000000149011611938");

    JUCE_BEGIN_IGNORE_WARNINGS_GCC_LIKE("-Wdeprecated-declarations")
    const auto expected = root.createDocument({}, false, true, "UTF-8", 60);
    JUCE_END_IGNORE_WARNINGS_GCC_LIKE

    const auto saved = textOf(saveOf(container));
    // Must match byte for byte. The spot checks below give a readable failure point for the
    // header, the open plugin tag and the self-closed parameters element.
    EXPECT_EQ(saved, expected);
    EXPECT_TRUE(saved.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<pluginData>\r\n  <main_plugin"));
    EXPECT_TRUE(saved.contains(" binData=\"3.gI1X\">"));
    EXPECT_TRUE(saved.contains(" param1=\"0.10000000149011611938\"/>"));
}

TEST_F(StateDocument, SaveLogsItsStepsAndTakesFreshSnapshots)
{
    // The console is turned on so the save's log lines can be captured.
    consoleEnabled = true;
    auto& container = makeContainer();
    ASSERT_TRUE(container.loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    // Lines logged before the save, such as those from loading, are counted so they can be removed
    // and only the save's own lines compared.
    const auto linesBefore = console_probe::lines().size();

    const auto saved = saveOf(container);
    auto lines = console_probe::lines();
    lines.removeRange(0, linesBefore);

    // The size comes from the snapshot the save has just refreshed, so it equals the state block
    // the save wrote.
    const auto stateSize = container.getRecoveryState(1)->stateData.getSize();
    const juce::StringArray expected { "default instance:getStateInformation",
                                       "binary data size: " + juce::String((int) stateSize),
                                       "default instance:bytes: " + juce::String((int) saved.getSize()),
                                       "default instance:ChildElements: 2",
                                       "default instance:destData bytes: " + juce::String((int) saved.getSize()) };
    // The exact lines, in order.
    EXPECT_EQ(lines, expected);

    // Every save replaces the snapshot with what the plugin holds then.
    EXPECT_FLOAT_EQ(container.getRecoveryState(1)->parameterValues[2], 0.1f);
    container.getPluginInstance(1)->getParameters()[2]->setValue(0.875f);
    saveOf(container);
    // A second save replaces the snapshot, so the edited value shows up there.
    EXPECT_FLOAT_EQ(container.getRecoveryState(1)->parameterValues[2], 0.875f);
    // The empty slot 0 has no snapshot.
    EXPECT_EQ(container.getRecoveryState(0), nullptr);
}

TEST_F(StateDocument, ADocumentWrittenByOneContainerRebuildsAnother)
{
    auto& source = makeContainer();

    // A plugin file and an instance name outside ASCII.
    FixtureFiles files;
    const auto folder = juce::File(files.freshCopy("PlainSynth")).getParentDirectory();
    // A folder name with a space, umlauts and a non-ASCII symbol, so filePath must round-trip
    // through UTF-8.
    const auto unusual = folder.getChildFile(juce::String::fromUTF8("Bühne ✓ Klänge"));
    ASSERT_TRUE(unusual.createDirectory());
    const auto plainPath = unusual.getChildFile(juce::File(FixtureFiles::path("PlainSynth")).getFileName());
    ASSERT_TRUE(juce::File(FixtureFiles::path("PlainSynth")).copyFileTo(plainPath));

    ASSERT_TRUE(source.loadPlugin(0, plainPath.getFullPathName(), {}));
    ASSERT_TRUE(source.loadPlugin(1, FixtureFiles::path("CrashPlainSynth"), {}));
    ASSERT_TRUE(source.setActivePlugin(1));
    source.setOption(Processor::optionAutoCrashRecovery, true);
    source.setOption(Processor::optionAutoSwitch, false);
    source.setOption(Processor::optionReloadCrashedPluginData, false);
    // Quotes and markup characters in the instance name must be escaped on writing and unescaped
    // on reading.
    source.setInstanceName(juce::String::fromUTF8("Bühne links \"A\" <&>"));

    auto& plain = *source.getPluginInstance(0);
    plain.setCurrentProgram(2);
    plain.getParameters()[1]->setValue(0.1f);
    plain.getParameters()[3]->setValue(0.3333f);
    // Zero bytes at the start, in the middle and at the end show that the state block is carried
    // by its count, not cut at a zero.
    const char zeros[] = { 0, 'x', 0, 0, 'y', 0 };
    giveUserData(plain, juce::MemoryBlock(zeros, sizeof(zeros)));
    source.getPluginInstance(1)->getParameters()[0]->setValue(0.25f);

    const auto saved = saveOf(source);

    auto& target = makeContainer();
    // Slot 0 starts out holding a different plugin, which the restore must replace.
    ASSERT_TRUE(target.loadPlugin(0, FixtureFiles::path("WideSynth"), {})); // replaced by the restore
    target.setStateInformation(saved.getData(), (int) saved.getSize());

    EXPECT_EQ(target.getActivePluginIndex(), 1);
    EXPECT_TRUE(target.getOption(Processor::optionAutoCrashRecovery));
    EXPECT_FALSE(target.getOption(Processor::optionAutoSwitch));
    EXPECT_FALSE(target.getOption(Processor::optionReloadCrashedPluginData));
    EXPECT_EQ(target.getInstanceName(), source.getInstanceName());
    EXPECT_EQ(target.getLoadedPluginName(0), "PlainSynth");
    EXPECT_EQ(target.getLoadedPluginName(1), "CrashPlainSynth");
    EXPECT_EQ(target.getPluginInstance(0)->getCurrentProgram(), 2);
    EXPECT_FLOAT_EQ(target.getPluginInstance(0)->getParameters()[1]->getValue(), 0.1f);
    EXPECT_FLOAT_EQ(target.getPluginInstance(0)->getParameters()[3]->getValue(), 0.3333f);
    EXPECT_FLOAT_EQ(target.getPluginInstance(1)->getParameters()[0]->getValue(), 0.25f);

    juce::MemoryBlock a, b;
    source.getPluginInstance(0)->getStateInformation(a);
    target.getPluginInstance(0)->getStateInformation(b);
    // Compares the whole state block, zero bytes included.
    EXPECT_EQ(a, b); // the state block, zero bytes included

    // Restored slots get fresh snapshots of what was applied.
    ASSERT_NE(target.getRecoveryState(0), nullptr);
    // The snapshot taken at restore equals what the plugin holds after the restore.
    EXPECT_EQ(target.getRecoveryState(0)->stateData, b);
    EXPECT_EQ(target.getRecoveryState(0)->programIndex, 2);

    // And the restored container writes the same document.
    EXPECT_EQ(textOf(saveOf(target)), textOf(saved));
}

//==================================================================================================
// The reading rules

struct ReadingCase
{
    const char* what;
    const char* document; // {PLAIN} and {WIDE} stand for fixture paths
    // Runs after the restore against the container, whose state before the restore is set up in
    // the test body.
    std::function<void(Processor&)> check;
};

// The case prints as its name, which keeps the registered test names readable and stable.
void PrintTo(const ReadingCase& c, std::ostream* os)
{
    *os << c.what;
}

class ReadingRules : public StateDocument, public ::testing::WithParamInterface<ReadingCase>
{
};

TEST_P(ReadingRules, DocumentsThatDifferFromTheWritersAreReadAsTheRulesSay)
{
    // Each case starts from the same container state: both slots loaded, slot 1 active, one option
    // turned on and the name "before". The checks compare against it.
    const auto& c = GetParam();
    auto& container = makeContainer();

    // Before: both slots loaded, slot 1 active, non-default options and name.
    ASSERT_TRUE(container.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    ASSERT_TRUE(container.loadPlugin(1, FixtureFiles::path("CrashPlainSynth"), {}));
    ASSERT_TRUE(container.setActivePlugin(1));
    container.setOption(Processor::optionAutoCrashRecovery, true);
    container.setInstanceName("before");

    // The placeholders become real fixture paths, so slots named in a document really load.
    auto document = juce::String(c.document)
                        .replace("{PLAIN}", FixtureFiles::path("PlainSynth"))
                        .replace("{WIDE}", FixtureFiles::path("WideSynth"));
    restore(container, document);
    c.check(container);

    // Whatever the document was, the container stays usable.
    EXPECT_TRUE(container.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    EXPECT_TRUE(container.setActivePlugin(0));
    juce::AudioBuffer<float> buffer(2, 128);
    juce::MidiBuffer midi;
    midi.addEvent(juce::MidiMessage::noteOn(1, 69, (juce::uint8) 100), 0);
    container.prepareToPlay(44100.0, 128);
    processLikeWrapper(container, buffer, midi);
    EXPECT_GT(buffer.getMagnitude(0, 0, 128), 0.01f);
}

INSTANTIATE_TEST_SUITE_P(
    StateDocument, ReadingRules,
    ::testing::Values(
        ReadingCase { "only main_plugin: options, name and active slot applied, slots emptied",
                      R"(<pluginData><main_plugin activePlugin="0" optionB0="0" optionB1="0" optionB2="0" optionB3="1" instanceName="after" separateProcesses="0"/></pluginData>)",
                      [](Processor& c) {
                          EXPECT_EQ(c.getActivePluginIndex(), 0);
                          EXPECT_FALSE(c.getOption(1));
                          EXPECT_FALSE(c.getOption(2));
                          EXPECT_EQ(c.getInstanceName(), "after");
                          // main_plugin alone names no slot, so both slots are emptied.
                          EXPECT_EQ(c.getPluginInstance(0), nullptr);
                          EXPECT_EQ(c.getPluginInstance(1), nullptr);
                      } },
        ReadingCase { "no main_plugin: options, name and active slot kept, unnamed slot emptied",
                      R"(<pluginData><plugin index="0" filePath="{WIDE}"/></pluginData>)",
                      [](Processor& c) {
                          // Without main_plugin, the active slot, options and name remain as set
                          // before.
                          EXPECT_EQ(c.getActivePluginIndex(), 1);
                          EXPECT_TRUE(c.getOption(1));
                          EXPECT_EQ(c.getInstanceName(), "before");
                          EXPECT_EQ(c.getLoadedPluginName(0), "WideSynth");
                          // Slot 1 is emptied because no plugin element names it.
                          EXPECT_EQ(c.getPluginInstance(1), nullptr);
                      } },
        ReadingCase { "short main_plugin: missing options read as 0, name kept",
                      R"(<pluginData><main_plugin a="1" b="1"/></pluginData>)",
                      [](Processor& c) {
                          EXPECT_EQ(c.getActivePluginIndex(), 1);
                          // main_plugin's attributes are read by position, not by name. Here a
                          // gives the active slot as 1 and b gives option 0 as 1, while options
                          // with no attribute read as 0.
                          EXPECT_TRUE(c.getOption(0));
                          EXPECT_FALSE(c.getOption(1));
                          EXPECT_FALSE(c.getOption(3));
                          EXPECT_EQ(c.getInstanceName(), "before");
                          EXPECT_TRUE(c.getRunInSeparateProcesses()); // not in the document: the default
                          // Option 0 and separate processes are turned back off, so the shared
                          // check after the case loads in process like the other cases.
                          c.setOption(0, false);
                          c.setRunInSeparateProcesses(false);
                      } },
        ReadingCase { "attributes of plugin in another order, names with a prefix, unknown children",
                      R"(<pluginData><other/><main_plugin:x activePlugin="1" o0="0" o1="0" o2="1" o3="1" n="x" separateProcesses="0"/><unknown index="0"/><plugin:y loadedPluginName="" binData="0." binDataSize="9" index="1" filePath="{PLAIN}"><f_parameters zz="0.125" aa="0.5"/></plugin:y></pluginData>)",
                      [](Processor& c) {
                          // n, the sixth attribute, is read as the instance name because of its
                          // position. The elements other and unknown are skipped.
                          EXPECT_EQ(c.getInstanceName(), "x");
                          // The unknown element's index does not count, so slot 0 is emptied.
                          EXPECT_EQ(c.getPluginInstance(0), nullptr);
                          // An empty binData with a binDataSize of 9 still loads the plugin.
                          EXPECT_EQ(c.getLoadedPluginName(1), "PlainSynth");
                          // f_parameters values are also read by position: zz as parameter 0 and
                          // aa as parameter 1.
                          EXPECT_FLOAT_EQ(c.getPluginInstance(1)->getParameters()[0]->getValue(), 0.125f);
                          EXPECT_FLOAT_EQ(c.getPluginInstance(1)->getParameters()[1]->getValue(), 0.5f);
                      } },
        ReadingCase { "two plugin elements for one slot: the second wins",
                      R"(<pluginData><plugin index="0" filePath="{PLAIN}"/><plugin index="0" filePath="{WIDE}"/></pluginData>)",
                      [](Processor& c) {
                          // The later element for slot 0 replaces the earlier one, and slot 1 is
                          // emptied.
                          EXPECT_EQ(c.getLoadedPluginName(0), "WideSynth");
                          EXPECT_EQ(c.getPluginInstance(1), nullptr);
                      } },
        ReadingCase { "slot numbers the container does not have are ignored",
                      R"(<pluginData><main_plugin activePlugin="7" b0="0" b1="1" b2="1" b3="1"/><plugin index="5" filePath="{PLAIN}"/><plugin index="-1" filePath="{PLAIN}"/><plugin filePath="{PLAIN}"/></pluginData>)",
                      [](Processor& c) {
                          // Active slot 7 does not exist, so slot 1 stays active.
                          EXPECT_EQ(c.getActivePluginIndex(), 1);
                          // Indexes 5 and -1, and a missing index, all name no slot, so both slots
                          // are emptied.
                          EXPECT_EQ(c.getPluginInstance(0), nullptr);
                          EXPECT_EQ(c.getPluginInstance(1), nullptr);
                          EXPECT_TRUE(c.getRunInSeparateProcesses()); // not in the document: the default
                          c.setRunInSeparateProcesses(false);
                      } },
        ReadingCase { "a block that does not parse leaves the container untouched",
                      R"(<pluginData><main_plugin activePlugin="0" optionB0=)",
                      [](Processor& c) {
                          // A truncated document changes nothing: slots, active index, name and
                          // process setting stay as they were.
                          EXPECT_EQ(c.getActivePluginIndex(), 1);
                          EXPECT_EQ(c.getInstanceName(), "before");
                          EXPECT_EQ(c.getLoadedPluginName(0), "PlainSynth");
                          EXPECT_EQ(c.getLoadedPluginName(1), "CrashPlainSynth");
                          EXPECT_FALSE(c.getRunInSeparateProcesses());
                      } },
        ReadingCase { "a state block with an impossible size is not given to the plugin",
                      R"(<pluginData><plugin index="0" filePath="{PLAIN}" binData="-5.abcd" currentProgram="1"/></pluginData>)",
                      [](Processor& c) {
                          EXPECT_EQ(c.getLoadedPluginName(0), "PlainSynth");
                          // The plugin still loads and its program is still set, while the block
                          // with a negative count is dropped.
                          EXPECT_EQ(c.getPluginInstance(0)->getCurrentProgram(), 1);
                      } },
        ReadingCase { "another program's XML is read by its elements: it names no slot, so both are emptied, and the log says it was not ours",
                      R"(<?xml version="1.0" encoding="UTF-8"?><Preset name="Warm Pad"><Param id="cutoff" value="0.5"/></Preset>)",
                      [](Processor& c) {
                          // A foreign root element names no slot, so both slots are emptied. The
                          // active index and name are kept because there is no main_plugin.
                          EXPECT_EQ(c.getPluginInstance(0), nullptr);
                          EXPECT_EQ(c.getPluginInstance(1), nullptr);
                          EXPECT_EQ(c.getActivePluginIndex(), 1);
                          EXPECT_EQ(c.getInstanceName(), "before");
                          // The session log records the foreign root's name.
                          const auto log = session_log::currentFile().loadFileAsString();
                          EXPECT_TRUE(log.contains("not PluginPendulum's own document (its root is \"Preset\""))
                              << log.getLastCharacters(400);
                      } }),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST_F(StateDocument, OnlyTheFirstRestoreAfterASaveMovesTheConsole)
{
    consoleEnabled = true;
    auto& container = makeContainer();
    // Builds a document that places and titles the console window at the given x.
    const auto placed = [](int x) {
        return "<pluginData><main_plugin activePlugin=\"0\" optionB0=\"1\" optionB1=\"0\" optionB2=\"1\" optionB3=\"1\" "
               "instanceName=\"n\" windowName=\"Placed\" x=\""
             + juce::String(x) + "\" y=\"60\" w=\"500\" h=\"300\" separateProcesses=\"0\"/></pluginData>";
    };

    saveOf(container); // clears the flag left by any earlier test
    // The first restore after a save applies the window title and position.
    restore(container, placed(40));
    EXPECT_EQ(debugConsole->getTitle(), "Placed");
    EXPECT_EQ(debugConsole->getX(), 40);

    // A second restore without a save in between leaves the console where it is.
    restore(container, placed(80));
    EXPECT_EQ(debugConsole->getX(), 40);

    // A save re-arms the move, so the next restore places the console at 80.
    saveOf(container);
    restore(container, placed(80));
    EXPECT_EQ(debugConsole->getX(), 80);
    // Option 0, set to 1 by these documents, is turned back off for the next tests.
    container.setOption(0, false);
}

//==================================================================================================
// Restores from another thread, and before the host's first resume

TEST_F(StateDocument, ARestoreFromAnotherThreadRunsOnTheMessageThreadAndSavesGiveItBackMeanwhile)
{
    auto& source = makeContainer();
    ASSERT_TRUE(source.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    source.getPluginInstance(0)->getParameters()[2]->setValue(0.625f);
    const auto saved = saveOf(source);

    // Never prepared, as when a host restores before its first resume.
    auto& target = makeContainer(); // never prepared: the host restores before its first resume
    juce::MemoryBlock echoed;
    // Both calls run on a thread other than the message thread, the way a host may call them.
    std::thread host([&] {
        target.setStateInformation(saved.getData(), (int) saved.getSize());
        target.getStateInformation(echoed);
    });
    host.join();

    // The restore is handed to the message thread and not applied yet.
    EXPECT_TRUE(target.isRestorePending());
    // A save made while the restore is pending gives back the pending document unchanged.
    EXPECT_EQ(echoed, saved);
    EXPECT_EQ(target.getPluginInstance(0), nullptr);

    // Pumping the message thread applies the restore.
    ASSERT_TRUE(panel_probe::pumpUntil([&] { return !target.isRestorePending(); }));
    ASSERT_NE(target.getPluginInstance(0), nullptr);
    EXPECT_FLOAT_EQ(target.getPluginInstance(0)->getParameters()[2]->getValue(), 0.625f);

    // The host's first resume then prepares it at the host's values.
    std::thread resume([&] { target.prepareToPlay(48000.0, 300); });
    resume.join();
    EXPECT_EQ(target.getPluginInstance(0)->getSampleRate(), 48000.0);
    EXPECT_EQ(target.getPluginInstance(0)->getBlockSize(), 300);
    EXPECT_EQ(textOf(saveOf(target)), textOf(saved));
}

TEST_F(StateDocument, TheLatestDocumentWins)
{
    auto& source = makeContainer();
    ASSERT_TRUE(source.loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    const auto withPlain = saveOf(source);
    ASSERT_TRUE(source.loadPlugin(0, FixtureFiles::path("WideSynth"), {}));
    const auto withWide = saveOf(source);

    auto& target = makeContainer();
    // Two restores given in a row from a host thread. After pumping, only the later document must
    // be in effect.
    std::thread host([&] {
        target.setStateInformation(withPlain.getData(), (int) withPlain.getSize());
        target.setStateInformation(withWide.getData(), (int) withWide.getSize());
    });
    host.join();
    ASSERT_TRUE(panel_probe::pumpUntil([&] { return !target.isRestorePending(); }));
    // Pumps any messages the restore queued, so a stale one would show before the check.
    console_probe::pumpMessages(); // and whatever the restore handed on
    EXPECT_EQ(target.getLoadedPluginName(0), "WideSynth");

    // One handed over, then one given on the message thread: the later one stays.
    std::thread again([&] { target.setStateInformation(withPlain.getData(), (int) withPlain.getSize()); });
    again.join();
    target.setStateInformation(withWide.getData(), (int) withWide.getSize());
    ASSERT_TRUE(panel_probe::pumpUntil([&] { return !target.isRestorePending(); }));
    console_probe::pumpMessages(); // a handed-over restore still queued would come now
    EXPECT_EQ(target.getLoadedPluginName(0), "WideSynth");
    EXPECT_FALSE(target.isRestorePending());
}
} // namespace
