#include "manager/dial/SimpleDialRules.h"

#include <algorithm>

#include "core/TokenizedString.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialLog.h"

namespace Control {

using DialLog::Log;
using DialLog::Text;

namespace {

// The first |prefix| characters of text equal prefix; an empty prefix begins every text.
bool BeginsWith(const Utils::CStringW& text, const Utils::CStringW& prefix)
{
    const int length = prefix.GetLength();
    return length <= text.GetLength() && text.Left(static_cast<unsigned int>(length)) == prefix;
}

// The text without its first count characters; empty when it has no more.
Utils::CStringW Without(const Utils::CStringW& text, int count)
{
    if (count >= text.GetLength())
        return Utils::CStringW();
    return text.Right(static_cast<unsigned int>(count < 0 ? 0 : count));
}

Utils::CStringW ReadText(Config::etConfigParameter id)
{
    return Config::CConfigurationManager::Instance()->GetStringParameter(id, Utils::CStringW());
}

// The positive numbers of a list text such as "4,5"; a token that is no number is left out.
Utils::CArray<int> ParseLengths(const Utils::CStringW& list)
{
    Utils::CArray<int> lengths;
    Utils::CTokenizedString tokens(list, L",");
    for (unsigned int i = 0; i < tokens.GetSize(); ++i) {
        const int value = tokens[i].ToInt();
        if (value > 0)
            lengths.Add(value);
    }
    return lengths;
}

} // namespace

CSimpleDialRules::CSimpleDialRules()
{
    m_ExtensionLengthList.Add(5);
    m_nExtensionLengthCount = 1;
    m_NationalNumLengthList.Add(10);
    m_nNationalNumLengthCount = 1;
    ReadDialLocationInfo();
}

CSimpleDialRules::~CSimpleDialRules() = default;

void CSimpleDialRules::ReadDialLocationInfo()
{
    m_sOutsideLineCode = ReadText(Config::eDialPlanOutsideLineAccessCode);
    m_sCountryCode = ReadText(Config::eDialPlanCountryCode);
    m_sPBXPrefix = ReadText(Config::eDialPlanPBXPrefix);
    m_sLocalCallPrefix = ReadText(Config::eDialPlanLocalCallPrefix);
    m_sLongDistanceCode = ReadText(Config::eDialPlanLongDistanceAccessCode);
    m_sInternationalCode = ReadText(Config::eDialPlanInternationalAccessCode);
    ParseAreaCodeList(ReadText(Config::eDialPlanAreaCode));
    const Utils::CStringW extensions = ReadText(Config::eDialPlanExtensionLengthList);
    if (extensions.IsEmpty()) {
        m_ExtensionLengthList.RemoveAll();
        m_ExtensionLengthList.Add(5);
        m_nMinExtensionLength = 5;
        m_nExtensionLengthCount = 1;
    } else {
        ParseExtensionLengthList(extensions);
    }
    ParseNationalNumLengthList(ReadText(Config::eDialPlanNationalPhoneNumbLengthList));
    m_nCountryCodeLen = m_sCountryCode.GetLength();
    m_nLongDistanceCodeLen = m_sLongDistanceCode.GetLength();
    m_nOutsideLineCodeLen = m_sOutsideLineCode.GetLength();
    m_nInternationalCodeLen = m_sInternationalCode.GetLength();
    m_nPBXPrefixLen = m_sPBXPrefix.GetLength();
    LogDialLocationInfo();
}

void CSimpleDialRules::ParseAreaCodeList(Utils::CStringW list)
{
    m_bAreaCodeStartsWithZero = false;
    m_AreaCodeList.RemoveAll();
    Utils::CTokenizedString tokens(list, L",");
    for (unsigned int i = 0; i < tokens.GetSize(); ++i)
        m_AreaCodeList.Add(tokens[i]);
    if (m_AreaCodeList.GetSize() == 0) {
        m_nAreaCodeLen = 0;
        return;
    }
    const Utils::CStringW first = m_AreaCodeList[0];
    m_nAreaCodeLen = first.GetLength();
    m_bAreaCodeStartsWithZero = BeginsWith(first, L"0") && !first.IsEmpty();
}

void CSimpleDialRules::ParseExtensionLengthList(Utils::CStringW list)
{
    m_ExtensionLengthList = ParseLengths(list);
    m_nMinExtensionLength = 999;
    for (unsigned int i = 0; i < m_ExtensionLengthList.GetSize(); ++i)
        m_nMinExtensionLength = std::min(m_nMinExtensionLength, m_ExtensionLengthList[i]);
    if (m_ExtensionLengthList.GetSize() == 0) {
        Log().Error(kDialLogCategory, L"CSimpleDialRules:: empty extension list. Default to 5\n");
        m_ExtensionLengthList.Add(5);
        m_nMinExtensionLength = 5;
    }
    m_nExtensionLengthCount = static_cast<int>(m_ExtensionLengthList.GetSize());
}

void CSimpleDialRules::ParseNationalNumLengthList(Utils::CStringW list)
{
    m_NationalNumLengthList = ParseLengths(list.IsEmpty() ? Utils::CStringW(L"10") : list);
    m_nMaxNationalNumLength = 0;
    m_nMinNationalNumLength = 999;
    for (unsigned int i = 0; i < m_NationalNumLengthList.GetSize(); ++i) {
        m_nMinNationalNumLength = std::min(m_nMinNationalNumLength, m_NationalNumLengthList[i]);
        m_nMaxNationalNumLength = std::max(m_nMaxNationalNumLength, m_NationalNumLengthList[i]);
    }
    if (m_NationalNumLengthList.GetSize() == 0) {
        Log().Error(kDialLogCategory, L"CSimpleDialRules:: national phone number length is empty. Default to 10\n");
        m_NationalNumLengthList.Add(10);
        m_nMinNationalNumLength = 10;
        m_nMaxNationalNumLength = 10;
    }
    m_nNationalNumLengthCount = static_cast<int>(m_NationalNumLengthList.GetSize());
}

void CSimpleDialRules::LogDialLocationInfo() const
{
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: ARS code: '%ls'\n", Text(m_sOutsideLineCode));
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: Country code: '%ls'\n", Text(m_sCountryCode));
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: Local Call Prefix: '%ls'\n", Text(m_sLocalCallPrefix));
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: Long Distance code: '%ls'\n", Text(m_sLongDistanceCode));
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: International code: '%ls'\n", Text(m_sInternationalCode));
    for (unsigned int i = 0; i < m_AreaCodeList.GetSize(); ++i)
        Log().DebugH(kDialLogCategory, L"SimpleDialRules: Area code[%d]: '%ls'\n", static_cast<int>(i),
                     Text(m_AreaCodeList[i]));
    for (unsigned int i = 0; i < m_ExtensionLengthList.GetSize(); ++i)
        Log().DebugH(kDialLogCategory, L"SimpleDialRules: Extension Len[%d]: %d\n", static_cast<int>(i),
                     m_ExtensionLengthList[i]);
    for (unsigned int i = 0; i < m_NationalNumLengthList.GetSize(); ++i)
        Log().DebugH(kDialLogCategory, L"SimpleDialRules: National Len[%d]: %d\n", static_cast<int>(i),
                     m_NationalNumLengthList[i]);
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: Min National Len: %d\n", m_nMinNationalNumLength);
    Log().DebugH(kDialLogCategory, L"SimpleDialRules: Max National Len: %d\n", m_nMaxNationalNumLength);
}

void CSimpleDialRules::UpdateConfigData(Config::etConfigParameter id, const Utils::CStringW& value)
{
    // A code and its length change together.
    auto setCode = [&value](Utils::CStringW& code, int& length) {
        code = value;
        length = value.GetLength();
    };
    switch (id) {
    case Config::eDialPlanCountryCode:
        setCode(m_sCountryCode, m_nCountryCodeLen);
        break;
    case Config::eDialPlanInternationalAccessCode:
        setCode(m_sInternationalCode, m_nInternationalCodeLen);
        break;
    case Config::eDialPlanLongDistanceAccessCode:
        setCode(m_sLongDistanceCode, m_nLongDistanceCodeLen);
        break;
    case Config::eDialPlanOutsideLineAccessCode:
        setCode(m_sOutsideLineCode, m_nOutsideLineCodeLen);
        break;
    case Config::eDialPlanPBXPrefix:
        setCode(m_sPBXPrefix, m_nPBXPrefixLen);
        break;
    case Config::eDialPlanAreaCode:
        ParseAreaCodeList(value);
        break;
    case Config::eDialPlanNationalPhoneNumbLengthList:
        ParseNationalNumLengthList(value);
        break;
    case Config::eDialPlanLocalCallPrefix:
        m_sLocalCallPrefix = value;
        break;
    case Config::eDialPlanExtensionLengthList:
        ParseExtensionLengthList(value);
        break;
    default:
        break;
    }
}

void CSimpleDialRules::UpdateConfigData(Config::etConfigParameter id, int value)
{
    if (id != Config::eDialPlanInternalExtensNumbLength)
        return;
    const int length = value < 1 ? 5 : value;
    m_ExtensionLengthList.RemoveAll();
    m_ExtensionLengthList.Add(length);
    m_nMinExtensionLength = length;
    m_nExtensionLengthCount = 1;
}

// ---- making numbers dialable -----------------------------------------------------------------

Utils::CStringW CSimpleDialRules::MakeDialable(const Utils::CStringW& number) const
{
    if (number.IsEmpty()) {
        Log().Error(kDialLogCategory, L"CSimpleDialRules::MakeDialable - input string is empty\n");
        return number;
    }
    if (BeginsWith(number, L"+"))
        return DialableInternationalNum(Without(number, 1));
    return DialableNationalNum(number, false);
}

Utils::CStringW CSimpleDialRules::DialableInternationalNum(const Utils::CStringW& number) const
{
    Log().DebugH(kDialLogCategory, L"DialableInternationalNum entered '%ls'\n", Text(number));
    Utils::CStringW candidate;
    if (m_nCountryCodeLen < number.GetLength())
        candidate = number.Left(static_cast<unsigned int>(m_nCountryCodeLen));
    Utils::CStringW result;
    if (!candidate.IsEmpty() && candidate == m_sCountryCode) {
        Utils::CStringW national = Without(number, m_nCountryCodeLen);
        if (m_bAreaCodeStartsWithZero && !BeginsWith(national, L"0"))
            national = Utils::CStringW(L"0") + national;
        result = DialableNationalNum(national, true);
    } else {
        result = m_sOutsideLineCode + m_sInternationalCode + number;
    }
    Log().DebugH(kDialLogCategory, L"DialableInternationalNum return '%ls'\n", Text(result));
    return result;
}

Utils::CStringW CSimpleDialRules::TryNationalLength(const Utils::CStringW& number, int digits, int nationalLength,
                                                    const Utils::CStringW& input) const
{
    const bool areaCodes = m_AreaCodeList.GetSize() > 0;
    if (digits == nationalLength) {
        if (areaCodes)
            return ProcessNationalNumber(number);
        Utils::CStringW result = m_sOutsideLineCode + m_sLongDistanceCode + number;
        Log().DebugH(kDialLogCategory, L"DialableNationalNum - no area code returning '%ls'\n", Text(result));
        return result;
    }
    if (m_sLocalCallPrefix.IsEmpty() && areaCodes && CheckLocalCall(digits, nationalLength)) {
        Utils::CStringW extension = CheckExtension(number, input);
        if (!extension.IsEmpty())
            return extension;
        Utils::CStringW result = m_sOutsideLineCode + number;
        Log().DebugH(kDialLogCategory, L"DialableNationalNum local call returning '%ls'\n", Text(result));
        return result;
    }
    return Utils::CStringW();
}

Utils::CStringW CSimpleDialRules::DialableNationalNum(const Utils::CStringW& number, bool fromInternational) const
{
    Log().DebugH(kDialLogCategory, L"DialableNationalNum: input number '%ls'\n", Text(number));
    int digits = CountDigits(number);
    if (!fromInternational && IsInternalExtension(number, digits))
        return number;
    if (fromInternational || digits > m_nMaxNationalNumLength)
        return DialableNationalNumPlus(number, digits, fromInternational);
    const bool localPrefix = !m_sLocalCallPrefix.IsEmpty();
    if (localPrefix && CheckLocalCall(number, digits) >= 1)
        return ProcessNationalNumber(number);

    Utils::CSyncAutoLock guard(m_NationalNumLengthList.Lock());
    const unsigned int count = m_NationalNumLengthList.GetSize();
    for (unsigned int i = 0; i < count; ++i) {
        Utils::CStringW result = TryNationalLength(number, digits, m_NationalNumLengthList[i], number);
        if (!result.IsEmpty())
            return result;
    }
    Utils::CStringW copy = number;
    bool stripped = false;
    for (unsigned int i = 0; i < count; ++i) {
        const int national = m_NationalNumLengthList[i];
        if (digits == national + m_nLongDistanceCodeLen && BeginsWith(copy, m_sLongDistanceCode)) {
            copy = Without(copy, m_nLongDistanceCodeLen);
            digits -= m_nLongDistanceCodeLen;
            stripped = true;
        }
        Utils::CStringW result = TryNationalLength(copy, digits, national, number);
        if (!result.IsEmpty())
            return result;
    }
    Utils::CStringW result;
    if (stripped) {
        result = m_sOutsideLineCode + m_sLongDistanceCode + copy;
    } else {
        result = CheckExtension(copy, number);
        if (result.IsEmpty()) {
            if (localPrefix && m_AreaCodeList.GetSize() > 0)
                result = m_sOutsideLineCode + m_AreaCodeList[0] + copy;
            else
                result = m_sOutsideLineCode + copy;
        }
    }
    Log().DebugH(kDialLogCategory, L"DialableNationalNum return '%ls'\n", Text(result));
    return result;
}

Utils::CStringW CSimpleDialRules::DialableNationalNumPlus(const Utils::CStringW& number, int digits,
                                                          bool fromInternational) const
{
    Log().DebugH(kDialLogCategory, L"DialableNationalNumPlus input number '%ls' len=%d\n", Text(number), digits);
    Utils::CSyncAutoLock guard(m_NationalNumLengthList.Lock());
    for (unsigned int i = 0; i < m_NationalNumLengthList.GetSize(); ++i) {
        const int national = m_NationalNumLengthList[i];
        if (!fromInternational) {
            if (digits == m_nOutsideLineCodeLen + m_nLongDistanceCodeLen + national &&
                BeginsWith(number, m_sOutsideLineCode + m_sLongDistanceCode)) {
                Log().DebugH(kDialLogCategory, L"DialableNationalNumPlus has ARS + NDD return number as is '%ls'\n",
                             Text(number));
                return number;
            }
            if (digits == m_nLongDistanceCodeLen + national && BeginsWith(number, m_sLongDistanceCode)) {
                Log().DebugH(kDialLogCategory, L"DialableNationalNumPlus has NDD return number as is ARS + '%ls'\n",
                             Text(number));
                return m_sOutsideLineCode + number;
            }
            if (digits == m_nOutsideLineCodeLen + national && BeginsWith(number, m_sOutsideLineCode)) {
                Log().DebugH(kDialLogCategory, L"DialableNationalNumPlus has ARS return number as is '%ls'\n",
                             Text(number));
                return number;
            }
        }
        if (digits == national)
            return ProcessNationalNumber(number);
        if (fromInternational && m_bAreaCodeStartsWithZero && digits + 1 == national && !BeginsWith(number, L"0"))
            return ProcessNationalNumber(Utils::CStringW(L"0") + number);
    }
    if (BeginsWith(number, m_sOutsideLineCode)) {
        Log().DebugH(kDialLogCategory,
                     L"DialableNationalNumPlus Number already contains ARS. So, just return the number as it is.\n");
        return number;
    }
    Log().DebugH(kDialLogCategory, L"DialableNationalNumPlus return number + ARS\n");
    return m_sOutsideLineCode + number;
}

Utils::CStringW CSimpleDialRules::ProcessNationalNumber(Utils::CStringW sNumber) const
{
    Log().DebugH(kDialLogCategory, L"ProcessNationalNumber sNumber='%ls'", Text(sNumber));
    const int areaLength = CheckLocalCall(sNumber, sNumber.GetLength());
    Utils::CStringW result;
    if (areaLength >= 1) {
        const Utils::CStringW local = Without(sNumber, areaLength);
        Log().DebugH(kDialLogCategory, L"processNationalNumber: sLocalNumber: '%ls'\n", Text(local));
        const Utils::CStringW extension = CheckExtension(local, sNumber);
        if (!extension.IsEmpty()) {
            Log().DebugH(kDialLogCategory, L"processNationalNumber: local extension: '%ls'\n", Text(extension));
            return extension;
        }
        result = m_sOutsideLineCode + (m_sLocalCallPrefix.IsEmpty() ? local : sNumber);
    } else if (m_bAreaCodeStartsWithZero && m_sLongDistanceCode == L"0" && BeginsWith(sNumber, L"0")) {
        result = m_sOutsideLineCode + sNumber;
    } else {
        result = m_sOutsideLineCode + m_sLongDistanceCode + sNumber;
    }
    Log().DebugH(kDialLogCategory, L"ProcessNationalNum returning '%ls'\n", Text(result));
    return result;
}

int CSimpleDialRules::CheckLocalCall(const Utils::CStringW& number, int digits) const
{
    Utils::CSyncAutoLock guard(m_AreaCodeList.Lock());
    for (unsigned int i = 0; i < m_AreaCodeList.GetSize(); ++i) {
        const Utils::CStringW& area = m_AreaCodeList[i];
        if (area.GetLength() < digits && BeginsWith(number, area)) {
            Log().DebugH(kDialLogCategory, L"CheckLocalCall: %ls matches area code '%ls'\n", Text(number), Text(area));
            return area.GetLength();
        }
    }
    return 0;
}

bool CSimpleDialRules::CheckLocalCall(int digits, int nationalLength) const
{
    Utils::CSyncAutoLock guard(m_AreaCodeList.Lock());
    for (unsigned int i = 0; i < m_AreaCodeList.GetSize(); ++i) {
        if (m_AreaCodeList[i].GetLength() + digits == nationalLength)
            return true;
    }
    return false;
}

bool CSimpleDialRules::IsExtensionLength(int digits) const
{
    Utils::CSyncAutoLock guard(m_ExtensionLengthList.Lock());
    for (unsigned int i = 0; i < m_ExtensionLengthList.GetSize(); ++i) {
        if (m_ExtensionLengthList[i] == digits)
            return true;
    }
    return false;
}

Utils::CStringW CSimpleDialRules::CheckExtension(const Utils::CStringW& number, const Utils::CStringW& input) const
{
    if (m_nPBXPrefixLen <= 0 || m_nPBXPrefixLen >= number.GetLength() || !BeginsWith(number, m_sPBXPrefix))
        return Utils::CStringW();
    if (IsExtensionLength(number.GetLength() - m_nPBXPrefixLen))
        return Without(number, m_nPBXPrefixLen);
    const int first = m_ExtensionLengthList[0];
    const int length = input.GetLength();
    if (length >= first)
        return input.Right(static_cast<unsigned int>(length - first));
    if (length > m_nMinExtensionLength)
        return input.Right(static_cast<unsigned int>(length - m_nMinExtensionLength));
    return input;
}

bool CSimpleDialRules::IsInternalExtension(const Utils::CStringW& number, int digits) const
{
    if (digits <= 0)
        return false;
    if (m_nExtensionLengthCount == 1 && digits == m_nMinExtensionLength) {
        Log().DebugH(kDialLogCategory, L"IsInternalExtension: internal PBX extension: %ls\n", Text(number));
        return true;
    }
    if (IsExtensionLength(digits)) {
        Log().DebugH(kDialLogCategory, L"IsInternalExtension: internal PBX extension: %ls (len=%d)\n", Text(number),
                     digits);
        return true;
    }
    return false;
}

// ---- normalising numbers --------------------------------------------------------------------

Utils::CStringW CSimpleDialRules::NormalizeNumber(const Utils::CStringW& number, bool bIncomingCall) const
{
    if (number.IsEmpty()) {
        Log().Error(kDialLogCategory, L"CSimpleDialRules::NormalizeNumber - input string is empty\n");
        return number;
    }
    if (BeginsWith(number, L"+")) {
        Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return + number '%ls'\n", Text(number));
        return number;
    }
    Utils::CStringW n = number;
    int digits = CountDigits(n);
    if (IsExtensionLength(digits)) {
        Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return PBX extension '%ls'\n", Text(n));
        return n;
    }
    if (bIncomingCall && digits > m_nMaxNationalNumLength) {
        Utils::CStringW result;
        if (digits > m_nInternationalCodeLen && BeginsWith(n, m_sInternationalCode)) {
            result = Utils::CStringW(L"+") + Without(n, m_nInternationalCodeLen);
            Log().DebugH(kDialLogCategory,
                         L"CSimpleDialRules: incoming call with int'l access code - NormalizeNumber return "
                         L"international number '%ls'\n",
                         Text(result));
        } else {
            result = Utils::CStringW(L"+") + n;
            Log().DebugH(kDialLogCategory,
                         L"CSimpleDialRules: incoming call - NormalizeNumber return international number '%ls'\n",
                         Text(result));
        }
        return result;
    }

    // A number dialled with the outside-line code; a short local one only while local numbers are
    // not dialled with a prefix of their own.
    const int withOutsideLine = m_nOutsideLineCodeLen + m_nMinNationalNumLength;
    if (BeginsWith(n, m_sOutsideLineCode) &&
        (digits >= withOutsideLine ||
         (m_sLocalCallPrefix.IsEmpty() && digits + m_nAreaCodeLen >= withOutsideLine))) {
        n = Without(n, m_nOutsideLineCodeLen);
        digits -= m_nOutsideLineCodeLen;
    }

    Utils::CSyncAutoLock guard(m_NationalNumLengthList.Lock());
    const unsigned int count = m_NationalNumLengthList.GetSize();
    if (digits > m_nMinNationalNumLength) {
        for (unsigned int i = 0; i < count; ++i) {
            const int national = m_NationalNumLengthList[i];
            if (digits < m_nInternationalCodeLen + national) {
                if (digits == m_nLongDistanceCodeLen + national && BeginsWith(n, m_sLongDistanceCode)) {
                    n = Without(n, m_nLongDistanceCodeLen);
                    digits -= m_nLongDistanceCodeLen;
                }
            } else if (BeginsWith(n, m_sInternationalCode)) {
                Utils::CStringW result = Utils::CStringW(L"+") + Without(n, m_nInternationalCodeLen);
                Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return international number '%ls'\n",
                             Text(result));
                return result;
            }
        }
    }
    for (unsigned int i = 0; i < count; ++i) {
        const int national = m_NationalNumLengthList[i];
        if (digits == national || (m_bAreaCodeStartsWithZero && digits + 1 == national)) {
            Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return std national phone number '%ls'\n",
                         Text(n));
            if (BeginsWith(n, L"0") && digits == national)
                return Utils::CStringW(L"+") + m_sCountryCode + Without(n, 1);
            return Utils::CStringW(L"+") + m_sCountryCode + n;
        }
    }
    if (!m_sLocalCallPrefix.IsEmpty())
        return n;
    for (unsigned int i = 0; i < count; ++i) {
        if (digits + m_nAreaCodeLen != m_NationalNumLengthList[i])
            continue;
        const Utils::CStringW home = m_AreaCodeList.GetSize() > 0 ? m_AreaCodeList[0] : Utils::CStringW();
        Utils::CStringW result;
        if (m_bAreaCodeStartsWithZero) {
            Log().DebugH(kDialLogCategory, L"NormalizeNumber: skip over 0\n");
            result = Utils::CStringW(L"+") + m_sCountryCode + Without(home, 1) + n;
        } else {
            result = Utils::CStringW(L"+") + m_sCountryCode + home + n;
        }
        Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return std national phone number '%ls'\n",
                     Text(result));
        return result;
    }
    if (digits > m_nMinNationalNumLength)
        return Utils::CStringW(L"+") + (BeginsWith(n, L"0") ? Without(n, 1) : n);
    Log().DebugH(kDialLogCategory, L"CSimpleDialRules: NormalizeNumber return number '%ls'\n", Text(n));
    return n;
}

} // namespace Control
