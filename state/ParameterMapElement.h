#pragma once

#include "params/ParameterMap.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

namespace pendulum::state
{
/**
    A slot's parameter map in the state document: an element "parameter_map" of its own, with the
    plugin's parameter count it was made for and one "link" per host parameter that reaches a
    parameter of the plugin:

        <parameter_map pluginParams="37">
          <link host="0" param="3"/>
        </parameter_map>

    A document without the element keeps the map the slot makes itself. What a document holds is
    untrusted: a map made for another parameter count is not used (the plugin changed since), and
    a link out of range, repeated or malformed is left out and told in `problem`.

    Threading: plain functions, any thread.
*/
struct ParameterMapElement
{
    static constexpr const char* tagName = "parameter_map";

    static std::unique_ptr<juce::XmlElement> write(const pendulum::params::ParameterMap& map);

    /** The map for a slot whose host list has `hostCount` entries and whose plugin has
        `pluginCount` parameters, or nothing when the element does not fit that plugin. */
    static std::optional<pendulum::params::ParameterMap> read(const juce::XmlElement& element, int hostCount,
                                                              int pluginCount, juce::String& problem);
};
} // namespace pendulum::state
