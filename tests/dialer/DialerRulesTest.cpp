// The helper holds its own copies of what the application takes, since it never links the
// application: its bus names, its rules for a number and its limit for a name. A number the helper
// lets through and the application refuses, or a name over its limit, is dropped there without a
// word, so the copies are checked against the application's own code. Then what a link yields.

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "Client/platform/DialService.h"
#include "Dialer/DialerBus.h"
#include "Dialer/TelLink.h"

using Client::DialService;

namespace {

std::string Repeat(const std::string& text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += text;
    return out;
}

TEST(DialerRules, TheApplicationsBusNamesAreTheApplicationsOwn)
{
    EXPECT_STREQ(Dialer::DialerBus::kApplicationBusName, DialService::kBusName);
    EXPECT_STREQ(Dialer::DialerBus::kApplicationObjectPath, DialService::kObjectPath);
    EXPECT_STREQ(Dialer::DialerBus::kApplicationInterface, DialService::kInterface);
    EXPECT_EQ(Dialer::kMaxNumberLength, DialService::kMaxNumberLength);
    EXPECT_EQ(Dialer::kMaxNameLength, DialService::kMaxNameLength);
}

TEST(DialerRules, NumbersAreTakenExactlyWhereTheApplicationTakesThem)
{
    for (int b = 0; b < 256; ++b) {
        const std::string c(1, char(b));
        for (const std::string& number : {c, "12" + c + "34", "+49" + c}) {
            EXPECT_EQ(Dialer::isAcceptableNumber(number), DialService::isAcceptableNumber(number)) << "byte " << b;
        }
    }
    for (size_t length : {0, 1, 63, 64, 65, 10000}) {
        const std::string number(length, '5');
        EXPECT_EQ(Dialer::isAcceptableNumber(number), DialService::isAcceptableNumber(number)) << length;
    }
}

TEST(DialerRules, NamesAreBroughtWithinWhatTheApplicationTakes)
{
    const std::string e = "\xc3\xa9";            // two bytes
    const std::string euro = "\xe2\x82\xac";     // three
    const std::string clef = "\xf0\x9d\x84\x9e"; // four
    const struct {
        const char* what;
        std::string name;
        std::string expected;
    } cases[] = {
        {"empty", "", ""},
        {"256 bytes stay whole", std::string(256, 'a'), std::string(256, 'a')},
        {"257 bytes lose the last", std::string(257, 'a'), std::string(256, 'a')},
        {"a two-byte character across the limit goes whole", "A" + Repeat(e, 150), "A" + Repeat(e, 127)},
        {"a three-byte character across the limit", std::string(254, 'a') + euro, std::string(254, 'a')},
        {"a four-byte character ending at the limit stays", std::string(252, 'a') + clef + "z",
         std::string(252, 'a') + clef},
        {"control characters become blanks", "Ann\tMarie\nLee\x7f", "Ann Marie Lee "},
    };
    for (const auto& c : cases) {
        std::string got = Dialer::nameForApplication(c.name);
        EXPECT_EQ(got, c.expected) << c.what;
        EXPECT_TRUE(DialService::isAcceptableName(got)) << c.what;
    }
}

TEST(DialLinks, EachSchemesNumberOrAddressIsDecodedOnce)
{
    const struct {
        std::string link;
        std::optional<std::string> number; // none: refused
        const char* why;                   // part of the sentence when refused
    } cases[] = {
        {"tel:+1-555-0100", "+1-555-0100", nullptr},
        {"TEL:4001", "4001", nullptr},
        {"tel:+1%20555%200100;phone-context=example.com", "+1 555 0100", nullptr},
        {"tel:4001;ext=2;isub=1", "4001", nullptr},
        {"tel:%2b49%2C1", "+49,1", nullptr},
        {"tel:" + std::string(64, '7'), std::string(64, '7'), nullptr},
        {"tel:" + std::string(65, '7'), std::nullopt, "longer than 64"},
        {"tel:" + std::string(10000, '7'), std::nullopt, "longer than 64"},
        {"sip:bob%40example.com", "sip:bob@example.com", nullptr},
        {"SIPS:alice@example.com;transport=tls", "sips:alice@example.com;transport=tls", nullptr},
        {"sip:4001@example.com?subject=hi&priority=urgent", "sip:4001@example.com", nullptr},
        {"callto:+1%20555%201234", "+1 555 1234", nullptr},
        {"callto://4001", "4001", nullptr},
        {"Callto:4001", "4001", nullptr},
        // Decoded once: an escape that yields an escape is not decoded again.
        {"sip:bob%2540example.com", std::nullopt, "characters that no phone number has"},
        {"callto:%2534", std::nullopt, "characters that no phone number has"},
        {"sip:", std::nullopt, "no number"},
        {"callto:?x", std::nullopt, "no number"},
        {"sip:bob%0d%0aVia:x@example.com", std::nullopt, "control characters"},
        {"sip:%zz@example.com", std::nullopt, "broken percent escape"},
        {"sip:" + std::string(60, 'b') + "@x.y", std::nullopt, "longer than 64"},
        {"mailto:bob@example.com", std::nullopt, "not a sip:, sips:, callto: or tel: link"},
        {"te", std::nullopt, "not a sip:, sips:, callto: or tel: link"},
        {"4001", std::nullopt, "not a sip:, sips:, callto: or tel: link"},
        {"tel:", std::nullopt, "no number"},
        {"tel:;ext=1", std::nullopt, "no number"},
        {"tel:%00", std::nullopt, "control characters"},
        {"tel:12%0a34", std::nullopt, "control characters"},
        {"tel:%zz", std::nullopt, "broken percent escape"},
        {"tel:12%3", std::nullopt, "broken percent escape"},
        {"tel:$(reboot)", std::nullopt, "characters that no phone number has"},
        {"tel:1%60id%60", std::nullopt, "characters that no phone number has"},
        {"tel:%C3%A9", std::nullopt, "characters that no phone number has"},
    };
    for (const auto& c : cases) {
        std::string number, why;
        bool ok = Dialer::numberFromLink(c.link, number, &why);
        EXPECT_EQ(Dialer::hasDialLinkScheme(c.link), c.why == nullptr || std::strstr(c.why, "not a sip:") == nullptr)
            << c.link;
        if (c.number) {
            EXPECT_TRUE(ok) << c.link << ": " << why;
            EXPECT_EQ(number, *c.number) << c.link;
        } else {
            EXPECT_FALSE(ok) << c.link;
            EXPECT_TRUE(number.empty()) << c.link;
            EXPECT_NE(why.find(c.why), std::string::npos) << c.link << ": " << why;
        }
    }
}

} // namespace
