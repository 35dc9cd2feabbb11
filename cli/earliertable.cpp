#include "cli/tableformat.h"

#include "cli/argtext.h"
#include "cli/input.h"
#include "cli/targets.h"
#include "probe/errorcodes.h"
#include "probe/link6.h"
#include "probe/sweep.h"

#include <algorithm>
#include <array>
#include <istream>

// Reading back a table an earlier run printed (--since).

namespace tessaly {

namespace {

const auto& kColumns = kTableColumns;
const auto& kOptionalColumns = kOptionalTableColumns;
enum Column : std::size_t
{
    Host,
    Time,
    Error,
    Hostname,
    RttColumn,
    Mac,
    Vendor,
    ChangeColumn,
    ColumnCount
};

// An earlier table larger than this is no table of this program: 65,536 rows with names
// of the longest kind stay far below it. Reading on would only fill the memory.
constexpr std::size_t kLargestTable = 64u << 20;

bool allDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A reply time as rtt_ms holds it: milliseconds, with or without decimals.
bool isMilliseconds(std::string_view text)
{
    const std::size_t point = text.find('.');
    if (point == std::string_view::npos)
        return allDigits(text);
    return allDigits(text.substr(0, point)) && allDigits(text.substr(point + 1));
}

// One record of a table and the line it starts on.
struct Record
{
    long line = 0;
    std::vector<std::string> fields;
};

// The fields of one tsv line.
std::vector<std::string> tsvFields(std::string_view line)
{
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = line.find('\t', start);
        fields.emplace_back(line.substr(start, tab - start));
        if (tab == std::string_view::npos)
            return fields;
        start = tab + 1;
    }
}

// RFC 4180 records: a quoted field may hold commas, doubled quotes and line breaks.
// A quote that is not closed is told as an error of the record's first line.
std::variant<std::vector<Record>, long> csvRecords(std::string_view text)
{
    std::vector<Record> records;
    long number = 1;
    std::size_t i = 0;
    while (i < text.size()) {
        Record record{number, {}};
        std::string field;
        bool quoted = false;
        bool fieldStarted = false;
        for (;;) {
            if (i >= text.size()) {
                if (quoted)
                    return record.line;
                record.fields.push_back(std::move(field));
                break;
            }
            const char c = text[i++];
            if (quoted) {
                if (c == '"') {
                    if (i < text.size() && text[i] == '"') {
                        field += '"';
                        ++i;
                    } else {
                        quoted = false;
                    }
                } else {
                    if (c == '\n')
                        ++number;
                    field += c;
                }
            } else if (c == '"' && !fieldStarted) {
                quoted = true;
                fieldStarted = true;
            } else if (c == ',') {
                record.fields.push_back(std::move(field));
                field.clear();
                fieldStarted = false;
            } else if (c == '\n' || (c == '\r' && i < text.size() && text[i] == '\n')) {
                if (c == '\r')
                    ++i;
                ++number;
                record.fields.push_back(std::move(field));
                break;
            } else {
                field += c;
                fieldStarted = true;
            }
        }
        records.push_back(std::move(record));
    }
    return records;
}

// Where each column of a table stands (by Column), -1 for an optional one that is not
// there. Every column once, in any order: a table may have been put together by another
// program.
struct Columns
{
    std::array<int, ColumnCount> at{-1, -1, -1, -1, -1, -1, -1, -1};
    std::size_t count = 0;
    bool has(Column column) const { return at[column] >= 0; }
};

// "aa:bb:cc:dd:ee:ff", as the table writes a hardware address.
bool isMacText(std::string_view text)
{
    if (text.size() != 17)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        if (!ok)
            return false;
    }
    return true;
}

std::optional<Columns> headerColumns(const std::vector<std::string>& fields)
{
    Columns columns;
    columns.count = fields.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::size_t which = 0;
        while (which < kColumns.size() && fields[i] != kColumns[which])
            ++which;
        if (which == kColumns.size()) {
            const auto optional =
                std::find(kOptionalColumns.begin(), kOptionalColumns.end(), fields[i]);
            if (optional == kOptionalColumns.end())
                return std::nullopt;
            which += static_cast<std::size_t>(optional - kOptionalColumns.begin());
        }
        if (columns.at[which] >= 0)
            return std::nullopt;
        columns.at[which] = static_cast<int>(i);
    }
    for (std::size_t which = 0; which < kColumns.size(); ++which) {
        if (columns.at[which] < 0)
            return std::nullopt;
    }
    return columns;
}

} // namespace

std::variant<std::vector<HostState>, std::string>
readEarlierTable(std::istream& in, std::string_view name, EarlierTableKind* kind)
{
    // Read a record at a time, each checked before the next is read: what is kept is one
    // state per row, and no row is longer than a table of this program writes.
    constexpr std::size_t kLongestRecord = 16384;
    const std::string prefix = std::string(name) + ":";
    const std::string expected = " an earlier run's table was expected, with the header "
                                 "host, time, error, hostname (and change), tab- or "
                                 "comma-separated";
    LineReader lines(in, kLongestRecord, kLargestTable);
    std::string line;
    long recordLine = 0;
    std::string failure;
    // The next record's fields; false at the end or after putting what is wrong in failure.
    bool tsv = false;
    const auto nextRecord = [&](std::vector<std::string>& fields) {
        std::string record;
        for (bool first = true;; first = false) {
            const auto result = lines.next(line);
            if (first)
                recordLine = lines.number();
            const std::string where = prefix + std::to_string(lines.number()) + ":";
            switch (result) {
            case LineReader::Result::End:
                if (!first)
                    failure =
                        prefix + std::to_string(recordLine) + ": a quoted field is not closed";
                return false;
            case LineReader::Result::Failed:
                failure = where + " the file could not be read: " + lines.error();
                return false;
            case LineReader::Result::TooLong:
                failure = lines.lineTooLong()
                              ? where + " the line is longer than any of a table of tessaly-scan"
                              : prefix + " too large for a table of tessaly-scan";
                return false;
            case LineReader::Result::Line:
                break;
            }
            if (tsv) {
                fields = tsvFields(line);
                return true;
            }
            // A quoted csv field may hold line breaks: the record goes on on the next line.
            if (!first)
                record += '\n';
            record += line;
            if (record.size() > kLongestRecord) {
                failure = prefix + std::to_string(recordLine) +
                          ": the record is longer than any of a table of tessaly-scan";
                return false;
            }
            auto parsed = csvRecords(record);
            if (auto* records = std::get_if<std::vector<Record>>(&parsed)) {
                fields = records->empty() ? std::vector<std::string>{""}
                                          : std::move(records->front().fields);
                return true;
            }
        }
    };

    // The header: its tabs tell the format.
    const auto first = lines.next(line);
    if (first == LineReader::Result::End)
        return prefix + " the file is empty;" + expected;
    if (first == LineReader::Result::Failed)
        return prefix + "1: the file could not be read: " + lines.error();
    if (first == LineReader::Result::TooLong || line.starts_with("{")) {
        if (line.starts_with("{"))
            return prefix + "1: json lines cannot be compared with;" + expected;
        return prefix + "1: not a table of tessaly-scan:" + expected;
    }
    tsv = line.find('\t') != std::string::npos;
    std::optional<Columns> columns;
    if (tsv) {
        columns = headerColumns(tsvFields(line));
    } else if (auto parsed = csvRecords(line);
               auto* records = std::get_if<std::vector<Record>>(&parsed)) {
        if (records->size() == 1)
            columns = headerColumns(records->front().fields);
    }
    if (!columns)
        return prefix + "1: not a table of tessaly-scan:" + expected;

    std::vector<HostState> states;
    bool allRefused = true;
    std::vector<std::string> f;
    while (nextRecord(f)) {
        const std::string where = prefix + std::to_string(recordLine) + ": ";
        if (f.size() != columns->count) {
            return where + std::to_string(f.size()) + " fields where the header has " +
                   std::to_string(columns->count);
        }
        const auto field = [&](std::size_t which) -> const std::string& {
            return f[static_cast<std::size_t>(columns->at[which])];
        };
        const std::string& host = field(Host);
        const auto target = parseTarget(host);
        const Target* address = std::get_if<Target>(&target);
        net::Address6 address6;
        if ((!address || !address->rangeScanForm() || address->last >= 0) &&
            !(host.find(':') != std::string::npos && net::parseAddress6(host, address6)))
            return where + quotedArg(host) + " is not an address A.B.C.D";
        // csv leaves the time of a host that did not answer empty.
        if (!field(Time).empty() && !allDigits(field(Time)))
            return where + "the time " + quotedArg(field(Time)) +
                   " is not a number of milliseconds";
        if (columns->has(RttColumn) && !field(RttColumn).empty() &&
            !isMilliseconds(field(RttColumn)))
            return where + "the rtt_ms " + quotedArg(field(RttColumn)) +
                   " is not a number of milliseconds";
        if (!allDigits(field(Error)))
            return where + "the error " + quotedArg(field(Error)) + " is not a code";
        const bool withMac = columns->has(Mac) && !field(Mac).empty();
        if (withMac && !isMacText(field(Mac)))
            return where + "the mac " + quotedArg(field(Mac)) +
                   " is not a hardware address aa:bb:cc:dd:ee:ff";
        if (columns->has(ChangeColumn) && field(ChangeColumn) != "" &&
            field(ChangeColumn) != "new" && field(ChangeColumn) != "gone")
            return where + "the change " + quotedArg(field(ChangeColumn)) +
                   " is not new, gone or empty";
        if (states.size() == kMaxSweepAddresses)
            return where + "more rows than a table of tessaly-scan has (" +
                   std::to_string(kMaxSweepAddresses) + " at most)";
        // A device that did not answer the echo and still has its hardware address in the
        // table answered address resolution: it was present.
        const long long error = std::stoll(field(Error));
        const bool answered = error == codes::Success;
        allRefused = allRefused && error == codes::IcmpNotPermitted;
        states.push_back({host, answered, !answered && withMac});
    }
    if (!failure.empty())
        return failure;
    if (kind)
        *kind = {columns->has(Mac), !states.empty() && allRefused};
    return states;
}

} // namespace tessaly
