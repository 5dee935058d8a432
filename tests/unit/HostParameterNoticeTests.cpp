// When a VST3 or LV2 host is told that the forwarded parameters' titles changed: only when the
// titles it would read differ from those it was told of, never for a switch between two copies of
// one plugin or for a crashed plugin's recovery.
#include <gtest/gtest.h>

#include "container/HostParameterNotice.h"

#include <vector>

namespace
{
using pendulum::container::HostParameterNotice;

struct Step
{
    const char* what;
    std::vector<const char*> titles; // what the host would read now
    bool told;
};

TEST(HostParameterNotices, TheHostIsToldOnlyWhenTheTitlesItWouldReadChanged)
{
    // Slots 0 and 1 both hold a synth with Cutoff and Gain; then slot 1 gets another synth.
    const std::vector<Step> steps {
        { "the first plugin of the project", { "Cutoff", "Gain" }, true },
        { "asked again with nothing changed", { "Cutoff", "Gain" }, false },
        { "a switch to the same synth in the other slot", { "Cutoff", "Gain" }, false },
        { "the crashed synth reloaded in that slot", { "Cutoff", "Gain" }, false },
        { "another synth loaded into the active slot", { "Volume", "Tune" }, true },
        { "a switch back to the first synth", { "Cutoff", "Gain" }, true },
        { "the active slot emptied: numbered titles", { "Parameter 1", "Parameter 2" }, true },
        { "a plugin that renamed one parameter", { "Parameter 1", "Gain" }, true },
    };
    HostParameterNotice notice;
    for (const auto& step : steps)
    {
        juce::StringArray titles;
        for (auto* title : step.titles)
            titles.add(title);
        EXPECT_EQ(notice.namesChanged(titles), step.told) << step.what;
    }
}
} // namespace
