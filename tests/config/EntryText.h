#pragma once
// An entry of the master table as one text holding every field, for comparing two entries in a test.

#include <string>

#include "config/MasterTable.h"

// Every field of the entry, so that a difference between two names itself.
inline std::wstring EntryText(const Config::CMasterTableEntry& e)
{
    std::wstring out = std::wstring(e.m_sAttributeName) + L"|" + std::wstring(e.m_sAttributeAlias) + L"|" +
                       std::to_wstring(e.m_eType) + L"|" + std::wstring(e.m_sValue) + L"|" +
                       std::wstring(e.m_sDefaultValue) + L"|" +
                       (e.m_pValueInEffect ? std::wstring(*e.m_pValueInEffect) : std::wstring(L"-")) + L"|";
    for (int n : {e.m_nMinValue, int(e.m_bHasMinValue), e.m_nMaxValue, int(e.m_bHasMaxValue), e.m_nPermissionLevel,
                  int(e.m_eRequiredAction), e.m_nDataCategory, e.m_nCurrentPrecedence, int(e.m_bClearOnMuteClear),
                  int(e.m_bResetOnMuteReset), int(e.m_bChangedFromDefault), int(e.m_bCached),
                  int(e.m_eCurrentSource), int(e.m_bSecure)})
        out += std::to_wstring(n) + L",";
    for (unsigned int i = 0; i < e.m_Precedence.GetSize(); ++i)
        out += L"p" + std::to_wstring(e.m_Precedence[i]);
    for (unsigned int i = 0; i < e.m_AltValues.GetSize(); ++i)
        out += L"a" + std::to_wstring(e.m_AltValues[i].m_eSource) + L"=" + std::wstring(e.m_AltValues[i].m_sValue) +
               std::to_wstring(e.m_AltValues[i].m_bCached);
    return out;
}

