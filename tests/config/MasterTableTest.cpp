// The master table's values: checks, precedence between sources, held values, restoring
// defaults and the fall-back when a remote source stops sending a value.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Array.h"
#include "EntryText.h"
#include "config/ConfigParameters.h"
#include "config/MasterTable.h"
#include "config/resource/EmbeddedResourceAdaptor.h"
#include "config/resource/Resource.h"

using Config::CMasterTable;
using Config::CMasterTableEntry;

namespace {

// Loads the parameter specification from the embedded resources into a new table for each test and
// checks which value wins when several sources write the same parameter. Writes go straight to the
// table; the helpers read back either the current value, a copy of the whole entry or the
// alternate kept for one source. Later tests cover values held back until an action is released,
// restoring defaults, and dropping remote values that were not confirmed. The last test runs the
// same operations on two tables, one with all its entries made beforehand, and expects equal
// answers.
class MasterTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The adaptor has to be initialised before it is asked for the specification. A failed
        // ASSERT in SetUp keeps the test body from running on an empty table.
        adaptor.Initialize();
        Control::ResourceRef resource = adaptor.GetResource(L"res://config/CombinedParameterSpec.txt", false);
        ASSERT_NE(resource, nullptr);
        ASSERT_TRUE(table.SetupMasterTable(*resource));
    }
    // Returns a copy, so a test has to call this again after a write to see the change.
    CMasterTableEntry Entry(int id)
    {
        CMasterTableEntry entry;
        EXPECT_TRUE(table.GetParameterFromMasterTable(id, entry));
        return entry;
    }
    // With inEffect true this reads the value currently applied, which differs from the stored one
    // while a change is held back.
    std::wstring Value(int id, bool inEffect = false)
    {
        Utils::CStringW value;
        EXPECT_TRUE(table.GetParameterFromMasterTable(id, value, inEffect));
        return static_cast<const wchar_t*>(value);
    }
    std::wstring Alternate(int id, etDataSource source)
    {
        CMasterTableEntry entry = Entry(id);
        for (unsigned int i = 0; i < entry.m_AltValues.GetSize(); ++i)
            if (entry.m_AltValues[i].m_eSource == source)
                return static_cast<const wchar_t*>(entry.m_AltValues[i].m_sValue);
        // A text no test stores, so a missing alternate cannot be mistaken for an empty one.
        return L"<none>";
    }

    Control::CEmbeddedResourceAdaptor adaptor;
    CMasterTable table;
};

} // namespace

TEST_F(MasterTable, LookupByNameAndAliasIsExact)
{
    EXPECT_EQ(table.GetParameterIdFromName(L"GROUP"), 0);
    EXPECT_EQ(table.GetParameterIdFromName(L"GroupAllocation"), 0);
    // Names are compared with case, and -1 means not found. An empty name is not found either, so
    // it cannot match a row by accident.
    EXPECT_EQ(table.GetParameterIdFromName(L"group"), -1);
    EXPECT_EQ(table.GetParameterIdFromName(L""), -1);
    EXPECT_EQ(table.GetParameterIdFromName(L"SIP_CONTROLLER_LIST"), Config::eSipControllerList);
    // Ids run from 0 to size - 1, so size itself is the first one that must be refused.
    const int size = table.GetSize();
    Utils::CStringW value;
    EXPECT_FALSE(table.GetParameterFromMasterTable(size, value, false));
    EXPECT_FALSE(table.GetParameterFromMasterTable(-1, value, false));
    EXPECT_FALSE(table.SetParameterToMasterTable(size, L"1", false, eCONFIG_XML, false));
    // The source is checked as well as the id: neither 10 nor -1 is accepted for row 0.
    EXPECT_FALSE(table.SetParameterToMasterTable(0, L"1", false, 10, false));
    EXPECT_FALSE(table.SetParameterToMasterTable(0, L"1", false, -1, false));
}

TEST_F(MasterTable, ValueChecks)
{
    // The stored flag serves twice: it is the expected return value and it decides whether the new
    // or the previous text must be read back.
    struct Case {
        int id;
        const wchar_t* value;
        bool stored;
    };
    const Case cases[] = {
        // Numeric rows: DscpForAudio 0..63, the limitless row 459.
        {Config::eDscpForAudio, L"2.5", false},
        {Config::eDscpForAudio, L"12a", false},
        {Config::eDscpForAudio, L"", false},
        {Config::eDscpForAudio, L"0", true},
        {Config::eDscpForAudio, L"63", true},
        {Config::eDscpForAudio, L"64", false},
        {Config::eDscpForAudio, L"-1", false},
        {Config::eDscpForAudio, L"99999999999999999999", false},
        {459, L"-3", true},
        {459, L"99999999999999999999", false},
        // Single addresses (196) and address lists (193).
        {196, L"10.0.0.1", true},
        {196, L"10.0.0.256", false},
        {196, L"10.0.0", false},
        {196, L"sip.example.test", true},
        {196, L"", true},
        {193, L"10.0.0.1;10.0.0.2,10.0.0.3", true},
        {193, L"10.0.0.1,300.1.1.1", false},
        // String rows take any text.
        {Config::eUserDisplayName, L"<b>&\"quoted\"\n", true},
    };
    for (const Case& c : cases) {
        // The table carries over from case to case, so the earlier value is read afresh each time.
        // After "63" is stored, the refused "64", "-1" and the twenty-digit number must each leave
        // "63" in place.
        const std::wstring before = Value(c.id);
        EXPECT_EQ(table.SetParameterToMasterTable(c.id, c.value, false, Config::kInternalWriteSource, false), c.stored)
            << c.id << " " << c.value;
        EXPECT_EQ(Value(c.id), c.stored ? std::wstring(c.value) : before) << c.id << " " << c.value;
    }
}

TEST_F(MasterTable, PrecedenceDecidesAndLosersBecomeAlternates)
{
    const int id = Config::eSipControllerList; // 0, 6, -, 3, 1, 5, 4, -, 9
    EXPECT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.6", false, eRDX, false));
    // The XML file's 6 beats the 4 of eRDX, so the earlier value is moved to the alternates
    // instead of being lost.
    EXPECT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.1", false, eCONFIG_XML, false));
    EXPECT_EQ(Value(id), L"10.0.0.1");
    EXPECT_EQ(Alternate(id, eRDX), L"10.0.0.6");
    // A lower source replaces its alternate and leaves the current value alone.
    EXPECT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.7", false, eRDX, false));
    EXPECT_EQ(Value(id), L"10.0.0.1");
    EXPECT_EQ(Alternate(id, eRDX), L"10.0.0.7");
    // There is one alternate per source: the second eRDX write replaced the first instead of
    // adding another.
    EXPECT_EQ(Entry(id).m_AltValues.GetSize(), 1u);
    // A source without precedence is refused.
    EXPECT_FALSE(table.SetParameterToMasterTable(id, L"10.0.0.2", false, eUSB_DEVICE, false));
    // The application counts with its own column (9) and is recorded as eINTERNAL.
    EXPECT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.9", false, Config::kInternalWriteSource, false));
    CMasterTableEntry entry = Entry(id);
    EXPECT_EQ(entry.m_eCurrentSource, eINTERNAL);
    EXPECT_EQ(entry.m_nCurrentPrecedence, 9);
    // 9 beats 6, so the XML file's value is now set aside in its turn.
    EXPECT_EQ(Alternate(id, eCONFIG_XML), L"10.0.0.1");

    // Equal precedence: the newer value wins and the older becomes the alternate.
    const int domain = Config::eSipDomain; // eRDX and eBACKUP both 5
    EXPECT_TRUE(table.SetParameterToMasterTable(domain, L"a.test", false, eRDX, false));
    EXPECT_TRUE(table.SetParameterToMasterTable(domain, L"b.test", false, eBACKUP, false));
    EXPECT_EQ(Value(domain), L"b.test");
    EXPECT_EQ(Alternate(domain, eRDX), L"a.test");

    // An application whose own column is lower loses against a stronger source.
    const int screen = Config::eProvideNetworkInfoScreen; // eSCRIPT 3, eINTERNAL 1
    EXPECT_TRUE(table.SetParameterToMasterTable(screen, L"1", false, eSCRIPT, false));
    // The write returns true although the value does not become current: true means accepted, and
    // the losing value is kept as the alternate of eINTERNAL.
    EXPECT_TRUE(table.SetParameterToMasterTable(screen, L"0", false, Config::kInternalWriteSource, false));
    EXPECT_EQ(Value(screen), L"1");
    EXPECT_EQ(Alternate(screen, eINTERNAL), L"0");
}

TEST_F(MasterTable, HeldValueStaysUntilReleased)
{
    const int id = Config::eSipDomain;
    // While this action is enabled, the writes below change the stored value but not the one in
    // effect.
    table.EnableRequiredAction(Config::eREQUIRED_ACTION_LOGOFF);
    ASSERT_TRUE(table.SetParameterToMasterTable(id, L"first.test", true, Config::kInternalWriteSource, false));
    // The second write must not push the first into effect: the value applied stays the original
    // empty one, not "first.test".
    ASSERT_TRUE(table.SetParameterToMasterTable(id, L"second.test", true, Config::kInternalWriteSource, false));
    EXPECT_EQ(Value(id, true), L"");
    EXPECT_EQ(Value(id, false), L"second.test");
    // A copy taken now keeps showing the held value after the table released it.
    CMasterTableEntry copy = Entry(id);
    Utils::CArray<int> released;
    // Releasing puts the latest stored value into effect and reports the id once, although it was
    // written twice.
    table.DisableRequiredAction(Config::eREQUIRED_ACTION_LOGOFF, released);
    ASSERT_EQ(released.GetSize(), 1u);
    EXPECT_EQ(released[0], id);
    EXPECT_FALSE(table.IsRequiredActionEnabled(Config::eREQUIRED_ACTION_LOGOFF));
    EXPECT_EQ(Value(id, true), L"second.test");
    // The pointer is checked before it is followed. The copy must hold a value of its own here,
    // since one shared with the table would now show "second.test".
    ASSERT_TRUE(copy.m_pValueInEffect);
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(*copy.m_pValueInEffect)), L"");
    // Out-of-range actions change nothing.
    released.Add(42);
    table.DisableRequiredAction(static_cast<Config::etRequiredAction>(7), released);
    EXPECT_EQ(released.GetSize(), 2u);
    EXPECT_FALSE(table.IsRequiredActionEnabled(static_cast<Config::etRequiredAction>(-1)));
}

TEST_F(MasterTable, ResetAndClearRestoreDefaultsButKeepAlternates)
{
    int resetMember = -1;
    int notMember = -1;
    // The two rows are searched for by their properties instead of being named, so the test does
    // not depend on particular ids. The loop ends as soon as both are found.
    for (int id = 0; id < table.GetSize() && (resetMember < 0 || notMember < 0); ++id) {
        CMasterTableEntry e = Entry(id);
        // String rows take any text. Both sources need a precedence, and eSCRIPT must be the lower
        // one, so that "file" ends up current and "script" as the alternate.
        if (e.m_eType != Config::eATTRIBUTE_STRING || e.m_Precedence[eCONFIG_XML] < 0 || e.m_Precedence[eSCRIPT] < 0 ||
            e.m_Precedence[eSCRIPT] >= e.m_Precedence[eCONFIG_XML])
            continue;
        if (e.m_bResetOnMuteReset && resetMember < 0)
            resetMember = id;
        if (!e.m_bResetOnMuteReset && notMember < 0)
            notMember = id;
    }
    // Without a suitable row the rest would use -1 as an id, so the test stops here.
    ASSERT_GE(resetMember, 0);
    ASSERT_GE(notMember, 0);
    for (int id : {resetMember, notMember}) {
        ASSERT_TRUE(table.SetParameterToMasterTable(id, L"script", false, eSCRIPT, false));
        ASSERT_TRUE(table.SetParameterToMasterTable(id, L"file", false, eCONFIG_XML, false));
    }
    const std::wstring defaultValue = static_cast<const wchar_t*>(Entry(resetMember).m_sDefaultValue);
    // Affects only rows with m_bResetOnMuteReset, which is why the second row keeps "file".
    table.ResetParameters();
    EXPECT_EQ(Value(resetMember), defaultValue);
    EXPECT_EQ(Entry(resetMember).m_eCurrentSource, eDEFAULT);
    // After a reset the precedence is -1, below that of any source allowed to write. The alternate
    // stays where it is and is not promoted, although it is the only other value left.
    EXPECT_EQ(Entry(resetMember).m_nCurrentPrecedence, -1);
    EXPECT_EQ(Alternate(resetMember, eSCRIPT), L"script");
    EXPECT_EQ(Value(notMember), L"file");
}

TEST_F(MasterTable, RemoteValuesNoLongerSentFallBack)
{
    const int id = Config::eSipControllerList; // eLLDP 1, eRDX 4
    // Written first, with precedence 1, so the eRDX value with 4 pushes it into the alternates,
    // where it can be fallen back on.
    ASSERT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.4", false, eLLDP, false));
    ASSERT_TRUE(table.SetParameterToMasterTable(id, L"10.0.0.6", false, eRDX, true));
    const int other = Config::ePresenceServerList; // only the remote value, no alternate
    ASSERT_TRUE(table.SetParameterToMasterTable(other, L"presence.test", false, eRDX, true));
    const int kept = Config::eMusicOnHoldServerList;
    ASSERT_TRUE(table.SetParameterToMasterTable(kept, L"moh.test", false, eRDX, true));

    // The next delivery confirms only the last value.
    table.MarkParameterValuesAsCached(eRDX);
    ASSERT_TRUE(table.SetParameterToMasterTable(kept, L"moh.test", false, eRDX, false));
    Utils::CArray<int> changed;
    table.ClearCachedParameterValues(eRDX, changed);

    // With an alternate present, its value, source and precedence all take over.
    EXPECT_EQ(Value(id), L"10.0.0.4");
    EXPECT_EQ(Entry(id).m_eCurrentSource, eLLDP);
    EXPECT_EQ(Entry(id).m_nCurrentPrecedence, 1);
    EXPECT_EQ(Value(other), L"");
    EXPECT_EQ(Entry(other).m_eCurrentSource, eDEFAULT);
    // With no alternate the default returns and the precedence is 0, not the -1 that a reset
    // leaves.
    EXPECT_EQ(Entry(other).m_nCurrentPrecedence, 0);
    EXPECT_EQ(Value(kept), L"moh.test");
    std::vector<int> ids;
    for (unsigned int i = 0; i < changed.GetSize(); ++i)
        ids.push_back(changed[i]);
    // Only the two rows that lost their value are reported, and the order is compared too; the
    // confirmed row must not appear.
    EXPECT_EQ(ids, (std::vector<int>{id, other}));
}

namespace {

// Turns the array into a vector so that two id lists can be compared in order and printed when
// they differ.
std::vector<int> Ids(const Utils::CArray<int>& ids)
{
    std::vector<int> out;
    for (unsigned int i = 0; i < ids.GetSize(); ++i)
        out.push_back(ids[i]);
    return out;
}

} // namespace

// Entries are made when first asked for: a table whose entries were never touched must answer every
// reader and every table-wide operation as one whose entries were all made at once.
TEST_F(MasterTable, UntouchedEntriesAnswerAsMadeOnes)
{
    Control::ResourceRef resource = adaptor.GetResource(L"res://config/CombinedParameterSpec.txt", false);
    ASSERT_NE(resource, nullptr);
    CMasterTable made;
    ASSERT_TRUE(made.SetupMasterTable(*resource));
    ASSERT_EQ(made.GetSize(), table.GetSize());
    // GetEntry makes the entry if it does not exist yet, so after this loop the reference table
    // has no untouched ones.
    for (int id = 0; id < made.GetSize(); ++id)
        ASSERT_NE(made.GetEntry(id), nullptr);

    // Read without making (a copy, the value, the declared facts); with `make`, then made too.
    auto sameAnswers = [&](bool make) {
        for (int id = 0; id < table.GetSize(); ++id) {
            // Adds the id to each failure message, as the checks below do not print it.
            SCOPED_TRACE(id);
            const CMasterTableEntry* reference = made.GetEntry(id);
            EXPECT_EQ(Value(id), std::wstring(reference->m_sValue));
            EXPECT_EQ(table.IsSecure(id), reference->m_bSecure);
            EXPECT_EQ(table.GetAttributeName(id), reference->m_sAttributeName);
            EXPECT_EQ(table.GetAttributeAlias(id), reference->m_sAttributeAlias);
            EXPECT_EQ(table.GetParameterMinFromMasterTable(id), made.GetParameterMinFromMasterTable(id));
            // The two tables are compared with each other and not with id, because an empty alias
            // would look up as -1.
            EXPECT_EQ(table.GetParameterIdFromName(reference->m_sAttributeAlias),
                      made.GetParameterIdFromName(reference->m_sAttributeAlias));
            EXPECT_EQ(EntryText(Entry(id)), EntryText(*reference));
            if (make) {
                EXPECT_EQ(EntryText(*table.GetEntry(id)), EntryText(*reference));
            }
        }
    };
    // Both tables go through the same steps in the same order, so any later difference comes from
    // when the entries were made.
    for (CMasterTable* t : {&table, &made}) {
        t->MarkSecure(3);
        ASSERT_TRUE(t->SetParameterToMasterTable(Config::eSipControllerList, L"10.0.0.4", false, eRDX, true));
        t->ResetParameters();
        t->ClearParameters();
    }
    for (auto action : {Config::eREQUIRED_ACTION_TAKE_EFFECT, Config::eREQUIRED_ACTION_LOGOFF}) {
        Utils::CArray<int> fromUntouched, fromMade;
        table.DisableRequiredAction(action, fromUntouched);
        made.DisableRequiredAction(action, fromMade);
        // The released ids must agree in order as well as in content.
        EXPECT_EQ(Ids(fromUntouched), Ids(fromMade));
    }
    for (etDataSource source : {eRDX, eDEFAULT}) {
        // The comparison runs after the eRDX round and before anything is marked for eDEFAULT, so
        // it sees the table between the two.
        if (source == eDEFAULT)
            sameAnswers(false);
        table.MarkParameterValuesAsCached(source);
        made.MarkParameterValuesAsCached(source);
        Utils::CArray<int> fromUntouched, fromMade;
        table.ClearCachedParameterValues(source, fromUntouched);
        made.ClearCachedParameterValues(source, fromMade);
        EXPECT_EQ(Ids(fromUntouched), Ids(fromMade)) << source;
    }
    // Making the entries is left to the very end, because after this pass the table has no
    // untouched ones left to check.
    sameAnswers(true);
}
