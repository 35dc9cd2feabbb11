#pragma once
// tessaly-scan's table: its formats (tsv, csv, json), the change column of a run compared
// with an earlier one, the lines of a watch, and the reading of an earlier run's table.

#include "common/scanchanges.h"
#include "probe/pingresults.h"

#include <array>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tessaly {

// The columns every table has, then those it may have, in the order they are written:
// csv's rtt_ms after hostname, then mac and vendor (--link), then change (--since).
inline constexpr std::array<std::string_view, 4> kTableColumns{"host", "time", "error",
                                                               "hostname"};
inline constexpr std::array<std::string_view, 4> kOptionalTableColumns{"rtt_ms", "mac",
                                                                       "vendor", "change"};

enum class TableFormat
{
    Tsv,  // the header host, time, error, hostname, then one line per address, tab-separated
    Csv,  // the same fields and rtt_ms, comma-separated, quoted as RFC 4180 asks
    Json, // one object per address and line, no header
};

std::optional<TableFormat> tableFormatNamed(std::string_view name);

// "new", "gone" or "".
std::string_view changeText(Change change);

// The cells a row gains when the run looked at the link (--link): besides the row's own
// hardware address and presence, the maker of that address (empty when unknown).
struct LinkCells
{
    std::string vendor;
};

// The header line with its line feed; empty for json. csv has the column rtt_ms after
// hostname; withLink adds the columns mac and vendor after those, withChange the column
// change last.
std::string tableHeader(TableFormat format, bool withChange, bool withLink = false);
// One address's line with its line feed; change (when given) fills the change column, link
// (when given) the columns mac and vendor (json: "mac", "vendor" and "present"). The host
// name, the hardware address and the maker are written as escapedText (argtext.h) shows
// them, in every format alike. tsv keeps the texts it has always had; csv and json, which
// programs read, hold no display text: a host that did not answer has an empty time and
// rtt_ms (json null), a host without a name (none looked up, or none found) an empty
// hostname (json null), and rtt_ms is the reply time in milliseconds with three decimals.
std::string tableRow(TableFormat format, const PingResult& result, const Change* change = nullptr,
                     const LinkCells* link = nullptr);

// A change seen by a watch, at the local time `at` ("2026-12-17 05:01:07"): for tsv and
// csv `AT  new  HOST  TIME ms` and `AT  gone  HOST  ERROR TEXT (CODE)`, fields two blanks
// apart; for json the row's object with "at" and "change" in front. With link, a present
// device is `AT  new  HOST  present, no echo reply (CODE)`, and a row with a hardware
// address ends in `  MAC` and, when its maker is known, `  MAKER`.
std::string watchLine(TableFormat format, std::string_view at, Change change,
                      const PingResult& result, const LinkCells* link = nullptr);

// A field for csv: quoted, with its quotes doubled, when it holds a comma, a quote or a
// line break; as it is otherwise. A field that begins with =, +, -, @, a tab or a carriage
// return, which spreadsheets run as a formula, gets a ' in front and is quoted.
std::string csvField(std::string_view text);
// A JSON string with its quotes. Control characters are \u escapes; a byte that is not
// part of well-formed UTF-8 is the text \xHH (as escapedText writes it), so the line stays
// valid JSON whatever a name server returned.
std::string jsonString(std::string_view text);

// What kind of run an earlier table came from.
struct EarlierTableKind
{
    bool link = false;       // it has the columns mac and vendor: the run looked at the link
    bool sentNoEcho = false; // every row was refused for want of permission (sentNoEcho)
};

// The table an earlier run printed (cli/earliertable.cpp), tsv or csv, with or without its
// columns rtt_ms, mac, vendor and change, its times whole or empty: the state of every
// address it lists. A row that did not answer but holds a hardware address was present (a
// device that ignores ping). `name` names the file in messages ("NAME:LINE: what is
// wrong"). kind, when given, receives what kind of run it was.
std::variant<std::vector<HostState>, std::string>
readEarlierTable(std::istream& in, std::string_view name, EarlierTableKind* kind = nullptr);

} // namespace tessaly
