#pragma once

#include <juce_core/juce_core.h>

#include <vector>

namespace pendulum::params
{
/**
    How the host's list of parameters reaches one slot's plugin: for each host parameter, the
    plugin's own parameter it moves, or none.

    The host sees one list that does not change when the slots switch. A slot holding the same
    plugin as the one that list was taken from maps by index; a slot holding another plugin maps by
    name: an exact match first, then a match of the names' letters and digits without case or
    punctuation ("Filter Cutoff" and "filter-cutoff"). Each of the plugin's parameters is reached
    from at most one host parameter, and a host parameter without a counterpart reaches nothing:
    it is never sent to an unrelated parameter.

    Threading: a map is plain data. It is built and edited on the message thread and published to
    the audio thread as a whole (the owner swaps it while no block reads it); target() is noexcept,
    allocates nothing and takes no lock.
*/
class ParameterMap
{
public:
    static constexpr int none = -1;

    ParameterMap() = default;

    /** Host parameter i moves the plugin's parameter i, for the first `count` parameters. */
    static ParameterMap byIndex(int hostCount, int pluginCount);

    /** Host parameters matched to the plugin's by name (see the class notes). */
    static ParameterMap byName(const juce::StringArray& hostNames, const juce::StringArray& pluginNames);

    /** The name as the loose match compares it: lower case letters and digits only. */
    static juce::String looseName(const juce::String& name);

    /** The plugin's parameter that host parameter `hostIndex` moves, or none (also out of range). */
    int target(int hostIndex) const noexcept;

    /** The host parameter that moves the plugin's parameter `pluginIndex`, or none. */
    int source(int pluginIndex) const noexcept;

    /** Links a host parameter to a plugin parameter (none unlinks it). A plugin parameter that was
        reached from another host parameter is taken from it. False, and no change, out of range. */
    bool link(int hostIndex, int pluginIndex);

    int hostCount() const noexcept { return (int) targets.size(); }
    int pluginCount() const noexcept { return plugin; }
    int linkCount() const noexcept;

    /** True when every host parameter i below the plugin's count moves parameter i and no other link exists. */
    bool isByIndex() const noexcept;

    bool operator==(const ParameterMap& other) const noexcept { return plugin == other.plugin && targets == other.targets; }
    bool operator!=(const ParameterMap& other) const noexcept { return !(*this == other); }

private:
    void rebuildSources();

    std::vector<int> targets; // by host index
    std::vector<int> sources; // by plugin index: the inverse of targets
    int plugin = 0;
};
} // namespace pendulum::params
