#pragma once

#include "platform/RealTimeService.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace pendulum::isolation
{
/**
    Asks the system's real-time service (platform::requestRealTimeFromService: RealtimeKit on Linux)
    for a real-time priority on behalf of an audio thread that the system refused it directly.

    The service is a round trip over the system bus that allocates and may wait (up to a second
    per message): the audio thread only posts what it wants (post, atomics, no lock, no system
    call) and carries on at its ordinary priority; a thread of this object's own makes the request
    and publishes the answer, which the audio thread reads at its next block (answer). The thread
    looks for a request every pollMs, so the audio thread never has to wake it.

    Threads: post() and answer() from one thread (the helper's processing thread); the asking is
    this object's own thread, from construction to destruction.
*/
class RealTimeServiceRequest
{
public:
    using Asker = bool (*)(std::int64_t threadId, const platform::ThreadScheduling&, std::string& why);

    enum class Answer : std::int32_t
    {
        none,    // nothing asked yet
        pending, // asked, not answered yet
        granted,
        refused
    };

    static constexpr int pollMs = 20;

    explicit RealTimeServiceRequest(Asker asker = platform::requestRealTimeFromService);
    ~RealTimeServiceRequest();

    /** Asks for thread `threadId` at that scheduling; replaces a request not yet made. */
    void post(std::int64_t threadId, const platform::ThreadScheduling& wanted) noexcept;
    /** The answer to the last request posted. */
    Answer answer() const noexcept;
    /** Why the last request was refused (empty while none was); the asking thread's, read after a refusal. */
    std::string refusal() const;

private:
    void serve();

    Asker ask;
    std::atomic<std::uint32_t> posted { 0 }; // requests posted; the thread serves the newest
    std::atomic<std::int64_t> threadId { 0 };
    std::atomic<std::int32_t> policy { 0 };
    std::atomic<std::int32_t> priority { 0 };
    // The request answered last (high bits) and its Answer (low byte), written by the asking thread.
    std::atomic<std::uint64_t> answered { 0 };

    mutable std::mutex lock; // the asking thread's sleep and the refusal text; never the audio thread's
    std::condition_variable wake;
    bool stopping = false;
    std::string why;
    std::thread asking;
};
} // namespace pendulum::isolation
