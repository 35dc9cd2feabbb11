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
    default:
        return "Unknown error";
    }
}

const char* icmpPermissionHelp()
{
    return "This user may not send ICMP echo requests: the kernel refuses ICMP datagram\n"
           "sockets to its group, and raw sockets need the CAP_NET_RAW capability.\n"
           "Either allow ICMP datagram sockets for every group, as most desktops do:\n"
           "  sudo sysctl -w net.ipv4.ping_group_range=\"0 2147483647\"\n"
           "  (to keep it across reboots, put net.ipv4.ping_group_range = 0 2147483647\n"
           "  into a file in /etc/sysctl.d/)\n"
           "or give the program the capability, once per installed binary:\n"
           "  sudo setcap cap_net_raw+ep /path/to/tessaly-scan   (or /path/to/tessaly)\n";
}

} // namespace tessaly::codes
