// What the host's parameter list reaches in a slot: maps by index and by name, their edits, their
// element in the state document, and the record of live values a standby or a reloaded plugin is
// given.
#include <gtest/gtest.h>

#include "params/LiveParameterRecord.h"
#include "params/ParameterMap.h"
#include "state/ParameterMapElement.h"

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

namespace
{
using pendulum::params::LiveParameterRecord;
using pendulum::params::ParameterMap;
using pendulum::state::ParameterMapElement;
// The sentinel for "reaches nothing": target() and source() return it for unlinked and
// out-of-range indices, and link() takes it to unlink a host parameter.
constexpr int none = ParameterMap::none;

// Lists each host parameter's plugin target in host order, so a whole map compares against one
// vector; byIndex(4, 2) gives { 0, 1, none, none }.
std::vector<int> targets(const ParameterMap& map)
{
    std::vector<int> result;
    for (int h = 0; h < map.hostCount(); ++h)
        result.push_back(map.target(h));
    return result;
}

// Plain strings: the framework's leak check counts its own string arrays still alive in static
// tables when the program ends.
struct NameCase
{
    const char* what;
    std::vector<const char*> host;
    std::vector<const char*> plugin;
    // One entry per host parameter: the plugin index it should reach, or none.
    std::vector<int> expected;
};

// The StringArray is built only while a test runs, so none outlives the program in the static case
// table.
juce::StringArray names(const std::vector<const char*>& list)
{
    juce::StringArray result;
    for (auto* name : list)
        result.add(name);
    return result;
}

// Found by argument lookup, so gtest prints the case's description instead of its raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.what; }

class MapsByName : public testing::TestWithParam<NameCase>
{
};

TEST_P(MapsByName, LinkEachHostParameterToItsCounterpartOrToNothing)
{
    const auto& c = GetParam();
    const auto map = ParameterMap::byName(names(c.host), names(c.plugin));
    EXPECT_EQ(targets(map), c.expected) << c.what;
    // The inverse agrees, and no plugin parameter is reached twice.
    std::vector<int> reached(c.plugin.size(), 0);
    for (int h = 0; h < map.hostCount(); ++h)
        if (const int p = map.target(h); p != none)
        {
            ++reached[p];
            // Every link must read back the same way: the plugin parameter's source is the host
            // parameter that targets it.
            EXPECT_EQ(map.source(p), h) << c.what;
        }
    for (int p = 0; p < c.plugin.size(); ++p)
        EXPECT_LE(reached[p], 1) << c.what << ", plugin parameter " << p;
}

// In the partial case, host "Cutoff" does not take "Filter Cutoff", "Resonance" matches exactly at
// 4, "Gain" and "Attack" match loosely at 2 and 3. In the exact case, host "Gain" claims plugin 0
// first, leaving "GAIN" to host "gain". In the repeated case, empty names never link and the
// second "Mix" finds plugin 1 already taken.
INSTANTIATE_TEST_SUITE_P(
    Table, MapsByName,
    testing::Values(
        NameCase { "the same plugin", { "Cutoff", "Resonance", "Gain" }, { "Cutoff", "Resonance", "Gain" }, { 0, 1, 2 } },
        NameCase { "another plugin, partly matching: the fallback's Gain has another index",
                   { "Cutoff", "Resonance", "Gain", "Attack" },
                   { "Volume", "Filter Cutoff", "gain", "ATTACK", "Resonance" },
                   { none, 4, 2, 3 } },
        NameCase { "nothing matching", { "Cutoff", "Gain" }, { "Volume", "Tune", "Mix" }, { none, none } },
        NameCase { "an exact name wins over a loose one, wherever it stands",
                   { "gain", "Gain" }, { "Gain", "GAIN" }, { 1, 0 } },
        NameCase { "punctuation and case are loose", { "Env. Attack", "LFO-Rate" }, { "lfo rate", "env attack" }, { 1, 0 } },
        NameCase { "empty and repeated names", { "", "Mix", "Mix" }, { "", "Mix" }, { none, 1, none } },
        NameCase { "a plugin without parameters", { "Gain" }, {}, { none } },
        NameCase { "more plugin parameters than host ones", { "B" }, { "A", "B", "C" }, { 1 } }));

// byIndex links host h to plugin h for every index both sides have; the rest of the longer side
// reaches nothing.
TEST(ParameterMaps, ByIndexReachesTheParametersBothHave)
{
    EXPECT_EQ(targets(ParameterMap::byIndex(4, 2)), (std::vector<int> { 0, 1, none, none }));
    EXPECT_TRUE(ParameterMap::byIndex(4, 2).isByIndex());
    EXPECT_EQ(targets(ParameterMap::byIndex(2, 5)), (std::vector<int> { 0, 1 }));
    EXPECT_EQ(ParameterMap::byIndex(2, 5).source(4), none);
    // Out of range asks reach nothing.
    const auto map = ParameterMap::byIndex(2, 2);
    // 2 is one past the last host index; 1 << 30 checks that a large index is refused rather than
    // used.
    for (int h : { -1, 2, 1 << 30 })
        EXPECT_EQ(map.target(h), none);
    for (int p : { -1, 2 })
        EXPECT_EQ(map.source(p), none);
}

TEST(ParameterMaps, AnEditMovesAPluginParameterWithoutEverReachingItTwice)
{
    auto map = ParameterMap::byIndex(3, 3);
    // Host 2 loses its link because parameter 2 may have only one source, and plugin parameter 0,
    // host 0's old target, becomes unreached.
    ASSERT_TRUE(map.link(0, 2)); // parameter 2 moves from host 2 to host 0
    EXPECT_EQ(targets(map), (std::vector<int> { 2, 1, none }));
    EXPECT_EQ(map.source(2), 0);
    EXPECT_EQ(map.source(0), none);
    EXPECT_FALSE(map.isByIndex());
    // Unlinking leaves only host 0 -> 2, so the count drops to 1.
    ASSERT_TRUE(map.link(1, none));
    EXPECT_EQ(map.source(1), none);
    EXPECT_EQ(map.linkCount(), 1);
    // Refused, and nothing changes.
    const auto before = map;
    // Host -1 and 3 and plugin 3 are out of range, and -2 is not the none sentinel.
    for (auto [h, p] : { std::pair { -1, 0 }, { 3, 0 }, { 0, 3 }, { 0, -2 } })
        EXPECT_FALSE(map.link(h, p)) << h << " -> " << p;
    EXPECT_EQ(map, before);
}

TEST(ParameterMapDocument, ARoundTripKeepsEveryLink)
{
    auto map = ParameterMap::byName({ "Cutoff", "Resonance", "Gain", "Attack" }, { "Volume", "gain", "Resonance" });
    // Host 3 ("Attack") matched nothing by name, so this edited link must also survive the
    // document.
    map.link(3, 0);
    const auto element = ParameterMapElement::write(map);
    juce::String problem;
    const auto text = element->toString(juce::XmlElement::TextFormat().withoutHeader());
    const auto parsed = juce::parseXML(text);
    ASSERT_NE(parsed, nullptr);
    // The counts given here are the map's own sizes, so the read accepts the document.
    const auto back = ParameterMapElement::read(*parsed, 4, 3, problem);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, map);
    EXPECT_TRUE(problem.isEmpty()) << problem;
}

struct DocumentCase
{
    const char* what;
    const char* xml;
    bool used;
    // used tells whether read returns a map at all; problem is the exact text read reports, empty
    // when nothing was wrong.
    std::vector<int> expected; // for 3 host parameters and a plugin of 2
    const char* problem;
};

void PrintTo(const DocumentCase& c, std::ostream* os) { *os << c.what; }

class ParameterMapDocuments : public testing::TestWithParam<DocumentCase>
{
};

TEST_P(ParameterMapDocuments, WhatADocumentHoldsIsCheckedBeforeItIsUsed)
{
    const auto& c = GetParam();
    const auto element = juce::parseXML(c.xml);
    ASSERT_NE(element, nullptr) << c.what;
    juce::String problem;
    // The problem is filled even when a map is returned, for links it had to leave out.
    const auto map = ParameterMapElement::read(*element, 3, 2, problem);
    ASSERT_EQ(map.has_value(), c.used) << c.what;
    if (map)
        EXPECT_EQ(targets(*map), c.expected) << c.what;
    EXPECT_EQ(problem, juce::String(c.problem)) << c.what;
}

// A count that differs from the plugin's, or no count at all, refuses the whole document. In the
// last case only host 0 -> 1 and host 2 -> 0 are kept: the second link for host 0 and host 1 -> 1
// (plugin 1 already reached) are repeats; 3, -1, plugin 2, "1x", the overflowing number and the
// missing host are left out too, 8 in all.
INSTANTIATE_TEST_SUITE_P(
    Table, ParameterMapDocuments,
    testing::Values(
        DocumentCase { "well formed", R"(<parameter_map pluginParams="2"><link host="2" param="0"/></parameter_map>)", true,
                       { none, none, 0 }, "" },
        DocumentCase { "no links: nothing is reached", R"(<parameter_map pluginParams="2"/>)", true, { none, none, none }, "" },
        DocumentCase { "made for another version of the plugin", R"(<parameter_map pluginParams="5"/>)", false, {},
                       "made for a plugin with other parameters" },
        DocumentCase { "no count", R"(<parameter_map><link host="0" param="0"/></parameter_map>)", false, {},
                       "made for a plugin with other parameters" },
        DocumentCase { "another element", R"(<f_parameters pluginParams="2"/>)", false, {}, "not a parameter map" },
        DocumentCase { "links out of range, repeated, malformed",
                       R"(<parameter_map pluginParams="2"><link host="0" param="1"/><link host="0" param="0"/>)"
                       R"(<link host="1" param="1"/><link host="3" param="0"/><link host="-1" param="0"/>)"
                       R"(<link host="1" param="2"/><link host="1x" param="0"/><link host="99999999999" param="0"/>)"
                       R"(<link param="0"/><link host="2" param="0"/></parameter_map>)",
                       true, { 1, none, 0 }, "8 links left out" }));

TEST(LiveParameters, AStandbyIsGivenWhatItMissedAndAReloadWhatCameAfterTheSave)
{
    LiveParameterRecord record;
    // With 64 marks to a word, 130 parameters need three words, so 129 sits in the third and 5 in
    // the first.
    record.resize(130); // three words of marks
    EXPECT_TRUE(std::isnan(record.value(5)));
    EXPECT_FALSE(record.hasPending());

    ASSERT_TRUE(record.set(129, 0.25f));
    ASSERT_TRUE(record.set(5, 0.5f));
    ASSERT_TRUE(record.set(5, 0.75f)); // the later value wins
    std::vector<std::pair<int, float>> given;
    // Pending values come out in index order, not the order they were set, and each parameter once
    // with its latest value.
    EXPECT_EQ(record.takePending([&](int p, float v) { given.emplace_back(p, v); }), 2);
    EXPECT_EQ(given, (std::vector<std::pair<int, float>> { { 5, 0.75f }, { 129, 0.25f } }));
    EXPECT_EQ(record.takePending([](int, float) {}), 0); // taken once

    record.markSaved(); // the save holds both
    ASSERT_TRUE(record.set(64, 0.1f));
    given.clear();
    EXPECT_EQ(record.forEachSinceSave([&](int p, float v) { given.emplace_back(p, v); }), 1);
    EXPECT_EQ(given, (std::vector<std::pair<int, float>> { { 64, 0.1f } }));
    // Walking what changed since the save clears nothing, unlike takePending, so 64 is still
    // pending as well.
    EXPECT_EQ(record.forEachSinceSave([](int, float) {}), 1); // still since the save until the next one
    EXPECT_TRUE(record.hasPending());
}

TEST(LiveParameters, ValuesOutOfRangeOrNotNumbersAreRefusedOrClamped)
{
    LiveParameterRecord record;
    record.resize(4);
    for (int p : { -1, 4, 1 << 30 })
        EXPECT_FALSE(record.set(p, 0.5f)) << p;
    // A NaN is refused and leaves the unset value, itself NaN, in place.
    EXPECT_FALSE(record.set(0, std::nanf("")));
    EXPECT_TRUE(std::isnan(record.value(0)));
    // Finite values outside 0..1 and infinities are clamped, not refused: 7 reads back as 1 and
    // minus infinity as 0.
    EXPECT_TRUE(record.set(1, 7.0f));
    EXPECT_TRUE(record.set(2, -std::numeric_limits<float>::infinity()));
    EXPECT_EQ(record.value(1), 1.0f);
    EXPECT_EQ(record.value(2), 0.0f);
    EXPECT_TRUE(std::isnan(record.value(4)));

    // Growing past the limit stops at maxParameters; the last index below it is still usable.
    record.resize(LiveParameterRecord::maxParameters + 100);
    EXPECT_EQ(record.size(), LiveParameterRecord::maxParameters);
    EXPECT_FALSE(record.set(LiveParameterRecord::maxParameters, 0.5f));
    EXPECT_TRUE(record.set(LiveParameterRecord::maxParameters - 1, 0.5f));
}

TEST(LiveParameters, AValueSetWhileTheStandbyIsGivenThePendingOnesIsNeverLost)
{
    // A host thread automates while another gives the standby what it missed: whatever the
    // interleaving, the standby ends with every parameter's last value.
    constexpr int parameters = 200;
    constexpr int rounds = 2000;
    LiveParameterRecord record;
    record.resize(parameters);
    // -1 is never set, so a parameter whose last value was never given keeps a value that differs
    // from the record's.
    std::vector<float> standby(parameters, -1.0f);
    std::atomic<bool> done { false };
    std::thread host([&] {
        // The step 1 + r % 7 touches a different subset each round; round 7 uses step 1, so every
        // parameter is set at least once.
        for (int r = 1; r <= rounds; ++r)
            for (int p = 0; p < parameters; p += 1 + r % 7)
                record.set(p, (float) r / rounds);
        done = true;
    });
    while (!done)
        record.takePending([&](int p, float v) { standby[p] = v; });
    host.join();
    // After the join, one last take delivers whatever was set after the loop's final take.
    record.takePending([&](int p, float v) { standby[p] = v; });
    for (int p = 0; p < parameters; ++p)
        EXPECT_EQ(standby[p], record.value(p)) << "parameter " << p;
}
} // namespace
