#pragma once

// A private message bus with a real-time service of the test's own on it (Linux): a dbus-daemon
// this test starts, named to the helpers it starts as their system bus, and a service that owns
// RealtimeKit's name on it, reports its limits, and records every request for a thread while it
// grants or refuses them as the test says.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support
{
/** A dbus-daemon of the test's own; its address, empty when it could not be started. */
class PrivateBus
{
public:
    PrivateBus();
    ~PrivateBus();
    const std::string& address() const { return busAddress; }

private:
    std::string busAddress;
    int pid = 0;
};

class FakeRealtimeKit
{
public:
    struct Request
    {
        std::uint64_t process = 0, thread = 0;
        std::uint32_t priority = 0;
    };

    static constexpr std::int32_t maxPriority = 15;
    static constexpr std::int64_t maxRtTimeUsec = 150000;

    /** Owns the service's name on the bus at `address`; `grants`: what it answers. */
    FakeRealtimeKit(const std::string& address, bool grants);
    ~FakeRealtimeKit();

    /** Whether it owns the name and serves. */
    bool serving() const { return owned.load(); }
    std::vector<Request> requests() const;

private:
    void serve();

    const bool grants;
    std::atomic<bool> owned { false }, stopping { false };
    void* connection = nullptr;
    mutable std::mutex lock;
    std::vector<Request> received;
    std::thread thread;
};
} // namespace test_support
