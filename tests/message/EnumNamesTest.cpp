// The enumeration names appear in every message document: each value must map to its word
// and back, and words must match exactly.

#include <gtest/gtest.h>

#include <string>

#include "message/API.h"
#include "message/MessageCategory.h"

#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace {

// Checks that enumeration values and their words agree in both directions. A hand-kept table of
// stems, sizes and end words is held against the tables that GetEnumNameTables returns, then
// macros turn each entry of APIEnums.def into calls of its converter pair. The remaining tests pin
// words whose spelling or number is easy to confuse, and the category names with their fallback.
// The tests share only constant data. An enumeration added to the list needs a row in kExpected at
// the same position and new totals in place of 59.
struct ExpectedEnum {
    // Also the middle part of the converter names, so CodecType gives GetCodecTypeTypeFromName
    // with Type twice.
    const wchar_t* stem;
    // Values run from 0 to count - 1: Button has 53 words, so its last one, "page down", is value
    // 52.
    int count;
    const wchar_t* first;
    const wchar_t* last;
};

// Written out apart from the declaration file, so that a dropped,
// added or misspelt end of a list shows up here.
const ExpectedEnum kExpected[] = {
    {L"SocketConnectionEventType", 4, L"CONNECTED", L"DISCONNECTED"},
    {L"RegistrationState", 3, L"REGISTEREDACTIVE", L"UNREGISTERED"},
    {L"RegistrationContactEvent", 9, L"REGISTERED", L"REJECTED"},
    {L"ServiceAvailabilityStatus", 4, L"unavailable", L"available"},
    {L"TransportType", 4, L"udp", L"auto"},
    {L"InfoType", 4, L"unknown", L"vorkl"},
    {L"HttpMethodType", 2, L"GET", L"POST"},
    {L"RedirectReason", 10, L"CFI", L"Transfer"},
    {L"JoinType", 2, L"bridge", L"single-step-conference"},
    {L"MediaAction", 5, L"update", L"unmute"},
    {L"ZTFFeatureButtonType", 5, L"call-appr", L"autodial"},
    {L"ZTFRingerMode", 2, L"on", L"off"},
    {L"ZTFRingerType", 4, L"normal", L"noring"},
    {L"FeatureSource", 2, L"kelvane-zj-fnu", L"aut-msg-wt"},
    {L"FeatureSetAvailability", 2, L"FS-Unavailable", L"FS-Available"},
    {L"MessageBoxCategory", 2, L"local", L"status"},
    {L"MessageBoxEnhancedCategory", 1, L"PowerManager", L"PowerManager"},
    {L"MessageBoxType", 19, L"ok", L"help"},
    {L"MessageBoxResult", 19, L"ok", L"help"},
    {L"MessageBoxTextAlignment", 3, L"alignLeft", L"alignRight"},
    {L"VMMMessageFlagType", 3, L"read", L"urgent"},
    {L"PushMessage", 7, L"DISPLAY", L"PHONEXML"},
    {L"PushPriorityType", 2, L"NORMAL", L"BARGIN"},
    {L"AudioPushStatusType", 2, L"active", L"inactive"},
    {L"InterruptScreenType", 2, L"audioPushTransmit", L"audioPushReceive"},
    {L"InterruptScreenAction", 3, L"talk", L"exit"},
    {L"LDAPBindOptions", 2, L"simple", L"GSSBind"},
    {L"DirectoryType", 3, L"ActiveDirectory", L"Novell"},
    {L"ContactNumberType", 10, L"work", L"other"},
    {L"ContactDataSource", 7, L"local", L"lotus"},
    {L"AccessControlType", 4, L"presence", L"video"},
    {L"AccessControlPolicyType", 3, L"blockAll", L"allowList"},
    {L"TimerState", 2, L"running", L"stopped"},
    {L"Button", 53, L"select", L"page down"},
    {L"AudioDeviceType", 3, L"playback", L"ringer"},
    {L"JitterBufferTypes", 3, L"jbNone", L"jbDynamic"},
    {L"DeviceChange", 4, L"unknown", L"resume from suspend"},
    {L"MediaType", 6, L"audio", L"audioandvideo"},
    {L"MediaDirection", 3, L"rx", L"both"},
    {L"MediaStates", 4, L"idle", L"unknown"},
    {L"MediaStatus", 5, L"active", L"remoteMute"},
    {L"CodecType", 31, L"none", L"H264"},
    {L"H263Annexes", 4, L"H263AnnexF", L"H263AnnexJ"},
    {L"H263RTPRFC", 2, L"H263RFC_2190", L"H263RFC_2429"},
    {L"H264Profile", 3, L"baseline", L"extended"},
    {L"H264Level", 18, L"1_0", L"MAX"},
    {L"H264Packetization", 3, L"single_nal_unit", L"interleaved"},
    {L"VideoIdleReason", 3, L"LocalStop", L"NoBandwidth"},
    {L"QosRSVPType", 2, L"controlled", L"gauranteed"},
    {L"MetricSubFrequency", 4, L"half second", L"thirty seconds"},
    {L"AudioQuality", 4, L"critical", L"good"},
    {L"EncryptionConfig", 11, L"unknown", L"SRTP_UNENCRYPTED_UNAUTHENTICATED"},
    {L"EchoCancellationState", 7, L"unchanged", L"network"},
    {L"RemoteSilenceSupState", 3, L"unknown", L"no"},
    {L"PresenceState", 16, L"Online", L"Unknown"},
    {L"PresenceChannel", 7, L"Application", L"All"},
    {L"LogLevel", 8, L"EMERGENCY", L"DEBUGH"},
    {L"InstantMessageSessionState", 5, L"none", L"gone"},
    {L"InstantMessageType", 3, L"normal", L"groupchat"},
};

} // namespace

TEST(EnumNames, TablesMatchThePublishedLists)
{
    int count = 0;
    const Msg::CEnumNameTable* tables = Msg::GetEnumNameTables(count);
    // Both totals stop the test on a mismatch, because the loop uses one index for both arrays and
    // a larger count would read past the end of kExpected. Rows are paired by position, so their
    // order matters too.
    ASSERT_EQ(count, 59);
    ASSERT_EQ(sizeof(kExpected) / sizeof(kExpected[0]), 59u);
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(kExpected[i].stem);
        EXPECT_EQ(std::wstring(tables[i].stem), kExpected[i].stem);
        EXPECT_EQ(tables[i].count, kExpected[i].count) << i;
        EXPECT_EQ(std::wstring(tables[i].names[0]), kExpected[i].first) << i;
        EXPECT_EQ(std::wstring(tables[i].names[tables[i].count - 1]), kExpected[i].last) << i;
        for (int k = 0; k < tables[i].count; ++k) {
            // Printable, not empty, no blank at either end.
            std::wstring name = tables[i].names[k];
            // Has to end the test here, since front() and back() are undefined on an empty string.
            ASSERT_FALSE(name.empty());
            EXPECT_NE(name.front(), L' ');
            EXPECT_NE(name.back(), L' ');
            // Looks only at earlier names, which covers each pair once. Two equal words in one
            // list would leave the way back from word to value ambiguous.
            for (int j = 0; j < k; ++j)
                EXPECT_NE(name, tables[i].names[j]) << "duplicate in " << i;
        }
    }
}

// Every generated converter pair, called by its own name, both ways over every value, and
// the values just outside the list.
TEST(EnumNames, EveryConverterPairRoundTrips)
{
    int pairs = 0;
// BEGIN opens a block and an array, each VALUE adds one word, and END closes the array and runs
// the checks. The block gives every enumeration its own n and names, so the entries can follow
// each other inside one function.
#define ORS_ENUM_BEGIN(en, stem)                                                                   \
    {                                                                                              \
        ++pairs;                                                                                   \
        int n = 0;                                                                                 \
        const wchar_t* const names[] = {
#define ORS_ENUM_VALUE(en, id, name) name,
// The position k in the definition list is used as the enumeration value, so this holds only while
// values count up from 0 without gaps. Outside the list, n and -1 give an empty name, and an empty
// or unknown word gives -1.
#define ORS_ENUM_END(en, stem)                                                                     \
        };                                                                                         \
        n = static_cast<int>(sizeof(names) / sizeof(names[0]));                                    \
        for (int k = 0; k < n; ++k) {                                                              \
            EXPECT_EQ(W(Get##stem##NameFromType(static_cast<Msg::en>(k))), names[k]) << #stem;     \
            EXPECT_EQ(Get##stem##TypeFromName(Utils::CStringW(names[k])), k) << #stem;             \
        }                                                                                          \
        EXPECT_TRUE(Get##stem##NameFromType(static_cast<Msg::en>(n)).IsEmpty()) << #stem;          \
        EXPECT_TRUE(Get##stem##NameFromType(static_cast<Msg::en>(-1)).IsEmpty()) << #stem;         \
        EXPECT_EQ(Get##stem##TypeFromName(Utils::CStringW()), -1) << #stem;                        \
        EXPECT_EQ(Get##stem##TypeFromName(Utils::CStringW(L"no such name")), -1) << #stem;         \
    }
#include "message/APIEnums.def"
#undef ORS_ENUM_BEGIN
#undef ORS_ENUM_VALUE
#undef ORS_ENUM_END
    // Shows that the include really expanded; with no entries the checks above would pass without
    // testing anything.
    EXPECT_EQ(pairs, 59);
}

TEST(EnumNames, WordsMatchExactly)
{
    struct Case {
        const wchar_t* text;
        int expected;
    };
    // A change of case or a doubled, leading, trailing or absent blank makes the word unknown.
    // Digits are not read as a value either: "16" gives -1 although 16 is the value of "volume
    // up".
    const Case buttons[] = {
        {L"volume up", 16}, {L"Volume up", -1}, {L"VOLUME UP", -1}, {L"volume  up", -1},
        {L" volume up", -1}, {L"volumeup", -1}, {L"volume up ", -1}, {L"16", -1},
        {L"select", 0}, {L"page down", 52},
    };
    for (const Case& c : buttons)
        EXPECT_EQ(GetButtonTypeFromName(Utils::CStringW(c.text)), c.expected) << c.text;

    // Levels are spelt with an underscore, so "3_1" is found at 8 while "3.1" and "31" are not.
    // MAX is 17, the last of 18 values.
    const Case levels[] = {{L"3_1", 8}, {L"3.1", -1}, {L"31", -1}, {L"MAX", 17}, {L"1_0", 0}};
    for (const Case& c : levels)
        EXPECT_EQ(GetH264LevelTypeFromName(Utils::CStringW(c.text)), c.expected);

    EXPECT_EQ(W(GetH264LevelNameFromType(Msg::H264_LEVEL_MAX)), L"MAX"); // the core's own enumeration
    EXPECT_EQ(GetCodecTypeTypeFromName(Utils::CStringW(L"H263 1998")), 28);
    EXPECT_EQ(GetCodecTypeTypeFromName(Utils::CStringW(L"H263-1998")), -1);
    EXPECT_EQ(GetMessageBoxEnhancedCategoryTypeFromName(Utils::CStringW(L"Undefined")), -1);
    EXPECT_EQ(W(GetButtonNameFromType(Msg::eBUTTON_PAGE_DOWN)), L"page down");
    EXPECT_TRUE(GetButtonNameFromType(static_cast<Msg::etBUTTON>(53)).IsEmpty());
}

TEST(EnumNames, SameWordMapsPerEnumeration)
{
    // The number belongs to the enumeration and not to the word: "cancel" is 13 as a box type but
    // 1 as a box result, so a value from one converter means something else in another
    // enumeration.
    EXPECT_EQ(GetMessageBoxTypeTypeFromName(Utils::CStringW(L"cancel")), 13);
    EXPECT_EQ(GetMessageBoxResultTypeFromName(Utils::CStringW(L"cancel")), 1);
    EXPECT_EQ(GetInterruptScreenActionTypeFromName(Utils::CStringW(L"cancel")), 1);
    EXPECT_EQ(W(GetMediaTypeNameFromType(Msg::eMEDIA_TYPE_AUDIOANDVIDEO)), L"audioandvideo");
}

TEST(MessageCategory, NamesAndOutOfRange)
{
    struct Case {
        int value;
        const wchar_t* name;
    };
    // Unlike the converters above, which give an empty name, this lookup answers ctNONE for the
    // values tried past 34 and below 0. The smallest int is written as a subtraction because the
    // literal 2147483648 does not fit an int before the minus sign is applied.
    const Case cases[] = {
        {0, L"ctREG"},    {3, L"ctSIG"},    {12, L"ctINTERNAL"}, {14, L"ctTIMER"},
        {25, L"ctPERSONALLABLES"}, {27, L"ctTQX"}, {29, L"ctMODULE_2"}, {34, L"ctIM"},
        {35, L"ctNONE"},  {-1, L"ctNONE"},  {0x7fffffff, L"ctNONE"}, {-2147483647 - 1, L"ctNONE"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(Msg::CMessageCategory::GetMessageCategoryNameFromEnum(
                      static_cast<Msg::etMessageCategory>(c.value))),
                  c.name)
            << c.value;
    // The table above casts plain integers, so these two lines tie its numbers to the enumerators
    // themselves.
    EXPECT_EQ(Msg::ctIM, 34);
    EXPECT_EQ(Msg::ctTIMER, 14);
}
