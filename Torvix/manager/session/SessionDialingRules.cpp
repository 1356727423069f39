// The session manager's own conversions of dialled numbers: the URL form in the line's SIP domain
// and the location rules (outside-line, long-distance, international, country and area codes).
// The process-wide dialling-rules manager keeps rules of its own; the two share parameters only.

#include <cwctype>
#include <mutex>
#include <string>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "manager/session/SessionManager.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Config::CConfigurationManager& Configuration() { return *Config::CConfigurationManager::Instance(); }

const wchar_t* Text(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

std::wstring Wide(const Utils::CStringW& text) { return std::wstring(Text(text), static_cast<size_t>(text.GetLength())); }

Utils::CStringW Str(const std::wstring& text) { return Utils::CStringW(text.c_str()); }

// Session managers of every line read the one rule record; tests and the dispatch may reach it
// from more than one thread, so its reads and loads are kept apart.
std::mutex& RulesLock()
{
    static std::mutex lock;
    return lock;
}

bool StartsWith(const std::wstring& text, const std::wstring& prefix)
{
    // An empty pattern is found at the start of a non-empty text and nowhere in an empty one.
    if (prefix.empty())
        return !text.empty();
    return text.compare(0, prefix.size(), prefix) == 0;
}

int FirstAt(const std::wstring& text, const std::wstring& pattern)
{
    if (pattern.empty())
        return text.empty() ? -1 : 0;
    const size_t at = text.find(pattern);
    return at == std::wstring::npos ? -1 : static_cast<int>(at);
}

std::wstring DropFirst(const std::wstring& text, size_t count)
{
    return count >= text.size() ? std::wstring() : text.substr(count);
}

void LoadText(int id, Utils::CStringW& field, const wchar_t* failure)
{
    Utils::CStringW value;
    if (Configuration().GetParameter(id, value, true) == 0)
        field = value;
    else
        Log().Error(kSessionLogCategory, L"%ls", failure);
}

void LoadBool(int id, bool& field)
{
    bool value = false;
    field = Configuration().GetParameter(id, value, true) == 0 ? value : false;
}

void LoadLength(int id, int& field, const wchar_t* failure)
{
    int value = 0;
    if (Configuration().GetParameter(id, value, true) == 0) {
        field = value;
    } else {
        field = 0;
        Log().Error(kSessionLogCategory, L"%ls", failure);
    }
}

} // namespace

Msg::CDialingRules CSessionManager::m_DialingRules;

bool CSessionManager::IsDialable(wchar_t ch)
{
    return std::iswdigit(static_cast<wint_t>(ch)) != 0 || std::iswalpha(static_cast<wint_t>(ch)) != 0 || ch == L'*' ||
           ch == L'#' || ch == L',';
}

Utils::CStringW CSessionManager::ConvertToURL(Utils::CStringW& address)
{
    const Utils::CURI uri(address);
    const Utils::CStringW user = uri.GetHandle();
    const Utils::CStringW domain = uri.GetDomain();
    if (!user.IsEmpty() && domain.IsEmpty() && !m_strSipDomain.IsEmpty() && m_strSipDomain != L"0.0.0.0")
        address = user + L"@" + m_strSipDomain;
    return address;
}

void CSessionManager::RetrieveDialingRules()
{
    std::lock_guard<std::mutex> guard(RulesLock());
    Msg::CDialingRules& rules = m_DialingRules;
    LoadText(Config::eDialPlanCountryCode, rules.countryCodePrefix,
             L"CSessionManager: RetrieveDialingRules: Could not read DialPlanCountryCode!\n");
    LoadText(Config::eDialPlanInternationalAccessCode, rules.internationalPrefix,
             L"CSessionManager: RetrieveDialingRules: Could not read DialPlanInternationalAccessCode!\n");
    LoadText(Config::eDialPlanLongDistanceAccessCode, rules.longDistancePrefix,
             L"CSessionManager: RetrieveDialingRules: Could not read DialPlanLongDistanceAccessCode!\n");
    LoadText(Config::eDialPlanOutsideLineAccessCode, rules.outsideLinePrefix,
             L"CSessionManager: RetrieveDialingRules: Could not read DialPlanOutsideLineAccessCode!\n");
    LoadBool(Config::eEnableRemovePSTNAccessPrefix, rules.removeOutsideLinePrefix);
    LoadText(Config::eDialPlanLocalAreaCode, rules.areaCode,
             L"CSessionManager: RetrieveDialingRules: Could not read user Area Code!\n");
    LoadBool(Config::eDialPlanLocalDialAreaCode, rules.localDialAreaCodeSet);
    LoadLength(Config::eDialPlanInternalExtensNumbLength, rules.internalExtLength,
               L"CSessionManager: RetrieveDialingRules: Could not read InternalExtensNumbLength!\n");
    LoadLength(Config::eDialPlanNationalPhoneNumbLength, rules.nationalNumberLength,
               L"CSessionManager: RetrieveDialingRules: Could not read NationalPhoneNumbLength!\n");
    rules.localDialPrefixSet = false;
    rules.convertLettersToDigits = false;
    rules.requestConfirmation = false;
    rules.localDialPrefix.Empty();
}

Utils::CStringW CSessionManager::ApplyDialingRulesToNumber(Utils::CStringW number, bool keepOutsidePrefix)
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"ApplyDialingRulesToNumber(input number= %ls).\n",
                Text(number));
    const Utils::CStringW input = number;
    Msg::CDialingRules rules;
    {
        std::unique_lock<std::mutex> guard(RulesLock());
        if (m_DialingRules.countryCodePrefix.IsEmpty() && m_DialingRules.internationalPrefix.IsEmpty() &&
            m_DialingRules.longDistancePrefix.IsEmpty()) {
            guard.unlock();
            RetrieveDialingRules();
            guard.lock();
        }
        rules = m_DialingRules;
    }
    const int E = rules.internalExtLength;
    const int T = rules.nationalNumberLength;
    const std::wstring text = Wide(input);
    const size_t plusAt = text.find(L'+');

    int enhanced = 1;
    if (Configuration().GetParameter(Config::eEnhancedLocalDialingEnabled, enhanced, true) != 0) {
        Log().Error(kSessionLogCategory,
                    L"CSessionManager: ApplyDialingRulesToNumber: Could not read EnhancedLocalDialingEnabled!\n");
        enhanced = 1;
    } else if (enhanced == 0) {
        Log().Error(kSessionLogCategory,
                    L"Info: CSessionManager: ApplyDialingRulesToNumber: EnhancedLocalDialingEnabled if set to 0 "
                    L"(disabled).\n");
        return input;
    }

    const std::wstring outside = Wide(rules.outsideLinePrefix);
    const std::wstring longDistance = Wide(rules.longDistancePrefix);
    const std::wstring international = Wide(rules.internationalPrefix);
    const std::wstring country = Wide(rules.countryCodePrefix);
    const std::wstring area = Wide(rules.areaCode);
    const size_t Lo = outside.size();
    const size_t Ll = longDistance.size();
    const size_t La = area.size();

    std::wstring P = outside;
    bool removePrefix = false;
    if (rules.removeOutsideLinePrefix && !keepOutsidePrefix) {
        P.clear();
        removePrefix = true;
    }

    std::wstring numberPart = text;
    std::wstring atSuffix;
    const size_t atAt = text.find(L'@');
    if (atAt != std::wstring::npos) {
        atSuffix = text.substr(atAt + 1);
        numberPart = text.substr(0, atAt);
    }

    const Utils::CStringW bare = Str(numberPart);
    for (Config::etConfigParameter id :
         {Config::eEmergencyNumber, Config::ePSTNVoicemailNumber, Config::eMessagingAppPhoneNumber}) {
        const Utils::CStringW special = Configuration().GetStringParameter(id, L"");
        if (!special.IsEmpty() && special == bare)
            return input;
    }

    std::wstring commaSuffix;
    const size_t commaAt = numberPart.find(L',');
    if (commaAt != std::wstring::npos) {
        commaSuffix = numberPart.substr(commaAt + 1);
        numberPart = numberPart.substr(0, commaAt);
    }
    std::wstring D;
    for (size_t i = 0; i < numberPart.size(); ++i) {
        const wchar_t ch = numberPart[i];
        if (!IsDialable(ch))
            continue;
        if (plusAt != std::wstring::npos && i < plusAt) {
            // Digits before a plus sign make no sense as a number; it is dialled as typed rather
            // than turned into nothing.
            Log().Error(kSessionLogCategory, L"ApplyDialingRules: Invalid phone number.\n");
            return input;
        }
        D += ch;
    }
    const std::wstring built = D;

    for (wchar_t ch : D)
        if (std::iswdigit(static_cast<wint_t>(ch)) == 0)
            return input;

    auto withSuffixes = [&](const std::wstring& digits) {
        std::wstring result = digits;
        if (!commaSuffix.empty())
            result += L"," + commaSuffix;
        if (!atSuffix.empty())
            result += L"@" + atSuffix;
        return Str(result);
    };

    if (plusAt != std::wstring::npos) {
        if (!StartsWith(D, country)) {
            D = P + international + D;
            const Utils::CStringW result = withSuffixes(D);
            Log().Trace(kSessionLogCategory, Utils::eLOG_INFO, L"ApplyDialingRules: Fixed number is %ls.\n",
                        Text(result));
            return result;
        }
        D = DropFirst(D, country.size());
    }

    const int Ld = static_cast<int>(D.size());
    if (area.empty()) {
        if (E >= T) {
            Log().Error(kSessionLogCategory,
                        L"ApplyDialingRules: nDialPlanInternalExtensNumbLength >= nDialPlanNationalPhoneNumbLength!\n");
        } else if (Ld >= T + 1 && country == L"1" && StartsWith(D, L"1")) {
            D = P + D;
        } else if (Ld > T) {
            D = P + D;
            if (removePrefix)
                D = DropFirst(D, Lo);
        } else if (Ld == T) {
            D = P + longDistance + D;
        } else if (E < Ld && Ld < T) {
            D = P + D;
            if (removePrefix)
                D = DropFirst(D, Lo);
        }
    } else {
        if (0 < Ld && Ld <= E) {
            // An extension is dialled as typed; its post-dial digits stay with it.
            return withSuffixes(built);
        }
        const std::wstring A = rules.localDialAreaCodeSet ? area : std::wstring();
        const int areaAt = FirstAt(D, area);
        if (E < Ld && Ld < T) {
            D = StartsWith(D, outside) ? P + A + DropFirst(D, Lo) : P + A + D;
        } else if (areaAt == 0 && Ld == T) {
            D = P + A + DropFirst(D, La);
        } else if (areaAt == static_cast<int>(Ll) && StartsWith(D, longDistance) && Ld == T + static_cast<int>(Ll)) {
            D = P + longDistance + area + DropFirst(D, Ll + La);
        } else if (areaAt == static_cast<int>(Lo) && StartsWith(D, outside) && Ld == T + static_cast<int>(Lo)) {
            D = P + A + DropFirst(D, Lo + La);
        } else if (areaAt == static_cast<int>(Lo + Ll) && StartsWith(D, outside) &&
                   FirstAt(D, longDistance) == static_cast<int>(Lo) && Ld == T + static_cast<int>(Lo + Ll)) {
            D = P + longDistance + area + DropFirst(D, Lo + Ll + La);
        } else if (Ld > 10 && country == L"1" && StartsWith(D, L"1")) {
            D = P + D;
        } else if (Ld > T) {
            if (StartsWith(D, outside)) {
                if (removePrefix)
                    D = DropFirst(D, Lo);
            } else {
                D = P + D;
            }
        } else if (Ld == T) {
            D = P + longDistance + D;
        }
    }
    const Utils::CStringW result = withSuffixes(D);
    Log().Error(kSessionLogCategory, L"ApplyDialingRules: Fixed number is %ls.\n", Text(result));
    return result;
}

void CSessionManager::OnRequestApplyDialingRules(Msg::CApplyDialingRulesRequest* request)
{
    Reached(L"OnRequestApplyDialingRules");
    // Asked of every line, the request is answered once, by the active one, as a call is placed once.
    if (request->targetId == Msg::eTargetAllManagers && !IsActiveManager()) {
        Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                    L"SM[%d]: dialling-rules request for every manager left to the active one.\n", m_nId);
        return;
    }
    Msg::CApplyDialingRulesResponse response;
    response.originalNumber = request->number;
    // Made on first use: a number formatted before any call has its rules applied too.
    if (CDialingRulesMgr* rules = CDialingRulesMgr::Instance()) {
        response.formattedNumber = rules->ApplyDialingRulesToNumber(request->number);
    } else {
        Log().Error(kSessionLogCategory, L"OnRequestApplyDialingRules no dialing rules mgr available. return number as is.\n");
        response.formattedNumber = request->number;
    }
    response.firstName = request->firstName;
    response.lastName = request->lastName;
    GenerateResponse(request, &response, 0);
}

} // namespace Control
