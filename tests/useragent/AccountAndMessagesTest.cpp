// The account's validity and text form, the password's way into the configuration, and the
// table of message and result code keys.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../config/ConfigTestSupport.h"
#include "config/ConfigParameters.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/MessageMapper/WJMessages.h"

namespace {

// Checks the account model, the storing of its password in the configuration, and the tables that
// turn numeric codes into message keys or texts. The account cases work on plain objects, while
// the configuration case runs a manager over fakes that its fixture starts and stops. The table
// cases walk lists of codes with the expected result for each. The text lookup is state shared by
// the message table's calls, so the case that installs one takes it out again before it ends.
struct AccountCase {
    const char* name;
    const char* proxy;
    const char* extension;
    const char* password;
    const char* domain;
    bool valid;
};

TEST(WJAccountModel, ValidOnlyWithServerExtensionPasswordAndDomain)
{
    const AccountCase cases[] = {
        {"complete", "10.0.0.1", "4001", "secret", "example.test", true},
        {"empty password", "10.0.0.1", "4001", "", "example.test", false},
        {"no server", "", "4001", "secret", "example.test", false},
        {"no extension", "10.0.0.1", "", "secret", "example.test", false},
        {"no domain", "10.0.0.1", "4001", "secret", "", false},
    };
    // Each row after the first blanks one field of the complete account, so a failure names the
    // field whose check went wrong. The account is made anew per row, so nothing carries over.
    for (const AccountCase& c : cases) {
        WJAccount account;
        account.setSipProxy(c.proxy);
        account.setExtension(c.extension);
        account.setPassword(c.password);
        account.setSipDomain(c.domain);
        // Display name, voice-mail number and port are not looked at.
        EXPECT_EQ(account.isValid(), c.valid) << c.name;
    }
    WJAccount fresh;
    EXPECT_EQ(fresh.identifier(), -1);
    EXPECT_FALSE(fresh.isValid());
}

// An edited copy stands apart from the account it was taken from, the password included.
TEST(WJAccountModel, ExplicitCopyCarriesEveryFieldAndAPasswordOfItsOwn)
{
    // Held by pointer so that it can be destroyed while the copy lives on.
    auto original = std::make_unique<WJAccount>();
    original->setIdentifier(3);
    original->setDisplayName("Ann");
    original->setExtension("4001");
    original->setVoiceMailExtension("8000");
    original->setSipProxy("10.0.0.1");
    original->setSipPort(5070);
    original->setSipDomain("example.test");
    original->setSipTransport(2);
    original->setSipMode(1);
    original->setPassword("secret");
    WJAccount copy(*original);
    // The text form leaves the password out, so equal descriptions say nothing about it and it is
    // compared on its own.
    EXPECT_EQ(copy.description(), original->description());
    EXPECT_EQ(copy.password(), "secret");
    // Equal text at different addresses: the copy must not share the original's buffer.
    EXPECT_NE(static_cast<const void*>(copy.password().data()), static_cast<const void*>(original->password().data()));
    original->setPassword("other");
    original->setExtension("4002");
    EXPECT_EQ(copy.password(), "secret");
    EXPECT_EQ(copy.extension(), "4001");
    // With the original gone, a copy that only borrowed its password would now read freed memory.
    original.reset();
    EXPECT_EQ(copy.password(), "secret");
    EXPECT_TRUE(copy.isValid());
}

TEST(WJAccountModel, TransportNamesAndATextFormWithoutThePassword)
{
    // 4 and -1 lie outside the named transports 0 to 3 and fall back to "udp".
    const std::map<int, std::string> names = {{0, "udp"}, {1, "tcp"}, {2, "tls"}, {3, "auto"}, {4, "udp"}, {-1, "udp"}};
    WJAccount account;
    for (const auto& [transport, name] : names) {
        account.setSipTransport(transport);
        EXPECT_EQ(account.transportDescription(), name) << transport;
    }
    account.setExtension("4001");
    account.setSipProxy("sip.example.test");
    account.setPassword("Hunter2-Pw");
    const std::string text = account.description();
    EXPECT_NE(text.find("extension=4001"), std::string::npos);
    EXPECT_NE(text.find("sip.example.test"), std::string::npos);
    EXPECT_EQ(text.find("Hunter2-Pw"), std::string::npos);
    // The password is still held, so its absence from the text is not due to its having been lost.
    EXPECT_EQ(account.password(), "Hunter2-Pw");
}

class WJAccountConfiguration : public ::testing::Test, protected ConfigTest::CManagerOverFakes {
protected:
    // Runs before the fixture's members are destroyed, so the temporary home still exists while
    // the manager stops.
    void TearDown() override
    {
        Stop();
        CCoreMsgManager::Destroy();
    }
    ConfigTest::CTempHome home;
};

TEST_F(WJAccountConfiguration, ThePasswordGoesToTheSecureParameterOnly)
{
    ASSERT_TRUE(Start());
    WJAccount account;
    // The two bytes c3 a9 are one character in UTF-8: the 7 bytes given here must come back as 6
    // wide characters.
    account.setPassword("s3cr\xc3\xa9t"); // "s3crét"
    ASSERT_EQ(account.storePassword(*manager), 0);
    EXPECT_TRUE(manager->IsSecure(Config::eSipUserPassword));
    Utils::CStringW stored;
    ASSERT_EQ(manager->GetParameter(Config::eSipUserPassword, stored, false), 0);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(stored)), L"s3cr\u00e9t");
}

// Knows two keys only; every other key gives no text, which is how the fallback to the key itself
// is reached.
class FakeTable : public IWJTextLookup {
public:
    std::optional<std::string> localizedString(const std::string& key) const override
    {
        if (key == "kCODMessageDualRegister")
            return "Logged in on another phone";
        if (key == "kUnknownReturnCode")
            return "Unknown error";
        return std::nullopt;
    }
};

TEST(WJMessagesTable, RegistrationMessageCodes)
{
    struct Case {
        int code;
        const char* message;  // null: none
        const char* detailed; // null: none
        const char* title;
    };
    // 1004 has a title of its own but no message; 999, 2007 and -1 have no message either and get
    // the general error title.
    const Case cases[] = {
        {1000, "Could not register extension.", "Could not register extension.", "kCODMessageError"},
        {1001, "kCODMessageServiceUnavailable", "kCODMessageServiceUnavailable", "kCODMessageError"},
        {1004, nullptr, nullptr, "kCODMessageDualRegister"},
        {1005, "kCODMessageCallPreservedState", "kCODDetailedMessageCallPreservedState", "Warning"},
        {2002, "Registration failed, will retry.", "Registration failed, will retry.", "kCODMessageError"},
        {3002, "Torvix service unvailable.", "Torvix service unvailable.", "kCODMessageError"},
        {3003, "Limited functionality available.", "Could not download user configuration from call server.",
         "kCODMessageInfo"},
        {999, nullptr, nullptr, "kCODMessageError"},
        {2007, nullptr, nullptr, "kCODMessageError"},
        {-1, nullptr, nullptr, "kCODMessageError"},
    };
    for (const Case& c : cases) {
        const auto message = WJMessages::messageWithCode(c.code);
        const auto detailed = WJMessages::detailedMessageWithCode(c.code);
        // Fatal checks, because the optionals are dereferenced below.
        ASSERT_EQ(message.has_value(), c.message != nullptr) << c.code;
        ASSERT_EQ(detailed.has_value(), c.detailed != nullptr) << c.code;
        if (c.message != nullptr) {
            EXPECT_EQ(*message, c.message);
            // A prefix test: the detailed text may go on after the expected part.
            EXPECT_EQ(detailed->rfind(c.detailed, 0), 0u) << c.code;
        }
        EXPECT_EQ(WJMessages::infoMessageWithCode(c.code), c.title);
    }
}

TEST(WJMessagesTable, ResultCodesAndTheUnknownKey)
{
    const std::map<int, std::string> keys = {
        {0, "RC_SUCCESS"},          {24, "RC_INITIALIZATION_FAILURE"},
        {26, "RC_REGISTRATION_IN_PROGRESS"}, {33, "RC_REGISTRATION_FAILURE_FOREIGN_DOMAIN"},
        {43, "kUnregistrationTimeOut"},      {74, "RC_CONTACT_LIMIT_REACHED"},
        {75, "RC_REMOTE_DECLINED"},
        {407, "RC_UNREGISTRATION_FORCE_BY_SERVER"}, {524, "RC_CONFERENCE_LIMIT_REACHED"},
        {526, "RC_ALREADY_RUNNING"},         {532, "RC_AUTO_UNHOLD_ACTIVE"},
        {5006, "RC_RDM_REQUEST_FAILURE"},    {6000, "RC_PROV_ZJ_UNKNOWN_PUBLIC_NUMBERING_ERROR"},
        {10001, "RC_UNKNOWN"},               {21004, "RC_SC_CONN_ERROR"},
        {22009, "RC_VIDEO_NOT_SUPPORTED_IN_TC_MODE"}, {76, "RC_SIPS_NEEDS_TLS"},
    };
    for (const auto& [code, key] : keys)
        EXPECT_EQ(WJMessages::errorMessageWithCode(code), key) << code;
    // The count pins the size of the table: a key added or dropped between -10 and 29999 changes
    // it, even for a code not listed above.
    int mapped = 0;
    for (int code = -10; code < 30000; ++code)
        if (std::string(WJMessages::errorMessageKey(code)) != "kUnknownReturnCode")
            ++mapped;
    EXPECT_EQ(mapped, 137);
    // Several of these are gaps right beside known codes, such as 25 between 24 and 26, or 525
    // between 524 and 526.
    for (int code : {25, 29, 30, 34, 35, 77, 408, 525, -1})
        EXPECT_EQ(WJMessages::errorMessageWithCode(code), "kUnknownReturnCode") << code;
}

TEST(WJMessagesTable, TextsComeFromTheLookupAndAMissingEntryIsItsKey)
{
    FakeTable table;
    WJMessages::setTextLookup(&table);
    EXPECT_EQ(WJMessages::infoMessageWithCode(1004), "Logged in on another phone");
    // 25 has no key of its own, so kUnknownReturnCode is looked up and its text returned.
    EXPECT_EQ(WJMessages::errorMessageWithCode(25), "Unknown error");
    EXPECT_EQ(WJMessages::errorMessageWithCode(17), "RC_INVALID_STATE");
    // A code without a message stays without one, even though the lookup has a text for its title.
    EXPECT_FALSE(WJMessages::messageWithCode(1004).has_value());
    // The table is a local object, so it is taken out before it goes out of scope; the checks
    // above do not end the case when they fail, so this line is still reached.
    WJMessages::setTextLookup(nullptr);
    EXPECT_EQ(WJMessages::infoMessageWithCode(1004), "kCODMessageDualRegister");
}

} // namespace
