// The container's editor and control panel, worked through its real controls: the children and
// their look, every click, the instance name, the program choosers, the status lines painted
// after a crash, and refreshes that the processor asks for from another thread.
#include "console/ConsoleGlobals.h"
#include "console/KWDebugConsoleWindow.h"
#include "container/PluginContainerAudioProcessor.h"
#include "hosting/EffectHandle.h"
#include "hosting/MyHostAudioProcessorEditor.h"
#include "hosting/HostedEditorWindow.h"
#include "isolation/IsolatedPluginInstance.h"
#include "support/ConsoleProbe.h"
#include "support/ContainerTestAccess.h"
#include "support/CrashSupport.h"
#include "support/FakeInstrument.h"
#include "support/FixtureFiles.h"
#include "support/InProcessContainer.h"
#include "support/NativeWindowProbe.h"
#include "support/PanelProbe.h"
#include "support/Screenshot.h"
#include "support/ScriptedLoadDialogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <regex>
#include <thread>

namespace
{
using namespace panel_probe;
using Processor = PluginContainerAudioProcessor;

// The tests compare painted pixels and label colours against these four colours exactly, so they
// must be built from the same ARGB constants GUI paints with. White comes from the empty-status
// constant, yet the tests also expect it for frame outlines, button fills and toggle texts.
const juce::Colour background(GUI::backgroundArgb);
const juce::Colour white(GUI::emptyStatusArgb);
const juce::Colour red(GUI::crashedStatusArgb);
const juce::Colour green(GUI::okStatusArgb);

/** A column's title as the panel should show it: the slot counted from 1, a middle dot, the plugin. */
juce::String title(int slot, const juce::String& plugin)
{
    // Adds 1 to the 0-based slot, so title(0, "PlainSynth") gives "Slot 1", the separator and
    // "PlainSynth", while title(1, "empty") gives "Slot 2", the separator and "empty". The tests
    // compare frame texts with this string exactly.
    return "Slot " + juce::String(slot + 1) + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) + plugin;
}

/** An in-process instrument with named programs that counts the program changes it is asked for. */
class ProgramInstrument : public FakeInstrument
{
public:
    // The program names are moved in and the starting program is stored as given, without a range
    // check. A test that wants "the plugin already sits on program 1" passes 1 here rather than
    // calling setCurrentProgram, so setCalls stays 0.
    explicit ProgramInstrument(juce::StringArray programNames, int initialProgram = 0)
        : FakeInstrument(7, 2, 0), names(std::move(programNames)), program(initialProgram)
    {
    }

    // The program count is the length of the name list, so an empty list gives a plugin with zero
    // programs. The chooser tests use that case for the disabled "(no programs)" state.
    int getNumPrograms() override { return names.size(); }
    int getCurrentProgram() override { return program; }
    // This is the path the container and the panel's chooser take to change a program. Each call
    // is counted and its index recorded, so a test can prove that a pick reached the plugin
    // exactly once and that refreshes and list fills sent nothing.
    void setCurrentProgram(int index) override
    {
        ++setCalls;
        lastSet = index;
        program = index;
    }
    // JUCE's StringArray::operator[] returns an empty string for an index out of range, so asking
    // for a program past the list gives "" rather than failing.
    const juce::String getProgramName(int index) override { return names[index]; }

    /** A change the plugin makes by itself (its own editor, a MIDI program change). */
    void switchProgramItself(int index) { program = index; }
    // Only the name is replaced; nothing tells the host. The panel shows the new name only when a
    // refresh rebuilds the chooser's items.
    void renameProgram(int index, const juce::String& name) { names.set(index, name); }

    // The panel tests treat a non-zero count as a program sent by the panel.
    int setCalls = 0;
    // -100 is no index a program list can hold, so a failure message that prints it shows that
    // setCurrentProgram was never called.
    int lastSet = -100;

private:
    juce::StringArray names;
    int program;
};


/** WCAG 2 relative luminance of an opaque colour. */
double luminance(juce::Colour colour)
{
    // Maps an 8-bit sRGB channel to linear light. Channels at or below the 0.03928 threshold are
    // divided by 12.92, and brighter ones go through the 2.4 power curve. For example, 0 gives 0.0
    // and 255 gives ((1.0 + 0.055) / 1.055)^2.4 = 1.0.
    const auto linear = [](juce::uint8 channel) {
        const auto c = channel / 255.0;
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    // The three weights add up to 1, so pure white has luminance 1.0 and pure black 0.0. Green
    // counts most and blue least.
    return 0.2126 * linear(colour.getRed()) + 0.7152 * linear(colour.getGreen()) + 0.0722 * linear(colour.getBlue());
}

/** WCAG 2 contrast ratio of two opaque colours, from 1 to 21. */
double contrast(juce::Colour a, juce::Colour b)
{
    const auto la = luminance(a), lb = luminance(b);
    // Taking the max and min makes the argument order irrelevant. White on black gives (1.0 +
    // 0.05) / (0.0 + 0.05) = 21, and two equal colours give 1, which fixes the range. The tests
    // require 4.5 or more.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

class Panel : public ::testing::Test
{
protected:
    // The order matters: the global console flag is set before the container exists, and the
    // editor is opened on a container that already has its scripted dialogs and a prepared
    // playback state.
    void SetUp() override
    {
        consoleEnabled = true; // the log lines are read back from the console window
        container = makeContainer();
        editor = openEditor(*container);
    }

    // The editor is released before the container because a JUCE processor editor refers to its
    // processor. Reversing the two resets would leave the editor pointing at a freed processor
    // while it is destroyed.
    void TearDown() override
    {
        editor.reset();
        container.reset();
        consoleEnabled = false;
    }

    // Each container is an in-process one whose file and locate dialogs are answered by this
    // fixture's script. It is prepared at 44.1 kHz with 256-sample blocks before any test loads
    // into it. Tests that need a second container call this again.
    std::unique_ptr<Processor> makeContainer()
    {
        auto made = std::make_unique<InProcessContainer>();
        made->setLoadDialogs(std::make_shared<ScriptedLoadDialogs>(script));
        made->prepareToPlay(44100.0, 256);
        return made;
    }

    // Every control is looked up by name in the panel of the current editor. After the fixture
    // replaces `editor`, the helpers reach the new editor's panel.
    GUI& panel() { return panelOf(*editor); }
    // The occurrence argument counts, from 0 in creation order, the children that share one name.
    // Several controls (the status lines, the choosers, the frames) share a name and are told
    // apart only this way.
    template <typename T> T& get(const juce::String& name, int occurrence = 0) { return child<T>(panel(), name, occurrence); }

    // Both status lines are named "loadedPlugin1", so the slot number doubles as the occurrence
    // index.
    juce::Label& status(int slot) { return get<juce::Label>("loadedPlugin1", slot); }
    juce::TextButton& loadButton(int slot) { return get<juce::TextButton>(slot == 0 ? "plugin1LoadUnload" : "plugin1LoadUnload2"); }
    juce::TextButton& editButton(int slot) { return get<juce::TextButton>(slot == 0 ? "plugin1Edit" : "plugin1Edit2"); }
    juce::ToggleButton& activeToggle(int slot) { return get<juce::ToggleButton>(slot == 0 ? "activatePlugin1" : "activatePlugin2"); }
    juce::TextButton& unloadButton(int slot) { return get<juce::TextButton>(slot == 0 ? "pluginUnload0" : "pluginUnload1"); }
    // The two program choosers share one name and are told apart by occurrence, as the status
    // lines are.
    AudioPluginInstanceProgramComboBox& chooser(int slot) { return get<AudioPluginInstanceProgramComboBox>("new combo box", slot); }
    // The mapping is crossed: the first "new group" created sits at x 184 (the right column) and
    // the second at x 0, so slot 0's frame is occurrence 1.
    juce::GroupComponent& frame(int slot) { return get<juce::GroupComponent>("new group", slot == 0 ? 1 : 0); }


    /** Clicks "Load new" of the slot, the file dialog answering with the fixture's file. */
    void loadByClick(int slot, const juce::String& fixture)
    {
        // The scripted dialog answers the next "Load new" with this fixture's file. The ASSERT
        // that follows, inside a void helper, ends only this helper on failure; the calling test
        // carries on unless it checks for fatal failures itself.
        script.fileToChoose = juce::File(FixtureFiles::path(fixture));
        click(loadButton(slot));
        ASSERT_NE(container->getPluginInstance(slot), nullptr) << fixture;
    }

    /** Puts an in-process instrument into the slot and refreshes the editor as a load does. */
    ProgramInstrument& install(int slot, std::unique_ptr<ProgramInstrument> instrument)
    {
        // The reference is taken before the unique_ptr is moved into the container, since the
        // pointer is empty after the move. The instrument now belongs to the container, and the
        // reference stays usable only while the container holds it.
        auto& kept = *instrument;
        PluginContainerTestAccess::install(*container, slot, std::move(instrument));
        // The chooser is rebuilt and then the whole panel refreshed, in that order, so the panel
        // ends up in the state a real load leaves it in, with the list filled and the current
        // program selected.
        editor->refreshProgramChooser(slot);
        editor->refreshPanel();
        return kept;
    }

    // Each item is written as "id=text", which makes both the item IDs and the texts part of a
    // comparison. For example, a plugin whose first program is "Init" gives "1=0:Init": ID 1 for
    // program index 0.
    static juce::StringArray itemsOf(juce::ComboBox& box)
    {
        juce::StringArray items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add(juce::String(box.getItemId(i)) + "=" + box.getItemText(i));
        return items;
    }

    /**
        The slot's status line, in the picture: its text is painted in the label's colour, which
        reads at 4.5:1 or better on what is painted behind the label (a corner of it, where no
        letter lies).
    */
    void expectReadable(int slot, const juce::Image& image)
    {
        // The label's bounds are taken in the panel's coordinates. The panel sits at the editor's
        // origin, so they address the editor's picture directly.
        auto& label = status(slot);
        const auto area = label.getBounds();
        const auto text = label.findColour(juce::Label::textColourId);
        // The pixel one in from the top-left corner stands for the background behind the text,
        // since no letter reaches that corner.
        const auto behind = image.getPixelAt(area.getX() + 1, area.getY() + 1);
        SCOPED_TRACE(label.getText() + " in slot " + juce::String(slot));

        // Only an exact match counts, so antialiased edge pixels do not. At least one fully
        // coloured pixel of the text is needed, and the scan stops at the first one found.
        bool painted = false;
        for (int y = area.getY(); y < area.getBottom() && !painted; ++y)
            for (int x = area.getX(); x < area.getRight() && !painted; ++x)
                painted = image.getPixelAt(x, y) == text;

        EXPECT_TRUE(painted) << "no pixel of the line has its colour " << text.toDisplayString(true);
        // For example, the white status text on a black background would give 21. A status colour
        // closer to the background's luminance drops below 4.5 and fails here.
        EXPECT_GE(contrast(text, behind), 4.5) << text.toDisplayString(true) << " on " << behind.toDisplayString(true);
    }

    /** The last event's line shows the container's last event, which is this one, at its time. */
    void expectLastEvent(const juce::String& what)
    {
        // Checks three things: the event's text, that its timestamp lies within a minute of now,
        // and that the label shows the time as hours, minutes and seconds followed by a space and
        // the text. An event stamped 14:03:07 "playing slot 1" must read "14:03:07 playing slot
        // 1".
        const auto event = container->getLastEvent();
        EXPECT_EQ(event.text, what);
        EXPECT_LE(std::abs((juce::Time::getCurrentTime() - event.time).inSeconds()), 60.0) << "stamped now";
        EXPECT_EQ(get<juce::Label>("lastEvent").getText(), event.time.formatted("%H:%M:%S") + " " + what);
    }

    // The tests change this script between clicks: the file "Load new" is answered with (an empty
    // File means a cancelled dialog), the answer to the locate question, a callback run while the
    // dialog is open, and the list of the dialogs asked for.
    DialogScript script;
    std::unique_ptr<Processor> container;
    EditorPtr editor;
};

//==================================================================================================
// The children, their texts, places and look.

struct ChildRow
{
    // These are the same words kindOf returns, so a row's kind is compared with the computed one
    // as text.
    const char* kind; // group, text, toggle, label, chooser
    const char* name;
    int occurrence;
    const char* text;
    juce::Rectangle<int> bounds;
};

// Button covers both toggle and text buttons, whose captions come from getButtonText. Anything
// else shows "?", which no table row expects, so an unknown kind of child fails the text check.
juce::String shownText(juce::Component& component)
{
    if (auto* group = dynamic_cast<juce::GroupComponent*>(&component))
        return group->getText();
    if (auto* button = dynamic_cast<juce::Button*>(&component))
        return button->getButtonText();
    if (auto* label = dynamic_cast<juce::Label*>(&component))
        return label->getText();
    if (auto* box = dynamic_cast<juce::ComboBox*>(&component))
        return box->getText();
    return "?";
}

// The program chooser is tested before the plain ComboBox it is also an instance of (the tests
// pass it where a juce::ComboBox& is taken). The reverse order would report every chooser as
// "combo".
juce::String kindOf(juce::Component& component)
{
    if (dynamic_cast<juce::GroupComponent*>(&component) != nullptr)
        return "group";
    if (dynamic_cast<juce::ToggleButton*>(&component) != nullptr)
        return "toggle";
    if (dynamic_cast<juce::TextButton*>(&component) != nullptr)
        return "text";
    if (dynamic_cast<juce::Label*>(&component) != nullptr)
        return "label";
    if (dynamic_cast<AudioPluginInstanceProgramComboBox*>(&component) != nullptr)
        return "chooser";
    if (dynamic_cast<juce::ComboBox*>(&component) != nullptr)
        return "combo";
    return "?";
}

// The GUI is built on its own, with no processor or editor, so the rows give the panel's look as
// constructed, before any refresh.
TEST(PanelChildren, EveryChildInCreationOrderWithItsNameTextAndBounds)
{
    // The text is read before any other check so the last statement can compare it with the vendor
    // string.
    const auto about = GUI::aboutText();
    // The fixed layout first, in its order, at its places; then the strip below 384.
    const ChildRow table[] = {
        { "group", "new group", 0, "group", { 184, 64, 184, 200 } },
        { "group", "new group", 1, "group", { 0, 64, 184, 200 } },
        { "text", "plugin1LoadUnload", 0, "Load new", { 16, 112, 150, 24 } },
        { "label", "loadedPlugin1", 0, "Plugin1: <none>", { 16, 80, 150, 24 } },
        { "text", "plugin1Edit", 0, "Edit", { 16, 160, 150, 24 } },
        { "toggle", "activatePlugin1", 0, "Active", { 16, 232, 64, 24 } },
        { "text", "plugin1LoadUnload2", 0, "Load new", { 200, 112, 150, 24 } },
        { "label", "loadedPlugin1", 1, "Plugin2: <none>", { 210, 80, 150, 24 } },
        { "text", "plugin1Edit2", 0, "Edit", { 200, 160, 150, 24 } },
        { "toggle", "activatePlugin2", 0, "Active", { 200, 232, 64, 24 } },
        { "group", "new group", 2, "options", { 0, 264, 368, 120 } },
        { "toggle", "consoleB", 0, "Console ( global )", { 16, 280, 136, 24 } },
        { "toggle", "autoSwitchB", 0, "Auto-switch plugin", { 16, 328, 160, 24 } },
        { "toggle", "autoCrashRecoveryB", 0, "Auto crash recovery", { 16, 304, 160, 24 } },
        { "toggle", "reloadCrashedPluginDataB", 0, "Reload crashed plugin data", { 16, 352, 192, 24 } },
        { "group", "new group", 3, "Instance name", { 0, 0, 368, 61 } },
        { "chooser", "new combo box", 0, "", { 16, 200, 150, 24 } },
        { "chooser", "new combo box", 1, "", { 200, 200, 150, 24 } },
        { "label", "new label", 0, "Plugin Pendulum v" JucePlugin_VersionString, { 208, 280, 136, 24 } },
        { "label", "new label", 1, JucePlugin_ManufacturerWebsite "\n", { 184, 304, 190, 24 } },
        { "label", "instanceName", 0, "Instance name", { 16, 24, 336, 24 } },
        { "text", "pluginUnload0", 0, "Unload", { 96, 232, 72, 24 } },
        { "text", "pluginUnload1", 0, "Unload", { 280, 232, 72, 24 } },
        { "label", "lastEvent", 0, "", { 8, 386, 352, 36 } },
        { "label", "protection1", 0, "Slot 1: empty", { 8, 422, 172, 20 } },
        { "label", "protection2", 0, "Slot 2: empty", { 188, 422, 172, 20 } },
        { "toggle", "separateProcessesB", 0, "Run plugins in separate processes", { 16, 444, 336, 22 } },
        { "toggle", "hotStandbyB", 0, "Hot standby", { 16, 466, 150, 22 } },
        { "toggle", "outputHealthB", 0, "Health check", { 200, 466, 150, 22 } },
        { "combo", "watchPeriodB", 0, "Crash watch 1000 ms", { 16, 488, 200, 22 } },
        { "toggle", "notifyWhenClosedB", 0, "Notifications", { 224, 488, 136, 22 } },
    };

    GUI gui;
    // Checking the count first keeps the loop below from indexing children that do not exist.
    // Adding, removing or reordering a child means updating the table.
    ASSERT_EQ(gui.getNumChildComponents(), (int) std::size(table));
    EXPECT_EQ(gui.getBounds(), juce::Rectangle<int>(0, 0, 384, 600));

    for (int i = 0; i < (int) std::size(table); ++i)
    {
        const auto& row = table[i];
        auto& component = *gui.getChildComponent(i);
        SCOPED_TRACE(juce::String(i) + " " + row.name);
        EXPECT_EQ(component.getName(), row.name);
        // The child at creation index i must also be the one found by name and occurrence. This
        // proves that occurrence numbers follow creation order, which the fixture's status,
        // chooser and frame helpers depend on.
        EXPECT_EQ(&component, &child<juce::Component>(gui, row.name, row.occurrence));
        EXPECT_EQ(kindOf(component), row.kind);
        EXPECT_EQ(shownText(component), row.text);
        EXPECT_EQ(component.getBounds(), row.bounds);
        EXPECT_TRUE(component.isVisible());
    }

    // The about text is the address the host gets as the vendor string.
    EXPECT_EQ(about, juce::String(JucePlugin_Manufacturer) + "\n");
}

// Checks colours, fonts and editability as the constructor sets them, again on a bare GUI.
TEST(PanelChildren, LookOfTheChildren)
{
    GUI gui;

    for (int group = 0; group < 4; ++group)
    {
        auto& frame = child<juce::GroupComponent>(gui, "new group", group);
        EXPECT_EQ(frame.findColour(juce::GroupComponent::outlineColourId), white) << group;
        EXPECT_EQ(frame.findColour(juce::GroupComponent::textColourId), white) << group;
    }

    // The six text buttons share a white fill. The caption check only requires a colour other than
    // white; the contrast tests below measure real readability.
    for (auto name : { "plugin1LoadUnload", "plugin1Edit", "plugin1LoadUnload2", "plugin1Edit2", "pluginUnload0", "pluginUnload1" })
    {
        auto& button = child<juce::TextButton>(gui, name);
        EXPECT_EQ(button.findColour(juce::TextButton::buttonColourId), white) << name;
        // The caption must be readable on the white button.
        EXPECT_NE(button.findColour(juce::TextButton::textColourOffId), white) << name;
    }

    // The ten toggles draw their captions white on the panel's background.
    for (auto name : { "activatePlugin1", "activatePlugin2", "consoleB", "autoSwitchB", "autoCrashRecoveryB",
                       "reloadCrashedPluginDataB", "separateProcessesB", "hotStandbyB", "outputHealthB", "notifyWhenClosedB" })
        EXPECT_EQ(child<juce::ToggleButton>(gui, name).findColour(juce::ToggleButton::textColourId), white) << name;

    // The status lines and the last event's line are bold, to be read from a distance.
    struct LabelRow { const char* name; int occurrence; juce::Justification justification; bool bold; };
    // Each row names the label, its occurrence, its justification and whether it is bold. All of
    // them use 15 px text, black editing text and a transparent editing background, and none opens
    // for editing on a single click.
    for (const auto& row : { LabelRow { "loadedPlugin1", 0, juce::Justification::centred, true },
                             LabelRow { "loadedPlugin1", 1, juce::Justification::centred, true },
                             LabelRow { "new label", 0, juce::Justification::centredLeft, false },
                             LabelRow { "new label", 1, juce::Justification::centredLeft, false },
                             LabelRow { "instanceName", 0, juce::Justification::centred, false },
                             LabelRow { "lastEvent", 0, juce::Justification::centredLeft, true } })
    {
        auto& label = child<juce::Label>(gui, row.name, row.occurrence);
        SCOPED_TRACE(juce::String(row.name) + " " + juce::String(row.occurrence));
        EXPECT_EQ(label.getFont().getHeight(), 15.0f);
        EXPECT_EQ(label.getFont().isBold(), row.bold);
        EXPECT_EQ(label.getJustificationType(), row.justification);
        EXPECT_EQ(label.findColour(juce::Label::textWhenEditingColourId), juce::Colour(0xFF000000));
        EXPECT_EQ(label.findColour(juce::Label::backgroundWhenEditingColourId), juce::Colour(0x00000000));
        EXPECT_FALSE(label.isEditableOnSingleClick());
        // The instance name is skipped here because it is double-click editable and dark on white;
        // its own checks follow the loop.
        if (juce::String(row.name) != "instanceName")
        {
            EXPECT_FALSE(label.isEditableOnDoubleClick());
            EXPECT_EQ(label.findColour(juce::Label::textColourId), white);
        }
    }

    // The instance name is the only editable label. Losing focus keeps the typed text, which the
    // focus-lost instance-name test relies on.
    auto& name = child<juce::Label>(gui, "instanceName");
    EXPECT_TRUE(name.isEditableOnDoubleClick());
    EXPECT_FALSE(name.doesLossOfFocusDiscardChanges());
    EXPECT_EQ(name.findColour(juce::Label::backgroundColourId), white);
    EXPECT_NE(name.findColour(juce::Label::textColourId), white); // readable on its white field

    // Before any refresh both choosers are enabled and show the generic "(no choices)". After the
    // panel's first refresh an empty slot's chooser is disabled and says "(no programs)", as the
    // empty-container test shows.
    for (int slot = 0; slot < 2; ++slot)
    {
        auto& box = child<AudioPluginInstanceProgramComboBox>(gui, "new combo box", slot);
        EXPECT_FALSE(box.isTextEditable());
        EXPECT_EQ(box.getJustificationType(), juce::Justification::centredLeft);
        EXPECT_EQ(box.getTextWhenNothingSelected(), "");
        EXPECT_EQ(box.getTextWhenNoChoicesAvailable(), "(no choices)");
        EXPECT_TRUE(box.isEnabled()); // enabled until the first refresh
    }
}

// The editor is 368 wide while the panel is 384 wide, so the panel's right-most 16 pixels lie
// outside what the editor shows. The height is the 384-pixel layout plus the strip.
TEST_F(Panel, EditorShowsTheFixedLayoutWithTheStripBelowAndEveryControlLiesInIt)
{
    EXPECT_EQ(editor->getWidth(), 368);
    EXPECT_EQ(editor->getHeight(), 384 + GUI::stripHeight);
    EXPECT_EQ(panel().getBounds(), juce::Rectangle<int>(0, 0, 384, 600));

    // The fixed layout's children (the first 23) lie in its 368 x 384; the strip's below it.
    const juce::Rectangle<int> layout(0, 0, 368, 384);
    // Index 23 is the first strip child ("lastEvent") in the creation-order table, so children 0
    // to 22 are checked against the layout and the rest against the strip.
    const juce::Rectangle<int> strip(0, 384, 368, GUI::stripHeight);
    for (int i = 0; i < panel().getNumChildComponents(); ++i)
    {
        auto* control = panel().getChildComponent(i);
        auto bounds = control->getBounds();
        // The about label starts at x 184 and is 190 wide, ending at 374. Taking 6 off brings it
        // to 368, the layout's right edge.
        if (control == &get<juce::Label>("new label", 1)) // the about text runs 6 pixels past the edge
            bounds.setWidth(bounds.getWidth() - 6);
        EXPECT_TRUE((i < 23 ? layout : strip).contains(bounds)) << control->getName();
    }
}

//==================================================================================================
// The empty panel and the status lines.

TEST_F(Panel, EmptyContainerShowsEmptySlotsAndTicksNoSlotActive)
{
    // The editor is painted before any load, so the picture shows the empty panel.
    const auto image = paint(*editor);

    for (int slot = 0; slot < 2; ++slot)
    {
        SCOPED_TRACE(slot);
        EXPECT_EQ(status(slot).getText(), "Status: empty");
        EXPECT_EQ(status(slot).findColour(juce::Label::textColourId), white);
        EXPECT_EQ(editButton(slot).getButtonText(), "Edit");
        EXPECT_EQ(frame(slot).getText(), title(slot, "empty"));
        EXPECT_FALSE(editButton(slot).isEnabled());
        EXPECT_FALSE(activeToggle(slot).isEnabled());
        EXPECT_FALSE(unloadButton(slot).isEnabled());
        EXPECT_TRUE(loadButton(slot).isEnabled());
        EXPECT_FALSE(chooser(slot).isEnabled());
        EXPECT_EQ(chooser(slot).getNumItems(), 0);
        EXPECT_EQ(chooser(slot).getTextWhenNoChoicesAvailable(), "(no programs)");
    }

    // Slot 0 would play, but holds nothing: neither "Active" is ticked, no column highlighted.
    EXPECT_EQ(container->getActivePluginIndex(), 0);
    EXPECT_FALSE(activeToggle(0).getToggleState());
    EXPECT_FALSE(activeToggle(1).getToggleState());
    EXPECT_EQ(get<juce::Label>("instanceName").getText(), "default instance");
    EXPECT_EQ(get<juce::Label>("protection1").getText(), "Slot 1: empty");
    EXPECT_EQ(get<juce::Label>("protection2").getText(), "Slot 2: empty");

    // Dark grey where no control lies, also behind both columns.
    ASSERT_EQ(image.getWidth(), 368);
    // (1, 62) lies below the instance-name frame, which ends at y 61, and above both columns,
    // which start at y 64.
    EXPECT_EQ(image.getPixelAt(1, 62), background);
    // Both points lie inside a column where no control is placed, one right of slot 0's controls
    // at x 176 and one left of slot 1's at x 190. An empty panel gives neither column the active
    // fill.
    EXPECT_EQ(image.getPixelAt(190, 190), juce::Colour(0xFF333333)) << "between slot 1's controls";
    EXPECT_EQ(image.getPixelAt(176, 190), juce::Colour(0xFF333333)) << "between slot 0's controls";

    // A plugin in slot 0 makes it the playing one: ticked and highlighted.
    loadByClick(0, "PlainSynth");
    EXPECT_TRUE(activeToggle(0).getToggleState());
    EXPECT_FALSE(activeToggle(1).getToggleState());
    // After the load the same point in slot 0's column takes the active-column fill, which shows
    // that the highlight depends on a plugin being in the playing slot.
    EXPECT_EQ(paint(*editor).getPixelAt(176, 190), juce::Colour(GUI::activeColumnArgb));
    // The last-event line stays empty after a successful load, so a load is not recorded as an
    // event here.
    EXPECT_EQ(get<juce::Label>("lastEvent").getText(), "") << "nothing has happened yet";
}

TEST_F(Panel, CrashOfASlotShowsCrashedInRedAndRecoverAtTheNextPaint)
{
    // The loads go through the container rather than the panel. The container itself asks the
    // panel to refresh; the status texts, however, are read only after paint.
    container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    container->loadPlugin(1, FixtureFiles::path("CrashPlainSynth"), {});
    // Status lines are set while the editor paints, so every status check below is preceded by a
    // paint.
    paint(*editor);
    EXPECT_EQ(status(1).getText(), "Status: OK");
    EXPECT_EQ(status(1).findColour(juce::Label::textColourId), green);

    // makeCrash only puts the plugin in a crashed condition. Nothing is marked until the watchdog
    // ticks, and the ASSERT confirms that the tick did mark it.
    makeCrash(*container, 1);
    tickWatchdog();
    ASSERT_TRUE(container->isPluginCrashed(1));
    paint(*editor);

    EXPECT_EQ(status(1).getText(), "Status: CRASHED");
    EXPECT_EQ(status(1).findColour(juce::Label::textColourId), red);
    EXPECT_EQ(editButton(1).getButtonText(), "Recover");
    EXPECT_EQ(status(0).getText(), "Status: OK");
    EXPECT_EQ(status(0).findColour(juce::Label::textColourId), green);
    EXPECT_EQ(editButton(0).getButtonText(), "Edit");

    // "Recover" reloads the plugin instead of opening its editor.
    const auto lines = console_probe::linesOf([&] { click(editButton(1)); });
    // The log line counts slots from 0 ("index 1") and names the instance, unlike the panel's
    // titles, which count from 1.
    EXPECT_TRUE(lines.contains("Recovering plugin at index 1 in instance with name default instance.")) << lines.joinIntoString("\n");
    EXPECT_FALSE(lines.joinIntoString("\n").contains("openEditor")) << lines.joinIntoString("\n");
    EXPECT_FALSE(container->isPluginCrashed(1));
    ASSERT_NE(container->getPluginInstance(1), nullptr);

    paint(*editor);
    EXPECT_EQ(status(1).getText(), "Status: OK");
    EXPECT_EQ(editButton(1).getButtonText(), "Edit");
}

// A copy of the fixture is used so that moving the file away does not touch the shared fixture
// other tests load.
TEST_F(Panel, AMissingPluginOfTheProjectIsShownAndRecoveredWhenItsFileIsBack)
{
    FixtureFiles files;
    const auto path = files.freshCopy("PlainSynth");
    container->loadPlugin(1, path, {});
    juce::MemoryBlock project;
    // The project is saved while the plugin is loaded, so restoring it later names a plugin file
    // that is no longer there.
    container->getStateInformation(project);
    ASSERT_TRUE(juce::File(path).moveFileTo(juce::File(path + ".away")));

    // The project opens on a machine without the plugin; the user does not look for it.
    script.locateAnswer = LoadDialogs::LocateAnswer::no;
    // With the locate question answered "no", the restore leaves slot 1 marked missing rather than
    // empty.
    container->setStateInformation(project.getData(), (int) project.getSize());
    ASSERT_TRUE(container->isPluginMissing(1));
    paint(*editor);

    EXPECT_EQ(status(1).getText(), "Status: MISSING");
    EXPECT_EQ(status(1).findColour(juce::Label::textColourId), red);
    // The frame keeps the plugin's name taken from the project even though nothing is loaded, and
    // the protection line says "not loaded" rather than "empty".
    EXPECT_EQ(frame(1).getText(), title(1, "PlainSynth"));
    EXPECT_EQ(editButton(1).getButtonText(), "Recover");
    EXPECT_TRUE(editButton(1).isEnabled());
    EXPECT_TRUE(unloadButton(1).isEnabled());
    // A missing slot can be recovered or unloaded but not made active, since there is no plugin to
    // play.
    EXPECT_FALSE(activeToggle(1).isEnabled());
    EXPECT_EQ(get<juce::Label>("protection2").getText(), "Slot 2: not loaded");
    // The event line names the full path of the file that could not be found.
    expectLastEvent("slot 2: the plugin could not be loaded: " + path);
    expectReadable(1, paint(*editor));

    // The file is back: "Recover" loads it.
    ASSERT_TRUE(juce::File(path + ".away").moveFileTo(juce::File(path)));
    // Once the file is back, "Recover" on the missing slot loads it like a load by hand, and the
    // slot becomes selectable again.
    click(editButton(1));
    ASSERT_NE(container->getPluginInstance(1), nullptr);
    paint(*editor);
    EXPECT_EQ(status(1).getText(), "Status: OK");
    EXPECT_TRUE(activeToggle(1).isEnabled());
    EXPECT_EQ(get<juce::Label>("protection2").getText(), "Slot 2: inside the DAW");
}

//==================================================================================================
// Read on stage, at a glance: contrast, the active column, the titles and the last event.

TEST_F(Panel, EveryStatusReadsAtAContrastOfAtLeastFourAndAHalf)
{
    // Each step names the state, the action that makes it and the two expected status texts,
    // indexed by slot.
    struct Step
    {
        const char* what;
        std::function<void()> make;
        const char* statuses[2];
    };

    // The steps build on each other in array order: each make runs on the state the previous step
    // left, so moving or removing a step changes what the ones after it test.
    const Step steps[] = {
        { "empty", [] {}, { "Status: empty", "Status: empty" } },
        { "loaded", [&] {
              loadByClick(0, "PlainSynth");
              loadByClick(1, "CrashPlainSynth");
          },
          { "Status: OK", "Status: OK" } },
        { "inactive slot crashed", [&] {
              makeCrash(*container, 1);
              tickWatchdog();
          },
          { "Status: OK", "Status: CRASHED" } },
        { "crashed slot recovered and made active", [&] {
              // Recover is clicked first because the active toggle of a crashed slot is disabled;
              // after the recovery slot 1 becomes the playing slot.
              click(editButton(1));
              click(activeToggle(1));
          },
          { "Status: OK", "Status: OK" } },
        { "active slot crashed, nothing to switch to", [&] {
              // Auto-switch is turned off so the crash of the playing slot leaves slot 1 active
              // and crashed, which is the status that step checks.
              container->setOption(Processor::optionAutoSwitch, false);
              makeCrash(*container, 1);
              tickWatchdog();
          },
          { "Status: OK", "Status: CRASHED" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        // Each state is painted before it is read because the status lines are set at paint.
        step.make();
        const auto image = paint(*editor);
        for (int slot = 0; slot < 2; ++slot)
        {
            EXPECT_EQ(status(slot).getText(), step.statuses[slot]);
            EXPECT_TRUE(status(slot).getFont().isBold());
            expectReadable(slot, image);
        }
    }
}

// CrashPlainSynth goes in slot 0 so that the last step can crash the active slot and let the
// watchdog switch to slot 1.
TEST_F(Panel, ActiveColumnIsHighlightedAndTheHighlightFollowsEverySwitch)
{
    loadByClick(0, "CrashPlainSynth");
    loadByClick(1, "PlainSynth");

    // Where no control lies, left of each column's "Edit".
    const juce::Point<int> behind[] = { { 10, 160 }, { 194, 160 } };
    // Each check paints afresh. It expects the active column's fill at that column's point and the
    // plain background at the other's, with the frame outlines following the same split.
    const auto expectHighlighted = [&](int slot) {
        const auto image = paint(*editor);
        EXPECT_EQ(image.getPixelAt(behind[slot].x, behind[slot].y), juce::Colour(GUI::activeColumnArgb));
        EXPECT_EQ(image.getPixelAt(behind[1 - slot].x, behind[1 - slot].y), background);
        EXPECT_EQ(frame(slot).findColour(juce::GroupComponent::outlineColourId), juce::Colour(GUI::activeFrameArgb));
        EXPECT_EQ(frame(1 - slot).findColour(juce::GroupComponent::outlineColourId), juce::Colour(GUI::frameArgb));
    };

    {
        SCOPED_TRACE("slot 0 active after the loads");
        expectHighlighted(0);
    }
    {
        SCOPED_TRACE("Active of slot 1 clicked");
        click(activeToggle(1));
        expectHighlighted(1);
    }
    {
        SCOPED_TRACE("Active of slot 0 clicked");
        click(activeToggle(0));
        expectHighlighted(0);
    }
    {
        SCOPED_TRACE("slot 0 crashed, the watchdog switched to slot 1");
        makeCrash(*container, 0);
        tickWatchdog();
        // This relies on the container's default of switching away from a crashed active slot; the
        // ASSERT stops the test if the switch did not happen.
        ASSERT_EQ(container->getActivePluginIndex(), 1);
        expectHighlighted(1);
    }
}

TEST_F(Panel, ColumnTitlesCountSlotsFromOneAndTellTwoCopiesApart)
{
    // These literals spell out the same form title() builds, so the separator is checked directly
    // here as well.
    EXPECT_EQ(frame(0).getText(), juce::String(juce::CharPointer_UTF8("Slot 1 \xc2\xb7 empty")));
    EXPECT_EQ(frame(1).getText(), juce::String(juce::CharPointer_UTF8("Slot 2 \xc2\xb7 empty")));

    loadByClick(0, "PlainSynth");
    loadByClick(1, "PlainSynth");
    EXPECT_EQ(frame(0).getText(), juce::String(juce::CharPointer_UTF8("Slot 1 \xc2\xb7 PlainSynth")));
    EXPECT_EQ(frame(1).getText(), juce::String(juce::CharPointer_UTF8("Slot 2 \xc2\xb7 PlainSynth")));

    // The log keeps counting from 0.
    const auto lines = console_probe::linesOf([&] { click(unloadButton(1)); });
    EXPECT_TRUE(lines.contains("default instance:unloading plugin in index 1.")) << lines.joinIntoString("\n");
    EXPECT_EQ(frame(1).getText(), juce::String(juce::CharPointer_UTF8("Slot 2 \xc2\xb7 empty")));
}

TEST_F(Panel, LastEventLineTellsOfTheCrashTheSwitchAndTheRecovery)
{
    // Slot 0 holds the plugin that can crash and is active after the loads, so its crash leads to
    // a switch to slot 1.
    loadByClick(0, "CrashPlainSynth");
    loadByClick(1, "PlainSynth");

    // The watchdog marks slot 0 and switches to slot 1; the log still says index 0.
    makeCrash(*container, 0);
    const auto lines = console_probe::linesOf([] { tickWatchdog(); });
    EXPECT_TRUE(lines.contains("Warning: plugin at index 0 in instance with name default instance seems to have crashed"))
        << lines.joinIntoString("\n");
    expectLastEvent("slot 1 crashed: the plugin reported that it crashed; playing slot 2");

    // The line shows the whole event within its two lines, and its tooltip holds it too.
    auto& line = get<juce::Label>("lastEvent");
    // The tooltip repeats the whole line, including the timestamp, for the case where the text is
    // cut off on screen.
    EXPECT_EQ(line.getTooltip(), line.getText());
    // The text's width on one line must be at most twice the label's width, which is a rough
    // measure of fitting on the label's two lines.
    EXPECT_LE(line.getFont().getStringWidthFloat(line.getText()), 2.0f * (float) line.getWidth());
    EXPECT_TRUE(line.getTooltip().endsWith("slot 1 crashed: the plugin reported that it crashed; playing slot 2"));

    // "Recover" reloads it and says how long that took.
    click(editButton(0));
    ASSERT_FALSE(container->isPluginCrashed(0));
    const auto text = container->getLastEvent().text;
    // The reload time varies, so only the form is matched: "slot 1 reloaded in", one or more
    // digits, "ms in its default state".
    EXPECT_TRUE(std::regex_match(text.toStdString(), std::regex("slot 1 reloaded in [0-9]+ ms in its default state"))) << text;
    expectLastEvent(text);

    click(activeToggle(0));
    expectLastEvent("playing slot 1");

}

// When the inactive slot crashes, the playing slot stays 0 and the event has no "playing slot"
// part.
TEST_F(Panel, AnInactiveSlotsCrashIsTheLastEventWithoutASwitch)
{
    loadByClick(0, "PlainSynth");
    loadByClick(1, "CrashPlainSynth");
    makeCrash(*container, 1);
    tickWatchdog();
    EXPECT_EQ(container->getActivePluginIndex(), 0);
    expectLastEvent("slot 2 crashed: the plugin reported that it crashed");
}

TEST_F(Panel, ARecoveryThatCannotReloadThePluginSaysWhy)
{
    FixtureFiles files;
    const auto path = files.freshCopy("CrashPlainSynth");
    container->loadPlugin(1, path, {});
    // With auto recovery on, the watchdog tick that marks the crash also tries to reload. The file
    // is moved away first, so that reload fails.
    container->setOption(Processor::optionAutoCrashRecovery, true);
    makeCrash(*container, 1);
    ASSERT_TRUE(juce::File(path).moveFileTo(juce::File(path + ".away")));

    tickWatchdog(); // marks slot 1, cannot reload it and asks nobody
    ASSERT_TRUE(container->isPluginMissing(1));
    // The reason must be non-empty; otherwise the event check below would pass with a bare "slot
    // 2: ".
    ASSERT_TRUE(container->getMissingReason(1).isNotEmpty());
    expectLastEvent("slot 2: " + container->getMissingReason(1));
    expectReadable(1, paint(*editor));
    EXPECT_EQ(status(1).getText(), "Status: MISSING");
}

// Runs the same failed load once for each fixture named in the instantiation below.
class PanelRefusedFile : public Panel, public ::testing::WithParamInterface<const char*>
{
};

TEST_P(PanelRefusedFile, LoadNewOfAFileThatGivesNoInstrumentSaysSo)
{
    loadByClick(1, "PlainSynth");
    // The ASSERT makes sure the fixture file really exists, so a failure below comes from the
    // file's content, not from a wrong path.
    const auto file = juce::File(FixtureFiles::path(GetParam()));
    ASSERT_TRUE(file.existsAsFile());

    script.fileToChoose = file;
    click(loadButton(1));

    // The slot keeps its previous plugin, and the event names only the file's name, not its path
    // as a missing project plugin does.
    EXPECT_EQ(container->getLoadedPluginName(1), "PlainSynth") << "the slot keeps what it had";
    expectLastEvent("slot 2 could not be loaded: " + file.getFileName());
}

// Each fixture name is used as its test's name suffix, so these names must stay valid test name
// characters.
INSTANTIATE_TEST_SUITE_P(Panel, PanelRefusedFile, ::testing::Values("NotAPlugin", "NoEntryPoint", "StereoEffect"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(Panel, NoTwoControlsOverlapAndTheStripsControlsLieBelowEveryFrame)
{
    // Frames are split off because controls are meant to lie inside frames; only controls are
    // tested against each other, and frames only against other frames.
    juce::Array<juce::Component*> controls;
    juce::Array<juce::GroupComponent*> groups;
    for (auto* component : panel().getChildren())
    {
        if (auto* group = dynamic_cast<juce::GroupComponent*>(component))
            groups.add(group);
        else
            controls.add(component);
    }

    // Every pair of controls is tested once, with j running above i. Touching edges do not count,
    // since JUCE's intersects needs a shared area.
    for (int i = 0; i < controls.size(); ++i)
        for (int j = i + 1; j < controls.size(); ++j)
            EXPECT_FALSE(controls[i]->getBounds().intersects(controls[j]->getBounds()))
                << controls[i]->getName() << " and " << controls[j]->getName();

    for (auto* group : groups)
        for (int i = 0; i < groups.size(); ++i)
            if (groups[i] != group)
                EXPECT_FALSE(groups[i]->getBounds().intersects(group->getBounds())) << group->getText();

    // The strip's controls overlap no frame of the fixed layout and lie inside the editor.
    for (auto name : { "lastEvent", "protection1", "protection2", "separateProcessesB", "hotStandbyB",
                       "outputHealthB", "watchPeriodB" })
    {
        auto& control = get<juce::Component>(name);
        EXPECT_TRUE(editor->getLocalBounds().contains(control.getBounds())) << name;
        for (auto* group : groups)
            EXPECT_FALSE(control.getBounds().intersects(group->getBounds())) << name << " and " << group->getText();
    }
}

/**
    The room a control's text has, as the panel's look draws it (the framework's classic look), and
    the font it is drawn with, at `scale` times the panel's size: a toggle's text right of its tick
    box, a button's between its rounded ends, a label's inside its border (one line), a chooser's
    left of its arrow.
*/
struct TextRoom
{
    juce::Font font;
    float width = 0.0f;
    juce::String text;
};

// Only toggles, text buttons, choosers and labels get a room; any other child returns nullopt and
// is skipped by the callers. Sizes are the control's own width and height times the scale.
std::optional<TextRoom> textRoomOf(juce::Component& component, float scale)
{
    const auto w = (float) component.getWidth() * scale;
    const auto h = (float) component.getHeight() * scale;

    if (auto* toggle = dynamic_cast<juce::ToggleButton*>(&component))
    {
        // The font height is capped by the toggle's height. For consoleB (136 x 24) at scale 2 the
        // font is min(30, 36) = 30, the tick box roundToInt(33) = 33, and the room is 272 - 33 - 5
        // - 2 = 232.
        const auto fontSize = std::min(15.0f * scale, h * 0.75f);
        return TextRoom { juce::Font(fontSize), w - (float) juce::roundToInt(fontSize * 1.1f) - 5.0f - 2.0f,
                          toggle->getButtonText() };
    }
    if (auto* button = dynamic_cast<juce::TextButton*>(&component))
    {
        // For "Edit" (150 x 24) at scale 1 the font is min(15, 14.4) = 14.4 and the corner is 12.
        // The indent is min(roundToInt(8.64) = 9, 2 + 6 = 8) = 8, which leaves 150 - 16 = 134 for
        // the text.
        const juce::Font font(std::min(15.0f * scale, h * 0.6f));
        const auto corner = std::min(h, w) / 2.0f;
        const auto indent = std::min((float) juce::roundToInt(font.getHeight() * 0.6f), 2.0f + corner / 2.0f);
        return TextRoom { font, w - 2.0f * indent, button->getButtonText() };
    }
    if (auto* box = dynamic_cast<juce::ComboBox*>(&component))
    {
        const juce::Font font(std::min(15.0f * scale, h * 0.85f));
        // The arrow takes an area as wide as the box is high. For a chooser (150 x 24) at scale 1
        // this leaves 150 + 3 - 24 - 10 = 119 at a 15 px font.
        return TextRoom { font, w + 3.0f * scale - h - 10.0f * scale, box->getText() };
    }
    if (auto* label = dynamic_cast<juce::Label*>(&component))
    {
        // A label keeps its own font, scaled up, and loses its left and right borders; the measure
        // is a single line.
        auto font = label->getFont();
        font.setHeight(font.getHeight() * scale);
        const auto border = label->getBorderSize();
        return TextRoom { font, w - (float) (border.getLeft() + border.getRight()) * scale, label->getText() };
    }
    return std::nullopt;
}

TEST_F(Panel, EveryTextFitsItsControlAtOneAndTwoTimesTheSize)
{
    // Texts as long as they get: both slots loaded and shown, in their own processes and not.
    container->setRunInSeparateProcesses(false);
    loadByClick(0, "PlainSynth");
    loadByClick(1, "CrashPlainSynth");
    makeCrash(*container, 1);
    tickWatchdog();
    paint(*editor);
    ASSERT_EQ(status(1).getText(), "Status: CRASHED");
    EXPECT_EQ(editButton(1).getButtonText(), "Recover");

    // These are texts GUI produces for the protection lines and the watch chooser in states this
    // test does not reach, measured below in a protection label's room.
    juce::StringArray longest { GUI::protectionText(0, true, false), GUI::protectionText(1, true, true),
                                GUI::protectionText(1, false, false, true), GUI::watchPeriodText(1000) };

    for (const float scale : { 1.0f, 2.0f })
    {
        SCOPED_TRACE(scale);
        for (auto* component : panel().getChildren())
        {
            // Both are measured by other rules: the about text ends in a line break, and the last
            // event has two lines.
            if (component == &get<juce::Label>("new label", 1) || component == &get<juce::Label>("lastEvent"))
                continue; // the about text ends in a line break; the last event has two lines (below)
            const auto room = textRoomOf(*component, scale);
            if (!room.has_value())
                continue;

            // Two texts of the fixed layout are longer than their fixed places at the layout's
            // 15 px in the system's sans-serif face: the framework narrows them to fit. Their
            // whole text is what a screen reader names them.
            if (component == &get<juce::Label>("new label", 0)
                || component == &get<juce::Component>("reloadCrashedPluginDataB"))
            {
                // These two are allowed to overflow, but their accessible title must carry the
                // whole text.
                EXPECT_EQ(component->getTitle(), room->text) << component->getName();
                continue;
            }

            // The text must fit on one line in the room the framework's look leaves for it.
            EXPECT_LE(room->font.getStringWidthFloat(room->text), room->width) << component->getName() << ": " << room->text;
        }

        // The texts the strip's labels take in other states, in the protection labels' room.
        const auto room = textRoomOf(get<juce::Label>("protection1"), scale);
        ASSERT_TRUE(room.has_value());
        for (const auto& text : longest)
            EXPECT_LE(room->font.getStringWidthFloat(text), room->width) << text;

        // A real crash line, as long as they come, on the last event's two lines.
        const auto line = textRoomOf(get<juce::Label>("lastEvent"), scale);
        ASSERT_TRUE(line.has_value());
        const juce::String crash = "00:00:00 slot 1 crashed (segmentation fault (signal 11)); playing slot 2";
        // The 0.9 leaves a tenth of the two lines' room for the space lost where the text wraps
        // between words.
        EXPECT_LE(line->font.getStringWidthFloat(crash), 2.0f * line->width * 0.9f) << "room for the wrap";
    }
}

TEST_F(Panel, EveryControlHasATooltipAndANameThatSaysItsSlot)
{
    // Frames are skipped; every other child must be a SettableTooltipClient with a non-empty
    // one-sentence tip ending in a full stop, and must have a title.
    for (auto* component : panel().getChildren())
    {
        if (dynamic_cast<juce::GroupComponent*>(component) != nullptr)
            continue; // frames only frame
        SCOPED_TRACE(component->getName());
        auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(component);
        ASSERT_NE(tipped, nullptr);
        const auto tip = tipped->getTooltip();
        EXPECT_TRUE(tip.isNotEmpty());
        EXPECT_TRUE(tip.endsWithChar('.')) << tip;
        // With the final full stop dropped, any ". " left would mean a second sentence.
        EXPECT_FALSE(tip.dropLastCharacters(1).contains(". ")) << "one sentence: " << tip;
        EXPECT_TRUE(component->getTitle().isNotEmpty());
    }

    struct Named
    {
        juce::Component* control;
        const char* title;
    };
    // The slot's controls are titled with the slot counted from 1, so a screen reader can tell the
    // two columns apart.
    for (const auto& named : { Named { &loadButton(0), "Slot 1: Load new" }, Named { &loadButton(1), "Slot 2: Load new" },
                               Named { &editButton(0), "Slot 1: Edit" }, Named { &editButton(1), "Slot 2: Edit" },
                               Named { &chooser(0), "Slot 1: Program" }, Named { &chooser(1), "Slot 2: Program" },
                               Named { &activeToggle(0), "Slot 1: Active" }, Named { &activeToggle(1), "Slot 2: Active" },
                               Named { &unloadButton(0), "Slot 1: Unload" }, Named { &unloadButton(1), "Slot 2: Unload" },
                               Named { &status(0), "Slot 1: Status" }, Named { &status(1), "Slot 2: Status" },
                               Named { &get<juce::Label>("protection1"), "Slot 1: Protection" },
                               Named { &get<juce::Label>("protection2"), "Slot 2: Protection" } })
        EXPECT_EQ(named.control->getTitle(), named.title);
}

TEST_F(Panel, KeyboardFocusGoesDownTheLeftColumnThenTheRightThenTheOptionsAndTheStrip)
{
    // Both slots get instruments with programs so that all the per-slot controls, the choosers
    // included, are enabled when the focus order is taken.
    install(0, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B" }));
    install(1, std::make_unique<ProgramInstrument>(juce::StringArray { "C", "D" }));

    // The instance name comes first, then each column top to bottom, then the options and the
    // strip. The status and protection labels, the about texts and the frames are not in the
    // order.
    const std::vector<juce::Component*> expected {
        &get<juce::Label>("instanceName"),
        &loadButton(0), &editButton(0), &chooser(0), &activeToggle(0), &unloadButton(0),
        &loadButton(1), &editButton(1), &chooser(1), &activeToggle(1), &unloadButton(1),
        &get<juce::Component>("consoleB"), &get<juce::Component>("autoCrashRecoveryB"),
        &get<juce::Component>("autoSwitchB"), &get<juce::Component>("reloadCrashedPluginDataB"),
        &get<juce::Component>("separateProcessesB"), &get<juce::Component>("hotStandbyB"),
        &get<juce::Component>("outputHealthB"), &get<juce::Component>("watchPeriodB"),
        &get<juce::Component>("notifyWhenClosedB"),
    };

    ASSERT_TRUE(panel().isKeyboardFocusContainer());
    juce::KeyboardFocusTraverser traverser;
    // The whole order is compared first, then each single Tab step, so a failure names the control
    // after which the order goes wrong.
    EXPECT_EQ(traverser.getAllComponents(&panel()), expected);

    // Tab from each control reaches the next one.
    for (size_t i = 0; i + 1 < expected.size(); ++i)
        EXPECT_EQ(traverser.getNextComponent(expected[i]), expected[i + 1]) << expected[i]->getTitle();
}

TEST_F(Panel, EachSlotSaysWhetherItsPluginRunsInItsOwnProcessOrInsideTheDaw)
{
    auto& where1 = get<juce::Label>("protection1");
    auto& where2 = get<juce::Label>("protection2");
    // The protection labels are refreshed by the loads and unloads themselves; no paint or mouse
    // event comes between these checks.
    EXPECT_EQ(where1.getText(), "Slot 1: empty");

    // In the DAW's process.
    loadByClick(0, "PlainSynth");
    EXPECT_EQ(where1.getText(), "Slot 1: inside the DAW");
    EXPECT_EQ(where2.getText(), "Slot 2: empty");
    EXPECT_TRUE(where1.getTooltip().contains("inside the DAW's process"));

    // In a process of its own: the slot loaded after the choice runs in a helper.
#if defined(_WIN32)
    _putenv_s("PENDULUM_SLOT_HOST", PENDULUM_SLOT_HOST_PATH);
#else
    // The helper's path goes into the environment before the choice is clicked, so the load that
    // follows can start a helper.
    setenv("PENDULUM_SLOT_HOST", PENDULUM_SLOT_HOST_PATH, 1);
#endif
    click(get<juce::ToggleButton>("separateProcessesB"));
    ASSERT_TRUE(container->getRunInSeparateProcesses());
    loadByClick(1, "PlainSynth");
    ASSERT_TRUE(container->isSlotIsolated(1));
    // Changing the option does not move a plugin already loaded; only slot 1, loaded afterwards,
    // runs in its own process.
    EXPECT_EQ(where1.getText(), "Slot 1: inside the DAW") << "loaded before the choice";
    EXPECT_EQ(where2.getText(), "Slot 2: own process");
    EXPECT_TRUE(where2.getTooltip().contains("process of its own"));

    click(unloadButton(1));
    EXPECT_EQ(where2.getText(), "Slot 2: empty");
}

//==================================================================================================
// Clicks.

TEST_F(Panel, LoadNewAsksForTheFileAndShowsThePluginWithItsPrograms)
{
    loadByClick(0, "PlainSynth");

    // Exactly one dialog was asked for, the file chooser, and no other question came.
    EXPECT_EQ(script.asked, juce::StringArray { "choose" });
    EXPECT_EQ(container->getLoadedPluginName(0), "PlainSynth");
    EXPECT_EQ(frame(0).getText(), title(0, "PlainSynth"));
    EXPECT_EQ(frame(1).getText(), title(1, "empty"));
    EXPECT_TRUE(editButton(0).isEnabled());
    EXPECT_TRUE(activeToggle(0).isEnabled());
    EXPECT_TRUE(unloadButton(0).isEnabled());
    EXPECT_FALSE(unloadButton(1).isEnabled());

    EXPECT_TRUE(chooser(0).isEnabled());
    // The chooser's item IDs count from 1 and its texts from 0: program index 1, "Bright", is item
    // ID 2 with text "1:Bright".
    EXPECT_EQ(itemsOf(chooser(0)), (juce::StringArray { "1=0:Init", "2=1:Bright", "3=2:Soft" }));
    EXPECT_EQ(chooser(0).getSelectedItemIndex(), container->getPluginInstance(0)->getCurrentProgram());
    EXPECT_FALSE(chooser(1).isEnabled());

    paint(*editor);
    EXPECT_EQ(status(0).getText(), "Status: OK");
    EXPECT_EQ(status(0).findColour(juce::Label::textColourId), green);
}

TEST_F(Panel, CancelledLoadLeavesTheSlotAsItWas)
{
    loadByClick(1, "PlainSynth");
    auto* before = container->getPluginInstance(1);

    // A default-constructed File is the script's way of cancelling the dialog.
    script.fileToChoose = juce::File(); // the user cancels the dialog
    click(loadButton(1));

    EXPECT_EQ(container->getPluginInstance(1), before);
    EXPECT_EQ(frame(1).getText(), title(1, "PlainSynth"));
    // A cancelled dialog records no event, unlike a refused file.
    EXPECT_EQ(get<juce::Label>("lastEvent").getText(), "") << "a cancelled dialog is no failure";
    paint(*editor);
    EXPECT_EQ(status(1).getText(), "Status: OK");
}

TEST_F(Panel, EditorClosedWhileTheFileDialogIsOpenIsNotTouchedAfterwards)
{
    // The host closes the plugin's window while "Load new" waits for the user.
    script.fileToChoose = juce::File(FixtureFiles::path("PlainSynth"));
    // The script destroys the editor while the file dialog is open, which is what a host closing
    // the window does.
    script.whileOpen = [&](const juce::String&) { editor.reset(); };

    // triggerClick posts the click rather than running it at once, so the dialog and the editor's
    // destruction happen inside the message loop pumped below.
    loadButton(0).triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return editor == nullptr; }));
    // A final pump runs anything queued after the editor was gone; touching the freed editor then
    // would fail here or under a sanitizer.
    pumpMessages();

    EXPECT_EQ(script.asked, juce::StringArray { "choose" });
    EXPECT_NE(container->getPluginInstance(0), nullptr) << "the load itself goes on for the container";
    // The container holds no editor once the host's one is destroyed, while the load still took
    // place.
    EXPECT_EQ(container->getActiveEditor(), nullptr);
}

TEST_F(Panel, EditOpensTheEditorOfItsOwnSlot)
{
    ASSERT_TRUE(native_window::connect());
    const juce::StringArray names { "EditorSynthNormal", "EditorSynthLateRect" };
    // Two plugins with different editors go in the two slots, so each Edit click can be told by
    // the window's title.
    container->loadPlugin(0, FixtureFiles::path(names[0]), {});
    container->loadPlugin(1, FixtureFiles::path(names[1]), {});
    mouseEnters(panel());

    // Slot 1 is clicked first so that a button that always opened the first slot, or the last one
    // loaded, would fail.
    for (int slot : { 1, 0 })
    {
        const auto lines = console_probe::linesOf([&] { click(editButton(slot)); });
        // The only log line is the open request with the 0-based slot number.
        EXPECT_EQ(lines, juce::StringArray { "default instance:openEditor: " + juce::String(slot) });

        // The slot's plugin's own editor is open, in a window titled with the instance, the slot
        // counted from 1 and that plugin's name.
        auto* holder = PluginContainerTestAccess::editorHolder(*container, slot);
        ASSERT_NE(holder, nullptr);
        ASSERT_NE(holder->getEditorWindow(), nullptr);
        EXPECT_TRUE(holder->getEditorWindow()->isEditorOpen());
        EXPECT_EQ(native_window::titleOf(holder->getEditorWindow()->getWindowHandle()),
                  "default instance - slot " + std::to_string(slot + 1) + " - " + names[slot].toStdString());
    }
}

TEST_F(Panel, ActiveTogglesSwitchAndTheActiveSlotStaysOnWhenClickedAgain)
{
    container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    container->loadPlugin(1, FixtureFiles::path("MonoSynth"), {});
    // The loads go through the container, so the panel is refreshed by hand before clicking, to
    // get the toggles' enabled state.
    editor->refreshPanel();

    click(activeToggle(1));
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_TRUE(activeToggle(1).getToggleState());
    EXPECT_FALSE(activeToggle(0).getToggleState());

    // The toggle flips itself off; the slot stays active and the refresh turns it on again.
    click(activeToggle(1));
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_TRUE(activeToggle(1).getToggleState());
    EXPECT_FALSE(activeToggle(0).getToggleState());

    click(activeToggle(0));
    EXPECT_EQ(container->getActivePluginIndex(), 0);
    EXPECT_TRUE(activeToggle(0).getToggleState());
    EXPECT_FALSE(activeToggle(1).getToggleState());
}

TEST_F(Panel, UnloadEmptiesTheSlotAndDisablesItsControls)
{
    loadByClick(1, "PlainSynth");
    ASSERT_TRUE(chooser(1).isEnabled());

    click(unloadButton(1));

    // After the unload every slot-1 control except "Load new" is disabled, and the chooser goes
    // back to the empty "(no programs)" state.
    EXPECT_EQ(container->getPluginInstance(1), nullptr);
    EXPECT_EQ(frame(1).getText(), title(1, "empty"));
    EXPECT_FALSE(editButton(1).isEnabled());
    EXPECT_FALSE(activeToggle(1).isEnabled());
    EXPECT_FALSE(unloadButton(1).isEnabled());
    EXPECT_FALSE(chooser(1).isEnabled());
    EXPECT_EQ(chooser(1).getNumItems(), 0);
    EXPECT_EQ(chooser(1).getTextWhenNoChoicesAvailable(), "(no programs)");
    // The status line changes only at paint, like the status checks elsewhere.
    paint(*editor);
    EXPECT_EQ(status(1).getText(), "Status: empty");
    EXPECT_EQ(status(1).findColour(juce::Label::textColourId), white);
}

TEST_F(Panel, UnloadOfTheActiveSlotSwitchesToTheOtherHealthyPlugin)
{
    loadByClick(0, "PlainSynth");
    loadByClick(1, "MonoSynth");
    ASSERT_EQ(container->getActivePluginIndex(), 0);

    // Unloading the playing slot moves play to the other loaded plugin without suspending the
    // container.
    click(unloadButton(0));

    EXPECT_EQ(container->getPluginInstance(0), nullptr);
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_FALSE(container->isSuspended());
    EXPECT_TRUE(activeToggle(1).getToggleState());
    EXPECT_FALSE(activeToggle(0).getToggleState());
    // The empty slot's toggle is both unticked and disabled.
    EXPECT_FALSE(activeToggle(0).isEnabled());

    // With the other slot empty now, unloading the active slot leaves it active and empty.
    click(unloadButton(1));
    EXPECT_EQ(container->getPluginInstance(1), nullptr);
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_FALSE(container->isSuspended());
}

TEST_F(Panel, CrashedSlotCannotBeMadeActiveByHandUntilRecovered)
{
    container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    container->loadPlugin(1, FixtureFiles::path("CrashPlainSynth"), {});
    ASSERT_TRUE(activeToggle(1).isEnabled());

    makeCrash(*container, 1);
    tickWatchdog();
    ASSERT_TRUE(container->isPluginCrashed(1));

    // Only the crashed slot loses its active toggle; Recover and Unload stay available for it.
    EXPECT_FALSE(activeToggle(1).isEnabled());
    EXPECT_TRUE(activeToggle(0).isEnabled());
    EXPECT_TRUE(editButton(1).isEnabled()) << "Recover stays available";
    EXPECT_TRUE(unloadButton(1).isEnabled());

    // Unloading the active slot does not fall back to the crashed one; the empty slot is not
    // ticked as if it played.
    click(unloadButton(0));
    EXPECT_EQ(container->getActivePluginIndex(), 0);
    EXPECT_FALSE(activeToggle(0).getToggleState());
    EXPECT_FALSE(activeToggle(1).getToggleState());

    // After the recovery the toggle is enabled again and a click makes slot 1 play.
    click(editButton(1)); // "Recover"
    ASSERT_FALSE(container->isPluginCrashed(1));
    EXPECT_TRUE(activeToggle(1).isEnabled());
    click(activeToggle(1));
    EXPECT_EQ(container->getActivePluginIndex(), 1);
}

class PanelOption : public Panel, public ::testing::WithParamInterface<std::pair<int, const char*>>
{
};

// Each parameter pairs a container option number with the name of its toggle. The test starts from
// whatever the option's default is, so it also checks that the toggle shows that default.
TEST_P(PanelOption, ToggleSetsItsOptionBothWays)
{
    const auto [option, name] = GetParam();
    auto& toggle = get<juce::ToggleButton>(name);
    const auto initial = container->getOption(option);
    EXPECT_EQ(toggle.getToggleState(), initial);

    click(toggle);
    EXPECT_EQ(container->getOption(option), !initial);
    EXPECT_EQ(toggle.getToggleState(), !initial);

    click(toggle);
    EXPECT_EQ(container->getOption(option), initial);
    EXPECT_EQ(toggle.getToggleState(), initial);
}

// The option numbers here must match the container's option indices; the toggle name becomes the
// test's name.
INSTANTIATE_TEST_SUITE_P(Panel, PanelOption,
                         ::testing::Values(std::make_pair(1, "autoCrashRecoveryB"), std::make_pair(2, "autoSwitchB"),
                                           std::make_pair(3, "reloadCrashedPluginDataB")),
                         [](const auto& info) { return std::string(info.param.second); });

TEST_F(Panel, SeparateProcessesToggleFollowsAndSetsTheContainersChoice)
{
    auto& toggle = get<juce::ToggleButton>("separateProcessesB");
    // The fixture's InProcessContainer starts with the option off, unlike a plain Processor, as
    // the end of the test shows.
    EXPECT_FALSE(toggle.getToggleState()); // this suite's containers are in-process
    click(toggle);
    EXPECT_TRUE(container->getRunInSeparateProcesses());
    click(toggle);
    EXPECT_FALSE(container->getRunInSeparateProcesses());
    // The choice is made on the container, not through the panel; the toggle must still change.
    container->setRunInSeparateProcesses(true);
    EXPECT_TRUE(toggle.getToggleState()) << "the panel follows a change made elsewhere";

    // The panel of a new container, with the defaults, shows the option on.
    editor.reset();
    container = std::make_unique<Processor>();
    editor = openEditor(*container);
    EXPECT_TRUE(get<juce::ToggleButton>("separateProcessesB").getToggleState());
}

TEST_F(Panel, HotStandbyToggleTurnsTheStandbyOnAndOffAndFollowsARestore)
{
    ASSERT_TRUE(container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {}));
    // Both slots are loaded so that the standby has a slot to use; after the click that slot is 1.
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
    auto& toggle = get<juce::ToggleButton>("hotStandbyB");
    EXPECT_FALSE(toggle.getToggleState()); // off by default
    EXPECT_EQ(container->getHotStandbySlot(), -1);

    click(toggle);
    EXPECT_TRUE(container->isHotStandby());
    EXPECT_EQ(container->getHotStandbySlot(), 1);
    EXPECT_TRUE(toggle.getToggleState());

    // A project saved with it off turns it off, and the panel shows so.
    const juce::String document = "<pluginData><main_plugin activePlugin=\"0\" optionB0=\"0\" optionB1=\"0\" "
                                  "optionB2=\"1\" optionB3=\"1\" instanceName=\"x\" separateProcesses=\"0\"/></pluginData>";
    container->setStateInformation(document.toRawUTF8(), (int) document.getNumBytesAsUTF8());
    EXPECT_FALSE(container->isHotStandby());
    EXPECT_FALSE(toggle.getToggleState());

    // Two clicks after the restore leave it off again and the standby slot at -1.
    click(toggle);
    click(toggle);
    EXPECT_FALSE(container->isHotStandby());
    EXPECT_EQ(container->getHotStandbySlot(), -1);
}

TEST_F(Panel, WatchPeriodChooserSetsTheContainersPeriodAndTheWatchdogTicksAtTheSmallest)
{
    auto& chooser = get<juce::ComboBox>("watchPeriodB");
    EXPECT_EQ(chooser.getSelectedId(), 1000);
    // `watchdog` is a global; one watchdog serves every container and ticks at the smallest period
    // any of them asks for.
    ASSERT_NE(watchdog, nullptr);
    EXPECT_EQ(watchdog->getPeriodMs(), 1000);

    // A synchronous notification runs the chooser's change handler at once, as a pick from the
    // list does, so the checks right after see its effect.
    chooser.setSelectedId(50, juce::sendNotificationSync); // as a pick from the list does
    EXPECT_EQ(container->getWatchPeriodMs(), 50);
    EXPECT_EQ(watchdog->getPeriodMs(), 50);

    {
        // Another container at the default: the smallest still rules; once the fast one is gone,
        // the default again.
        auto other = makeContainer();
        EXPECT_EQ(watchdog->getPeriodMs(), 50);
        chooser.setSelectedId(250, juce::sendNotificationSync);
        EXPECT_EQ(watchdog->getPeriodMs(), 250);
        other->setWatchPeriodMs(100);
        EXPECT_EQ(watchdog->getPeriodMs(), 100);
    }
    EXPECT_EQ(watchdog->getPeriodMs(), 250);

    // A restored project's period is shown, even one the list does not have.
    const juce::String document = "<pluginData><main_plugin activePlugin=\"0\" optionB0=\"0\" optionB1=\"0\" "
                                  "optionB2=\"1\" optionB3=\"1\" instanceName=\"x\" separateProcesses=\"0\" watchPeriodMs=\"300\"/></pluginData>";
    // 300 is not one of the list's items, yet the chooser must select and show it once the state
    // is restored.
    container->setStateInformation(document.toRawUTF8(), (int) document.getNumBytesAsUTF8());
    EXPECT_EQ(container->getWatchPeriodMs(), 300);
    EXPECT_EQ(chooser.getSelectedId(), 300);
    EXPECT_EQ(chooser.getText(), "Crash watch 300 ms");

    // Periods below the allowed minimum are raised to it: 5 becomes 50.
    container->setWatchPeriodMs(5); // brought up to the shortest allowed
    EXPECT_EQ(container->getWatchPeriodMs(), 50);
}

TEST_F(Panel, ConsoleToggleShowsAndHidesTheOneConsoleForEveryContainer)
{
    // The console option is shared by every container, so turning it off here also turns it off
    // for the second container made below.
    container->setOption(Processor::optionConsole, false);
    auto other = makeContainer();
    auto otherEditor = openEditor(*other);
    editor->refreshPanel();
    otherEditor->refreshPanel();
    auto& mine = get<juce::ToggleButton>("consoleB");
    auto& theirs = child<juce::ToggleButton>(panelOf(*otherEditor), "consoleB");
    ASSERT_FALSE(mine.getToggleState());
    ASSERT_FALSE(theirs.getToggleState());

    // The click opens the shared console window and sets the option on the other container too.
    // The other panel's toggle changes only when that panel refreshes, here on a mouse enter.
    click(mine);
    ASSERT_NE(debugConsole->getWindow(), nullptr);
    EXPECT_TRUE(debugConsole->getWindow()->isVisible());
    EXPECT_TRUE(other->getOption(Processor::optionConsole));
    EXPECT_FALSE(theirs.getToggleState()) << "the other panel shows it at its next refresh";
    mouseEnters(panelOf(*otherEditor));
    EXPECT_TRUE(theirs.getToggleState());

    // Turning it off from the second panel hides the window and clears the option for the first
    // container.
    click(theirs);
    EXPECT_FALSE(debugConsole->getWindow() != nullptr && debugConsole->getWindow()->isVisible());
    EXPECT_FALSE(container->getOption(Processor::optionConsole));
    mouseEnters(panel());
    EXPECT_FALSE(mine.getToggleState());

    // The second editor is released before its container, as in TearDown.
    otherEditor.reset();
    other.reset();
}

// The parameter chooses how the typing ends: true presses Return, false moves the focus away.
class PanelInstanceName : public Panel, public ::testing::WithParamInterface<bool>
{
};

TEST_P(PanelInstanceName, NameTypedIntoTheFieldRenamesTheContainer)
{
    const bool byReturnKey = GetParam();
    container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    mouseEnters(panel());
    auto& field = get<juce::Label>("instanceName");

    // On screen, as in a host: the inline editor takes the keyboard focus, once the window is
    // mapped and the focus has moved to it (the display may be busy with other clients).
    editor->addToDesktop(0);
    editor->setVisible(true);
    ASSERT_TRUE(pumpUntil([&] { return editor->getPeer() != nullptr && editor->isShowing(); }));

    field.showEditor(); // what a double-click does
    auto* typing = field.getCurrentTextEditor();
    ASSERT_NE(typing, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return typing->hasKeyboardFocus(false); })) << "the field's editor took no focus";
    // Setting the text without a notification stands for typing; only Return or the loss of focus
    // must hand it to the container.
    typing->setText("stage left", juce::dontSendNotification);
    if (byReturnKey)
        typing->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    else
        typing->giveAwayKeyboardFocus(); // leaving the field keeps what was typed

    EXPECT_TRUE(pumpUntil([&] { return container->getInstanceName() == "stage left"; })) << container->getInstanceName();
    EXPECT_EQ(field.getCurrentTextEditor(), nullptr);
    EXPECT_EQ(field.getText(), "stage left");
    // The next log line is prefixed with the new name, which shows that the container itself was
    // renamed, not only the label.
    const auto lines = console_probe::linesOf([&] { click(activeToggle(0)); });
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines[0], "stage left:changing active plugin to index 0");

    // A name set by the processor is shown without being sent back.
    container->setInstanceName("restored name");
    editor->refreshPanel();
    EXPECT_EQ(field.getText(), "restored name");
    EXPECT_EQ(container->getInstanceName(), "restored name");
}

INSTANTIATE_TEST_SUITE_P(Panel, PanelInstanceName, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "ReturnKey" : "FocusLost"; });

/** A refresh of the panel that comes while the user types a name, and what asks for it. */
struct RefreshWhileTyping
{
    const char* name;
    std::function<void(Processor&, PluginContainerAudioProcessorEditor&)> refresh;
};

class PanelNameBeingTyped : public Panel, public ::testing::WithParamInterface<RefreshWhileTyping>
{
};

// The text is typed but not committed, and a refresh comes in between. The field's inline editor
// must survive the refresh with the half-typed text, and the container must keep its old name
// until Return.
TEST_P(PanelNameBeingTyped, RefreshLeavesTheTypingAloneAndReturnStillTakesIt)
{
    container->loadPlugin(0, FixtureFiles::path("PlainSynth"), {});
    container->loadPlugin(1, FixtureFiles::path("CrashPlainSynth"), {});
    auto& field = get<juce::Label>("instanceName");
    auto& autoSwitch = get<juce::ToggleButton>("autoSwitchB");
    ASSERT_TRUE(autoSwitch.getToggleState());

    editor->addToDesktop(0);
    editor->setVisible(true);
    field.showEditor(); // what a double-click does
    auto* typing = field.getCurrentTextEditor();
    ASSERT_NE(typing, nullptr);
    typing->selectAll();
    typing->insertTextAtCaret("stage le");

    // The option changed meanwhile shows that the refresh really ran.
    container->setOption(Processor::optionAutoSwitch, false);
    GetParam().refresh(*container, *editor);
    ASSERT_TRUE(pumpUntil([&] { return !autoSwitch.getToggleState(); })) << "no refresh came";

    // A refresh that closed the field's editor has deleted it: nothing more to check then.
    ASSERT_EQ(field.getCurrentTextEditor(), typing) << "the typing was thrown away";
    EXPECT_EQ(typing->getText(), "stage le");
    EXPECT_EQ(container->getInstanceName(), "default instance");

    // The rest of the name is typed into the same editor, and Return commits all of it.
    typing->insertTextAtCaret("ft");
    typing->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
    EXPECT_TRUE(pumpUntil([&] { return container->getInstanceName() == "stage left"; })) << container->getInstanceName();
    EXPECT_EQ(field.getCurrentTextEditor(), nullptr);
    EXPECT_EQ(field.getText(), "stage left");

    // Once nobody types, a refresh shows the processor's name again.
    container->setInstanceName("restored name");
    mouseEnters(panel());
    EXPECT_EQ(field.getText(), "restored name");
}

// Each case names one source of refresh: a mouse enter, a direct refresh, a refresh from a joined
// second thread (run later on the message thread), a slot switch and a crash marked by the
// watchdog.
INSTANTIATE_TEST_SUITE_P(
    Panel, PanelNameBeingTyped,
    ::testing::Values(
        RefreshWhileTyping { "MouseEnter", [](Processor&, PluginContainerAudioProcessorEditor& e) { mouseEnters(panelOf(e)); } },
        RefreshWhileTyping { "ProcessorRefresh", [](Processor&, PluginContainerAudioProcessorEditor& e) { e.refreshPanel(); } },
        RefreshWhileTyping { "RefreshFromAnotherThread",
                             [](Processor&, PluginContainerAudioProcessorEditor& e) { std::thread([&] { e.refreshPanel(); }).join(); } },
        RefreshWhileTyping { "SlotSwitch", [](Processor& c, PluginContainerAudioProcessorEditor&) { c.setActivePlugin(1); } },
        RefreshWhileTyping { "WatchdogCrashMark",
                             [](Processor& c, PluginContainerAudioProcessorEditor&) {
                                 makeCrash(c, 1);
                                 tickWatchdog();
                             } }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Panel, MouseEnteringThePanelBringsItInLineWithTheProcessor)
{
    // A load is shown at once (the container asks for it); what changes without a slot change
    // waits for the mouse.
    container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {});
    EXPECT_EQ(frame(1).getText(), title(1, "PlainSynth"));
    container->setInstanceName("renamed meanwhile");
    container->setOption(Processor::optionAutoSwitch, false);
    container->getPluginInstance(1)->setCurrentProgram(2);
    EXPECT_EQ(get<juce::Label>("instanceName").getText(), "default instance");
    EXPECT_TRUE(get<juce::ToggleButton>("autoSwitchB").getToggleState());
    EXPECT_EQ(chooser(1).getSelectedItemIndex(), 0);

    // A mouse enter refreshes the whole panel, and the name, the option and the program all catch
    // up.
    mouseEnters(panel());

    EXPECT_EQ(get<juce::Label>("instanceName").getText(), "renamed meanwhile");
    EXPECT_FALSE(get<juce::ToggleButton>("autoSwitchB").getToggleState());
    EXPECT_EQ(chooser(1).getSelectedItemIndex(), 2);
    EXPECT_TRUE(unloadButton(1).isEnabled());
}

//==================================================================================================
// The program choosers.

TEST_F(Panel, PickedProgramReachesThePluginOnce)
{
    // The instrument starts on program 1; filling the list and selecting that program must not
    // call setCurrentProgram.
    auto& plugin = install(0, std::make_unique<ProgramInstrument>(juce::StringArray { "Init", "Lead", "Pad" }, 1));
    pumpMessages();
    EXPECT_EQ(itemsOf(chooser(0)), (juce::StringArray { "1=0:Init", "2=1:Lead", "3=2:Pad" }));
    EXPECT_EQ(chooser(0).getSelectedItemIndex(), 1);
    EXPECT_EQ(plugin.setCalls, 0) << "filling the list and selecting the current program change nothing";

    // Selecting by index sends a change notification as a user's pick does. The pick reaches the
    // plugin through the message loop, hence the wait.
    chooser(0).setSelectedItemIndex(2); // what a pick from the drop-down list does
    ASSERT_TRUE(pumpUntil([&] { return plugin.getCurrentProgram() == 2; }));
    // A further pump lets any echo of the pick arrive, so exactly one call proves that none came.
    pumpMessages(); // and nothing after it reaches the plugin
    EXPECT_EQ(plugin.setCalls, 1);
    EXPECT_EQ(plugin.lastSet, 2);
}

TEST_F(Panel, PickOfTheProgramThePluginHasCallsNothing)
{
    auto& plugin = install(1, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B", "C" }, 0));
    pumpMessages();

    // The plugin is already on program 2 while the chooser still shows 0; picking 2 must not call
    // the plugin.
    plugin.switchProgramItself(2); // the panel still shows program 0
    chooser(1).setSelectedItemIndex(2);
    // Pumping for a while gives an asynchronous call time to arrive before the count is checked.
    pumpMessages(100);
    EXPECT_EQ(plugin.setCalls, 0);

    plugin.switchProgramItself(1);
    editor->refreshPanel();
    EXPECT_EQ(chooser(1).getSelectedItemIndex(), 1);
}

// The panel follows a program the plugin changed by itself; before the message loop runs again the
// plugin changes it once more (a second click in its own editor). What the chooser showed is never
// sent back to the plugin afterwards: only a pick in the chooser is.
TEST_F(Panel, AProgramTheChooserOnlyShowedIsNotSentBackToAPluginThatMovedOn)
{
    auto& plugin = install(1, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B", "C" }, 0));
    pumpMessages();

    plugin.switchProgramItself(2);
    // The refresh moves the chooser to 2, and then the plugin changes again to 1 before the
    // message loop runs. The chooser's own change must not be sent back and undo the plugin's
    // move.
    editor->refreshPanel();
    ASSERT_EQ(chooser(1).getSelectedItemIndex(), 2);
    plugin.switchProgramItself(1);
    pumpMessages();
    EXPECT_EQ(plugin.setCalls, 0) << "the chooser sent the plugin program " << plugin.lastSet;
    EXPECT_EQ(plugin.getCurrentProgram(), 1);
}

TEST_F(Panel, ListClearedWithNotificationSendsNoProgramToThePlugin)
{
    auto& plugin = install(0, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B" }, 1));
    pumpMessages();

    // Nothing selected is no program: the plugin is not told to take program -1.
    chooser(0).clear(juce::sendNotificationAsync);
    pumpMessages(100);
    EXPECT_EQ(plugin.setCalls, 0);
    EXPECT_EQ(plugin.getCurrentProgram(), 1);
}

TEST_F(Panel, RenamedProgramShowsItsNewNameWhenSelected)
{
    auto& plugin = install(0, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B", "C" }, 0));
    // Renaming and switching happen without the panel knowing; the single refresh must rebuild the
    // item texts, not only move the selection.
    plugin.renameProgram(2, "Strings");
    plugin.switchProgramItself(2);
    editor->refreshPanel();

    EXPECT_EQ(chooser(0).getSelectedItemIndex(), 2);
    EXPECT_EQ(chooser(0).getItemText(2), "2:Strings");
    EXPECT_EQ(chooser(0).getText(), "2:Strings");
}

TEST_F(Panel, PluginWithoutProgramsHasADisabledChooser)
{
    // Installing a plugin with an empty program list leaves its chooser disabled, with no items.
    install(1, std::make_unique<ProgramInstrument>(juce::StringArray {}));
    EXPECT_FALSE(chooser(1).isEnabled());
    EXPECT_EQ(chooser(1).getNumItems(), 0);
    EXPECT_EQ(chooser(1).getTextWhenNoChoicesAvailable(), "(no programs)");
}

TEST_F(Panel, ChooserOfAPluginWithoutProgramsSaysSoAndAnEmptySlotsStaysBlank)
{
    // Slot 0 stays empty throughout: its chooser is the picture of an empty slot's.
    const auto emptySlotPicture = [&] { return paint(chooser(0)); };
    // Compares two pictures pixel by pixel. Both are the same-sized choosers, so their widths and
    // heights agree.
    const auto samePicture = [](const juce::Image& a, const juce::Image& b) {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return false;
        return true;
    };

    struct Step
    {
        const char* what;
        std::function<void()> make;
        bool enabled;
        const char* shownWhenNothingSelected;
        bool looksLikeAnEmptySlot;
    };

    // The steps run in order on slot 1. Each install replaces the plugin before it, and the last
    // step unloads through the container and refreshes by hand. Only the empty slot, first and
    // last, must look like slot 0's chooser; "(no programs)" must be visible.
    const Step steps[] = {
        { "empty slot", [] {}, false, "", true },
        { "plugin without programs", [&] { install(1, std::make_unique<ProgramInstrument>(juce::StringArray {})); }, false,
          "(no programs)", false },
        { "plugin with programs", [&] { install(1, std::make_unique<ProgramInstrument>(juce::StringArray { "A", "B" })); },
          true, "", false },
        { "plugin without programs again", [&] { install(1, std::make_unique<ProgramInstrument>(juce::StringArray {})); },
          false, "(no programs)", false },
        { "unloaded", [&] {
              container->unloadPlugin(1, false, true);
              editor->refreshPanel();
          },
          false, "", true },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.make();
        EXPECT_EQ(chooser(1).isEnabled(), step.enabled);
        EXPECT_EQ(chooser(1).getTextWhenNothingSelected(), step.shownWhenNothingSelected);
        EXPECT_EQ(samePicture(paint(chooser(1)), emptySlotPicture()), step.looksLikeAnEmptySlot);
    }
}

TEST_F(Panel, ProgramPickedInTheListChangesTheRealPlugin)
{
    loadByClick(1, "PlainSynth");
    auto* plugin = container->getPluginInstance(1);
    ASSERT_EQ(plugin->getCurrentProgram(), 0);

    chooser(1).setSelectedItemIndex(2);
    ASSERT_TRUE(pumpUntil([&] { return plugin->getCurrentProgram() == 2; }));
    EXPECT_EQ(plugin->getProgramName(plugin->getCurrentProgram()), "Soft");
}

TEST_F(Panel, ChooserFollowsProgramsChangedInThePluginsOwnEditor)
{
    // PlainSynth's stand-ins for a user in its editor (see PlainSynth.h): each ends by asking the
    // host to renew its display.
    constexpr Vst2::VstInt32 editorProgram = CCONST('P', 'S', 'e', 'p');
    constexpr Vst2::VstInt32 editorBank = CCONST('P', 'S', 'e', 'b');
    loadByClick(0, "PlainSynth");
    loadByClick(1, "PlainSynth");
    auto* effect = vstEffectOf(*container->getPluginInstance(1));
    ASSERT_NE(effect, nullptr);
    // Slot 0's list is taken before the steps, so each step can show that only slot 1's chooser
    // changes.
    const auto untouched = itemsOf(chooser(0));

    struct Step
    {
        const char* what;
        Vst2::VstInt32 opcode;
        int program;
        const char* bank;
        juce::StringArray items;
    };
    // The three steps run in order on slot 1: a program pick and then two bank loads, each with
    // the program it lands on and the full list expected after it.
    const std::vector<Step> steps {
        { "a program picked in the editor", editorProgram, 2, nullptr, { "1=0:Init", "2=1:Bright", "3=2:Soft" } },
        { "a bank loaded in the editor", editorBank, 1, "Strings", { "1=0:Strings 1", "2=1:Strings 2", "3=2:Strings 3" } },
        { "another bank, the first program", editorBank, 0, "Organ", { "1=0:Organ 1", "2=1:Organ 2", "3=2:Organ 3" } },
    };

    for (const auto& step : steps)
    {
        SCOPED_TRACE(step.what);
        // The dispatcher must return 1 for a command the plugin handled; anything else means the
        // step did nothing and the wait below would only time out.
        ASSERT_EQ(effect->dispatcher(effect, 50 /* effVendorSpecific */, step.opcode, step.program,
                                     const_cast<char*>(step.bank), 0.0f),
                  1);
        // The plugin asks the host to refresh, and that reaches the chooser through the message
        // loop, so the new selection and items are waited for.
        EXPECT_TRUE(pumpUntil([&] { return chooser(1).getSelectedItemIndex() == step.program && itemsOf(chooser(1)) == step.items; }))
            << itemsOf(chooser(1)).joinIntoString(", ") << " selected " << chooser(1).getSelectedItemIndex();
        // The shown text is the expected item with its "id=" prefix cut off, for example
        // "1:Strings 2".
        EXPECT_EQ(chooser(1).getText(), step.items[step.program].fromFirstOccurrenceOf("=", false, false));
        EXPECT_EQ(itemsOf(chooser(0)), untouched) << "the other slot's chooser stays as it was";
    }

    // A pick in the renewed list still reaches the plugin.
    chooser(1).setSelectedItemIndex(2);
    EXPECT_TRUE(pumpUntil([&] { return container->getPluginInstance(1)->getCurrentProgram() == 2; }));
    EXPECT_EQ(container->getPluginInstance(1)->getProgramName(2), "Organ 3");
}

TEST_F(Panel, ChooserOfAPluginInAHelperProcessListsPicksAndFollowsTheHelpersPrograms)
{
#if JUCE_WINDOWS
    _putenv_s("PENDULUM_SLOT_HOST", PENDULUM_SLOT_HOST_PATH);
#else
#if defined(_WIN32)
    _putenv_s("PENDULUM_SLOT_HOST", PENDULUM_SLOT_HOST_PATH);
#else
    setenv("PENDULUM_SLOT_HOST", PENDULUM_SLOT_HOST_PATH, 1);
#endif
#endif
    constexpr Vst2::VstInt32 editorProgram = CCONST('P', 'S', 'e', 'p');
    // The choice is made before loading, so the slot-1 plugin runs in a helper process and the
    // instance is an isolated one, as the cast checks.
    container->setRunInSeparateProcesses(true);
    loadByClick(1, "PlainSynth");
    auto* isolated = dynamic_cast<pendulum::isolation::IsolatedPluginInstance*>(container->getPluginInstance(1));
    ASSERT_NE(isolated, nullptr);

    // The list is the helper's plugin's, and a pick reaches that plugin.
    EXPECT_EQ(itemsOf(chooser(1)), (juce::StringArray { "1=0:Init", "2=1:Bright", "3=2:Soft" }));
    chooser(1).setSelectedItemIndex(2);
    ASSERT_TRUE(pumpUntil([&] { return isolated->getCurrentProgram() == 2; }));
    // The program is also asked of the plugin through the dispatcher, so the helper's plugin
    // itself must be on program 2, not only the local instance.
    EXPECT_EQ(isolated->dispatch(Vst2::effGetProgram, 0, 0, 0.0f).result, 2) << "asked of the plugin itself";

    // A program picked in the plugin's own editor, in the helper: the chooser follows.
    ASSERT_EQ(isolated->dispatch(Vst2::effVendorSpecific, editorProgram, 1, 0.0f).result, 1);
    EXPECT_TRUE(pumpUntil([&] { return chooser(1).getSelectedItemIndex() == 1; }))
        << "selected " << chooser(1).getSelectedItemIndex();
    EXPECT_EQ(chooser(1).getText(), "1:Bright");
}

//==================================================================================================
// Requests from the processor.

TEST_F(Panel, RefreshFromAnotherThreadIsDoneOnTheMessageThread)
{
    container->setInstanceName("named by the host");
    // The refresh is called from a second thread that is joined before the checks. It is handed to
    // the message thread, so the label still shows the old name until messages are pumped.
    std::thread host([&] { editor->refreshPanel(); });
    host.join();

    auto& field = get<juce::Label>("instanceName");
    EXPECT_EQ(field.getText(), "default instance") << "not touched from the other thread";
    EXPECT_TRUE(pumpUntil([&] { return field.getText() == "named by the host"; }));
}

TEST_F(Panel, RefreshFromAnotherThreadForAnEditorClosedMeanwhileIsDropped)
{
    // Both kinds of refresh are queued from another thread, and the editor is destroyed before the
    // message loop runs them.
    std::thread host([&] {
        editor->refreshPanel();
        editor->refreshProgramChooser(0);
    });
    host.join();
    editor.reset();

    // Any handed-over refresh now runs against nothing; with a sanitizer, a touch of the freed
    // panel would fail here.
    pumpMessages(100);
    EXPECT_EQ(container->getActiveEditor(), nullptr);
    // A new editor opened on the same container starts from the container's state and shows the
    // default name.
    auto reopened = openEditor(*container);
    EXPECT_EQ(child<juce::Label>(panelOf(*reopened), "instanceName").getText(), "default instance");
}

/** A change of a slot made through the container's own operations, not through the panel. */
struct SlotChange
{
    // Each case gives a name, a setup run before the panel is brought in line, the change under
    // test and what slot 1's frame, slot 1's active toggle and the container's active index must
    // be afterwards.
    const char* name;
    std::function<void(Processor&)> before;
    std::function<void(Processor&)> change;
    const char* slot1Frame; // the plugin slot 1's frame names afterwards
    bool slot1CanBeActivated;
    int activeSlot;
};

class PanelFollowsTheContainer : public Panel, public ::testing::WithParamInterface<SlotChange>
{
};

// The change runs with no message pumping after it, so every check here proves the container
// refreshed the panel synchronously.
TEST_P(PanelFollowsTheContainer, EveryChangeOfASlotIsShownAtOnce)
{
    const auto& change = GetParam();
    change.before(*container);
    // A mouse enter first brings the panel in line with the setup, so only the change itself can
    // explain what differs afterwards.
    mouseEnters(panel()); // in line before the change

    change.change(*container);

    // No mouse, no click, no message loop: the container asked for the refresh itself.
    for (int slot = 0; slot < 2; ++slot)
    {
        SCOPED_TRACE(slot);
        const bool loaded = container->getPluginInstance(slot) != nullptr;
        EXPECT_EQ(frame(slot).getText(), title(slot, loaded ? container->getLoadedPluginName(slot) : "empty"));
        EXPECT_EQ(editButton(slot).isEnabled(), loaded);
        EXPECT_EQ(unloadButton(slot).isEnabled(), loaded);
        EXPECT_EQ(activeToggle(slot).isEnabled(), loaded && !container->isPluginCrashed(slot));
        // The toggle is ticked only for a loaded slot that plays. An empty slot whose index is
        // active stays unticked.
        EXPECT_EQ(activeToggle(slot).getToggleState(), loaded && container->getActivePluginIndex() == slot)
            << "ticked when it plays, never when empty";
        EXPECT_EQ(chooser(slot).getNumItems(), loaded ? container->getPluginInstance(slot)->getNumPrograms() : 0);
    }

    EXPECT_EQ(frame(1).getText(), title(1, change.slot1Frame));
    EXPECT_EQ(activeToggle(1).isEnabled(), change.slot1CanBeActivated);
    EXPECT_EQ(container->getActivePluginIndex(), change.activeSlot);
}

// Builds a step that loads a fixture into a slot; the slot and the fixture name are captured by
// value. An ASSERT failing inside the step ends only the step's lambda, not the test.
const auto loadInto = [](int slot, const char* fixture) {
    return [slot, fixture](Processor& c) { ASSERT_TRUE(c.loadPlugin(slot, FixtureFiles::path(fixture), {})); };
};

// The do-nothing setup for cases that start from an empty container.
const auto nothing = [](Processor&) {};

// Each case's name becomes its test's name. "Restore" saves the state of a second container with
// slot 1 active and restores it into the fixture's container, which must then show PlainSynth in
// slot 1 and play it.
INSTANTIATE_TEST_SUITE_P(
    Panel, PanelFollowsTheContainer,
    ::testing::Values(
        SlotChange { "Load", nothing, loadInto(1, "PlainSynth"), "PlainSynth", true, 0 },
        SlotChange { "Replace", loadInto(1, "PlainSynth"), loadInto(1, "MonoSynth"), "MonoSynth", true, 0 },
        SlotChange { "Unload", loadInto(1, "PlainSynth"), [](Processor& c) { c.unloadPlugin(1, false, true); }, "empty",
                     false, 0 },
        SlotChange { "Switch",
                     [](Processor& c) {
                         loadInto(0, "PlainSynth")(c);
                         loadInto(1, "MonoSynth")(c);
                     },
                     [](Processor& c) { ASSERT_TRUE(c.setActivePlugin(1)); }, "MonoSynth", true, 1 },
        SlotChange { "CrashMark", loadInto(1, "CrashPlainSynth"),
                     [](Processor& c) {
                         makeCrash(c, 1);
                         ASSERT_TRUE(c.probePluginCrash(1));
                     },
                     "CrashPlainSynth", false, 0 },
        SlotChange { "Recovery",
                     [](Processor& c) {
                         loadInto(1, "CrashPlainSynth")(c);
                         makeCrash(c, 1);
                         ASSERT_TRUE(c.probePluginCrash(1));
                     },
                     [](Processor& c) { c.recoverPlugin(1); }, "CrashPlainSynth", true, 0 },
        SlotChange { "Restore", nothing,
                     [](Processor& c) {
                         InProcessContainer source;
                         ASSERT_TRUE(source.loadPlugin(1, FixtureFiles::path("PlainSynth"), {}));
                         ASSERT_TRUE(source.setActivePlugin(1));
                         juce::MemoryBlock saved;
                         source.getStateInformation(saved);
                         c.setStateInformation(saved.getData(), (int) saved.getSize());
                     },
                     "PlainSynth", true, 1 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Panel, ReplacingAPluginNeverShowsTheSlotEmptyOnTheWay)
{
    container->loadPlugin(1, FixtureFiles::path("PlainSynth"), {});
    ASSERT_TRUE(activeToggle(1).isEnabled());

    // Counts enablement changes on slot 1's Edit, Unload and Active controls, which stay enabled
    // from before the replace to after it. A refresh that showed the slot empty in between would
    // disable and re-enable them and raise the count.
    struct EnablementCounter : juce::ComponentListener
    {
        void componentEnablementChanged(juce::Component&) override { ++changes; }
        int changes = 0;
    } counter;
    for (juce::Component* control : { (juce::Component*) &editButton(1), (juce::Component*) &unloadButton(1),
                                      (juce::Component*) &activeToggle(1) })
        control->addComponentListener(&counter);

    // Replacing the plugin goes through the container while the counter listens, and the listener
    // is detached before the counter goes out of scope.
    ASSERT_TRUE(container->loadPlugin(1, FixtureFiles::path("MonoSynth"), {}));

    for (juce::Component* control : { (juce::Component*) &editButton(1), (juce::Component*) &unloadButton(1),
                                      (juce::Component*) &activeToggle(1) })
        control->removeComponentListener(&counter);

    EXPECT_EQ(counter.changes, 0) << "the controls were switched off and on again halfway through the load";
    EXPECT_EQ(frame(1).getText(), title(1, "MonoSynth"));

    // MonoSynth has no programs: a real plugin's chooser says so.
    ASSERT_EQ(container->getPluginInstance(1)->getNumPrograms(), 0);
    EXPECT_FALSE(chooser(1).isEnabled());
    EXPECT_EQ(chooser(1).getTextWhenNothingSelected(), "(no programs)");
}

//==================================================================================================
// Pictures of the panel for the documentation: written only when PENDULUM_SCREENSHOT_DIR is set
// (scripts/screenshots.sh).

/** Paints the editor at 200 %, as a host on a high-DPI monitor shows it, and saves the picture. */
void saveAtTwiceTheSize(PluginContainerAudioProcessorEditor& editor, const juce::String& name)
{
    // The host component stands for the window the host puts the editor in; the editor's scale
    // factor makes its bounds in the parent twice its own size.
    juce::Component host; // the editor scaled by the host's factor inside the host's component
    host.addAndMakeVisible(editor);
    editor.setScaleFactor(2.0f);
    host.setSize(editor.getBoundsInParent().getWidth(), editor.getBoundsInParent().getHeight());
    // 368 x 2 = 736 and 512 x 2 = 1024, where 512 is the 384-pixel layout plus the strip, so the
    // strip is 128 pixels high.
    EXPECT_EQ(host.getWidth(), 736);
    EXPECT_EQ(host.getHeight(), 1024);
    paint(host);
    saveScreenshotIfAsked(host, name);
    // The editor is taken out of the local host and set back to scale 1 before the host goes out
    // of scope, so the caller gets it back as it was.
    host.removeChildComponent(&editor);
    editor.setScaleFactor(1.0f);
}

TEST_F(Panel, Screenshots)
{
    {
        // A new instance as it comes: every default (plugins in their own processes, the console,
        // auto crash recovery and hot standby off, auto-switch and reloading the data on, the
        // health check off, the crash watch at 1000 ms).
        container->setOption(Processor::optionConsole, false); // the test's own console, shared by all
        // A plain Processor, with no scripted dialogs and the defaults a host gets; its editor is
        // checked against those defaults before the picture.
        Processor fresh; // as the host makes it
        auto freshEditor = openEditor(fresh);
        EXPECT_FALSE(child<juce::ToggleButton>(panelOf(*freshEditor), "consoleB").getToggleState());
        EXPECT_FALSE(child<juce::ToggleButton>(panelOf(*freshEditor), "autoCrashRecoveryB").getToggleState());
        EXPECT_TRUE(child<juce::ToggleButton>(panelOf(*freshEditor), "autoSwitchB").getToggleState());
        paint(*freshEditor);
        EXPECT_EQ(child<juce::Label>(panelOf(*freshEditor), "loadedPlugin1").getText(), "Status: empty");
        EXPECT_TRUE(child<juce::ToggleButton>(panelOf(*freshEditor), "separateProcessesB").getToggleState());
        EXPECT_EQ(child<juce::ComboBox>(panelOf(*freshEditor), "watchPeriodB").getText(), "Crash watch 1000 ms");
        saveScreenshotIfAsked(*freshEditor, "panel-empty");
        saveAtTwiceTheSize(*freshEditor, "panel-empty-200");
    }

    // Loaded and crashed, with the plugins inside the test's process (so the crash is the
    // fixture's own): "Run plugins in separate processes" off.

    loadByClick(0, "CrashPlainSynth");
    loadByClick(1, "PlainSynth");
    // Slot 1 is moved to program 1 so the picture shows a selection other than the first; the wait
    // makes sure the plugin took it before painting.
    chooser(1).setSelectedItemIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return container->getPluginInstance(1)->getCurrentProgram() == 1; }));
    paint(*editor);
    EXPECT_EQ(status(0).getText(), "Status: OK");
    EXPECT_EQ(status(1).getText(), "Status: OK");
    saveScreenshotIfAsked(*editor, "panel-loaded");

    makeCrash(*container, 0);
    // The crash of the playing slot 0 makes the container switch to slot 1, which the picture
    // shows highlighted.
    tickWatchdog(); // slot 0 marked, the container switches to slot 1
    paint(*editor);
    EXPECT_EQ(status(0).getText(), "Status: CRASHED");
    EXPECT_EQ(container->getActivePluginIndex(), 1);
    EXPECT_TRUE(activeToggle(1).getToggleState());
    expectLastEvent("slot 1 crashed: the plugin reported that it crashed; playing slot 2");
    saveScreenshotIfAsked(*editor, "panel-crashed");

    // The same crashed state is saved again at 200 %.
    saveAtTwiceTheSize(*editor, "panel-crashed-200");
}

TEST_F(Panel, KeepsItsLayoutAtTheHostsDisplayScale)
{
    loadByClick(0, "PlainSynth");
    juce::Component host; // what the wrapper puts the editor in
    // The editor's own size stays 368 x 512 at every scale; only its bounds in the host grow.
    host.addAndMakeVisible(*editor);

    struct Control
    {
        juce::Component* component;
        juce::Rectangle<int> at100; // its place on the panel at 100 %
    };
    // The expected places at 100 % are taken from the layout table for some controls and from the
    // controls themselves for the status line and the last-event line.
    const std::vector<Control> controls {
        { &editButton(0), { 16, 160, 150, 24 } },
        { &editButton(1), { 200, 160, 150, 24 } },
        { &chooser(0), { 16, 200, 150, 24 } },
        { &get<juce::ToggleButton>("hotStandbyB"), { 16, 466, 150, 22 } },
        { &status(0), status(0).getBounds() },
        { &get<juce::Label>("lastEvent"), get<juce::Label>("lastEvent").getBounds() },
    };

    // The list ends at 1.0 again to check that going back to 100 % restores every place exactly.
    for (const float scale : { 1.0f, 1.5f, 2.0f, 1.0f })
    {
        SCOPED_TRACE(scale);
        editor->setScaleFactor(scale);
        const auto size = editor->getBoundsInParent();
        EXPECT_EQ(size.getWidth(), juce::roundToInt(368 * scale));
        EXPECT_EQ(size.getHeight(), juce::roundToInt(512 * scale));
        EXPECT_EQ(editor->getWidth(), 368) << "the panel's own layout is the 100 % one";
        EXPECT_EQ(editor->getHeight(), 512);

        for (const auto& control : controls)
        {
            SCOPED_TRACE(control.component->getName());
            // Each control's area, seen from the host, must be its 100 % place scaled and rounded
            // outward. At 1.5 slot 0's Edit button (16, 160, 150, 24) becomes (24, 240, 225, 36).
            EXPECT_EQ(host.getLocalArea(control.component, control.component->getLocalBounds()),
                      (control.at100.toFloat() * scale).getSmallestIntegerContainer());
        }

        // Painted at that scale, the picture has the scaled size and the panel's fill.
        host.setSize(size.getWidth(), size.getHeight());
        const auto picture = host.createComponentSnapshot(host.getLocalBounds());
        EXPECT_EQ(picture.getWidth(), size.getWidth());
        // The sample point lies between the instance-name frame and the columns, scaled like
        // everything else; it must show the panel's background at every scale.
        EXPECT_EQ(picture.getPixelAt(juce::roundToInt(4 * scale), juce::roundToInt(62 * scale)), juce::Colour(GUI::backgroundArgb));
    }

    // The editor is taken out of the local host before the host is destroyed and before TearDown
    // releases the editor.
    host.removeChildComponent(editor.get());
}
} // namespace
