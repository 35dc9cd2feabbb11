#include "probe/pingthread.h"

#include "probe/echochannel.h"
#include "probe/errorcodes.h"
#include "probe/icmpecho.h"
#include "probe/linkpresence.h"
#include "probe/neighbourwatch.h"
#include "probe/resolve.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <vector>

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

// What a worker is started with. Records are handed out by the starting thread and given
// back by the worker as soon as it has copied them: nothing is allocated or freed on the
// worker's side, since a thread's first malloc or free sets up a malloc arena and cache of
// its own, which costs more than the whole echo. (A dotted address fits a string's own
// buffer, so the worker's copy of it allocates nothing either.)
struct Job
{
    std::atomic<bool> busy{false};
    std::string address;
    int slot = 0;
    Ticket ticket = 0;
    bool link = false;
};

class JobPool
{
public:
    // A free record, marked busy. Records are never freed; the pool grows to the most
    // workers that were starting at once.
    Job* take()
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t n = 0; n < m_jobs.size(); ++n) {
            Job* job = m_jobs[m_next];
            m_next = (m_next + 1) % m_jobs.size();
            if (!job->busy.load(std::memory_order_acquire)) {
                job->busy.store(true, std::memory_order_relaxed);
                return job;
            }
        }
        m_next = m_jobs.size();
        for (int n = 0; n < 64; ++n) {
            m_jobs.push_back(new Job);
        }
        Job* job = m_jobs[m_next];
        m_next = (m_next + 1) % m_jobs.size();
        job->busy.store(true, std::memory_order_relaxed);
        return job;
    }

private:
    std::mutex m_mutex;
    std::vector<Job*> m_jobs;
    std::size_t m_next = 0;
};

JobPool& jobPool()
{
    // Never destroyed: workers may still give records back while the process exits.
    static JobPool* const pool = new JobPool;
    return *pool;
}

const pthread_attr_t* workerAttributes()
{
    static const pthread_attr_t* const attr = [] {
        auto* a = new pthread_attr_t;
        if (pthread_attr_init(a) != 0) {
            return static_cast<pthread_attr_t*>(nullptr);
        }
        pthread_attr_setstacksize(a, kWorkerStackSize);
        pthread_attr_setdetachstate(a, PTHREAD_CREATE_DETACHED);
        return a;
    }();
    return attr;
}

PingResult failure(const std::string& address, std::int32_t code)
{
    PingResult r;
    r.host = address;
    r.error = code;
    return r;
}

void* runWorker(void* arg) noexcept
{
    Job* job = static_cast<Job*>(arg);
    const int slot = job->slot;
    const Ticket ticket = job->ticket;
    const bool link = job->link;
    std::string address;
    bool copied = false;
    try {
        address = job->address;
        copied = true;
    } catch (...) {
        // Out of memory for a long address text: nothing to publish with.
    }
    job->busy.store(false, std::memory_order_release);
    if (copied) {
        try {
            PingResult result;
            try {
                result = probeAddress(address, link);
            } catch (const std::bad_alloc&) {
                result = failure(address, codes::NoResources);
            } catch (...) {
                result = failure(address, codes::GeneralFailure);
            }
            PingResults::instance().publish(slot, result, ticket);
        } catch (...) {
            // Out of memory even for the failure record: nothing left to publish with.
        }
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
    return name.empty() ? std::string(kNoHostName) : name;
}

PingResult probeAddress(const std::string& address, bool link)
{
    PingResult result;
    result.host = address;
    in_addr dest{};
    std::int32_t error = net::resolveIPv4(address, dest);
    std::int32_t time = 0;
    std::int32_t micros = 0;
    if (error == codes::Success) {
        // Heard from before the echo leaves, so that what the kernel does to the entry
        // meanwhile is known, whatever it holds at the end.
        std::shared_ptr<net::NeighbourWatch> watch;
        std::chrono::steady_clock::time_point asked;
        if (link) {
            watch = net::sharedNeighbourWatch();
            asked = net::askLink(*watch, dest);
        }
        const net::EchoResult echo = net::sendEcho(dest);
        error = echo.error;
        time = error == codes::Success ? echo.time : 0;
        micros = error == codes::Success ? echo.micros : 0;
        if (link && (error == codes::Success || error == codes::TimedOut)) {
            net::LinkFinding found =
                net::lookAtLink(*watch, dest, error == codes::Success, asked);
            result.mac = std::move(found.mac);
            result.present = found.present;
        }
    }
    // The flag as it is now, after the echo: the user may have switched it meanwhile.
    if (error == codes::Success && checkHostname()) {
        result.hostname = ResolveHostName(address);
    }
    result.time = time;
    result.rttMicros = micros;
    result.error = error;
    return result;
}

int runningWorkers()
{
    return g_runningWorkers.load(std::memory_order_acquire);
}

void ProbeThread::start(const std::string& address, int slot, Ticket ticket, bool link)
{
    Job* job = nullptr;
    try {
        job = jobPool().take();
        job->address = address;
    } catch (...) {
        if (job != nullptr) {
            job->busy.store(false, std::memory_order_release);
        }
        PingResults::instance().publish(slot, failure(address, codes::NoResources), ticket);
        return;
    }
    job->slot = slot;
    job->ticket = ticket;
    job->link = link;
    g_runningWorkers.fetch_add(1, std::memory_order_acq_rel);

    const pthread_attr_t* attr = workerAttributes();
    pthread_t thread;
    if (attr != nullptr && pthread_create(&thread, attr, runWorker, job) == 0) {
        return; // the worker gives the record back
    }
    job->busy.store(false, std::memory_order_release);
    PingResults::instance().publish(slot, failure(address, codes::NoResources), ticket);
    g_runningWorkers.fetch_sub(1, std::memory_order_acq_rel);
}

} // namespace tessaly
