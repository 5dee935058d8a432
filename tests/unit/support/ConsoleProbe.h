#pragma once

#include "console/ConsoleGlobals.h"
#include "console/KWDebugConsoleWindow.h"
#include "console/NewComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>
#include <memory>

/** Reads what the console window shows, and runs the message loop for handed-over lines. */
namespace console_probe
{
inline juce::String text(KWDebugConsole& console)
{
    auto* window = console.getWindow();
    return window != nullptr ? window->getContent()->getTextEditor().getText() : juce::String();
}

inline juce::String text()
{
    return debugConsole != nullptr ? text(*debugConsole) : juce::String();
}

inline juce::StringArray lines()
{
    juce::StringArray result;
    result.addLines(text());
    result.removeEmptyStrings();
    return result;
}

/** The console lines printed by the call, without the ones before it. */
template <typename Call>
juce::StringArray linesOf(Call&& call)
{
    const auto before = lines().size();
    call();
    auto result = lines();
    result.removeRange(0, before);
    return result;
}

/**
    Runs the message loop for a moment, then until everything posted to it before (and what that
    posted, a few deep) has been delivered: a message of its own goes to the back of the queue and
    the loop runs until it comes, however busy the machine is.
*/
inline void pumpMessages(int milliseconds = 50)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(milliseconds);
    for (int round = 0; round < 4; ++round)
    {
        auto delivered = std::make_shared<std::atomic<bool>>(false);
        juce::MessageManager::callAsync([delivered] { delivered->store(true); });
        const auto deadline = juce::Time::getMillisecondCounter() + 20000;
        while (!delivered->load() && juce::Time::getMillisecondCounter() <= deadline)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5);
    }
}
} // namespace console_probe
