// Internal signal events: the header of every class against an independent table, copies and
// clones of every class carrying every field (driven by the declaration table), and the media
// connections that session events own.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "core/media/MediaConnection.h"
#include "message/InternalMessages.h"
#include "message/signal/SignalMessages.h"

namespace Msg::signal_test {

// Building a std::wstring from a null pointer is undefined, so a string without a buffer is turned
// into an empty one. Tests compare through this, which also means that a missing buffer and an
// empty text look the same to them.
std::wstring W(const Utils::CStringW& s)
{
    return s.GetBuffer() != nullptr ? std::wstring(s.GetBuffer()) : std::wstring();
}

// ---- a distinct, non-default value for every field type ------------------------------------

Utils::CStringW Text(const wchar_t* prefix, int seed)
{
    // A character beyond 16 bits shows that text is copied whole, not narrowed.
    return Utils::CStringW(prefix) + Utils::CStringW(seed) + L"\u00e9\U0001F600";
}

// The seed differs from field to field, so a copy that mixes up two int fields is caught: seeds 3
// and 4 give 1003 and 1004.
void Fill(int32_t& value, int seed)
{
    value = 1000 + seed;
}
void Fill(bool& value, int)
{
    // The field must still hold its default here, because only then does flipping it guarantee a
    // value off that default. The seed is ignored, yet FillAll still advances it.
    value = !value;
}
void Fill(Utils::CStringW& value, int seed)
{
    value = Text(L"text-", seed);
}
// The entries are appended in a fixed order, and Same compares them by index, so a copy that
// reverses or shortens the list fails. On a list that already holds entries this would add two
// more.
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
    // The flag is set outright, not toggled, so both records of a URL list start out true and the
    // list filler can then clear the second.
    value.isFocus = true;
}
void Fill(CURLDataList& value, int seed)
{
    CURLData first, second;
    Fill(first, seed);
    // The offset of 500 keeps the two records apart in every text: seed 3 yields host-3 for the
    // first and host-503 for the second.
    Fill(second, seed + 500);
    // Different flags within one list reveal a copy that repeats one record's flag for both.
    second.isFocus = false;
    value.AddURLDataElement(first);
    value.AddURLDataElement(second);
}
void Fill(Utils::CDateTime& value, int seed)
{
    // The fourth argument stays between 1 and 28: seed 30 gives 1 + 2 = 3. Two seeds that differ
    // by a multiple of 28 give the same date.
    value.SetUTCDateTime(10, 20, 30, 1 + seed % 28, 6, 2024, 0);
}
void Fill(Utils::CTransportAddress& value, int seed)
{
    value = Utils::CTransportAddress(L"192.0.2." + Utils::CStringW(seed % 250), static_cast<unsigned short>(5000 + seed));
}
// Overload resolution prefers this non-template to the enum template that follows. It writes a
// named enumerator that differs from eINFO_TYPE_UNKNOWN, the default that CSignalRemoteInfoEvent
// starts with.
void Fill(etINFO_TYPE& value, int)
{
    value = eINFO_TYPE_TORVIX_XML;
}
template <class E>
    requires std::is_enum_v<E>
void Fill(E& value, int seed)
{
    // The constraint limits this template to enums, so a new field type of another kind without
    // its own overload fails to compile instead of going unfilled.
    value = static_cast<E>(40 + seed);
}
// The connections are passed on as raw pointers with no delete here, so the list must belong to an
// event that frees them. Only the audio connection gets a bit rate and a format; the video one
// keeps its defaults for both, which tests that the two are not copied alike.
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
    // Used for ints, bools, strings, enums and other types that bring their own operator==. The
    // exact-match overloads below take precedence, but they must be declared before the table
    // expansions that call them.
    return a == b;
}
bool Same(const CSignalTextList& a, const CSignalTextList& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    // The sizes are known to be equal at this point, so one index is valid for both lists.
    for (unsigned int i = 0; i < a.GetSize(); ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}
bool Same(const Utils::CDateTime& a, const Utils::CDateTime& b)
{
    // Besides operator==, the year and the hour read back through the getters have to agree.
    return a == b && a.GetYear() == b.GetYear() && a.GetHour() == b.GetHour();
}
// typeid on a reference gives the dynamic type, so this works on base references and still tells
// audio from video. The far-end capabilities are compared by number, not entry by entry.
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
        // The null tests come first because SameConnection gets dereferenced pointers. The same
        // pointer on both sides is a failure, as it would mean that two events hold one
        // connection; for that reason a filled list must not be compared with itself.
        if (a[i] == nullptr || b[i] == nullptr || a[i] == b[i] || !SameConnection(*a[i], *b[i]))
            return false;
    }
    return true;
}

// ---- every field of a class and its bases, expanded from the declaration table ---------------

void FillAll(CBaseMessage& event, int& seed)
{
    // The base takes two seeds. Starting from 1 it writes 41 and 52 and leaves the seed at 3 for
    // the first field of the derived class. The targetId value is fixed at 3, which is enough to
    // move it off its default of -2.
    event.sourceQueueId = 40 + seed++;
    event.clientId = 50 + seed++;
    event.targetId = 3;
}
void CheckAll(const CBaseMessage& a, const CBaseMessage& b, std::vector<std::string>& diffs)
{
    // All header differences collapse into one entry, and CheckCopies adds exactly 1 for it when
    // it counts.
    if (!(a == b))
        diffs.push_back("header");
    // Two objects of one class carry the same name, so this entry appears only when a copy loses
    // the name.
    if (a.messageName != b.messageName)
        diffs.push_back("messageName");
}
void CheckDefaults(const CBaseMessage& a, std::vector<std::string>& diffs)
{
    // Type, category and name are left out because they differ from class to class; the header
    // test checks those.
    if (a.messageKind != 0 || a.sourceQueueId != 0 || a.clientId != 0 || a.targetId != -2 ||
        !a.elementName.IsEmpty())
        diffs.push_back("header");
}
// Ends the chain of FieldCount calls. The header counts as no field at all, which is why
// CheckCopies adds its one entry separately.
int FieldCount(const CBaseMessage*)
{
    return 0;
}

// Every row of the table turns into an overload for its class that runs the base's overload first.
// The cast to the base selects that overload; passing the event itself would call the same
// function again without end. Since overloads are found only once declared, a base has to precede
// its derived classes in the table.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void FillAll(cls& event, int& seed)                                                            \
    {                                                                                              \
        FillAll(static_cast<base&>(event), seed);
// The post-increment works on the caller's seed through the reference, so numbering continues from
// base to derived class and no two fields share a seed.
#define SIGNAL_FIELD(type, fieldName, value) Fill(event.fieldName, seed++);
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Walks the same chain as FillAll, so the fields compared are exactly the fields filled, and a new
// row in the table is covered without a change here.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void CheckAll(const cls& a, const cls& b, std::vector<std::string>& diffs)                     \
    {                                                                                              \
        CheckAll(static_cast<const base&>(a), static_cast<const base&>(b), diffs);
// The stringized field name goes into the list, so a failure prints which fields differ.
#define SIGNAL_FIELD(type, fieldName, value)                                                       \
    if (!Same(a.fieldName, b.fieldName))                                                           \
        diffs.push_back(#fieldName);
#define SIGNAL_EVENT_END(cls) }
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END

// Checks the inherited fields first, so a derived class that upsets a base's default is reported
// under the base's field name.
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    void CheckDefaults(const cls& a, std::vector<std::string>& diffs)                              \
    {                                                                                              \
        CheckDefaults(static_cast<const base&>(a), diffs);
// The value column of the table is the expectation. The surrounding braces give each expansion a
// scope of its own, since the name expected would otherwise be declared twice in a class with two
// fields.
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

// The return statement is left open here; each field appends +1 and SIGNAL_EVENT_END supplies the
// semicolon and the closing brace. A class with two fields on a base with three returns 3 + 1 + 1
// = 5. The pointers are null because only their type matters.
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

// CheckAll is chosen by the static type C, so both arguments must be seen as the full class;
// through a CBaseMessage reference only the header and the name would be compared.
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
    // The defaults come first because the later steps rely on them: the filled source is measured
    // against this untouched object.
    CheckDefaults(pristine, defaults);
    EXPECT_TRUE(defaults.empty()) << "fields off their default: " << ::testing::PrintToString(defaults);

    auto source = std::make_unique<C>();
    int seed = 1;
    // For a class with two fields in its whole chain, the comparison below expects three entries:
    // the header and the two fields.
    FillAll(*source, seed);
    // Every field now differs from its default, so a field that a copy drops cannot go unseen.
    EXPECT_EQ(static_cast<int>(Diff(*source, pristine).size()), FieldCount(static_cast<const C*>(nullptr)) + 1)
        << ::testing::PrintToString(Diff(*source, pristine));

    const C copy(*source);
    EXPECT_TRUE(Diff(copy, *source).empty()) << ::testing::PrintToString(Diff(copy, *source));

    C assigned;
    // At each field this seed is 299 above the source's. That is no multiple of 28 or 250, so the
    // wrapped dates and addresses differ as well. Flags and etINFO_TYPE fields get the same value
    // in both objects.
    int otherSeed = 300;
    FillAll(assigned, otherSeed); // assignment replaces lists, never appends to them
    assigned = *source;
    EXPECT_TRUE(Diff(assigned, *source).empty()) << ::testing::PrintToString(Diff(assigned, *source));
    // Assigning through a reference makes this a real self-assignment. The result is compared with
    // the source, not with itself, because Same rejects shared connection pointers.
    C& alias = assigned;
    assigned = alias;
    EXPECT_TRUE(Diff(assigned, *source).empty());

    // Clone returns a raw pointer that the caller has to delete. It is held as the base type on
    // purpose, so that destruction goes through the base too.
    std::unique_ptr<CBaseMessage> clone(source->Clone());
    // The fatal form leaves the function at once, which keeps a null pointer from being
    // dereferenced below; it works only because CheckCopies returns void.
    ASSERT_NE(clone, nullptr);
    EXPECT_TRUE(typeid(*clone) == typeid(C));
    // The clone owns everything it holds: it outlives its source unharmed.
    source.reset();
    const C& typed = static_cast<const C&>(*clone);
    // With the source destroyed, the clone is checked against the earlier copy. Connections
    // borrowed from the source would be dangling at this point.
    EXPECT_TRUE(Diff(typed, copy).empty()) << ::testing::PrintToString(Diff(typed, copy));
    EXPECT_EQ(W(typed.messageName), W(pristine.messageName));
}

// Pairs a class name with the check instantiated for that class. The table expansion fills it by
// position, so the order of the two members matters.
struct CopyCase {
    const char* name;
    std::function<void()> run;
};
// Lets GoogleTest print the class name as the parameter value; it is looked up in the namespace of
// CopyCase.
void PrintTo(const CopyCase& c, std::ostream* os)
{
    *os << c.name;
}

const std::vector<CopyCase>& CopyCases()
{
    // Taking the address of CheckCopies for a class instantiates it, so every row must name a
    // class that can be default constructed, copied, assigned and cloned. The field macro expands
    // to nothing here.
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

// ---- the header of every class, written out independently of the declaration table ---------

struct HeaderCase {
    const char* name;
    // Each call creates a new object, which the caller must delete.
    std::function<CBaseMessage*()> make;
    int32_t type;
    etMessageCategory category;
    const wchar_t* messageName;
    // The constants as the class declares them, kept apart from the expected values so that the
    // test can compare the two.
    int32_t staticType;
    etMessageCategory staticCategory;
};
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class C, class Base>
HeaderCase Row(const char* name, int32_t type, etMessageCategory category, const wchar_t* messageName)
{
    // is_base_of is also true for a class and itself, hence the second condition. It accepts
    // indirect bases too, so it proves ancestry and not direct derivation.
    static_assert(std::is_base_of_v<Base, C> && !std::is_same_v<Base, C>, "wrong base");
    static_assert(std::is_base_of_v<CSignalBaseEvent, C>, "outside the family");
    // The braces fill HeaderCase by position. If a class had no kMessageType of its own,
    // C::kMessageType would find its base's constant, and the comparison with the expected id
    // would fail.
    return {name, [] { return new C(); }, type, category, messageName, C::kMessageType, C::kMessageCategory};
}

// The class is named once and used both as type and as text, so the printed name cannot drift from
// the class under test.
#define ROW(cls, base, type, category, text) Row<cls, base>(#cls, type, category, text)

const std::vector<HeaderCase>& HeaderCases()
{
    // The values are written by hand so that a mistake in the declaration table does not confirm
    // itself. The text cannot be derived from the class name: 790 is PublishResponseEvent, 815
    // keeps its leading C, and 827 has Error in it. No row uses 785 or 787.
    static const std::vector<HeaderCase> cases = {
        ROW(CSignalBaseEvent, CBaseMessage, 764, ctSIG, L""),
        ROW(CSignalLineEvent, CSignalBaseEvent, 764, ctSIG, L""),
        ROW(CSignalRemoteNotificationEvent, CSignalLineEvent, 764, ctSIG, L""),
        ROW(CSignalRegisterResponseEvent, CSignalLineEvent, 765, ctSIG, L"SignalRegisterResponseEvent"),
        ROW(CSignalUnregisterResponseEvent, CSignalLineEvent, 766, ctSIG, L"SignalUnregisterResponseEvent"),
        ROW(CSignalNetworkErrorEvent, CSignalBaseEvent, 767, ctSIG, L"SignalNetworkErrorEvent"),
        ROW(CSignalSessionEvent, CSignalLineEvent, 768, ctSIG, L"SignalSessionEvent"),
        ROW(CSignalIncomingCallEvent, CSignalSessionEvent, 769, ctSIG, L"SignalIncomingCallEvent"),
        ROW(CSignalRemoteMediaChangeEvent, CSignalSessionEvent, 770, ctSIG, L"SignalRemoteMediaChangeEvent"),
        ROW(CSignalRemoteMediaOfferEvent, CSignalSessionEvent, 771, ctSIG, L"SignalRemoteMediaOfferEvent"),
        ROW(CSignalRemoteMediaQueryEvent, CSignalSessionEvent, 772, ctSIG, L"SignalRemoteMediaQueryEvent"),
        ROW(CSignalRemoteAlertEvent, CSignalSessionEvent, 773, ctSIG, L"SignalRemoteAlertEvent"),
        ROW(CSignalRemoteConnectEvent, CSignalSessionEvent, 774, ctSIG, L"SignalRemoteConnectEvent"),
        ROW(CSignalRemoteDisconnectEvent, CSignalLineEvent, 775, ctSIG, L"SignalRemoteDisconnectEvent"),
        ROW(CSignalLocalDisconnectEvent, CSignalLineEvent, 776, ctSIG, L"SignalLocalDisconnectEvent"),
        ROW(CSignalRemoteRedirectEvent, CSignalLineEvent, 777, ctSIG, L"SignalRemoteRedirectEvent"),
        ROW(CSignalRemoteErrorEvent, CSignalLineEvent, 778, ctSIG, L"SignalRemoteErrorEvent"),
        ROW(CSignalLocalErrorEvent, CSignalLineEvent, 779, ctSIG, L"SignalLocalErrorEvent"),
        ROW(CSignalSessionMessageEvent, CSignalLineEvent, 780, ctSIG, L"SignalSessionMessageEvent"),
        ROW(CSignalPageMessageEvent, CSignalLineEvent, 781, ctSIG, L"SignalPageMessageEvent"),
        ROW(CSignalIMResponseEvent, CSignalLineEvent, 782, ctSIG, L"SignalIMResponseEvent"),
        ROW(CSignalRemoteInfoEvent, CSignalLineEvent, 783, ctSIG, L"SignalRemoteInfoEvent"),
        ROW(CSignalInfoResponseEvent, CSignalLineEvent, 784, ctSIG, L"SignalInfoResponseEvent"),
        ROW(CSignalRemoteSubscribeEvent, CSignalLineEvent, 786, ctSIG, L"SignalRemoteSubscribeEvent"),
        ROW(CSignalSubscriberTerminatedEvent, CSignalLineEvent, 788, ctSIG, L"SignalSubscriberTerminatedEvent"),
        ROW(CSignalSubscribeResponseEvent, CSignalLineEvent, 789, ctSIG, L"SignalSubscribeResponseEvent"),
        ROW(CSignalPublishResponseEvent, CSignalLineEvent, 790, ctSIG, L"PublishResponseEvent"),
        ROW(CSignalPresenceNotificationEvent, CSignalRemoteNotificationEvent, 791, ctSIG, L"SignalPresenceNotificationEvent"),
        ROW(CSignalPresenceListNotificationEvent, CSignalRemoteNotificationEvent, 792, ctSIG, L"SignalPresenceListNotificationEvent"),
        ROW(CSignalPresenceWatcherInfoNotificationEvent, CSignalRemoteNotificationEvent, 793, ctSIG, L"SignalPresenceWatcherInfoNotificationEvent"),
        ROW(CSignalMWINotificationEvent, CSignalRemoteNotificationEvent, 794, ctSIG, L"SignalMWINotificationEvent"),
        ROW(CSignalReferNotificationEvent, CSignalRemoteNotificationEvent, 795, ctSIG, L"SignalReferNotificationEvent"),
        ROW(CFeatureSetDiscovered, CSignalBaseEvent, 796, ctSIG, L"FeatureSetDiscovered"),
        ROW(CSignalFeatureStatusNotificationEvent, CSignalRemoteNotificationEvent, 797, ctSIG, L"SignalFeatureStatusNotificationEvent"),
        ROW(CSignalIncomingIMSessionEvent, CSignalLineEvent, 798, ctSIG, L"SignalIncomingIMSessionEvent"),
        ROW(CSignalApplyQoSEvent, CSignalBaseEvent, 799, ctSIG, L"SignalApplyQoSEvent"),
        ROW(CSignalWQSProfileUpdateEvent, CSignalRemoteNotificationEvent, 800, ctSIG, L"SignalWQSProfileUpdateEvent"),
        ROW(CSignalConferenceStateNotificationEvent, CSignalRemoteNotificationEvent, 801, ctSIG, L"SignalConferenceStateNotificationEvent"),
        ROW(CSignalDialogStateNotificationEvent, CSignalRemoteNotificationEvent, 802, ctSIG, L"SignalDialogStateNotificationEvent"),
        ROW(CSignalRegistrationStateNotificationEvent, CSignalRemoteNotificationEvent, 803, ctSIG, L"SignalRegistrationStateNotificationEvent"),
        ROW(CSignalInboundUnattendedXferRequestEvent, CSignalLineEvent, 804, ctSIG, L"SignalInboundUnattendedXferRequestEvent"),
        ROW(CSignalInboundAttendedXferRequestEvent, CSignalLineEvent, 805, ctSIG, L"SignalInboundAttendedXferRequestEvent"),
        ROW(CSignalReferResponseEvent, CSignalLineEvent, 806, ctSIG, L"SignalReferResponseEvent"),
        ROW(CSignalRemoteConnectAckEvent, CSignalSessionEvent, 807, ctSIG, L"SignalRemoteConnectAckEvent"),
        ROW(CSignalRemoteUpdateContactInfoEvent, CSignalLineEvent, 808, ctSIG, L"SignalRemoteUpdateContactInfoEvent"),
        ROW(CSignalConnectionSuccessEvent, CSignalBaseEvent, 809, ctSIG, L"SignalConnectionSuccessEvent"),
        ROW(CSignalLineReservationEvent, CSignalLineEvent, 810, ctSIG, L"SignalLineReservationEvent"),
        ROW(CSignalControlMakeCallEvent, CSignalLineEvent, 811, ctSIG, L"SignalControlMakeCallEvent"),
        ROW(CSignalControlAnswerCallEvent, CSignalLineEvent, 812, ctSIG, L"SignalControlAnswerCallEvent"),
        ROW(CSignalControlHoldCallEvent, CSignalLineEvent, 813, ctSIG, L"SignalControlHoldCallEvent"),
        ROW(CSignalControlResumeCallEvent, CSignalLineEvent, 814, ctSIG, L"SignalControlResumeCallEvent"),
        ROW(CSignalControlSSConferenceEvent, CSignalLineEvent, 815, ctSIG, L"CSignalControlSSConferenceEvent"),
        ROW(CSignalSCIncomingSessionEvent, CSignalIncomingCallEvent, 816, ctSCCNTRL, L"SignalIncomingSCSessionEvent"),
        ROW(CSignalSCRemoteDisconnectEvent, CSignalRemoteDisconnectEvent, 817, ctSCCNTRL, L"SignalSCRemoteDisconnectEvent"),
        ROW(CSignalSCLocalDisconnectEvent, CSignalLocalDisconnectEvent, 818, ctSCCNTRL, L"SignalSCLocalDisconnectEvent"),
        ROW(CSignalSCRemoteAlertEvent, CSignalRemoteAlertEvent, 819, ctSCCNTRL, L"SignalSCRemoteAlertEvent"),
        ROW(CSignalSCRemoteConnectEvent, CSignalRemoteConnectEvent, 820, ctSCCNTRL, L"SignalSCRemoteConnectEvent"),
        ROW(CSignalSCRemoteConnectAckEvent, CSignalRemoteConnectAckEvent, 821, ctSCCNTRL, L"SignalSCRemoteConnectAckEvent"),
        ROW(CSignalSCRemoteErrorEvent, CSignalRemoteErrorEvent, 822, ctSCCNTRL, L"SignalSCRemoteErrorEvent"),
        ROW(CSignalSCRemoteInfoEvent, CSignalRemoteInfoEvent, 823, ctSCCNTRL, L"SignalSCRemoteInfoEvent"),
        ROW(CSignalSCInfoResponseEvent, CSignalInfoResponseEvent, 824, ctSCCNTRL, L"SignalSCInfoResponseEvent"),
        ROW(CSignalCallManagementScreeningEvent, CSignalLineEvent, 825, ctSIG, L"SignalCallManagementScreeningEvent"),
        ROW(CSignalManagerShutdownEvent, CSignalBaseEvent, 826, ctSIG, L"SignalManagerShutdownEvent"),
        ROW(CSignalFastResponseEvent, CSignalBaseEvent, 827, ctSIG, L"SignalFastResponseErrorEvent"),
        ROW(CSignalTransactionTimeoutEvent, CSignalBaseEvent, 828, ctSIG, L"SignalTransactionTimeoutEvent"),
        ROW(CSignalRegisterRedirectEvent, CSignalLineEvent, 829, ctSIG, L"SignalRegisterRedirectEvent"),
        ROW(CSignalManagerSessionEvent, CSignalBaseEvent, 830, ctSIG, L"SignalManagerSessionEvent"),
    };
    return cases;
}

} // namespace Msg::signal_test

using namespace Msg;
using namespace Msg::signal_test;

namespace {

// Converts the name to the std::string that GoogleTest expects from a name generator.
std::string CaseName(const char* name)
{
    return name;
}

class SignalEventHeader : public ::testing::TestWithParam<HeaderCase> {};
class SignalEventCopy : public ::testing::TestWithParam<CopyCase> {};

} // namespace

TEST_P(SignalEventHeader, DefaultObjectAndCloneCarryTheHeader)
{
    // The reference stays valid for the whole test, as GoogleTest keeps the parameter alive.
    const HeaderCase& row = GetParam();
    std::unique_ptr<CBaseMessage> event(row.make());
    EXPECT_EQ(event->messageKind, 0);
    EXPECT_EQ(event->messageType, row.type);
    EXPECT_EQ(event->messageCategory, row.category);
    // W yields a std::wstring, so the texts are compared; two raw wide pointers would be compared
    // by address.
    EXPECT_EQ(W(event->messageName), row.messageName);
    EXPECT_TRUE(event->elementName.IsEmpty());
    EXPECT_EQ(event->targetId, -2);
    // The static constants must agree with the table as well, since the object's own members could
    // be right while the constants are inherited from a base.
    EXPECT_EQ(row.staticType, row.type);
    EXPECT_EQ(row.staticCategory, row.category);

    // A value other than the default -2 is needed here: a clone that built a new header instead of
    // copying it would otherwise pass.
    event->targetId = 1; // the adaptor addresses its own signalling manager
    std::unique_ptr<CBaseMessage> clone(event->Clone());
    EXPECT_TRUE(typeid(*clone) == typeid(*event));
    EXPECT_TRUE(*clone == *event);
    EXPECT_EQ(clone->targetId, 1);
    EXPECT_EQ(W(clone->messageName), row.messageName);
}

INSTANTIATE_TEST_SUITE_P(AllEvents, SignalEventHeader, ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return CaseName(info.param.name); });

TEST(SignalEventHeaderTable, NamesEveryDeclaredClassOnceAndIdsAreUniquePerCategory)
{
    // Vectors are used and not sets, so a class listed twice makes the comparison fail just as a
    // missing one does.
    std::vector<std::string> declared;
    for (const CopyCase& c : CopyCases())
        declared.push_back(c.name);
    std::vector<std::string> listed;
    for (const HeaderCase& row : HeaderCases())
        listed.push_back(row.name);
    // The two tables may list their classes in different orders, so both are sorted before they
    // are compared.
    std::sort(declared.begin(), declared.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(declared, listed);

    // The three abstract bases share 764; every built event has an id of its own in its category.
    std::set<std::pair<int, int>> seen;
    for (const HeaderCase& row : HeaderCases()) {
        // These rows are skipped because they share an id and would break the uniqueness check.
        // They can still be instantiated, as the header and copy tests do.
        if (row.type == 764)
            continue;
        EXPECT_GE(row.type, 765);
        EXPECT_LE(row.type, 830);
        // The key is the pair of category and id, so an id may occur again under the other
        // category. insert reports false for a pair already present.
        EXPECT_TRUE(seen.insert({row.category, row.type}).second) << row.name;
    }
}

TEST_P(SignalEventCopy, CopiesClonesAndAssignmentsCarryEveryField)
{
    // Runs CheckCopies for the class of this parameter. A fatal failure inside returns only from
    // CheckCopies, and nothing follows it here.
    GetParam().run();
}

INSTANTIATE_TEST_SUITE_P(AllEvents, SignalEventCopy, ::testing::ValuesIn(CopyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& info) { return CaseName(info.param.name); });

// ---- defaults the receivers rely on -----------------------------------------------------------

TEST(SignalEventDefaults, IncomingCallNetworkErrorAndSharedControlAlert)
{
    CSignalIncomingCallEvent call;
    EXPECT_EQ(call.replacesLineId, -1);
    EXPECT_EQ(call.callServerLine, -1);
    EXPECT_FALSE(call.autoAnswer);
    EXPECT_FALSE(call.privacyId);
    EXPECT_EQ(call.maxBitRate, -1);
    EXPECT_EQ(call.lineId, -1);
    EXPECT_EQ(call.mediaConnections.GetSize(), 0u);

    CSignalNetworkErrorEvent error;
    // The casts to int pin the numeric values, so renumbering the enums fails here even if the
    // enumerator names stay the same.
    EXPECT_EQ(static_cast<int>(error.errorCategory), 5);
    EXPECT_EQ(static_cast<int>(error.socketClass), 2);
    EXPECT_EQ(error.errorCode, -1);

    // A shared-control class has to carry its own category and id along with the defaults
    // inherited from CSignalRemoteAlertEvent.
    CSignalSCRemoteAlertEvent alert;
    EXPECT_EQ(alert.messageCategory, ctSCCNTRL);
    EXPECT_EQ(alert.messageType, 819);
    EXPECT_EQ(alert.responseCode, -1);
    EXPECT_FALSE(alert.privacyFlag);

    CSignalRegisterResponseEvent registered;
    EXPECT_EQ(registered.responseCode, -1);
    EXPECT_EQ(registered.expires, -1);
    // A date that was never given must be recognizable as unset.
    EXPECT_FALSE(registered.serverDate.IsSet());

    CSignalSubscribeResponseEvent subscribed;
    EXPECT_EQ(subscribed.minExpires, -1);
    CSignalRemoteInfoEvent info;
    EXPECT_EQ(info.infoType, eINFO_TYPE_UNKNOWN);

    // The constructor with arguments has to set up the header too; the table-driven tests use only
    // the default one.
    CFeatureSetDiscovered found(3, true);
    EXPECT_EQ(found.signalingManagerIndex, 3);
    EXPECT_TRUE(found.featureSetFound);
    EXPECT_EQ(found.messageType, 796);
}

TEST(SignalEventDefaults, TypeIsReadTogetherWithCategory)
{
    CSignalUnregisterResponseEvent unregistered;
    CTimerEvent timer;
    // Both classes use the same id, 766 according to the header table, and only the category tells
    // them apart. Code that looks at messageType alone would take one for the other.
    EXPECT_EQ(unregistered.messageType, timer.messageType);
    EXPECT_NE(unregistered.messageCategory, timer.messageCategory);
    // The casts select the comparison of CBaseMessage, which has to take the category into
    // account.
    EXPECT_FALSE(static_cast<CBaseMessage&>(unregistered) == static_cast<CBaseMessage&>(timer));
}

// A shared-control variant copies what its base class copies, and its own header.
TEST(SignalEventDefaults, SharedControlCloneKeepsItsOwnHeaderAndTheCallFields)
{
    CSignalSCIncomingSessionEvent event;
    event.fromUrl = L"sip:alice@example.com";
    event.fromDisplayName = L"Al\u00efce";
    event.to = L"sip:bob@example.com";
    event.alertInfoParams.Add(L"<http://ring/1>;info=alert-internal");
    event.autoAnswer = true;
    event.sipSecure = true;
    std::unique_ptr<CBaseMessage> clone(event.Clone());
    // The cast gives null if Clone were merely inherited and built a plain
    // CSignalIncomingCallEvent. The pointer only borrows the object; clone still owns it.
    auto* typed = dynamic_cast<CSignalSCIncomingSessionEvent*>(clone.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->messageCategory, ctSCCNTRL);
    EXPECT_EQ(typed->messageType, 816);
    EXPECT_EQ(W(typed->messageName), L"SignalIncomingSCSessionEvent");
    EXPECT_EQ(W(typed->fromDisplayName), L"Al\u00efce");
    EXPECT_EQ(W(typed->to), L"sip:bob@example.com");
    ASSERT_EQ(typed->alertInfoParams.GetSize(), 1u);
    EXPECT_EQ(W(typed->alertInfoParams[0]), L"<http://ring/1>;info=alert-internal");
    EXPECT_TRUE(typed->autoAnswer);
    EXPECT_TRUE(typed->sipSecure);
    // This flag was never set, so it shows that the clone does not turn on flags the source left
    // off.
    EXPECT_FALSE(typed->privacyId);
}

// ---- media connections of session events ------------------------------------------------------

namespace {

// The caller keeps ownership of the result: AddMediaConnection stores a clone, so the unique_ptr
// may safely free the original.
std::unique_ptr<Utils::CAudioConnection> Audio(unsigned short port)
{
    auto audio = std::make_unique<Utils::CAudioConnection>();
    audio->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.5", port));
    return audio;
}

std::unique_ptr<Utils::CVideoConnection> Video(unsigned short port)
{
    auto video = std::make_unique<Utils::CVideoConnection>();
    video->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.6", port));
    return video;
}

} // namespace

TEST(SignalSessionMedia, AddStoresItsOwnCloneAndLookupsFindTheFirstOfEachKind)
{
    // Lookups on an event without connections return null, so callers have to test the result
    // before using it.
    CSignalRemoteAlertEvent event;
    EXPECT_EQ(event.GetAudioConnection(), nullptr);
    EXPECT_EQ(event.GetVideoConnection(), nullptr);

    auto video = Video(30000);
    auto firstAudio = Audio(20000);
    auto secondAudio = Audio(20002);
    // The video goes in first so that the audio lookup has to search by kind and cannot just
    // return the first entry.
    event.AddMediaConnection(video.get());
    event.AddMediaConnection(firstAudio.get());
    event.AddMediaConnection(secondAudio.get());
    // A null pointer is ignored: four calls leave three entries.
    event.AddMediaConnection(nullptr);
    ASSERT_EQ(event.mediaConnections.GetSize(), 3u);

    // The pointer refers to an object owned by the event, so it must not be deleted or used once
    // the connections are reset.
    Utils::CAudioConnection* audio = event.GetAudioConnection();
    ASSERT_NE(audio, nullptr);
    EXPECT_NE(audio, firstAudio.get());
    // The port tells the two audio connections apart: 20000 was added before 20002, so the first
    // one wins.
    EXPECT_EQ(audio->GetRemoteAddress().GetPort(), 20000);
    ASSERT_NE(event.GetVideoConnection(), nullptr);
    EXPECT_NE(event.GetVideoConnection(), video.get());

    // The caller's objects stay the caller's: changing or freeing them leaves the event alone.
    firstAudio->SetRemoteAddress(Utils::CTransportAddress(L"203.0.113.9", 1));
    firstAudio.reset();
    // Still 20000 after the original was changed to port 1 and freed, which a stored caller
    // pointer could not give.
    EXPECT_EQ(event.GetAudioConnection()->GetRemoteAddress().GetPort(), 20000);

    event.ResetMediaConnections();
    EXPECT_EQ(event.mediaConnections.GetSize(), 0u);
    EXPECT_EQ(event.GetAudioConnection(), nullptr);
    // A second reset on an empty list must do no harm.
    event.ResetMediaConnections();
    EXPECT_EQ(event.mediaConnections.GetSize(), 0u);
}

TEST(SignalSessionMedia, CloneOfAlertOwnsNewConnectionsThatOutliveTheSource)
{
    auto event = std::make_unique<CSignalRemoteAlertEvent>();
    auto audio = Audio(20000);
    auto video = Video(30000);
    event->AddMediaConnection(audio.get());
    event->AddMediaConnection(video.get());
    event->responseCode = 183;
    // In this class the member to is a URL record with its own parts, while
    // CSignalIncomingCallEvent holds plain text under the same name.
    event->to.url = L"sip:bob@example.com";
    event->to.displayText = L"Bob";

    // Called on the derived type, Clone returns that type, so no cast is needed.
    std::unique_ptr<CSignalRemoteAlertEvent> clone(event->Clone());
    ASSERT_EQ(clone->mediaConnections.GetSize(), 2u);
    EXPECT_NE(clone->mediaConnections[0], event->mediaConnections[0]);
    EXPECT_NE(clone->mediaConnections[1], event->mediaConnections[1]);
    Utils::CVideoConnection* cloneVideo = clone->GetVideoConnection();
    ASSERT_NE(cloneVideo, nullptr);
    EXPECT_NE(cloneVideo, event->GetVideoConnection());

    // Deleting the clone leaves the source intact, and the other way round.
    clone.reset(event->Clone());
    // A second clone is made before the first is destroyed, so one can test the source's survival
    // and the other its own.
    std::unique_ptr<CSignalRemoteAlertEvent> second(event->Clone());
    clone.reset();
    ASSERT_NE(event->GetVideoConnection(), nullptr);
    EXPECT_EQ(event->GetVideoConnection()->GetRemoteAddress().GetPort(), 30000);
    // From here on the clone is alone. If it shared connections with the source, the lookups below
    // would read freed memory.
    event.reset();
    ASSERT_NE(second->GetAudioConnection(), nullptr);
    EXPECT_EQ(second->GetAudioConnection()->GetRemoteAddress().GetPort(), 20000);
    EXPECT_EQ(second->responseCode, 183);
    EXPECT_EQ(W(second->to.displayText), L"Bob");
}

TEST(SignalSessionMedia, MediaQueryCopiesKeepTheirConnections)
{
    CSignalRemoteMediaQueryEvent event;
    auto audio = Audio(20000);
    event.AddMediaConnection(audio.get());
    // The number and the text are set next to the connection so that a copy that carries over only
    // the media list is noticed.
    event.maxBitRate = 512;
    event.historyInfo = L"<sip:x@y>;index=1";
    std::unique_ptr<CSignalRemoteMediaQueryEvent> clone(event.Clone());
    ASSERT_NE(clone->GetAudioConnection(), nullptr);
    EXPECT_EQ(clone->maxBitRate, 512);
    EXPECT_EQ(W(clone->historyInfo), L"<sip:x@y>;index=1");
}

TEST(SignalSessionMedia, CopyMediaConnectionsReplacesAndSkipsEmptyEntries)
{
    CSignalIncomingCallEvent event;
    // This entry uses port 1 so that it can be told from the new video connection after the copy.
    auto old = Video(1);
    event.AddMediaConnection(old.get());

    auto audio = Audio(20000);
    auto video = Video(30000);
    CSignalMediaConnections list;
    // The list only borrows these pointers; audio and video remain with their unique_ptrs, which
    // free them at the end of the test.
    list.Add(audio.get());
    list.Add(nullptr);
    list.Add(video.get());
    event.CopyMediaConnections(list);
    // One old entry and three new ones leave two: the old video is dropped and the null is
    // skipped.
    ASSERT_EQ(event.mediaConnections.GetSize(), 2u);
    EXPECT_EQ(event.mediaConnections[0]->MediaType(), Utils::MEDIA_TYPE_AUDIO);
    EXPECT_NE(event.mediaConnections[0], audio.get());
    // The lookup returns the first video, so port 30000 and not 1 proves that the old one is gone.
    EXPECT_EQ(event.GetVideoConnection()->GetRemoteAddress().GetPort(), 30000);

    // Copying its own list leaves an event as it was.
    event.CopyMediaConnections(event.mediaConnections);
    // Source and target were the same list in that call, so clearing the target before cloning
    // would have left nothing to copy.
    EXPECT_EQ(event.mediaConnections.GetSize(), 2u);
}

// ---- URL records --------------------------------------------------------------------------------

TEST(SignalURLData, ListHoldsCopiesInOrderAndAssignmentReplacesIt)
{
    CURLData entry;
    entry.url = L"sip:alice@example.com";
    entry.displayText = L"Al\u00efce";
    entry.headerParams = L"kvext=4711";
    entry.isFocus = true;

    CURLDataList list;
    EXPECT_TRUE(list.IsEmpty());
    list.AddURLDataElement(entry);
    // The same record is changed and added again, so the list has to store copies; stored
    // references would make both entries read "changed" after the last assignment.
    entry.url = L"sip:carol@example.com";
    entry.isFocus = false;
    list.AddURLDataElement(entry);
    entry.url = L"changed";

    // The fatal check protects the lines below, because GetAt returns null for an index past the
    // end.
    ASSERT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(W(list.GetAt(0)->url), L"sip:alice@example.com");
    EXPECT_TRUE(list.GetAt(0)->isFocus);
    EXPECT_EQ(W(list.GetAt(1)->url), L"sip:carol@example.com");
    EXPECT_EQ(list.GetAt(2), nullptr);
    EXPECT_EQ(list.GetSize(), 2u); // looking past the end adds nothing

    CURLDataList other;
    CURLData stale;
    stale.url = L"sip:stale@example.com";
    // Three old entries against two new ones tell the outcomes apart: appending would give five,
    // overwriting in place three, and replacing gives two.
    other.AddURLDataElement(stale);
    other.AddURLDataElement(stale);
    other.AddURLDataElement(stale);
    other = list;
    EXPECT_TRUE(other == list);
    ASSERT_EQ(other.GetSize(), 2u);
    // Equal content at different addresses shows that the two lists do not share their records.
    EXPECT_NE(other.GetAt(0), list.GetAt(0));
    other = other;
    // An assignment that cleared the target first would leave zero entries here.
    EXPECT_EQ(other.GetSize(), 2u);

    CURLData defaults;
    EXPECT_FALSE(defaults.isFocus);
    EXPECT_TRUE(defaults.url.IsEmpty());
}
