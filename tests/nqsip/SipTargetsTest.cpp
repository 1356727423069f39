// Where a request goes when no DNS is needed: a literal address keeps the port it was given
// or gets the transport's default, and what cannot be a host name is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "external/nqsip/Source/Utilities/NetworkUtils.h"

TEST(SipTargets, LiteralAddressesNeedNoLookup)
{
    const struct {
        const char* host;
        int port;
        int transport;
        int expectedPort;
    } rows[] = {
        {"192.0.2.7", 0, 414, 5060}, {"192.0.2.7", 0, 313, 5060}, {"192.0.2.7", 0, 515, 5061},
        {"192.0.2.7", 5070, 414, 5070}, {"192.0.2.7", -1, 414, 5060},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.host) + " " + std::to_string(row.port) + " " + std::to_string(row.transport));
        std::vector<sLMSipTarget> targets;
        // The DNS server named is never asked: nothing listens there.
        ASSERT_EQ(LocateSipTargets(row.host, row.port, row.transport, "127.0.0.1:9", targets), 1);
        ASSERT_EQ(targets.size(), 1u);
        EXPECT_STREQ(targets[0].address, row.host);
        EXPECT_EQ(targets[0].port, row.expectedPort);
    }
    std::vector<sLMSipTarget> targets;
    EXPECT_EQ(LocateSipTargets(nullptr, 0, 414, nullptr, targets), 0);
    EXPECT_EQ(LocateSipTargets("", 0, 414, nullptr, targets), 0);
    EXPECT_EQ(LocateSipTargets(std::string(300, 'a').c_str(), 5060, 414, nullptr, targets), 0);
    EXPECT_TRUE(targets.empty());

    // The first target, as the older interface hands it out.
    char result[kLMAddressBufferSize] = {0};
    int port = 0;
    EXPECT_EQ(getFirstDNSSrvRec(const_cast<char*>("192.0.2.9"), "sips", nullptr, result, port, nullptr), 1);
    EXPECT_STREQ(result, "192.0.2.9");
    EXPECT_EQ(port, 5061);
    EXPECT_EQ(getFirstDNSSrvRec(nullptr, "sip", nullptr, result, port, nullptr), 0);
}
