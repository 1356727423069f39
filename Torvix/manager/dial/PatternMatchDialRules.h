#pragma once
// The pattern rule set: regular-expression rules read from "dialingRules.xml" in the installation
// folder, asked before the location rules.

#include "adaptor/regex/Regex.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "manager/dial/BaseDialRules.h"
#include "message/catalogue/Settings.h"

namespace Control {

class CPatternMatchDialRules : public CBaseDialRules {
public:
    static constexpr const wchar_t* kRuleFileName = L"dialingRules.xml";

    class CPatternMatchRule {
    public:
        Msg::CDialingRulesPattern m_Pattern;
        Regex::CRegex m_Regex;
    };
    using CRuleList = Utils::CArray<CPatternMatchRule>;

    // Reads the rule file; the set is initialised when the file could be read.
    CPatternMatchDialRules();
    // A set with no rules and the given initialised flag, for a reload to fill.
    explicit CPatternMatchDialRules(bool initialized);
    ~CPatternMatchDialRules() override;

    static bool HasPatternMatchRule();
    // The rule file's path; empty when no installation path is known.
    static Utils::CStringW GetRuleFilePath();

    bool IsInitialized() const { return m_bInitialized; }
    bool ReadPatternRules();
    bool Deserialize(const Utils::CStringW& document);
    int AddRules(const Utils::CArray<Msg::CDialingRulesPattern>& records);
    void AddToList(CRuleList& list, const Msg::CDialingRulesPattern& record);
    void RemoveAllRules();

    Utils::CStringW MakeDialable(const Utils::CStringW& number) const override;
    Utils::CStringW NormalizeNumber(const Utils::CStringW& number, bool bIncomingCall) const override;

private:
    Utils::CStringW Transform(const CRuleList& rules, const Utils::CStringW& number, const wchar_t* operation) const;

    bool m_bInitialized;
    CRuleList m_DialingRules;
    CRuleList m_NormalizingRules;
};

} // namespace Control
