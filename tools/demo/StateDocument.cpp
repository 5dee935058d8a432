/*
 * Builds, as one string, the XML state document that fills PluginPendulum's two slots, and turns
 * it into the byte vector given as a chunk. stateDocument writes the container's settings as
 * attributes of main_plugin, followed by one plugin element per slot from slotElement. Free text
 * passes through escaped because it goes inside double-quoted attributes.
 */
#include "StateDocument.h"

#include <cstdio>

namespace pendulum::demo
{

namespace
{
std::string escaped(const std::string& text)
{
    std::string out;
    for (char c : text)
    {
        switch (c)
        {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

std::string flag(bool value)
{
    return value ? "1" : "0";
}

std::string slotElement(int index, const SlotContent& slot)
{
    std::string element = "<plugin index=\"" + std::to_string(index) + "\" filePath=\"" + escaped(slot.path) + "\"";
    // Without a gain the element closes itself; with one, param0 carries it to four decimals, so
    // 0.5 is written as 0.5000.
    if (!slot.gain)
        return element + "/>";

    char value[32];
    std::snprintf(value, sizeof(value), "%.4f", static_cast<double>(*slot.gain));
    return element + "><f_parameters param0=\"" + value + "\"/></plugin>";
}
} // namespace

std::string stateDocument(const ContainerSettings& settings, const SlotContent& slot0, const SlotContent& slot1)
{
    // hotStandby and watchPeriodMs are written only when true or above 0, so an unset period
    // leaves the container's default in place.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<pluginData>"
           "<main_plugin activePlugin=\"" + std::to_string(settings.activeSlot) + "\""
           " optionB0=\"" + flag(settings.showConsole) + "\""
           " optionB1=\"" + flag(settings.autoCrashRecovery) + "\""
           " optionB2=\"" + flag(settings.autoSwitch) + "\""
           " optionB3=\"" + flag(settings.reloadCrashedPluginData) + "\""
           " instanceName=\"" + escaped(settings.instanceName) + "\""
           // Written either way: a document without it runs its slots in helper processes.
           + " separateProcesses=\"" + flag(settings.separateProcesses) + "\""
           + (settings.hotStandby ? " hotStandby=\"1\"" : "")
           + (settings.watchPeriodMs > 0 ? " watchPeriodMs=\"" + std::to_string(settings.watchPeriodMs) + "\"" : "") + "/>"
           + slotElement(0, slot0) + slotElement(1, slot1) + "</pluginData>";
}

std::vector<unsigned char> bytesOf(const std::string& text)
{
    return { text.begin(), text.end() };
}

} // namespace pendulum::demo
