/*
 * Runs a private dbus-daemon and a fake RealtimeKit service on it for tests. PrivateBus starts the
 * daemon through popen, reads its address and process id from the first two output lines, and on
 * destruction sends that process SIGTERM. FakeRealtimeKit opens a private connection to an
 * address, registers, and asks for the RealtimeKit name without queueing; only if it becomes
 * primary owner does it start a thread that runs serve. serve polls the connection, answers
 * property Gets with fixed limits, records each well-formed MakeThreadRealtimeWithPID request
 * under a mutex, and grants or refuses it by the grants flag. The destructor stops and joins that
 * thread before closing the connection.
 */
#include "support/FakeRealtimeKit.h"

#include "platform/linux/DbusLibrary.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>

namespace test_support
{
using pendulum::platform::DbusLibrary;

namespace
{
constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
}

// Whenever the daemon cannot be started, the constructor leaves busAddress empty, which is how
// address() reports failure.
PrivateBus::PrivateBus()
{
    // Forks into the background once listening; prints its address, then its process id.
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    if (out == nullptr)
        return;
    // Each line is read into 512 bytes; fgets keeps the line ending, which the loop below strips,
    // including a "\r\n" pair.
    char line[512] = {};
    if (std::fgets(line, sizeof line, out) != nullptr)
    {
        busAddress = line;
        while (!busAddress.empty() && (busAddress.back() == '\n' || busAddress.back() == '\r'))
            busAddress.pop_back();
    }
    if (std::fgets(line, sizeof line, out) != nullptr)
        pid = std::atoi(line);
    pclose(out);
    // atoi gives 0 for a missing or unreadable pid line, and then the address read is dropped as
    // well, so an address is only kept together with a process to stop.
    if (pid <= 0)
        busAddress.clear();
}

PrivateBus::~PrivateBus()
{
    // A pid of 0 means nothing was started, so nothing is killed.
    if (pid > 0)
        kill(pid, SIGTERM);
}

FakeRealtimeKit::FakeRealtimeKit(const std::string& address, bool grantsRequests) : grants(grantsRequests)
{
    const auto* d = DbusLibrary::get();
    // With no D-Bus library or no address, nothing is connected and serving() stays false.
    if (d == nullptr || address.empty())
        return;
    DbusLibrary::Error error;
    d->errorInit(&error);
    auto* bus = d->connectionOpenPrivate(address.c_str(), &error);
    if (bus != nullptr && d->busRegister(bus, &error) != 0)
    {
        // With 0, losing the bus does not make the library end the test process.
        d->connectionSetExitOnDisconnect(bus, 0);
        constexpr unsigned int doNotQueue = 4;
        constexpr int primaryOwner = 1;
        // The request fails instead of waiting in line when another connection holds the name;
        // owned becomes true only for a primary-owner reply.
        owned = d->busRequestName(bus, serviceName, doNotQueue, &error) == primaryOwner;
    }
    d->errorFree(&error);
    // The connection is stored even when registration failed, so the destructor still closes it.
    connection = bus;
    if (owned)
        thread = std::thread([this] { serve(); });
}

FakeRealtimeKit::~FakeRealtimeKit()
{
    // serve checks stopping once per poll, and each poll waits at most 20 ms, so the join returns
    // soon after.
    stopping = true;
    if (thread.joinable())
        thread.join();
    // The connection is closed only after the thread has been joined, so serve never uses a closed
    // connection.
    if (connection != nullptr)
    {
        const auto* d = DbusLibrary::get();
        auto* bus = static_cast<DbusLibrary::Connection*>(connection);
        d->connectionClose(bus);
        d->connectionUnref(bus);
    }
}

std::vector<FakeRealtimeKit::Request> FakeRealtimeKit::requests() const
{
    // Returns a copy taken under the lock, so the caller gets a snapshot while serve may keep
    // appending.
    const std::lock_guard<std::mutex> guard(lock);
    return received;
}

void FakeRealtimeKit::serve()
{
    const auto* d = DbusLibrary::get();
    auto* bus = static_cast<DbusLibrary::Connection*>(connection);
    while (!stopping)
    {
        d->connectionReadWrite(bus, 20);
        // Every queued message is handled before the next poll.
        while (auto* message = d->connectionPopMessage(bus))
        {
            // Signals and replies, such as the daemon's answer to the name request, get no reply
            // and are just released.
            if (d->messageGetType(message) != DbusLibrary::messageMethodCall)
            {
                d->messageUnref(message);
                continue;
            }
            // A message with no member name becomes "", which falls through to the UnknownMethod
            // error.
            const std::string member = d->messageGetMember(message) != nullptr ? d->messageGetMember(message) : "";
            DbusLibrary::Message* reply = nullptr;
            if (member == "Get")
            {
                // Properties.Get(interface, name): the limits a RealtimeKit reports.
                const char* interface = nullptr;
                const char* name = nullptr;
                DbusLibrary::Error error;
                d->errorInit(&error);
                // If the arguments do not parse, name stays null and the property is "", so the
                // reply is an int64 0.
                d->messageGetArgs(message, &error, DbusLibrary::typeString, &interface, DbusLibrary::typeString, &name,
                                  DbusLibrary::typeInvalid);
                const std::string property = name != nullptr ? name : "";
                d->errorFree(&error);
                reply = d->messageNewMethodReturn(message);
                DbusLibrary::Iterator out {}, variant {};
                d->iterInitAppend(reply, &out);
                // MaxRealtimePriority is answered as an int32 variant (15); RTTimeUSecMax is
                // answered as an int64 variant (150000); any other property gets an int64 0.
                if (property == "MaxRealtimePriority")
                {
                    d->iterOpenContainer(&out, DbusLibrary::typeVariant, "i", &variant);
                    d->iterAppendBasic(&variant, DbusLibrary::typeInt32, &maxPriority);
                }
                else
                {
                    d->iterOpenContainer(&out, DbusLibrary::typeVariant, "x", &variant);
                    const std::int64_t value = property == "RTTimeUSecMax" ? maxRtTimeUsec : 0;
                    d->iterAppendBasic(&variant, DbusLibrary::typeInt64, &value);
                }
                d->iterCloseContainer(&out, &variant);
            }
            else if (member == "MakeThreadRealtimeWithPID")
            {
                Request request;
                DbusLibrary::Error error;
                d->errorInit(&error);
                // Expects process id and thread id as uint64, then priority as uint32; a nonzero
                // result means all three were read.
                const bool read = d->messageGetArgs(message, &error, DbusLibrary::typeUint64, &request.process, DbusLibrary::typeUint64,
                                                    &request.thread, DbusLibrary::typeUint32, &request.priority,
                                                    DbusLibrary::typeInvalid)
                               != 0;
                d->errorFree(&error);
                // Only requests that parse are recorded; a malformed one is refused with
                // AccessDenied even when grants is true.
                if (read)
                {
                    const std::lock_guard<std::mutex> guard(lock);
                    received.push_back(request);
                }
                reply = read && grants ? d->messageNewMethodReturn(message)
                                       : d->messageNewError(message, "org.freedesktop.DBus.Error.AccessDenied", "Operation not permitted");
            }
            else
            {
                reply = d->messageNewError(message, "org.freedesktop.DBus.Error.UnknownMethod", "not served here");
            }
            // A null reply is not sent; otherwise the reply is flushed at once, so a caller
            // waiting on it need not wait for the next poll.
            if (reply != nullptr)
            {
                d->connectionSend(bus, reply, nullptr);
                d->connectionFlush(bus);
                d->messageUnref(reply);
            }
            d->messageUnref(message);
        }
    }
}
} // namespace test_support
