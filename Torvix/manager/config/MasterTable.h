#pragma once
// The configuration manager's store of parameters, filled from the parameter table resource.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/config/ConfigTypes.h"

namespace Control {
class CResource;
}

namespace Config {

// One parameter: its declaration from the table and the values the sources gave it.
class CMasterTableEntry {
public:
    struct AltValue {
        etDataSource m_eSource = eDEFAULT;
        Utils::CStringW m_sValue;
        bool m_bCached = false;
    };

    Utils::CStringW m_sAttributeName;
    Utils::CStringW m_sAttributeAlias;
    etAttributeType m_eType = eATTRIBUTE_NUMERIC;
    Utils::CStringW m_sValue;
    Utils::CStringW m_sDefaultValue;
    // The value still in effect while a change waits; only the table's own entry owns it, copies
    // merely point at it.
    Utils::CStringW* m_pValueInEffect = nullptr;
    int m_nMinValue = 0;
    bool m_bHasMinValue = false;
    int m_nMaxValue = 0;
    bool m_bHasMaxValue = false;
    int m_nPermissionLevel = 0;
    etRequiredAction m_eRequiredAction = eREQUIRED_ACTION_NONE;
    int m_nDataCategory = 0;
    Utils::CArray<int> m_Precedence;
    Utils::CArray<AltValue> m_AltValues;
    int m_nCurrentPrecedence = -1;
    bool m_bClearOnMuteClear = false;
    bool m_bResetOnMuteReset = false;
    bool m_bChangedFromDefault = false;
    bool m_bCached = false;
    etDataSource m_eCurrentSource = eDEFAULT;
    bool m_bSecure = false;
};

class CMasterTable {
public:
    CMasterTable();
    CMasterTable(const CMasterTable&) = delete;
    CMasterTable& operator=(const CMasterTable&) = delete;
    virtual ~CMasterTable();

    // Releases every value in effect and removes all entries.
    void Clear();
    // Reads the UTF-16 parameter table into the table (emptied first); false on a bad resource or
    // row, keeping the entries read before the failing row.
    bool SetupMasterTable(const Control::CResource& resource);
    // Cuts a row at the delimiters (null or empty means TAB); false for an empty row.
    bool DecodeDataRow(const Utils::CStringW& row, Utils::CArray<Utils::CStringW>& cells,
                       const char* delimiters) const;
    // Reads the cells of one data row into an entry; false, with the reason logged, on a bad cell.
    bool SetupMasterTableEntry(const Utils::CArray<Utils::CStringW>& cells, CMasterTableEntry& entry) const;

    int GetSize() const;
    // A copy of the entry of the id; false outside the table.
    bool GetParameterFromMasterTable(int id, CMasterTableEntry& entry) const;

private:
    bool m_bRequiredActionEnabled[4];
    Utils::CArray<CMasterTableEntry> m_Entries;
};

} // namespace Config
