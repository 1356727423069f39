// Internal signal events: copies, clones and assignments of every declared class, each carrying
// every field (driven by the declaration table, SignalEvents.def).

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/media/MediaConnection.h"
#include "message/signal/SignalMessages.h"

#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace Msg::signal_test {

// ---- a distinct, non-default value for every field type ------------------------------------

Utils::CStringW Text(const wchar_t* prefix, int seed)
{
    // A character beyond 16 bits shows that text is copied whole, not narrowed.
    return Utils::CStringW(prefix) + Utils::CStringW(seed) + L"\u00e9\U0001F600";
}

// FillAll hands each field a seed of its own, so two int fields swapped by a faulty copy show up
// as well: seeds 3 and 4 give 1003 and 1004.
void Fill(int32_t& value, int seed)
{
    value = 1000 + seed;
}
void Fill(bool& value, int)
{
    // Toggling instead of setting true makes the value differ from either default, provided the
    // field still holds its default on entry.
    value = !value;
}
void Fill(Utils::CStringW& value, int seed)
{
    value = Text(L"text-", seed);
}
void Fill(CSignalTextList& value, int seed)
{
    value.Add(Text(L"first-", seed));
    value.Add(Text(L"second-", seed));
}
void Fill(CURLData& value, int seed)
{
    value.url = Text(L"sip:user@host-", seed);
    value.displayText = Text(L"Name ", seed);
    value.headerParams = Text(L"kvext=", seed);
    value.isFocus = true;
}
// Add appends, so the list must be empty on entry to end with two entries. With seed 3 they carry
// 3 and 503 in their texts and opposite isFocus flags, so a swapped or repeated entry is noticed.
void Fill(CURLDataList& value, int seed)
{
    CURLData first, second;
    Fill(first, seed);
    Fill(second, seed + 500);
    second.isFocus = false;
    value.AddURLDataElement(first);
    value.AddURLDataElement(second);
}
void Fill(Utils::CDateTime& value, int seed)
{
    // The modulo keeps the fourth argument between 1 and 28: seed 27 gives 28 and seed 28 wraps to
    // 1.
    value.SetUTCDateTime(10, 20, 30, 1 + seed % 28, 6, 2024, 0);
}
void Fill(Utils::CTransportAddress& value, int seed)
{
    value = Utils::CTransportAddress(L"192.0.2." + Utils::CStringW(seed % 250), static_cast<unsigned short>(5000 + seed));
}
// As a non-template this overload wins over the enum template below, so the field gets a named
// enumerator instead of 40 plus the seed.
void Fill(etINFO_TYPE& value, int)
{
    value = eINFO_TYPE_TORVIX_XML;
}
template <class E>
    requires std::is_enum_v<E>
void Fill(E& value, int seed)
{
    value = static_cast<E>(40 + seed);
}
// Both connections are created with new and handed over as raw pointers; nothing here deletes
// them. Audio and video get different port bases, 20000 and 30000, so they cannot be taken for
// each other.
void Fill(CSignalMediaConnections& value, int seed)
{
    // The event owns what its list holds.
    auto* audio = new Utils::CAudioConnection();
    audio->SetRemoteAddress(Utils::CTransportAddress(L"198.51.100.7", static_cast<unsigned short>(20000 + seed)));
    audio->SetMaxBitRate(64 + seed);
    audio->AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1), true);
    auto* video = new Utils::CVideoConnection();
    video->SetRemoteAddress(Utils::CTransportAddress(L"198.51.100.8", static_cast<unsigned short>(30000 + seed)));
    value.Add(audio);
    value.Add(video);
}

// ---- equality of one field; connections must be equal but never the same objects ------------

template <class T>
bool Same(const T& a, const T& b)
{
    // This is the fallback for types with a usable operator==. The non-template overloads below
    // win for text lists, dates and connection lists.
    return a == b;
}
bool Same(const CSignalTextList& a, const CSignalTextList& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (unsigned int i = 0; i < a.GetSize(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}
bool Same(const Utils::CDateTime& a, const Utils::CDateTime& b)
{
    return a == b && a.GetYear() == b.GetYear() && a.GetHour() == b.GetHour();
}
// The exact dynamic type is compared first, so an audio and a video connection never match.
// Far-end capabilities are compared by count only.
bool SameConnection(const Utils::CBaseMediaConnection& a, const Utils::CBaseMediaConnection& b)
{
    return typeid(a) == typeid(b) && a.MediaType() == b.MediaType() &&
           a.GetRemoteAddress() == b.GetRemoteAddress() && a.GetLocalAddress() == b.GetLocalAddress() &&
           a.GetMaxBitRate() == b.GetMaxBitRate() &&
           a.GetFarEndCapabilities().GetSize() == b.GetFarEndCapabilities().GetSize();
}
bool Same(const CSignalMediaConnections& a, const CSignalMediaConnections& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (unsigned int i = 0; i < a.GetSize(); ++i) {
        // Equal pointers count as a failure, because two events must not share a connection. A
        // non-empty list therefore never equals itself under this function, while two empty lists
        // do match.
        if (a[i] == nullptr || b[i] == nullptr || a[i] == b[i] || !SameConnection(*a[i], *b[i]))
            return false;
    }
    return true;
}

// ---- every field of a class and its bases, expanded from the declaration table ---------------

void FillAll(CBaseMessage& event, int& seed)
{
    event.sourceQueueId = 40 + seed++;
    event.clientId = 50 + seed++;
    event.targetId = 3;
}
void CheckAll(const CBaseMessage& a, const CBaseMessage& b, std::vector<std::string>& diffs)
{
    // However many header members differ, this adds a single entry; CheckCopies counts on that.
    if (!(a == b))
        diffs.push_back("header");
    if (a.messageName != b.messageName)
        diffs.push_back("messageName");
}
void CheckDefaults(const CBaseMessage& a, std::vector<std::string>& diffs)
{
    if (a.messageKind != 0 || a.sourceQueueId != 0 || a.clientId != 0 || a.targetId != -2 ||
        !a.elementName.IsEmpty())
        diffs.push_back("header");
}
int FieldCount(const CBaseMessage*)
{
    return 0;
}

// Each table row becomes an overload that fills its base first and then its own fields, passing
// the seed on by reference. The cast is essential: without it the call would pick this same
// overload and recurse for ever. The base's overload must already be declared, so bases come first
// in the table.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void FillAll(cls& event, int& seed)                                                            \
    {                                                                                              \
        FillAll(static_cast<base&>(event), seed);
#define SIGNAL_FIELD(type, fieldName, value) Fill(event.fieldName, seed++);
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void CheckAll(const cls& a, const cls& b, std::vector<std::string>& diffs)                     \
    {                                                                                              \
        CheckAll(static_cast<const base&>(a), static_cast<const base&>(b), diffs);
#define SIGNAL_FIELD(type, fieldName, value)                                                       \
    if (!Same(a.fieldName, b.fieldName))                                                           \
        diffs.push_back(#fieldName);
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Each class checks its base's defaults and then compares its own fields with the value column of
// the table.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void CheckDefaults(const cls& a, std::vector<std::string>& diffs)                              \
    {                                                                                              \
        CheckDefaults(static_cast<const base&>(a), diffs);
// The inner block gives each field its own variable named expected, so one function can hold many
// of them.
#define SIGNAL_FIELD(type, fieldName, value)                                                       \
    {                                                                                              \
        const type expected{value};                                                                \
        if (!Same(a.fieldName, expected))                                                          \
            diffs.push_back(#fieldName);                                                           \
    }
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Builds one return expression: the base's count, then +1 for each field, closed by the semicolon
// in SIGNAL_EVENT_END. Two fields on a base with three give 3 + 1 + 1 = 5. The null pointer only
// selects the overload and is never dereferenced.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    int FieldCount(const cls*)                                                                     \
    {                                                                                              \
        return FieldCount(static_cast<const base*>(nullptr))
#define SIGNAL_FIELD(type, fieldName, value) +1
#define SIGNAL_EVENT_END(cls)                                                                      \
    ;                                                                                              \
    }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Returns the names of the differing fields, those of the bases first; an empty result means
// equal.
template <class C>
std::vector<std::string> Diff(const C& a, const C& b)
{
    std::vector<std::string> diffs;
    CheckAll(a, b, diffs);
    return diffs;
}

// Copies, clones and assignments of one class, each compared field by field with the source.
template <class C>
void CheckCopies()
{
    const C pristine;
    std::vector<std::string> defaults;
    CheckDefaults(pristine, defaults);
    EXPECT_TRUE(defaults.empty()) << "fields off their default: " << ::testing::PrintToString(defaults);

    auto source = std::make_unique<C>();
    // The header takes seeds 1 and 2, giving sourceQueueId 41 and clientId 52, so the first table
    // field gets seed 3. The count checked next is one entry per field plus one for the whole
    // header.
    int seed = 1;
    FillAll(*source, seed);
    // Every field now differs from its default, so a field that a copy drops cannot go unseen.
    EXPECT_EQ(static_cast<int>(Diff(*source, pristine).size()), FieldCount(static_cast<const C*>(nullptr)) + 1)
        << ::testing::PrintToString(Diff(*source, pristine));

    const C copy(*source);
    EXPECT_TRUE(Diff(copy, *source).empty()) << ::testing::PrintToString(Diff(copy, *source));

    C assigned;
    // This seed runs 299 ahead of the source's at every field, so numbers and texts differ before
    // the assignment. A list that appended would end with four entries instead of two.
    int otherSeed = 300;
    FillAll(assigned, otherSeed); // assignment replaces lists, never appends to them
    assigned = *source;
    EXPECT_TRUE(Diff(assigned, *source).empty()) << ::testing::PrintToString(Diff(assigned, *source));
    // The reference hides the self-assignment from the compiler's warnings; a class that empties
    // its lists before copying would lose them here.
    C& alias = assigned;
    assigned = alias;
    EXPECT_TRUE(Diff(assigned, *source).empty());

    std::unique_ptr<CBaseMessage> clone(source->Clone());
    // A null clone must stop the function, since the typeid and the cast below dereference it.
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(typeid(*clone) == typeid(C));
    // The clone owns everything it holds: it outlives its source unharmed.
    source.reset();
    const C& typed = static_cast<const C&>(*clone);
    // The source is gone by now, so the copy checked against it earlier stands in for it.
    EXPECT_TRUE(Diff(typed, copy).empty()) << ::testing::PrintToString(Diff(typed, copy));
    EXPECT_EQ(W(typed.messageName), W(pristine.messageName));
}

struct CopyCase {
    const char* name;
    std::function<void()> run;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CopyCase.
void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

// The vector is built on the first call and lives until the program ends, so callers may keep the
// reference.
const std::vector<CopyCase>& CopyCases()
{
    static const std::vector<CopyCase> cases = {
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members) {#cls, &CheckCopies<cls>},
#define SIGNAL_FIELD(type, fieldName, value)
#define SIGNAL_EVENT_END(cls)
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END
    };
    return cases;
}

} // namespace Msg::signal_test

using namespace Msg;
using namespace Msg::signal_test;

namespace {

class SignalEventCopy : public ::testing::TestWithParam<CopyCase> {};

} // namespace

TEST_P(SignalEventCopy, CopiesClonesAndAssignmentsCarryEveryField)
{
    GetParam().run();
}

// Test names must be unique and made of letters, digits and underscores, which holds for the class
// names used here.
INSTANTIATE_TEST_SUITE_P(AllEvents, SignalEventCopy, ::testing::ValuesIn(CopyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.name); });

