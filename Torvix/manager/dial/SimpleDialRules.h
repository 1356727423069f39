#pragma once
// The location rule set: where the user dials from, as the dial-plan parameters of the
// configuration, and the plain string tests that add or remove the outside-line, long-distance,
// international and area codes.

#include "core/Array.h"
#include "core/StringW.h"
#include "config/ConfigParameters.h"
#include "manager/dial/BaseDialRules.h"

namespace Control {

class CSimpleDialRules : public CBaseDialRules {
public:
    // Reads every dial-plan parameter from the configuration.
    CSimpleDialRules();
    CSimpleDialRules(const CSimpleDialRules& other) = default;
    CSimpleDialRules& operator=(const CSimpleDialRules& other) = default;
    ~CSimpleDialRules() override;

    void ReadDialLocationInfo();
    void ParseAreaCodeList(Utils::CStringW list);
    void ParseExtensionLengthList(Utils::CStringW list);
    void ParseNationalNumLengthList(Utils::CStringW list);
    void LogDialLocationInfo() const;
    void UpdateConfigData(Config::etConfigParameter id, const Utils::CStringW& value);
    void UpdateConfigData(Config::etConfigParameter id, int value);

    Utils::CStringW MakeDialable(const Utils::CStringW& number) const override;
    Utils::CStringW NormalizeNumber(const Utils::CStringW& number, bool bIncomingCall) const override;

    Utils::CStringW DialableInternationalNum(const Utils::CStringW& number) const;
    Utils::CStringW DialableNationalNum(const Utils::CStringW& number, bool fromInternational) const;
    Utils::CStringW DialableNationalNumPlus(const Utils::CStringW& number, int digits, bool fromInternational) const;
    bool IsInternalExtension(const Utils::CStringW& number, int digits) const;
    int CheckLocalCall(const Utils::CStringW& number, int digits) const;
    bool CheckLocalCall(int digits, int nationalLength) const;
    Utils::CStringW ProcessNationalNumber(Utils::CStringW sNumber) const;
    Utils::CStringW CheckExtension(const Utils::CStringW& number, const Utils::CStringW& input) const;

private:
    // The two tests that both passes of DialableNationalNum make for one national length: the
    // dialable number when one of them decides, else empty.
    Utils::CStringW TryNationalLength(const Utils::CStringW& number, int digits, int nationalLength,
                                      const Utils::CStringW& input) const;
    bool IsExtensionLength(int digits) const;

    Utils::CStringW m_sOutsideLineCode;
    Utils::CStringW m_sPBXPrefix;
    Utils::CStringW m_sCountryCode;
    Utils::CArray<Utils::CStringW> m_AreaCodeList;
    Utils::CStringW m_sLocalCallPrefix;
    Utils::CStringW m_sLongDistanceCode;
    Utils::CStringW m_sInternationalCode;
    Utils::CArray<int> m_NationalNumLengthList;
    Utils::CArray<int> m_ExtensionLengthList;
    int m_nCountryCodeLen = 0;
    int m_nPBXPrefixLen = 0;
    int m_nAreaCodeLen = 0;
    int m_nNationalNumLengthCount = 0;
    int m_nExtensionLengthCount = 0;
    int m_nMinExtensionLength = 5;
    int m_nMaxNationalNumLength = 10;
    int m_nMinNationalNumLength = 10;
    int m_nLongDistanceCodeLen = 0;
    int m_nOutsideLineCodeLen = 0;
    int m_nInternationalCodeLen = 0;
    bool m_bAreaCodeStartsWithZero = false;
};

} // namespace Control
