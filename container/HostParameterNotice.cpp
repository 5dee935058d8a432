/*
 * Reports true the first time and whenever the titles differ from the last stored set.
 */
#include "container/HostParameterNotice.h"

namespace pendulum::container
{
bool HostParameterNotice::namesChanged(const juce::StringArray& titles)
{
    if (told && titles == toldNames)
        return false;
    toldNames = titles;
    told = true;
    return true;
}
} // namespace pendulum::container
