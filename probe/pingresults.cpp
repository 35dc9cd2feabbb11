#include "probe/pingresults.h"

#include "probe/echochannel.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace tessaly {

namespace {

// A claim that nobody releases (a caller that uses clear() and never release()) must not
// grow the list without bound; past this many claims on one slot the oldest is dropped.
// Scans overlap on a slot only while late workers of earlier scans still wait for their
// reply, so real claim lists stay far below this.
constexpr std::size_t kMaxClaimsPerSlot = 64;

struct Claim
{
    Ticket ticket = 0;
    bool done = false;
    PingResult result;
};

struct Slot
{
    PingResult plain;
    std::vector<Claim> claims;

    Claim* find(Ticket ticket)
    {
        auto it = std::find_if(claims.begin(), claims.end(),
                               [ticket](const Claim& c) { return c.ticket == ticket; });
        return it == claims.end() ? nullptr : &*it;
    }
    const Claim* find(Ticket ticket) const { return const_cast<Slot*>(this)->find(ticket); }
};

bool validSlot(int slot)
{
    return slot >= 0 && slot < PingResults::kSlotCount;
}

// One caller of waitAll(): its claims, sorted, and how many of them are not done yet.
struct Wait
{
    std::vector<std::pair<int, Ticket>> claims;
    int remaining = 0;
    std::condition_variable allDone;
};

} // namespace

struct PingResults::Impl
{
    mutable std::mutex mutex;
    // The callers blocked in waitAll(); a publication counts down those that wait for it.
    mutable std::vector<Wait*> waits;
    Slot slots[kSlotCount];
    Ticket nextTicket = 1;

    bool claimDone(int slot, Ticket ticket) const
    {
        if (!validSlot(slot)) {
            return false;
        }
        const Claim* c = slots[slot].find(ticket);
        return c != nullptr && c->done;
    }
};

PingResults::PingResults() : d(new Impl) {}

PingResults& PingResults::instance()
{
    // Deliberately leaked: detached workers may publish while the process runs its exit
    // handlers, so the table (and its lock) must outlive every static destructor.
    static PingResults* const table = new PingResults;
    return *table;
}

Ticket PingResults::clear(int slot)
{
    if (!validSlot(slot)) {
        return 0;
    }
    std::lock_guard lock(d->mutex);
    Slot& s = d->slots[slot];
    s.plain.host.clear();
    if (s.claims.size() >= kMaxClaimsPerSlot) {
        s.claims.erase(s.claims.begin());
    }
    const Ticket ticket = d->nextTicket++;
    s.claims.push_back(Claim{ticket, false, {}});
    return ticket;
}

void PingResults::publish(int slot, const PingResult& result, Ticket ticket)
{
    if (!validSlot(slot)) {
        return;
    }
    // Copies are made before taking the lock, so the lock covers only the moves.
    PingResult plainCopy = result;
    PingResult claimCopy = ticket != 0 ? result : PingResult{};
    std::lock_guard lock(d->mutex);
    Slot& s = d->slots[slot];
    // host last: whoever sees it non-empty sees the other fields of the same probe.
    s.plain.hostname = std::move(plainCopy.hostname);
    s.plain.time = plainCopy.time;
    s.plain.rttMicros = plainCopy.rttMicros;
    s.plain.error = plainCopy.error;
    s.plain.mac = std::move(plainCopy.mac);
    s.plain.present = plainCopy.present;
    s.plain.host = std::move(plainCopy.host);
    Claim* c = ticket != 0 ? s.find(ticket) : nullptr;
    if (c == nullptr) {
        return;
    }
    c->result = std::move(claimCopy);
    if (c->done) {
        return;
    }
    c->done = true;
    const std::pair<int, Ticket> claim{slot, ticket};
    for (Wait* w : d->waits) {
        if (std::binary_search(w->claims.begin(), w->claims.end(), claim) && --w->remaining == 0) {
            // Under the lock: the waiter's record lives on its stack.
            w->allDone.notify_one();
        }
    }
}

bool PingResults::isDone(int slot) const
{
    if (!validSlot(slot)) {
        return false;
    }
    std::lock_guard lock(d->mutex);
    return !d->slots[slot].plain.host.empty();
}

PingResult PingResults::read(int slot) const
{
    if (!validSlot(slot)) {
        return {};
    }
    std::lock_guard lock(d->mutex);
    return d->slots[slot].plain;
}

bool PingResults::isDone(int slot, Ticket ticket) const
{
    std::lock_guard lock(d->mutex);
    return d->claimDone(slot, ticket);
}

std::optional<PingResult> PingResults::read(int slot, Ticket ticket) const
{
    if (!validSlot(slot)) {
        return std::nullopt;
    }
    std::lock_guard lock(d->mutex);
    const Claim* c = d->slots[slot].find(ticket);
    if (c == nullptr || !c->done) {
        return std::nullopt;
    }
    return c->result;
}

void PingResults::release(int slot, Ticket ticket)
{
    if (!validSlot(slot)) {
        return;
    }
    std::lock_guard lock(d->mutex);
    auto& claims = d->slots[slot].claims;
    claims.erase(std::remove_if(claims.begin(), claims.end(),
                                [ticket](const Claim& c) { return c.ticket == ticket; }),
                 claims.end());
}

bool PingResults::isDone(const std::vector<std::pair<int, Ticket>>& claims) const
{
    std::lock_guard lock(d->mutex);
    return std::all_of(claims.begin(), claims.end(),
                       [this](const auto& c) { return d->claimDone(c.first, c.second); });
}

bool PingResults::waitAll(const std::vector<std::pair<int, Ticket>>& claims,
                          std::chrono::milliseconds timeout) const
{
    Wait wait;
    wait.claims = claims;
    std::sort(wait.claims.begin(), wait.claims.end());
    wait.claims.erase(std::unique(wait.claims.begin(), wait.claims.end()), wait.claims.end());

    std::unique_lock lock(d->mutex);
    const auto now = std::chrono::steady_clock::now();
    for (const auto& [slot, ticket] : wait.claims) {
        wait.remaining += d->claimDone(slot, ticket) ? 0 : 1;
    }
    if (wait.remaining == 0 || timeout < std::chrono::milliseconds::zero()) {
        return wait.remaining == 0;
    }
    d->waits.push_back(&wait);
    const auto allDone = [&wait] { return wait.remaining <= 0; };
    // A timeout too large to add to the clock means "no limit".
    if (timeout >= std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::time_point::max() - now)) {
        wait.allDone.wait(lock, allDone);
    } else {
        wait.allDone.wait_until(lock, now + timeout, allDone);
    }
    d->waits.erase(std::find(d->waits.begin(), d->waits.end(), &wait));
    return wait.remaining <= 0;
}

ScanClaims::ScanClaims() : m_scan(net::beginScan()) {}

ScanClaims::~ScanClaims()
{
    releaseAll();
    net::endScan(m_scan);
}

Ticket ScanClaims::clear(int slot)
{
    const Ticket t = PingResults::instance().clear(slot);
    if (t == 0) {
        return 0;
    }
    auto it = std::find_if(m_claims.begin(), m_claims.end(),
                           [slot](const auto& c) { return c.first == slot; });
    if (it != m_claims.end()) {
        // The scan cleared this slot again: only the newest worker counts for it.
        PingResults::instance().release(slot, it->second);
        it->second = t;
    } else {
        m_claims.emplace_back(slot, t);
    }
    return t;
}

bool ScanClaims::isDone(int slot) const
{
    const Ticket t = ticket(slot);
    return t != 0 && PingResults::instance().isDone(slot, t);
}

bool ScanClaims::allDone() const
{
    std::vector<std::pair<int, Ticket>> sorted = m_claims;
    std::sort(sorted.begin(), sorted.end());
    return PingResults::instance().isDone(sorted);
}

PingResult ScanClaims::read(int slot) const
{
    const Ticket t = ticket(slot);
    if (t == 0) {
        return {};
    }
    return PingResults::instance().read(slot, t).value_or(PingResult{});
}

Ticket ScanClaims::ticket(int slot) const
{
    auto it = std::find_if(m_claims.begin(), m_claims.end(),
                           [slot](const auto& c) { return c.first == slot; });
    return it == m_claims.end() ? 0 : it->second;
}

void ScanClaims::releaseAll()
{
    for (const auto& [slot, t] : m_claims) {
        PingResults::instance().release(slot, t);
    }
    m_claims.clear();
}

} // namespace tessaly
