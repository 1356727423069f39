#include "manager/config/MasterTable.h"

#include <climits>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/Logger.h"
#include "core/TextConversion.h"
#include "manager/resource/Resource.h"

namespace Config {
namespace {

constexpr std::wstring_view kMarker = L"&&&";
constexpr int kMinimumCells = 30;
constexpr int kCategoryCells = 8;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Utils::CStringW Text(std::wstring_view view)
{
    return view.empty() ? Utils::CStringW() : Utils::CStringW(view.data(), static_cast<int>(view.size()));
}

using CellView = std::wstring_view;

// The cell without the characters below U+0021 at either end.
Utils::CStringW TrimControls(CellView cell)
{
    size_t begin = 0;
    size_t end = cell.size();
    while (begin < end && static_cast<unsigned int>(cell[begin]) < 0x21)
        ++begin;
    while (end > begin && static_cast<unsigned int>(cell[end - 1]) < 0x21)
        --end;
    return Text(cell.substr(begin, end - begin));
}

// Digits, a leading minus and inner points only, as the table's numbers are written.
bool IsNumber(CellView cell)
{
    if (cell.empty())
        return false;
    for (size_t i = 0; i < cell.size(); ++i) {
        const wchar_t c = cell[i];
        if (c >= L'0' && c <= L'9')
            continue;
        if (c == L'-' && i == 0 && cell.size() > 1)
            continue;
        if (c == L'.' && i > 0 && i < cell.size() - 1)
            continue;
        return false;
    }
    return true;
}

// The value of the cell's leading decimal integer; false when it does not fit an int, so that a
// cell of many digits is refused instead of wrapping round.
bool LeadingInt(CellView cell, int& value)
{
    long long result = 0;
    size_t i = 0;
    bool negative = false;
    if (i < cell.size() && cell[i] == L'-') {
        negative = true;
        ++i;
    }
    for (; i < cell.size(); ++i) {
        wchar_t c = cell[i];
        if (c < L'0' || c > L'9')
            break;
        result = result * 10 + (c - L'0');
        if (result > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (negative)
        result = -result;
    if (result > INT_MAX || result < INT_MIN)
        return false;
    value = static_cast<int>(result);
    return true;
}

bool LeadingInt(const Utils::CStringW& text, int& value)
{
    return LeadingInt(CellView(text, static_cast<size_t>(text.GetLength())), value);
}

bool IsNumericCell(CellView cell, int& value) { return IsNumber(cell) && LeadingInt(cell, value); }

// Cell i, or the empty text beyond the end of the row.
CellView Cell(const std::vector<CellView>& cells, int i)
{
    if (i < 0 || i >= static_cast<int>(cells.size()))
        return CellView();
    return cells[static_cast<size_t>(i)];
}

// The index of the first "&&&" at or after start, or -1.
int FindMarker(const std::vector<CellView>& cells, int start)
{
    for (int i = start; i < static_cast<int>(cells.size()); ++i) {
        if (cells[static_cast<size_t>(i)] == kMarker)
            return i;
    }
    return -1;
}

// The row cut at every TAB, each cell a view into the row.
void SplitAtTabs(CellView row, std::vector<CellView>& cells)
{
    cells.clear();
    size_t start = 0;
    for (size_t i = 0; i < row.size(); ++i) {
        if (row[i] == L'\t') {
            cells.push_back(row.substr(start, i - start));
            start = i + 1;
        }
    }
    cells.push_back(row.substr(start));
}

// Reads the cells of one data row into an entry; false, with the reason logged, on a bad cell.
bool ReadEntry(const std::vector<CellView>& cells, CMasterTableEntry& entry)
{
    const int count = static_cast<int>(cells.size());
    if (count == 0) {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: No data to process, aborting!\n");
        return false;
    }
    if (count < kMinimumCells) {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: Insufficient data to process, aborting!\n");
        return false;
    }
    entry.m_sAttributeName = TrimControls(cells[0]);
    const wchar_t* name = entry.m_sAttributeName;

    int i = FindMarker(cells, 1);
    if (i < 0) {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: Insufficient data to process for attribute %ls, aborting!\n",
                    name);
        return false;
    }
    entry.m_sAttributeAlias = TrimControls(Cell(cells, ++i));

    const CellView type = Cell(cells, ++i);
    if (type == L"numeric") {
        entry.m_eType = eATTRIBUTE_NUMERIC;
    } else if (type == L"string") {
        entry.m_eType = eATTRIBUTE_STRING;
    } else {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: Type field invalid for attribute %ls, aborting!\n", name);
        return false;
    }
    const bool numeric = entry.m_eType == eATTRIBUTE_NUMERIC;

    const CellView defaultCell = Cell(cells, ++i);
    if (defaultCell.starts_with(L"\"\"\"") && defaultCell.ends_with(L"\"\"\"")) {
        const int inner = static_cast<int>(defaultCell.size()) - 6;
        entry.m_sDefaultValue = inner > 0 ? Text(defaultCell.substr(3, static_cast<size_t>(inner))) : Utils::CStringW();
    } else {
        entry.m_sDefaultValue = Text(defaultCell);
    }
    int defaultValue = 0;
    const bool hasDefault = !entry.m_sDefaultValue.IsEmpty();
    const CellView defaultText(entry.m_sDefaultValue, static_cast<size_t>(entry.m_sDefaultValue.GetLength()));
    if (numeric && hasDefault && !IsNumericCell(defaultText, defaultValue)) {
        Log().Error(kLogCategory,
                    L"SetupMasterTableEntry: Default value field = %ls invalid for attribute %ls, aborting!\n",
                    static_cast<const wchar_t*>(entry.m_sDefaultValue), name);
        return false;
    }

    const CellView minCell = Cell(cells, ++i);
    const CellView maxCell = Cell(cells, ++i);
    if (numeric) {
        entry.m_bHasMinValue = !minCell.empty();
        if (entry.m_bHasMinValue && !IsNumericCell(minCell, entry.m_nMinValue)) {
            Log().Debug(kLogCategory, L"SetupMasterTableEntry: Invalid minimum value field:\n");
            Log().DebugString(kLogCategory, Text(minCell), nullptr);
            Log().Error(kLogCategory, L"SetupMasterTableEntry: Minimum value field invalid for attribute %ls, aborting!\n",
                        name);
            return false;
        }
        entry.m_bHasMaxValue = !maxCell.empty();
        if (entry.m_bHasMaxValue && !IsNumericCell(maxCell, entry.m_nMaxValue)) {
            Log().Debug(kLogCategory, L"SetupMasterTableEntry: Invalid maximum value field:\n");
            Log().DebugString(kLogCategory, Text(maxCell), nullptr);
            Log().Error(kLogCategory, L"SetupMasterTableEntry: Maximum value field invalid for attribute %ls, aborting!\n",
                        name);
            return false;
        }
        if (entry.m_bHasMinValue && entry.m_bHasMaxValue && entry.m_nMaxValue < entry.m_nMinValue) {
            Log().Error(kLogCategory,
                        L"SetupMasterTableEntry: Maximum value field = %d < minimum value field = %d for attribute %ls, aborting!\n",
                        entry.m_nMaxValue, entry.m_nMinValue, name);
            return false;
        }
        if (entry.m_bHasMinValue && hasDefault && defaultValue < entry.m_nMinValue) {
            Log().Error(kLogCategory,
                        L"SetupMasterTableEntry: Default value field = %d < minimum value field = %d for attribute %ls, aborting!\n",
                        defaultValue, entry.m_nMinValue, name);
            return false;
        }
        if (entry.m_bHasMaxValue && hasDefault && defaultValue > entry.m_nMaxValue) {
            Log().Error(kLogCategory,
                        L"SetupMasterTableEntry: Default value field = %d > maximum value field = %d for attribute %ls, aborting!\n",
                        defaultValue, entry.m_nMaxValue, name);
            return false;
        }
    }

    const CellView permission = Cell(cells, ++i);
    bool permissionValid = permission.size() == 3;
    int level = 0;
    for (int k = 0; permissionValid && k < 3; ++k) {
        wchar_t c = permission[static_cast<size_t>(k)];
        permissionValid = c >= L'0' && c <= L'7';
        level = level * 8 + (c - L'0');
    }
    if (!permissionValid) {
        Log().Error(kLogCategory,
                    L"SetupMasterTableEntry: Default permission level field invalid for attribute %ls, aborting!\n", name);
        return false;
    }
    entry.m_nPermissionLevel = level;

    const CellView action = Cell(cells, ++i);
    entry.m_eRequiredAction = action == L"take effect" ? eREQUIRED_ACTION_TAKE_EFFECT
                              : action == L"logoff"    ? eREQUIRED_ACTION_LOGOFF
                              : action == L"reboot"    ? eREQUIRED_ACTION_REBOOT
                                                       : eREQUIRED_ACTION_NONE;
    entry.m_bClearOnMuteClear = Cell(cells, ++i) != L"0";
    entry.m_bResetOnMuteReset = Cell(cells, ++i) == L"1";

    i = FindMarker(cells, i + 1);
    if (i < 0) {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: Insufficient data to process, aborting!\n");
        return false;
    }
    int category = 0;
    for (int k = 0; k < kCategoryCells && i + 1 + k < count; ++k) {
        const CellView flag = Cell(cells, i + 1 + k);
        if (flag == L"1") {
            category |= 0x80 >> k;
        } else if (!flag.empty() && flag != L"0") {
            Log().Error(kLogCategory,
                        L"SetupMasterTableEntry: Data category information invalid for attribute %ls, aborting!\n", name);
            return false;
        }
    }
    i += kCategoryCells + 1;
    entry.m_bSecure = Cell(cells, i) == L"1";

    i = FindMarker(cells, i + 1);
    if (i < 0) {
        Log().Error(kLogCategory, L"SetupMasterTableEntry: Insufficient data to process, aborting!\n");
        return false;
    }
    bool settableBySource = false;
    entry.m_Precedence.RemoveAll();
    for (int source = 0; source < kDataSourceCount && i + 1 + source < count; ++source) {
        const CellView cell = Cell(cells, i + 1 + source);
        int precedence = -1;
        if (!cell.empty() && !IsNumericCell(cell, precedence)) {
            Log().Error(kLogCategory,
                        L"SetupMasterTableEntry: Precedence table information invalid for attribute %ls, aborting!\n", name);
            return false;
        }
        if (!cell.empty() && source >= eCONFIG_XML && source <= eBACKUP)
            settableBySource = true;
        entry.m_Precedence.Add(precedence);
    }
    // A row that ends early leaves the remaining sources unable to set the parameter.
    while (entry.m_Precedence.GetSize() < static_cast<unsigned int>(kDataSourceCount))
        entry.m_Precedence.Add(-1);
    if (!settableBySource)
        category |= kCategoryInternalOnly;
    entry.m_nDataCategory = category;

    entry.m_sValue = entry.m_sDefaultValue;
    entry.m_nCurrentPrecedence = -1;
    entry.m_eCurrentSource = eDEFAULT;
    entry.m_pValueInEffect.reset();
    entry.m_AltValues.RemoveAll();
    entry.m_bChangedFromDefault = false;
    entry.m_bCached = false;
    return true;
}

unsigned int UnitAt(const unsigned char* bytes, size_t i)
{
    return bytes[2 * i] | (static_cast<unsigned int>(bytes[2 * i + 1]) << 8);
}

// The number of the resource's UTF-16 units (little-endian) before the first zero; false when a
// surrogate comes first, as the table's own characters never need one.
bool PlainLength(const unsigned char* bytes, size_t count, size_t& length)
{
    for (length = 0; length < count; ++length) {
        const unsigned int unit = UnitAt(bytes, length);
        if (unit >= 0xD800 && unit <= 0xDFFF)
            return false;
        if (unit == 0)
            break;
    }
    return true;
}

// The resource's UTF-16 units (little-endian, up to the first zero) as text. Units outside the
// surrogate range are the characters themselves, which is all the table holds; text with a
// surrogate goes through the general conversion.
Utils::CStringW TableText(const unsigned char* bytes, size_t count)
{
    size_t length = 0;
    if (!PlainLength(bytes, count, length)) {
        // Copied into units of their own: the bytes need not be aligned for 16-bit reads.
        std::vector<unsigned short> units(count);
        std::memcpy(units.data(), bytes, count * sizeof(unsigned short));
        return Utils::UTF16ToString(units.data(), static_cast<unsigned int>(count));
    }
    std::wstring wide(length, L'\0');
    for (size_t i = 0; i < length; ++i)
        wide[i] = static_cast<wchar_t>(UnitAt(bytes, i));
    return Text(wide);
}

// The table's text line by line: views into the whole text where it had to be converted in one
// piece, or else each line converted from the units on its own into a buffer that the next line
// reuses, so that the table's text never exists twice at full length.
class CTableLines {
public:
    explicit CTableLines(CellView text) : m_Text(text), m_nLength(text.size()) {}
    CTableLines(const unsigned char* bytes, size_t length) : m_pBytes(bytes), m_nLength(length) {}

    size_t Length() const { return m_nLength; }
    wchar_t At(size_t i) const { return m_pBytes != nullptr ? static_cast<wchar_t>(UnitAt(m_pBytes, i)) : m_Text[i]; }
    // The index of the first c at or after from, or npos.
    size_t Find(wchar_t c, size_t from) const
    {
        if (m_pBytes == nullptr)
            return m_Text.find(c, from);
        for (size_t i = from; i < m_nLength; ++i)
            if (At(i) == c)
                return i;
        return CellView::npos;
    }
    // The characters from start up to end, valid until the next call.
    CellView Span(size_t start, size_t end)
    {
        if (m_pBytes == nullptr)
            return m_Text.substr(start, end - start);
        m_Row.resize(end - start);
        for (size_t i = start; i < end; ++i)
            m_Row[i - start] = At(i);
        return CellView(m_Row);
    }

private:
    CellView m_Text;
    const unsigned char* m_pBytes = nullptr;
    size_t m_nLength = 0;
    std::wstring m_Row;
};

} // namespace

CMasterTable::CMasterTable() : m_bRequiredActionEnabled{false, false, false, false} {}

CMasterTable::~CMasterTable() { Clear(); }

void CMasterTable::Clear()
{
    for (unsigned int i = 0; i < m_Entries.GetSize(); ++i) {
        CMasterTableEntry& entry = m_Entries[i];
        entry.m_pValueInEffect.reset();
    }
    m_Entries.RemoveAll();
}

int CMasterTable::GetSize() const { return static_cast<int>(m_Entries.GetSize()); }

bool CMasterTable::GetParameterFromMasterTable(int id, CMasterTableEntry& entry) const
{
    if (id < 0 || id >= GetSize())
        return false;
    entry = m_Entries[static_cast<unsigned int>(id)];
    return true;
}

bool CMasterTable::SetupMasterTable(const Control::CResource& resource)
{
    if (resource.m_pData == nullptr || resource.m_nLength <= 0) {
        Log().Error(kLogCategory, L"SetupMasterTable: master table resource corrupted, aborting!\n");
        return false;
    }
    const auto* bytes = static_cast<const unsigned char*>(resource.m_pData);
    const size_t count = static_cast<size_t>(resource.m_nLength) / 2;
    // The whole text is made only when it is logged or holds a surrogate; otherwise the lines are
    // read straight from the resource.
    size_t plainLength = 0;
    const bool plain = PlainLength(bytes, count, plainLength);
    const bool whole = !plain || Log().GetLogLevel() >= Utils::eLOG_INFO;
    const Utils::CStringW text = whole ? TableText(bytes, count) : Utils::CStringW();
    const CellView wholeText(static_cast<const wchar_t*>(text), static_cast<size_t>(text.GetLength()));
    CTableLines lines = whole ? CTableLines(wholeText) : CTableLines(bytes, plainLength);
    Log().Debug(kLogCategory, L"SetupMasterTable: master table of length %d\n", static_cast<int>(lines.Length()));
    if (whole)
        Log().DebugStringNoTime(0, text, nullptr);

    size_t at = lines.Find(L'#', 0);
    if (at == CellView::npos) {
        Log().Error(kLogCategory, L"SetupMasterTable: master table resource has no delimiter row!\n");
        return false;
    }
    at = lines.Find(L'\n', at);
    if (at == CellView::npos) {
        Log().Error(kLogCategory, L"SetupMasterTable: master table resource prematurely truncated!\n");
        return false;
    }
    ++at;
    Clear();

    // One pass over the text: every row is cut into views of its cells, and only the cells an entry
    // keeps become strings of their own.
    const size_t length = lines.Length();
    std::vector<CellView> cells;
    cells.reserve(64);
    while (at < length) {
        size_t lineEnd = lines.Find(L'\n', at);
        if (lineEnd == CellView::npos) {
            Log().Error(kLogCategory, L"SetupMasterTable: master table resource prematurely truncated!\n");
            lineEnd = length;
        }
        CellView line = lines.Span(at, lineEnd);
        at = lineEnd + 1;
        if (!line.empty() && line.back() == L'\r')
            line = line.substr(0, line.find(L'\r'));
        if (!line.empty() && (line.front() == L'\t' || line.front() == L'#'))
            continue;
        if (line.empty()) {
            Log().Error(kLogCategory, L"DecodeDataRow: No data to process, aborting!\n");
            Log().Error(kLogCategory, L"SetupMasterTable: master table resource contains corrupt row, aborting!\n");
            return false;
        }
        SplitAtTabs(line, cells);
        // Read in place: an entry is a dozen allocations, not worth copying once more.
        const unsigned int last = m_Entries.GetSize();
        CMasterTableEntry& entry = m_Entries[last];
        if (m_Entries.GetSize() != last + 1) {
            Log().Error(kLogCategory, L"SetupMasterTable: no memory for the master table, aborting!\n");
            return false;
        }
        if (!ReadEntry(cells, entry)) {
            m_Entries.RemoveAt(last);
            Log().Error(kLogCategory, L"SetupMasterTable: problem parsing master table resource row, aborting!\n");
            return false;
        }
    }
    Log().Debug(kLogCategory, L"SetupMasterTable: %d data rows in master table\n", GetSize());
    return true;
}

bool CMasterTable::DecodeDataRow(const Utils::CStringW& row, Utils::CArray<Utils::CStringW>& cells,
                                 const char* delimiters) const
{
    if (row.IsEmpty()) {
        Log().Error(kLogCategory, L"DecodeDataRow: No data to process, aborting!\n");
        return false;
    }
    if (delimiters == nullptr || *delimiters == '\0')
        delimiters = "\t";
    const int length = row.GetLength();
    int position = 0;
    while (position <= length) {
        // The first delimiter of the list that occurs at or after the position ends the cell.
        int end = -1;
        for (const char* d = delimiters; *d != '\0'; ++d) {
            end = row.Find(static_cast<wchar_t>(static_cast<unsigned char>(*d)), position);
            if (end >= 0)
                break;
        }
        if (end < 0)
            end = length;
        cells.Add(row.Mid(position, end - position));
        position = end + 1;
    }
    return true;
}

bool CMasterTable::SetupMasterTableEntry(const Utils::CArray<Utils::CStringW>& cells,
                                         CMasterTableEntry& entry) const
{
    std::vector<CellView> views;
    views.reserve(cells.GetSize());
    for (unsigned int i = 0; i < cells.GetSize(); ++i)
        views.emplace_back(static_cast<const wchar_t*>(cells[i]), static_cast<size_t>(cells[i].GetLength()));
    return ReadEntry(views, entry);
}


// ---- Values ----

const CMasterTableEntry* CMasterTable::GetEntry(int id) const
{
    if (id < 0 || id >= GetSize())
        return nullptr;
    return &m_Entries[static_cast<unsigned int>(id)];
}

bool CMasterTable::GetParameterFromMasterTable(int id, Utils::CStringW& value, bool inEffect) const
{
    if (id < 0) {
        Log().Error(kLogCategory, L"GetParameterFromMasterTable: nId (%d) less than zero, aborting!\n", id);
        return false;
    }
    if (id >= GetSize()) {
        Log().Error(kLogCategory, L"GetParameterFromMasterTable: nId (%d) greater than table size (%d), aborting!\n", id,
                    GetSize());
        return false;
    }
    const CMasterTableEntry& entry = m_Entries[static_cast<unsigned int>(id)];
    value = inEffect && entry.m_pValueInEffect ? *entry.m_pValueInEffect : entry.m_sValue;
    return true;
}

bool CMasterTable::GetParameterFromMasterTable(const Utils::CStringW& name, Utils::CStringW& value, bool inEffect) const
{
    if (name.IsEmpty()) {
        Log().Error(kLogCategory, L"GetParameterFromMasterTable: Name to search empty, aborting!\n");
        return false;
    }
    int id = GetParameterIdFromName(name);
    return id >= 0 && GetParameterFromMasterTable(id, value, inEffect);
}

bool CMasterTable::GetParameterFromMasterTable(const Utils::CStringW& name, int& id) const
{
    if (name.IsEmpty()) {
        Log().Error(kLogCategory, L"GetParameterFromMasterTable: Name to search empty, aborting!\n");
        return false;
    }
    int found = GetParameterIdFromName(name);
    if (found < 0)
        return false;
    id = found;
    return true;
}

int CMasterTable::GetParameterIdFromName(const Utils::CStringW& name) const
{
    if (name.IsEmpty())
        return -1;
    const int size = GetSize();
    for (int id = 0; id < size; ++id) {
        const CMasterTableEntry& entry = m_Entries[static_cast<unsigned int>(id)];
        if (entry.m_sAttributeName == name || entry.m_sAttributeAlias == name)
            return id;
    }
    return -1;
}

int CMasterTable::GetParameterMinFromMasterTable(int id) const
{
    const CMasterTableEntry* entry = GetEntry(id);
    if (entry == nullptr || entry->m_eType != eATTRIBUTE_NUMERIC || !entry->m_bHasMinValue)
        return -1;
    return entry->m_nMinValue;
}

void CMasterTable::MarkSecure(int id)
{
    if (id >= 0 && id < GetSize())
        m_Entries[static_cast<unsigned int>(id)].m_bSecure = true;
}

// ---- Address checks ----

bool CMasterTable::IsDnsString(const Utils::CStringW& text) { return !text.IsNumeric(); }

bool CMasterTable::IsIpString(const Utils::CStringW& text)
{
    if (IsDnsString(text))
        return true;
    int pieces = 0;
    int start = 0;
    const int length = text.GetLength();
    while (start <= length) {
        int dot = text.Find(L'.', start);
        int end = dot < 0 ? length : dot;
        if (end > start) {
            Utils::CStringW piece = text.Mid(start, end - start);
            if (piece.GetAt(0) == L'-')
                return false;
            int value = 0;
            if (!LeadingInt(piece, value) || value > 255)
                return false;
            ++pieces;
        }
        if (dot < 0)
            break;
        start = dot + 1;
    }
    return pieces == 4;
}

bool CMasterTable::IsIpList(Utils::CStringW text)
{
    text.Replace(L';', L',');
    int start = 0;
    const int length = text.GetLength();
    while (start <= length) {
        int comma = text.Find(L',', start);
        int end = comma < 0 ? length : comma;
        if (end > start && !IsIpString(text.Mid(start, end - start)))
            return false;
        if (comma < 0)
            break;
        start = comma + 1;
    }
    return true;
}

bool CMasterTable::IsValidParameter(int id, const Utils::CStringW& value) const
{
    static const int singleAddress[] = {129, 130, 132, 133, 176, 180, 182, 188, 191,
                                        196, 202, 204, 206, 208, 210, 212, 216, 310};
    static const int addressList[] = {131, 175, 179, 181, 187, 189, 192, 193, 201, 203, 205, 207, 209, 215};
    for (int single : singleAddress)
        if (single == id)
            return IsIpString(value);
    for (int list : addressList)
        if (list == id)
            return IsIpList(value);
    return true;
}

// ---- Writing ----

void CMasterTable::SetAlternateValue(CMasterTableEntry& entry, etDataSource source, const Utils::CStringW& value,
                                     bool cached)
{
    for (unsigned int i = 0; i < entry.m_AltValues.GetSize(); ++i) {
        CMasterTableEntry::AltValue& alt = entry.m_AltValues[i];
        if (alt.m_eSource == source) {
            alt.m_sValue = value;
            alt.m_bCached = cached;
            return;
        }
    }
    CMasterTableEntry::AltValue alt;
    alt.m_eSource = source;
    alt.m_sValue = value;
    alt.m_bCached = cached;
    entry.m_AltValues.Add(alt);
}

bool CMasterTable::SetParameterToMasterTable(int id, const Utils::CStringW& value, bool keepInEffect, int source,
                                             bool cached)
{
    if (id < 0) {
        Log().Warning(kLogCategory, L"SetParameterToMasterTable: nId (%d) less than zero, aborting!\n", id);
        return false;
    }
    if (id >= GetSize()) {
        Log().Error(kLogCategory, L"SetParameterToMasterTable: nId (%d) greater than table size (%d), aborting!\n", id,
                    GetSize());
        return false;
    }
    if (source < 0 || source > kInternalWriteSource) {
        Log().Error(kLogCategory, L"SetParameterToMasterTable: Invalid data source, aborting!\n");
        return false;
    }
    CMasterTableEntry& entry = m_Entries[static_cast<unsigned int>(id)];
    const wchar_t* name = entry.m_sAttributeName;
    if (!IsValidParameter(id, value)) {
        // Address parameters are never secure, so the refused text may be named.
        Log().Error(kLogCategory, L"SetParameterToMasterTable: %ls has invalid value %ls, aborting!\n", name,
                    entry.m_bSecure ? L"(hidden)" : static_cast<const wchar_t*>(value));
        return false;
    }
    if (entry.m_eType == eATTRIBUTE_NUMERIC) {
        int number = 0;
        if (!value.IsNumeric()) {
            Log().Error(kLogCategory, L"SetParameterToMasterTable: Numeric value to set is empty or invalid, aborting!\n");
            return false;
        }
        if (value.Find(L'.') >= 0) {
            Log().Error(kLogCategory, L"SetParameterToMasterTable: Numeric value is a decimal value, aborting!\n");
            return false;
        }
        // A number too long for an int lies beyond any limit: refused rather than wrapped round.
        const bool fits = LeadingInt(value, number);
        const bool negative = value.GetAt(0) == L'-';
        if (entry.m_bHasMinValue && (fits ? number < entry.m_nMinValue : negative)) {
            Log().Error(kLogCategory, L"SetParameterToMasterTable: Value to set = %d < minimum value field = %d, aborting!\n",
                        fits ? number : INT_MIN, entry.m_nMinValue);
            return false;
        }
        if (entry.m_bHasMaxValue && (fits ? number > entry.m_nMaxValue : !negative)) {
            Log().Error(kLogCategory, L"SetParameterToMasterTable: Value to set = %d > maximum value field = %d, aborting!\n",
                        fits ? number : INT_MAX, entry.m_nMaxValue);
            return false;
        }
        if (!fits) {
            Log().Error(kLogCategory, L"SetParameterToMasterTable: Numeric value to set is empty or invalid, aborting!\n");
            return false;
        }
    }
    int precedence = -1;
    if (source == kInternalWriteSource) {
        precedence = entry.m_Precedence[eINTERNAL];
        if (precedence == -1)
            precedence = kInternalWriteSource;
        source = eINTERNAL;
    } else {
        precedence = entry.m_Precedence[static_cast<unsigned int>(source)];
    }
    if (precedence == -1) {
        Log().Debug(kLogCategory,
                    L"SetParameterToMasterTable: No precedence setting for source %d for parameter %ls - source not valid\n",
                    source, name);
        return false;
    }
    const etDataSource writer = static_cast<etDataSource>(source);
    if (precedence < entry.m_nCurrentPrecedence) {
        Log().Debug(kLogCategory,
                    L"SetParameterToMasterTable: Precedence of data source not high enough to allow data update %ls %d<%d\n",
                    name, precedence, entry.m_nCurrentPrecedence);
        SetAlternateValue(entry, writer, value, cached);
        return true;
    }
    if (keepInEffect && entry.m_sValue != value && !entry.m_pValueInEffect)
        entry.m_pValueInEffect = std::make_shared<const Utils::CStringW>(entry.m_sValue);
    if (entry.m_eCurrentSource != writer && entry.m_eCurrentSource != eDEFAULT)
        SetAlternateValue(entry, entry.m_eCurrentSource, entry.m_sValue, entry.m_bCached);
    // The writer's own older alternate is superseded by the value that now becomes current.
    for (unsigned int i = 0; i < entry.m_AltValues.GetSize(); ++i) {
        if (entry.m_AltValues[i].m_eSource == writer) {
            entry.m_AltValues.RemoveAt(i);
            break;
        }
    }
    entry.m_sValue = value;
    entry.m_nCurrentPrecedence = precedence;
    entry.m_eCurrentSource = writer;
    entry.m_bCached = cached;
    entry.m_bChangedFromDefault = entry.m_sValue != entry.m_sDefaultValue;
    return true;
}

bool CMasterTable::SetParameterToMasterTable(const Utils::CStringW& name, const Utils::CStringW& value,
                                             bool keepInEffect, int source, bool cached)
{
    if (name.IsEmpty()) {
        Log().Error(kLogCategory, L"SetParameterToMasterTable: Name to search empty, aborting!\n");
        return false;
    }
    int id = GetParameterIdFromName(name);
    if (id < 0)
        return false;
    return SetParameterToMasterTable(id, value, keepInEffect, source, cached);
}

// ---- Required actions and procedures ----

bool CMasterTable::IsRequiredActionEnabled(etRequiredAction action) const
{
    return action >= 0 && action <= 3 && m_bRequiredActionEnabled[action];
}

void CMasterTable::EnableRequiredAction(etRequiredAction action)
{
    if (action >= 0 && action <= 3)
        m_bRequiredActionEnabled[action] = true;
}

void CMasterTable::DisableRequiredAction(etRequiredAction action, Utils::CArray<int>& ids)
{
    if (action < 0 || action > 3)
        return;
    m_bRequiredActionEnabled[action] = false;
    ids.RemoveAll();
    const int size = GetSize();
    for (int id = 0; id < size; ++id) {
        CMasterTableEntry& entry = m_Entries[static_cast<unsigned int>(id)];
        if (entry.m_eRequiredAction == action && entry.m_pValueInEffect) {
            entry.m_pValueInEffect.reset();
            ids.Add(id);
        }
    }
}

void CMasterTable::RestoreDefault(CMasterTableEntry& entry)
{
    entry.m_sValue = entry.m_sDefaultValue;
    entry.m_eCurrentSource = eDEFAULT;
    entry.m_nCurrentPrecedence = -1;
    entry.m_pValueInEffect.reset();
}

void CMasterTable::ResetParameters()
{
    for (unsigned int i = 0; i < m_Entries.GetSize(); ++i)
        if (m_Entries[i].m_bResetOnMuteReset)
            RestoreDefault(m_Entries[i]);
}

void CMasterTable::ClearParameters()
{
    for (unsigned int i = 0; i < m_Entries.GetSize(); ++i)
        if (m_Entries[i].m_bClearOnMuteClear)
            RestoreDefault(m_Entries[i]);
}

void CMasterTable::MarkParameterValuesAsCached(etDataSource source)
{
    for (unsigned int i = 0; i < m_Entries.GetSize(); ++i) {
        CMasterTableEntry& entry = m_Entries[i];
        for (unsigned int a = 0; a < entry.m_AltValues.GetSize(); ++a) {
            if (entry.m_AltValues[a].m_eSource == source) {
                entry.m_AltValues[a].m_bCached = true;
                break;
            }
        }
        if (entry.m_eCurrentSource == source)
            entry.m_bCached = true;
    }
}

void CMasterTable::ClearCachedParameterValues(etDataSource source, Utils::CArray<int>& ids)
{
    ids.RemoveAll();
    const int size = GetSize();
    for (int id = 0; id < size; ++id) {
        CMasterTableEntry& entry = m_Entries[static_cast<unsigned int>(id)];
        for (unsigned int a = 0; a < entry.m_AltValues.GetSize(); ++a) {
            if (entry.m_AltValues[a].m_eSource == source) {
                if (entry.m_AltValues[a].m_bCached)
                    entry.m_AltValues.RemoveAt(a);
                break;
            }
        }
        if (entry.m_eCurrentSource != source || !entry.m_bCached)
            continue;
        int best = entry.m_Precedence[eDEFAULT];
        int choice = -1;
        for (unsigned int a = 0; a < entry.m_AltValues.GetSize(); ++a) {
            const CMasterTableEntry::AltValue& alt = entry.m_AltValues[a];
            if (alt.m_eSource < eDEFAULT || alt.m_eSource > eINTERNAL)
                continue;
            int p = entry.m_Precedence[static_cast<unsigned int>(alt.m_eSource)];
            if (p >= best) {
                best = p;
                choice = static_cast<int>(a);
            }
        }
        Utils::CStringW next = entry.m_sDefaultValue;
        etDataSource nextSource = eDEFAULT;
        bool nextCached = false;
        if (choice >= 0) {
            const CMasterTableEntry::AltValue alt = entry.m_AltValues[static_cast<unsigned int>(choice)];
            next = alt.m_sValue;
            nextSource = alt.m_eSource;
            nextCached = alt.m_bCached;
            entry.m_AltValues.RemoveAt(static_cast<unsigned int>(choice));
        }
        if (next != entry.m_sValue) {
            ids.Add(id);
            if (IsRequiredActionEnabled(entry.m_eRequiredAction) && !entry.m_pValueInEffect)
                entry.m_pValueInEffect = std::make_shared<const Utils::CStringW>(entry.m_sValue);
        }
        entry.m_sValue = next;
        entry.m_eCurrentSource = nextSource;
        entry.m_bCached = nextCached;
        entry.m_nCurrentPrecedence = best;
        entry.m_bChangedFromDefault = entry.m_sValue != entry.m_sDefaultValue;
    }
}

} // namespace Config
