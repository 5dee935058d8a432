/*
 * Asks RealtimeKit for a real-time thread through a D-Bus library loaded at run time.
 * makeThreadRealtime opens a private system-bus connection (Bus), reads the service's
 * MaxRealtimePriority and RTTimeUSecMax properties, clamps the priority, caps RLIMIT_RTTIME, then
 * sends MakeThreadRealtimeWithPID and blocks for the reply. Bus::call consumes the message and
 * hands the reply to its caller, who unrefs it; failures come back as text in why. The connection
 * is closed and unrefed when Bus leaves scope, so each return path releases it.
 */
#include "platform/linux/RealtimeKitClient.h"

#include "platform/linux/DbusLibrary.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace pendulum::platform
{
namespace
{
constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";

/** A private connection to the system bus, closed at the end of the scope. */
class Bus
{
public:
    // The library is held by reference and must outlive the Bus. On failure connection stays null
    // and failure holds the reason; callers check connection before any call.
    explicit Bus(const DbusLibrary& library) : d(library)
    {
        DbusLibrary::Error error;
        d.errorInit(&error);
        connection = d.busGetPrivate(DbusLibrary::systemBus, &error);
        if (connection != nullptr)
            // The library's default for a bus connection ends the process when the bus goes away.
            d.connectionSetExitOnDisconnect(connection, 0);
        else
            failure = error.message != nullptr ? error.message : "no system bus";
        // The message text is copied into failure before this free, so it stays valid afterwards.
        d.errorFree(&error);
    }

    ~Bus()
    {
        if (connection != nullptr)
        {
            d.connectionClose(connection);
            d.connectionUnref(connection);
        }
    }

    /** The reply to a call (null on an error, told in `why`); the caller unrefs it. */
    DbusLibrary::Message* call(DbusLibrary::Message* message, std::string& why)
    {
        DbusLibrary::Error error;
        d.errorInit(&error);
        // Blocks for at most timeoutMs.
        auto* reply = d.connectionSendWithReplyAndBlock(connection, message, RealtimeKitClient::timeoutMs, &error);
        // The message is released here on success and failure alike: a caller must not unref a
        // message after passing it in.
        d.messageUnref(message);
        if (reply == nullptr)
            why = std::string(error.name != nullptr ? error.name : "no answer") + (error.message != nullptr ? std::string(": ") + error.message : "");
        d.errorFree(&error);
        return reply;
    }

    /** A numeric property of the service, or `fallback` where it has none. */
    std::int64_t property(const char* name, std::int64_t fallback)
    {
        // Properties.Get takes two strings: the interface the property belongs to (the service's
        // own name here) and the property name.
        auto* message = d.messageNewMethodCall(serviceName, objectPath, "org.freedesktop.DBus.Properties", "Get");
        if (message == nullptr)
            return fallback;
        const char* interface = serviceName;
        // messageAppendArgs takes the address of each value, hence the local pointer and the
        // address of name.
        d.messageAppendArgs(message, DbusLibrary::typeString, &interface, DbusLibrary::typeString, &name, DbusLibrary::typeInvalid);
        std::string ignored;
        auto* reply = call(message, ignored);
        if (reply == nullptr)
            return fallback;
        std::int64_t value = fallback;
        DbusLibrary::Iterator iterator {}, variant {};
        // The reply's one argument must be a variant; any other shape leaves the fallback.
        if (d.iterInit(reply, &iterator) != 0 && d.iterGetArgType(&iterator) == DbusLibrary::typeVariant)
        {
            d.iterRecurse(&iterator, &variant);
            const int type = d.iterGetArgType(&variant);
            if (type == DbusLibrary::typeInt32 || type == DbusLibrary::typeUint32)
            {
                std::int32_t word = 0;
                d.iterGetBasic(&variant, &word);
                // A uint32 read into 32-bit storage is reinterpreted as unsigned before widening,
                // so 0xFFFFFFFF gives 4294967295 rather than -1.
                value = type == DbusLibrary::typeUint32 ? (std::int64_t) (std::uint32_t) word : word;
            }
            else if (type == DbusLibrary::typeInt64 || type == DbusLibrary::typeUint64)
            {
                std::int64_t wide = 0;
                d.iterGetBasic(&variant, &wide);
                // A uint64 above INT64_MAX turns negative here; for RTTimeUSecMax that then fails
                // the range check below. Other types, such as a string, keep the fallback.
                value = wide;
            }
        }
        d.messageUnref(reply);
        return value;
    }

    const DbusLibrary& d;
    DbusLibrary::Connection* connection = nullptr;
    std::string failure;
};
} // namespace

bool RealtimeKitClient::makeThreadRealtime(std::int64_t threadId, int priority, int* priorityGiven, std::string& why)
{
    const auto* library = DbusLibrary::get();
    if (library == nullptr)
    {
        why = "the D-Bus library (libdbus-1.so.3) is not installed";
        return false;
    }
    Bus bus(*library);
    if (bus.connection == nullptr)
    {
        why = "no system bus (" + bus.failure + ")";
        return false;
    }

    // The service's limits, with its documented defaults where it does not say. A maximum it
    // reports out of any sense is not asked for.
    const auto maxPriority = bus.property("MaxRealtimePriority", 20);
    const auto maxRtTime = bus.property("RTTimeUSecMax", 200000);
    // 1 to 99 is the SCHED_RR priority range on Linux; this check also guarantees clamp's low
    // bound is not above its high one.
    if (maxPriority < 1 || maxPriority > 99 || maxRtTime < 1)
    {
        why = "the real-time service reports limits out of range";
        return false;
    }
    // With a maximum of 20, priority 50 asks for 20 and priority 0 asks for 1.
    const int asked = (int) std::clamp<std::int64_t>(priority, 1, maxPriority);

    // The service gives real time only to a process that cannot keep the processor forever.
    rlimit limit {};
    // When the limit cannot be read, is unlimited, or has a hard limit above the service's
    // maximum, soft and hard are both set to that maximum (200000 µs by default). A hard limit
    // already at or below it is kept. Lowering a hard limit needs no privilege, but raising it
    // back does.
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0 || limit.rlim_max == RLIM_INFINITY || limit.rlim_max > (rlim_t) maxRtTime)
    {
        limit.rlim_cur = limit.rlim_max = (rlim_t) maxRtTime;
        if (setrlimit(RLIMIT_RTTIME, &limit) != 0)
        {
            why = "the process's real-time CPU limit (RLIMIT_RTTIME) could not be set";
            return false;
        }
    }

    auto* message = library->messageNewMethodCall(serviceName, objectPath, serviceName, "MakeThreadRealtimeWithPID");
    if (message == nullptr)
    {
        why = "out of memory";
        return false;
    }
    // The service names the thread by process id and kernel thread id, both sent as uint64, with
    // the priority as uint32.
    const std::uint64_t process = (std::uint64_t) getpid();
    const std::uint64_t thread = (std::uint64_t) threadId;
    const std::uint32_t level = (std::uint32_t) asked;
    library->messageAppendArgs(message, DbusLibrary::typeUint64, &process, DbusLibrary::typeUint64, &thread,
                               DbusLibrary::typeUint32, &level, DbusLibrary::typeInvalid);
    std::string failure;
    auto* reply = bus.call(message, failure);
    if (reply == nullptr)
    {
        why = "the real-time service refused (" + failure + ")";
        return false;
    }
    // The reply carries nothing used: getting one at all means the request was granted.
    library->messageUnref(reply);
    if (priorityGiven != nullptr)
        *priorityGiven = asked;
    return true;
}
} // namespace pendulum::platform
