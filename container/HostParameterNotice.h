#pragma once

#include <juce_core/juce_core.h>

namespace pendulum::container
{
/**
    When a VST3 or LV2 host is told that the forwarded parameters changed their names and texts.

    The host's list of parameters never changes (1024 forwarded parameters, fixed IDs); what they
    address does: the parameters of the active slot's plugin. The host is told, through the
    framework's display update with "parameter info changed" (a VST3 host hears a change of
    parameter titles), only when the names it would read now differ from those it was last told
    of. So a switch between two slots holding the same plugin, or the recovery of a crashed plugin,
    tells it nothing: several hosts handle a change of titles badly, in the middle of a song least
    of all. A VST 2 host is not told this way: it reads the names when it shows them.

    Threading: message thread only (the container asks after every change of a slot; reading the
    1024 titles then is cheap next to the change itself).
*/
class HostParameterNotice
{
public:
    /**
        True when the host must be told: the titles it would read now (the active plugin's
        parameter names, in the host's order) differ from those it was last told of, or it was
        never told. The titles are compared, not the plugin: another plugin may come to live at a
        freed plugin's address.
    */
    bool namesChanged(const juce::StringArray& titles);

private:
    juce::StringArray toldNames;
    bool told = false;
};
} // namespace pendulum::container
