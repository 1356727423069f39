// The settings requests answered on the real bus (reads, default reads, writes, resets, the
// permission level), who may read secrets and write what, plus the shared utilities, SIP
// controller entries and list-valued parameters.

#include "ConfigRequestsSupport.h"

namespace {

// Each handler is called directly and its reply awaited by request id, so a handler that stayed
// silent before start-up would fail the ASSERT_TRUE instead of passing unnoticed. The refusal is
// the same status 9 on the bus paths and on the direct calls.
TEST_F(ConfigRequests, BeforeStartEveryRequestFails)
{
    // Instance alone makes the manager: no adaptor is added and Initialize is not called. Calling
    // Start here would defeat the test.
    manager = CConfigurationManager::Instance();
    // The listener runs only after start-up, so the handlers are called as the dispatch would.
    CRequester client;
    Msg::CGetSettingsRequest get;
    get.data.Add(L"SipDomain");
    client.Prepare(get);
    manager->OnMessageReceived(&get);
    auto got = client.WaitFor<Msg::CGetSettingsResponse>(get.requestId);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->statusCode, 9);
    // The refusal shows in two places: the status of the whole reply, and one failure entry for
    // the one name asked for, carrying the same 9.
    ASSERT_EQ(got->failureInfo.GetSize(), 1u);
    EXPECT_EQ(got->failureInfo[0].error, 9);

    Msg::CSetSettingsRequest set;
    Msg::CParameter parameter;
    parameter.name = L"SipDomain";
    set.data.Add(parameter);
    client.Prepare(set);
    manager->OnMessageReceived(&set);
    auto written = client.WaitFor<Msg::CSetSettingsResponse>(set.requestId);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->statusCode, 9);
    EXPECT_EQ(W(written->reason), L"not initialized");

    Msg::CResetSettingsRequest reset;
    reset.type = L"init";
    client.Prepare(reset);
    manager->OnMessageReceived(&reset);
    auto resetReply = client.WaitFor<Msg::CResetSettingsResponse>(reset.requestId);
    ASSERT_TRUE(resetReply);
    EXPECT_EQ(resetReply->statusCode, 9);
    // A refused reset must stop at its reply. An accepted one goes on to ask for a shutdown, as
    // ResetAndPermissionLevel shows.
    EXPECT_EQ(client.Count(Msg::CShutdownRequest::kType), 0);

    // Both lists are empty and the answer is still 9, so the start-up check does not depend on
    // there being an item to look at.
    Utils::CArray<Msg::CParameterById> items;
    Utils::CArray<int> results;
    EXPECT_EQ(manager->SetParameters(items, results), 9);
    EXPECT_EQ(manager->GetParameters(items, results, false), 9);
}

TEST_F(ConfigRequests, ReadingSettingsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester outside;
    CRequester bridge;
    // The two requesters are of the same class and ask the same things. This registration of the
    // bridge's queue id is what makes their answers differ.
    manager->SetTrustedRequesterQueue(bridge.QueueId());
    // A known value that is not empty has to be stored first. Otherwise the empty text the outside
    // client gets below could not be told from a password that was never set.
    ASSERT_EQ(manager->SetParameter(Config::eSipUserPassword, L"pa55word"), 0);
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"corp.test"), 0);

    // Every row, in table order, text only; the password is withheld from an outside client.
    auto all = Get(outside, {});
    ASSERT_TRUE(all);
    EXPECT_EQ(all->statusCode, 0);
    EXPECT_EQ(W(all->reason), L"success");
    // The list has one row per parameter and a row's position is its enum value, which is why the
    // lines below can index it with eSipDomain. Adding a parameter changes the 587 here and in the
    // defaults test, and inserting one before row 578 shifts that check as well.
    ASSERT_EQ(all->data.GetSize(), 587u);
    EXPECT_EQ(all->failureInfo.GetSize(), 0u);
    EXPECT_EQ(W(all->data[0].name), L"GroupAllocation");
    EXPECT_EQ(W(all->data[578].name), L"VideoLibraryVersion");
    EXPECT_EQ(W(all->data[Config::eSipDomain].value.stringValue), L"corp.test");
    EXPECT_FALSE(all->data[Config::eSipDomain].value.hasIntValue);
    // The withheld row stays in the list with an empty value, so the rows after it keep their
    // positions.
    EXPECT_EQ(W(all->data[Config::eSipUserPassword].value.stringValue), L"");
    auto allInside = Get(bridge, {});
    ASSERT_TRUE(allInside);
    EXPECT_EQ(W(allInside->data[Config::eSipUserPassword].value.stringValue), L"pa55word");

    // Named reads: typed by the row; alias or other case not found; secret only for the bridge.
    auto named = Get(outside, {L"SipDomain", L"DscpForAudio", L"EnableVideo", L"sipdomain", L"NoSuchThing",
                               L"SipUserPassword"});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->statusCode, 0);
    // Six names give four values and two failures. The values follow the order of the request and
    // the missing names leave no gap, so EnableVideo, third in the request, is data[2] and
    // SipUserPassword, sixth in the request, is data[3].
    ASSERT_EQ(named->data.GetSize(), 4u);
    EXPECT_EQ(W(named->data[0].value.stringValue), L"corp.test");
    EXPECT_TRUE(named->data[1].value.hasIntValue);
    EXPECT_FALSE(named->data[1].value.hasBoolValue);
    EXPECT_TRUE(named->data[2].value.hasBoolValue);
    EXPECT_EQ(W(named->data[3].name), L"SipUserPassword");
    // Withholding is not reported as a failure: the outside client gets the row with empty text,
    // and only the two unknown names appear in failureInfo.
    EXPECT_EQ(W(named->data[3].value.stringValue), L"");
    ASSERT_EQ(named->failureInfo.GetSize(), 2u);
    EXPECT_EQ(W(named->failureInfo[0].name), L"sipdomain");
    EXPECT_EQ(named->failureInfo[0].error, 7);
    EXPECT_EQ(named->failureInfo[1].error, 7);
    auto secret = Get(bridge, {L"SipUserPassword"});
    ASSERT_TRUE(secret);
    ASSERT_EQ(secret->data.GetSize(), 1u);
    EXPECT_EQ(W(secret->data[0].value.stringValue), L"pa55word");

    // A change held for the logoff: the full list shows the stored value, a named read the one in effect.
    manager->SetLoggedIn(true);
    // The search takes the first row whose change waits for a logoff. SetParameter has the side
    // effect, so it stands last in the condition and runs just for rows that passed the other
    // tests; a row that refuses the value is skipped and the loop goes on.
    int held = -1;
    for (int id = 0; id < Config::eCONFIG_PARAMETER_COUNT && held < 0; ++id)
        if (manager->GetRequiredAction(id) == Config::eREQUIRED_ACTION_LOGOFF && !manager->IsNumeric(id) &&
            !manager->IsSecure(id) && manager->SetParameter(id, L"held.test") == 0)
            held = id;
    ASSERT_GE(held, 0);
    const std::wstring heldName = W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(held)));
    auto stored = Get(bridge, {});
    auto inEffect = Get(bridge, {heldName.c_str()});
    ASSERT_TRUE(stored && inEffect);
    EXPECT_EQ(W(stored->data[static_cast<unsigned int>(held)].value.stringValue), L"held.test");
    ASSERT_EQ(inEffect->data.GetSize(), 1u);
    EXPECT_NE(W(inEffect->data[0].value.stringValue), L"held.test");
    manager->SetLoggedIn(false);
}

TEST_F(ConfigRequests, ReadingDefaultsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester client;
    // The current value is made 10 so that it differs from the shipped 46. A reply built from
    // current values would then fail the check below.
    ASSERT_EQ(manager->SetParameter(Config::eDscpForAudio, 10), 0);
    Msg::CGetDefaultSettingsRequest request;
    request.data.Add(L"DscpForAudio");
    request.data.Add(L"Nope");
    auto reply = client.Ask<Msg::CGetDefaultSettingsResponse>(request);
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->data.GetSize(), 1u);
    EXPECT_TRUE(reply->data[0].value.hasIntValue);
    EXPECT_EQ(reply->data[0].value.intValue, 46);
    ASSERT_EQ(reply->failureInfo.GetSize(), 1u);
    EXPECT_EQ(reply->failureInfo[0].error, 7);
    // A request without names means every row, as it does for the settings read. The values come
    // as text here, "46", while the named read above gave the integer 46.
    Msg::CGetDefaultSettingsRequest all;
    auto every = client.Ask<Msg::CGetDefaultSettingsResponse>(all);
    ASSERT_TRUE(every);
    ASSERT_EQ(every->data.GetSize(), 587u);
    EXPECT_EQ(W(every->data[Config::eDscpForAudio].value.stringValue), L"46");
}

TEST_F(ConfigRequests, WritingSettingsOnTheBus)
{
    ASSERT_TRUE(Start());
    CRequester outside;
    CRequester bridge;
    manager->SetTrustedRequesterQueue(bridge.QueueId());

    // An empty list is an error for a write, although for a read it stands for the whole table.
    auto empty = Set(outside, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->statusCode, 1);

    // The test needs one text row that an outside client may write and one that it may not. The
    // asserts stop it before a negative id could be cast to the enum and turned into a name.
    const int open = FindStringParameter(true);
    const int guarded = FindStringParameter(false);
    ASSERT_GE(open, 0);
    ASSERT_GE(guarded, 0);
    const std::wstring openName = W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(open)));
    const std::wstring guardedName =
        W(Config::GetParamNameFromParamEnum(static_cast<Config::etConfigParameter>(guarded)));
    // Taken before the mixed write, so that the refused item can be shown to have left its row
    // untouched.
    const std::wstring before = W(manager->GetStringParameter(guarded, L""));

    // One good, one unknown, one above the outside client's level: each failure keeps its own code.
    auto mixed = Set(outside, {{openName.c_str(), L"a.test"}, {L"NoSuchThing", L"x"}, {guardedName.c_str(), L"b.test"}});
    ASSERT_TRUE(mixed);
    // The status is 0 although two of the three items failed, so a client has to read failureInfo
    // to learn what was not written. The good item takes effect regardless of the others.
    EXPECT_EQ(mixed->statusCode, 0);
    EXPECT_EQ(W(manager->GetStringParameter(open, L"")), L"a.test");
    EXPECT_EQ(W(manager->GetStringParameter(guarded, L"")), before);
    ASSERT_EQ(mixed->failureInfo.GetSize(), 2u);
    // The failures are collected and then searched, so the test fixes the name and code of each
    // but not the order in which they are reported.
    std::vector<std::pair<std::wstring, int>> failures;
    for (unsigned int i = 0; i < mixed->failureInfo.GetSize(); ++i)
        failures.emplace_back(W(mixed->failureInfo[i].name), mixed->failureInfo[i].error);
    EXPECT_NE(std::find(failures.begin(), failures.end(), std::make_pair(guardedName, 11)), failures.end());
    EXPECT_NE(std::find(failures.begin(), failures.end(), std::make_pair(std::wstring(L"NoSuchThing"), 7)),
              failures.end());

    // The bridge writes it; a typed write takes the integer part.
    auto inside = Set(bridge, {{guardedName.c_str(), L"b.test"}});
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->failureInfo.GetSize(), 0u);
    EXPECT_EQ(W(manager->GetStringParameter(guarded, L"")), L"b.test");
    Msg::CSetSettingsRequest typed;
    Msg::CParameter dscp;
    dscp.name = L"DscpForAudio";
    // The item carries both 34 and the text "99". Reading back 34 shows that hasIntValue decides
    // and that the text beside it is ignored.
    dscp.value.intValue = 34;
    dscp.value.hasIntValue = true;
    dscp.value.stringValue = L"99";
    typed.data.Add(dscp);
    ASSERT_TRUE(bridge.Ask<Msg::CSetSettingsResponse>(typed));
    EXPECT_EQ(manager->GetIntParameter(Config::eDscpForAudio, -1), 34);

    // Writing the controller list drops the profile server's value for it first.
    rdx.Deliver(Record({{L"SipControllerList", L"rdx.test"}}));
    // Polls up to 100 times at 20 ms, about two seconds, and stops as soon as the value matches.
    // The loop also ends on a timeout, so the assert after it is needed to tell the two apart.
    for (int i = 0; i < 100 && W(manager->GetStringParameter(Config::eSipControllerList, L"")) != L"rdx.test"; ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_EQ(W(manager->GetStringParameter(Config::eSipControllerList, L"")), L"rdx.test");
    ASSERT_TRUE(Set(bridge, {{L"SipControllerList", L"own.test"}}));
    Utils::CStringW fromRdx;
    // Passes when the lookup by source finds nothing or finds an empty text; either way the
    // profile server no longer supplies a value that could compete with the one just written.
    EXPECT_FALSE(manager->GetParameterBySource(Config::eSipControllerList, eRDX, fromRdx) && !fromRdx.IsEmpty());
}

TEST_F(ConfigRequests, ResetAndPermissionLevel)
{
    ASSERT_TRUE(Start());
    CRequester client;
    ASSERT_EQ(manager->SetParameter(Config::eSipDomain, L"corp.test"), 0);

    // Unknown kinds of reset are refused: nothing changes and no restart is asked for.
    for (const wchar_t* type : {L"Init", L"", L"factory"}) {
        // "Init" differs from the accepted "init" in case alone, so the match is case-sensitive.
        // The request is built anew in each pass.
        Msg::CResetSettingsRequest request;
        request.type = type;
        auto reply = client.Ask<Msg::CResetSettingsResponse>(request);
        ASSERT_TRUE(reply);
        EXPECT_NE(reply->statusCode, 0);
    }
    EXPECT_EQ(W(manager->GetStringParameter(Config::eSipDomain, L"")), L"corp.test");
    // A shutdown request would arrive on its own, after the reply. Counting at once could miss one
    // still on its way, so it gets 100 ms to show up.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(client.Count(Msg::CShutdownRequest::kType), 0);

    Msg::CResetSettingsRequest init;
    init.type = L"init";
    auto reply = client.Ask<Msg::CResetSettingsResponse>(init);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->statusCode, 0);
    EXPECT_EQ(reply->failureInfo.GetSize(), 0u);
    Utils::CStringW shipped;
    ASSERT_TRUE(manager->GetDefaultValue(Config::eSipDomain, shipped));
    // The marker "<x>" stands in for a missing value, so a row left without one cannot pass for a
    // shipped default that happens to be empty.
    EXPECT_EQ(W(manager->GetStringParameter(Config::eSipDomain, L"<x>")), W(shipped));
    std::unique_ptr<Msg::CShutdownRequest> shutdown;
    // The shutdown request is separate from the reply and may come later, hence the polling. The
    // assignment inside the condition keeps the request that ended the loop for the checks below.
    for (int i = 0; i < 100 && !(shutdown = client.Shutdown()); ++i)
        std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(shutdown);
    EXPECT_TRUE(shutdown->forceLogoff);
    EXPECT_FALSE(shutdown->waitUntilIdle);
    EXPECT_TRUE(shutdown->reboot);
    EXPECT_FALSE(shutdown->clear);
    EXPECT_EQ(shutdown->priority, 50);
    EXPECT_NE(shutdown->requestId, 0);

    Msg::CSetPermissionLevelRequest level;
    level.accessLevel = L"admin";
    level.password = L"guess";
    auto refused = client.Ask<Msg::CSetPermissionLevelResponse>(level);
    ASSERT_TRUE(refused);
    // Code 4 refuses the method itself rather than the password; its text is the one
    // GetReturnCodeText gives for 4.
    EXPECT_EQ(refused->statusCode, 4);
    EXPECT_EQ(W(refused->reason), L"method not supported");
}

TEST_F(ConfigRequests, ListValuedParametersAndTitle)
{
    ASSERT_TRUE(Start());
    // Both ';' and ',' separate entries. "a=1" and "b=2" are taken, "a" has no '=' and "a=b=c" has
    // a second one further on, so neither gives an entry, and " c == d " gives key c and value d
    // with the blanks and the doubled '=' removed. That leaves three.
    ASSERT_EQ(manager->SetParameter(Config::ePersonalLabels, L"a=1;b=2,a,a=b=c, c == d "), 0);
    Config::CResourceInfoList items;
    EXPECT_EQ(manager->GetResourceList(Config::ePersonalLabels, items), 0);
    ASSERT_EQ(items.GetSize(), 3u);
    EXPECT_EQ(W(items[0].m_sKey), L"a");
    EXPECT_EQ(W(items[0].m_sValue), L"1");
    EXPECT_EQ(W(items[2].m_sKey), L"c");
    EXPECT_EQ(W(items[2].m_sValue), L"d");
    items.RemoveAt(2);
    EXPECT_EQ(manager->SetResourceList(Config::ePersonalLabels, items), 0);
    // Writing the list back does not restore the original text: the two entries left are joined
    // with ',' where the input had ';'.
    EXPECT_EQ(W(manager->GetStringParameter(Config::ePersonalLabels, L"")), L"a=1,b=2");
    EXPECT_EQ(W(CConfigurationManager::GetApplicationTitleAndVersion()), L"Orsavel for Linux 2.0.1.1 (QZT2.0.1.1-6) ");
}

TEST(ConfigUtils, TextsAndMaps)
{
    // The texts are compared letter for letter. Codes 6, 12, 25 and -1 share the general "Error",
    // so the code cannot be recovered from the text.
    struct {
        int code;
        const wchar_t* text;
    } texts[] = {{0, L"success"}, {4, L"method not supported"}, {6, L"Error"}, {12, L"Error"}, {25, L"Error"},
                 {27, L"registration failed"}, {28, L"registration failed"}, {530, L"Insufficient number of call apperances."},
                 {21004, L"Problem creating shared control connection with remote endpoint"}, {-1, L"Error"}};
    for (auto& t : texts)
        EXPECT_STREQ(Config::GetReturnCodeText(t.code), t.text) << t.code;
    EXPECT_STREQ(Config::GetCallStateString(19), L"unknown");
    EXPECT_STREQ(Config::GetCallStateString(23), L"conf event subscription setup");
    EXPECT_STREQ(Config::GetRegistrationStateString(1), L"unknown");
    EXPECT_STREQ(Config::GetRegistrationStateString(5), L"registered active");
    // The map is not one to one: 401 and 407, the two SIP answers that demand credentials, both
    // become 44.
    for (auto [sip, code] : std::vector<std::pair<int, int>>{{200, 0}, {401, 44}, {407, 44}, {403, 51}, {404, 45},
                                                             {408, 49}, {480, 48}, {486, 52}, {488, 46}, {487, 47}})
        EXPECT_EQ(Config::GetReturnCodeFromSignalCode(sip), code) << sip;
    EXPECT_TRUE(Config::IsCodecWideBand(7));
    EXPECT_FALSE(Config::IsCodecWideBand(9));
    EXPECT_TRUE(Config::IsNoneSRTPAllowed(9));
    // Each row holds the configured value, then the expected suite and flags. Rows 1, 3, 5 and 7
    // share suite 1 and differ in the flags, so both outputs are needed to tell them apart.
    const int suites[][3] = {{0, 0, 2}, {1, 1, 2}, {2, 2, 2}, {3, 1, 6}, {4, 2, 6}, {5, 1, 3},
                             {6, 2, 3}, {7, 1, 7}, {8, 2, 7}, {9, 0, 2}};
    for (auto& s : suites) {
        // The table expects no -5, so an output the function failed to set would show up as a
        // mismatch.
        int suite = -5, flags = -5;
        EXPECT_EQ(Config::GetCryptoSuiteFromCfgData(s[0], suite, flags), 0);
        EXPECT_EQ(suite, s[1]) << s[0];
        EXPECT_EQ(flags, s[2]) << s[0];
    }
}

TEST(SipConfigParameter, TextForms)
{
    // Without a transport an entry gets 2 (TLS) and port 5061; tcp, udp and auto get 5060. Ports
    // run from 1 to 65535, so 0 and 65536 are refused. A bad part makes Parse return false but the
    // good parts stay: "host:abc;transport=tcp" fails, yet keeps host and tcp with port 5060. The
    // written form leaves out what was not given.
    struct {
        const wchar_t* text;
        bool ok;
        const wchar_t* host;
        int port;
        int transport;
        const wchar_t* written;
    } cases[] = {
        {L"sip.corp.test:5070;transport=TCP", true, L"sip.corp.test", 5070, 1, L"sip.corp.test:5070;transport=tcp"},
        {L"Sip.Corp.Test", true, L"Sip.Corp.Test", 5061, 2, L"Sip.Corp.Test"},
        {L"10.0.0.1;transport=udp", true, L"10.0.0.1", 5060, 0, L"10.0.0.1;transport=udp"},
        {L"10.0.0.1;transport=auto", true, L"10.0.0.1", 5060, 3, L"10.0.0.1;transport=auto"},
        {L"host;transport=sctp", false, L"host", 5061, 2, L"host"},
        {L"host:0", false, L"host", 5061, 2, L"host"},
        {L"host:abc;transport=tcp", false, L"host", 5060, 1, L"host;transport=tcp"},
        {L"host:65536", false, L"host", 5061, 2, L"host"},
        {L"host:99999999999999", false, L"host", 5061, 2, L"host"},
        {L" host : 5080 ", true, L"host", 5080, 2, L"host:5080"},
        {L"", true, L"", 5061, 2, L""},
    };
    for (auto& c : cases) {
        CSipConfigParameter entry;
        EXPECT_EQ(entry.Parse(c.text), c.ok) << c.text;
        EXPECT_EQ(W(entry.GetProxyServer()), c.host) << c.text;
        EXPECT_EQ(entry.GetTransportPort(), c.port) << c.text;
        EXPECT_EQ(entry.GetTransportType(), c.transport) << c.text;
        EXPECT_EQ(W(entry.GetParameterString()), c.written) << c.text;
        // What is written reads back as the same entry.
        CSipConfigParameter again(entry.GetParameterString());
        EXPECT_EQ(W(again.GetParameterString()), c.written);
    }
    CSipConfigParameter entry;
    // The setter refuses auto, while Parse accepts "transport=auto" from text, as the table shows.
    EXPECT_FALSE(entry.SetTransportType(eTransportAuto));
    EXPECT_TRUE(entry.SetTransportType(eTransportUDP));
    // No port has been set yet, so it follows the transport. Once 5090 is given below, the change
    // to TLS leaves it alone.
    EXPECT_EQ(entry.GetTransportPort(), 5060);
    EXPECT_FALSE(entry.SetTransportPort(-1));
    EXPECT_TRUE(entry.SetTransportPort(5090));
    EXPECT_TRUE(entry.SetTransportType(eTransportTLS));
    EXPECT_EQ(entry.GetTransportPort(), 5090);
    entry.SetProxyServer(L"a");
    Utils::CArray<CSipConfigParameter> list;
    list.Add(entry);
    list.Add(CSipConfigParameter(L"b"));
    // The first entry writes its transport because it was set explicitly, even though TLS is also
    // the default; the second was given a host alone and writes nothing more.
    EXPECT_EQ(W(CSipConfigParameter::GetParameterString(list)), L"a:5090;transport=tls,b");
    // Equality looks at the host alone: a different port and transport still compare equal, but
    // the host is case-sensitive.
    EXPECT_TRUE(CSipConfigParameter(L"a:1") == CSipConfigParameter(L"a:2;transport=udp"));
    EXPECT_FALSE(CSipConfigParameter(L"a") == CSipConfigParameter(L"A"));
    // An unknown transport number gives an empty string and not null, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(CSipConfigParameter::GetNameFromTransportType(4), L"");
}

} // namespace
