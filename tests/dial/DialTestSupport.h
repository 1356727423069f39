#pragma once
// Shared by the dialling tests: narrow texts for messages, a started configuration manager in a
// private home with an installation folder, and dial plans set through the configuration.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../runtime/RuntimeTestSupport.h"
#include "core/StringW.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"

namespace DialTest {

inline std::string Narrow(const Utils::CStringW& text)
{
    std::string out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const wchar_t ch = text[i];
        out += ch < 128 ? static_cast<char>(ch) : '?';
    }
    return out;
}

inline Utils::CStringW Wide(const std::string& text) { return Utils::ConvertToUnicode(text.c_str()); }

// The dial-plan parameters by name; an empty text is a valid value (no code).
struct DialPlan {
    const wchar_t* outside = L"9";
    const wchar_t* country = L"1";
    const wchar_t* longDistance = L"1";
    const wchar_t* international = L"011";
    const wchar_t* areaCodes = L"555";
    const wchar_t* nationalLengths = L"10";
    const wchar_t* extensionLengths = L"5";
    const wchar_t* pbxPrefix = L"";
    const wchar_t* localCallPrefix = L"";
};

// The trunk-zero plan of the worked examples: a country whose area codes begin with "0".
inline DialPlan UkPlan()
{
    DialPlan plan;
    plan.country = L"44";
    plan.longDistance = L"0";
    plan.international = L"00";
    plan.areaCodes = L"020";
    plan.nationalLengths = L"11";
    plan.extensionLengths = L"4";
    return plan;
}

inline void SetText(int id, const wchar_t* value)
{
    ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(id, Utils::CStringW(value)), 0) << id;
}

inline void SetDialPlan(const DialPlan& plan)
{
    SetText(Config::eDialPlanOutsideLineAccessCode, plan.outside);
    SetText(Config::eDialPlanCountryCode, plan.country);
    SetText(Config::eDialPlanLongDistanceAccessCode, plan.longDistance);
    SetText(Config::eDialPlanInternationalAccessCode, plan.international);
    SetText(Config::eDialPlanAreaCode, plan.areaCodes);
    SetText(Config::eDialPlanNationalPhoneNumbLengthList, plan.nationalLengths);
    SetText(Config::eDialPlanExtensionLengthList, plan.extensionLengths);
    SetText(Config::eDialPlanPBXPrefix, plan.pbxPrefix);
    SetText(Config::eDialPlanLocalCallPrefix, plan.localCallPrefix);
}

// A started configuration manager whose installation folder is a fresh empty folder.
class DialFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = std::make_unique<RuntimeTest::CConfigHome>();
        ASSERT_TRUE(home->ok);
        install = home->root + "/app";
        std::filesystem::create_directories(install);
        Config::CConfigurationManager::Instance()->SetInstallationPath(Wide(install));
    }
    void TearDown() override { home.reset(); }

    static void Set(int id, const wchar_t* value) { SetText(id, value); }
    static void SetPlan(const DialPlan& plan) { SetDialPlan(plan); }
    void WriteRuleFile(const std::string& text) const
    {
        std::ofstream(install + "/dialingRules.xml", std::ios::binary) << text;
    }

    std::unique_ptr<RuntimeTest::CConfigHome> home;
    std::string install;
};

} // namespace DialTest
