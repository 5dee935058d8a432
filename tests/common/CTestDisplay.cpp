// Test programs run in parallel, each case on one of the run's virtual displays, which CTest hands
// out as the resource "displays" (see cmake/PendulumTests.cmake and scripts/test.sh). This sets
// DISPLAY to the one given before anything connects to X; the helper processes a test starts
// inherit it. Without the resource (a program run by hand, or CTest without a resource file) the
// environment's DISPLAY is kept.
#if defined(__linux__)
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
struct DisplayFromCTestResource
{
    DisplayFromCTestResource()
    {
        // CTest's form: "id:<display number>,slots:1".
        const char* group = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
        if (group == nullptr)
            return;
        const char* id = std::strstr(group, "id:");
        if (id == nullptr)
            return;
        id += 3;
        const std::string number(id, std::strcspn(id, ","));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return;
        setenv("DISPLAY", (":" + number).c_str(), 1);
    }
};

const DisplayFromCTestResource displayFromCTestResource;
} // namespace
#endif
