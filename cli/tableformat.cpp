#include "cli/tableformat.h"

#include "cli/argtext.h"
#include "cli/targets.h"
#include "probe/errorcodes.h"

#include <algorithm>
#include <cstdio>
#include <istream>

namespace tessaly {

namespace {

const std::vector<std::string> kColumns{"host", "time", "error", "hostname"};
constexpr std::string_view kChangeColumn = "change";

// An earlier table larger than this is no table of this program: 65,536 rows with names
// of the longest kind stay far below it. Reading on would only fill the memory.
constexpr std::size_t kLargestTable = 64u << 20;

bool allDigits(std::string_view text)
{
    return !text.empty() && text.size() <= 10 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// One record of a table and the line it starts on.
struct Record
{
    long line = 0;
    std::vector<std::string> fields;
};

std::vector<Record> tsvRecords(std::string_view text)
{
    std::vector<Record> records;
    long number = 0;
    while (!text.empty()) {
        ++number;
        const std::size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text = end == text.size() ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        Record record{number, {}};
        std::size_t start = 0;
        for (;;) {
            const std::size_t tab = line.find('\t', start);
            record.fields.emplace_back(line.substr(start, tab - start));
            if (tab == std::string_view::npos)
                break;
            start = tab + 1;
        }
        records.push_back(std::move(record));
    }
    return records;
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

bool isHeader(const std::vector<std::string>& fields)
{
    if (fields.size() != kColumns.size() && fields.size() != kColumns.size() + 1)
        return false;
    return std::equal(kColumns.begin(), kColumns.end(), fields.begin()) &&
           (fields.size() == kColumns.size() || fields.back() == kChangeColumn);
}

} // namespace

std::optional<TableFormat> tableFormatNamed(std::string_view name)
{
    if (name == "tsv")
        return TableFormat::Tsv;
    if (name == "csv")
        return TableFormat::Csv;
    if (name == "json")
        return TableFormat::Json;
    return std::nullopt;
}

std::string_view changeText(Change change)
{
    switch (change) {
    case Change::New:
        return "new";
    case Change::Gone:
        return "gone";
    case Change::None:
        break;
    }
    return "";
}

std::string csvField(std::string_view text)
{
    // A spreadsheet takes a cell that begins with one of these for a formula: such a field
    // gets a quote in front, inside the field's double quotes, and is shown as text.
    const bool formula = !text.empty() && std::string_view("=+-@\t\r").find(text[0]) !=
                                              std::string_view::npos;
    if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    std::string field = formula ? "\"'" : "\"";
    for (const char c : text) {
        if (c == '"')
            field += '"';
        field += c;
    }
    return field + "\"";
}

std::string jsonString(std::string_view text)
{
    std::string out = "\"";
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text.substr(i));
        char escape[8];
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += text[i];
        } else if (length == 0) {
            // Not UTF-8: the byte as escapedText shows it, \xHH, its backslash escaped.
            std::snprintf(escape, sizeof escape, "\\\\x%02x", byte);
            out += escape;
        } else if (byte < 0x20 || byte == 0x7f ||
                   (byte == 0xc2 && static_cast<unsigned char>(text[i + 1]) < 0xa0)) {
            // A control character (C0, DEL, C1): its code point escaped.
            const unsigned point = byte == 0xc2 ? static_cast<unsigned char>(text[i + 1]) : byte;
            std::snprintf(escape, sizeof escape, "\\u%04x", point);
            out += escape;
            i += length;
            continue;
        } else {
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string tableHeader(TableFormat format, bool withChange)
{
    switch (format) {
    case TableFormat::Tsv:
        return withChange ? "host\ttime\terror\thostname\tchange\n"
                          : "host\ttime\terror\thostname\n";
    case TableFormat::Csv:
        return withChange ? "host,time,error,hostname,change\n" : "host,time,error,hostname\n";
    case TableFormat::Json:
        break;
    }
    return "";
}

namespace {

// The fields of a row's JSON object, without its braces.
std::string jsonFields(const PingResult& r)
{
    return "\"host\":" + jsonString(r.host) + ",\"time\":" + std::to_string(r.time) +
           ",\"error\":" + std::to_string(r.error) +
           ",\"errorText\":" + jsonString(codes::errorText(r.error)) +
           ",\"hostname\":" + jsonString(escapedText(r.hostname));
}

} // namespace

std::string tableRow(TableFormat format, const PingResult& r, const Change* change)
{
    const std::string time = std::to_string(r.time);
    const std::string error = std::to_string(r.error);
    switch (format) {
    case TableFormat::Tsv: {
        std::string line =
            r.host + '\t' + time + '\t' + error + '\t' + escapedText(r.hostname);
        if (change)
            line.append("\t").append(changeText(*change));
        return line + '\n';
    }
    case TableFormat::Csv: {
        std::string line = csvField(r.host) + ',' + time + ',' + error + ',' +
                           csvField(escapedText(r.hostname));
        if (change)
            line.append(",").append(changeText(*change));
        return line + '\n';
    }
    case TableFormat::Json: {
        std::string line = "{" + jsonFields(r);
        if (change)
            line.append(",\"change\":\"").append(changeText(*change)).append("\"");
        return line + "}\n";
    }
    }
    return "";
}

std::string watchLine(TableFormat format, std::string_view at, Change change, const PingResult& r)
{
    if (format == TableFormat::Json) {
        return "{\"at\":" + jsonString(at) + ",\"change\":\"" + std::string(changeText(change)) +
               "\"," + jsonFields(r) + "}\n";
    }
    std::string line = std::string(at) + "  " + std::string(changeText(change)) + "  " + r.host;
    if (r.error == codes::Success)
        line += "  " + std::to_string(r.time) + " ms";
    else
        line +=
            "  " + std::string(codes::errorText(r.error)) + " (" + std::to_string(r.error) + ")";
    return line + '\n';
}

std::variant<std::vector<HostState>, std::string> readEarlierTable(std::istream& in,
                                                                   std::string_view name)
{
    const std::string prefix = std::string(name) + ":";
    std::string text;
    char buffer[65536];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
        if (text.size() > kLargestTable)
            return prefix + " too large for a table of tessaly-scan";
    }
    if (in.bad())
        return prefix + " the file could not be read to its end";
    const std::string expected = " an earlier run's table was expected, with the header "
                                 "host, time, error, hostname (and change), tab- or "
                                 "comma-separated";
    if (text.empty())
        return prefix + " the file is empty;" + expected;
    if (text.front() == '{')
        return prefix + "1: json lines cannot be compared with;" + expected;

    const std::size_t firstEnd = std::min(text.find('\n'), text.size());
    const bool tsv = text.substr(0, firstEnd).find('\t') != std::string::npos;
    std::vector<Record> records;
    if (tsv) {
        records = tsvRecords(text);
    } else {
        auto csv = csvRecords(text);
        if (const long* line = std::get_if<long>(&csv))
            return prefix + std::to_string(*line) + ": a quoted field is not closed";
        records = std::move(std::get<std::vector<Record>>(csv));
    }
    if (records.empty() || !isHeader(records.front().fields))
        return prefix + "1: not a table of tessaly-scan:" + expected;
    const std::size_t columns = records.front().fields.size();

    std::vector<HostState> states;
    states.reserve(records.size() - 1);
    for (std::size_t i = 1; i < records.size(); ++i) {
        const Record& record = records[i];
        const std::string where = prefix + std::to_string(record.line) + ": ";
        const auto& f = record.fields;
        if (f.size() != columns) {
            return where + std::to_string(f.size()) + " fields where the header has " +
                   std::to_string(columns);
        }
        const auto target = parseTarget(f[0]);
        const Target* address = std::get_if<Target>(&target);
        if (!address || !address->rangeScanForm() || address->last >= 0)
            return where + quotedArg(f[0]) + " is not an address A.B.C.D";
        if (!allDigits(f[1]))
            return where + "the time " + quotedArg(f[1]) + " is not a number of milliseconds";
        if (!allDigits(f[2]))
            return where + "the error " + quotedArg(f[2]) + " is not a code";
        if (columns > kColumns.size() && f[4] != "" && f[4] != "new" && f[4] != "gone")
            return where + "the change " + quotedArg(f[4]) + " is not new, gone or empty";
        states.push_back({f[0], std::stoll(f[2]) == codes::Success});
    }
    return states;
}

} // namespace tessaly
