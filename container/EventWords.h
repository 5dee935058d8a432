#pragma once

#include <juce_core/juce_core.h>

/**
    The words in which the panel, the session log and the desktop notifications tell a player what
    happened to a slot. Pure functions, any thread (not the audio thread: they allocate).
*/
namespace pendulum::container::event_words
{
/**
    Why a plugin failed, as a person reads it, from the cause the crash watch, the health check or
    the plugin's process gave: "segmentation fault (signal 11)" becomes "it tried to use memory it
    does not own (segmentation fault)". A cause it does not know is kept as it is, after "its
    process ended: ".
*/
juce::String readableCause(const juce::String& cause);

/**
    Why a plugin runs inside the DAW although it should run in its own process, from the problem
    the loader met ("the helper /x/pendulum-slot-host is missing"), with what to do about it.
*/
juce::String whySharedProcess(const juce::String& problem);

/**
    Why a plugin could not be loaded in its own process, from the loader's problem ("the plugin
    ended its process while loading (segmentation fault (signal 11))" becomes "it crashed while
    loading: it tried to use memory it does not own (segmentation fault)"); others unchanged.
*/
juce::String whyNotLoaded(const juce::String& problem);

/** How long a reload took: "12 ms" below a second, "1.4 s" from a second on. */
juce::String duration(double milliseconds);
} // namespace pendulum::container::event_words
