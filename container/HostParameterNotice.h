#pragma once

namespace pendulum::container
{
/**
    When a VST3 or LV2 host is told that the forwarded parameters changed their names and texts.

    The host's list of parameters never changes (1024 forwarded parameters, fixed IDs); what they
    address does: the parameters of the active slot's plugin. Whenever that plugin is another one
    than when the host was last told (a load into the active slot, an unload, a switch, a restore),
    the container tells the host once, through the framework's display update with "parameter
    info changed", which a VST3 host hears as a change of parameter titles. A VST 2 host is not
    told this way: it reads the names when it shows them, and its calls stay as they always were.

    Threading: message thread only (the container calls it after every change of a slot).
*/
class HostParameterNotice
{
public:
    /** True when the plugin and slot differ from the last ones asked about: the caller tells its host. */
    bool sourceChanged(const void* activePlugin, int activeSlot) noexcept;

private:
    const void* toldPlugin = nullptr;
    int toldSlot = -1;
};
} // namespace pendulum::container
