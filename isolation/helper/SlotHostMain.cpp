// pendulum-slot-host: runs one slot's plugin for a container in another process, so that the
// plugin's crash or hang ends this process and never the host's.
//   pendulum-slot-host <region token> <host process id> <plugin file>
#include <juce_audio_processors/juce_audio_processors.h>

#include "isolation/SlotProtocol.h"
#include "isolation/helper/SlotServer.h"
#include "platform/HelperProcess.h"

#include <cstdlib>
#include <memory>

using namespace pendulum;

int main(int argc, char** argv)
{
    // In UTF-8 whatever the platform: a plugin's folder may be named in any script.
    const auto arguments = platform::commandLineArguments(argc, argv);
    if (arguments.size() != 4)
        return isolation::exitCodeBadArguments;

    if (!platform::dieWithParent(std::atoi(arguments[2].c_str())))
        return isolation::exitCodeParentGone;
    platform::endProcessOnFault();

    const auto region = platform::SharedRegion::open(arguments[1], isolation::sharedRegionBytes);
    if (region == nullptr)
        return isolation::exitCodeNoRegion;

    auto& shared = *static_cast<isolation::SlotShared*>(region->data());
    if (shared.magic != isolation::protocolMagic || shared.version != isolation::protocolVersion)
        return isolation::exitCodeNoRegion;

    const juce::ScopedJuceInitialiser_GUI framework;
    {
        isolation::SlotServer server(shared, *region, juce::String::fromUTF8(arguments[3].c_str()));
        server.start();
        juce::MessageManager::getInstance()->runDispatchLoop();
    }
    return 0;
}
