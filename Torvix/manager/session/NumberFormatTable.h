#pragma once
// The number-format rules that the profile server hands out, applied to the user part of a number
// or SIP address for display.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/catalogue/Devices.h"

namespace Control {

class CNumberFormatTable {
public:
    static CNumberFormatTable& Instance();

    CNumberFormatTable() = default;
    CNumberFormatTable(const CNumberFormatTable&) = delete;
    CNumberFormatTable& operator=(const CNumberFormatTable&) = delete;
    virtual ~CNumberFormatTable();

    bool Initialize() { return true; }
    bool Terminate();
    void AddEntry(Msg::CNumberFormatRule rule);
    void ClearEntries();
    Utils::CStringW ApplyFormattingRule(Utils::CStringW number);

private:
    // The format of the first rule for this length; empty when there is none.
    Utils::CStringW FindFormat(int length, const Utils::CStringW& host, const Utils::CStringW& domain);

    Utils::CArray<Msg::CNumberFormatRule> m_Entries;
};

} // namespace Control
