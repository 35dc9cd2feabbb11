#include "probe/pingthread.h"

#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/resolve.h"

#include <pthread.h>

#include <atomic>
#include <memory>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TESSALY_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TESSALY_SANITIZED 1
#endif
#endif

namespace tessaly {

namespace {

// Both are plain atomics so that workers still running while the process exits touch
// nothing with a destructor.
std::atomic<bool> g_checkHostname{false};
std::atomic<int> g_runningWorkers{0};

// A worker needs little stack (its deepest call is the resolver), and 256 of them start
// at once: the default 8 MiB per thread would make every start map far more than it
// uses. Sanitizers enlarge every frame.
#ifdef TESSALY_SANITIZED
constexpr std::size_t kWorkerStackSize = 2 * 1024 * 1024;
#else
constexpr std::size_t kWorkerStackSize = 256 * 1024;
#endif

constexpr const char* kNoName = "Can`t do this";

struct Job
{
    std::string address;
    int slot = 0;
    Ticket ticket = 0;
};

PingResult failure(const std::string& address, std::int32_t code)
{
    PingResult r;
    r.host = address;
    r.error = code;
    return r;
}

void* runWorker(void* arg) noexcept
{
    std::unique_ptr<Job> job(static_cast<Job*>(arg));
    try {
        PingResult result;
        try {
            result = probeAddress(job->address);
        } catch (const std::bad_alloc&) {
            result = failure(job->address, codes::NoResources);
        } catch (...) {
            result = failure(job->address, codes::GeneralFailure);
        }
        PingResults::instance().publish(job->slot, result, job->ticket);
    } catch (...) {
        // Out of memory even for the failure record: nothing left to publish with.
    }
    g_runningWorkers.fetch_sub(1, std::memory_order_acq_rel);
    return nullptr;
}

} // namespace

void setCheckHostname(bool on)
{
    g_checkHostname.store(on);
}

bool checkHostname()
{
    return g_checkHostname.load();
}

std::string ResolveHostName(const std::string& address)
{
    std::string name = net::reverseName(address);
    return name.empty() ? std::string(kNoName) : name;
}

PingResult probeAddress(const std::string& address)
{
    PingResult result;
    result.host = address;
    in_addr dest{};
    std::int32_t error = net::resolveIPv4(address, dest);
    std::int32_t time = 0;
    if (error == codes::Success) {
        const net::EchoResult echo = net::sendEcho(dest);
        error = echo.error;
        time = error == codes::Success ? echo.time : 0;
    }
    // The flag as it is now, after the echo: the user may have switched it meanwhile.
    if (error == codes::Success && checkHostname()) {
        result.hostname = ResolveHostName(address);
    }
    result.time = time;
    result.error = error;
    return result;
}

int runningWorkers()
{
    return g_runningWorkers.load(std::memory_order_acquire);
}

void ProbeThread::start(const std::string& address, int slot, Ticket ticket)
{
    auto job = std::make_unique<Job>(Job{address, slot, ticket});
    g_runningWorkers.fetch_add(1, std::memory_order_acq_rel);

    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        pthread_attr_setstacksize(&attr, kWorkerStackSize);
        pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        pthread_t thread;
        rc = pthread_create(&thread, &attr, runWorker, job.get());
        pthread_attr_destroy(&attr);
    }
    if (rc == 0) {
        job.release(); // the worker owns it now
        return;
    }
    PingResults::instance().publish(slot, failure(address, codes::NoResources), ticket);
    g_runningWorkers.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace tessaly
