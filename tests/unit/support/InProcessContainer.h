#pragma once

// The container of tests about in-process slots. A new container runs the plugins it loads in
// helper processes; these tests host theirs in the test's own process, where they reach the hosted
// plugin's objects, count its allocations and watch its threads, without a helper's start-up per
// load (which the Windows lane, under Wine, would pay many times over).
#include "container/PluginContainerAudioProcessor.h"

/** A container with "Run plugins in separate processes" off from the start (nothing logged). */
class InProcessContainer : public PluginContainerAudioProcessor
{
public:
    InProcessContainer() : PluginContainerAudioProcessor(false) {}
};
