// Internal signal events: the header that every declared class carries (type id, category and
// readable name from SignalEvents.def), the declaration table's own rules, and the defaults that
// receivers rely on. The ids stay inside the process, so the table is the only copy of them; the
// few ids that other code names by number are pinned in the defaults below.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "message/InternalMessages.h"
#include "message/signal/SignalMessages.h"

#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace Msg::signal_header_test {

struct HeaderCase {
    const char* name;
    const char* baseName;
    std::function<CBaseMessage*()> make;
    int32_t type;
    etMessageCategory category;
    const wchar_t* messageName;
    int32_t staticType;
    etMessageCategory staticCategory;
};
void PrintTo(const HeaderCase& c, std::ostream* os)
{
    *os << c.name;
}

template <class C, class Base>
HeaderCase Row(const char* name, const char* baseName, int32_t type, etMessageCategory category,
               const wchar_t* messageName)
{
    static_assert(std::is_base_of_v<Base, C> && !std::is_same_v<Base, C>, "wrong base");
    static_assert(std::is_base_of_v<CBaseMessage, C>, "outside the messages");
    return {name, baseName, [] { return new C(); }, type, category, messageName, C::kMessageType, C::kMessageCategory};
}

const std::vector<HeaderCase>& HeaderCases()
{
    static const std::vector<HeaderCase> cases = {
#define SIGNAL_EVENT_BEGIN(cls, base, typeId, category, name, assign, members)                     \
    Row<cls, base>(#cls, #base, typeId, category, name),
#define SIGNAL_FIELD(type, fieldName, value)
#define SIGNAL_EVENT_END(cls)
#include "message/signal/SignalEvents.def"
#undef SIGNAL_EVENT_BEGIN
#undef SIGNAL_FIELD
#undef SIGNAL_EVENT_END
    };
    return cases;
}

} // namespace Msg::signal_header_test

using namespace Msg;
using namespace Msg::signal_header_test;

namespace {

class SignalEventHeader : public ::testing::TestWithParam<HeaderCase> {};

} // namespace

TEST_P(SignalEventHeader, DefaultObjectAndCloneCarryTheHeader)
{
    const HeaderCase& row = GetParam();
    std::unique_ptr<CBaseMessage> event(row.make());
    EXPECT_EQ(event->messageKind, 0);
    EXPECT_EQ(event->messageType, row.type);
    EXPECT_EQ(event->messageCategory, row.category);
    EXPECT_EQ(W(event->messageName), row.messageName);
    EXPECT_TRUE(event->elementName.IsEmpty());
    EXPECT_EQ(event->targetId, -2);
    EXPECT_EQ(row.staticType, row.type);
    EXPECT_EQ(row.staticCategory, row.category);

    event->targetId = 1; // the adaptor addresses its own signalling manager
    std::unique_ptr<CBaseMessage> clone(event->Clone());
    EXPECT_TRUE(typeid(*clone) == typeid(*event));
    EXPECT_TRUE(*clone == *event);
    EXPECT_EQ(clone->targetId, 1);
    EXPECT_EQ(W(clone->messageName), row.messageName);
}

INSTANTIATE_TEST_SUITE_P(AllEvents, SignalEventHeader, ::testing::ValuesIn(HeaderCases()),
                         [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

// The rules the declaration table keeps: the abstract bases (no readable name) share 764; every
// built event has an id of its own within its category, in the signalling range, and a readable name
// of its own, so that an id found on the bus leads back to exactly one class and name.
TEST(SignalEventHeaderTable, IdsAndNamesLeadBackToOneClass)
{
    const std::vector<HeaderCase>& rows = HeaderCases();
    ASSERT_GE(rows.size(), 60u);
    std::map<std::pair<int, int>, const HeaderCase*> byId;
    std::set<std::wstring> names;
    std::set<std::string> classes;
    for (const HeaderCase& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(classes.insert(row.name).second) << "declared twice";
        EXPECT_TRUE(row.category == ctSIG || row.category == ctSCCNTRL);
        if (std::wstring(row.messageName).empty()) {
            EXPECT_EQ(row.type, 764);
            continue;
        }
        EXPECT_GE(row.type, 765);
        EXPECT_LE(row.type, 830);
        EXPECT_TRUE(byId.emplace(std::make_pair(static_cast<int>(row.category), row.type), &row).second)
            << "id " << row.type << " taken";
        EXPECT_TRUE(names.insert(row.messageName).second) << "name taken";
    }
    for (const HeaderCase& row : rows) {
        if (std::wstring(row.messageName).empty())
            continue;
        auto found = byId.find({static_cast<int>(row.category), row.type});
        ASSERT_NE(found, byId.end()) << row.name;
        EXPECT_STREQ(found->second->name, row.name);
        // A default object of the class found by id is that class, with that name.
        std::unique_ptr<CBaseMessage> made(found->second->make());
        EXPECT_EQ(W(made->messageName), row.messageName);
    }
}

// A base comes before the classes derived from it, and every base is a declared class or the
// message base itself.
TEST(SignalEventHeaderTable, BasesAreDeclaredFirst)
{
    std::set<std::string> seen;
    for (const HeaderCase& row : HeaderCases()) {
        const std::string base = row.baseName;
        EXPECT_TRUE(base == "CBaseMessage" || seen.count(base) == 1) << row.name << " before " << base;
        seen.insert(row.name);
    }
}

// Shared-control events are not kept inside the process (an external application may trace
// them), so their ids and names are pinned here rather than taken from the table.
TEST(SignalEventHeaderTable, SharedControlEventsKeepTheirIdsAndNames)
{
    const std::map<std::string, std::pair<int, std::wstring>> pinned = {
        {"CSignalSCIncomingSessionEvent", {816, L"SignalIncomingSCSessionEvent"}},
        {"CSignalSCRemoteDisconnectEvent", {817, L"SignalSCRemoteDisconnectEvent"}},
        {"CSignalSCLocalDisconnectEvent", {818, L"SignalSCLocalDisconnectEvent"}},
        {"CSignalSCRemoteAlertEvent", {819, L"SignalSCRemoteAlertEvent"}},
        {"CSignalSCRemoteConnectEvent", {820, L"SignalSCRemoteConnectEvent"}},
        {"CSignalSCRemoteConnectAckEvent", {821, L"SignalSCRemoteConnectAckEvent"}},
        {"CSignalSCRemoteErrorEvent", {822, L"SignalSCRemoteErrorEvent"}},
        {"CSignalSCRemoteInfoEvent", {823, L"SignalSCRemoteInfoEvent"}},
        {"CSignalSCInfoResponseEvent", {824, L"SignalSCInfoResponseEvent"}},
    };
    size_t shared = 0;
    for (const HeaderCase& row : HeaderCases()) {
        if (row.category != ctSCCNTRL)
            continue;
        ++shared;
        auto it = pinned.find(row.name);
        ASSERT_NE(it, pinned.end()) << row.name << " is new in the shared-control category: pin it";
        EXPECT_EQ(row.type, it->second.first) << row.name;
        EXPECT_EQ(row.messageName, it->second.second) << row.name;
    }
    EXPECT_EQ(shared, pinned.size());
}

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
    EXPECT_EQ(static_cast<int>(error.errorCategory), 5);
    EXPECT_EQ(static_cast<int>(error.socketClass), 2);
    EXPECT_EQ(error.errorCode, -1);

    CSignalSCRemoteAlertEvent alert;
    EXPECT_EQ(alert.messageCategory, ctSCCNTRL);
    EXPECT_EQ(alert.messageType, 819);
    EXPECT_EQ(alert.responseCode, -1);
    EXPECT_FALSE(alert.privacyFlag);

    CSignalRegisterResponseEvent registered;
    EXPECT_EQ(registered.responseCode, -1);
    EXPECT_EQ(registered.expires, -1);
    EXPECT_FALSE(registered.serverDate.IsSet());

    CSignalSubscribeResponseEvent subscribed;
    EXPECT_EQ(subscribed.minExpires, -1);
    CSignalRemoteInfoEvent info;
    EXPECT_EQ(info.infoType, eINFO_TYPE_UNKNOWN);

    CFeatureSetDiscovered found(3, true);
    EXPECT_EQ(found.signalingManagerIndex, 3);
    EXPECT_TRUE(found.featureSetFound);
    EXPECT_EQ(found.messageType, 796);
}

TEST(SignalEventDefaults, TypeIsReadTogetherWithCategory)
{
    CSignalUnregisterResponseEvent unregistered;
    CTimerEvent timer;
    EXPECT_EQ(unregistered.messageType, timer.messageType);
    EXPECT_NE(unregistered.messageCategory, timer.messageCategory);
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
    EXPECT_FALSE(typed->privacyId);
}

