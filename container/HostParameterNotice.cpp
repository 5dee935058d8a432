#include "container/HostParameterNotice.h"

namespace pendulum::container
{
bool HostParameterNotice::sourceChanged(const void* activePlugin, int activeSlot) noexcept
{
    if (activePlugin == toldPlugin && activeSlot == toldSlot)
        return false;
    toldPlugin = activePlugin;
    toldSlot = activeSlot;
    return true;
}
} // namespace pendulum::container
