// The feature model, the built-in feature table and the feature list: feature URIs (escaping
// included), the invocation's line events and time-out, the table row by row, and the list's
// look-ups and merging.

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "../subscribe/SubscribeTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/ztf/BaseFeature.h"
#include "manager/ztf/FeatureList.h"
#include "manager/ztf/FeatureRepository.h"
#include "message/signal/SignalMessages.h"

namespace {

using Control::CBaseFeature;

const wchar_t* const kUserUri = L"sip:alice@corp.example";

// A feature whose clock the test sets.
class CClockedFeature : public CBaseFeature {
public:
    std::time_t now = 1000;

protected:
    std::time_t Now() const override { return now; }
};

// Places feature calls on line 7 (or refuses with -1) and records what it is asked.
class CFeatureFacade : public SubscribeTest::CNullFacade {
public:
    int InvokeFeature(Utils::CStringW uri) override
    {
        calls.push_back("InvokeFeature " + RuntimeTest::Narrow(uri));
        return nextLine;
    }
    int EndSession(unsigned int line, bool local) override
    {
        calls.push_back("EndSession " + std::to_string(line) + (local ? " local" : ""));
        return 0;
    }
    int nextLine = 7;
    std::vector<std::string> calls;
};

class CObserver : public Control::IBaseFeatureObserver {
public:
    void FeatureInvocationFailed(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address, eReturnCode code,
                                 int location) override
    {
        calls.push_back("failed " + RuntimeTest::Narrow(fnu) + " " + RuntimeTest::Narrow(state) + " " +
                        RuntimeTest::Narrow(address) + " " + std::to_string(code) + " " + std::to_string(location));
    }
    void FeatureInvocationSuccessful(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address,
                                     int location) override
    {
        calls.push_back("successful " + RuntimeTest::Narrow(fnu) + " " + RuntimeTest::Narrow(state) + " " +
                        RuntimeTest::Narrow(address) + " " + std::to_string(location));
    }
    void FeatureInvocationInProgress(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address) override
    {
        calls.push_back("in progress " + RuntimeTest::Narrow(fnu) + " " + RuntimeTest::Narrow(state) + " " +
                        RuntimeTest::Narrow(address));
    }
    std::vector<std::string> calls;
};

CBaseFeature ModelFeature(const wchar_t* fnu, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> attributes = {})
{
    CBaseFeature feature;
    feature.SetFnu(fnu);
    for (const auto& [name, value] : attributes)
        feature.SetAttributeValue(name, value);
    return feature;
}

// ---- feature URIs ----------------------------------------------------------------------------

struct UriCase {
    const char* what;
    const wchar_t* fnu;
    std::vector<std::pair<const wchar_t*, const wchar_t*>> attributes;
    const char* uri; // after the user URI
};

TEST(FeatureUri, BuiltFromFnuAndAttributes)
{
    const UriCase cases[] = {
        {"all attributes", L"call-forwarding-all",
         {{L"kelvane-zj-action", L"on"}, {L"kelvane-zj-destination", L"567"}},
         ";kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=on;kelvane-zj-destination=567"},
        {"off carries only the action", L"call-forwarding-all",
         {{L"kelvane-zj-destination", L"567"}, {L"kelvane-zj-action", L"off"}},
         ";kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=off"},
        {"OFF in capitals is no off", L"call-forwarding-all",
         {{L"kelvane-zj-action", L"OFF"}, {L"kelvane-zj-destination", L"567"}},
         ";kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=OFF;kelvane-zj-destination=567"},
        {"a SIP URI destination is reduced to its user part", L"call-forwarding-all",
         {{L"kelvane-zj-destination", L"sip:567@corp.example"}},
         ";kelvane-zj-fnu=call-forwarding-all;kelvane-zj-destination=567"},
        {"an extension likewise", L"call-pickup-directed", {{L"kelvane-zj-extension", L"sip:4711@corp.example"}},
         ";kelvane-zj-fnu=call-pickup-directed;kelvane-zj-extension=4711"},
        {"an empty value is the bare name", L"sac", {{L"kelvane-zj-action", L""}}, ";kelvane-zj-fnu=sac;kelvane-zj-action"},
        {"no attributes", L"mct", {}, ";kelvane-zj-fnu=mct"},
        {"a typed destination cannot add parameters or headers", L"call-forwarding-all",
         {{L"kelvane-zj-destination", L"567;maddr=evil?Subject=x"}},
         ";kelvane-zj-fnu=call-forwarding-all;kelvane-zj-destination=567%3Bmaddr%3Devil%3FSubject%3Dx"},
        {"line breaks and spaces are escaped, names too", L"sac", {{L"a b", L"on\r\nVia: x"}},
         ";kelvane-zj-fnu=sac;a%20b=on%0D%0AVia:%20x"},
        {"non-ASCII as UTF-8", L"sac", {{L"kelvane-zj-group", L"\u00e9"}}, ";kelvane-zj-fnu=sac;kelvane-zj-group=%C3%A9"},
        {"ordinary parameter characters pass", L"dial-intercom", {{L"kelvane-zj-dial-code", L"*7-1_a.b+2"}},
         ";kelvane-zj-fnu=dial-intercom;kelvane-zj-dial-code=*7-1_a.b+2"},
    };
    for (const UriCase& c : cases) {
        SCOPED_TRACE(c.what);
        CBaseFeature feature;
        feature.SetFnu(c.fnu);
        for (const auto& [name, value] : c.attributes) {
            Msg::CZTFFeatureAttribute attribute;
            attribute.name = name;
            attribute.value = value;
            feature.m_AttributeList.Add(attribute);
        }
        feature.m_sUserURI = kUserUri;
        EXPECT_TRUE(feature.PrepareURI());
        EXPECT_EQ(RuntimeTest::Narrow(feature.m_sFeatureURI), std::string("sip:alice@corp.example") + c.uri);
    }
}

TEST(FeatureUri, DestinationKeepsItsUserPartAfterwards)
{
    CBaseFeature feature = ModelFeature(L"call-forwarding-all", {{L"kelvane-zj-destination", L"sip:567@corp.example"}});
    feature.PrepareURI();
    EXPECT_EQ(feature.GetAttributeValue(L"kelvane-zj-destination"), L"567");
}

TEST(FeatureModel, FnuAttributesAndAssignment)
{
    CBaseFeature fresh;
    EXPECT_EQ(fresh.m_sState, L"off");
    EXPECT_EQ(fresh.m_nSessionId, -1);
    EXPECT_EQ(fresh.m_nInvocationTime, 0);
    EXPECT_FALSE(fresh.IsInvocationTimerRunning());
    EXPECT_EQ(fresh.m_eSource, Control::eFeatureSourceNone);

    fresh.SetFnu(L"sip:alice@corp.example;kelvane-zj-fnu=call-park");
    EXPECT_EQ(fresh.m_sFnu, L"call-park");
    fresh.SetFnu(L"call-park");
    EXPECT_EQ(fresh.m_sFnu, L"call-park");

    fresh.SetAttributeValue(L"kelvane-zj-action", L"on");
    fresh.SetAttributeValue(L"kelvane-zj-action", L"off");
    EXPECT_EQ(fresh.m_AttributeList.GetSize(), 1u);
    EXPECT_EQ(fresh.GetActionAttributeValue(), L"off");

    CBaseFeature both = ModelFeature(L"x", {{L"kelvane-zj-destination", L"567"}, {L"kelvane-zj-extension", L""}});
    EXPECT_EQ(both.GetDestinationAttributeValue(), L"");
    CBaseFeature destinationOnly = ModelFeature(L"x", {{L"kelvane-zj-destination", L"567"}});
    EXPECT_EQ(destinationOnly.GetDestinationAttributeValue(), L"567");

    // Assignment and copying keep the target's signal interface and feature URI.
    CFeatureFacade facade;
    CBaseFeature target;
    target.Initialize(&facade);
    target.m_sFeatureURI = L"kept";
    CBaseFeature source = ModelFeature(L"sac", {{L"kelvane-zj-action", L"on"}});
    source.m_sFeatureURI = L"other";
    source.m_nSessionId = 4;
    source.m_eSource = Control::eFeatureSourceHome;
    target = source;
    EXPECT_EQ(target.m_sFnu, L"sac");
    EXPECT_EQ(target.m_nSessionId, 4);
    EXPECT_EQ(target.m_eSource, Control::eFeatureSourceHome);
    EXPECT_EQ(target.m_sFeatureURI, L"kept");
    EXPECT_EQ(target.GetSignalInterface(), &facade);
    CBaseFeature copy(target);
    EXPECT_TRUE(copy.m_sFeatureURI.IsEmpty());
    EXPECT_EQ(copy.GetSignalInterface(), nullptr);
    EXPECT_EQ(copy.m_sFnu, L"sac");
}

// ---- invocation ------------------------------------------------------------------------------

class FeatureInvocationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        feature.SetFnu(L"call-forwarding-all");
        feature.SetAttributeValue(L"kelvane-zj-action", L"on");
        feature.SetAttributeValue(L"kelvane-zj-destination", L"567");
        feature.SetAddress(L"bob");
        feature.m_sUserURI = kUserUri;
        feature.Initialize(&facade);
        feature.SetObserver(&observer);
    }
    template <typename Event> void Deliver(Event event)
    {
        event.lineId = feature.m_nSessionId;
        feature.OnSignalingEvent(&event);
    }

    RuntimeTest::CConfigHome config;
    CFeatureFacade facade;
    CObserver observer;
    CClockedFeature feature;
};

TEST_F(FeatureInvocationTest, SuccessTakesTheActionAndEndsTheCall)
{
    ASSERT_EQ(feature.Invoke(), eRC_IN_PROGRESS);
    EXPECT_EQ(feature.m_nSessionId, 7);
    EXPECT_TRUE(feature.IsInvocationTimerRunning());
    Deliver(Msg::CSignalRemoteAlertEvent());
    EXPECT_EQ(feature.m_sState, L"pending");
    Deliver(Msg::CSignalRemoteConnectEvent());
    EXPECT_EQ(feature.m_sState, L"on");
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(feature.m_nSessionId, -1);
    EXPECT_EQ(observer.calls, (std::vector<std::string>{"in progress call-forwarding-all pending bob",
                                                        "successful call-forwarding-all on bob -1"}));
    EXPECT_EQ(facade.calls,
              (std::vector<std::string>{
                  "InvokeFeature sip:alice@corp.example;kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=on;"
                  "kelvane-zj-destination=567",
                  "EndSession 7"}));
}

TEST_F(FeatureInvocationTest, SessionFeatureKeepsItsCallAndStateFromActionCanBeOff)
{
    feature.m_bCreatesSession = true;
    feature.m_bStateFromAction = false;
    feature.Invoke();
    Deliver(Msg::CSignalRemoteMediaOfferEvent());
    EXPECT_EQ(feature.m_sState, L"off");
    EXPECT_EQ(feature.m_nSessionId, 7);
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(facade.calls.size(), 1u);
}

TEST_F(FeatureInvocationTest, ErrorReportsCodeOneWhateverTheServerSaid)
{
    feature.Invoke();
    Msg::CSignalRemoteErrorEvent error;
    error.responseCode = 486;
    Deliver(error);
    EXPECT_EQ(feature.m_sState, L"off");
    EXPECT_EQ(feature.m_nSessionId, -1);
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(observer.calls, std::vector<std::string>{"failed call-forwarding-all off bob 1 -1"});
}

TEST_F(FeatureInvocationTest, DisconnectResetsTheLineOnly)
{
    feature.m_sState = L"pending";
    feature.Invoke();
    Deliver(Msg::CSignalRemoteDisconnectEvent());
    EXPECT_EQ(feature.m_nSessionId, -1);
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(feature.m_sState, L"pending");
    EXPECT_TRUE(observer.calls.empty());
}

TEST_F(FeatureInvocationTest, RefusedPlacementAndMissingInterfaceFail)
{
    facade.nextLine = -1;
    EXPECT_EQ(feature.Invoke(), eRC_FAILED);
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(feature.m_sState, L"off");
    EXPECT_EQ(feature.CancelInvoke(), 1);

    CBaseFeature bare = ModelFeature(L"sac");
    EXPECT_EQ(bare.Invoke(), eRC_FAILED);
}

TEST_F(FeatureInvocationTest, CancelEndsTheCallButTheTimeOutStillReportsOnce)
{
    Config::CConfigurationManager::Instance()->SetParameter(Config::eZTFFeatureTimeoutValue, 30);
    feature.Invoke();
    Deliver(Msg::CSignalRemoteAlertEvent());
    EXPECT_EQ(feature.CancelInvoke(), 0);
    EXPECT_EQ(feature.m_sState, L"off");
    EXPECT_EQ(feature.m_nSessionId, -1);
    EXPECT_TRUE(feature.IsInvocationTimerRunning());
    feature.now += 29;
    EXPECT_FALSE(feature.HasFeatureInvocationTimedout());
    feature.now += 1;
    EXPECT_TRUE(feature.HasFeatureInvocationTimedout());
    EXPECT_FALSE(feature.HasFeatureInvocationTimedout());
    EXPECT_FALSE(feature.IsInvocationTimerRunning());
    EXPECT_EQ(facade.calls.back(), "EndSession 7");
}

TEST_F(FeatureInvocationTest, InvokeWithAttributesReplacesThem)
{
    Utils::CArray<Msg::CZTFFeatureAttribute> attributes;
    Msg::CZTFFeatureAttribute off;
    off.name = L"kelvane-zj-action";
    off.value = L"off";
    attributes.Add(off);
    feature.Invoke(attributes);
    EXPECT_EQ(feature.m_AttributeList.GetSize(), 1u);
    EXPECT_EQ(facade.calls.front(),
              "InvokeFeature sip:alice@corp.example;kelvane-zj-fnu=call-forwarding-all;kelvane-zj-action=off");
}

// ---- the built-in table ----------------------------------------------------------------------

struct RepositoryRow {
    const wchar_t* fnu;
    const wchar_t* category;
    const wchar_t* type;
    int priority;
    bool createsSession;
    std::vector<const wchar_t*> required;
};

const std::vector<RepositoryRow>& TableRows()
{
    static const std::vector<RepositoryRow> rows = {
#define ZTF_FEATURE(fnu, category, type, priority, createsSession, ...) \
    {fnu, category, type, priority, createsSession, {__VA_ARGS__}},
#include "manager/ztf/FeatureRepository.def"
#undef ZTF_FEATURE
    };
    return rows;
}

TEST(FeatureRepository, HoldsEveryRowAndOnlyItsFields)
{
    Control::CZTFFeatureRepository repository;
    repository.Create();
    repository.Create();
    const auto& rows = TableRows();
    ASSERT_EQ(rows.size(), 23u);
    ASSERT_EQ(repository.GetSize(), 23u);
    for (unsigned int i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(RuntimeTest::Narrow(rows[i].fnu));
        const Msg::CZTFFeature& record = repository[i];
        EXPECT_EQ(record.m_sFnu, rows[i].fnu);
        EXPECT_EQ(record.m_sCategory, rows[i].category);
        EXPECT_EQ(record.m_sType, rows[i].type);
        EXPECT_EQ(record.m_nOrderPriority, rows[i].priority);
        EXPECT_EQ(record.m_bCreatesSession, rows[i].createsSession);
        ASSERT_EQ(record.m_sRequiredAttributeList.GetSize(), rows[i].required.size());
        for (unsigned int a = 0; a < rows[i].required.size(); ++a)
            EXPECT_EQ(record.m_sRequiredAttributeList[a], rows[i].required[a]);
        EXPECT_TRUE(record.m_sState.IsEmpty());
        EXPECT_FALSE(record.m_bLocationSpecified);
        EXPECT_EQ(record.m_nFeatureSource, -1);
        EXPECT_EQ(record.m_AttributeList.GetSize(), 0u);
        EXPECT_EQ(repository.FindFeature(rows[i].fnu), &repository[i]);
    }
    // Rows without required attributes do not inherit the row before them.
    for (const wchar_t* bare : {L"call-pickup", L"mct", L"mct-cancel", L"extend-call", L"auto-intercom"})
        EXPECT_EQ(repository.FindFeature(bare)->m_sRequiredAttributeList.GetSize(), 0u);
}

TEST(FeatureRepository, LookUpIsExact)
{
    Control::CZTFFeatureRepository repository;
    repository.Create();
    EXPECT_EQ(repository.FindFeature(L"call-park"), &repository[3]);
    EXPECT_EQ(repository.FindFeature(L"Call-Park"), nullptr);
    EXPECT_EQ(repository.FindFeature(L""), nullptr);
    EXPECT_EQ(repository.FindFeature(L"group-call-pickup"), nullptr);
}

TEST(FeatureRepository, PopulatesOnlyThePresentationData)
{
    Control::CZTFFeatureRepository repository;
    repository.Create();
    CBaseFeature intercom = ModelFeature(L"dial-intercom", {{L"kelvane-zj-dial-code", L"12"}});
    intercom.m_sRequiredAttributeList.Add(L"a");
    intercom.m_sRequiredAttributeList.Add(L"b");
    intercom.m_sState = L"on";
    intercom.m_sLabel = L"Intercom";
    repository.PopulateFeatureInfo(intercom);
    ASSERT_EQ(intercom.m_sRequiredAttributeList.GetSize(), 1u);
    EXPECT_EQ(intercom.m_sRequiredAttributeList[0], L"kelvane-zj-dial-code");
    EXPECT_EQ(intercom.m_sType, L"complex");
    EXPECT_EQ(intercom.m_sCategory, L"call initiation");
    EXPECT_EQ(intercom.m_nOrderPriority, 10);
    EXPECT_TRUE(intercom.m_bCreatesSession);
    EXPECT_EQ(intercom.m_sState, L"on");
    EXPECT_EQ(intercom.m_sLabel, L"Intercom");
    EXPECT_EQ(intercom.GetAttributeValue(L"kelvane-zj-dial-code"), L"12");

    CBaseFeature unknown = ModelFeature(L"group-call-pickup");
    unknown.m_sType = L"mine";
    repository.PopulateFeatureInfo(unknown);
    EXPECT_EQ(unknown.m_sType, L"mine");
    EXPECT_EQ(unknown.m_nOrderPriority, -1);
}

// ---- the feature list ------------------------------------------------------------------------

CBaseFeature At(const wchar_t* fnu, const wchar_t* address, const wchar_t* state = L"off")
{
    CBaseFeature feature = ModelFeature(fnu);
    feature.SetAddress(address);
    feature.m_sState = state;
    return feature;
}

TEST(FeatureList, AddUpdatesBySameFnuAndAddressUnlessForced)
{
    Control::CZTFFeatureList list;
    CFeatureFacade facade;
    CBaseFeature first = At(L"sac", L"bob");
    list.AddFeature(first, false);
    list[0].Initialize(&facade);
    list[0].m_sFeatureURI = L"kept";
    CBaseFeature other = At(L"sac", L"carol");
    list.AddFeature(other, false);
    ASSERT_EQ(list.GetSize(), 2u);

    CBaseFeature update = At(L"sac", L"bob", L"on");
    list.AddFeature(update, false);
    ASSERT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(list[0].m_sState, L"on");
    EXPECT_EQ(list[0].m_sFeatureURI, L"kept");
    EXPECT_EQ(list[0].GetSignalInterface(), &facade);

    list.AddFeature(update, true);
    EXPECT_EQ(list.GetSize(), 3u);
}

TEST(FeatureList, HomeMessageWaitingIsKnownByAddressAlone)
{
    Control::CZTFFeatureList list;
    CBaseFeature unaddressed = At(L"mwi-a", L"");
    unaddressed.m_nFeatureSource = 1;
    list.AddFeature(unaddressed, false);
    CBaseFeature box = At(L"mwi-a", L"box1");
    box.m_nFeatureSource = 1;
    list.AddFeature(box, false);
    ASSERT_EQ(list.GetSize(), 2u);

    CBaseFeature renamed = At(L"mwi-b", L"box1", L"on");
    renamed.m_nFeatureSource = 1;
    list.AddFeature(renamed, false);
    ASSERT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(list[1].m_sFnu, L"mwi-b");
    // An entry without an address is never found this way: a second empty one is new.
    CBaseFeature unaddressedAgain = At(L"mwi-a", L"");
    unaddressedAgain.m_nFeatureSource = 1;
    list.AddFeature(unaddressedAgain, false);
    EXPECT_EQ(list.GetSize(), 3u);
}

TEST(FeatureList, LookUpsReturnTheFirstMatch)
{
    Control::CZTFFeatureList list;
    CBaseFeature parked = At(L"call-park", L"");
    parked.m_nSessionId = 5;
    parked.m_nLocation = 3;
    parked.m_bLocationSpecified = true;
    list.AddFeature(parked, true);
    CBaseFeature busy = ModelFeature(L"busy-indicator", {{L"kelvane-zj-destination", L"111"}, {L"kelvane-zj-extension", L"222"}});
    list.AddFeature(busy, true);
    CBaseFeature intercom = ModelFeature(L"dial-intercom", {{L"kelvane-zj-group", L"g1"}, {L"kelvane-zj-dial-code", L"7"}});
    list.AddFeature(intercom, true);
    CBaseFeature secondPark = At(L"call-park", L"x");
    secondPark.m_nLocation = 9;
    secondPark.m_bLocationSpecified = true;
    list.AddFeature(secondPark, true);

    EXPECT_EQ(list.FindFeature(5), &list[0]);
    EXPECT_EQ(list.FindFeature(-1), &list[1]); // first without a running invocation
    EXPECT_EQ(list.FindFeature(Utils::CStringW(L"call-park")), &list[0]);
    EXPECT_EQ(list.FindFeature(L"busy-indicator", L"222"), &list[1]);
    EXPECT_EQ(list.FindFeature(L"busy-indicator", L"111"), nullptr);
    EXPECT_EQ(list.FindFeature(L"dial-intercom", L"g1", L"7"), &list[2]);
    EXPECT_EQ(list.FindFeature(L"dial-intercom", L"g1", L""), nullptr);
    EXPECT_EQ(list.FindFeatureByGroup(L"dial-intercom", L"g1"), &list[2]);
    EXPECT_EQ(list.FindFeatureByAddress(L"call-park", L"x"), &list[3]);
    EXPECT_EQ(list.FindFeatureByLocation(9), &list[3]);
    EXPECT_EQ(list.FindFeatureByLocation(-1), &list[1]); // first without a location

    CBaseFeature probe = At(L"call-park", L"x");
    EXPECT_EQ(list.FindFeatureIndex(probe), 0);
    EXPECT_EQ(list.FindFeatureIndexByAddress(probe), 3);
    EXPECT_EQ(list.FindFeatureIndexByLocation(probe), 0); // no location: first of the FNU
    probe.m_nLocation = 9;
    probe.m_bLocationSpecified = true;
    EXPECT_EQ(list.FindFeatureIndexByLocation(probe), 3);
    probe.m_nLocation = 4;
    EXPECT_EQ(list.FindFeatureIndexByLocation(probe), -1);
}

TEST(FeatureList, UpdateSourcesAndReset)
{
    Control::CZTFFeatureList list;
    for (auto [fnu, source] : std::vector<std::pair<const wchar_t*, Control::etFEATURE_SOURCE>>{
             {L"a", Control::eFeatureSourceButtons},
             {L"b", Control::eFeatureSourceButtons},
             {L"c", Control::eFeatureSourceHome},
             {L"d", Control::eFeatureSourceButtons},
             {L"e", Control::eFeatureSourceNone}}) {
        CBaseFeature feature = At(fnu, fnu);
        feature.m_eSource = source;
        list.AddFeature(feature, false);
    }
    EXPECT_EQ(list.CountAllFromSource(Control::eFeatureSourceButtons), 3);
    list.RemoveAllFromSource(Control::eFeatureSourceButtons);
    ASSERT_EQ(list.GetSize(), 2u);
    EXPECT_EQ(list[0].m_sFnu, L"c");
    EXPECT_EQ(list[1].m_sFnu, L"e");

    CBaseFeature absent = At(L"zz", L"");
    EXPECT_FALSE(list.UpdateFeature(absent));
    EXPECT_EQ(list.GetSize(), 2u);
    CBaseFeature changed = At(L"e", L"new", L"on");
    EXPECT_TRUE(list.UpdateFeature(changed));
    EXPECT_EQ(list[1].m_sState, L"on");
    EXPECT_EQ(list[1].m_sAddress, L"new");

    list.Reset();
    EXPECT_EQ(list.FindFeature(Utils::CStringW(L"e")), nullptr);
    EXPECT_EQ(list.FindFeature(-1), nullptr);
    EXPECT_EQ(list.FindFeatureByLocation(-1), nullptr);
    EXPECT_EQ(list.FindFeatureIndex(changed), -1);
}

} // namespace
