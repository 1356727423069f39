#include "manager/dial/DialingRulesMgr.h"

#include "config/ConfigurationManager.h"
#include "manager/dial/DialLog.h"

namespace Control {

using DialLog::Log;
using DialLog::Text;

CDialingRulesMgr* CDialingRulesMgr::m_pSelf = nullptr;
std::atomic<bool> CDialingRulesMgr::m_bInitialized{false};
std::atomic<bool> CDialingRulesMgr::m_bTerminated{false};
Utils::CSyncLock CDialingRulesMgr::m_Lock;

namespace {

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

// Letters are the ASCII ones and every character beyond ASCII; digits are ASCII 0-9 only.
bool IsLetter(wchar_t ch) { return (ch >= L'A' && ch <= L'Z') || (ch >= L'a' && ch <= L'z') || ch > 127; }
bool IsDigit(wchar_t ch) { return ch >= L'0' && ch <= L'9'; }

// Where a number stops being rewritten, the rest of the original follows the result.
void AppendRest(Utils::CStringW& result, const Utils::CStringW& number, int stop)
{
    if (stop < number.GetLength())
        result += number.Right(static_cast<unsigned int>(stop));
}

// A retired manager stays in memory until the process ends, so that a call that took the
// instance before Destroy still runs on a valid object (its rule sets are gone by then).
std::unique_ptr<CDialingRulesMgr>& Retired()
{
    static std::unique_ptr<CDialingRulesMgr> retired;
    return retired;
}

} // namespace

// ---- lifecycle -------------------------------------------------------------------------------

CDialingRulesMgr* CDialingRulesMgr::Instance()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!m_bTerminated && m_pSelf == nullptr) {
        m_pSelf = new CDialingRulesMgr();
        m_bInitialized = m_pSelf->Initialize();
    }
    return m_pSelf;
}

CDialingRulesMgr* CDialingRulesMgr::InstanceIfExists()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_pSelf;
}

void CDialingRulesMgr::Terminate() { m_bTerminated = true; }

void CDialingRulesMgr::Reopen()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pSelf == nullptr)
        m_bTerminated = false;
}

void CDialingRulesMgr::Destroy()
{
    std::unique_ptr<CDialingRulesMgr> old;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_pSelf == nullptr)
            return;
        m_pSelf->m_pSimpleDialRules.reset();
        m_pSelf->m_pPatternMatchDialRules.reset();
        m_bInitialized = false;
        m_bTerminated = true;
        old.reset(m_pSelf);
        m_pSelf = nullptr;
        old.swap(Retired());
    }
}

CDialingRulesMgr::~CDialingRulesMgr()
{
    Utils::CSyncAutoLock guard(m_Lock);
    m_pSimpleDialRules.reset();
    m_pPatternMatchDialRules.reset();
}

bool CDialingRulesMgr::Initialize()
{
    if (m_bInitialized)
        return true;
    if (!CreateSimpleDialRules()) {
        Utils::CSyncAutoLock guard(m_Lock);
        m_pSimpleDialRules.reset();
        return false;
    }
    CreatePatternMatchRules();
    m_bInitialized = true;
    return true;
}

bool CDialingRulesMgr::CreateSimpleDialRules()
{
    auto rules = std::make_shared<const CSimpleDialRules>();
    Utils::CSyncAutoLock guard(m_Lock);
    m_pSimpleDialRules = rules;
    return m_pSimpleDialRules != nullptr;
}

bool CDialingRulesMgr::CreatePatternMatchRules()
{
    if (CPatternMatchDialRules::HasPatternMatchRule()) {
        auto rules = std::make_shared<const CPatternMatchDialRules>();
        Utils::CSyncAutoLock guard(m_Lock);
        m_pPatternMatchDialRules = rules;
    }
    return GetRuleSets().pattern != nullptr;
}

CDialingRulesMgr::CRuleSets CDialingRulesMgr::GetRuleSets() const
{
    Utils::CSyncAutoLock guard(m_Lock);
    return CRuleSets{m_pSimpleDialRules, m_pPatternMatchDialRules};
}

// ---- updates ---------------------------------------------------------------------------------

template <class Change>
void CDialingRulesMgr::ChangeSimpleDialRules(Change change)
{
    Utils::CSyncAutoLock writer(m_UpdateLock);
    const std::shared_ptr<const CSimpleDialRules> current = GetRuleSets().simple;
    if (current == nullptr)
        return;
    auto changed = std::make_shared<CSimpleDialRules>(*current);
    if (!change(*changed))
        return;
    Utils::CSyncAutoLock guard(m_Lock);
    m_pSimpleDialRules = std::move(changed);
}

void CDialingRulesMgr::UpdateConfigData(Config::etConfigParameter id, const Utils::CStringW& value)
{
    ChangeSimpleDialRules([&](CSimpleDialRules& rules) {
        rules.UpdateConfigData(id, value);
        return true;
    });
}

void CDialingRulesMgr::UpdateConfigData(Config::etConfigParameter id, int value)
{
    ChangeSimpleDialRules([&](CSimpleDialRules& rules) {
        rules.UpdateConfigData(id, value);
        return true;
    });
}

void CDialingRulesMgr::ProcessSetSettingsRequest(const Msg::CSetSettingsRequest* request)
{
    if (request == nullptr)
        return;
    // Every dial-plan entry of one request goes into one new rule set, published once.
    ChangeSimpleDialRules([request](CSimpleDialRules& rules) {
        bool changed = false;
        Utils::CSyncAutoLock guard(request->data.Lock());
        for (unsigned int i = 0; i < request->data.GetSize(); ++i) {
            const Msg::CParameter& entry = request->data[i];
            const auto id = static_cast<Config::etConfigParameter>(Config::GetParamEnumFromParamName(entry.name));
            switch (id) {
            case Config::eDialPlanInternalExtensNumbLength:
                rules.UpdateConfigData(id, static_cast<int>(entry.value.intValue));
                changed = true;
                break;
            case Config::eDialPlanCountryCode:
            case Config::eDialPlanInternationalAccessCode:
            case Config::eDialPlanLongDistanceAccessCode:
            case Config::eDialPlanOutsideLineAccessCode:
            case Config::eDialPlanAreaCode:
            case Config::eDialPlanNationalPhoneNumbLengthList:
            case Config::eDialPlanLocalCallPrefix:
            case Config::eDialPlanPBXPrefix:
                rules.UpdateConfigData(id, entry.value.stringValue);
                changed = true;
                break;
            default:
                // The extension length list and the emergency number are read from the
                // configuration when they are needed; everything else is no dial-plan data.
                break;
            }
        }
        return changed;
    });
}

void CDialingRulesMgr::RetrieveDialingRules()
{
    Utils::CSyncAutoLock writer(m_UpdateLock);
    if (GetRuleSets().simple == nullptr)
        return;
    auto rules = std::make_shared<const CSimpleDialRules>();
    Utils::CSyncAutoLock guard(m_Lock);
    m_pSimpleDialRules = std::move(rules);
}

bool CDialingRulesMgr::UpdatePatternMatchRule()
{
    Utils::CSyncAutoLock writer(m_UpdateLock);
    const std::shared_ptr<const CPatternMatchDialRules> current = GetRuleSets().pattern;
    if (current == nullptr)
        return CreatePatternMatchRules();
    auto reloaded = std::make_shared<CPatternMatchDialRules>(current->IsInitialized());
    const bool read = reloaded->ReadPatternRules();
    Utils::CSyncAutoLock guard(m_Lock);
    m_pPatternMatchDialRules = std::move(reloaded);
    return read;
}

// ---- numbers ---------------------------------------------------------------------------------

Utils::CStringW CDialingRulesMgr::ApplyDialingRulesToNumber(Utils::CStringW number)
{
    if (!Configuration().GetBoolParameter(Config::eUserEnableDialingRules, false)) {
        Log().DebugH(kDialLogCategory, L"ApplyDialingRulesToNumber: dialing rules are disabled. return string as is\n");
        return number;
    }
    if (m_bTerminated && !m_bInitialized) {
        Log().Error(kDialLogCategory,
                    L"ApplyDialingRulesToNumber: called while not initialized. return string as is\n");
        return number;
    }
    if (number.IsEmpty()) {
        Log().Error(kDialLogCategory, L"ApplyDialingRulesToNumber: input string is null\n");
        return number;
    }
    Log().DebugH(kDialLogCategory, L"ApplyDialingRulesToNumber entered '%ls'\n", Text(number));
    if (!CanApplyDialingRules(number)) {
        Log().DebugH(kDialLogCategory,
                     L"ApplyDialingRulesToNumber: cannot apply dialing rules to number. return string as is\n");
        return number;
    }
    Utils::CStringW cleaned;
    const int stop = CleanNumber(number, cleaned);
    if (cleaned.IsEmpty()) {
        Log().DebugH(kDialLogCategory,
                     L"ApplyDialingRulesToNumber: after cleanNumber. string is empty. return string as is\n");
        return number;
    }
    const CRuleSets rules = GetRuleSets();
    Utils::CStringW result;
    if (rules.pattern != nullptr)
        result = rules.pattern->MakeDialable(cleaned);
    if (rules.simple != nullptr && result.IsEmpty())
        result = rules.simple->MakeDialable(cleaned);
    if (result.IsEmpty())
        result = cleaned;
    AppendRest(result, number, stop);
    Log().DebugH(kDialLogCategory, L"ApplyDialingRulesToNumber return '%ls'\n", Text(result));
    return result;
}

Utils::CStringW CDialingRulesMgr::NormalizeNumber(Utils::CStringW number, bool bIncomingCall)
{
    if (m_bTerminated && !m_bInitialized) {
        Log().Error(kDialLogCategory, L"NormalizeNumber: called while not initialized. return string as is\n");
        return number;
    }
    if (number.IsEmpty()) {
        Log().Error(kDialLogCategory, L"NormalizeNumber: input string is null\n");
        return number;
    }
    Log().DebugH(kDialLogCategory, L"NormalizeNumber entered '%ls' bIncomingCall=%d\n", Text(number),
                 bIncomingCall ? 1 : 0);
    if (!CanApplyDialingRules(number)) {
        Log().DebugH(kDialLogCategory, L"NormalizeNumber: cannot normalize number. return string as is\n");
        return number;
    }
    Utils::CStringW cleaned;
    const int stop = CleanNumber(number, cleaned);
    const CRuleSets rules = GetRuleSets();
    Utils::CStringW result;
    if (rules.pattern != nullptr)
        result = rules.pattern->NormalizeNumber(cleaned, bIncomingCall);
    if (result.IsEmpty())
        result = rules.simple != nullptr ? rules.simple->NormalizeNumber(cleaned, bIncomingCall) : cleaned;
    AppendRest(result, number, stop);
    Log().DebugH(kDialLogCategory, L"NormalizeNumber return '%ls'\n", Text(result));
    return result;
}

bool CDialingRulesMgr::CanApplyDialingRules(Utils::CStringW number) const
{
    // Emergency numbers are never rewritten.
    if (number == Configuration().GetStringParameter(Config::eEmergencyNumber, Utils::CStringW()))
        return false;
    const int length = number.GetLength();
    for (int i = 0; i < length; ++i) {
        const wchar_t ch = number[i];
        if (static_cast<unsigned int>(ch) <= 32)
            continue;
        if (ch != L'+' && ch != L'(' && !IsDigit(ch))
            return false;
        break;
    }
    // An address with a user name stays as it is.
    const int at = number.Find(L'@');
    for (int i = 0; i < at; ++i) {
        if (IsLetter(number[i]))
            return false;
    }
    return true;
}

int CDialingRulesMgr::CleanNumber(Utils::CStringW number, Utils::CStringW& cleaned)
{
    cleaned.Empty();
    const int length = number.GetLength();
    for (int i = 0; i < length; ++i) {
        const wchar_t ch = number[i];
        if (IsDigit(ch) || ch == L'#' || ch == L'*' || ch == L'+') {
            cleaned += ch;
        } else if (IsLetter(ch)) {
            const wchar_t digit = TranslateStrToNum(ch);
            if (digit != 0)
                cleaned += digit;
        } else if (ch == L'~') {
            // "~p" and "~w" start pause and wait sequences, which the rules leave alone.
            if (i + 1 < length && (number[i + 1] == L'p' || number[i + 1] == L'w'))
                return i;
        } else if (ch == L',' || ch == L'@') {
            return i;
        }
    }
    return length;
}

wchar_t CDialingRulesMgr::TranslateStrToNum(wchar_t letter)
{
    // The telephone keypad: ABC 2, DEF 3, GHI 4, JKL 5, MNO 6, PQRS 7, TUV 8, WXYZ 9.
    static constexpr char kKeypad[] = "22233344455566677778889999";
    if (letter >= L'a' && letter <= L'z')
        letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z')
        return 0;
    return static_cast<wchar_t>(kKeypad[letter - L'A']);
}

} // namespace Control
