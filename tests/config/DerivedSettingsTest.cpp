// Settings computed from several parameters: controllers in use and by precedence, server address
// lists, the user's identities, SRTP, switches, bit rate, port ranges, and the feature labels that
// the profile-server adaptor reapplies.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ConfigTestSupport.h"
#include "config/ConfigurationManager.h"
#include "config/SipConfigParameter.h"

using Config::CConfigurationManager;
using Config::CSipConfigParameter;
using ConfigTest::CFakeAdaptor;
using ConfigTest::CTempHome;

namespace {

// Runs the singleton configuration manager through its public calls and compares settings worked
// out from several parameters with literal results. Most tests begin with Start, which registers
// two fake adaptors and initialises the manager; Set then stores raw values and the getters under
// test combine them. The label adaptor is called by the manager and calls back into it for the
// list, so control passes through the manager twice in one call. TearDown destroys the singleton
// after each test, so values stored by one test do not reach the next.
std::wstring W(const Utils::CStringW& text) { return static_cast<const wchar_t*>(text); }

// The profile-server adaptor as the manager sees it: it reads the labels back through the
// manager, as the real one does, while the manager holds its store lock.
class CLabelsAdaptor : public CFakeAdaptor, public IFeatureLabelsAdaptor {
public:
    CLabelsAdaptor() : CFakeAdaptor(L"rdx", eRDX, false, false) {}
    int UpdatePhoneFeatureLabels() override
    {
        ++calls;
        // The count comes from the manager's own reading of the stored text, so "a=1;b=2" gives 2
        // here. A manager that could not be re-entered from this call would hang or fail at this
        // point.
        Config::CResourceInfoList items;
        CConfigurationManager::Instance()->GetResourceList(Config::ePersonalLabels, items);
        labels = static_cast<int>(items.GetSize());
        return result;
    }

    // Whether the adaptor reports itself initialised.
    void SetInitialized(bool on) { m_bAdaptorInitialized = on; }
    // Atomic because two caller threads enter UpdatePhoneFeatureLabels at once in the threaded
    // test.
    std::atomic<int> calls{0};
    // Starts at -1 so that "never called" differs from "called and found no labels".
    std::atomic<int> labels{-1};
    // A plain int read by the caller threads, so a test sets it only while none of them is
    // running.
    int result = 0;
};

// Owns the adaptors as members and hands the manager their addresses, so the manager has to be
// gone before the fixture is destroyed.
class DerivedSettings : public ::testing::Test {
protected:
    // The manager is shut down and destroyed first and the adaptors are joined afterwards. All
    // three are joined whatever the test registered, so Join must also work on an adaptor the
    // manager never saw.
    void TearDown() override
    {
        if (manager != nullptr) {
            manager->Terminate();
            CConfigurationManager::Destroy();
        }
        rdx.Join();
        plainRdx.Join();
        local.Join();
    }
    // Registers exactly one of the two eRDX adaptors, followed by the local one, and initialises
    // last so that both are known by then. A failed ASSERT returns from this helper alone; the
    // test body still goes on.
    void Start(bool withLabels = true)
    {
        manager = CConfigurationManager::Instance();
        ASSERT_TRUE(manager->AddAdaptor(withLabels ? static_cast<IConfigDataAdaptor*>(&rdx) : &plainRdx));
        ASSERT_TRUE(manager->AddAdaptor(&local));
        ASSERT_TRUE(manager->Initialize());
    }
    // Writes as the application unless a source is named. The cast is there because the
    // application's write source is a separate constant, not a value of etDataSource.
    void Set(int id, const wchar_t* value, etDataSource source = static_cast<etDataSource>(Config::kInternalWriteSource))
    {
        // SetParameter answers 0 on success; the id and value are printed on failure because many
        // calls share this line.
        ASSERT_EQ(manager->SetParameter(id, Utils::CStringW(value), source), 0) << id << " " << value;
    }
    void Set(int id, int value) { ASSERT_EQ(manager->SetParameter(id, value), 0) << id << " " << value; }

    // Declared first, so it is built before the adaptors and destroyed after them.
    CTempHome home;
    CLabelsAdaptor rdx;
    // Same name and source as the label adaptor but without IFeatureLabelsAdaptor, so a test can
    // tell a missing interface from a missing adaptor.
    CFakeAdaptor plainRdx{L"rdx", eRDX, false, false};
    CFakeAdaptor local{L"LocalData", eCONFIG_XML, true, true};
    CConfigurationManager* manager = nullptr;
};

TEST_F(DerivedSettings, ControllerInUseAndPermanentListByPrecedence)
{
    Start();
    Utils::CArray<CSipConfigParameter> inUse;
    // The stale entry shows that GetSipParameters replaces the contents of the array instead of
    // adding to them: the size is 1 afterwards, not 2.
    inUse.Add(CSipConfigParameter(L"stale.test"));
    EXPECT_EQ(manager->GetSipParameters(inUse), 0);
    ASSERT_EQ(inUse.GetSize(), 1u);
    // With no controller set the result is one placeholder entry, not an empty list, and the call
    // still returns 0.
    EXPECT_EQ(W(inUse[0].GetProxyServer()), L"0.0.0.0");
    EXPECT_EQ(static_cast<int>(inUse[0].GetDataSource()), Config::kInternalWriteSource);
    EXPECT_EQ(W(manager->GetCurrentServerAddress()), L"0.0.0.0");

    // The transport name is accepted in capitals here. The port and transport go into the entry,
    // while GetCurrentServerAddress returns the host alone.
    Set(Config::eSipProxyServerInUse, L"sip.corp.test:5070;transport=TCP");
    EXPECT_EQ(manager->GetSipParameters(inUse), 0);
    ASSERT_EQ(inUse.GetSize(), 1u);
    EXPECT_EQ(inUse[0].GetTransportPort(), 5070);
    EXPECT_EQ(inUse[0].GetTransportType(), eTransportTCP);
    EXPECT_EQ(W(manager->GetCurrentServerAddress()), L"sip.corp.test");

    // Precedence of the list: the application 9, the XML file 6, DHCP 3. A host seen at a higher
    // precedence hides its later entries whatever their port or transport; hosts compare exactly.
    Set(Config::ePermSipControllerList, L"a.test:5070;transport=tcp, b.test,A.test", eCONFIG_XML);
    Set(Config::ePermSipControllerList, L"a.test:5080;transport=udp,c.test;transport=udp", eDHCP);
    // Traced by precedence: the application gives b.test:5090; the XML file adds a.test:5070,
    // loses b.test and adds A.test, which differs in case; DHCP loses a.test although its port and
    // transport differ, and adds c.test.
    Set(Config::ePermSipControllerList, L"b.test:5090");
    Utils::CArray<CSipConfigParameter> perm;
    perm.Add(CSipConfigParameter(L"stale.test"));
    EXPECT_EQ(manager->GetPermSipParameters(perm), 0);
    EXPECT_EQ(W(CSipConfigParameter::GetParameterString(perm)),
              L"b.test:5090,a.test:5070;transport=tcp,A.test,c.test;transport=udp");
    ASSERT_EQ(perm.GetSize(), 4u);
    // Each entry keeps the source it came from. The application's entry is reported as eINTERNAL,
    // not as the constant it was written with.
    const etDataSource sources[] = {eINTERNAL, eCONFIG_XML, eCONFIG_XML, eDHCP};
    for (unsigned int i = 0; i < 4; ++i)
        EXPECT_EQ(perm[i].GetDataSource(), sources[i]) << i;

    // The list form written back reads back as the same entries.
    const Utils::CStringW text = CSipConfigParameter::GetParameterString(perm);
    Set(Config::ePermSipControllerList, static_cast<const wchar_t*>(text));
    // The other two sources are cleared so that the written text stands alone. Otherwise a host
    // lost in the round trip could be filled in again from the XML or DHCP value and the
    // comparison would still hold.
    ASSERT_EQ(manager->ClearParameterFromSource(Config::ePermSipControllerList, eCONFIG_XML), 0);
    ASSERT_EQ(manager->ClearParameterFromSource(Config::ePermSipControllerList, eDHCP), 0);
    EXPECT_EQ(manager->GetPermSipParameters(perm), 0);
    EXPECT_EQ(W(CSipConfigParameter::GetParameterString(perm)), W(text));
}

TEST_F(DerivedSettings, ServerAddressListsRoundTrip)
{
    Start();
    EXPECT_FALSE(manager->IsServerAddressAvailable(Config::eConfigurationServerInUse));
    EXPECT_TRUE(W(manager->GetFirstServerAddress(Config::ePresenceServerList)).empty());

    Utils::CArray<Utils::CTransportAddress> written;
    written.Add(Utils::CTransportAddress(L"cfg1.test", 8443));
    written.Add(Utils::CTransportAddress(L"10.0.0.2", 0));
    EXPECT_EQ(manager->SetServerAddresses(Config::ePresenceServerList, written), 0);
    EXPECT_EQ(W(manager->GetStringParameter(Config::ePresenceServerList, L"")), L"cfg1.test:8443,10.0.0.2");

    Utils::CArray<Utils::CTransportAddress> read;
    // Unlike the controller lists above, GetServerAddresses appends: the entry already present
    // stays first and the two that were read follow it.
    read.Add(Utils::CTransportAddress(L"kept.test", 1));
    EXPECT_EQ(manager->GetServerAddresses(Config::ePresenceServerList, read), 0);
    ASSERT_EQ(read.GetSize(), 3u);
    EXPECT_EQ(W(read[0]), L"kept.test:1");
    EXPECT_TRUE(read[1] == written[0]);
    EXPECT_TRUE(read[2] == written[1]);
    EXPECT_TRUE(manager->GetFirstServerAddress(Config::ePresenceServerList) == written[0]);
    EXPECT_TRUE(manager->IsServerAddressAvailable(Config::ePresenceServerList));

    // A host holding a list separator would read back as other servers: refused, nothing written.
    Utils::CArray<Utils::CTransportAddress> hostile;
    hostile.Add(Utils::CTransportAddress(L"a.test,evil.test", 0));
    // 12 is the refusal code. The list stored earlier must survive both refusals, which the string
    // comparison below checks.
    EXPECT_EQ(manager->SetServerAddresses(Config::ePresenceServerList, hostile), 12);
    hostile[0] = Utils::CTransportAddress(L"a.test;evil.test", 0);
    EXPECT_EQ(manager->SetServerAddresses(Config::ePresenceServerList, hostile), 12);
    EXPECT_EQ(W(manager->GetStringParameter(Config::ePresenceServerList, L"")), L"cfg1.test:8443,10.0.0.2");

    // Placeholders and empty items do not count as a server; ";" separates like ",".
    Set(Config::ePresenceServerList, L"0.0.0.0; ;,0.0.0.0:5060");
    EXPECT_FALSE(manager->IsServerAddressAvailable(Config::ePresenceServerList));
    // One real host among placeholders is enough to count as available. GetFirstServerAddress does
    // not skip the placeholder, so the two calls can disagree about the same list.
    Set(Config::ePresenceServerList, L"0.0.0.0;pres.test:5061");
    EXPECT_TRUE(manager->IsServerAddressAvailable(Config::ePresenceServerList));
    EXPECT_EQ(W(manager->GetFirstServerAddress(Config::ePresenceServerList)), L"0.0.0.0");
}

TEST_F(DerivedSettings, AddressesMatchedAgainstTheUsersIdentities)
{
    Start();
    // Nothing configured yet: an empty address must not pass for the user.
    EXPECT_FALSE(manager->AddressMatchesLocalUserIdentities(L""));

    Set(Config::eSipUserAccount, L"sip:4805551234@corp.test");
    Set(Config::eShortFormUserId, L"sip:5551234@corp.test");
    Set(Config::eLongFormUserId, L"sip:+14805551234@corp.test");
    Msg::CCapabilitiesUpdatedEvent capabilities;
    // The fourth identity comes in through the capabilities event, not through a parameter.
    capabilities.e164UserID = L"tel:+14805551234";
    manager->ProcessCapabilitiesUpdatedEvent(&capabilities);
    // The user name is the part of the account between "sip:" and "@".
    EXPECT_EQ(W(manager->GetCurrentUserName()), L"4805551234");

    // The account counts by its bare user name, so "4805551234" matches but the full account
    // address does not. "1234" passes as the tail of a known number, while "48055512340" has a
    // digit too many and "5551235" ends differently. The scheme is compared with case, so "SIP:"
    // fails.
    const struct {
        const wchar_t* address;
        bool match;
    } cases[] = {
        {L"sip:5551234@corp.test", true},     {L"sip:+14805551234@corp.test", true},
        {L"4805551234", true},                {L"tel:+14805551234", true},
        {L"1234", true},                      {L"SIP:5551234@corp.test", false},
        {L"sip:4805551234@corp.test", false}, {L"48055512340", false},
        {L"", false},                         {L"5551235", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manager->AddressMatchesLocalUserIdentities(c.address), c.match) << W(c.address);
}

TEST_F(DerivedSettings, SrtpSwitchesAndBitRate)
{
    Start();
    // A 9 anywhere in the list makes IsNoneSRTPInCfg true. IsSRTPCapable needs a list without 9
    // and transport 2 as well: "1,2" is capable with transport 2 but not with 1. Repeated values
    // are dropped, empty items are skipped and an item that is not a number becomes -1.
    const struct {
        const wchar_t* encryption;
        int transport;
        bool noneAllowed;
        bool capable;
        std::vector<int> crypto;
    } cases[] = {
        {L"9", 2, true, false, {9}},
        {L"1,2,9", 2, true, false, {1, 2, 9}},
        {L"1, 1,2", 2, false, true, {1, 2}},
        {L"1,2", 1, false, false, {1, 2}},
        {L"2;x,,2", 2, false, true, {-1, 2}}, // only "," separates; "2;x" is not a number
    };
    for (const auto& c : cases) {
        Set(Config::eMediaEncryptionParameters, c.encryption);
        Set(Config::eSipSignalTransportType, c.transport);
        EXPECT_EQ(manager->IsNoneSRTPInCfg(), c.noneAllowed) << W(c.encryption);
        EXPECT_EQ(manager->IsSRTPCapable(), c.capable) << W(c.encryption);
        Utils::CArray<int> crypto;
        EXPECT_EQ(manager->GetSRTPCrypto(Config::eMediaEncryptionParameters, crypto), 0);
        // Copied into a vector so that the lists can be compared, and printed on a mismatch, as a
        // whole.
        std::vector<int> got;
        for (unsigned int i = 0; i < crypto.GetSize(); ++i)
            got.push_back(crypto[i]);
        EXPECT_EQ(got, c.crypto) << W(c.encryption);
    }
    // The output is appended to, without repeating a value it already holds.
    Set(Config::eMediaEncryptionParameters, L"1,2");
    Utils::CArray<int> crypto;
    // The 2 already held is not added again, so "1,2" contributes only the 1, which lands after
    // it.
    crypto.Add(2);
    manager->GetSRTPCrypto(Config::eMediaEncryptionParameters, crypto);
    ASSERT_EQ(crypto.GetSize(), 2u);
    EXPECT_EQ(crypto[1], 1);

    // Lambdas without captures convert to plain function pointers, which lets one loop drive four
    // differently named getters.
    const struct {
        int admin;
        int user;
        bool (*get)(CConfigurationManager*);
    } switches[] = {
        {Config::eEnableVideo, Config::eUserEnableVideo, [](CConfigurationManager* m) { return m->IsVideoEnabled(); }},
        {Config::eEnableBriskoPortal, Config::eUserEnableBriskoPortal,
         [](CConfigurationManager* m) { return m->IsBriskoPortalEnabled(); }},
        {Config::eEnableWebDialIE, Config::eUserEnableWebDialIE,
         [](CConfigurationManager* m) { return m->IsIEC2DEnabled(); }},
        {Config::eEnableWebDialFirefox, Config::eUserEnableWebDialFirefox,
         [](CConfigurationManager* m) { return m->IsFFC2DEnabled(); }},
    };
    for (const auto& s : switches) {
        // Goes through all four combinations; only 1 and 1 may give true, so neither the
        // administrator nor the user can switch a feature on alone.
        for (int admin = 0; admin <= 1; ++admin)
            for (int user = 0; user <= 1; ++user) {
                Set(s.admin, admin);
                Set(s.user, user);
                EXPECT_EQ(s.get(manager), admin == 1 && user == 1) << s.admin << " " << admin << user;
            }
    }

    // Bit rates in kbit/s as the media session takes them.
    Set(Config::eSessionMaxBitRate, 240000);
    // A user value of 0 means no limit from the user, so the administrator's value applies.
    // Otherwise the smaller of the two wins: 1920 against 240000 gives 1920, and 300000 gives
    // 240000.
    Set(Config::eUserSessionMaxBitRate, 0);
    EXPECT_EQ(manager->GetSessionMaxBitRate(), 240000);
    Set(Config::eUserSessionMaxBitRate, 1920);
    EXPECT_EQ(manager->GetSessionMaxBitRate(), 1920);
    Set(Config::eUserSessionMaxBitRate, 300000);
    EXPECT_EQ(manager->GetSessionMaxBitRate(), 240000);
    // Zero from the administrator is not read as "no limit": the result is 0 even though the user
    // still asks for 300000.
    Set(Config::eSessionMaxBitRate, 0);
    EXPECT_EQ(manager->GetSessionMaxBitRate(), 0);
}

TEST_F(DerivedSettings, PortRangesSplitForVideo)
{
    Start();
    // With video on, audio takes the lower half and video starts right after it: 5004 with 40
    // gives 5004 and 5024, 20 ports each. An odd range loses a port, 33 halving to 16. In the last
    // row 40000 + 32255 = 72255 exceeds 65535, so there is no video range, yet audio still gets
    // only its half.
    const struct {
        int low, range, video;
        uint16_t audioLow, audioRange;
        bool hasVideo;
        uint16_t videoLow, videoRange;
    } cases[] = {
        {5004, 40, 1, 5004, 20, true, 5024, 20},
        {5004, 32, 1, 5004, 16, true, 5020, 16},
        {5004, 33, 1, 5004, 16, true, 5020, 16},
        {5004, 40, 0, 5004, 40, false, 0, 0},
        {40000, 64511, 1, 40000, 32255, false, 0, 0}, // video would start past the last port
    };
    for (const auto& c : cases) {
        Set(Config::eRtpPortLow, c.low);
        Set(Config::eRtpPortRange, c.range);
        Set(Config::eEnableVideo, c.video);
        // Zeroed in each round so that the values read back at the end come from this case and not
        // from the one before.
        Set(Config::eVideoRtpPortLow, 0);
        Set(Config::eVideoRtpPortRange, 0);
        // 7 is a marker: a getter that returns false must leave its outputs as they were.
        uint16_t low = 7;
        uint16_t range = 7;
        ASSERT_TRUE(manager->GetAudioRTPPorts(low, range)) << c.low << "/" << c.range;
        EXPECT_EQ(low, c.audioLow);
        EXPECT_EQ(range, c.audioRange);
        low = range = 7;
        EXPECT_EQ(manager->GetVideoRTPPorts(low, range), c.hasVideo) << c.low << "/" << c.range;
        EXPECT_EQ(low, c.hasVideo ? c.videoLow : 7);
        EXPECT_EQ(range, c.hasVideo ? c.videoRange : 7);
        // The computed video range is also stored in the parameters by the calls above; without a
        // video range both stay 0.
        EXPECT_EQ(manager->GetIntParameter(Config::eVideoRtpPortLow, -1), c.videoLow);
        EXPECT_EQ(manager->GetIntParameter(Config::eVideoRtpPortRange, -1), c.videoRange);
    }

    // The administrator's range is raised to the smallest allowed and the video half follows.
    Set(Config::eEnableVideo, 1);
    // False reports that the request was adjusted, not that it was dropped: 6000 is stored with
    // the range raised from 10 to 32, and video gets 6000 + 16 = 6016 with 16 ports.
    EXPECT_FALSE(manager->SetAdminRTPPorts(6000, 10));
    EXPECT_EQ(manager->GetIntParameter(Config::eRtpPortLow, -1), 6000);
    EXPECT_EQ(manager->GetIntParameter(Config::eRtpPortRange, -1), 32);
    EXPECT_EQ(manager->GetIntParameter(Config::eVideoRtpPortLow, -1), 6016);
    EXPECT_EQ(manager->GetIntParameter(Config::eVideoRtpPortRange, -1), 16);

    uint16_t low = 0;
    uint16_t range = 0;
    // Without a user override signalling gets the defaults, 1024 with 64511, which add up to
    // 65535.
    EXPECT_TRUE(manager->GetSignalingPorts(low, range));
    EXPECT_EQ(low, 1024);
    EXPECT_EQ(range, 64511);
    // The user's own range: signalling takes the lower half, audio the upper, video half of that.
    Set(Config::eUserOverridePorts, 1);
    Set(Config::eUserOverridePortLow, 1024);
    // 64512 halves to 32256, so audio starts at 1024 + 32256 = 33280 and, sharing with video,
    // keeps 16128. With video off it takes the whole upper half of 32256.
    Set(Config::eUserOverridePortRange, 64512);
    ASSERT_TRUE(manager->GetSignalingPorts(low, range));
    EXPECT_EQ(low, 1024);
    EXPECT_EQ(range, 32256);
    ASSERT_TRUE(manager->GetAudioRTPPorts(low, range));
    EXPECT_EQ(low, 33280);
    EXPECT_EQ(range, 16128);
    Set(Config::eEnableVideo, 0);
    ASSERT_TRUE(manager->GetAudioRTPPorts(low, range));
    EXPECT_EQ(low, 33280);
    EXPECT_EQ(range, 32256);
    // A range of one port halves to nothing.
    Set(Config::eUserOverridePortLow, 1);
    Set(Config::eUserOverridePortRange, 1);
    low = range = 7;
    EXPECT_FALSE(manager->GetSignalingPorts(low, range));
    EXPECT_FALSE(manager->GetAudioRTPPorts(low, range));
    EXPECT_FALSE(manager->GetVideoRTPPorts(low, range));
    EXPECT_EQ(low, 7);
    EXPECT_EQ(range, 7);
}

TEST_F(DerivedSettings, BeforeStartUpNothingPassesForASetting)
{
    // Fetches the instance without Start, so there are no adaptors and no parameters. TearDown
    // still terminates it, which therefore has to work on a manager that was never initialised.
    manager = CConfigurationManager::Instance();
    uint16_t low = 7;
    uint16_t range = 7;
    EXPECT_FALSE(manager->GetSignalingPorts(low, range));
    EXPECT_FALSE(manager->GetAudioRTPPorts(low, range));
    EXPECT_FALSE(manager->GetVideoRTPPorts(low, range));
    EXPECT_EQ(low, 7);
    EXPECT_EQ(range, 7);
    EXPECT_FALSE(manager->IsVideoEnabled());
    EXPECT_FALSE(manager->IsSRTPCapable());
    // 64 is the answer while no parameters are loaded, in contrast to the 0 given for a stored
    // limit of 0.
    EXPECT_EQ(manager->GetSessionMaxBitRate(), 64);
    EXPECT_EQ(W(manager->GetCurrentServerAddress()), L"0.0.0.0");
    Utils::CArray<CSipConfigParameter> perm;
    EXPECT_EQ(manager->GetPermSipParameters(perm), 0);
    EXPECT_TRUE(perm.IsEmpty());
    // The same code 1 comes back when the adaptor is not initialised or lacks the label interface.
    EXPECT_EQ(manager->UpdatePhoneFeatureLabels(), 1);
}

TEST_F(DerivedSettings, FeatureLabelsThroughTheProfileServer)
{
    Start();
    Set(Config::ePersonalLabels, L"a=1;b=2");
    // An arbitrary non-zero code, to show that the manager passes the adaptor's result on
    // unchanged.
    rdx.result = 5;
    EXPECT_EQ(manager->UpdatePhoneFeatureLabels(), 5);
    EXPECT_EQ(rdx.calls.load(), 1);
    EXPECT_EQ(rdx.labels.load(), 2);

    // An uninitialised adaptor is not called at all: the manager answers 1 by itself and the call
    // count stays at 1.
    rdx.SetInitialized(false);
    EXPECT_EQ(manager->UpdatePhoneFeatureLabels(), 1);
    EXPECT_EQ(rdx.calls.load(), 1);

    // Callers on other threads while the labels change: each call sees one whole value.
    rdx.SetInitialized(true);
    rdx.result = 0;
    // One value of the writer's set is in place before any caller runs, so no caller can see the old one.
    manager->SetParameter(Config::ePersonalLabels, Utils::CStringW(L"a=1"));
    std::atomic<bool> stop{false};
    // Switches between one label and three, so a list of two could only be the earlier value or a
    // mixture. The loop is bounded and also watches stop, so it ends either way.
    std::thread writer([&] {
        for (int i = 0; i < 200 && !stop; ++i)
            manager->SetParameter(Config::ePersonalLabels, Utils::CStringW(i % 2 ? L"a=1" : L"a=1,b=2,c=3"));
    });
    std::vector<std::thread> callers;
    std::atomic<int> failures{0};
    for (int t = 0; t < 2; ++t)
        callers.emplace_back([&] {
            for (int i = 0; i < 50; ++i)
                if (manager->UpdatePhoneFeatureLabels() != 0)
                    ++failures;
        });
    for (auto& c : callers)
        c.join();
    // Set only after the callers have finished, so the writer is not cut short while they still
    // read.
    stop = true;
    writer.join();
    EXPECT_EQ(failures.load(), 0);
    // One call from the start of the test plus 2 threads times 50 calls; the call made while
    // uninitialised does not count.
    EXPECT_EQ(rdx.calls.load(), 101);
    EXPECT_TRUE(rdx.labels == 1 || rdx.labels == 3);
}

TEST_F(DerivedSettings, FeatureLabelsNeedTheProfileServersInterface)
{
    // An initialised eRDX adaptor is present but does not implement the label interface, so the
    // manager has nobody to ask and answers 1.
    Start(false);
    EXPECT_EQ(manager->UpdatePhoneFeatureLabels(), 1);
}

} // namespace
