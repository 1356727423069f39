// SRV ordering and the network helpers, without a DNS server.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/net/DnsUtils.h"

using namespace Utils;

namespace {

// Builds one record for the ordering tests. The port is the same for all of them, so only priority
// and weight can decide the order.
SrvRecordStruct Record(const char* target, int priority, int weight)
{
    SrvRecordStruct record{};
    // The record starts zero-filled and the copy stops one byte short of the array, so a longer
    // name is cut but still ends in a zero byte.
    strncpy(record.target, target, sizeof(record.target) - 1);
    record.port = 5060;
    record.priority = priority;
    record.weight = weight;
    return record;
}

std::vector<std::string> Order(std::vector<SrvRecordStruct> records)
{
    // The output has room for kMaxSrvRecords entries, so a caller must not pass more records than
    // that.
    SrvRecordStruct output[CDnsUtils::kMaxSrvRecords];
    EXPECT_TRUE(CDnsUtils::SortSRVRecord(records.data(), static_cast<int>(records.size()), output));
    std::vector<std::string> names;
    for (size_t i = 0; i < records.size(); ++i)
        names.emplace_back(output[i].target);
    return names;
}

unsigned long Dotted(const char* text) { return ntohl(inet_addr(text)); }

} // namespace

TEST(SrvOrderTest, PriorityFirstAndZeroWeightsLastInTheirGroup)
{
    // Weighted ordering involves chance, so one run could pass by luck; the fixed positions must
    // hold in all 50.
    for (int run = 0; run < 50; ++run) {
        const std::vector<std::string> order =
            Order({Record("p20", 20, 5), Record("zero10", 10, 0), Record("heavy10", 10, 7), Record("p5", 5, 0),
                   Record("zero10b", 10, 0)});
        ASSERT_EQ(order.size(), 5u);
        EXPECT_EQ(order[0], "p5");
        EXPECT_EQ(order[1], "heavy10");
        EXPECT_TRUE((order[2] == "zero10" && order[3] == "zero10b") || (order[2] == "zero10b" && order[3] == "zero10"));
        EXPECT_EQ(order[4], "p20");
    }
    // All weights zero: kept as they are; one record: as it is; none: fine.
    EXPECT_EQ(Order({Record("a", 1, 0), Record("b", 1, 0)}), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Order({Record("only", 3, 9)}), (std::vector<std::string>{"only"}));
    SrvRecordStruct output[1];
    SrvRecordStruct none[1];
    EXPECT_TRUE(CDnsUtils::SortSRVRecord(none, 0, output));
    // A null array fails when the count says there is a record to read, while a count of zero
    // succeeds.
    EXPECT_FALSE(CDnsUtils::SortSRVRecord(nullptr, 1, output));
}

TEST(SrvOrderTest, WeightsShareFirstPlaceInProportion)
{
    // 3 to 1: the heavy record comes first about three times in four, never always or never.
    std::map<std::string, int> first;
    // The expected share is 30 / (10 + 30), or 1500 of 2000 runs. The bounds of 1300 and 1700 lie
    // about ten standard deviations away, so a correct random choice practically never fails here.
    constexpr int kRuns = 2000;
    for (int run = 0; run < kRuns; ++run)
        ++first[Order({Record("light", 1, 10), Record("heavy", 1, 30)})[0]];
    EXPECT_GT(first["heavy"], kRuns * 65 / 100);
    EXPECT_LT(first["heavy"], kRuns * 85 / 100);
    EXPECT_EQ(first["heavy"] + first["light"], kRuns);
}

TEST(DnsHelpersTest, ServiceNamesAndLocalInputs)
{
    for (const char* name : {"_sips._tcp.example.com", "_sip._tcp.x", "_sip._udp.x"})
        EXPECT_TRUE(IsHostInSIPSRVformat(name)) << name;
    // The prefix match is case-sensitive, and a transport other than _tcp or _udp is refused in
    // these cases.
    for (const char* name : {"_SIP._udp.x", "sip.example.com", "_sip._sctp.x", ""})
        EXPECT_FALSE(IsHostInSIPSRVformat(name)) << name;
    EXPECT_FALSE(IsHostInSIPSRVformat(nullptr));

    DNSPreferredServerListStruct list[CDnsUtils::kMaxServerEntries];
    int count = -1;
    EXPECT_FALSE(CDnsUtils::PerformDNSResolution(nullptr, "1.2.3.4", 0, list, count));
    EXPECT_FALSE(CDnsUtils::PerformDNSResolution("h", nullptr, 0, list, count));
    // An address needs no lookup at all, IPv6 included.
    DnsAddressText addresses[CDnsUtils::kMaxAddresses];
    ASSERT_TRUE(CDnsUtils::GetDNSARec("192.0.2.7", addresses, count));
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(addresses[0], "192.0.2.7");
    ASSERT_TRUE(CDnsUtils::GetDNSARec("2001:db8::5", addresses, count));
    EXPECT_STREQ(addresses[0], "2001:db8::5");
    NAPTRRecordStruct targets[2];
    // A caller that reads the count after this failure finds zero, not what the address calls
    // above left there.
    EXPECT_FALSE(CDnsUtils::GetNAPTRDnsRec("h", "s", targets, count));
    EXPECT_EQ(count, 0);
}

TEST(NetworkHelpersTest, MasksAddressesAndByteOrder)
{
    for (const char* mask : {"255.255.255.0", "0.0.0.0", "255.255.255.255", "255.128.0.0"})
        EXPECT_TRUE(IsLegalSubnetMask(Dotted(mask))) << mask;
    // A legal mask is a run of one bits from the top followed by zeros. The first of these lacks
    // the top bit, the second has a gap, and the third has ones only at the bottom.
    for (const char* mask : {"127.255.255.0", "255.255.0.255", "0.0.0.255"})
        EXPECT_FALSE(IsLegalSubnetMask(Dotted(mask))) << mask;
    const unsigned long mask = Dotted("255.255.255.0");
    // With this mask the last byte is the host part: all zeros (.0) names the network and all ones
    // (.255) is its broadcast address.
    EXPECT_FALSE(IsLegalHostAddress(Dotted("192.168.1.0"), mask));
    EXPECT_FALSE(IsLegalHostAddress(Dotted("192.168.1.255"), mask));
    EXPECT_TRUE(IsLegalHostAddress(Dotted("192.168.1.7"), mask));
    // Address zero is accepted although its host bits are all zero too, so it is an exception to
    // the check above.
    EXPECT_TRUE(IsLegalHostAddress(0, mask));
    EXPECT_TRUE(IsSameSubnet(Dotted("10.1.2.3"), Dotted("10.1.2.200"), mask));
    EXPECT_FALSE(IsSameSubnet(Dotted("10.1.2.3"), Dotted("10.1.3.3"), mask));

    for (const wchar_t* text : {L"10.1", L"192.168.0.1"}) {
        CStringW value(text);
        EXPECT_TRUE(IsLegalIPAddress(value));
    }
    for (const wchar_t* text : {L"255.255.255.255", L"host.example", L""}) {
        CStringW value(text);
        EXPECT_FALSE(IsLegalIPAddress(value));
    }
    // This value holds on a little-endian host only; the round trip on the next line holds for
    // either byte order.
    EXPECT_EQ(HostToNetworkShort(0x1234), 0x3412);
    EXPECT_EQ(NetworkToHostLong(HostToNetworkLong(0x0A000001)), 0x0A000001u);
    // Takes network byte order, as inet_addr returns it, unlike the mask helpers above.
    EXPECT_EQ(std::wstring(IPAddressToString(inet_addr("10.20.30.40")).GetBuffer()), L"10.20.30.40");

    CStringW resolved;
    EXPECT_TRUE(HostNameToIPAddress(L"10.0.0.9", resolved));
    EXPECT_EQ(std::wstring(resolved.GetBuffer()), L"10.0.0.9");
    EXPECT_TRUE(HostNameToIPAddress(L"localhost", resolved));
    EXPECT_FALSE(HostNameToIPAddress(L"", resolved));
}
