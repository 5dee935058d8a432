// The host side of the conversation: what RawVstHost records and answers when the plugin calls us.
#include "RawVstHost.h"

#include <cstring>

namespace pendulum::rawhost
{

// Some interface constants are macros, others enumerators of Vst2: unqualified names reach both.
using namespace Vst2;

namespace
{
// Writes at most capacity - 1 characters and then a terminator in the last byte, because strncpy
// leaves none when the text fills its limit; a longer text is cut to fit the plugin's buffer, and
// a null destination writes nothing.
void copyString(void* destination, const char* text, std::size_t capacity)
{
    if (destination == nullptr)
        return;
    auto* out = static_cast<char*>(destination);
    std::strncpy(out, text, capacity - 1);
    out[capacity - 1] = '\0';
}
} // namespace

Vst2::VstIntPtr RawVstHost::answerCanDo(const std::string& feature) const
{
    // Only these exact, case-sensitive feature names get 1; every other query, including an empty
    // one, gets 0.
    static const char* const supported[] = {"sendVstEvents",    "sendVstMidiEvent",    "sendVstTimeInfo",
                                            "receiveVstEvents", "receiveVstMidiEvent", "supportShell",
                                            "shellCategory"};
    for (const char* name : supported)
        if (feature == name)
            return 1;
    return 0;
}

Vst2::VstIntPtr RawVstHost::answer(Vst2::VstInt32 opcode, Vst2::VstInt32 index, Vst2::VstIntPtr value, void* ptr,
                                   float opt)
{
    // Every callback is logged before it is answered, including opcodes that fall to the default;
    // only audioMasterCanDo with a non-null ptr carries text.
    HostCall call{opcode, index, value, opt, {}};
    if (opcode == Vst2::audioMasterCanDo && ptr != nullptr)
        call.text = static_cast<const char*>(ptr);
    // The feature is copied out before the call is moved into the log; for every other opcode it
    // stays empty.
    const std::string feature = call.text;
    calls_.record(std::move(call));

    switch (opcode)
    {
    case Vst2::audioMasterVersion:
        return versionAnswer_;
    case Vst2::audioMasterCurrentId:
        return currentIdAnswer_;
    case Vst2::audioMasterGetSampleRate:
        // The stored rate is cut to a whole number, so 44100.0 answers 44100.
        return static_cast<Vst2::VstIntPtr>(sampleRate_.load());
    case Vst2::audioMasterGetBlockSize:
        return blockSize_.load();
    case Vst2::audioMasterGetTime:
        // The plugin gets the address of this host's own time info, so it reads whatever the test
        // has written there and the pointer stays valid while the host lives.
        return reinterpret_cast<Vst2::VstIntPtr>(&timeInfo_);
    case Vst2::audioMasterCanDo:
        return answerCanDo(feature);
    case Vst2::audioMasterGetVendorString:
        copyString(ptr, kVendorString, kVstMaxVendorStrLen);
        // 1 only when the plugin gave a buffer to fill.
        return ptr != nullptr ? 1 : 0;
    case Vst2::audioMasterGetProductString:
        copyString(ptr, kProductString, kVstMaxProductStrLen);
        return ptr != nullptr ? 1 : 0;
    case Vst2::audioMasterGetVendorVersion:
        return kVendorVersion;
    case Vst2::audioMasterGetCurrentProcessLevel:
        // The checks run in a fixed order: a host that does not answer wins over offline, and
        // offline wins over processing, so offline while processing still answers
        // kVstProcessLevelOffline.
        if (!answersProcessLevel_)
            return 0;
        if (offline_)
            return Vst2::kVstProcessLevelOffline;
        // Realtime while processing_ is set, User at any other time.
        return processing_ ? Vst2::kVstProcessLevelRealtime : Vst2::kVstProcessLevelUser;
    case Vst2::audioMasterGetAutomationState:
        return Vst2::kVstAutomationOff;
    case Vst2::audioMasterGetLanguage:
        return 1;
    case Vst2::audioMasterIOChanged:
    case Vst2::audioMasterBeginEdit:
    case Vst2::audioMasterEndEdit:
    case Vst2::audioMasterUpdateDisplay:
        return 1;
    // Unlisted opcodes are still in the log; they just answer 0.
    default:
        return 0;
    }
}

} // namespace pendulum::rawhost
