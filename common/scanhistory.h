#pragma once
// The last result of every set of addresses scanned in a working folder, kept in a file
// of its own beside tessaly.ini and ping.htm, so that a scan can tell which hosts came and
// which went since the last scan of the same addresses, also after a restart.
//
// The file is tab-separated text: a first line "tessaly-history<TAB>2", then one line per
// address set, the newest first: the set's key, what the scan looked for ("echo", or "link"
// when it also looked for devices that ignore ping), the number of hosts that were there,
// and those hosts, each after a tab: the address alone when it answered, the address and
// " present" when it answered address resolution only. An address of the set that is not
// listed was not there, which keeps a line short however many silent hosts a set holds.
// A host kept as there while it has not answered for fewer rounds than make it gone has
// " missing K T" after it: K rounds in a row, since T (seconds since 1970, UTC).
// A file of version 1 has no second field: its scans read as "echo" scans whose listed
// hosts answered.
//
// After them come the changes, newest first, one line each: "change", "new" or "gone", the
// time (seconds since 1970, UTC), the host and the key of the scan that saw it. A reader
// of the first kind of lines alone skips these (their second field is no count), so a file
// with changes still loads in a program that knows nothing of them.
//
// The file is read whole and replaced whole (files.h), so a crash leaves the old file or
// the new one; what a killed save left beside it is removed at the next save. A line that
// cannot be read (a broken count, a control character, a key seen before) is skipped and
// the rest is kept.
//
// A history that is not understood or not trusted is never replaced: a file larger than
// kHistorySizeLimit, one of a later version or not a history at all, one that belongs to
// another user (never read), one that files.h refuses, or one that may be read but not
// written (the user's own link into another folder, a read-only file). The file is then
// left as it is and the history lives in memory until the program ends; heldBack() says
// why.

#include "common/scanchanges.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

inline constexpr const char* kHistoryFileName = "tessaly-history.tsv";
// Room for every answering host of the largest advanced scans.
inline constexpr std::size_t kHistorySizeLimit = 8 * 1024 * 1024;
// Address sets kept; scanning a new one beyond this forgets the one scanned longest ago.
inline constexpr std::size_t kHistoryKeyLimit = 100;
// Changes kept; newer ones push the oldest out.
inline constexpr std::size_t kChangeLimit = 1000;

// A host that came or went, as a scan saw it.
struct ChangeRecord
{
    std::int64_t time = 0;     // of the scan's end, in seconds since 1970 (UTC)
    Change kind = Change::New; // New or Gone
    std::string host;
    std::string key; // of the scan's addresses

    friend bool operator==(const ChangeRecord&, const ChangeRecord&) = default;
};

// One record per new and per gone host of changes, in that order, all at time.
std::vector<ChangeRecord> changeRecords(const std::string& key, const ScanChanges& changes,
                                        std::int64_t time);

// The key of a range scan: the network's three octets and the first and last of the last
// octets ("range 127.0.0.1-20"); a single address is a range of one ("range 10.0.0.7-7").
std::string rangeHistoryKey(const std::array<int, 3>& network, int first, int last);
// The key of an advanced scan: its networks, each by its three octets, in the order given
// ("networks 10.2.2 127.0.0").
std::string networksHistoryKey(const std::vector<std::array<int, 3>>& networks);
// The addresses of a key in words: "10.2.2.40 to 10.2.2.41", "10.0.0.7", "networks 10.2.2.0,
// 127.0.0.0"; a key of another form as it is.
std::string historyKeyText(std::string_view key);

class ScanHistory
{
public:
    // Reads the file (reload).
    explicit ScanHistory(std::string path);

    const std::string& path() const { return m_path; }

    // Reads the file again, for what another run may have recorded since. When the file is
    // not one to read and write (see above), what this history holds is kept, in memory.
    void reload();

    // Why the file is left as it is and scans are kept in memory only, naming the file; empty
    // while the file is read and written.
    const std::string& heldBack() const { return m_heldBack; }

    // The hosts that were there in the last scan recorded under the key, or nothing when no
    // scan of that key is known.
    std::optional<std::vector<HostState>> previous(std::string_view key) const;
    // Whether that scan looked for devices on the link (false when none is known).
    bool previousLink(std::string_view key) const;

    // Makes states the last scan of the key (only the answering hosts are kept), puts the
    // key first and writes the whole file. false and *error (naming the file) when the
    // file was not written: while heldBack() the scan is kept in memory all the same
    // (*error is heldBack()); else (a failed write, a scan too large to keep) the other
    // keys are as they were.
    // changes (changeRecords) become the newest changes, kept up to kChangeLimit in all.
    // link: the scan looked for devices on the link.
    bool record(const std::string& key, const std::vector<HostState>& states, std::string* error,
                const std::vector<ChangeRecord>& changes = {}, bool link = false);

    // The changes read or recorded, newest first.
    const std::vector<ChangeRecord>& changes() const { return m_changes; }
    // The newest changes of the key: those of the last scan of it that changed something.
    std::vector<ChangeRecord> latestChanges(std::string_view key) const;
    // Forgets every change and writes the file; the scans' results are kept. false and
    // *error as record().
    bool clearChanges(std::string* error);

    // Address sets read or recorded, newest first.
    std::size_t size() const { return m_entries.size(); }
    // Lines of the file that could not be read and were left out.
    std::size_t skippedLines() const { return m_skipped; }

private:
    struct Entry
    {
        std::string key;
        bool link = false;
        std::vector<HostState> hosts; // the ones there
    };
    // The bytes of an entry's line, its line end included.
    static std::size_t lineSize(const Entry& e);
    static std::size_t lineSize(const ChangeRecord& c);
    // Reads content into entries and changes; why the content is not a history this version
    // reads, or empty.
    static std::string parse(std::string_view content, std::vector<Entry>& entries,
                             std::vector<ChangeRecord>& changes, std::size_t& skipped);
    std::string text() const;
    // Writes what this history holds; false and *error when it was not written.
    bool save(std::string* error);

    std::string m_path;
    std::vector<Entry> m_entries;        // newest first
    std::vector<ChangeRecord> m_changes; // newest first
    std::size_t m_skipped = 0;
    std::string m_heldBack;
};

} // namespace tessaly
