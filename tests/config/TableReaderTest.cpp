// The reader of the parameter table on small hand-made tables: the edges of the text, of a row and
// of every cell. Every case runs with the logger quiet, when the lines are read straight from the
// resource, and with the logger at its debug level, when the whole text is made first and logged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../core/LogCapture.h"
#include "config/MasterTable.h"
#include "config/resource/Resource.h"

namespace {

// One standard data row of 57 cells; cells can be replaced by index.
std::wstring Row(const std::wstring& name, std::vector<std::pair<int, std::wstring>> changes = {})
{
    std::vector<std::wstring> cells(57);
    cells[0] = name;
    cells[1] = L"&&&";
    cells[2] = L"ALIAS_" + name;
    cells[3] = L"numeric";
    cells[4] = L"1";
    cells[5] = L"0";
    cells[6] = L"10";
    cells[7] = L"466";
    cells[8] = L"take effect";
    cells[9] = L"1";
    cells[10] = L"1";
    cells[11] = L"&&&";
    cells[17] = L"1";
    cells[45] = L"&&&";
    cells[46] = L"0";
    cells[47] = L"5";
    cells[55] = L"&&&";
    for (auto& [index, text] : changes)
        cells[static_cast<size_t>(index)] = text;
    std::wstring row;
    for (size_t i = 0; i < cells.size(); ++i)
        row += (i ? L"\t" : L"") + cells[i];
    return row;
}

const std::wstring kHead = L"*** banner ***\n\n\n\xFEFF" L"AttributeName\t\r\nsecond\t\r\n###\t###\t\r\n";

// The text as the resource holds it: UTF-16 little-endian with a closing zero.
struct TableResource {
    explicit TableResource(const std::wstring& text)
    {
        for (wchar_t c : text) {
            bytes.push_back(static_cast<unsigned char>(c & 0xff));
            bytes.push_back(static_cast<unsigned char>((c >> 8) & 0xff));
        }
        bytes.push_back(0);
        bytes.push_back(0);
        resource.m_nLength = static_cast<int>(bytes.size());
        resource.m_pData = bytes.data();
    }
    std::vector<unsigned char> bytes;
    Control::CResource resource;
};

class TableReader : public ::testing::TestWithParam<int> {
protected:
    bool Read(const std::wstring& text)
    {
        sink.Clear();
        TableResource table(text);
        return master.SetupMasterTable(table.resource);
    }
    Config::CMasterTableEntry Entry(int id)
    {
        Config::CMasterTableEntry entry;
        EXPECT_TRUE(master.GetParameterFromMasterTable(id, entry));
        return entry;
    }
    bool Logged() const { return GetParam() >= Utils::eLOG_INFO; }
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope{sink, GetParam()};
    Config::CMasterTable master;
};

TEST_P(TableReader, SkippedLinesTakeNoIdAndLineEndsDoNotMatter)
{
    ASSERT_TRUE(Read(kHead + Row(L"A") + L"\n\tskipped\n# comment\n" + Row(L"B") + L"\r\n" + Row(L"C") + L"\n"));
    ASSERT_EQ(master.GetSize(), 3);
    EXPECT_EQ(Entry(1).m_sAttributeName, L"B");
    EXPECT_EQ(Entry(1).m_sAttributeAlias, L"ALIAS_B");
    EXPECT_EQ(Entry(2).m_sAttributeName, L"C");
    EXPECT_EQ(sink.Contains(L"SetupMasterTable: 3 data rows in master table\n"), Logged());
    // The whole text is logged only at the debug level.
    EXPECT_EQ(sink.Contains(L"second\t\r\n###\t###\t\r\n"), Logged());

    // A last row without its LF is read, and the missing end is reported.
    ASSERT_TRUE(Read(kHead + Row(L"A") + L"\n" + Row(L"B")));
    EXPECT_EQ(master.GetSize(), 2);
    EXPECT_TRUE(sink.Contains(L"SetupMasterTable: master table resource prematurely truncated!\n"));
}

TEST_P(TableReader, BrokenTextsAbort)
{
    struct Case {
        std::wstring text;
        const wchar_t* message;
        int entriesKept;
    };
    const Case cases[] = {
        {L"no delimiter row at all\n", L"master table resource has no delimiter row!", 0},
        {L"banner\n###\t###", L"master table resource prematurely truncated!", 0},
        {kHead + Row(L"A") + L"\n\n" + Row(L"B") + L"\n", L"master table resource contains corrupt row, aborting!", 1},
        {kHead + Row(L"A") + L"\n" + Row(L"B", {{3, L"Numeric"}}) + L"\n" + Row(L"C") + L"\n",
         L"problem parsing master table resource row, aborting!", 1},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(Read(c.text)) << std::string(c.text.begin(), c.text.end());
        EXPECT_TRUE(sink.Contains(c.message)) << std::string(c.message, c.message + wcslen(c.message));
        EXPECT_EQ(master.GetSize(), c.entriesKept);
    }
    Control::CResource empty;
    EXPECT_FALSE(master.SetupMasterTable(empty));
}

TEST_P(TableReader, Cells)
{
    struct Case {
        std::vector<std::pair<int, std::wstring>> changes;
        const wchar_t* error; // null: the row is read
        const wchar_t* defaultValue;
    };
    const Case cases[] = {
        {{{3, L"string"}, {4, L"\"\"\"0\"\"\""}}, nullptr, L"0"},
        {{{3, L"string"}, {4, L"\"\"\"\"\"\""}}, nullptr, L""},
        {{{3, L"string"}, {4, L"n/a"}}, nullptr, L"n/a"},
        // A character beyond the 16-bit range arrives as a surrogate pair and is read as one.
        {{{3, L"string"}, {4, std::wstring(L"a") + wchar_t(0xD83D) + wchar_t(0xDE00) + L"b"}}, nullptr, L"a\U0001F600b"},
        // A string row keeps its default whatever its limit cells say.
        {{{3, L"string"}, {4, L"x"}, {5, L"abc"}, {6, L"-"}}, nullptr, L"x"},
        {{{4, L"-3"}, {5, L"-5"}}, nullptr, L"-3"},
        {{{4, L""}}, nullptr, L""},
        {{{4, L"5"}, {5, L"6"}, {6, L"10"}}, L"Default value field = 5 < minimum value field = 6 for attribute R", nullptr},
        {{{4, L"11"}}, L"Default value field = 11 > maximum value field = 10 for attribute R", nullptr},
        {{{5, L"9"}, {6, L"3"}, {4, L"4"}}, L"Maximum value field = 3 < minimum value field = 9 for attribute R", nullptr},
        {{{5, L"low"}}, L"Minimum value field invalid for attribute R", nullptr},
        {{{6, L"1x"}}, L"Maximum value field invalid for attribute R", nullptr},
        {{{4, L"one"}}, L"Default value field = one invalid for attribute R", nullptr},
        {{{5, L"99999999999"}}, L"Minimum value field invalid for attribute R", nullptr},
        {{{7, L"468"}}, L"Default permission level field invalid for attribute R", nullptr},
        {{{7, L"46"}}, L"Default permission level field invalid for attribute R", nullptr},
        {{{13, L"2"}}, L"Data category information invalid for attribute R", nullptr},
        {{{48, L"x"}}, L"Precedence table information invalid for attribute R", nullptr},
        {{{1, L""}, {11, L""}, {45, L""}, {55, L""}}, L"Insufficient data to process for attribute R", nullptr},
        {{{11, L""}, {45, L""}, {55, L""}}, L"SetupMasterTableEntry: Insufficient data to process, aborting!", nullptr},
    };
    for (const Case& c : cases) {
        bool ok = Read(kHead + Row(L"R", c.changes) + L"\n");
        SCOPED_TRACE(c.error != nullptr ? std::string(c.error, c.error + wcslen(c.error)) : std::string("read"));
        EXPECT_EQ(ok, c.error == nullptr);
        if (c.error != nullptr) {
            EXPECT_TRUE(sink.Contains(c.error));
        } else {
            EXPECT_EQ(Entry(0).m_sDefaultValue, c.defaultValue);
        }
    }
}

TEST_P(TableReader, FlagsPrecedencesAndShortRows)
{
    ASSERT_TRUE(Read(kHead + Row(L"A", {{8, L"n/a"}, {9, L"n/a"}, {10, L"n/a"}, {47, L""}, {54, L"9"}}) + L"\n" +
                     Row(L"B", {{8, L"reboot"}, {9, L"0"}, {10, L"1"}, {12, L"1"}, {13, L"0"}, {20, L"1"},
                                {50, L"3"}}) + L"\n"));
    Config::CMasterTableEntry a = Entry(0), b = Entry(1);
    EXPECT_EQ(a.m_eRequiredAction, Config::eREQUIRED_ACTION_NONE);
    EXPECT_TRUE(a.m_bClearOnMuteClear);  // "n/a" counts for CLEAR
    EXPECT_FALSE(a.m_bResetOnMuteReset); // but not for RESET
    EXPECT_EQ(a.m_nDataCategory, 0x104); // only sources 0 and 8: internal only
    EXPECT_EQ(b.m_eRequiredAction, Config::eREQUIRED_ACTION_REBOOT);
    EXPECT_FALSE(b.m_bClearOnMuteClear);
    EXPECT_TRUE(b.m_bResetOnMuteReset);
    EXPECT_EQ(b.m_nDataCategory, 0x84);
    EXPECT_TRUE(b.m_bSecure);
    EXPECT_EQ(b.m_Precedence[4], 3);
    EXPECT_EQ(b.m_Precedence[8], -1);
    EXPECT_EQ(a.m_nPermissionLevel, 0466);

    // 29 cells are too few; a row that ends inside its precedences leaves the rest unset.
    std::wstring shortRow = L"S\t&&&\tS\tnumeric\t0\t0\t1\t044\tn/a\t1\t1\t&&&";
    for (int i = 0; i < 17; ++i)
        shortRow += L"\t";
    EXPECT_FALSE(Read(kHead + shortRow + L"\n"));
    EXPECT_TRUE(sink.Contains(L"SetupMasterTableEntry: Insufficient data to process, aborting!"));
    ASSERT_TRUE(Read(kHead + shortRow + L"\t\t&&&\t0\t5\n"));
    Config::CMasterTableEntry s = Entry(0);
    ASSERT_EQ(s.m_Precedence.GetSize(), 9u);
    EXPECT_EQ(s.m_Precedence[1], 5);
    EXPECT_EQ(s.m_Precedence[2], -1);
    EXPECT_EQ(s.m_nDataCategory & 0x100, 0);
}

TEST_P(TableReader, DecodeDataRow)
{
    Utils::CArray<Utils::CStringW> cells;
    EXPECT_FALSE(master.DecodeDataRow(L"", cells, "\t"));
    EXPECT_TRUE(sink.Contains(L"DecodeDataRow: No data to process, aborting!"));
    ASSERT_TRUE(master.DecodeDataRow(L"a\t\tb\t", cells, nullptr));
    ASSERT_EQ(cells.GetSize(), 4u);
    EXPECT_EQ(cells[1], L"");
    EXPECT_EQ(cells[3], L"");
    cells.RemoveAll();
    // The first delimiter of the list that occurs at all ends the cell.
    ASSERT_TRUE(master.DecodeDataRow(L"a;b,c;d", cells, ",;"));
    ASSERT_EQ(cells.GetSize(), 3u);
    EXPECT_EQ(cells[0], L"a;b");
    EXPECT_EQ(cells[1], L"c");
    EXPECT_EQ(cells[2], L"d");
}

// A zero unit ends the text, whichever way it is read: what follows it is no row.
TEST_P(TableReader, TextEndsAtTheFirstZero)
{
    ASSERT_TRUE(Read(kHead + Row(L"A") + L"\n" + Row(L"B") + L"\n" + std::wstring(1, L'\0') + Row(L"C") + L"\n"));
    EXPECT_EQ(master.GetSize(), 2);
    EXPECT_EQ(sink.Contains(L"SetupMasterTable: master table of length "), Logged());
    EXPECT_FALSE(Read(std::wstring(1, L'\0') + kHead + Row(L"A") + L"\n"));
    EXPECT_TRUE(sink.Contains(L"master table resource has no delimiter row!"));
}

INSTANTIATE_TEST_SUITE_P(QuietAndLogged, TableReader, ::testing::Values(Utils::eLOG_ERROR, Utils::eLOG_DEBUG));

} // namespace
