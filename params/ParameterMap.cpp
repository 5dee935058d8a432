/*
 * Builds and edits the two-way link between host parameter indexes and plugin parameter indexes.
 * targets is the primary data, and sources is its inverse by plugin index. byIndex and byName fill
 * targets and then rebuild sources from it. link() edits both directly, so each plugin parameter
 * keeps at most one source.
 */
#include "params/ParameterMap.h"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace pendulum::params
{
ParameterMap ParameterMap::byIndex(int hostCount, int pluginCount)
{
    ParameterMap map;
    map.plugin = std::max(0, pluginCount);
    // Host parameters beyond the plugin's count stay unlinked: with 5 host parameters and 3 plugin
    // ones, targets becomes 0, 1, 2, none, none.
    map.targets.assign((size_t) std::max(0, hostCount), none);
    for (int i = 0; i < std::min(map.hostCount(), map.plugin); ++i)
        map.targets[(size_t) i] = i;
    map.rebuildSources();
    return map;
}

juce::String ParameterMap::looseName(const juce::String& name)
{
    juce::String loose;
    // Lower-cases first, then keeps letters and digits only: "Q-2" and "q 2" both become "q2".
    for (auto c : name.toLowerCase())
        if (juce::CharacterFunctions::isLetterOrDigit(c))
            loose << juce::String::charToString(c);
    return loose;
}

ParameterMap ParameterMap::byName(const juce::StringArray& hostNames, const juce::StringArray& pluginNames)
{
    ParameterMap map;
    map.plugin = pluginNames.size();
    map.targets.assign((size_t) hostNames.size(), none);
    // Marks plugin parameters already claimed, so the loose pass does not index them again.
    std::vector<bool> taken((size_t) pluginNames.size(), false);

    // Exact names first, over the whole list, so that a loose match never takes a parameter that
    // another host parameter names exactly. Plugins with thousands of parameters exist: each pass
    // indexes the plugin's names once. Equal names are taken in the plugin's order; an empty name
    // matches nothing.
    const auto pass = [&](auto&& key) {
        std::unordered_map<std::string, std::vector<int>> byKey;
        // Walking from the highest index down leaves the lowest index at the back of each list. If
        // plugin parameters 2 and 7 are both named "Gain", the list holds 7 then 2, so the first
        // host "Gain" gets 2 and the next gets 7.
        for (int p = pluginNames.size(); --p >= 0;)
            if (!taken[(size_t) p])
                if (auto k = key(pluginNames[p]); k.isNotEmpty())
                    byKey[k.toStdString()].push_back(p); // last first, taken from the back
        for (int h = 0; h < hostNames.size(); ++h)
        {
            // Skips host parameters already matched by the exact pass.
            if (map.targets[(size_t) h] != none)
                continue;
            const auto wanted = key(hostNames[h]);
            if (wanted.isEmpty())
                continue;
            auto found = byKey.find(wanted.toStdString());
            if (found == byKey.end() || found->second.empty())
                continue;
            const int p = found->second.back();
            found->second.pop_back();
            map.targets[(size_t) h] = p;
            taken[(size_t) p] = true;
        }
    };
    pass([](const juce::String& name) { return name; });
    // byKey is built afresh in this pass without the taken parameters, so an exact match is never
    // given away.
    pass([](const juce::String& name) { return looseName(name); });
    map.rebuildSources();
    return map;
}

int ParameterMap::target(int hostIndex) const noexcept
{
    if (hostIndex < 0 || hostIndex >= hostCount())
        return none;
    return targets[(size_t) hostIndex];
}

int ParameterMap::source(int pluginIndex) const noexcept
{
    if (pluginIndex < 0 || pluginIndex >= plugin)
        return none;
    return sources[(size_t) pluginIndex];
}

bool ParameterMap::link(int hostIndex, int pluginIndex)
{
    // none (-1) passes the lower bound on purpose, because it means "unlink".
    if (hostIndex < 0 || hostIndex >= hostCount() || pluginIndex < none || pluginIndex >= plugin)
        return false;
    // The plugin parameter this host parameter reached loses its source first.
    if (const int old = targets[(size_t) hostIndex]; old != none)
        sources[(size_t) old] = none;
    if (pluginIndex != none)
    {
        // A plugin parameter reached from another host parameter is taken from it, so that host
        // parameter then reaches nothing.
        if (const int other = sources[(size_t) pluginIndex]; other != none)
            targets[(size_t) other] = none;
        sources[(size_t) pluginIndex] = hostIndex;
    }
    targets[(size_t) hostIndex] = pluginIndex;
    return true;
}

void ParameterMap::rebuildSources()
{
    // sources is rebuilt from scratch whenever targets is filled as a whole, for example in
    // byIndex and byName.
    sources.assign((size_t) plugin, none);
    for (int h = 0; h < hostCount(); ++h)
        if (const int t = targets[(size_t) h]; t != none)
            sources[(size_t) t] = h;
}

int ParameterMap::linkCount() const noexcept
{
    return (int) std::count_if(targets.begin(), targets.end(), [](int t) { return t != none; });
}

bool ParameterMap::isByIndex() const noexcept
{
    // For 5 host parameters and 3 plugin ones, only the targets 0, 1, 2, none, none pass this
    // check.
    for (int h = 0; h < hostCount(); ++h)
        if (targets[(size_t) h] != (h < plugin ? h : none))
            return false;
    return true;
}
} // namespace pendulum::params
