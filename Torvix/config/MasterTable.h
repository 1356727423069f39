#pragma once
// The configuration manager's store of parameters, filled from the parameter table resource.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "config/ConfigTypes.h"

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
    // The value still in effect while a change waits. Shared so that a copy keeps showing the value
    // it saw even after the table released its own reference.
    std::shared_ptr<const Utils::CStringW> m_pValueInEffect;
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
    // The value in effect (when asked for and one is held) or else the current value.
    bool GetParameterFromMasterTable(int id, Utils::CStringW& value, bool inEffect) const;
    bool GetParameterFromMasterTable(const Utils::CStringW& name, Utils::CStringW& value, bool inEffect) const;
    bool GetParameterFromMasterTable(const Utils::CStringW& name, int& id) const;
    // The entry itself, for callers that hold the manager's store lock; null outside the table.
    const CMasterTableEntry* GetEntry(int id) const;
    // The id of the first entry whose name or alias equals the text exactly; -1 when none.
    int GetParameterIdFromName(const Utils::CStringW& name) const;
    int GetParameterMinFromMasterTable(int id) const;

    static bool IsDnsString(const Utils::CStringW& text);
    static bool IsIpString(const Utils::CStringW& text);
    static bool IsIpList(Utils::CStringW text);
    bool IsValidParameter(int id, const Utils::CStringW& value) const;

    // Checks and stores a value under the precedence rule; true when stored, also when it only
    // became the source's alternate. Source 9 is the application, recorded as eINTERNAL.
    bool SetParameterToMasterTable(int id, const Utils::CStringW& value, bool keepInEffect, int source, bool cached);
    bool SetParameterToMasterTable(const Utils::CStringW& name, const Utils::CStringW& value, bool keepInEffect,
                                   int source, bool cached);
    static void SetAlternateValue(CMasterTableEntry& entry, etDataSource source, const Utils::CStringW& value,
                                  bool cached);

    bool IsRequiredActionEnabled(etRequiredAction action) const;
    void EnableRequiredAction(etRequiredAction action);
    // Clears the flag and releases the held values of the action's parameters, whose ids come back.
    void DisableRequiredAction(etRequiredAction action, Utils::CArray<int>& ids);
    void ResetParameters();
    void ClearParameters();
    void MarkParameterValuesAsCached(etDataSource source);
    // Drops the source's values still marked cached, falling back to the best remaining value;
    // the ids whose current value changed come back.
    void ClearCachedParameterValues(etDataSource source, Utils::CArray<int>& ids);
    // Marks a parameter secure beyond what the table says (secrets the table leaves unmarked).
    void MarkSecure(int id);
    // What the table declares of a parameter, read without making its entry; false or empty
    // outside the table.
    bool IsSecure(int id) const;
    Utils::CStringW GetAttributeName(int id) const;
    Utils::CStringW GetAttributeAlias(int id) const;

    // What one row of the table declares. The table keeps one per parameter and makes the full
    // entry from it only when the entry is first asked for or written: a start reads a few dozen
    // of the several hundred parameters, and an entry costs a dozen allocations. Texts are kept
    // in one buffer (each closed by a zero) at an offset, with their length.
    struct SDeclaration {
        uint32_t nameAt = 0;
        uint32_t nameLength = 0;
        uint32_t aliasAt = 0;
        uint32_t aliasLength = 0;
        uint32_t defaultAt = 0;
        uint32_t defaultLength = 0;
        etAttributeType type = eATTRIBUTE_NUMERIC;
        int minValue = 0;
        bool hasMinValue = false;
        int maxValue = 0;
        bool hasMaxValue = false;
        int permissionLevel = 0;
        etRequiredAction requiredAction = eREQUIRED_ACTION_NONE;
        int dataCategory = 0;
        bool clearOnMuteClear = false;
        bool resetOnMuteReset = false;
        bool secure = false;
        int precedence[kDataSourceCount] = {};
    };

private:
    void RestoreDefault(CMasterTableEntry& entry);
    Utils::CStringW Text(uint32_t at, uint32_t length) const;
    // The entry as the declaration of an id makes it: the default as its value, no other source's.
    void Fill(int id, CMasterTableEntry& entry) const;
    void Fill(const SDeclaration& declaration, bool secure, const wchar_t* texts, CMasterTableEntry& entry) const;
    // Points the table at the rows it read itself.
    void UseOwnRows();
    // The entry of an id inside the table, made on first use; the caller holds the manager's
    // store lock, as for every other call.
    CMasterTableEntry& Entry(int id) const;
    // The entry if it has been made, else null.
    const CMasterTableEntry* Made(int id) const;

    bool m_bRequiredActionEnabled[4];
    // The rows in use: those read at build time for the shipped table, or else the table's own.
    const SDeclaration* m_pDeclarations = nullptr;
    int m_nDeclarations = 0;
    const wchar_t* m_pTexts = nullptr;
    std::vector<SDeclaration> m_Declarations;
    std::wstring m_Texts;
    // Ids marked secure beyond what their rows say.
    std::vector<int> m_MarkedSecure;
    mutable std::vector<std::unique_ptr<CMasterTableEntry>> m_Entries;
};

} // namespace Config
