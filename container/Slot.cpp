/*
 * Defines the constructor and destructor out of line, where every type the slot's unique_ptr
 * members hold is complete.
 */
#include "container/Slot.h"

#include "container/OutputDelay.h"
#include "crashwatch/AudioProcessorState.h"
#include "hosting/DirectVst2Processor.h"
#include "hosting/GenericAudioPluginLoader.h"
#include "hosting/MyHostAudioProcessorEditor.h"
#include "isolation/BackgroundPluginStart.h"

namespace pendulum::container
{
Slot::Slot() = default;

Slot::~Slot() = default;
} // namespace pendulum::container
