// The session manager's dialled-number conversions: the location rules over a table of worked
// numbers (each row with its own rule set), and the URL form of a dialled address.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SessionTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/session/SessionManager.h"

namespace {

using Control::CSessionManager;

struct RuleSet {
    const wchar_t* areaCode = L"";
    bool removeOutsidePrefix = false;
    const wchar_t* voicemail = L"";
    int enhanced = 1;
};

struct RulesRow {
    const char* name;
    RuleSet rules;
    const wchar_t* input;
    const wchar_t* expected;
    bool keepOutsidePrefix = false;
};

class SessionDialingRulesTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(home.ok); }

    static void Load(const RuleSet& rules)
    {
        Config::CConfigurationManager& config = *Config::CConfigurationManager::Instance();
        // The location the worked numbers assume.
        ASSERT_EQ(config.SetParameter(Config::eDialPlanOutsideLineAccessCode, L"9"), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanLongDistanceAccessCode, L"1"), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanInternationalAccessCode, L"011"), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanCountryCode, L"1"), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanInternalExtensNumbLength, 5), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanNationalPhoneNumbLength, 10), 0);
        ASSERT_EQ(config.SetParameter(Config::eDialPlanLocalAreaCode, rules.areaCode), 0);
        ASSERT_EQ(config.SetParameter(Config::eEnableRemovePSTNAccessPrefix, rules.removeOutsidePrefix ? 1 : 0), 0);
        ASSERT_EQ(config.SetParameter(Config::ePSTNVoicemailNumber, rules.voicemail), 0);
        ASSERT_EQ(config.SetParameter(Config::eEnhancedLocalDialingEnabled, rules.enhanced), 0);
        CSessionManager::RetrieveDialingRules();
    }

    RuntimeTest::CConfigHome home;
};

TEST_F(SessionDialingRulesTest, WorkedNumbers)
{
    const RuleSet defaults;
    RuleSet voicemail;
    voicemail.voicemail = L"5551234567";
    RuleSet disabled;
    disabled.enhanced = 0;
    RuleSet removal;
    removal.removeOutsidePrefix = true;
    RuleSet area;
    area.areaCode = L"408";

    const std::vector<RulesRow> rows = {
        {"national", defaults, L"5551234567", L"915551234567"},
        {"plus national", defaults, L"+1 (555) 123-4567", L"915551234567"},
        {"plus international", defaults, L"+44 20 1234 5678", L"9011442012345678"},
        {"long distance typed", defaults, L"15551234567", L"915551234567"},
        {"local", defaults, L"5551234", L"95551234"},
        {"extension", defaults, L"12345", L"12345"},
        {"post-dial digits", defaults, L"5551234567,1234", L"915551234567,1234"},
        {"star code", defaults, L"*72", L"*72"},
        {"letters", defaults, L"555-CALL", L"555-CALL"},
        // A digit before the plus sign: dialled as typed, never turned into nothing.
        {"digit before plus", defaults, L"9+15551234567", L"9+15551234567"},
        {"domain kept", defaults, L"5551234567@example.com", L"915551234567@example.com"},
        {"voicemail number", voicemail, L"5551234567", L"5551234567"},
        {"rules disabled", disabled, L"5551234567", L"5551234567"},
        {"prefix removed local", removal, L"95551234", L"5551234"},
        {"prefix removed long", removal, L"915551234567", L"15551234567"},
        {"prefix kept when asked", removal, L"5551234", L"95551234", true},
        {"own area national", area, L"4085551234", L"95551234"},
        {"own area long distance", area, L"14085551234", L"914085551234"},
        {"area local", area, L"5551234", L"95551234"},
        // An extension keeps its post-dial digits like any other number.
        {"area extension post-dial", area, L"12345,99", L"12345,99"},
        {"area other national", area, L"6505551234", L"916505551234"},
    };
    for (const RulesRow& row : rows) {
        SCOPED_TRACE(row.name);
        Load(row.rules);
        EXPECT_STREQ(static_cast<const wchar_t*>(
                         CSessionManager::ApplyDialingRulesToNumber(row.input, row.keepOutsidePrefix)),
                     row.expected);
    }
}

TEST_F(SessionDialingRulesTest, RulesLoadThemselvesWhenEmpty)
{
    Load(RuleSet());
    // A rule record without its codes is read again before use.
    Config::CConfigurationManager& config = *Config::CConfigurationManager::Instance();
    ASSERT_EQ(config.SetParameter(Config::eDialPlanOutsideLineAccessCode, L"8"), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(CSessionManager::ApplyDialingRulesToNumber(L"5551234", false)),
                 L"95551234");
    ASSERT_EQ(config.SetParameter(Config::eDialPlanCountryCode, L""), 0);
    ASSERT_EQ(config.SetParameter(Config::eDialPlanInternationalAccessCode, L""), 0);
    ASSERT_EQ(config.SetParameter(Config::eDialPlanLongDistanceAccessCode, L""), 0);
    CSessionManager::RetrieveDialingRules();
    ASSERT_EQ(config.SetParameter(Config::eDialPlanCountryCode, L"1"), 0);
    EXPECT_STREQ(static_cast<const wchar_t*>(CSessionManager::ApplyDialingRulesToNumber(L"5551234", false)),
                 L"85551234");
}

class SessionUrlTest : public SessionTest::SessionFixture {};

TEST_F(SessionUrlTest, ConvertToUrl)
{
    struct Row {
        const wchar_t* domain;
        const wchar_t* address;
        const wchar_t* expected;
    };
    const Row rows[] = {
        {L"example.com", L"5551234", L"5551234@example.com"},
        {L"example.com", L"tel:5551234", L"5551234@example.com"},
        {L"example.com", L"sip:bob", L"bob@example.com"},
        {L"example.com", L"bob@other.net", L"bob@other.net"},
        {L"example.com", L"sip:bob@other.net", L"sip:bob@other.net"},
        {L"", L"5551234", L"5551234"},
        {L"0.0.0.0", L"5551234", L"5551234"},
        {L"example.com", L"", L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "row " << (&row - rows));
        Control::CSessionManager line(7);
        ASSERT_TRUE(line.Initialize(L"alice", &facade, &media, &features, &list, row.domain, collector->QueueId(),
                                    nullptr));
        Utils::CStringW address(row.address);
        const Utils::CStringW copy = line.ConvertToURL(address);
        EXPECT_STREQ(static_cast<const wchar_t*>(address), row.expected);
        EXPECT_STREQ(static_cast<const wchar_t*>(copy), row.expected);
    }
}

} // namespace
