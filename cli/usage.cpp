/*
 * Builds the text of tessaly-scan's --help and --version. usage() joins fixed lines with
 * paragraphs that appendWrapped folds to kHelpWidth, and with two-column rows laid out by
 * appendRow: the options from optionTable(), the error codes and the exit statuses. Several
 * numbers the program enforces are formatted from their constants: the burst size, rates, retries
 * and the largest sweep. The help text therefore follows those constants when they change, while
 * the durations in words stay fixed text. versionText adds where the list of hardware-address
 * makers came from, either a given file or the system's.
 */
#include "cli/usage.h"

#include "cli/options.h"
#include "probe/errorcodes.h"
#include "probe/pingthread.h"
#include "common/vendors.h"
#include "probe/sweep.h"
#include "probe/sweeppolicy.h"

#include <cstdint>
#include <utility>

namespace tessaly::cli {

namespace {

// One row of a two-column list: the left part, then the description from kHelpColumn
// on; a left part too long for its column gets a line of its own.
void appendRow(std::string& out, const std::string& left, std::string_view description,
               std::size_t column = kHelpColumn)
{
    out += left;
    // The +1 keeps at least one blank between the left part and the description. With a column of
    // 20, a left part of 19 characters or more already moves the description to a line of its own,
    // indented to the column.
    if (left.size() + 1 >= column) {
        out += "\n";
        out += std::string(column, ' ');
    } else {
        out += std::string(column - left.size(), ' ');
    }
    // Both the starting position and the indent of continuation lines are the column, since the
    // description begins there on every line.
    appendWrapped(out, description, column, column);
}

} // namespace

// Greedy word wrap. at tracks the output column and starts at column, since the caller has already
// written that far. A word moves to a new line, indented by indent, only when the line already
// holds a word and the blank plus the word would pass kHelpWidth. A single word wider than the
// limit is therefore still written, overflowing, instead of looping.
void appendWrapped(std::string& out, std::string_view text, std::size_t column, std::size_t indent)
{
    std::size_t at = column;
    bool lineHasWords = false;
    while (!text.empty()) {
        // Splitting on single blanks turns two blanks in a row into an empty word, which is
        // written as one more blank, so runs of blanks survive.
        const std::size_t space = text.find(' ');
        const std::string_view word = text.substr(0, space);
        text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        if (lineHasWords && at + 1 + word.size() > kHelpWidth) {
            out += "\n" + std::string(indent, ' ');
            at = indent;
            lineHasWords = false;
        }
        if (lineHasWords) {
            out += ' ';
            ++at;
        }
        out += word;
        at += word.size();
        lineHasWords = true;
    }
    // The paragraph always ends with a line feed; empty text adds only that line feed.
    out += '\n';
}

std::string usage()
{
    std::string text;
    text += "Usage: tessaly-scan [OPTION]... TARGET [TARGET]...\n";
    text += "   or: tessaly-scan [OPTION]... --targets-from FILE [TARGET]...\n";
    text += "   or: tessaly-scan [OPTION]... --networks A.B.C[,A.B.C...] [--at-once]\n";
    text += "   or: tessaly-scan [OPTION]... --link6 IFACE [--link TARGET...]\n";
    text += "Sends one ICMP echo to every address of the TARGETs and prints what came back.\n";
    text += "\n";
    text += "  TARGET  A.B.C.D     one address\n";
    text += "          A.B.C.D-E   the last octets D to E of A.B.C, D < E, each 0 to 255\n";
    text += "          A.B.C.D/N   the block of 2^(32-N) addresses, 16 <= N <= 32, network\n";
    text += "                      and broadcast addresses included; host bits of A.B.C.D\n";
    text += "                      are ignored (127.0.0.5/24 is 127.0.0.0/24)\n";
    text += "  Octets are plain decimal numbers without leading zeros.\n";
    text += "  TARGET  IPV6        one IPv6 address (2001:db8::1)\n";
    text += "          IPV6%IFACE  one link-local address on its interface (fe80::1%eth0)\n";
    text += "  IPv6 TARGETs go alone: one echo each, all at once, the codes of IPv4.\n";
    text += "Every TARGET is swept: every address, one row each in address order, at most\n";
    text += "65536 in all. --report writes the window's range report for one address or\n";
    text += "one range alone, and for any other set of addresses the combined report of\n";
    text += "--networks, network by network.\n";
    // Column and indent 0, since the paragraph starts on a fresh line. The request count beside
    // the /16 estimate is computed as kMaxSweepAddresses - kSweepBurst, while the times in words
    // are fixed.
    appendWrapped(text,
                  "Pacing of a sweep, by what an address needs. Loopback addresses are sent "
                  "at once. Addresses on a local link go in a first burst of " +
                      std::to_string(kSweepBurst) + ", then " + std::to_string(kDefaultSweepRate) +
                      " a second where the kernel's neighbour table has its default size (1024 "
                      "entries): it holds an entry for every silent address of the link for "
                      "about 3 seconds, and a send that finds it full fails, so the pace follows "
                      "the room the table has, and is faster on a machine whose table was "
                      "raised (net.ipv4.neigh.default.gc_thresh3), up to the routed pace. "
                      "Addresses reached through a gateway need no entry of their own: they go "
                      "in an order that mixes the block, at a pace that starts at " +
                      std::to_string(net::kRoutedStartRate) +
                      " a second and grows while the share of answers holds, up to " +
                      std::to_string(net::kRoutedMaxRate) +
                      " a second (about 5 Mbit/s); when the share falls (a router that limits "
                      "its echo replies), the pace falls to what the path answers, and a "
                      "message on standard error says so. After a first burst no more than a "
                      "few requests leave at one moment. An address still silent after its 5 "
                      "seconds is tried again, up to --retries times (default " +
                      std::to_string(kDefaultRetries) +
                      "), each retry waiting less, from the round trips measured; an address "
                      "that answered or that the network called unreachable is not. A sweep "
                      "ends when every address has its answer or its last try has run out: a "
                      "silent /24 that is not loopback about 7 seconds after it starts, an "
                      "on-link /16 after about 5 1/2 minutes (" +
                      std::to_string(kMaxSweepAddresses - kSweepBurst) + " requests at " +
                      std::to_string(kDefaultSweepRate) +
                      " a second, then the tries of the silent ones), a routed /16 that "
                      "answers after about 10 seconds. --rate caps the pace of every address, "
                      "loopback and routed included: N addresses take at least N / RATE "
                      "seconds.",
                  0, 0);
    text += "\n";
    text += "Options:\n";
    for (const OptionSpec& option : optionTable()) {
        // Without a short name, six blanks take the place of the short-name prefix, so the long
        // names line up with those of options that have one.
        std::string left =
            option.shortName.empty() ? "      " : "  " + std::string(option.shortName) + ", ";
        left += std::string(option.name);
        // The value name follows the long name after a blank, e.g. a FILE after the option that
        // reads one.
        if (!option.valueName.empty()) {
            left += " " + std::string(option.valueName);
        }
        appendRow(text, left, option.help);
    }
    text += "Every option is given at most once.\n";
    text += "\n";
    text += "Output: a header line, then one line per address in ascending order with the\n";
    text += "address, the reply time in milliseconds, the error code (0 = answered) and the\n";
    text += "host name, separated by tabs. A summary goes to standard error, and during a\n";
    text += "sweep longer than a second a progress line, when standard error is a terminal.\n";
    text += "--format csv writes the same fields comma-separated, a field with a comma or a\n";
    text += "quote quoted (RFC 4180); --format json one object a line, with the error's\n";
    text += "text beside its code, and no header.\n";
    // kNoHostName is inserted by its value, so the placeholder named here is the same constant
    // that machineCells checks against.
    appendWrapped(text,
                  "Both add rtt_ms, the reply time in milliseconds with three decimals, up to "
                  "the moment the kernel received the reply. In both a host that did not "
                  "answer has an empty time and rtt_ms, and a host without a name an empty "
                  "hostname (json: null), where tsv writes 0 and \"" +
                      std::string(kNoHostName) + "\".",
                  0, 0);
    text += "A host name is shown alike in every format: control characters and bytes that\n";
    text += "are not UTF-8 as escapes (\\t, \\n, \\r, \\xHH), a backslash as \\\\; in csv a\n";
    text += "field that begins with =, +, -, @, a tab or a carriage return gets a ' first.\n";
    text += "With --since the table gains the column change: new (answers now, did not in\n";
    text += "FILE), gone (answered in FILE, does not now) or empty. --changes-only prints\n";
    text += "only the changed rows and, as diff does, exits with status 4 when there is one\n";
    text += "and 0 when nothing changed.\n";
    // These paragraphs begin on a fresh line after the fixed lines above, hence column and indent
    // 0.
    appendWrapped(text,
                  "With --link a device on one of this machine's own links that ignores ping "
                  "but answers address resolution is present: its row keeps its error 11010. "
                  "The columns mac and vendor, after hostname, give every on-link device's "
                  "hardware address and the maker registered for it (the ieee-data files; "
                  "\"locally administered\" for an address its owner set); json adds "
                  "\"present\". The summary counts present devices, and --since, "
                  "--changes-only and --watch count them as there. A device on another "
                  "network, behind a router, has no hardware address here: it is found only "
                  "by its echo.",
                  0, 0);
    appendWrapped(text,
                  "With --link6 IFACE one ICMPv6 echo goes to ff02::1, all the nodes of IFACE's "
                  "link, and every host that answers within the echo limit (or --wait) is a "
                  "row: its IPv6 address, a link-local one with its zone (fe80::1%eth0), the "
                  "columns of --link, and hosts that ignore the echo but whose neighbour entry "
                  "is confirmed as present. With --link and IPv4 TARGETs it lists devices "
                  "instead: the header mac, vendor, ipv4, ipv6, hostname, present, each "
                  "hardware address once with its addresses of each family a blank apart "
                  "(json: one object a device, \"ipv4\" and \"ipv6\" arrays); present is yes "
                  "when none of them answered. An interface that does not exist, is down or "
                  "has no IPv6 address is refused, with exit status 2, before anything is sent.",
                  0, 0);
    // The sample watch lines are fixed text written in watchLine's layout: fields two blanks
    // apart, local time first.
    text += "With --watch, every change after the first table is one line, local time in\n";
    text += "front: 2026-12-17 05:01:07  new  127.0.0.9  0 ms, or for a host that went,\n";
    text += "2026-12-17 05:01:07  gone  127.0.0.9  Request timed out (11010).\n";
    text += "With --gone-after ROUNDS a host is gone only after ROUNDS rounds in a row\n";
    text += "without an answer; the rounds before print nothing. New is told at once.\n";
    text += "A round in which no echo could be sent is not compared (said on stderr).\n";
    text += "Ctrl-C or SIGTERM ends a watch with status 0, also in the middle of a scan.\n";
    text += "With --networks the lines follow the address order of all networks, and\n";
    text += "--report writes the combined report of the networks.\n";
    text += "With --xlsx the same results go to FILE as a workbook with one sheet\n";
    text += "\"Grid Data\": the header IP, Time, Hostname in row 4, then one row per address.\n";
    text += "\n";
    text += "Error codes:\n";
    // Codes are printed from their constants, so the numbers follow their definitions; only the
    // meanings are fixed here, in the order listed.
    const std::pair<std::int32_t, std::string_view> errorCodes[] = {
        {codes::Success, "the host answered"},
        {codes::TimedOut, "Request timed out: no reply within 5 seconds"},
        {codes::DestHostUnreachable,
         "Destination host unreachable: on the local network, nobody answered for the "
         "address"},
        {codes::DestNetUnreachable, "Destination net unreachable: no route to the network"},
        {codes::BadDestination,
         "Bad destination: an address that cannot be probed, such as a broadcast address"},
        {codes::HostNotFound, "Host not found: the address could not be resolved"},
        {codes::IcmpNotPermitted,
         "No permission to send ICMP: this user may send no echo requests (exit status 3)"},
    };
    for (const auto& [code, meaning] : errorCodes) {
        // Error codes and exit statuses align on kCodeColumn instead of the options' kHelpColumn.
        appendRow(text, "  " + std::to_string(code), meaning, kCodeColumn);
    }
    // The text's two leading blanks come through as empty words, and indent 2 puts wrapped lines
    // under them.
    appendWrapped(text,
                  "  Other codes name further ICMP errors; the summary on standard error "
                  "spells each one out.",
                  0, 2);
    text += "\n";
    text += "Exit status:\n";
    // Each exit status is a row in the same kCodeColumn layout, so its number and meaning line up
    // with the error codes above.
    appendRow(text, "  0",
              "the scan completed, whatever the hosts answered (with --changes-only: and "
              "nothing changed); or a watch was interrupted",
              kCodeColumn);
    appendRow(text, "  1",
              "a --report or --xlsx file cannot be written: found before the scan, nothing "
              "is sent then; or found only when writing after the scan, the results are "
              "printed all the same; or standard output could not be written (a full disk, "
              "a closed output, a reader that has gone): told on standard error",
              kCodeColumn);
    appendRow(text, "  2",
              "bad arguments, or a --targets-from or --since file that cannot be read or "
              "is larger than one run takes (65536 targets or rows); nothing is sent",
              kCodeColumn);
    appendRow(text, "  3",
              "this user may not send ICMP, so no probe could be sent: the results "
              "(error 10013) and what to do are printed first",
              kCodeColumn);
    appendRow(text, "  4",
              "with --changes-only: the scan completed and a host came or went since FILE; "
              "its rows are printed. A watch never ends with 4",
              kCodeColumn);
    return text;
}

// With a vendors path, the registry describes that file together with registryFetched's reading of
// it; without one, systemRegistry() is used. TESSALY_VERSION has to expand to a string literal,
// since it joins its neighbours by adjacent-literal concatenation before the std::string
// additions.
std::string versionText(const std::optional<std::string>& vendors)
{
    const RegistryCopy registry =
        vendors ? RegistryCopy{*vendors, registryFetched(*vendors)} : systemRegistry();
    return std::string(kProgram) + " (Velquin Tessaly) " TESSALY_VERSION "\n" +
           "Makers of hardware addresses: " + registryText(registry) + "\n";
}

} // namespace tessaly::cli
