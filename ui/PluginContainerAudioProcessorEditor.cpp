/*
 * Shows the control panel (GUI) in the plugin editor at a fixed size, pinned at its top-left
 * corner. Refresh requests go through onMessageThread, which runs them at once on the message
 * thread or posts them there, dropping them if the editor was deleted meanwhile.
 */
#include "ui/PluginContainerAudioProcessorEditor.h"

#include "container/PluginContainerAudioProcessor.h"
#include "ui/GUI.h"

static_assert(PluginContainerAudioProcessorEditor::editorWidth == GUI::layoutWidth);
static_assert(PluginContainerAudioProcessorEditor::editorHeight == GUI::layoutHeight + GUI::stripHeight);
// The panel is at least as tall as the editor, so placed at (0, 0) it leaves no uncovered area
// below.
static_assert(PluginContainerAudioProcessorEditor::editorHeight <= GUI::panelHeight);

PluginContainerAudioProcessorEditor::PluginContainerAudioProcessorEditor(PluginContainerAudioProcessor& processor)
    : juce::AudioProcessorEditor(processor), panel(std::make_unique<GUI>())
{
    setSize(editorWidth, editorHeight);
    panel->setProcessor(&processor);
    addAndMakeVisible(*panel);
    panel->setTopLeftPosition(0, 0);
}

PluginContainerAudioProcessorEditor::~PluginContainerAudioProcessorEditor() = default;

void PluginContainerAudioProcessorEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(GUI::backgroundArgb));
}

void PluginContainerAudioProcessorEditor::setScaleFactor(float newScale)
{
    juce::AudioProcessorEditor::setScaleFactor(newScale);

    // The host's window grows or shrinks after this; what it showed so far is stale everywhere.
    const juce::Component::SafePointer<PluginContainerAudioProcessorEditor> self(this);
    // Posted so the repaint comes after the host has resized the window; the SafePointer turns
    // null if the editor is deleted first.
    juce::MessageManager::callAsync([self] {
        if (self != nullptr)
            if (auto* top = self->getTopLevelComponent())
                top->repaint();
    });
    repaint();
}

template <typename Call>
void PluginContainerAudioProcessorEditor::onMessageThread(Call&& call)
{
    if (juce::MessageManager::existsAndIsCurrentThread())
    {
        call(*panel);
        return;
    }

    // The call is copied into the posted message, since the caller's object may be gone by the
    // time it runs.
    juce::MessageManager::callAsync(
        [editor = juce::Component::SafePointer<PluginContainerAudioProcessorEditor>(this), call]
        {
            if (editor != nullptr)
                call(*editor->panel);
        });
}

void PluginContainerAudioProcessorEditor::refreshPanel()
{
    onMessageThread([](GUI& gui) { gui.updateFromProcessor(); });
}

void PluginContainerAudioProcessorEditor::refreshProgramChooser(int slot)
{
    onMessageThread([slot](GUI& gui) { gui.refreshProgramChooser(slot); });
}
