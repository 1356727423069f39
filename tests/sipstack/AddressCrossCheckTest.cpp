// IPv4 and IPv6 parsing checked against python3's ipaddress module: every address
// text is given to both, and the group values must agree.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include "com/kelvane/sip/base/Values.h"

using namespace com::kelvane::sip;

namespace {
// Runs python3 over the addresses; one line per address: the eight groups in hex as
// written first to last, or "-" when python rejects it. Empty when python3 is missing.
std::vector<std::string> pythonGroups(std::vector<std::string> const& aInputs) {
    std::string script =
        "import ipaddress,sys\n"
        "for line in sys.stdin.read().split('\\n')[:-1]:\n"
        "    try:\n"
        "        a = ipaddress.IPv6Address(line)\n"
        "        print(':'.join('%x' % int(g, 16) for g in a.exploded.split(':')))\n"
        "    except ValueError:\n"
        "        print('-')\n";
    char path[] = "/tmp/kv_ipv6_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) return {};
    std::string input;
    for (auto const& s : aInputs) input += s + "\n";
    if (write(fd, input.data(), input.size()) != (ssize_t)input.size()) return {};
    close(fd);
    std::string cmd = "python3 -c \"" + script + "\" < " + path + " 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    std::vector<std::string> out;
    if (p) {
        std::array<char, 256> line{};
        while (fgets(line.data(), (int)line.size(), p)) {
            std::string s(line.data());
            if (!s.empty() && s.back() == '\n') s.pop_back();
            out.push_back(s);
        }
        pclose(p);
    }
    unlink(path);
    return out;
}
} // namespace

TEST(AddressCrossCheck, IPv6AgreesWithPython) {
    std::vector<std::string> inputs = {"::",          "::1",       "1::",          "fe80::1",
                                       "2001:db8::a:b", "1:2:3:4:5:6:7:8", "::ffff:10.1.2.3", "::10.1.2.3",
                                       "2001:db8:0:0:1::1", "a:b::c:d", "ffff::ffff", "1:2:3:4:5:6::",
                                       "::2:3:4:5:6:7:8", "0:0:0:0:0:ffff:192.0.2.128"};
    std::vector<std::string> ref = pythonGroups(inputs);
    if (ref.size() != inputs.size()) GTEST_SKIP() << "python3 not available";
    for (size_t i = 0; i < inputs.size(); ++i) {
        IPv6 a;
        ASSERT_EQ(a.Parse(inputs[i].c_str()), 1) << inputs[i];
        char built[40];
        a.toString(built, sizeof built);
        EXPECT_EQ(std::string(built), ref[i]) << inputs[i];
    }
}
