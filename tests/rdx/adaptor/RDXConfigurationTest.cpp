// The endpoint configuration answer (its parameter table walked row by row, the capabilities
// and ringer events, identities) and the user's settings kept on the server with their local
// copy, against the scripted loopback profile server.

#include <ctime>
#include <map>

#include "RDXAdaptorTestSupport.h"
#include "config/ConfigParameters.h"

using namespace rdxadaptortest;

namespace {

// Records the observer calls in order: "read <code>" and "write <code>".
class Observer : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo, eReturnCode status, const Msg::CConfigData& data) override
    {
        // Call and data are stored under one lock, so a test that sees the new "read" entry also
        // finds the values that came with it.
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back("read " + std::to_string(static_cast<int>(status)));
        m_last = data;
    }
    void OnConfigDataWrite(CAdaptorInfo, eReturnCode status) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back("write " + std::to_string(static_cast<int>(status)));
    }
    std::vector<std::string> Calls()
    {
        // Returns a copy, because the update thread may append a call while the test looks at the
        // list.
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // The value of a parameter of the last read, "<none>" when absent.
    std::string Value(const wchar_t* name)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        for (unsigned int i = 0; i < m_last.parameter.GetSize(); ++i)
            if (m_last.parameter[i].name == name)
                return EventLog::Narrow(m_last.parameter[i].value);
        return "<none>";
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    Msg::CConfigData m_last;
};

// The listener and the observer are members, so both exist before SetUp runs and outlive the
// adaptor, which TearDown destroys.
class RDXConfiguration : public AdaptorTest {
protected:
    void TearDown() override
    {
        // The observer is taken off before the base class destroys the adaptor. The pointer is
        // still null when a test stopped before Make, for instance because the server did not
        // start.
        if (adaptor)
            adaptor->UnregisterConfigDataObserver(&observer);
        AdaptorTest::TearDown();
    }
    // Runs one endpoint download through the update thread and waits for its ended event.
    void Download()
    {
        // A failed ASSERT leaves this helper only; the calling test goes on with its next
        // statement.
        ASSERT_EQ(adaptor->BeginUpdateEndpointConfiguration(), 0);
        ASSERT_TRUE(Eventually([&] {
            // A prefix match, so the download counts as ended whatever its status code: "317
            // EndpointInfo 0" and "317 EndpointInfo 5" both do. The log is never emptied, so this
            // wait suits one download per test.
            for (const std::string& line : events.Summary())
                if (line.rfind("317 EndpointInfo", 0) == 0)
                    return true;
            return false;
        }));
    }
    // Collects every value under the name, in order, because a parameter may occur twice, as two
    // registration timers do. An empty result means that the parameter is absent.
    std::vector<std::string> Values(const wchar_t* name)
    {
        std::vector<std::string> out;
        const Msg::CConfigData endpoint = adaptor->GetEndpointConfig();
        for (unsigned int i = 0; i < endpoint.parameter.GetSize(); ++i)
            if (endpoint.parameter[i].name == name)
                out.push_back(EventLog::Narrow(endpoint.parameter[i].value));
        return out;
    }

    EventLog events;
    Observer observer;
};

Msg::CStringParameter Param(const wchar_t* name, const wchar_t* value)
{
    Msg::CStringParameter parameter;
    parameter.name = name;
    parameter.value = value;
    return parameter;
}

// Builds a settings document with its parameters in the given order. The version is a number of
// seconds written as text; tests that save new settings pass an empty one.
Msg::CConfigData Settings(const wchar_t* version, std::vector<std::pair<const wchar_t*, const wchar_t*>> values)
{
    Msg::CConfigData data;
    data.version = version;
    for (auto& [name, value] : values)
        data.parameter.Add(Param(name, value));
    return data;
}

// Works character by character, so an ampersand it has just written is not escaped again. The XML
// form covers what element text needs and leaves quotes alone, so it does not suit attribute
// values.
std::string Escape(const std::string& text, bool json)
{
    std::string out;
    for (char c : text) {
        if (json && (c == '"' || c == '\\'))
            out += '\\', out += c;
        else if (json && static_cast<unsigned char>(c) < 0x20)
            out += "\\u00" + std::string(1, "0123456789abcdef"[c >> 4]) + "0123456789abcdef"[c & 15];
        else if (!json && c == '&')
            out += "&amp;";
        else if (!json && c == '<')
            out += "&lt;";
        else if (!json && c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

// A getDeviceData answer whose one item holds the settings document.
std::string DeviceDataAnswer(Msg::CConfigData data)
{
    // The settings document travels as the text of DataValue and not as nested elements, so its
    // own markup has to be escaped once more than it already is.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
           "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\"><soapenv:Body>"
           "<ns1:getDeviceDataResponse xmlns:ns1=\"urn:rdx-profile\"><DeviceDataListInfo><NoOfElements>1</NoOfElements>"
           "<DeviceIdentityList xsi:type=\"soapenc:Array\" soapenc:arrayType=\"ns1:DeviceIdentityInfo[1]\"><item>"
           "<Identity><DeviceType>Softphone</DeviceType><DeviceVendor>Kelvane</DeviceVendor></Identity>"
           "<DeviceDataList xsi:type=\"soapenc:Array\" soapenc:arrayType=\"ns1:DeviceData[1]\"><item>"
           "<DataCategory>Config</DataCategory><DataName>XML</DataName><DataValue>" +
           Escape(EventLog::Narrow(data.Serialize()), false) +
           "</DataValue></item></DeviceDataList></item></DeviceIdentityList></DeviceDataListInfo>"
           "</ns1:getDeviceDataResponse></soapenv:Body></soapenv:Envelope>";
}

std::string ConfigurationScript(const std::string& deviceDataAnswer, const std::string& setDeviceDataStep = "{}")
{
    // The whole XML answer becomes one JSON string, so it passes through Escape a second time, now
    // for quotes, backslashes and control characters. The endpoint configuration is not scripted
    // here, and tests still see its sample values, such as 4799.
    return "{\"ops\": {\"getDeviceData\": [{\"body\": \"text\", \"text\": \"" + Escape(deviceDataAnswer, true) +
           "\"}], \"setDeviceData\": [" + setDeviceDataStep + "]}}";
}

// The parameter table's rows: name to id and alias, from the table the configuration manager reads.
std::map<std::string, std::pair<int, std::string>> ParameterTable()
{
    std::map<std::string, std::pair<int, std::string>> rows;
    std::istringstream in(ReadAll(std::string(ORSAVEL_SOURCE_DIR) + "/Torvix/config/ParameterTable.txt"));
    bool data = false;
    int id = 0;
    for (std::string line; std::getline(in, line);) {
        if (!data) {
            // Everything up to and including the first line that starts with ### is heading and
            // takes no id.
            data = line.rfind("###", 0) == 0;
            continue;
        }
        std::vector<std::string> cells;
        // A trailing tab adds no empty cell: a row of two cells followed by a tab still splits
        // into two.
        std::istringstream row(line);
        for (std::string cell; std::getline(row, cell, '\t');)
            cells.push_back(cell);
        // The alias is the third cell, so shorter rows cannot be stored.
        if (cells.size() > 2)
            rows[cells[0]] = {id, cells[2]};
        // The id is the row's position after the heading, counted from 0. It advances for skipped
        // rows too: if the third row is too short, the fourth still gets id 3.
        ++id;
    }
    return rows;
}

} // namespace

// Every row of the table against the full sample answer: its name, id and alias agree with the
// parameter table, and the value (or its absence) is the one the answer gives.
TEST_F(RDXConfiguration, EndpointParameterTableRowByRow)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // Registered before the download, because without an observer the adaptor builds no
    // configuration values and Values would find nothing.
    adaptor->RegisterConfigDataObserver(&observer);
    Download();
    const std::map<std::string, std::vector<std::string>> expected = {
        {"SipProxyServerVersion", {EventLog::Narrow(adaptor->GetServerVersion())}},
        {"MessageWaitingExtension", {"4799@example.com"}},
        {"SelectRingingCallAppearanceOnOffHook", {"0"}},
        {"SelectRingingBridgedAppearanceOnOffHook", {"1"}},
        {"MessagingAppPhoneNumber", {"4799"}},
        {"RegistrationTimer", {"3600"}},
        {"LineReservationTimer", {"30"}},
        {"VisitingUserTimer", {"600"}},
        {"RtcpMonitoringIpAddress", {"10.0.0.20"}},
        {"RtcpMonitoringPortNumber", {"5005"}},
        {"RtcpMonitoringPeriod", {"10"}},
    };
    const auto table = ParameterTable();
    // With equal counts, and each row's name looked up in the expected list below, a row added to
    // the table fails here until its value is written down above.
    ASSERT_EQ(RDX::kEndpointParameterCount, static_cast<int>(expected.size()));
    size_t given = 0;
    for (int i = 0; i < RDX::kEndpointParameterCount; ++i) {
        const RDX::SEndpointParameter& row = RDX::kEndpointParameters[i];
        const std::string name = EventLog::Narrow(row.name);
        SCOPED_TRACE(name);
        ASSERT_EQ(table.count(name), 1u);
        // Three sources have to agree on the id: the adaptor's own table, the position in the text
        // file and the lookup of the configuration manager.
        EXPECT_EQ(table.at(name).first, row.id);
        EXPECT_EQ(table.at(name).second, EventLog::Narrow(row.alias));
        EXPECT_EQ(Config::GetParamEnumFromParamName(row.name), row.id);
        ASSERT_EQ(expected.count(name), 1u);
        EXPECT_EQ(Values(row.name), expected.at(name));
        // Counts values and not rows, since a row may give none or several. The sum is compared
        // with the size of the whole configuration below.
        given += Values(row.name).size();
    }
    // Nothing beyond the table, in the table's order, handed over with the maintenance values.
    const Msg::CConfigData endpoint = adaptor->GetEndpointConfig();
    // Each row's values were matched above, so a larger size would mean a parameter that the table
    // does not name.
    EXPECT_EQ(endpoint.parameter.GetSize(), given);
    EXPECT_EQ(W(endpoint.parameter[0].name), L"SipProxyServerVersion");
    EXPECT_EQ(W(endpoint.parameter[1].name), L"MessageWaitingExtension");
    // Download waits for the ended event only, so the hand-over to the observer needs a wait of
    // its own.
    ASSERT_TRUE(Eventually([&] { return !observer.Calls().empty(); }));
    EXPECT_EQ(observer.Value(L"RegistrationTimer"), "3600");
    // LogLevel is not a row of the endpoint table; finding it shows that the maintenance values
    // were handed over in the same call.
    EXPECT_EQ(observer.Value(L"LogLevel"), "4");
    // The settings are read as well, after the endpoint answer, because Make sets the adaptor
    // primary by default and an observer is registered.
    EXPECT_EQ(server.Operations(), (std::vector<std::string>{"getAllEndpointConfiguration", "getDeviceData"}));
    EXPECT_EQ(ProfileServer::Value(server.Last("getAllEndpointConfiguration"), "Handle"), "alice@example.com");
}

// On the update thread, inside the endpoint download: the newer local copy is uploaded first,
// then everything is handed over with code 0.
TEST_F(RDXConfiguration, EndpointDownloadSavesANewerLocalCopyBeforeTheHandOver)
{
    ASSERT_TRUE(StartServer());
    // The versions are chosen so that numbers and text disagree: 1000 is newer than 999, but sorts
    // before it as text. A comparison as text would let the server's copy win.
    server.Script(ConfigurationScript(DeviceDataAnswer(Settings(L"999", {{L"A", L"server"}}))));
    ASSERT_EQ(Make(), eRC_SUCCESS);
    Msg::CConfigData local = Settings(L"1000", {{L"A", L"local"}});
    // Written after Make, as the adaptor keeps the local file in its cache folder, and before the
    // download that has to find it.
    ASSERT_TRUE(adaptor->SaveConfigDeviceDataCache(local));
    adaptor->RegisterConfigDataObserver(&observer);
    Download();
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 2; }));
    // The order is the point: the write is reported before the read, so the observer gets settings
    // that the server has already taken.
    EXPECT_EQ(observer.Calls(), (std::vector<std::string>{"write 0", "read 0"}));
    EXPECT_EQ(observer.Value(L"A"), "local");
    EXPECT_EQ(observer.Value(L"MessagingAppPhoneNumber"), "4799");
    EXPECT_EQ(server.Operations(),
              (std::vector<std::string>{"getAllEndpointConfiguration", "getDeviceData", "setDeviceData"}));
    // After the upload the local file is gone, so the next read does not save the same settings
    // again.
    EXPECT_FALSE(std::filesystem::exists(CacheFolder() + "/ConfigDeviceDataCache.xml"));
}

// Runs without an observer on purpose: the events on the bus have to come from the endpoint answer
// alone, and the last two checks show what is left out in that case.
TEST_F(RDXConfiguration, EndpointAnswerEventsButtonsAndIdentities)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(), eRC_SUCCESS);
    Download();
    // Both events are waited for, since back() below must not be called on an empty list.
    ASSERT_TRUE(Eventually([&] {
        return !events.All<Msg::CCapabilitiesUpdatedEvent>().empty() &&
               !events.All<Msg::CRingerOnOffListUpdatedEvent>().empty();
    }));
    const Msg::CCapabilitiesUpdatedEvent event = events.All<Msg::CCapabilitiesUpdatedEvent>().back();
    // Sizes are asserted before elements are used, so a short list ends the test instead of being
    // read past its end.
    ASSERT_EQ(event.dialPlan.GetSize(), 3u);
    EXPECT_EQ(W(event.dialPlan[1]), L"9xxxxxxxxxx");
    ASSERT_EQ(event.ztfFeatureButtons.GetSize(), 4u);
    const Msg::CZTFFeatureButton& line = event.ztfFeatureButtons[0];
    EXPECT_EQ(static_cast<int>(line.type), 0);
    // An optional number counts only together with its flag, so both are checked.
    EXPECT_TRUE(line.hasLineID && line.lineID == 1 && line.hasLocation && line.location == 1);
    const Msg::CZTFFeatureButton& park = event.ztfFeatureButtons[2];
    EXPECT_EQ(static_cast<int>(park.type), 3);
    EXPECT_FALSE(park.hasLineID);
    ASSERT_EQ(park.FNUData.GetSize(), 1u); // the empty parameter is left out
    EXPECT_EQ(W(park.FNUData[0]), L"slot");
    EXPECT_EQ(static_cast<int>(event.ztfFeatureButtons[3].type), 4); // the soft key comes last
    EXPECT_EQ(adaptor->GetFeatureButtons().GetSize(), 4u);
    EXPECT_EQ(W(event.shortFormUserID), L"4711");
    EXPECT_EQ(W(event.e164UserID), L"+441179004711");
    EXPECT_EQ(W(event.longFormUserID), L"alice");
    // Every identity of the sample answer found a place in one of the three forms, so none is left
    // over.
    EXPECT_EQ(event.otherUserIdentities.GetSize(), 0u);
    ASSERT_EQ(event.listOfNumberFormatRules.GetSize(), 2u);
    EXPECT_EQ(event.listOfNumberFormatRules[1].extLength, 5);
    const Msg::CRingerOnOffListUpdatedEvent ringer = events.All<Msg::CRingerOnOffListUpdatedEvent>().back();
    ASSERT_EQ(ringer.ringerOnOffList.GetSize(), 2u);
    EXPECT_EQ(W(ringer.ringerOnOffList[1].onOffSet), L"off");
    EXPECT_EQ(ringer.ringerOnOffList[1].buttonNumber, 2);
    // Without an observer no configuration values are built and the settings are not read.
    EXPECT_EQ(adaptor->GetEndpointConfig().parameter.GetSize(), 0u);
    EXPECT_EQ(server.Count("getDeviceData"), 0);
}

// The conditions of the table and the edge values of the answer, one answer per case.
TEST_F(RDXConfiguration, EndpointParameterConditions)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(2, 1, 2, false), eRC_SUCCESS); // not primary: the settings are not read
    adaptor->RegisterConfigDataObserver(&observer);
    // A case is one change to an answer that is otherwise complete, together with the parameter it
    // touches and the values expected for it.
    struct Case {
        const char* what;
        std::function<void(CRDXAllConfigInfo&)> change;
        const wchar_t* name;
        std::vector<std::string> values;
    };
    auto timer = [](const wchar_t* name, const wchar_t* value) {
        CRDXTimer t;
        t.TimerName = name;
        t.TimerValue = value;
        return t;
    };
    // The domain is joined even to an empty extension, which leaves "@example.com". The
    // preferences compare exactly with a small y: "Y" and "yes" both give "1". An empty number or
    // address, or a port or period of 0, drops the parameter instead of giving an empty or zero
    // value.
    const std::vector<Case> cases = {
        {"empty extension", [](CRDXAllConfigInfo& i) { i.MWExt = L""; }, L"MessageWaitingExtension", {"@example.com"}},
        {"Y is not y", [](CRDXAllConfigInfo& i) { i.LinePreferenceInfo.callAppPreference = L"Y"; },
         L"SelectRingingCallAppearanceOnOffHook", {"1"}},
        {"yes is not y", [](CRDXAllConfigInfo& i) { i.LinePreferenceInfo.bridgeAppPreference = L"yes"; },
         L"SelectRingingBridgedAppearanceOnOffHook", {"1"}},
        {"y", [](CRDXAllConfigInfo& i) { i.LinePreferenceInfo.bridgeAppPreference = L"y"; },
         L"SelectRingingBridgedAppearanceOnOffHook", {"0"}},
        {"no voice mail number", [](CRDXAllConfigInfo& i) { i.VMNumber = L""; }, L"MessagingAppPhoneNumber", {}},
        {"port 0", [](CRDXAllConfigInfo& i) { i.VMONInfo.VmonPort = 0; }, L"RtcpMonitoringPortNumber", {}},
        {"period 0", [](CRDXAllConfigInfo& i) { i.VMONInfo.ReportPeriod = 0; }, L"RtcpMonitoringPeriod", {}},
        {"no monitoring server", [](CRDXAllConfigInfo& i) { i.VMONInfo.RtcpServer = L""; }, L"RtcpMonitoringIpAddress",
         {}},
        {"timer twice, capitalised one ignored",
         [&](CRDXAllConfigInfo& i) {
             // With the 3600 already in the answer, the second "registration" timer adds 900 and
             // both are kept in order. "Registration" differs in its first letter, so its 60 does
             // not appear.
             i.ListOfTimers.TimerList.Add(timer(L"registration", L"900"));
             i.ListOfTimers.TimerList.Add(timer(L"Registration", L"60"));
         },
         L"RegistrationTimer", {"3600", "900"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new answer for each case, so that no change carries over into the next one.
        GetAllEndpointConfigurationResponse answer;
        answer.ConfigInfo.MWExt = L"4799";
        answer.ConfigInfo.VMNumber = L"4799";
        answer.ConfigInfo.VMONInfo.RtcpServer = L"10.0.0.20";
        answer.ConfigInfo.VMONInfo.VmonPort = 5005;
        answer.ConfigInfo.VMONInfo.ReportPeriod = 10;
        answer.ConfigInfo.ListOfTimers.TimerList.Add(timer(L"registration", L"3600"));
        c.change(answer.ConfigInfo);
        // The answer is given straight to the adaptor on the test's own thread. No request is
        // made, so the values can be compared at once without waiting.
        adaptor->ProcessResponse(answer, false);
        EXPECT_EQ(Values(c.name), c.values);
    }
    // A user name without a domain; the failback policy lower-cased only under its exact name.
    GetAllEndpointConfigurationResponse answer;
    answer.ConfigInfo.MWExt = L"4000";
    // Both items carry the value "Manual"; only their names differ in case, so a different result
    // can come only from the comparison of the name.
    for (const wchar_t* name : {L"FAILBACK_POLICY", L"failback_policy"}) {
        CRDXMaintenanceData item;
        item.MDName = name;
        item.MDValue = L"Manual";
        answer.ConfigInfo.ListOfMaintenanceData.MaintenanceDataList.Add(item);
    }
    // The first adaptor is ended before Make replaces it. The user name is changed in between,
    // because the account is handed over at initialisation.
    adaptor->Terminate();
    account.m_strUserName = L"1234";
    ASSERT_EQ(Make(2, 1, 2, false), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&observer);
    adaptor->ProcessResponse(answer, false);
    // Without a domain the separator stays: 4000 becomes "4000@".
    EXPECT_EQ(Values(L"MessageWaitingExtension"), std::vector<std::string>{"4000@"});
    const Msg::CConfigData maintenance = adaptor->GetMaintenanceConfig();
    ASSERT_EQ(maintenance.parameter.GetSize(), 2u);
    EXPECT_EQ(W(maintenance.parameter[0].value), L"manual");
    EXPECT_EQ(W(maintenance.parameter[1].value), L"Manual");
}

// ParseIdentities is static and works on the list alone, so this test needs neither the fixture
// nor a server.
TEST(RDXIdentities, FormsChosenFromTheList)
{
    struct Case {
        std::vector<std::pair<const wchar_t*, const wchar_t*>> items; // type, address
        const wchar_t* longForm;
        const wchar_t* shortForm;
        const wchar_t* e164;
        size_t others;
    };
    const std::vector<Case> cases = {
        {{{L"username", L"1234"}, {L"username", L"1234567"}, {L"e164", L"+4930123"}}, L"1234567", L"1234", L"+4930123", 0},
        {{{L"username", L"bob"}, {L"shortform", L"1234"}}, L"bob", L"1234", L"", 0},
        {{{L"username", L"1234"}}, L"1234", L"1234", L"", 0},
        {{{L"sip", L"+4930999"}, {L"sip", L"bob@example.com"}}, L"", L"", L"+4930999", 1},
        {{{L"e164", L"+1"}, {L"e164", L"+2"}, {L"shortform", L"7"}}, L"", L"7", L"+2", 0},
    };
    for (const Case& c : cases) {
        CRDXIdentityListInfo list;
        for (auto& [type, address] : c.items) {
            CRDXIdentity item;
            item.Type = type;
            item.Address = address;
            list.IdentityList.Add(item);
        }
        // A new event for each list, so a form that the list does not give is seen as empty and
        // not as a leftover.
        Msg::CCapabilitiesUpdatedEvent event;
        RDX::CRDXDataAdaptor::ParseIdentities(list, event);
        SCOPED_TRACE(testing::PrintToString(W(c.items[0].second)));
        EXPECT_EQ(W(event.longFormUserID), c.longForm);
        EXPECT_EQ(W(event.shortFormUserID), c.shortForm);
        EXPECT_EQ(W(event.e164UserID), c.e164);
        EXPECT_EQ(event.otherUserIdentities.GetSize(), c.others);
    }
}

// Versions are numbers of seconds: "999" is older than "1000", although it sorts after it as text.
TEST_F(RDXConfiguration, VersionsCompareAsNumbers)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(), eRC_SUCCESS);
    long long seconds = 0;
    EXPECT_TRUE(RDX::CRDXDataAdaptor::VersionSeconds(L"1000", seconds));
    EXPECT_EQ(seconds, 1000);
    // The whole text must be digits: empty text, a sign, a trailing letter and a leading blank are
    // refused. The last one is all digits, but larger than a long long can hold (about 9.2 times
    // 10 to the 18th).
    for (const wchar_t* bad : {L"", L"-5", L"12a", L" 12", L"99999999999999999999"})
        EXPECT_FALSE(RDX::CRDXDataAdaptor::VersionSeconds(bad, seconds)) << EventLog::Narrow(bad);
    Msg::CConfigData cached = Settings(L"1000", {{L"A", L"1"}});
    // With no settings read, a local copy with a usable version counts as newer; one without a
    // version does not, even then.
    EXPECT_TRUE(adaptor->IsCachedConfigDeviceDataNewer(cached)); // nothing read yet
    cached.version = L"";
    EXPECT_FALSE(adaptor->IsCachedConfigDeviceDataNewer(cached));
    server.Script(ConfigurationScript(DeviceDataAnswer(Settings(L"999", {{L"A", L"server"}}))));
    // Called directly, the load finishes on the test's thread, so its result is checked on the
    // next line without waiting.
    adaptor->LoadConfigData(false, false);
    EXPECT_EQ(W(adaptor->GetDeviceConfig().version), L"999");
    // Measured against the 999 just read. An equal version is not newer, so an unchanged copy is
    // not uploaded again. "1000" is the row that a comparison as text would get wrong.
    for (auto [version, newer] : std::vector<std::pair<const wchar_t*, bool>>{{L"1000", true}, {L"999", false},
                                                                               {L"998", false}, {L"99", false}}) {
        cached.version = version;
        EXPECT_EQ(adaptor->IsCachedConfigDeviceDataNewer(cached), newer) << EventLog::Narrow(version);
    }
}

TEST_F(RDXConfiguration, SettingsSavedReadAndRequestCodes)
{
    ASSERT_TRUE(StartServer());
    Msg::CConfigData onServer = Settings(L"1000", {{L"A", L"1"}, {L"B", L"2"}});
    server.Script(ConfigurationScript(DeviceDataAnswer(onServer)));
    ASSERT_EQ(Make(), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&observer);
    // A read: one at a time, served by the update thread, handed over with code 0.
    ASSERT_EQ(adaptor->StartConfigDataRead(), eRC_SUCCESS);
    // The first read is still pending, so the second request is turned down and adds no observer
    // call; the wait below expects exactly one.
    EXPECT_EQ(adaptor->StartConfigDataRead(), eRC_IN_PROGRESS);
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 1; }));
    EXPECT_EQ(observer.Calls()[0], "read 0");
    EXPECT_EQ(observer.Value(L"B"), "2");
    EXPECT_EQ(W(adaptor->GetDeviceConfig().version), L"1000");

    // Equal settings with another version: nothing uploaded, the old version kept.
    ASSERT_EQ(adaptor->StartConfigDataWrite(Settings(L"5", {{L"A", L"1"}, {L"B", L"2"}})), eRC_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 2; }));
    EXPECT_EQ(observer.Calls()[1], "write 0");
    EXPECT_EQ(server.Count("setDeviceData"), 0);
    EXPECT_EQ(W(adaptor->GetDeviceConfig().version), L"1000");

    // Changed settings: uploaded as "Config"/"XML", versioned with the time of the save.
    const long long before = static_cast<long long>(std::time(nullptr));
    ASSERT_EQ(adaptor->StartConfigDataWrite(Settings(L"", {{L"A", L"1"}, {L"B", L"changed"}})), eRC_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 3; }));
    EXPECT_EQ(observer.Calls()[2], "write 0");
    ASSERT_EQ(server.Count("setDeviceData"), 1);
    const std::string upload = server.Last("setDeviceData");
    EXPECT_NE(upload.find("Config"), std::string::npos);
    EXPECT_NE(upload.find("changed"), std::string::npos);
    long long saved = 0;
    // The new version has to be readable as a number, or later comparisons with a local copy could
    // not use it.
    ASSERT_TRUE(RDX::CRDXDataAdaptor::VersionSeconds(adaptor->GetDeviceConfig().version, saved));
    EXPECT_GE(saved, before);
    EXPECT_FALSE(std::filesystem::exists(CacheFolder() + "/ConfigDeviceDataCache.xml"));

    // An empty configuration is taken but never saved: no observer call.
    ASSERT_EQ(adaptor->StartConfigDataWrite(Msg::CConfigData()), eRC_SUCCESS);
    // There is no event to wait for when nothing should happen, so the test allows a fixed time
    // and then checks that the count is still 3.
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(observer.Calls().size(), 3u);

    // Without the update thread: 9 for both.
    adaptor->Terminate();
    // The adaptor object still exists after Terminate; requests are refused by code instead of
    // being queued for a thread that no longer runs.
    EXPECT_EQ(adaptor->StartConfigDataRead(), eRC_NOT_INITIALIZED);
    EXPECT_EQ(adaptor->StartConfigDataWrite(onServer), eRC_NOT_INITIALIZED);
}

// A save the server refuses is kept in the local file (whole, owner only) and wins at the next
// read when it is newer; an older local copy is dropped.
TEST_F(RDXConfiguration, LocalCopyWhenTheServerRefusesAndTheNewerCopyWins)
{
    ASSERT_TRUE(StartServer());
    // Reads succeed with version 999, while each save is answered by a SOAP fault.
    server.Script(ConfigurationScript(DeviceDataAnswer(Settings(L"999", {{L"A", L"server"}})),
                         "{\"body\": \"fault\", \"fault\": {\"code\": \"Server\", \"string\": \"refused\"}}"));
    // One attempt with the shortest waits, so that the refusal is reported soon.
    ASSERT_EQ(Make(1, 1, 1), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&observer);
    // The server's settings are read first, so that the write below is a real change from A =
    // server and not a save of equal settings.
    adaptor->LoadConfigData(false, false);
    ASSERT_EQ(observer.Calls(), std::vector<std::string>{"read 0"});
    ASSERT_EQ(adaptor->StartConfigDataWrite(Settings(L"", {{L"A", L"local"}})), eRC_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 2; }));
    // Only success is ruled out; which error code is reported is left open.
    EXPECT_NE(observer.Calls()[1], "write 0");
    const std::string file = CacheFolder() + "/ConfigDeviceDataCache.xml";
    ASSERT_TRUE(std::filesystem::exists(file));
    // The file holds the user's settings, so group and others get no access.
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_NE(ReadAll(file).find("local"), std::string::npos);

    // The local copy (saved now, so newer than 999) wins: saved again, written before the read.
    server.Script(ConfigurationScript(DeviceDataAnswer(Settings(L"999", {{L"A", L"server"}}))));
    // Refused saves are in the record too, so the test counts on from here instead of assuming a
    // number.
    const int uploads = server.Count("setDeviceData");
    adaptor->LoadConfigData(false, false);
    // The second entry is compared with itself, since its error code is not fixed; what matters is
    // that "write 0" comes before the new "read 0".
    EXPECT_EQ(observer.Calls(), (std::vector<std::string>{"read 0", observer.Calls()[1], "write 0", "read 0"}));
    EXPECT_EQ(server.Count("setDeviceData"), uploads + 1);
    EXPECT_EQ(observer.Value(L"A"), "local");
    // The file that survived the refusal is removed once the server has taken its settings.
    EXPECT_FALSE(std::filesystem::exists(file));

    // A local copy older than the server's (999 against 1000) is removed, nothing uploaded.
    Msg::CConfigData older = Settings(L"999", {{L"A", L"old"}});
    ASSERT_TRUE(adaptor->SaveConfigDeviceDataCache(older));
    server.Script(ConfigurationScript(DeviceDataAnswer(Settings(L"1000", {{L"A", L"server"}}))));
    adaptor->LoadConfigData(false, false);
    // The count has not moved since the last upload, so the older copy was dropped without being
    // sent.
    EXPECT_EQ(server.Count("setDeviceData"), uploads + 1);
    EXPECT_EQ(observer.Value(L"A"), "server");
    EXPECT_FALSE(std::filesystem::exists(file));

    // A reading from the cache takes the local copy even when the server's is newer.
    ASSERT_TRUE(adaptor->SaveConfigDeviceDataCache(older));
    // With true as the first argument the local copy is used without weighing versions: 999 is
    // taken although the server has 1000.
    adaptor->LoadConfigData(true, false);
    EXPECT_EQ(observer.Value(L"A"), "old");
    // A damaged local file is not read as settings.
    WriteAll(file, "<ConfigData><version>5</ver");
    Msg::CConfigData damaged;
    EXPECT_FALSE(adaptor->GetConfigDeviceDataCache(damaged));
}

// The user's settings saved to a server that keeps device data, read back by the next run.
TEST_F(RDXConfiguration, SettingsReadBackAfterARestart)
{
    ASSERT_TRUE(StartServer());
    // With this script the server keeps what it is sent, so the later read gets the uploaded
    // settings and not a fixed answer.
    server.Script(R"({"deviceStore": true})");
    ASSERT_EQ(Make(), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor->StartConfigDataRead(), eRC_SUCCESS);
    // Only the arrival of the call is awaited; its code is not checked, as nothing has been saved
    // on this server yet.
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 1; }));
    // The value holds characters that have a meaning in XML, including the end mark of a CDATA
    // section. It has to survive the settings document, the SOAP message around it and the way
    // back.
    ASSERT_EQ(adaptor->StartConfigDataWrite(Settings(L"", {{L"A", L"saved & <kept> ]]>"}, {L"B", L"2"}})),
              eRC_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 2; }));
    ASSERT_EQ(observer.Calls()[1], "write 0");
    ASSERT_EQ(server.Count("setDeviceData"), 1);
    // Kept for the comparison after the restart, because the adaptor that holds it is about to be
    // destroyed.
    const Utils::CStringW version = adaptor->GetDeviceConfig().version;

    // The restart replaces the adaptor alone: the server process with its store and the home
    // folder carry on. The observer is taken off first and registered again with the new adaptor.
    adaptor->UnregisterConfigDataObserver(&observer);
    adaptor.reset();
    ASSERT_EQ(Make(), eRC_SUCCESS);
    adaptor->RegisterConfigDataObserver(&observer);
    ASSERT_EQ(adaptor->StartConfigDataRead(), eRC_SUCCESS);
    // The observer's list runs on across both adaptors: a read and a write from the first, so the
    // new read is the third call.
    ASSERT_TRUE(Eventually([&] { return observer.Calls().size() == 3; }));
    EXPECT_EQ(observer.Calls()[2], "read 0");
    EXPECT_EQ(observer.Value(L"A"), "saved & <kept> ]]>");
    EXPECT_EQ(observer.Value(L"B"), "2");
    // The version comes back unchanged, so reading the settings does not count as a new save.
    EXPECT_EQ(W(adaptor->GetDeviceConfig().version), W(version));
    EXPECT_EQ(server.Count("setDeviceData"), 1); // nothing newer to save again
}
