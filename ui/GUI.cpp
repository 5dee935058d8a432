// The control panel's children: creation, look and the fixed layout.
#include "ui/GUI.h"

namespace
{
// The colours the children are styled with; white is the same value as frameArgb, which
// updateFromProcessor later puts on the slot frames' outlines in place of this one.
const juce::Colour white(0xFFFFFFFF);
const juce::Colour black(0xFF000000);
const juce::Colour transparent(0x00000000);

// Builds a child from the given constructor arguments, adds it to the parent and makes it visible.
// The parent does not own it: the returned pointer, kept in a GUI member, decides how long it
// lives. Each child goes in front of those added before it, so the order of calls is the stacking
// order.
template <typename ComponentType, typename... Args>
std::unique_ptr<ComponentType> makeChild(juce::Component& parent, Args&&... args)
{
    auto child = std::make_unique<ComponentType>(std::forward<Args>(args)...);
    parent.addAndMakeVisible(*child);
    return child;
}

// Every group gets the same component name and differs only in its title; updateFromProcessor
// later replaces the two slot frames' titles.
std::unique_ptr<juce::GroupComponent> makeGroup(juce::Component& parent, const juce::String& title)
{
    return makeChild<juce::GroupComponent>(parent, "new group", title);
}

std::unique_ptr<juce::TextButton> makeTextButton(juce::Component& parent, const juce::String& name,
                                                 const juce::String& caption)
{
    // The constructor argument is the component name, so the visible caption is set separately.
    auto button = makeChild<juce::TextButton>(parent, name);
    button->setButtonText(caption);
    return button;
}

std::unique_ptr<juce::ToggleButton> makeToggle(juce::Component& parent, const juce::String& name,
                                               const juce::String& caption)
{
    // As with text buttons, the name goes to the constructor and the caption is set afterwards.
    auto toggle = makeChild<juce::ToggleButton>(parent, name);
    toggle->setButtonText(caption);
    return toggle;
}

// The look the labels share: a plain 15-point font, the given justification, and black text on a
// transparent background while being edited. Callers set the text colour and editability
// themselves, and the status lines call this first, then switch to bold.
void styleLabel(juce::Label& label, juce::Justification justification)
{
    label.setFont(juce::Font(15.0f, juce::Font::plain));
    label.setJustificationType(justification);
    label.setColour(juce::Label::textWhenEditingColourId, black);
    label.setColour(juce::Label::backgroundWhenEditingColourId, transparent);
}
} // namespace

// The look is set before the children are made, and the children before anything styles, describes
// or lays them out. This matters because each of those steps dereferences the child pointers.
GUI::GUI()
{
    setLookAndFeel(&panelLook);
    createChildren();
    styleChildren();
    describeChildren();

    // All 16 buttons report to buttonClicked. The watch period chooser is left out because its
    // picks go through its onChange lambda instead.
    for (auto* button : std::initializer_list<juce::Button*> {
             plugin1LoadUnload.get(), plugin1Edit.get(), activatePlugin1.get(), plugin1LoadUnload2.get(),
             plugin1Edit2.get(), activatePlugin2.get(), consoleB.get(), autoSwitchB.get(),
             autoCrashRecoveryB.get(), reloadCrashedPluginDataB.get(), pluginUnload0.get(), pluginUnload1.get(),
             separateProcessesB.get(), hotStandbyB.get(), outputHealthB.get(), notifyWhenClosedB.get() })
        button->addListener(this);

    // The panel's own comboBoxChanged does nothing. A program pick reaches the plugin through the
    // listener each chooser registers on itself.
    programComboBox1->addListener(this);
    programComboBox2->addListener(this);
    // A finished edit of the name reaches the processor through labelTextChanged.
    instanceName->addListener(this);

    // setSize triggers resized, which needs every child to exist already.
    setSize(panelWidth, panelHeight);

    // The position in this array is the processor's option index: console 0, auto crash recovery
    // 1, auto-switch 2, reload data 3. This is not the order of creation or layout, where
    // auto-switch comes before auto crash recovery.
    optionToggles = { consoleB.get(), autoCrashRecoveryB.get(), autoSwitchB.get(), reloadCrashedPluginDataB.get() };
}

GUI::~GUI()
{
    // The children (members declared after the look) go before it.
    setLookAndFeel(nullptr);
}

// The groups are created first so that they lie behind the controls placed inside their frames.
void GUI::createChildren()
{
    pluginGroup2 = makeGroup(*this, "group");
    pluginGroup1 = makeGroup(*this, "group");
    plugin1LoadUnload = makeTextButton(*this, "plugin1LoadUnload", "Load new");
    loadedPlugin1 = makeChild<juce::Label>(*this, "loadedPlugin1", "Plugin1: <none>");
    plugin1Edit = makeTextButton(*this, "plugin1Edit", "Edit");
    activatePlugin1 = makeToggle(*this, "activatePlugin1", "Active");
    plugin1LoadUnload2 = makeTextButton(*this, "plugin1LoadUnload2", "Load new");
    // Both status lines carry the same component name.
    loadedPlugin2 = makeChild<juce::Label>(*this, "loadedPlugin1", "Plugin2: <none>");
    plugin1Edit2 = makeTextButton(*this, "plugin1Edit2", "Edit");
    activatePlugin2 = makeToggle(*this, "activatePlugin2", "Active");
    optionGroup = makeGroup(*this, "options");
    consoleB = makeToggle(*this, "consoleB", "Console ( global )");
    autoSwitchB = makeToggle(*this, "autoSwitchB", "Auto-switch plugin");
    autoCrashRecoveryB = makeToggle(*this, "autoCrashRecoveryB", "Auto crash recovery");
    reloadCrashedPluginDataB = makeToggle(*this, "reloadCrashedPluginDataB", "Reload crashed plugin data");
    instanceNameGroup = makeGroup(*this, "Instance name");
    // Until setProcessor gives them a container, the choosers find no hosted instance and stay
    // empty.
    programComboBox1 = makeChild<AudioPluginInstanceProgramComboBox>(*this, "new combo box");
    programComboBox2 = makeChild<AudioPluginInstanceProgramComboBox>(*this, "new combo box");
    versionLabel = makeChild<juce::Label>(*this, "new label", versionText());
    aboutLabel = makeChild<juce::Label>(*this, "new label", aboutText());
    instanceName = makeChild<juce::Label>(*this, "instanceName", "Instance name");
    pluginUnload0 = makeTextButton(*this, "pluginUnload0", "Unload");
    pluginUnload1 = makeTextButton(*this, "pluginUnload1", "Unload");

    // The strip below the fixed layout.
    lastEvent = makeChild<juce::Label>(*this, "lastEvent", juce::String());
    // Both start out as "Slot n: empty" until the first updateFromProcessor.
    protection1 = makeChild<juce::Label>(*this, "protection1", protectionText(0, false, false));
    protection2 = makeChild<juce::Label>(*this, "protection2", protectionText(1, false, false));
    separateProcessesB = makeToggle(*this, "separateProcessesB", "Run plugins in separate processes");
    hotStandbyB = makeToggle(*this, "hotStandbyB", "Hot standby");
    outputHealthB = makeToggle(*this, "outputHealthB", "Health check");
    watchPeriodB = makeChild<juce::ComboBox>(*this, "watchPeriodB");
    // Each item's id is the period in milliseconds, so getSelectedId returns the period itself;
    // every id here is non-zero, as combo box ids must be.
    for (const int milliseconds : { 50, 100, 250, 500, 1000 })
        watchPeriodB->addItem(watchPeriodText(milliseconds), milliseconds);
    // The default is selected without a notification, so building the panel does not call
    // watchPeriodPicked.
    watchPeriodB->setSelectedId(1000, juce::dontSendNotification);
    // Only a change that sends a notification reaches the container; updateFromProcessor selects
    // with dontSendNotification, so a refresh never sends the period back.
    watchPeriodB->onChange = [this] { watchPeriodPicked(); };
    notifyWhenClosedB = makeToggle(*this, "notifyWhenClosedB", "Notifications");
}

void GUI::styleChildren()
{
    // The slot frames' outline colours are overwritten at each refresh; the options and name
    // frames keep this white.
    for (auto* group : { pluginGroup2.get(), pluginGroup1.get(), optionGroup.get(), instanceNameGroup.get() })
    {
        group->setColour(juce::GroupComponent::outlineColourId, white);
        group->setColour(juce::GroupComponent::textColourId, white);
    }

    for (auto* button : { plugin1LoadUnload.get(), plugin1Edit.get(), plugin1LoadUnload2.get(), plugin1Edit2.get(),
                          pluginUnload0.get(), pluginUnload1.get() })
    {
        // A white face is readable only because the panel's V3 look draws button text dark.
        button->setColour(juce::TextButton::buttonColourId, white);
    }

    for (auto* toggle : { activatePlugin1.get(), activatePlugin2.get(), consoleB.get(), autoSwitchB.get(),
                          autoCrashRecoveryB.get(), reloadCrashedPluginDataB.get(), separateProcessesB.get(),
                          hotStandbyB.get(), outputHealthB.get(), notifyWhenClosedB.get() })
        toggle->setColour(juce::ToggleButton::textColourId, white);

    // Bold, to be read from a distance on stage.
    for (auto* status : { loadedPlugin1.get(), loadedPlugin2.get(), lastEvent.get() })
    {
        // The bold font set next replaces the plain one styleLabel sets, so the order of these two
        // calls matters.
        styleLabel(*status, juce::Justification::centred);
        status->setFont(juce::Font(15.0f, juce::Font::bold));
        // Neither a single nor a double click opens an editor.
        status->setEditable(false, false, false);
        status->setColour(juce::Label::textColourId, white);
    }

    // The last event wraps to its two lines at full width, never squeezed; its tooltip holds the
    // whole text, whatever its length.
    lastEvent->setJustificationType(juce::Justification::centredLeft);
    lastEvent->setMinimumHorizontalScale(1.0f);

    for (auto* where : { protection1.get(), protection2.get() })
    {
        // A scale of 1 means the slot names are never squeezed to fit the 172-pixel width.
        styleLabel(*where, juce::Justification::centredLeft);
        where->setEditable(false, false, false);
        where->setColour(juce::Label::textColourId, white);
        where->setMinimumHorizontalScale(1.0f);
    }

    for (auto* text : { versionLabel.get(), aboutLabel.get() })
    {
        styleLabel(*text, juce::Justification::centredLeft);
        text->setEditable(false, false, false);
        text->setColour(juce::Label::textColourId, white);
    }

    // The address ends in a line break, so the label wraps rather than squeezes it: narrower
    // letters keep it on the one line the label has room for.
    auto aboutFont = aboutLabel->getFont();
    aboutFont.setHorizontalScale(0.8f);
    aboutLabel->setFont(aboutFont);

    // Double-click edits the name; leaving the field keeps what was typed.
    styleLabel(*instanceName, juce::Justification::centred);
    instanceName->setEditable(false, true, false);
    // A white field relies on the V3 look's dark text, as the white buttons do.
    instanceName->setColour(juce::Label::backgroundColourId, white);

    for (auto* chooser : { programComboBox1.get(), programComboBox2.get() })
    {
        chooser->setEditableText(false);
        chooser->setJustificationType(juce::Justification::centredLeft);
        // updateProgramSelection later replaces both texts with noProgramsText for a plugin
        // without programs.
        chooser->setTextWhenNothingSelected({});
        chooser->setTextWhenNoChoicesAvailable("(no choices)");
    }
}

// The plugin columns tile the width: slot 1's frame spans x 0 to 184 and slot 2's spans 184 to
// 368. Vertically, the name frame takes rows 0 to 61, the columns 64 to 264 and the options 264 to
// 384. Slot 2's controls sit at x 200, that is 184 plus the 16 used in slot 1.
void GUI::resized()
{
    // The fixed layout, top to bottom inside 368 x 384: the instance name, the two columns, the
    // options.
    pluginGroup2->setBounds(184, 64, 184, 200);
    pluginGroup1->setBounds(0, 64, 184, 200);
    plugin1LoadUnload->setBounds(16, 112, 150, 24);
    loadedPlugin1->setBounds(16, 80, 150, 24);
    plugin1Edit->setBounds(16, 160, 150, 24);
    activatePlugin1->setBounds(16, 232, 64, 24);
    plugin1LoadUnload2->setBounds(200, 112, 150, 24);
    loadedPlugin2->setBounds(210, 80, 150, 24);
    plugin1Edit2->setBounds(200, 160, 150, 24);
    activatePlugin2->setBounds(200, 232, 64, 24);
    optionGroup->setBounds(0, 264, 368, 120);
    consoleB->setBounds(16, 280, 136, 24);
    autoSwitchB->setBounds(16, 328, 160, 24);
    autoCrashRecoveryB->setBounds(16, 304, 160, 24);
    reloadCrashedPluginDataB->setBounds(16, 352, 192, 24);
    instanceNameGroup->setBounds(0, 0, 368, 61);
    programComboBox1->setBounds(16, 200, 150, 24);
    programComboBox2->setBounds(200, 200, 150, 24);
    versionLabel->setBounds(208, 280, 136, 24);
    aboutLabel->setBounds(184, 304, 190, 24);
    instanceName->setBounds(16, 24, 336, 24);
    pluginUnload0->setBounds(96, 232, 72, 24);
    pluginUnload1->setBounds(280, 232, 72, 24);

    // The strip below it: the last event on two lines, where each slot's plugin runs, then the
    // container's own settings.
    constexpr int top = layoutHeight;
    lastEvent->setBounds(8, top + 2, 352, 36);
    protection1->setBounds(8, top + 38, 172, 20);
    protection2->setBounds(188, top + 38, 172, 20);
    separateProcessesB->setBounds(16, top + 60, 336, 22);
    hotStandbyB->setBounds(16, top + 82, 150, 22);
    outputHealthB->setBounds(200, top + 82, 150, 22);
    watchPeriodB->setBounds(16, top + 104, 200, 22);
    notifyWhenClosedB->setBounds(224, top + 104, 136, 22);
}

juce::String GUI::watchPeriodText(int milliseconds)
{
    // 250 gives "Crash watch 250 ms". The same text is used for the fixed items and for any period
    // added later by updateFromProcessor.
    return "Crash watch " + juce::String(milliseconds) + " ms";
}

juce::String GUI::protectionText(int slot, bool loaded, bool isolated, bool missing)
{
    // Missing is tested first, then loaded, then isolated. So slot 1, loaded and not isolated,
    // gives "Slot 2: inside the DAW", while a missing flag wins even if loaded is passed as true.
    const auto where = missing ? "not loaded" : !loaded ? "empty" : isolated ? "own process" : "inside the DAW";
    return "Slot " + juce::String(slot + 1) + ": " + where;
}

juce::String GUI::versionText()
{
    // JucePlugin_VersionString is the version set in the JUCE project's settings.
    return juce::String("Plugin Pendulum v") + JucePlugin_VersionString;
}

juce::String GUI::aboutText()
{
    // The same address the host is given as the vendor string.
    return juce::String(JucePlugin_ManufacturerWebsite) + "\n";
}

juce::String GUI::lastEventText(const juce::Time& time, const juce::String& what)
{
    // An empty description yields an empty line whatever the time, which keeps the label blank
    // before the first event. Otherwise the time comes first as 24-hour "hh:mm:ss", as in
    // "09:05:07 Slot 1 crashed".
    return what.isEmpty() ? juce::String() : time.formatted("%H:%M:%S") + " " + what;
}

juce::String GUI::slotTitle(int slot, const juce::String& pluginName)
{
    // U+00B7, the middle dot, between the slot and its plugin.
    return "Slot " + juce::String(slot + 1) + juce::String(juce::CharPointer_UTF8(" \xc2\xb7 ")) + pluginName;
}

void GUI::describeChildren()
{
    // A title of nullptr is taken only in the read-only list, where it stands for versionText.
    struct Description
    {
        juce::Component* control;
        const char* title; // what a screen reader names it
        const char* tip;   // what it does, in one sentence
    };

    // In the keyboard's order: the name, down the left column, down the right one, the options,
    // then the strip.
    const Description descriptions[] = {
        { instanceName.get(), "Instance name", "Double-click to rename this instance; the name starts its log lines." },
        { plugin1LoadUnload.get(), "Slot 1: Load new", "Chooses a plugin file and loads it into slot 1." },
        { plugin1Edit.get(), "Slot 1: Edit", "Opens the editor of slot 1's plugin, or reloads it when it has crashed." },
        { programComboBox1.get(), "Slot 1: Program", "Picks the program of slot 1's plugin." },
        { activatePlugin1.get(), "Slot 1: Active", "Makes slot 1 the one you hear." },
        { pluginUnload0.get(), "Slot 1: Unload", "Removes the plugin from slot 1." },
        { plugin1LoadUnload2.get(), "Slot 2: Load new", "Chooses a plugin file and loads it into slot 2." },
        { plugin1Edit2.get(), "Slot 2: Edit", "Opens the editor of slot 2's plugin, or reloads it when it has crashed." },
        { programComboBox2.get(), "Slot 2: Program", "Picks the program of slot 2's plugin." },
        { activatePlugin2.get(), "Slot 2: Active", "Makes slot 2 the one you hear." },
        { pluginUnload1.get(), "Slot 2: Unload", "Removes the plugin from slot 2." },
        { consoleB.get(), "Console", "Shows the console window with the log lines of every instance." },
        { autoCrashRecoveryB.get(), "Auto crash recovery", "Reloads a crashed plugin by itself." },
        { autoSwitchB.get(), "Auto-switch plugin", "Switches to the other slot when the playing plugin crashes." },
        { reloadCrashedPluginDataB.get(), "Reload crashed plugin data",
          "Gives a reloaded plugin the settings it had before its crash." },
        { separateProcessesB.get(), "Run plugins in separate processes",
          "Runs each plugin loaded from now on in a process of its own, so its crash cannot take the DAW down." },
        { hotStandbyB.get(), "Hot standby", "Keeps the slot you do not hear playing along, ready to take over at once." },
        { outputHealthB.get(), "Health check", "Treats a plugin whose output goes silent or broken as crashed." },
        { watchPeriodB.get(), "Crash watch period", "Sets how often the plugins are checked for a crash." },
        { notifyWhenClosedB.get(), "Notifications",
          "While the window is closed, shows a desktop notification on a crash, a switch or a recovery that gave up." },
    };

    // Numbering runs from 1 in array order, so the order of the array is the order Tab follows.
    int order = 1;
    for (const auto& description : descriptions)
    {
        description.control->setTitle(description.title);
        description.control->setExplicitFocusOrder(order++);
        // Description holds a plain Component, so the tooltip is set only on controls that support
        // one; any other control is still named and ordered.
        if (auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(description.control))
            tipped->setTooltip(description.tip);
    }

    // What is only read: named and explained, but not in the keyboard's way.
    const Description readOnly[] = {
        { loadedPlugin1.get(), "Slot 1: Status", "Whether slot 1's plugin is empty, running or crashed." },
        { loadedPlugin2.get(), "Slot 2: Status", "Whether slot 2's plugin is empty, running or crashed." },
        { versionLabel.get(), nullptr, "The name and version of this plugin." },
        { aboutLabel.get(), "Web address", "Where to find this plugin on the web." },
        { lastEvent.get(), "Last event", "The last crash, switch or recovery." },
        { protection1.get(), "Slot 1: Protection", "Whether slot 1's plugin runs in its own process or inside the DAW." },
        { protection2.get(), "Slot 2: Protection", "Whether slot 2's plugin runs in its own process or inside the DAW." },
    };

    // These get a title and a tooltip but no explicit focus order.
    for (const auto& description : readOnly)
    {
        // The version label's title is built at run time because it carries the version.
        description.control->setTitle(description.title != nullptr ? juce::String(description.title) : versionText());
        if (auto* tipped = dynamic_cast<juce::SettableTooltipClient*>(description.control))
            tipped->setTooltip(description.tip);
    }

    // Makes the panel the container within which keyboard focus moves through its children by
    // their explicit order.
    setFocusContainerType(juce::Component::FocusContainerType::keyboardFocusContainer);
}
