// sweep-driver [--rate N] [--names] [--link] TARGET...: sweeps the addresses of every
// target (A.B.C.D or A.B.C.D/N, 16 <= N <= 32) in one run of the sweep engine and prints
// "host<TAB>time<TAB>error<TAB>hostname" a line (with --link also "<TAB>mac<TAB>present"),
// in the order of the targets, after a line of headings. For measuring the engine on its
// own, without the command-line program.

#include "probe/sweep.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool addTarget(const std::string& text, std::vector<std::uint32_t>& out)
{
    const auto slash = text.find('/');
    const std::string address = text.substr(0, slash);
    in_addr a{};
    if (inet_pton(AF_INET, address.c_str(), &a) != 1) {
        return false;
    }
    int bits = 32;
    if (slash != std::string::npos) {
        char* end = nullptr;
        bits = static_cast<int>(std::strtol(text.c_str() + slash + 1, &end, 10));
        if (*end != '\0' || bits < 16 || bits > 32) {
            return false;
        }
    }
    const std::uint32_t size = 1u << (32 - bits);
    const std::uint32_t first = ntohl(a.s_addr) & ~(size - 1);
    for (std::uint32_t i = 0; i < size; ++i) {
        out.push_back(first + i);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    tessaly::SweepOptions options;
    std::vector<std::uint32_t> addresses;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--rate" && i + 1 < argc) {
            options.rate = std::atoi(argv[++i]);
        } else if (arg == "--names") {
            options.names = true;
        } else if (arg == "--link") {
            options.link = true;
        } else if (!addTarget(arg, addresses)) {
            std::fprintf(stderr, "sweep-driver: not a target: %s\n", arg.c_str());
            return 2;
        }
    }
    if (addresses.size() > tessaly::kMaxSweepAddresses) {
        std::fprintf(stderr, "sweep-driver: more than %zu addresses\n",
                     tessaly::kMaxSweepAddresses);
        return 2;
    }
    const std::vector<tessaly::PingResult> results = tessaly::sweep(addresses, options);
    std::string out = options.link ? "host\ttime\terror\thostname\tmac\tpresent\n"
                                   : "host\ttime\terror\thostname\n";
    for (const tessaly::PingResult& r : results) {
        out += r.host + '\t' + std::to_string(r.time) + '\t' + std::to_string(r.error) + '\t' +
               r.hostname;
        if (options.link) {
            out += '\t' + r.mac + '\t' + (r.present ? "1" : "0");
        }
        out += '\n';
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
}
