/*
 * Turns each probe result into one line of the scan's table in tsv, csv or json, and also builds
 * the header line and the one-line reports a watch prints for each change. tableRow and watchLine
 * share machineCells, which derives the csv and json cells (whole time, three-decimal rtt_ms,
 * hostname) and leaves each empty when there is nothing to show. They also share jsonFields, which
 * builds the object body that both json paths wrap in braces. Free text bound for csv or json goes
 * through escapedText and then csvField or jsonString, so a resolver's name can neither break a
 * row nor start a spreadsheet formula. tableHeader's column order has to match what tableRow
 * writes for the same format and link and change flags.
 */
#include "cli/tableformat.h"

#include "cli/argtext.h"
#include "cli/input.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"

#include <algorithm>
#include <cstdio>

namespace tessaly {

// Matches the lowercase names exactly; any other text, the empty one included, gives nullopt, so
// the caller can refuse the option.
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

// Change::None leaves the switch and yields the empty text, so the change column stays present but
// blank and rows keep the header's column count.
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
    // A field with neither a formula lead nor a comma, quote or line break goes out as it is, e.g.
    // 127.0.0.1.
    if (!formula && text.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(text);
    // Example: -x becomes "'-x" and a"b becomes "a""b". The apostrophe sits inside the quotes, so
    // an RFC 4180 reader keeps it as part of the value.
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
    // i moves by a whole UTF-8 sequence on the branches that continue, and by one byte at the
    // loop's bottom otherwise, so a malformed byte is consumed alone and decoding resumes right
    // after it.
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = utf8Length(text.substr(i));
        char escape[8];
        // Quote and backslash are single ASCII bytes; each gets a backslash in front and is then
        // consumed by the ++i below.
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
            // Any other well-formed sequence, ASCII or multibyte, is copied unchanged, since a
            // JSON string may hold raw UTF-8.
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string tableHeader(TableFormat format, bool withChange, bool withLink)
{
    if (format == TableFormat::Json)
        return "";
    const char separator = format == TableFormat::Tsv ? '\t' : ',';
    std::string line;
    for (const std::string_view column : kTableColumns)
        line.append(line.empty() ? "" : std::string(1, separator)).append(column);
    // rtt_ms is csv-only in the header, matching tableRow, whose tsv branch writes no rtt cell.
    if (format == TableFormat::Csv)
        line.append(1, separator).append("rtt_ms");
    if (withLink)
        line.append(1, separator).append("mac").append(1, separator).append("vendor");
    if (withChange)
        line.append(1, separator).append("change");
    return line + '\n';
}

namespace {

// What csv and json hold for a row, empty where the row has nothing: its reply times, whole
// and precise (rtt_ms, three decimals), when it answered, and its host name, when one was
// found. tsv keeps the texts it always had (0 ms, the lookup's own word).
struct MachineCells
{
    std::string time;
    std::string rtt;
    std::string hostname;
    bool named = false;
};

// Time and rtt are filled only for codes::Success, so a failed probe leaves both empty and json
// writes null. rttMicros 12345 gives 12.345, and 7 gives 0.007 through the zero-padded %03d.
MachineCells machineCells(const PingResult& r)
{
    MachineCells cells;
    if (r.error == codes::Success) {
        cells.time = std::to_string(r.time);
        char rtt[24];
        std::snprintf(rtt, sizeof rtt, "%d.%03d", r.rttMicros / 1000, r.rttMicros % 1000);
        cells.rtt = rtt;
    }
    // A name counts only when it is non-empty and not the kNoHostName placeholder; csv then writes
    // an empty field and json null.
    cells.named = !r.hostname.empty() && r.hostname != kNoHostName;
    if (cells.named)
        cells.hostname = escapedText(r.hostname);
    return cells;
}

// The fields of a row's JSON object, without its braces.
std::string jsonFields(const PingResult& r, const LinkCells* link)
{
    const MachineCells cells = machineCells(r);
    // An empty cell becomes the bare literal null. A non-empty time or rtt is a number and goes
    // unquoted.
    const auto orNull = [](const std::string& value) { return value.empty() ? "null" : value; };
    std::string fields = "\"host\":" + jsonString(r.host) + ",\"time\":" + orNull(cells.time) +
                         ",\"rtt_ms\":" + orNull(cells.rtt) +
                         ",\"error\":" + std::to_string(r.error) +
                         ",\"errorText\":" + jsonString(codes::errorText(r.error)) +
                         ",\"hostname\":" + (cells.named ? jsonString(cells.hostname) : "null");
    // present is written only with link, so the three link keys appear together or not at all.
    if (link) {
        fields += ",\"mac\":" + jsonString(escapedText(r.mac)) +
                  ",\"vendor\":" + jsonString(escapedText(link->vendor)) +
                  ",\"present\":" + (r.present ? "true" : "false");
    }
    return fields;
}

} // namespace

std::string tableRow(TableFormat format, const PingResult& r, const Change* change,
                     const LinkCells* link)
{
    const std::string error = std::to_string(r.error);
    switch (format) {
    case TableFormat::Tsv: {
        // tsv writes the host unescaped and the numeric time even for a silent host; only
        // hostname, mac and vendor pass through escapedText.
        std::string line = r.host + '\t' + std::to_string(r.time) + '\t' + error + '\t' +
                           escapedText(r.hostname);
        if (link)
            line += '\t' + escapedText(r.mac) + '\t' + escapedText(link->vendor);
        if (change)
            line.append("\t").append(changeText(*change));
        return line + '\n';
    }
    case TableFormat::Csv: {
        const MachineCells cells = machineCells(r);
        // The order host, time, error, hostname, rtt_ms must match tableHeader's csv columns. Time
        // and error are numeric or empty and need no csvField.
        std::string line = csvField(r.host) + ',' + cells.time + ',' + error + ',' +
                           csvField(cells.hostname) + ',' + cells.rtt;
        if (link)
            line += ',' + csvField(escapedText(r.mac)) + ',' + csvField(escapedText(link->vendor));
        if (change)
            line.append(",").append(changeText(*change));
        return line + '\n';
    }
    case TableFormat::Json: {
        // change is appended before the closing brace, so it is the object's last key.
        std::string line = "{" + jsonFields(r, link);
        if (change)
            line.append(",\"change\":\"").append(changeText(*change)).append("\"");
        return line + "}\n";
    }
    }
    return "";
}

std::string watchLine(TableFormat format, std::string_view at, Change change, const PingResult& r,
                      const LinkCells* link)
{
    // A json watch line puts at and change first, then the same fields a json table row has.
    if (format == TableFormat::Json) {
        return "{\"at\":" + jsonString(at) + ",\"change\":\"" + std::string(changeText(change)) +
               "\"," + jsonFields(r, link) + "}\n";
    }
    std::string line = std::string(at) + "  " + std::string(changeText(change)) + "  " + r.host;
    // An answer shows its time. Otherwise, with link, a device found present by address resolution
    // is reported as present with its code. Every other case spells out the error text and code.
    if (r.error == codes::Success)
        line += "  " + std::to_string(r.time) + " ms";
    else if (link && r.present)
        line += "  present, no echo reply (" + std::to_string(r.error) + ")";
    else
        line +=
            "  " + std::string(codes::errorText(r.error)) + " (" + std::to_string(r.error) + ")";
    // The hardware address is shown only when the row holds one, and the maker only beside it.
    if (link && !r.mac.empty()) {
        line += "  " + escapedText(r.mac);
        if (!link->vendor.empty())
            line += "  " + escapedText(link->vendor);
    }
    return line + '\n';
}

} // namespace tessaly
