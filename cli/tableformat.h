#pragma once
// tessaly-scan's table: its formats (tsv, csv, json), the change column of a run compared
// with an earlier one, the lines of a watch, and the reading of an earlier run's table.

#include "common/scanchanges.h"
#include "probe/pingresults.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

enum class TableFormat
{
    Tsv,  // the header host, time, error, hostname, then one line per address, tab-separated
    Csv,  // the same fields, comma-separated, quoted as RFC 4180 asks
    Json, // one object per address and line, no header
};

std::optional<TableFormat> tableFormatNamed(std::string_view name);

// "new", "gone" or "".
std::string_view changeText(Change change);

// The header line with its line feed; empty for json. withChange adds the column change.
std::string tableHeader(TableFormat format, bool withChange);
// One address's line with its line feed; change (when given) fills the change column. The
// host name is written as escapedText (argtext.h) shows it, in every format alike.
std::string tableRow(TableFormat format, const PingResult& result, const Change* change = nullptr);

// A change seen by a watch, at the local time `at` ("2026-12-17 05:01:07"): for tsv and
// csv `AT  new  HOST  TIME ms` and `AT  gone  HOST  ERROR TEXT (CODE)`, fields two blanks
// apart; for json the row's object with "at" and "change" in front.
std::string watchLine(TableFormat format, std::string_view at, Change change,
                      const PingResult& result);

// A field for csv: quoted, with its quotes doubled, when it holds a comma, a quote or a
// line break; as it is otherwise. A field that begins with =, +, -, @, a tab or a carriage
// return, which spreadsheets run as a formula, gets a ' in front and is quoted.
std::string csvField(std::string_view text);
// A JSON string with its quotes. Control characters are \u escapes; a byte that is not
// part of well-formed UTF-8 is the text \xHH (as escapedText writes it), so the line stays
// valid JSON whatever a name server returned.
std::string jsonString(std::string_view text);

// The table an earlier run printed, tsv or csv, with or without its change column: the
// state of every address it lists. `name` names the file in messages ("NAME:LINE: what
// is wrong").
std::variant<std::vector<HostState>, std::string> readEarlierTable(std::istream& in,
                                                                   std::string_view name);

} // namespace tessaly
