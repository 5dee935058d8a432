#pragma once

// The container of tests about in-process slots. A new container runs the plugins it loads in
// helper processes; these tests host theirs in the test's own process, where they reach the hosted
// plugin's objects, count its allocations and watch its threads (and where the Windows lane, whose
// helpers cannot run slots under Wine, runs them as on Linux).
#include "container/PluginContainerAudioProcessor.h"

/** A container with "Run plugins in separate processes" off from the start (nothing logged). */
class InProcessContainer : public PluginContainerAudioProcessor
{
public:
    InProcessContainer() : PluginContainerAudioProcessor(false) {}
};
