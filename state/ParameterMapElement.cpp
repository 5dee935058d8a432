/*
 * Saves a host-to-plugin parameter map as an XML element and reads it back. write records the
 * plugin's parameter count and one "link" child for each host slot that has a target. read rejects
 * the whole element when the tag or the recorded count does not match. Otherwise it keeps each
 * valid, non-conflicting link and counts the rest in problem, still returning the map.
 */
#include "state/ParameterMapElement.h"

namespace pendulum::state
{
using pendulum::params::ParameterMap;

namespace
{
/** A whole decimal number in [low, high], or nothing. */
std::optional<int> wholeNumber(const juce::XmlElement& element, const char* name, int low, int high)
{
    if (!element.hasAttribute(name))
        return std::nullopt;
    const auto text = element.getStringAttribute(name).trim();
    // Only a leading minus is allowed: "5-3" has its last '-' at index 1 and is refused, while
    // "-5" gets through to the range check. Ten characters fit easily in the 64-bit value that is
    // read.
    if (text.isEmpty() || text.length() > 10 || !text.containsOnly("-0123456789") || text.lastIndexOfChar('-') > 0)
        return std::nullopt;
    const auto value = text.getLargeIntValue();
    if (value < low || value > high)
        return std::nullopt;
    return (int) value;
}
} // namespace

std::unique_ptr<juce::XmlElement> ParameterMapElement::write(const ParameterMap& map)
{
    auto element = std::make_unique<juce::XmlElement>(tagName);
    element->setAttribute("pluginParams", map.pluginCount());
    for (int h = 0; h < map.hostCount(); ++h)
        if (const int p = map.target(h); p != ParameterMap::none)
        {
            auto* link = element->createNewChildElement("link");
            link->setAttribute("host", h);
            link->setAttribute("param", p);
        }
    return element;
}

std::optional<ParameterMap> ParameterMapElement::read(const juce::XmlElement& element, int hostCount, int pluginCount,
                                                      juce::String& problem)
{
    problem.clear();
    if (!element.hasTagName(tagName))
    {
        problem = "not a parameter map";
        return std::nullopt;
    }
    const auto madeFor = wholeNumber(element, "pluginParams", 0, std::numeric_limits<int>::max());
    // A missing or unreadable count is refused just as a different count is.
    if (!madeFor || *madeFor != pluginCount)
    {
        problem = "made for a plugin with other parameters";
        return std::nullopt;
    }

    auto map = ParameterMap::byIndex(hostCount, pluginCount);
    // Every host is unlinked first, so a host with no link child ends up with none rather than
    // whatever byIndex gave it.
    for (int h = 0; h < hostCount; ++h)
        map.link(h, ParameterMap::none);

    std::vector<bool> hostSeen((size_t) std::max(0, hostCount), false);
    int skipped = 0;
    for (auto* link : element.getChildWithTagNameIterator("link"))
    {
        const auto host = wholeNumber(*link, "host", 0, hostCount - 1);
        const auto param = wholeNumber(*link, "param", 0, pluginCount - 1);
        // Links that repeat a host or point at a parameter already taken are skipped, so the first
        // one wins. With hostCount 0 no host passes its range check, so hostSeen is never indexed.
        if (!host || !param || hostSeen[(size_t) *host] || map.source(*param) != ParameterMap::none)
        {
            ++skipped;
            continue;
        }
        hostSeen[(size_t) *host] = true;
        map.link(*host, *param);
    }
    // The map is still returned when links were left out; problem only reports how many.
    if (skipped > 0)
        problem = juce::String(skipped) + (skipped == 1 ? " link left out" : " links left out");
    return map;
}
} // namespace pendulum::state
