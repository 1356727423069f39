// The presence access list against the scripted profile server, the user's own button labels kept
// in PersonalLabels, and the server's volumes turned into volume requests on the bus.

#include "RDXAdaptorTestSupport.h"
#include "config/ConfigParameters.h"

using namespace rdxadaptortest;

namespace {

std::string S(const Utils::CStringW& text) { return EventLog::Narrow(text); }

// Escapes just the quote and the backslash, so a"b becomes "a\"b". Line breaks and other control
// characters pass unchanged and would not be valid in a JSON string; the text given has to be free
// of them.
std::string AccessJson(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Scripts one answer for getPermissionsType. The policy and the entries go into the XML as they
// are, so they must already be valid markup; the finished envelope is then quoted as a JSON
// string.
std::string PermissionsScript(const std::string& policy, const std::string& entries)
{
    const std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
                             "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                             "<ns1:getPermissionsTypeResponse xmlns:ns1=\"urn:rdx\"><permissionListInfo>"
                             "<defaultPolicy>" +
                             policy + "</defaultPolicy><accessControlList>" + entries +
                             "</accessControlList></permissionListInfo></ns1:getPermissionsTypeResponse>"
                             "</soapenv:Body></soapenv:Envelope>";
    return "{\"ops\": {\"getPermissionsType\": [{\"body\": \"text\", \"text\": " + AccessJson(body) + "}]}}";
}

std::string Entry(const std::string& address, const std::string& action)
{
    return "<item><address>" + address + "</address><action>" + action + "</action></item>";
}

// Runs downloads for the access-list tests and tells their end from the event log. The log is a
// fixture member, so it exists before a test creates the adaptor with Make.
class RDXAccessList : public AdaptorTest {
protected:
    // Runs one access-list download through the update thread and waits for its ended event.
    void Download()
    {
        // Counted before the start, so that the ended event of an earlier download does not
        // satisfy the wait.
        const size_t before = Ended();
        ASSERT_EQ(adaptor->BeginUpdateAccessControlList(), 0);
        ASSERT_TRUE(Eventually([&] { return Ended() > before; }));
    }
    size_t Ended()
    {
        size_t n = 0;
        // Matches the start of the line and leaves the result code behind it open, so a failed
        // download counts as ended too.
        for (const std::string& line : events.Summary())
            n += line.rfind("317 AccessControlList", 0) == 0 ? 1 : 0;
        return n;
    }
    EventLog events;
};

TEST_F(RDXAccessList, DownloadFilesEntriesAndSkipsTheRest)
{
    ASSERT_TRUE(StartServer());
    // Of the seven entries three are kept: bob twice as allowed, since "a" and "A" both count, and
    // eve as blocked. The "*" addresses, the empty address and the action "AD" are left out of
    // both lists.
    server.Script(PermissionsScript("ALLOWonLIST", Entry("*", "A") + Entry("bob@example.com", "a") +
                                                       Entry("eve@example.com", "D") + Entry("bob@example.com", "A") +
                                                       Entry("x@example.com", "AD") + Entry("", "D") +
                                                       Entry("*", "Q")));
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    Download();
    std::vector<Msg::CAccessControlListUpdatedEvent> lists = events.All<Msg::CAccessControlListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 1u);
    const Msg::CAccessControlSettings& data = lists[0].data;
    EXPECT_EQ(static_cast<int>(data.defaultPolicy), 2);
    // The answer names no access type, and the field then reads -1.
    EXPECT_EQ(static_cast<int>(data.accessType), -1);
    ASSERT_EQ(data.allowedUsers.GetSize(), 2u);
    EXPECT_EQ(S(data.allowedUsers[0]), "bob@example.com");
    // A repeated address is not merged; both bob entries stay, in the order of the answer.
    EXPECT_EQ(S(data.allowedUsers[1]), "bob@example.com");
    ASSERT_EQ(data.blockedUsers.GetSize(), 1u);
    EXPECT_EQ(S(data.blockedUsers[0]), "eve@example.com");
    const std::string request = server.Last("getPermissionsType");
    EXPECT_EQ(ProfileServer::Value(request, "handle"), "alice@example.com");
    EXPECT_EQ(ProfileServer::Value(request, "area"), "presence");
    EXPECT_EQ(events.Summary(), (std::vector<std::string>{"316 AccessControlList", "317 AccessControlList 0"}));

    // The server gone: the cached list is handed over again and the failure travels in the event.
    server.Stop();
    Download();
    lists = events.All<Msg::CAccessControlListUpdatedEvent>();
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_EQ(lists[1].data.allowedUsers.GetSize(), 2u);
    EXPECT_NE(events.Summary().back(), "317 AccessControlList 0");
}

// Seven calls are made and five requests arrive. Areas 0 to 3 go out as presence, im, voice and
// video.
TEST_F(RDXAccessList, ChangesReachTheServer)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    using Area = Msg::etACCESS_CONTROL_TYPE;
    using Policy = Msg::etACCESS_CONTROL_POLICY_TYPE;
    EXPECT_EQ(adaptor->SetPermissionsType(static_cast<Policy>(1), static_cast<Area>(0)), 0);
    EXPECT_EQ(adaptor->AuthorizeUser(L"bob@example.com", static_cast<Area>(1)), 0);
    EXPECT_EQ(adaptor->BlockUser(L"eve@example.com", static_cast<Area>(2)), 0);
    EXPECT_EQ(adaptor->RemoveUserFromAccessControlList(L"bob@example.com", static_cast<Area>(3)), 0);
    // An area above the known ones is still sent, with an empty area element, and the call
    // succeeds.
    EXPECT_EQ(adaptor->AuthorizeUser(L"dan@example.com", static_cast<Area>(7)), 0);
    // An unknown policy or a negative area is refused with 5003 before anything is sent, which the
    // count of five requests below confirms.
    EXPECT_EQ(adaptor->SetPermissionsType(static_cast<Policy>(5), static_cast<Area>(0)), 5003);
    EXPECT_EQ(adaptor->SetPermissionsType(static_cast<Policy>(1), static_cast<Area>(-1)), 5003);

    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    struct Expected {
        const char* operation;
        const char* address;
        const char* area;
    };
    const Expected expected[] = {{"setPermissionsType", "<none>", "presence"},
                                 {"authorizeUser", "bob@example.com", "im"},
                                 {"blockUser", "eve@example.com", "voice"},
                                 {"removeUserFromList", "bob@example.com", "video"},
                                 {"authorizeUser", "dan@example.com", ""}};
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(ProfileServer::Value(requests[i], "operation"), expected[i].operation);
        EXPECT_EQ(ProfileServer::Value(requests[i], "handle"), "alice@example.com");
        EXPECT_EQ(ProfileServer::Value(requests[i], "address"), expected[i].address);
        EXPECT_EQ(ProfileServer::Value(requests[i], "area"), expected[i].area);
    }
    EXPECT_EQ(ProfileServer::Value(requests[0], "defaultPolicy"), "AllowAll");

    // A fault from the server comes back to the caller as 5006, distinct from the 5003 of a
    // refused argument.
    server.Script(R"({"ops": {"blockUser": [{"body": "fault", "status": 400, "fault": {"code": "c", "string": "bad"}}]}})");
    EXPECT_EQ(adaptor->BlockUser(L"eve@example.com", static_cast<Area>(0)), 5006);

    // Group operations: "top" stands for no group.
    EXPECT_EQ(adaptor->AddGroup(L"Team", L""), 0);
    EXPECT_EQ(ProfileServer::Value(server.Last("addGroup"), "ParentGroupName"), "top");
    EXPECT_EQ(adaptor->DeleteGroup(L"Team", L""), 0);
    EXPECT_EQ(ProfileServer::Value(server.Last("deleteGroup"), "moveToGroup"), "top");
    EXPECT_EQ(adaptor->UpdateGroup(L"Team", L""), 0);
    // Unlike the parent and the target group above, an empty new name is sent as it is and not
    // replaced by "top".
    EXPECT_EQ(ProfileServer::Value(server.Last("updateGroup"), "NewGroupName"), "");
}

// Changes from the configuration manager's thread while the update thread downloads: both share
// the SOAP client, and neither takes the other's lock.
TEST_F(RDXAccessList, ChangesBesideDownloads)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    std::thread writer([&] {
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(adaptor->AuthorizeUser(L"bob@example.com", static_cast<Msg::etACCESS_CONTROL_TYPE>(0)), 0);
    });
    // The pauses spread three rounds of downloads over about 150 ms, so that they can overlap with
    // the ten changes of the writer.
    for (int i = 0; i < 3; ++i) {
        adaptor->BeginUpdateAccessControlList();
        adaptor->BeginUpdateEndpointConfiguration();
        std::this_thread::sleep_for(50ms);
    }
    // Joined before counting, so all ten changes have returned; the thread also uses the fixture
    // by reference and must not outlive the test.
    writer.join();
    // One download is enough here, as the number that three quick starts lead to is left open; the
    // changes must all arrive.
    EXPECT_TRUE(Eventually([&] { return server.Count("getPermissionsType") >= 1; }));
    EXPECT_EQ(server.Count("authorizeUser"), 10);
}

// Stores and reads the personal labels through the configuration, so the tests can see both what
// the adaptor uses and what it leaves there.
class RDXButtonLabels : public AdaptorTest {
protected:
    void SetLabels(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& items)
    {
        Config::CResourceInfoList list;
        for (auto& [key, label] : items) {
            Config::CResourceInfo item;
            item.m_sKey = key;
            item.m_sValue = label;
            list.Add(item);
        }
        config->SetResourceList(Config::ePersonalLabels, list);
    }
    // Gives each stored label as key=label in list order, so one comparison checks keys, texts and
    // order.
    std::vector<std::string> Labels()
    {
        Config::CResourceInfoList list;
        config->GetResourceList(Config::ePersonalLabels, list);
        std::vector<std::string> out;
        for (unsigned int i = 0; i < list.GetSize(); ++i)
            out.push_back(S(list[i].m_sKey) + "=" + S(list[i].m_sValue));
        return out;
    }
    EventLog events{Msg::ctCONFIG, Msg::ctAUDIO};
};

TEST_F(RDXButtonLabels, AppliedToButtonsAndUnusedOnesPruned)
{
    ASSERT_TRUE(StartServer());
    SetLabels({{L"1_call-appr", L"Home"},
               {L"2_brdg-appr_4700@example.com", L"Chief"},
               {L"2_brdg-appr_4701@example.com", L"Other"},
               {L"3_call-appr", L"Gone"},
               {L"5_", L"Parking"},
               {L"-1_", L"NoFeature"}});
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    ASSERT_EQ(adaptor->BeginUpdateEndpointConfiguration(), 0);
    ASSERT_TRUE(Eventually([&] { return !events.All<Msg::CCapabilitiesUpdatedEvent>().empty(); }));
    const Msg::CCapabilitiesUpdatedEvent event = events.All<Msg::CCapabilitiesUpdatedEvent>().back();
    ASSERT_EQ(event.ztfFeatureButtons.GetSize(), 4u);
    EXPECT_EQ(S(event.ztfFeatureButtons[0].label), "Home");
    EXPECT_FALSE(event.ztfFeatureButtons[0].isDefaultLabel);
    // The default label is kept beside the personal one, which lets the button fall back to "4711"
    // once the personal label is gone.
    EXPECT_EQ(S(event.ztfFeatureButtons[0].defLabel), "4711");
    EXPECT_EQ(S(event.ztfFeatureButtons[1].label), "Chief");
    EXPECT_EQ(S(event.ztfFeatureButtons[2].label), "Parking");
    // Polled, because the stored list may still be unpruned when the event arrives.
    EXPECT_TRUE(Eventually([&] {
        return Labels() == std::vector<std::string>{"1_call-appr=Home", "2_brdg-appr_4700@example.com=Chief",
                                                    "5_=Parking"};
    }));

    // Re-applied with the list changed: personal labels where given, the default ones elsewhere.
    SetLabels({{L"2_brdg-appr_4700@example.com", L"Boss Man"}});
    // Re-applying sends two events, so the count taken here is the index of the first, with the
    // four buttons; the second, at before + 1, carries none.
    const size_t before = events.All<Msg::CCapabilitiesUpdatedEvent>().size();
    EXPECT_EQ(adaptor->UpdatePhoneFeatureLabels(), 0);
    ASSERT_TRUE(Eventually([&] { return events.All<Msg::CCapabilitiesUpdatedEvent>().size() == before + 2; }));
    const std::vector<Msg::CCapabilitiesUpdatedEvent> all = events.All<Msg::CCapabilitiesUpdatedEvent>();
    const Msg::CCapabilitiesUpdatedEvent& buttons = all[before];
    ASSERT_EQ(buttons.ztfFeatureButtons.GetSize(), 4u);
    EXPECT_TRUE(buttons.labelsUpdated);
    EXPECT_EQ(buttons.targetId, -1);
    EXPECT_EQ(S(buttons.ztfFeatureButtons[0].label), "4711");
    EXPECT_TRUE(buttons.ztfFeatureButtons[0].isDefaultLabel);
    EXPECT_EQ(S(buttons.ztfFeatureButtons[1].label), "Boss Man");
    // This button lost "Parking" and falls back to an empty label.
    EXPECT_EQ(S(buttons.ztfFeatureButtons[2].label), "");
    EXPECT_EQ(all[before + 1].ztfFeatureButtons.GetSize(), 0u);
}

// Four settings give three requests, in the order ringer, speaker, receiver; the cadence causes
// none. The scales differ: 1 becomes 0 for the ringer but 13 for the handset, which fits an eighth
// of 100, 12.5, rounded up. The speaker's 8 becomes 100.
TEST_F(RDXButtonLabels, ServerVolumesBecomeVolumeRequests)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    CRDXVolumeSettings settings;
    settings.RingerVolume = 1;
    settings.SpeakerVolume = 8;
    settings.ReceiverVolume = 1;
    settings.RingerCadence = 3;
    adaptor->UpdateEndpointVolumeSettings(settings);
    ASSERT_TRUE(Eventually([&] { return events.All<Msg::CSetVolumeRequest>().size() == 3; }));
    std::vector<Msg::CSetVolumeRequest> requests = events.All<Msg::CSetVolumeRequest>();
    EXPECT_EQ(static_cast<int>(requests[0].deviceType), 2);
    EXPECT_EQ(requests[0].volume, 0);
    EXPECT_EQ(S(requests[1].deviceName), "speaker");
    EXPECT_EQ(requests[1].volume, 100);
    EXPECT_EQ(S(requests[2].deviceName), "handset");
    EXPECT_EQ(requests[2].volume, 13);

    // Only what changed is announced again.
    settings.SpeakerVolume = 4;
    adaptor->UpdateEndpointVolumeSettings(settings);
    // Three earlier requests plus one: the unchanged ringer and receiver are not sent again, so
    // the new one is at index 3.
    ASSERT_TRUE(Eventually([&] { return events.All<Msg::CSetVolumeRequest>().size() == 4; }));
    requests = events.All<Msg::CSetVolumeRequest>();
    EXPECT_EQ(S(requests[3].deviceName), "speaker");
    int ringer = 0, speaker = 0, receiver = 0, cadence = 0;
    adaptor->GetVolumes(ringer, speaker, receiver, cadence);
    // GetVolumes reports the converted volume, the same number as in the request, not the 4 that
    // the server uses.
    EXPECT_EQ(speaker, requests[3].volume);
    EXPECT_EQ(adaptor->GetOneTouchButtonMap(1), -1);
}

} // namespace
