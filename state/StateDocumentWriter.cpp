// The state document's text, from the records the container hands over.
#include "state/StateDocumentWriter.h"

#include "console/ConsoleGlobals.h"
#include "crashwatch/AudioProcessorState.h"
#include "crashwatch/CrashWatchDog.h"
#include "state/MemoryBlockBase64.h"
#include "state/ParameterValueText.h"
#include "state/XmlDocumentText.h"

// Writes the slot's attributes, then gives the element an "f_parameters" child only when the
// snapshot has parameter values; otherwise the "plugin" element is closed empty.
void StateDocumentWriter::writePluginElement(XmlDocumentText& xml, int slot, const AudioProcessorState& state)
{
    const auto numParameters = state.parameterValues.size();
    const auto& block = state.stateData;

    xml.beginElement("plugin");
    xml.attribute("index", slot);
    xml.attribute("filePath", state.filePath);
    xml.attribute("numInputs", state.numInputs);
    xml.attribute("numOutputs", state.numOutputs);
    xml.attribute("name", state.displayName);
    xml.attribute("numParams", numParameters);
    // The "currentProgram" attribute is left out when programIndex is -1.
    if (state.programIndex != -1)
        xml.attribute("currentProgram", state.programIndex);
    xml.attribute("loadedPluginName", state.pluginName);
    // binDataSize is the raw byte count of the state block. binData is given the block's encoded
    // length and a writer that base-64 encodes the block into the destination.
    xml.attribute("binDataSize", (int) block.getSize());
    xml.rawAttribute("binData", memory_block_base64::encodedLength(block.getSize()),
                     [&](char* dest) { memory_block_base64::encode(block.getData(), block.getSize(), dest); });
    consolePrint("binary data size: " + juce::String((juce::int64) block.getSize()));

    if (numParameters > 0)
    {
        xml.openChildren();
        xml.beginElement("f_parameters");

        // The attributes are named param0, param1, … in index order, one per value, each formatted
        // by parameterValueText.
        for (int i = 0; i < numParameters; ++i)
            xml.attribute(("param" + juce::String(i)).toRawUTF8(), parameterValueText(state.parameterValues.getUnchecked(i)));

        // The "f_parameters" child ends empty, then closeElement ends the enclosing "plugin"
        // element.
        xml.endEmptyElement();
        xml.closeElement();
    }
    else
    {
        xml.endEmptyElement();
    }
}

void StateDocumentWriter::write(const StateDocumentRecords& records, juce::MemoryBlock& destData)
{
    const auto& name = records.instanceName;
    // The size estimate is 4096 bytes, plus, for each written slot, its encoded state length and
    // 40 bytes per parameter. A slot with 100 parameters adds 4000 bytes beside its state.
    size_t expected = 4096;

    for (const auto& source : records.slots)
        if (source != nullptr)
            expected += memory_block_base64::encodedLength(source->stateData.getSize())
                      + (size_t) source->parameterValues.size() * 40;

    juce::MemoryBlock document;
    // An empty destData is written directly. Otherwise the document is built in a separate block
    // and inserted at offset 0 further down, so destData's existing bytes end up after it.
    const bool writeInPlace = destData.isEmpty();
    auto& target = writeInPlace ? destData : document;

    XmlDocumentText xml(target, expected);
    xml.beginElement("pluginData");
    xml.openChildren();

    xml.beginElement("main_plugin");
    xml.attribute("activePlugin", records.activePlugin);
    for (int option = 0; option < StateDocumentRecords::numOptions; ++option)
        xml.attribute(("optionB" + juce::String(option)).toRawUTF8(), records.options[(size_t) option] ? 1 : 0);
    xml.attribute("instanceName", name);

    // This flag is cleared on every save, whether or not a console window exists.
    consoleBoundsRestored = false;

    // Without a console window, the windowName, x, y, w and h attributes are all left out.
    if (debugConsole != nullptr)
    {
        xml.attribute("windowName", debugConsole->getTitle());
        xml.attribute("x", debugConsole->getX());
        xml.attribute("y", debugConsole->getY());
        xml.attribute("w", debugConsole->getWidth());
        xml.attribute("h", debugConsole->getHeight());
    }
    // Read by name, after the attributes read by position; written only when off (the default is
    // on), so that a document of a container with the defaults is the same as before the option
    // existed.
    if (!records.separateProcesses)
        xml.attribute("separateProcesses", 0);
    // Last, and only when on: readers that take the attributes by position, and documents
    // written without it, stay as they were.
    if (records.hotStandby)
        xml.attribute("hotStandby", 1);
    // The watch period is written only when it differs from CrashWatchDog::periodMs.
    if (records.watchPeriodMs != CrashWatchDog::periodMs)
        xml.attribute("watchPeriodMs", records.watchPeriodMs);
    if (records.outputHealth)
        xml.attribute("outputHealth", 1);
    if (records.notifyWhenClosed)
        xml.attribute("notifyWhenClosed", 1);
    xml.endEmptyElement();

    // The count starts at 1 for "main_plugin", and each written slot adds one. It is only logged.
    int children = 1;

    for (int slot = 0; slot < (int) records.slots.size(); ++slot)
    {
        // Null slots are skipped, but the index attribute keeps the slot number, so a document
        // holding only the second slot says index="1".
        if (const auto& source = records.slots[(size_t) slot])
        {
            writePluginElement(xml, slot, *source);
            ++children;
        }
    }

    xml.closeElement();
    xml.finish();
    // The byte count is read after finish(), so it covers the whole document.
    const auto documentBytes = xml.bytesWritten();

    consolePrint(name + ":bytes: " + juce::String((juce::int64) documentBytes));
    consolePrint(name + ":ChildElements: " + juce::String(children));

    if (!writeInPlace)
        destData.insert(document.getData(), document.getSize(), 0);

    consolePrint(name + ":destData bytes: " + juce::String((juce::int64) destData.getSize()));
}
