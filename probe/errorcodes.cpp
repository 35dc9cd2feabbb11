/*
 * Gives each probe error code a short English text and builds the help shown when ICMP may not be
 * sent. That help offers a sysctl command and a setcap command for the program's path. The path is
 * quoted for the shell only when it holds a character outside a plain set.
 */
#include "probe/errorcodes.h"

namespace tessaly::codes {

const char* errorText(std::int32_t code)
{
    switch (code) {
    case Success:
        return "Success";
    case IcmpNotPermitted:
        return "No permission to send ICMP";
    case HostNotFound:
        return "Host not found";
    case DestNetUnreachable:
        return "Destination net unreachable";
    case DestHostUnreachable:
        return "Destination host unreachable";
    case DestProtUnreachable:
        return "Destination protocol unreachable";
    case DestPortUnreachable:
        return "Destination port unreachable";
    case NoResources:
        return "No resources";
    case PacketTooBig:
        return "Packet too big";
    case TimedOut:
        return "Request timed out";
    case BadRoute:
        return "Bad route";
    case TtlExpiredTransit:
        return "TTL expired in transit";
    case TtlExpiredReassembly:
        return "TTL expired during reassembly";
    case ParameterProblem:
        return "Parameter problem";
    case SourceQuench:
        return "Source quench";
    case BadDestination:
        return "Bad destination";
    case GeneralFailure:
        return "General failure";
    // Any number without a case gets this text, so the result is never null.
    default:
        return "Unknown error";
    }
}

namespace {

// A path as one shell word: as it stands when it holds nothing the shell would take apart,
// else between single quotes.
std::string shellWord(std::string_view text)
{
    // Empty text counts as not plain, so an empty path still becomes the word '' instead of
    // vanishing from the command; "/usr/local/bin/scan" stays as it is, "/home/x/my scan" is
    // quoted.
    const bool plain =
        !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                "abcdefghijklmnopqrstuvwxyz"
                                                "0123456789_/.,:+-=@%") == std::string_view::npos;
    return plain ? std::string(text) : shellQuote(text);
}

} // namespace

std::string shellQuote(std::string_view text)
{
    std::string quoted = "'";
    for (char c : text) {
        // Inside single quotes only the quote itself is special, so each ' closes the quote, adds
        // an escaped quote and reopens it: it's becomes 'it'\''s'.
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += '\'';
    return quoted;
}

std::string icmpPermissionHelp(std::string_view programPath)
{
    // The first literal is made a std::string so that each following + joins strings instead of
    // adding to a pointer.
    return std::string(
               "This user may not send ICMP echo requests: the kernel refuses ICMP datagram "
               "sockets to the user's groups, and raw sockets need the CAP_NET_RAW "
               "capability. Until one of them is allowed, every host shows as not "
               "answering.\n"
               "\n"
               "Either allow ICMP datagram sockets for every group, as most desktops do:\n"
               "  ") +
           kAllowIcmpCommand +
           "\n"
           "\n"
           "To keep that across reboots, put this line into a file in /etc/sysctl.d/:\n"
           "  net.ipv4.ping_group_range = 0 2147483647\n"
           "\n"
           "Or give this program the capability (again after every update of the program):\n"
           "  sudo setcap cap_net_raw+ep " +
           shellWord(programPath) + "\n";
}

} // namespace tessaly::codes
