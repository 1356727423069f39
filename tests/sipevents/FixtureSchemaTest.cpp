// The XML fixtures are checked by xmllint against the schemas of their RFCs (kept beside them), so
// that the readers are tested on documents a conforming notifier may send.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <string>

#include "SipEventsTestSupport.h"

namespace {

int Validate(const std::string& schema, const std::string& document)
{
    std::string command = "xmllint --nonet --noout --schema '" + schema + "' '" + document + "' >/dev/null 2>&1";
    return ::system(command.c_str());
}

TEST(FixtureSchemas, RfcFixturesValidateAndABrokenCopyDoesNot)
{
    if (::system("command -v xmllint >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "xmllint is not installed";
    const std::string data = std::string(ORSAVEL_TEST_DIR) + "/data/";
    struct Case {
        const char* schema;
        const char* fixture;
        // A word the schema forbids, and what to put in its place in the broken copy.
        const char* from;
        const char* to;
    } cases[] = {
        {"reginfo.xsd", "rfc3680-reginfo.xml", "event=\"expired\"", "event=\"vanished\""},
        {"dialog-info.xsd", "rfc4235-dialog.xml", "<state>trying</state>", "<state>ringing</state>"},
        {"conference-info.xsd", "rfc4575-conference.xml", "<status>connected</status>", "<status>talking</status>"},
    };
    for (const Case& c : cases) {
        const std::string schema = data + "schemas/" + c.schema;
        EXPECT_EQ(Validate(schema, data + c.fixture), 0) << c.fixture;

        std::string text = sipevents_test::ReadFixture(c.fixture);
        std::size_t at = text.find(c.from);
        ASSERT_NE(at, std::string::npos) << c.fixture;
        text.replace(at, std::string(c.from).size(), c.to);
        const std::string broken = ::testing::TempDir() + "broken-" + c.fixture;
        std::ofstream(broken, std::ios::binary) << text;
        EXPECT_NE(Validate(schema, broken), 0) << c.fixture;
        std::remove(broken.c_str());
    }
}

} // namespace
