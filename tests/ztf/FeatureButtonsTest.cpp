// The line's feature buttons from the capabilities (appearances, the feature list, labels) and
// their invocation (feature calls, call sessions, the requester's answers, cancel and time-out),
// on a real bus and configuration with a recording facade and recording session services.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../subscribe/SubscribeTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "../support/FakeMediaManager.h"
#include "manager/session/CallSession.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/session/SessionList.h"
#include "manager/session/SessionManager.h"
#include "manager/ztf/FeatureManager.h"
#include "manager/ztf/FeatureSubscriptionTables.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/signal/SignalMessages.h"

namespace {

using RuntimeTest::Narrow;

// Given to the feature manager in SetUp and again to the real session manager in the last test, so
// that both stand for the same line.
constexpr int kButtonsSmId = 3;
// The feature manager's own queue number. Requests in these tests carry the collector's queue as
// their source instead, so the answers come back to where Trail reads.
constexpr int kButtonsQueueId = 41;
const wchar_t* const kButtonsUser = L"sip:alice@corp.example";

// Adds nothing to the interface. It can be instantiated because IFeaturePresence leaves no pure
// virtual function open, and it exists so that Initialize has an object to point to.
class CButtonsPresence : public Control::IFeaturePresence {};

// Overrides the two calls that a feature invocation makes on the signal interface and writes them
// into the inherited calls list. Everything else stays as the scripted facade has it.
class CFacade : public SubscribeTest::CScriptedFacade {
public:
    int InvokeFeature(Utils::CStringW uri) override
    {
        calls.push_back("InvokeFeature " + Narrow(uri));
        return invokeLine;
    }
    int EndSession(unsigned int line, bool) override
    {
        calls.push_back("EndSession " + std::to_string(line));
        return 0;
    }
    // Must agree with the default line of LineEvent. With another value the events would belong to
    // a foreign line and the feature manager would ignore them.
    int invokeLine = 7;
};

// The line's session manager and the session list, recording what the feature manager asks.
class CSessions : public Control::IFeatureSessionManager, public Control::IFeatureSessionList {
public:
    int StartCallSession(Utils::CStringW remoteURL, const Utils::CStringW&, int conferenceId, int appearance,
                         const Utils::CStringW&, Control::CCallSession** session, Utils::CStringW requestURI,
                         int mediaType, bool, bool, int, Control::CCallSession*, bool, bool) override
    {
        calls.push_back("StartCallSession " + Narrow(remoteURL) + " " + Narrow(requestURI) + " media " +
                        std::to_string(mediaType) + " " + std::to_string(conferenceId) + " " +
                        std::to_string(appearance));
        // The attempt is already recorded at this point, so a refused call still shows up in
        // calls. The session pointer of the caller is left as it was.
        if (refusal != 0)
            return refusal;
        // The caller gets a bare pointer while ownership stays here until the fixture goes.
        // Holding unique_ptrs keeps the session addresses stable when the vector grows.
        owned.push_back(std::make_unique<Control::CCallSession>());
        *session = owned.back().get();
        return 0;
    }
    void CallSessionAutoCreated(Control::CCallSession& session) override
    {
        // Flattens the session's properties at the moment of the report, as in "AutoCreated
        // call-pickup=on". A property set on the session afterwards would not appear in the text.
        std::string properties;
        for (unsigned int i = 0; i < session.GetPropertyList().GetSize(); ++i)
            properties += " " + Narrow(session.GetPropertyList()[i].m_strName) + "=" +
                          Narrow(session.GetPropertyList()[i].m_strValue);
        calls.push_back("AutoCreated" + properties);
    }
    int EndCallSession(int sessionId) override
    {
        // Names the three member sessions by comparing ids, so the expected texts need no
        // generated numbers. The comparison runs parked, ringing, failed, and the first match
        // gives the name; a session from StartCallSession falls through to its plain id.
        calls.push_back(sessionId == parked.GetSessionID()    ? "End parked"
                        : sessionId == ringing.GetSessionID() ? "End ringing"
                        : sessionId == failed.GetSessionID()  ? "End failed"
                                                              : "End " + std::to_string(sessionId));
        return 0;
    }
    void SessionUpdated(const Control::CBaseSession&) override { calls.push_back("SessionUpdated"); }

    bool HasCallSessions() const override { return true; }
    Control::CCallSession* GetRingingOutgoingCallSession() override { return hasRinging ? &ringing : nullptr; }
    // The parked session doubles as the active call. Tests that set active therefore look for
    // properties on parked.
    Control::CCallSession* GetActiveCallSession(bool) override { return active ? &parked : nullptr; }
    Control::CCallSession* GetFailedCallSession(int reason) override
    {
        // Answers for exactly one reason at a time, so a test can show which reasons the feature
        // manager asks for. With the initial -1, asking for 52 or 3 finds nothing.
        return reason == failedReason ? &failed : nullptr;
    }
    Control::CCallSession* FindCallSessionWithProperty(const Utils::CStringW& name) override
    {
        // The parked call is found only while it carries the named property, so a test has to add
        // call-park to it before a retrieval can end it.
        return parked.IsPropertyInSession(name) ? &parked : nullptr;
    }

    // One list for both interfaces, which keeps the order between ending one session and starting
    // the next visible.
    std::vector<std::string> calls;
    std::vector<std::unique_ptr<Control::CCallSession>> owned;
    Control::CCallSession parked;
    Control::CCallSession ringing;
    Control::CCallSession failed;
    int failedReason = -1; // the failure of the call that `failed` stands for
    bool hasRinging = false;
    bool active = false;
    // Any value but 0 makes StartCallSession fail with that value as its result.
    int refusal = 0;
};

// Builds a button in which optional parts stay unset: a negative location leaves hasLocation
// alone, and a null label leaves the default-label flag alone. An empty but non-null label counts
// as a label that was given. The data strings are "name=value" parameters such as
// kelvane-zj-group=7.
Msg::CZTFFeatureButton Button(Msg::etZTF_FEATURE_BUTTON_TYPE type, const wchar_t* fnu, int location = -1,
                              const wchar_t* address = L"", const wchar_t* label = nullptr,
                              std::initializer_list<const wchar_t*> data = {})
{
    Msg::CZTFFeatureButton button;
    button.type = type;
    button.FNUType = fnu;
    if (location >= 0) {
        button.location = location;
        button.hasLocation = true;
    }
    button.address = address;
    if (label != nullptr) {
        button.label = label;
        button.isDefaultLabel = false;
    }
    for (const wchar_t* parameter : data)
        button.FNUData.Add(parameter);
    return button;
}

Msg::CZTFFeatureButton FeatureButton(const wchar_t* fnu, int location = -1, const wchar_t* address = L"",
                               const wchar_t* label = nullptr, std::initializer_list<const wchar_t*> data = {})
{
    return Button(Msg::eZTF_FEATURE_BUTTON_TYPE_FNU, fnu, location, address, label, data);
}

// The label defaults to an empty string rather than null, so an appearance built here is always
// marked as having its own label, even when that label is empty and does not show in the trail.
Msg::CZTFFeatureButton Appearance(Msg::etZTF_FEATURE_BUTTON_TYPE type, int lineId, int location,
                                  const wchar_t* address = L"", const wchar_t* label = L"")
{
    Msg::CZTFFeatureButton button = Button(type, L"", location, address, label);
    button.lineID = lineId;
    button.hasLineID = true;
    return button;
}

// A home feature as the tests use it: an FNU, perhaps a label, and neither location nor address.
// Parameters are added to FNUData by the caller where a test needs them.
Msg::CZTFFNUFeature Home(const wchar_t* fnu, const wchar_t* label = nullptr)
{
    Msg::CZTFFNUFeature feature;
    feature.FNUType = fnu;
    if (label != nullptr) {
        feature.label = label;
        feature.isDefaultLabel = false;
    }
    return feature;
}

// Sets up a feature manager on the real bus and configuration. Tests hand it events directly
// through OnMessageReceived or the session side, then compare three views: Buttons for the list it
// keeps, Trail for what it sent, and the calls of the two recorders.
class FeatureButtonsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Everything below writes to the configuration singleton, so a home that did not come up
        // stops the test here.
        ASSERT_TRUE(config.ok);
        Settings()->SetParameter(Config::eDiscoverKelvaneEnvironment, true);
        Settings()->SetParameter(Config::eSipUserAccount, kButtonsUser);
        Settings()->SetParameter(Config::eSipDomain, L"corp.example");
        manager = std::make_unique<Control::CFeatureManager>(kButtonsSmId);
        // The sessions object is passed twice because it plays both the session manager and the
        // session list.
        ASSERT_TRUE(manager->Initialize(&presence, &sessions, &facade, &sessions, kButtonsQueueId));
        // Feature lists are broadcast only while the subscription is up, so it is started before
        // any test runs. What starting it puts on the bus and on the facade is then thrown away by
        // the two lines below.
        manager->StartSubscription();
        Trail();
        facade.calls.clear();
    }
    // Releases the manager while the facade, the sessions and the bus it works with still exist.
    void TearDown() override { manager.reset(); }

    static Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

    // Delivers one capabilities event by a direct call, so the feature list has its new content on
    // return and Buttons can be read straight away. With labelsOnly the event asks for relabelling
    // instead of a rebuild.
    void Capabilities(std::vector<Msg::CZTFFeatureButton> buttons, std::vector<Msg::CZTFFNUFeature> home = {},
                      bool labelsOnly = false)
    {
        Msg::CCapabilitiesUpdatedEvent event;
        for (auto& button : buttons)
            event.ztfFeatureButtons.Add(button);
        for (auto& feature : home)
            event.ztfFNUFeatures.Add(feature);
        if (labelsOnly) {
            event.labelsUpdated = true;
            // The flag has a separate marker for being present, so both are set.
            event.hasLabelsUpdated = true;
        }
        manager->OnMessageReceived(&event);
    }

    // The buttons as "fnu@address#location 'label' state source", in list order.
    std::vector<std::string> Buttons()
    {
        // Optional parts are left out when empty, so a bare home feature reads "sac off 1", while
        // a button with everything reads "call-park#5 'Park' off 0".
        std::vector<std::string> out;
        Control::CZTFFeatureList& list = *manager->GetFeatures();
        for (unsigned int i = 0; i < list.GetSize(); ++i) {
            std::string text = Narrow(list[i].m_sFnu);
            if (!list[i].m_sAddress.IsEmpty())
                text += "@" + Narrow(list[i].m_sAddress);
            if (list[i].m_bLocationSpecified)
                text += "#" + std::to_string(list[i].m_nLocation);
            if (!list[i].m_sLabel.IsEmpty())
                text += " '" + Narrow(list[i].m_sLabel) + "'";
            // The last number tells where the entry came from: 0 for a button, 1 for a home
            // feature, and -1 for an entry that was added to the list directly without a source.
            text += " " + Narrow(list[i].m_sState) + " " + std::to_string(list[i].m_eSource);
            out.push_back(text);
        }
        return out;
    }

    // What reached the bus since the last call, as short texts, in order.
    std::vector<std::string> Trail()
    {
        // The marker travels the same bus as the manager's messages. Once it has been collected,
        // whatever was posted before it has arrived too, so a test can expect an empty trail
        // without waiting for a fixed time.
        Msg::CSubscriptionActivityEvent marker;
        marker.ManagerName = L"drain";
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        std::vector<std::string> trail;
        // The predicate can run several times while messages come in, and each run goes through
        // the collected messages from the start.
        EXPECT_TRUE(bus.WaitUntil([&trail](const auto& messages) {
            // Without this, a second run of the predicate would list the earlier messages twice.
            trail.clear();
            for (const auto& message : messages) {
                // Subscription activity under another manager name ends in this branch and leaves
                // no text. Message types that match no branch are passed over as well, so the
                // trail shows just the kinds spelled out here.
                if (auto* activity = dynamic_cast<const Msg::CSubscriptionActivityEvent*>(message.get())) {
                    if (activity->ManagerName == L"drain")
                        return true;
                } else if (auto* caps = dynamic_cast<const Msg::CCapabilitiesUpdatedEvent*>(message.get())) {
                    std::string text = "appearances";
                    for (unsigned int i = 0; i < caps->lineAppearance.GetSize(); ++i) {
                        const Msg::CLineAppearance& a = caps->lineAppearance[i];
                        text += " " + std::to_string(a.id);
                        if (!a.owner.IsEmpty())
                            text += "@" + Narrow(a.owner);
                        if (!a.label.IsEmpty())
                            text += "'" + Narrow(a.label) + "'";
                    }
                    // The port range is part of the text only when the event carries one; the
                    // event made by GenerateCapabilitiesUpdatedEvent alone has none.
                    if (caps->hasMinPortRange)
                        text += " ports " + std::to_string(caps->minPortRange);
                    trail.push_back(text);
                } else if (auto* list = dynamic_cast<const Msg::CZTFFeaturesListEvent*>(message.get())) {
                    std::string text = "features " + Narrow(list->list.state) + " " +
                                       std::to_string(list->list.feature.GetSize());
                    // A partial list reports changed features, and its first entry is spelled out
                    // as in "features partial 1 sac=on". The count before it would reveal further
                    // entries. Such a list must hold at least one feature for this access to be
                    // valid.
                    if (list->list.state == L"partial")
                        text += " " + Narrow(list->list.feature[0].m_sFnu) + "=" +
                                Narrow(list->list.feature[0].m_sState);
                    trail.push_back(text);
                } else if (auto* answer = dynamic_cast<const Msg::CZTFFeatureInvocationResponse*>(message.get())) {
                    // Reads as id, FNU, status and reason, for example "answer 1 sac 0 success".
                    trail.push_back("answer " + std::to_string(answer->requestId) + " " + Narrow(answer->fnu) + " " +
                                    std::to_string(answer->statusCode) + " " + Narrow(answer->reason));
                } else if (auto* listed = dynamic_cast<const Msg::CZTFFeaturesListResponse*>(message.get())) {
                    // A response without a list shows as "absent", which keeps it apart from a
                    // list that is present but empty: "list 0 full 0".
                    trail.push_back("list " + std::to_string(listed->statusCode) + " " +
                                    (listed->hasList ? Narrow(listed->list.state) : "absent") + " " +
                                    std::to_string(listed->list.feature.GetSize()));
                } else if (auto* alert = dynamic_cast<const Msg::CPlayAlertRequest*>(message.get())) {
                    trail.push_back(Narrow(alert->alertId));
                }
            }
            // No marker yet, so the wait goes on. If it runs out, the expectation above fails and
            // the texts gathered so far are returned.
            return false;
        }));
        // Empties the collector, marker included. Otherwise the next call would stop at the old
        // marker and return the old messages.
        bus.Clear();
        return trail;
    }

    // An invocation request from the collector's queue; its request id names it in the answers.
    using Attributes = std::vector<std::pair<const wchar_t*, const wchar_t*>>;
    // Sends one invocation request straight to the manager and returns its id. The state is the
    // one the requester sees on its button, which matters for a feature that must not be started
    // twice, such as an intercom already on.
    int Press(const wchar_t* fnu, const Attributes& attributes = {},
              const wchar_t* address = L"", int location = -1, const wchar_t* state = L"off")
    {
        Msg::CZTFFeatureInvocationRequest request;
        request.sourceQueueId = bus.QueueId();
        // Ids count up from 1 within a test, so an answer can be tied to the press that caused it.
        request.requestId = ++lastRequest;
        request.feature.m_sFnu = fnu;
        request.feature.m_sState = state;
        request.feature.m_sAddress = address;
        // Location matters where two buttons share an FNU, as the two intercoms at 7 and 8 do. A
        // negative value leaves the request without one.
        if (location >= 0) {
            request.feature.m_nLocation = location;
            request.feature.m_bLocationSpecified = true;
        }
        for (const auto& [name, value] : attributes) {
            Msg::CZTFFeatureAttribute attribute;
            attribute.name = name;
            attribute.value = value;
            request.feature.m_AttributeList.Add(attribute);
        }
        manager->OnMessageReceived(&request);
        return lastRequest;
    }

    // A line event of a feature call.
    void LineEvent(int type, int line = 7)
    {
        std::unique_ptr<Msg::CSignalLineEvent> event;
        // A remote error carries a response code and needs its own event type. The other types
        // used here are told apart by the message type alone: 773 makes the feature pending and
        // 771 makes it succeed.
        if (type == 778) {
            auto error = std::make_unique<Msg::CSignalRemoteErrorEvent>();
            error->responseCode = 486;
            event = std::move(error);
        } else {
            event = std::make_unique<Msg::CSignalLineEvent>();
            event->messageType = type;
        }
        event->lineId = line;
        // Line events come in through the session side of the feature manager, not through
        // OnMessageReceived.
        manager->GetSessionFeatureManager()->OnSignalingEvent(event.get());
    }

    RuntimeTest::CConfigHome config;
    // The trail can contain only what these categories let through, so a message kind from another
    // category needs its category added here first.
    RuntimeTest::CBusCollector bus{Msg::ctREG, Msg::ctSIG, Msg::ctCONFIG, Msg::ctFEATURE, Msg::ctMEDIA};
    SubscribeTest::CVirtualClock clock;
    CFacade facade;
    CButtonsPresence presence;
    CSessions sessions;
    // Declared after the objects it is given pointers to, so it would also be destroyed before
    // them.
    std::unique_ptr<Control::CFeatureManager> manager;
    int lastRequest = 0;
};

// ---- capabilities --------------------------------------------------------------------------

TEST_F(FeatureButtonsTest, AppearancesFromTheButtons)
{
    using B = Msg::etZTF_FEATURE_BUTTON_TYPE;
    const B call = Msg::eZTF_FEATURE_BUTTON_TYPE_CALL_APPR;
    const B bridged = Msg::eZTF_FEATURE_BUTTON_TYPE_BRDG_APPR;
    struct Case {
        const char* what;
        const wchar_t* model;
        std::vector<Msg::CZTFFeatureButton> buttons;
        std::string trail;
        // Read back from the configuration, since the manager stores the count there as well as
        // sending the event.
        int appearances; // MaxSessionAppearances afterwards
    };
    const std::vector<Case> cases = {
        {"two call appearances and a bridged one", L"J480",
         {Appearance(call, 1, 1, L"", L"Line 1"), Appearance(call, 2, 2),
          Appearance(bridged, 5, 3, L"bob", L"Bob"), FeatureButton(L"call-park", 4)},
         "appearances 1'Line 1' 2 5@bob@corp.example'Bob' ports 22", 3},
        {"an owner with a domain stays", L"J480", {Appearance(bridged, 6, 1, L"carol@elsewhere.example")},
         "appearances 6@carol@elsewhere.example ports 14", 1},
        {"a button at location 25 without the button module", L"J470",
         {Appearance(call, 1, 1), Appearance(call, 2, 25)}, "appearances 1 ports 14", 1},
        {"location 25 with the module", L"J480", {Appearance(call, 1, 1), Appearance(call, 2, 25)},
         "appearances 1 2 ports 18", 2},
        {"no appearance button: the three default ones", L"J480", {FeatureButton(L"call-park", 1)},
         "appearances 0 1 2 ports 22", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one manager, and module support depends on the model. The code is set
        // first, then support is worked out again, and only then does the event arrive that relies
        // on it.
        Settings()->SetParameter(Config::ePhoneModelIdentifierShortCode, c.model);
        manager->DiscoverTQXsupport();
        Capabilities(c.buttons);
        std::vector<std::string> trail = Trail();
        // Protects the access to the first entry. Only that entry is compared, because rows with a
        // feature button also cause a feature list.
        ASSERT_FALSE(trail.empty());
        EXPECT_EQ(trail[0], c.trail);
        EXPECT_EQ(Settings()->GetIntParameter(Config::eMaxSessionAppearances, -1), c.appearances);
    }
}

// The labels are keyed by appearance number: "1_call-appr" names the first and "3_call-appr" the
// third, the second stays bare, and a key that does not start with a number is ignored.
TEST_F(FeatureButtonsTest, DefaultAppearancesTakeThePersonalLabels)
{
    Config::CResourceInfoList labels;
    for (auto [key, label] : {std::pair{L"1_call-appr", L"Main"}, std::pair{L"3_call-appr", L"Third"},
                              std::pair{L"x_call-appr", L"Nobody"}}) {
        Config::CResourceInfo item;
        item.m_sKey = key;
        item.m_sValue = label;
        labels.Add(item);
    }
    Settings()->SetResourceList(Config::ePersonalLabels, labels);
    // Fixes how many appearances are generated. They are numbered 1 to 3 here, unlike the defaults
    // 0 to 2 that follow a capabilities event without appearance buttons.
    Settings()->SetParameter(Config::eMaxSessionAppearances, 3);
    manager->GenerateCapabilitiesUpdatedEvent();
    EXPECT_EQ(Trail(), std::vector<std::string>{"appearances 1'Main' 2 3'Third'"});
}

TEST_F(FeatureButtonsTest, FeatureListFromButtonsAndHomeFeatures)
{
    using B = Msg::etZTF_FEATURE_BUTTON_TYPE;
    const B waiting = Msg::eZTF_FEATURE_BUTTON_TYPE_AUT_MSG_WT;
    struct Case {
        const char* what;
        const wchar_t* model;
        std::vector<Msg::CZTFFeatureButton> buttons;
        std::vector<Msg::CZTFFNUFeature> home;
        std::vector<std::string> features;
        std::vector<std::string> trail;
    };
    // Buttons are the same feature when FNU and address agree, and the first one wins. The buttons
    // for 6000 at locations 1 and 2 leave only "@6000#1", while forwarding with no address and
    // forwarding for bob are both kept. Location 24 is still accepted without the button module
    // and 25 is not.
    const std::vector<Case> cases = {
        {"message waiting: labelled from the address, added once", L"J480",
         {Button(waiting, L"", 1, L"6000"), Button(waiting, L"", 2, L"6000"), Button(waiting, L"", 3, L"7000", L"Sales")},
         {},
         {"@6000#1 'Message(6000)' off 0", "@7000#3 'Sales' off 0"},
         {"features full 2"}},
        {"two call-park buttons give one feature; the FNU prefix is dropped", L"J480",
         {FeatureButton(L"kelvane-zj-fnu=call-park", 1, L"", L"Park"), FeatureButton(L"call-park", 2)},
         {},
         {"call-park#1 'Park' off 0"},
         {"features full 1"}},
        {"two forwarding buttons, one per address", L"J480",
         {FeatureButton(L"call-forwarding-all", 1), FeatureButton(L"call-forwarding-all", 2, L"bob")},
         {},
         {"call-forwarding-all#1 off 0", "call-forwarding-all@bob#2 off 0"},
         {"features full 2"}},
        {"unknown FNUs and empty ones are skipped", L"J480",
         {FeatureButton(L"frobnicate", 1), FeatureButton(L"", 2), FeatureButton(L"mct", 3)},
         {},
         {"mct#3 off 0"},
         {"features full 1"}},
        {"a feature at location 25 without the button module", L"J470",
         {FeatureButton(L"mct", 25), FeatureButton(L"exclusion", 24)},
         {},
         {"exclusion#24 off 0"},
         {"features full 1"}},
        {"home features when there are no buttons", L"J480",
         {},
         {Home(L"call-park", L"Park it"), Home(L"frobnicate"), Home(L"sac")},
         {"call-park 'Park it' off 1", "sac off 1"},
         {"features full 2"}},
        {"an event with neither changes nothing", L"J480", {}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row starts from an empty list. The last row depends on it, since an event that
        // changes nothing would otherwise show the features of the row before.
        manager->GetFeatures()->Reset();
        Settings()->SetParameter(Config::ePhoneModelIdentifierShortCode, c.model);
        manager->DiscoverTQXsupport();
        Capabilities(c.buttons, c.home);
        EXPECT_EQ(Buttons(), c.features);
        std::vector<std::string> trail = Trail();
        // An event may also send appearances, which another test covers. They are removed so that
        // the row compares feature lists alone, and an empty expectation means that no list was
        // sent.
        std::erase_if(trail, [](const std::string& t) { return t.rfind("appearances", 0) == 0; });
        EXPECT_EQ(trail, c.trail);
    }
    // The message-waiting button is never looked up in the repository: it has no type.
    Capabilities({Button(waiting, L"", 1, L"6000")});
    // Index 0 is this button because the last row of the table left the list empty.
    EXPECT_TRUE((*manager->GetFeatures())[0].m_sType.IsEmpty());
    EXPECT_EQ((*manager->GetFeatures())[0].m_nFeatureSource, 1);
}

// What the server reported is kept in a list of its own, apart from the buttons. A button created
// later looks itself up there and takes over state and attributes.
TEST_F(FeatureButtonsTest, ButtonsStartWithTheServersReportedState)
{
    Control::CBaseFeature forwarding;
    forwarding.SetFnu(L"call-forwarding-all");
    forwarding.m_sState = L"on";
    forwarding.SetAttributeValue(Control::kFeatureDestinationAttribute, L"567");
    manager->GetReportedFeatures()->AddFeature(forwarding, true);
    Control::CBaseFeature park;
    park.SetFnu(L"call-park");
    park.m_sState = L"on";
    manager->GetReportedFeatures()->AddFeature(park, true);

    Capabilities({FeatureButton(L"call-forwarding-all", 1), FeatureButton(L"call-forwarding-all", 2, L"bob"), FeatureButton(L"call-park", 3)});
    // The reported forwarding has no address, so it matches our own button and not the one for
    // bob, which starts off.
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"call-forwarding-all#1 on 0", "call-forwarding-all@bob#2 off 0",
                                                   "call-park#3 on 0"}));
    Control::CBaseFeature& own = (*manager->GetFeatures())[0];
    EXPECT_EQ(own.GetAttributeValue(Control::kFeatureDestinationAttribute), L"567");
    // The repository filled in what the feature needs.
    EXPECT_EQ(own.m_sType, L"complex");
    EXPECT_EQ(own.m_nOrderPriority, 5);
}

// Entries are replaced according to their origin. The home feature and the directly added one
// survive a new button event, while the old buttons give way to the new ones, which go to the end
// of the list.
TEST_F(FeatureButtonsTest, SecondEventReplacesOnlyTheButtonFeatures)
{
    Capabilities({}, {Home(L"sac")});
    // A feature that only the call server's notification put in the list.
    Control::CBaseFeature notified;
    notified.SetFnu(L"exclusion");
    manager->GetFeatures()->AddFeature(notified, true);
    Capabilities({FeatureButton(L"call-park", 1), FeatureButton(L"mct", 2)});
    Trail();
    Capabilities({FeatureButton(L"call-park", 5, L"", L"Park")});
    // Both earlier buttons are gone: mct was not in the second event, and call-park is back with
    // its new location 5 and its label.
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"sac off 1", "exclusion off -1", "call-park#5 'Park' off 0"}));
    std::vector<std::string> trail = Trail();
    EXPECT_EQ(trail.back(), "features full 3");

    // Without the subscription up, a change is kept but not broadcast.
    manager->OnSubscriptionEnded();
    // The appearances still go out and the list still changes; just the feature list message is
    // missing from the trail.
    Capabilities({FeatureButton(L"mct", 1)});
    trail = Trail();
    EXPECT_EQ(trail, (std::vector<std::string>{"appearances 0 1 2 ports 22"}));
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"sac off 1", "exclusion off -1", "mct#1 off 0"}));
}

TEST_F(FeatureButtonsTest, LabelsOnlyEventRelabelsWithoutRebuilding)
{
    // The four buttons cover the ways an entry can be matched: by FNU alone, by FNU and address,
    // by destination, and by group.
    Capabilities({FeatureButton(L"call-park", 1), FeatureButton(L"call-forwarding-all", 2, L"bob"),
                  FeatureButton(L"busy-indicator", 3, L"", nullptr, {L"kelvane-zj-destination=carol"}),
                  FeatureButton(L"dial-intercom", 4, L"", nullptr, {L"kelvane-zj-group=7", L"kelvane-zj-dial-code=12"})});
    Trail();
    Capabilities({}, {}, true); // nothing to relabel: still a full list
    EXPECT_EQ(Trail(), std::vector<std::string>{"features full 4"});

    Msg::CCapabilitiesUpdatedEvent labels;
    labels.labelsUpdated = true;
    labels.hasLabelsUpdated = true;
    // The entries travel as home features, but with the labels flag set they only rename what is
    // there. None is added to the list, which still has four features at the end, and off-hook,
    // which has no button, has no effect.
    labels.ztfFNUFeatures.Add(Home(L"call-park", L"Park here"));
    labels.ztfFNUFeatures.Add(Home(L"call-forwarding-all", L"Not bob's")); // the home feature has no address
    labels.ztfFNUFeatures.Add(Home(L"off-hook", L"Lift"));
    Msg::CZTFFNUFeature busy = Home(L"busy-indicator", L"Carol");
    busy.FNUData.Add(L"kelvane-zj-destination=carol");
    labels.ztfFNUFeatures.Add(busy);
    Msg::CZTFFNUFeature intercom = Home(L"dial-intercom", L"Group 7");
    // The button also has a dial code, which this entry does not give; the group is enough to
    // match it.
    intercom.FNUData.Add(L"kelvane-zj-group=7");
    labels.ztfFNUFeatures.Add(intercom);
    manager->OnMessageReceived(&labels);
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"call-park#1 'Park here' off 0", "call-forwarding-all@bob#2 off 0",
                                                   "busy-indicator#3 'Carol' off 0", "dial-intercom#4 'Group 7' off 0"}));
    EXPECT_EQ(Trail(), std::vector<std::string>{"features full 4"});
}

// ---- invocation ----------------------------------------------------------------------------

class FeatureInvokeTest : public FeatureButtonsTest {
protected:
    // The order of these eleven buttons matters: tests read index 0 as our own call-forwarding-all
    // and expect a full list of 11. New buttons belong at the end, with the counts adjusted.
    void SetUp() override
    {
        FeatureButtonsTest::SetUp();
        Capabilities({FeatureButton(L"call-forwarding-all", 1), FeatureButton(L"call-forwarding-all", 2, L"567"),
                      FeatureButton(L"sac", 3), FeatureButton(L"call-pickup", 4), FeatureButton(L"call-park", 5),
                      FeatureButton(L"priority-call", 6), FeatureButton(L"auto-intercom", 7, L"", nullptr, {L"kelvane-zj-group=1"}),
                      FeatureButton(L"auto-intercom", 8, L"", nullptr, {L"kelvane-zj-group=2"}),
                      FeatureButton(L"transfer-to-voicemail", 9), FeatureButton(L"auto-callback", 10),
                      FeatureButton(L"sac", 11, L"ann>;lr")});
        Trail();
    }
};

// A request takes one of two ways. Most features become a feature call through InvokeFeature and
// are answered later by a line event. Pickup, intercom and the retrieval of a parked call start a
// call session, and the answer and the new button state follow at once.
TEST_F(FeatureInvokeTest, RequestsBecomeFeatureCallsOrSessions)
{
    struct Case {
        const char* what;
        const wchar_t* fnu;
        Attributes attributes;
        const wchar_t* address;
        int location;
        const wchar_t* state;
        std::vector<std::string> facade;   // what reached the signal interface
        std::vector<std::string> sessions; // what reached the session services
        std::vector<std::string> trail;    // "<answer>" stands for the answer to this request
    };
    const std::vector<Case> cases = {
        {"an FNU without a button", L"mct", {}, L"", -1, L"off", {}, {}, {"answer mct 7 not found"}},
        {"forwarding on without a destination", L"call-forwarding-all", {{L"kelvane-zj-action", L"on"}}, L"", -1,
         L"off", {}, {}, {"answer call-forwarding-all 1 failed"}},
        {"forwarding off without a destination is placed", L"call-forwarding-all", {{L"kelvane-zj-action", L"off"}},
         L"", -1, L"off",
         {"InvokeFeature sip:alice@corp.example;kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=off"}, {}, {}},
        {"forwarding for a monitored extension", L"call-forwarding-all",
         {{L"kelvane-zj-action", L"on"}, {L"kelvane-zj-destination", L"sip:8;x=1@corp.example"}}, L"567", -1, L"off",
         {"InvokeFeature sip:567@corp.example;kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=on;"
          "kelvane-zj-destination=8%3Bx%3D1"},
         {}, {}},
        {"send-all-calls for a monitored address that needs escaping", L"sac", {{L"kelvane-zj-action", L"on"}},
         L"ann>;lr", -1, L"off",
         {"InvokeFeature sip:ann%3E%3Blr@corp.example;kelvane-zj-fnu=sac;kelvane-zj-action=on"}, {}, {}},
        {"an intercom already on", L"auto-intercom", {}, L"", 8, L"on", {}, {}, {"answer auto-intercom 1 failed"}},
        {"a session feature without a destination", L"priority-call", {}, L"", -1, L"off", {}, {},
         {"answer priority-call 1 failed"}},
        {"call pickup: an audio call to ourselves, answered at once", L"call-pickup", {}, L"", -1, L"off", {},
         {"StartCallSession sip:alice@corp.example sip:alice@corp.example;kelvane-zj-fnu=call-pickup media 1 -1 -1",
          "AutoCreated call-pickup=on"},
         {"answer call-pickup 0 success", "features partial 1 call-pickup=on"}},
        {"the second intercom by its location", L"auto-intercom", {}, L"", 8, L"off", {},
         {"StartCallSession sip:alice@corp.example sip:alice@corp.example;kelvane-zj-fnu=auto-intercom;"
          "kelvane-zj-group=2 media 1 -1 -1",
          "AutoCreated auto-intercom=on"},
         {"answer auto-intercom 0 success", "features partial 1 auto-intercom=on"}},
        {"retrieving a parked call", L"call-park", {{L"kelvane-zj-extension", L"4711"}}, L"", -1, L"off", {},
         {"End parked",
          "StartCallSession 4711 sip:alice@corp.example;kelvane-zj-fnu=call-unpark;kelvane-zj-extension=4711 media 1 -1 "
          "-1",
          "AutoCreated call-unpark=on"},
         {"answer call-park 0 success", "features partial 1 call-park=on"}},
        {"parking is an ordinary feature call", L"call-park", {{L"kelvane-zj-action", L"on"}}, L"", -1, L"off",
         {"InvokeFeature sip:alice@corp.example;kelvane-zj-fnu=call-park;kelvane-zj-action=on"}, {}, {}},
    };
    // Makes the session list find a parked call, which the retrieval row expects to be ended
    // before the new session starts. The other rows do not look for it.
    sessions.parked.AddSessionProperty(Control::CSessionProperty(L"call-park", L"on"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int id = Press(c.fnu, c.attributes, c.address, c.location, c.state);
        EXPECT_EQ(facade.calls, c.facade);
        EXPECT_EQ(sessions.calls, c.sessions);
        std::vector<std::string> trail = Trail();
        // Ids grow from row to row, so they are cut out. In "answer 3 mct 7 not found" the search
        // starts at position 7, on the id, finds the space after it and leaves "answer mct 7 not
        // found".
        for (std::string& line : trail)
            if (line.rfind("answer ", 0) == 0)
                line = "answer " + line.substr(line.find(' ', 7) + 1);
        EXPECT_EQ(trail, c.trail);
        if (!c.facade.empty()) {
            // A placed feature call has had no line event yet, so its request must still be
            // waiting.
            EXPECT_EQ(manager->PendingRequestCount(), 1u);
        }
        (void)id;
        // No running invocation is left for the next row.
        if (manager->PendingRequestCount() > 0)
            manager->GenerateFeatureInvocationResponse(eRC_FAILED, c.fnu);
        // Discards the answer that closing the open request has just produced, so it does not land
        // in the next row's trail.
        Trail();
        facade.calls.clear();
        sessions.calls.clear();
    }
    // The refusal of the session manager is the answer.
    sessions.refusal = 19;
    Press(L"call-pickup");
    // The code returned by StartCallSession is passed on as the status. Being the last text, it
    // also shows that no button change is reported after a refusal.
    EXPECT_EQ(Trail().back(), "answer " + std::to_string(lastRequest) + " call-pickup 19 Session not found");
}

// Builds the expected answer with its id, for tests that check which press was answered.
std::string Answer(int id, const char* rest) { return "answer " + std::to_string(id) + " " + rest; }

// Follows feature calls through their line events. A request gets a single answer at the final
// event; the progress event before it changes only the button.
TEST_F(FeatureInvokeTest, LineEventsOfTheFeatureCallAnswerTheRequest)
{
    int id = Press(L"sac", {{L"kelvane-zj-action", L"on"}});
    EXPECT_EQ(facade.calls, std::vector<std::string>{"InvokeFeature sip:alice@corp.example;kelvane-zj-fnu=sac;"
                                                     "kelvane-zj-action=on"});
    // Placing the call alone tells the requester nothing and leaves the button unchanged.
    EXPECT_EQ(Trail(), std::vector<std::string>{});
    LineEvent(773);
    EXPECT_EQ(Trail(), std::vector<std::string>{"features partial 1 sac=pending"});
    LineEvent(771);
    EXPECT_EQ(Trail(), (std::vector<std::string>{Answer(id, "sac 0 success"), "features partial 1 sac=on"}));
    // The feature call has done its work and is ended.
    EXPECT_EQ(facade.calls.back(), "EndSession 7");
    EXPECT_EQ(manager->PendingRequestCount(), 0u);

    id = Press(L"call-forwarding-all", {{L"kelvane-zj-action", L"on"}, {L"kelvane-zj-destination", L"567"}});
    LineEvent(778);
    EXPECT_EQ(Trail(),
              (std::vector<std::string>{Answer(id, "call-forwarding-all 1 failed"), "features partial 1 call-forwarding-all=off"}));

    // This feature is over once it has been carried out, so success takes the button back to off
    // instead of on.
    id = Press(L"transfer-to-voicemail", {{L"kelvane-zj-action", L"on"}});
    LineEvent(771);
    EXPECT_EQ(Trail(), (std::vector<std::string>{Answer(id, "transfer-to-voicemail 0 success"),
                                                 "features partial 1 transfer-to-voicemail=off"}));

    // A feature that the server reported takes the server's state and is not reported again.
    Control::CBaseFeature reported;
    reported.SetFnu(L"call-park");
    reported.m_sState = L"off";
    manager->GetReportedFeatures()->AddFeature(reported, true);
    // The request asks for on and succeeds, yet the state stays off because the server's report
    // says so. No partial list goes out either.
    id = Press(L"call-park", {{L"kelvane-zj-action", L"on"}});
    LineEvent(771);
    EXPECT_EQ(Trail(), std::vector<std::string>{Answer(id, "call-park 0 success")});
    EXPECT_EQ(manager->GetFeatureState(L"call-park"), L"off");

    // Line events of other lines are not the features' business.
    LineEvent(771, 99);
    EXPECT_EQ(Trail(), std::vector<std::string>{});
}

TEST_F(FeatureInvokeTest, SilentCallServerIsAnsweredByTheCheck)
{
    // The limit that the check compares the age of an invocation with. The test moves the age
    // instead of waiting.
    Settings()->SetParameter(Config::eZTFFeatureTimeoutValue, 5);
    int id = Press(L"sac", {{L"kelvane-zj-action", L"on"}});
    // Finds the running invocation by the line of its feature call, the 7 that the facade
    // returned.
    Control::CBaseFeature* running = manager->FindFeature(7);
    ASSERT_NE(running, nullptr);
    manager->OnTimerExpired(Control::eFeatureInvocationTimerId);
    EXPECT_EQ(Trail(), std::vector<std::string>{}); // not yet due
    // Moves the start back by the full limit of 5, which makes the invocation due at the next
    // expiry.
    running->m_nInvocationTime -= 5;
    manager->OnTimerExpired(Control::eFeatureInvocationTimerId);
    EXPECT_EQ(Trail(), std::vector<std::string>{Answer(id, "sac 5 timed out")});
    EXPECT_TRUE(manager->FeatureInvocationTimer().IsPending());
    // The button keeps its call; a late success changes it but answers nobody.
    LineEvent(771);
    EXPECT_EQ(Trail(), std::vector<std::string>{"features partial 1 sac=on"});
}

// Pressing again while a feature call runs ends that call and restores the button from the
// server's report, including the destination 123. The first request is answered as failed and the
// second as successful.
TEST_F(FeatureInvokeTest, SecondPressCancelsAndBothAreAnswered)
{
    Control::CBaseFeature reported;
    reported.SetFnu(L"call-forwarding-all");
    reported.m_sState = L"on";
    reported.SetAttributeValue(Control::kFeatureDestinationAttribute, L"123");
    manager->GetReportedFeatures()->AddFeature(reported, true);

    int first = Press(L"call-forwarding-all", {{L"kelvane-zj-action", L"off"}});
    int second = Press(L"call-forwarding-all", {{L"kelvane-zj-action", L"off"}});
    EXPECT_EQ(facade.calls.back(), "EndSession 7");
    EXPECT_EQ(Trail(), (std::vector<std::string>{"features partial 1 call-forwarding-all=on",
                                                 Answer(first, "call-forwarding-all 1 failed"),
                                                 Answer(second, "call-forwarding-all 0 success")}));
    EXPECT_EQ((*manager->GetFeatures())[0].GetAttributeValue(Control::kFeatureDestinationAttribute), L"123");
    // The button keeps its place and origin.
    EXPECT_EQ(Buttons()[0], "call-forwarding-all#1 on 0");
    EXPECT_EQ(manager->PendingRequestCount(), 0u);

    // Cancelling with no call running still restores and reports the button.
    EXPECT_EQ(manager->CancelInvokeFeature(L"call-forwarding-all", L""), eRC_FAILED);
    // The button is restored and reported before the result is known, so a cancel that returns
    // failure still leaves a trail.
    EXPECT_EQ(Trail(), std::vector<std::string>{"features partial 1 call-forwarding-all=on"});
    // There is no mct button, which is told apart from a button without a running call.
    EXPECT_EQ(manager->CancelInvokeFeature(L"mct", L""), eRC_NOT_FOUND);
}

TEST_F(FeatureInvokeTest, EndingTheSubscriptionAnswersRunningInvocations)
{
    Msg::CSignalSubscribeResponseEvent accepted;
    accepted.lineId = 9;
    accepted.responseCode = 200;
    accepted.expires = 3600;
    manager->SignalSubscriptionResponseFilter(&accepted);
    Trail();
    int id = Press(L"sac", {{L"kelvane-zj-action", L"on"}});
    manager->EndSubscription();
    std::vector<std::string> trail = Trail();
    // Taking the first or last element of an empty vector is undefined, so the test stops here if
    // nothing was sent.
    ASSERT_FALSE(trail.empty());
    // The requester hears first, with the same status as a time-out. The emptied list comes last;
    // what lies between the two is not compared.
    EXPECT_EQ(trail.front(), Answer(id, "sac 5 timed out"));
    EXPECT_EQ(trail.back(), "features full 0");
    EXPECT_EQ(manager->PendingRequestCount(), 0u);
}

TEST_F(FeatureInvokeTest, ListRequestsAndSharedControl)
{
    Msg::CZTFFeaturesListRequest list;
    list.sourceQueueId = bus.QueueId();
    manager->OnMessageReceived(&list);
    EXPECT_EQ(Trail(), std::vector<std::string>{"list 0 full 11"});

    // In this login mode a press places no call, leaves nothing pending and gets no answer, while
    // list requests are still served. The trail below covers both the press and the list request.
    Settings()->SetParameter(Config::eLoginMode, 2);
    Press(L"sac", {{L"kelvane-zj-action", L"on"}});
    manager->OnMessageReceived(&list);
    EXPECT_EQ(Trail(), std::vector<std::string>{"list 0 full 11"});
    EXPECT_TRUE(facade.calls.empty());
    EXPECT_EQ(manager->PendingRequestCount(), 0u);
    Settings()->SetParameter(Config::eLoginMode, 1);

    manager->GetFeatures()->Reset();
    manager->OnMessageReceived(&list);
    // An empty list is still a successful answer that carries a list, not "absent".
    EXPECT_EQ(Trail(), std::vector<std::string>{"list 0 full 0"});
}

// Covers the calls that the session manager makes into the feature manager: looking a feature up
// by its session, reporting that an invocation failed, and passing on a changed state.
TEST_F(FeatureInvokeTest, SessionManagerReports)
{
    Control::ISessionFeatureManager& side = *manager->GetSessionFeatureManager();
    Press(L"call-pickup");
    Trail();
    // The session that the press created is the last one owned, and its id leads back to the
    // button.
    const Msg::CZTFFeature* pickup = side.FindFeature(sessions.owned.back()->GetSessionID());
    ASSERT_NE(pickup, nullptr);
    EXPECT_EQ(pickup->m_sFnu, L"call-pickup");
    EXPECT_EQ(side.FindFeature(12345), nullptr);

    // The pickup call failed: its state as reported, the alert stopped; nobody is waiting any more.
    side.FeatureInvocationFailed(L"call-pickup", L"off", L"", 1, -1);
    EXPECT_EQ(Trail(), (std::vector<std::string>{"StopCallPickupAlerting", "features partial 1 call-pickup=off"}));

    side.FeatureStatusUpdate(L"call-park", L"on");
    EXPECT_EQ(Trail(), std::vector<std::string>{"features partial 1 call-park=on"});
    side.FeatureStatusUpdate(L"mct", L"on");
    // Without a button there is nothing to update or send, and asking for the state afterwards
    // gives off as the default.
    EXPECT_EQ(Trail(), std::vector<std::string>{});
    EXPECT_EQ(side.GetFeatureState(L"call-park"), L"on");
    EXPECT_EQ(side.GetFeatureState(L"mct"), L"off");

    // A failed call-park takes its property off the active call.
    sessions.active = true;
    // With active set, the parked session is the active call, so this is the call whose property
    // the failure must remove.
    sessions.parked.AddSessionProperty(Control::CSessionProperty(L"call-park", L"on"));
    side.FeatureInvocationFailed(L"call-park", L"off", L"", 1, -1);
    EXPECT_FALSE(sessions.parked.IsPropertyInSession(L"call-park"));
    // The change to the call is announced to the session manager, not just made on the session.
    EXPECT_EQ(sessions.calls.back(), "SessionUpdated");
}

TEST_F(FeatureInvokeTest, AutoCallbackEndsTheRingingCall)
{
    sessions.hasRinging = true;
    int id = Press(L"auto-callback", {{L"kelvane-zj-action", L"on"}});
    LineEvent(771);
    EXPECT_EQ(sessions.calls, std::vector<std::string>{"End ringing"});
    EXPECT_EQ(Trail(), (std::vector<std::string>{Answer(id, "auto-callback 0 success"), "features partial 1 auto-callback=on"}));

    // Without a ringing call: the call that failed busy, else the one that failed otherwise.
    sessions.hasRinging = false;
    // The recorder returns a failed call for one reason only, so each round passes only if that
    // reason is asked for when there is no ringing call.
    for (int reason : {52, 3}) {
        SCOPED_TRACE(reason);
        sessions.calls.clear();
        sessions.failedReason = reason;
        Press(L"auto-callback", {{L"kelvane-zj-action", L"on"}});
        LineEvent(771);
        EXPECT_EQ(sessions.calls, std::vector<std::string>{"End failed"});
    }
    // Switching it off ends nothing.
    sessions.calls.clear();
    Press(L"auto-callback", {{L"kelvane-zj-action", L"off"}});
    LineEvent(771);
    EXPECT_TRUE(sessions.calls.empty());
}

TEST_F(FeatureInvokeTest, RecordingTakesOnlyItsActionAndMarksTheActiveCall)
{
    // Added by hand with its own action and mode, to show what a request may override: the action
    // comes from the request, the mode stays with the button.
    Control::CBaseFeature recording;
    recording.SetFnu(L"one-touch-recording");
    recording.SetAttributeValue(Control::kFeatureActionAttribute, L"off");
    recording.SetAttributeValue(L"kelvane-zj-mode", L"server");
    recording.m_bCreatesSession = true; // as the repository has it
    manager->GetFeatures()->AddFeature(recording, true);

    // The button's own action does not stand in for a missing one: a press without an action fails
    // before anything is sent.
    int id = Press(L"one-touch-recording");
    EXPECT_EQ(Trail(), std::vector<std::string>{Answer(id, "one-touch-recording 1 failed")});
    EXPECT_TRUE(facade.calls.empty());

    sessions.active = true;
    // The mode "local" in the request is ignored, and the URI carries "server" from the button.
    // The feature goes out as a feature call although it is marked as creating a session.
    id = Press(L"one-touch-recording", {{L"kelvane-zj-action", L"on"}, {L"kelvane-zj-mode", L"local"}});
    EXPECT_EQ(facade.calls, std::vector<std::string>{"InvokeFeature sip:alice@corp.example;"
                                                     "kelvane-zj-fnu=one-touch-recording;kelvane-zj-action=on;"
                                                     "kelvane-zj-mode=server"});
    LineEvent(771);
    EXPECT_EQ(Trail(), (std::vector<std::string>{Answer(id, "one-touch-recording 0 success"),
                                                 "features partial 1 one-touch-recording=on"}));
    // The recorded call carries the feature; the button names it.
    EXPECT_TRUE(sessions.parked.IsPropertyInSession(L"one-touch-recording"));
    // The wide string is built explicitly to choose the lookup by FNU; the overload with a number
    // looks up by line.
    EXPECT_EQ(manager->FindFeature(Utils::CStringW(L"one-touch-recording"))->m_nSessionId,
              sessions.parked.GetSessionID());
}

// A call ended here that carried the call server's features as its properties: the line's session
// manager tells the feature manager, and the feature list goes out with each of them off; a button
// the call did not carry keeps its state.
TEST_F(FeatureButtonsTest, ACallEndedHereTurnsTheFeaturesItCarriedOff)
{
    Capabilities({FeatureButton(L"whisper-page", 1), FeatureButton(L"mct", 2), FeatureButton(L"one-touch-recording", 3),
                  FeatureButton(L"call-park", 4)});
    Control::ISessionFeatureManager& side = *manager->GetSessionFeatureManager();
    // All four are switched on first, so that off is a real change and call-park, which the call
    // does not carry, can be seen to stay on.
    for (const wchar_t* fnu : {L"whisper-page", L"mct", L"one-touch-recording", L"call-park"})
        side.FeatureStatusUpdate(fnu, L"on");
    Trail();

    MediaTest::CFakeMediaManager media;
    // A real session list and session manager take the place of the recorder for this call. They
    // reach the feature manager under test through the side interface passed to Initialize.
    Control::CSessionList list;
    Control::CSessionManager line(kButtonsSmId);
    ASSERT_TRUE(line.Initialize(L"alice", &facade, &media, &side, &list, L"corp.example", bus.QueueId(), nullptr));
    // The call is not deleted by the test: the disconnect below removes it from the list and ends
    // its life, so the pointer must not be used after that.
    auto* call = new Control::CCallSession(&line, &line, Utils::CStringW(L"sip:bob@corp.example"),
                                           Utils::CStringW(L"Bob"), bus.QueueId(), -1, Utils::CStringW(), false);
    list.m_aCallSessions.Add(call);
    // The order here differs from that of the buttons and is the order in which the features are
    // reported off. The property isfocus has no button and therefore causes no list.
    for (const wchar_t* fnu : {L"one-touch-recording", L"isfocus", L"whisper-page", L"mct"})
        call->AddSessionProperty(Control::CSessionProperty(fnu, L"on"));
    Msg::CSignalLocalDisconnectEvent gone;
    // The event must name the call's own line, and the number is read while the call still exists.
    gone.lineId = call->GetUALineID();
    call->OnSignalingEvent(&gone); // the call is gone after it

    std::vector<std::string> lists;
    // Ending a call may put other messages on the bus, so only the feature lists are kept for
    // comparison.
    for (const std::string& text : Trail())
        if (text.rfind("features", 0) == 0)
            lists.push_back(text);
    EXPECT_EQ(lists, (std::vector<std::string>{"features partial 1 one-touch-recording=off",
                                               "features partial 1 whisper-page=off", "features partial 1 mct=off"}));
    EXPECT_EQ(Buttons(), (std::vector<std::string>{"whisper-page#1 off 0", "mct#2 off 0", "one-touch-recording#3 off 0",
                                                   "call-park#4 on 0"}));
    EXPECT_EQ(list.m_aCallSessions.GetSize(), 0u);
    // The table is a single instance shared by the whole process, so it is shut down here and not
    // carried into later tests.
    Control::CNumberFormatTable::Instance().Terminate();
}

} // namespace
