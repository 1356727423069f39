// What the adaptor makes of the server's data: the home server and its address, the proxy
// transport choice, the maintenance hand-over, the capabilities, the device data codes, the two
// forms of the terminal information, the status report and the volume scale.

#include "RDXAdaptorTestSupport.h"
#include "config/ConfigParameters.h"

using namespace rdxadaptortest;
using Proxy = RDX::CRDXDataAdaptor::ProxyServerInfo;

namespace {

// Fixture for the cases that need a live adaptor. The tests start the server first, put values in
// config, call Make, and then judge the adaptor by the requests the server recorded and by what
// arrives in events.
class RDXServerData : public AdaptorTest {
protected:
    EventLog events;
};

// Keeps only the latest hand-over, as "name=value" strings in the order received, and counts the
// hand-overs. The mutex covers the strings, so the adaptor may call in from another thread while a
// test reads.
class Observer : public IConfigDataObserver {
public:
    void OnConfigDataRead(CAdaptorInfo, eReturnCode status, const Msg::CConfigData& data) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        code = status;
        // Without this the names would pile up over several reads, and the size comparison in the
        // hand-over test would no longer describe a single hand-over.
        names.clear();
        for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
            names.push_back(EventLog::Narrow(data.parameter[i].name) + "=" + EventLog::Narrow(data.parameter[i].value));
        // Counted last and under the lock, so a test that sees the new count finds the names of
        // that hand-over already complete.
        ++reads;
    }
    void OnConfigDataWrite(CAdaptorInfo, eReturnCode) override {}
    // Returns a copy, so the caller can index it freely while a later hand-over rewrites the
    // member.
    std::vector<std::string> Names()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return names;
    }
    std::atomic<int> reads{0};
    eReturnCode code = static_cast<eReturnCode>(-1);

private:
    std::mutex m_mutex;
    std::vector<std::string> names;
};

// Builds one entry of a capabilities answer. Transports are name and port pairs, features are
// name, version and value; an empty list leaves that part of the service empty.
CRDXServiceData Service(const wchar_t* name, const wchar_t* uri, const wchar_t* version,
                        std::vector<std::pair<const wchar_t*, int>> transports,
                        std::vector<std::tuple<const wchar_t*, int, const wchar_t*>> features)
{
    CRDXServiceData service;
    service.ServiceName = name;
    service.ServiceURI = uri;
    service.ServiceVersion = version;
    for (auto& [transport, port] : transports) {
        CRDXTransportData data;
        data.transportName = transport;
        data.transportPort = port;
        service.ServiceTransport.Add(data);
    }
    for (auto& [feature, featureVersion, value] : features) {
        CRDXFeatureData data;
        data.FeatureName = feature;
        data.FeatureVersion = featureVersion;
        data.FeatureValue = value;
        service.ServiceFeatures.Add(data);
    }
    return service;
}

// Every parameter becomes an entry, the empty string too. The capabilities test relies on this: it
// passes "a", "" and "b" and expects the adaptor to report two, so the dropping is the adaptor's
// work and not this helper's.
CRDXFnuFeature Fnu(const wchar_t* type, std::vector<const wchar_t*> parameters = {})
{
    CRDXFnuFeature feature;
    feature.FNUType = type;
    for (const wchar_t* p : parameters) {
        CRDXFnuData data;
        data.Parameter = p;
        feature.FNUInfo.Add(data);
    }
    return feature;
}

} // namespace

// The host is what stands between the double slash and the next slash, with the port kept. When no
// slash follows the host, the whole URL comes back with its scheme, as the third row shows.
TEST(RDXHomeServer, ExtractIPfromURL)
{
    struct Case {
        const wchar_t* url;
        const wchar_t* host;
    } cases[] = {
        {L"https://10.1.2.3/path", L"10.1.2.3"},
        {L"http://10.1.2.3:8443/path", L"10.1.2.3:8443"},
        {L"http://10.1.2.3", L"http://10.1.2.3"},
        // Not a URL: no address, so the user is not moved anywhere.
        {L"10.1.2.3", L""},
        {L"", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(W(RDX::CRDXDataAdaptor::ExtractIPfromURL(c.url)), c.host) << W(c.url).size();
}

TEST(RDXHomeServer, ProxyTransportChoice)
{
    // As the case names show, 1 stands for TCP, 2 for TLS and 3 for the automatic choice. The
    // offers are in the order the server lists them, and that order matters to the result.
    struct Case {
        const char* name;
        int preferred;
        std::vector<std::pair<int, int>> offers;
        int transport, port;
    } cases[] = {
        {"auto takes the best", 3, {{1, 5060}, {2, 5061}}, 2, 5061},
        {"auto: standard tls port wins", 3, {{2, 5062}, {0, 5061}}, 2, 5061},
        {"auto counts auto as tls", 3, {{0, 5070}, {3, 5080}}, 2, 5080},
        {"tcp keeps the first standard port", 1, {{0, 5060}, {1, 5070}}, 1, 5060},
        {"tcp not offered", 1, {{0, 5070}, {2, 5061}}, -1, 0},
    };
    // Two rows traced: with automatic choice, TLS on 5062 followed by type 0 on 5061 stays TLS but
    // moves to port 5061. With TCP preferred, type 0 on 5060 already settles port 5060, and the
    // later TCP offer on 5070 does not replace it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The choice builds up inside the object from one SelectTransportType call to the next, so
        // each row needs a fresh proxy, and the preference has to be set before the first offer.
        Proxy proxy(L"sip.example.com");
        proxy.SetPreferredTransportType(static_cast<Msg::etTRANSPORT_TYPE>(c.preferred));
        for (auto [type, port] : c.offers)
            proxy.SelectTransportType(static_cast<Msg::etTRANSPORT_TYPE>(type), port);
        EXPECT_EQ(proxy.m_eTransportType, c.transport);
        // With -1 no transport was chosen and the port carries no meaning, so the 0 in the table
        // is only a filler.
        if (c.transport != -1) {
            EXPECT_EQ(proxy.m_nPort, c.port);
        }
    }
}

TEST_F(RDXServerData, HomeServerTransportsAndMaintenanceHandOver)
{
    ASSERT_TRUE(StartServer());
    config->SetParameter(Config::eEnableRdxSipProxy, 1);
    // 3 is the automatic choice, which is why the controller list further down is expected to name
    // TLS on 5061 and not udp on 5060.
    config->SetParameter(Config::eSipSignalTransportType, 3);
    ASSERT_EQ(Make(), eRC_SUCCESS);
    Observer observer;
    adaptor->RegisterConfigDataObserver(&observer);
    // Capabilities first (two proxies with the same address: one controller), then the home server.
    GetHomeCapabilitiesResponse capabilities;
    capabilities.ServerCapabilities.ServicesList.Add(
        Service(L"proxy-server", L"sip1.example.com", L"1.0", {{L"TLS", 5061}, {L"udp", 5060}}, {}));
    // This repeat of the address offers only udp on 5060. The list checked below must still read
    // 5061 with tls, so a duplicate neither adds a controller nor worsens the transport already
    // chosen.
    capabilities.ServerCapabilities.ServicesList.Add(
        Service(L"proxy-server", L"sip1.example.com", L"1.0", {{L"udp", 5060}}, {}));
    adaptor->ProcessResponse(capabilities);
    GetHomeServerResponse home;
    home.rdxServer = L"http://127.0.0.1/axis";
    home.sipServer = L"sip1.example.com";
    home.sipDomain = L"example.com";
    // "sctp" has no transport type of its own. It must stay in the event as a third entry with the
    // automatic type instead of being dropped. The mixed case of "TLS" and "udp" is deliberate
    // input for the name matching.
    for (auto [name, port] : {std::pair{L"TLS", 5061}, std::pair{L"udp", 5060}, std::pair{L"sctp", 9}}) {
        CRDXTransportData t;
        t.transportName = name;
        t.transportPort = port;
        home.Transports.Add(t);
    }
    adaptor->ProcessResponse(home);
    // The event need not have arrived when ProcessResponse returns, so the test waits for it
    // before taking the first one.
    ASSERT_TRUE(Eventually([&] { return !events.All<Msg::CHomeServerUpdatedEvent>().empty(); }));
    const auto event = events.All<Msg::CHomeServerUpdatedEvent>()[0];
    ASSERT_EQ(event.transportTypeInfo.GetSize(), 3u);
    EXPECT_EQ(event.transportTypeInfo[0].type, Msg::eTRANSPORT_TYPE_TLS);
    EXPECT_EQ(event.transportTypeInfo[0].port, 5061);
    EXPECT_EQ(event.transportTypeInfo[1].type, Msg::eTRANSPORT_TYPE_UDP);
    EXPECT_EQ(event.transportTypeInfo[2].type, Msg::eTRANSPORT_TYPE_AUTO);
    EXPECT_EQ(W(event.rdxServerAddress), L"127.0.0.1");
    // The maintenance sample goes out without a scope for group 0 (an empty scope is not
    // written) and is handed over after the other blocks, before the SIP domain.
    ASSERT_EQ(adaptor->GetMaintenanceData(), eRC_SUCCESS);
    EXPECT_EQ(ProfileServer::Value(server.Last("getMaintenanceData"), "Scope"), "<none>");
    EXPECT_EQ(ProfileServer::Value(server.Last("getMaintenanceData"), "handle"), "alice@example.com");
    // Exactly one, read without waiting: the hand-over has to be finished when GetMaintenanceData
    // returns, and neither ProcessResponse call before it may have caused one.
    ASSERT_EQ(observer.reads.load(), 1);
    const std::vector<std::string> names = observer.Names();
    // Makes the index size minus 2 valid and demands at least one block ahead of the controller
    // list.
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[names.size() - 2], "SipControllerList=sip1.example.com:5061;transport=tls");
    EXPECT_EQ(names.back(), "SipDomain=example.com");
    // Without EnableRdxSipProxy every block but the controller list is still handed over.
    config->SetParameter(Config::eEnableRdxSipProxy, 0);
    ASSERT_EQ(adaptor->GetMaintenanceData(), eRC_SUCCESS);
    const std::vector<std::string> without = observer.Names();
    // One entry fewer than before, so the switch removes the controller list and nothing else. The
    // loop below then shows that the missing entry is that one.
    EXPECT_EQ(without.size(), names.size() - 1);
    for (const std::string& name : without)
        EXPECT_NE(name.rfind("SipControllerList=", 0), 0u);
    // The observer is a local while the adaptor belongs to the fixture and outlives it, so its
    // address must be withdrawn before the test ends.
    adaptor->UnregisterConfigDataObserver(&observer);
    // Unregistered: the next hand-over reaches nobody.
    ASSERT_EQ(adaptor->GetMaintenanceData(), eRC_SUCCESS);
    // Two hand-overs were seen: one with the proxy switch on and one with it off. The third call
    // must not add to the count.
    EXPECT_EQ(observer.reads.load(), 2);
}

TEST_F(RDXServerData, CapabilitiesLevelsFeaturesAndLabels)
{
    ASSERT_TRUE(StartServer());
    // The text after the equals sign is the label expected for call-park below, where
    // isDefaultLabel must then be false.
    config->SetParameter(Config::ePersonalLabels, Utils::CStringW(L"-1_call-park=Park"));
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // The server level follows from the FS-DeviceData feature: absent gives 3.1, version 1 gives
    // 4.0, version 2 gives 5.0. Device data and writing start at 4.0, terminal information through
    // device data only at 5.0.
    struct Level {
        const char* name;
        std::vector<std::tuple<const wchar_t*, int, const wchar_t*>> features;
        const wchar_t* version;
        bool deviceData, terminalInfo;
    } levels[] = {
        {"no device data", {}, L"3.1", false, false},
        {"device data 1", {{L"FS-DeviceData", 1, L"FS-Available"}}, L"4.0", true, false},
        {"device data 2", {{L"FS-DeviceData", 2, L"FS-Available"}}, L"5.0", true, true},
    };
    for (const Level& level : levels) {
        SCOPED_TRACE(level.name);
        GetHomeCapabilitiesResponse answer;
        // The service's own version is "1" in every row, so the level reported can only come from
        // the feature. The same adaptor takes all rows, so each answer must replace what the
        // previous one set.
        answer.ServerCapabilities.ServicesList.Add(Service(L"rdx-features", L"u", L"1", {}, level.features));
        adaptor->ProcessResponse(answer);
        EXPECT_EQ(W(adaptor->GetServerVersion()), level.version);
        EXPECT_EQ(adaptor->IsDeviceDataSupported(), level.deviceData);
        EXPECT_EQ(adaptor->IsAdaptorWritable(), level.deviceData);
        EXPECT_EQ(adaptor->IsTerminalInfoSupported(), level.terminalInfo);
    }
    // A first proxy of the "asm" kind drops two features; the label comes from PersonalLabels.
    GetHomeCapabilitiesResponse answer;
    answer.ServerCapabilities.ServicesList.Add(Service(
        L"proxy-server", L"sip1", L"asm-6.0", {{L"tls", 5061}},
        {{L"servicePriority", 0, L"2"}, {L"mustDualRegister", 0, L"true"}, {L"FS-ZTF", 3, L"FS-Available"}}));
    answer.ServerCapabilities.ServicesList.Add(
        Service(L"conference-server", L"conf.example.com", L"1", {}, {{L"size", 0, L"6"}}));
    // The three entries write the type in different ways: bare, after "x;" and after "fnu=".
    // Behind the "asm" proxy only call-park is left, and it must be recognised despite its prefix
    // to get its label.
    answer.ServerCapabilities.FNUList.Add(Fnu(L"call-unpark"));
    answer.ServerCapabilities.FNUList.Add(Fnu(L"x;call-pickup-extended"));
    answer.ServerCapabilities.FNUList.Add(Fnu(L"fnu=call-park", {L"a", L"", L"b"}));
    adaptor->ProcessResponse(answer);
    // Three answers in the level loop plus this one make four events. Waiting for fewer could
    // leave back() pointing at an event from the loop.
    ASSERT_TRUE(Eventually([&] { return events.All<Msg::CCapabilitiesUpdatedEvent>().size() >= 4; }));
    const auto event = events.All<Msg::CCapabilitiesUpdatedEvent>().back();
    ASSERT_EQ(event.ztfFNUFeatures.GetSize(), 1u);
    EXPECT_EQ(W(event.ztfFNUFeatures[0].label), L"Park");
    EXPECT_FALSE(event.ztfFNUFeatures[0].isDefaultLabel);
    // Three parameters went in and the empty one is left out, so two remain.
    EXPECT_EQ(event.ztfFNUFeatures[0].FNUData.GetSize(), 2u);
    EXPECT_EQ(adaptor->GetFNUFeatures().GetSize(), 1u);
    ASSERT_EQ(event.proxyServices.GetSize(), 1u);
    EXPECT_EQ(event.proxyServices[0].servicePriority, 2);
    EXPECT_TRUE(event.proxyServices[0].mustDualRegister);
    EXPECT_EQ(event.proxyServices[0].supportsZTFFeatureSet, Msg::eFEATURE_SET_AVAILABILITY_FS_AVAILABLE);
    EXPECT_EQ(event.proxyServices[0].ZTFFeatureSetVersion, 3);
    EXPECT_TRUE(event.hasConferenceServerAvailable && event.conferenceServerAvailable);
    EXPECT_EQ(event.maxConferenceParties, 6);
    // The same features behind another proxy kind all pass.
    answer.ServerCapabilities.ServicesList[0].ServiceVersion = L"6.0";
    adaptor->ProcessResponse(answer);
    EXPECT_EQ(adaptor->GetFNUFeatures().GetSize(), 3u);
}

TEST_F(RDXServerData, DeviceDataCodes)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // A leftover text in the output shows below that even a refused read empties it.
    Utils::CStringW value = L"stale";
    // Writing before any read: 17, nothing sent.
    EXPECT_EQ(static_cast<int>(adaptor->SetDeviceData(L"Config", L"XML", L"v")), 17);
    // An empty name is refused with 12 before anything is sent. The cache read after it gives 7,
    // because no live read has filled the cache yet.
    EXPECT_EQ(static_cast<int>(adaptor->GetDeviceData(L"Config", L"", value, false)), 12);
    EXPECT_TRUE(value.IsEmpty());
    EXPECT_EQ(static_cast<int>(adaptor->GetDeviceData(L"Config", L"XML", value, true)), 7);
    // Covers all the calls so far: each was refused locally, and Make itself sent no request
    // either.
    EXPECT_TRUE(server.Requests().empty());
    ASSERT_EQ(adaptor->GetDeviceData(L"Config", L"XML", value, false), eRC_SUCCESS);
    EXPECT_EQ(ProfileServer::Value(server.Last("getDeviceData"), "Identity/DeviceVendor"), "Kelvane");
    EXPECT_EQ(ProfileServer::Value(server.Last("getDeviceData"), "Identity/DeviceType"), "Softphone");
    GetDeviceDataResponse cached;
    // The live read must have filled the cache. This copy is taken before the write, so it shows
    // what the server itself had answered.
    ASSERT_TRUE(adaptor->GetCachedResponse(cached));
    // The same kind of write that gave 17 at the start now passes, because a read has taken place
    // in between.
    ASSERT_EQ(adaptor->SetDeviceData(L"Config", L"XML", L"new value"), eRC_SUCCESS);
    ASSERT_EQ(adaptor->GetDeviceData(L"Config", L"XML", value, true), eRC_SUCCESS);
    // The new text is demanded only if the server's answer already held an item for the device;
    // with an empty answer only the success of the cached read counts.
    if (cached.Devices.GetSize() > 0 && cached.Devices[0].DeviceDataList.GetSize() > 0) {
        EXPECT_EQ(W(value), L"new value");
    }
    // A server without device data: 8.
    GetHomeCapabilitiesResponse level31;
    // A feature service without FS-DeviceData means level 3.1, and from then on reading and
    // deleting are refused even though both the cache and the server are there.
    level31.ServerCapabilities.ServicesList.Add(Service(L"rdx-features", L"u", L"1", {}, {}));
    adaptor->ProcessResponse(level31);
    EXPECT_EQ(static_cast<int>(adaptor->GetDeviceData(L"Config", L"XML", value, false)), 8);
    EXPECT_EQ(static_cast<int>(adaptor->DeleteDeviceData(L"Config", L"XML")), 8);
}

// A server that answers with several values of the device: each read takes the value of its own
// category and name, live and from the cache; a write keeps the cache in step; the cached answer
// is read by python's namespace-aware parser.
TEST_F(RDXServerData, DeviceDataAnswersTheItemAskedFor)
{
    ASSERT_TRUE(StartServer());
    // Two categories share the name XML and Config holds two names, so a lookup by name alone, by
    // category alone or by position would return a wrong value in at least one row.
    const std::string answer =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><soapenv:Envelope "
        "xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
        "<ns1:getDeviceDataResponse xmlns:ns1=\"urn:rdx-profile\"><DeviceDataListInfo><NoOfElements>1</NoOfElements>"
        "<DeviceIdentityList><item><Identity><DeviceType>Softphone</DeviceType></Identity><DeviceDataList>"
        "<item><DataCategory>Config</DataCategory><DataName>Layout</DataName><DataValue>compact</DataValue></item>"
        "<item><DataCategory>Config</DataCategory><DataName>XML</DataName><DataValue>wanted</DataValue></item>"
        "<item><DataCategory>Other</DataCategory><DataName>XML</DataName><DataValue>not this</DataValue></item>"
        "</DeviceDataList></item></DeviceIdentityList></DeviceDataListInfo></ns1:getDeviceDataResponse>"
        "</soapenv:Body></soapenv:Envelope>";
    std::string hex;
    // Hex lets the quotes of the XML pass through the JSON script without escaping. The unsigned
    // type matters: a negative char would be widened and print as eight digits, more than the
    // buffer of two digits and a terminator holds.
    for (unsigned char c : answer) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", c);
        hex += two;
    }
    server.Script(R"({"ops": {"getDeviceData": [{"hex": ")" + hex + R"("}]}})");
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // The last row asks for an item the answer lacks. That is a success with an empty value, not
    // an error.
    const struct {
        const wchar_t* category;
        const wchar_t* name;
        const wchar_t* value;
    } reads[] = {
        {L"Config", L"XML", L"wanted"},
        {L"Config", L"Layout", L"compact"},
        {L"Other", L"XML", L"not this"},
        {L"Config", L"Missing", L""},
    };
    // Live reads come first because they fill the cache that the second round depends on.
    for (bool fromCache : {false, true})
        for (const auto& r : reads) {
            Utils::CStringW value = L"stale";
            ASSERT_EQ(adaptor->GetDeviceData(r.category, r.name, value, fromCache), eRC_SUCCESS);
            EXPECT_EQ(W(value), r.value) << EventLog::Narrow(r.name) << (fromCache ? " cached" : " live");
        }

    // XML exists and is overwritten, Theme does not exist and is added. Layout is read again below
    // to show that its neighbour's write left it alone.
    ASSERT_EQ(adaptor->SetDeviceData(L"Config", L"XML", L"written"), eRC_SUCCESS);
    ASSERT_EQ(adaptor->SetDeviceData(L"Config", L"Theme", L"dark"), eRC_SUCCESS);
    for (const auto& [name, expected] : {std::pair{L"XML", L"written"}, {L"Layout", L"compact"}, {L"Theme", L"dark"}}) {
        Utils::CStringW value;
        ASSERT_EQ(adaptor->GetDeviceData(L"Config", name, value, true), eRC_SUCCESS);
        EXPECT_EQ(W(value), expected) << EventLog::Narrow(name);
    }

    // Read with namespaces: the operation element is in the service's namespace, and the values
    // are the ones written.
    const std::string file = CacheFolder() + "/DeviceData.soap";
    ASSERT_TRUE(std::filesystem::exists(file));
    // Prints the operation's tag, which ElementTree gives as "{namespace}name", then one line per
    // value. The outer item around the device also matches iter('item'), but it has no DataName as
    // a direct child and is skipped.
    const std::string script =
        "import sys, xml.etree.ElementTree as ET\n"
        "root = ET.parse(sys.argv[1]).getroot()\n"
        "body = root.find('{http://schemas.xmlsoap.org/soap/envelope/}Body')\n"
        "operation = body[0]\n"
        "print(operation.tag)\n"
        "for item in operation.iter('item'):\n"
        "    if item.find('DataName') is not None:\n"
        "        print(item.findtext('DataCategory'), item.findtext('DataName'), item.findtext('DataValue'))\n";
    WriteAll(home.root + "read.py", script);
    // Python's error text is joined to its output, so a parse failure shows up in the message of
    // the exit status check.
    FILE* pipe = ::popen(("python3 '" + home.root + "read.py' '" + file + "' 2>&1").c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[512];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.append(buffer, n);
    EXPECT_EQ(::pclose(pipe), 0) << out;
    // The order counts too: XML keeps its place between Layout and the Other entry after being
    // overwritten, and Theme is appended at the end.
    EXPECT_EQ(out, "{" + EventLog::Narrow(adaptor->GetRDXNamespace()) +
                       "}getDeviceDataResponse\nConfig Layout compact\nConfig XML written\nOther XML not this\n"
                       "Config Theme dark\n");
}

TEST_F(RDXServerData, TerminalInformationFormsByServerLevel)
{
    ASSERT_TRUE(StartServer());
    config->SetParameter(Config::ePhoneModelIdentifierShortCode, Utils::CStringW(L"SP1"));
    config->SetParameter(Config::eVirtualIPAddress, Utils::CStringW(L"10.0.0.9"));
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // Levels 3.1 and 4.0 use the operation of their own, level 5.0 writes device data instead. At
    // 4.0 the short address "00:11" is replaced by an all-zero one of full length.
    struct Case {
        const char* name;
        int featureVersion; // 0: no device data at all
        const char* mac;
        const char* operation;
        const char* field;
        const char* expected;
    } cases[] = {
        {"level 3.1", 0, "00:11:22:33:44:55", "setTerminalInformation", "TerminalInformation/MacAddress",
         "00:11:22:33:44:55"},
        {"level 4.0 short mac", 1, "00:11", "setTerminalInformation", "TerminalInformation/MacAddress",
         "00:00:00:00:00:00"},
        // An empty device handle is sent as it is: an empty element is not written.
        {"level 5.0", 2, "", "setDeviceData", "Identity/DeviceHandle", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Changed after Make and again for each row, so SetTerminalInformation has to use the
        // address in force at the time of the call.
        config->SetParameter(Config::eOwnMacAddress, CW(c.mac));
        GetHomeCapabilitiesResponse answer;
        std::vector<std::tuple<const wchar_t*, int, const wchar_t*>> features;
        if (c.featureVersion > 0)
            features.push_back({L"FS-DeviceData", c.featureVersion, L"FS-Available"});
        answer.ServerCapabilities.ServicesList.Add(Service(L"rdx-features", L"u", L"1", {}, features));
        adaptor->ProcessResponse(answer);
        // Two rows use the same operation on the same server, so only the increase by one is
        // meaningful, not the total.
        const int before = server.Count(c.operation);
        ASSERT_EQ(adaptor->SetTerminalInformation(), eRC_SUCCESS);
        ASSERT_EQ(server.Count(c.operation), before + 1);
        const std::string request = server.Last(c.operation);
        EXPECT_EQ(ProfileServer::Value(request, c.field), c.expected);
    }
    // Left by the last row, the only one that sends setDeviceData. The user is joined with the
    // configured virtual address.
    const std::string items = server.Last("setDeviceData");
    EXPECT_NE(items.find("\"DeviceDataList/item/DataValue\""), std::string::npos);
    EXPECT_NE(items.find("alice@10.0.0.9"), std::string::npos);
}

TEST_F(RDXServerData, StatusReportSendsOnceWithAShortTimeOut)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(5, 30, 60), eRC_SUCCESS);
    ASSERT_EQ(adaptor->ReportStatus(L"10.0.0.9", L"", L"available", true), eRC_SUCCESS);
    const std::string request = server.Last("reportStatus");
    EXPECT_EQ(ProfileServer::Value(request, "SwitchHookStatus"), "On");
    // The second argument was empty, and the account's user is sent as the extension in its place.
    EXPECT_EQ(ProfileServer::Value(request, "OptimExtension"), "alice");
    // A busy server and a slow one: one attempt each, over within the status time-out.
    for (const char* script : {R"({"ops": {"reportStatus": [{"status": 503, "body": "empty"}]}})",
                               R"({"ops": {"reportStatus": [{"delay": 5}]}})"}) {
        server.Script(script);
        const int before = server.Count("reportStatus");
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(static_cast<int>(adaptor->ReportStatus(L"10.0.0.9", L"", L"busy", false)), 5003);
        // The scripted delay is 5 seconds, so this holds only if the adaptor gives up by itself.
        // Both failures end in the same code, 5003.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
        EXPECT_EQ(server.Count("reportStatus"), before + 1);
    }
}

// The rows fit the value times the output steps over the input steps, rounded and then held inside
// the output range. 19 of 100 into 8 steps is 1.52, giving 2; 1 of 8 into 100 steps is 12.5,
// giving 13; 0 and 250 end at the limits 1 and 8.
TEST(RDXVolumes, NormalizeValueScale)
{
    struct Case {
        int outLow, outHigh, value, inLow, inHigh, expected;
    } cases[] = {
        {1, 8, 1, 1, 100, 1},   {1, 8, 13, 1, 100, 1},  {1, 8, 19, 1, 100, 2}, {1, 8, 50, 1, 100, 4},
        {1, 8, 57, 1, 100, 5},  {1, 8, 100, 1, 100, 8}, {2, 9, 1, 1, 100, 2},  {2, 9, 50, 1, 100, 5},
        {2, 9, 100, 1, 100, 9}, {1, 100, 1, 1, 8, 13},  {1, 100, 8, 1, 8, 100}, {1, 8, 0, 1, 100, 1},
        {1, 8, 250, 1, 100, 8},
    };
    for (const Case& c : cases) {
        // The function takes the value by reference and also writes the result back, so it needs a
        // copy that can change; the second check covers that.
        int value = c.value;
        EXPECT_EQ(RDX::CRDXDataAdaptor::NormalizeValue(c.outLow, c.outHigh, value, c.inLow, c.inHigh), c.expected)
            << c.value << " into " << c.outLow << ".." << c.outHigh;
        EXPECT_EQ(value, c.expected);
    }
}

TEST_F(RDXServerData, VolumeChangesQueueTheLatestUpload)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(1, 1, 1, false), eRC_SUCCESS);
    // Refused with 17 as long as the current volumes are not known.
    EXPECT_EQ(adaptor->SetSpeakerVolumeSettings(40), 17);
    adaptor->SetVolumeSettingsKnown(true);
    // The known ringer is still -1: refused with 9, the speaker volume kept.
    EXPECT_EQ(adaptor->SetSpeakerVolumeSettings(40), 9);
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(-5), 9);
    // The first change that is accepted, since the ringer is now valid. The request it queues also
    // carries the speaker's 40 from the refused call, which appears below as 3.
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(70), 0);
    SetVolumeSettingsRequest pending = adaptor->GetPendingVolumeRequest();
    EXPECT_EQ(pending.RingerVolume, 7);
    EXPECT_EQ(pending.SpeakerVolume, 3);
    EXPECT_EQ(pending.ReceiverVolume, 1);
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(70), 0);
    // Replaces the queued ringer value instead of queueing a second upload. 0 is raised to the
    // lowest step, 1.
    EXPECT_EQ(adaptor->SetRingerVolumeSettings(0), 0);
    EXPECT_EQ(adaptor->GetPendingVolumeRequest().RingerVolume, 1);
    // Until here the changes only waited in the pending request; this call lets the upload go out.
    adaptor->SetPrimary(true);
    ASSERT_TRUE(Eventually([&] { return server.Count("setVolumeSettings") == 1; }));
    // Leaves time for a second upload to show itself. One per change would mean several requests,
    // and the one that is sent must hold the last ringer value, 1, not 7.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(server.Count("setVolumeSettings"), 1);
    EXPECT_EQ(ProfileServer::Value(server.Last("setVolumeSettings"), "VolumeSettings/RingerVolume"), "1");
}

TEST_F(RDXServerData, DirectQueries)
{
    ASSERT_TRUE(StartServer());
    ASSERT_EQ(Make(), eRC_SUCCESS);
    // A marker the server is not expected to send, so a changed value proves the call wrote it.
    // Further down the same marker proves the opposite for a failed call.
    int timer = -7;
    EXPECT_EQ(adaptor->GetLineReservationTimer(timer), eRC_SUCCESS);
    EXPECT_NE(timer, -7);
    Utils::CStringW extension;
    ASSERT_EQ(adaptor->GetMessageWaitingExtension(extension), eRC_SUCCESS);
    EXPECT_NE(W(extension).find(L"@example.com"), std::wstring::npos);
    int ringer = 0, speaker = 0, receiver = 0, cadence = 0;
    ASSERT_EQ(adaptor->GetVolumeSettings(ringer, speaker, receiver, cadence), eRC_SUCCESS);
    int r, s, rc, c;
    // Takes no request status: it hands out the volumes the adaptor holds, which must match the
    // ones just fetched.
    adaptor->GetVolumes(r, s, rc, c);
    EXPECT_EQ(r, ringer);
    EXPECT_EQ(c, cadence);
    server.Script(R"({"ops": {"getAutoAnswerType": [{"body": "text", "text": "<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"http://schemas.xmlsoap.org/soap/envelope/\"><e:Body><r><AutoAnswer>ICOM</AutoAnswer></r></e:Body></e:Envelope>"}]}})");
    // Starts at a different value from the expected one, so the result must have been written by
    // the call.
    RDX::CRDXDataAdaptor::etAutoAnswerType type = RDX::CRDXDataAdaptor::eAA_ALL;
    ASSERT_EQ(adaptor->GetAutoAnswerType(type), eRC_SUCCESS);
    EXPECT_EQ(type, RDX::CRDXDataAdaptor::eAA_NONE);
    server.Script(R"({"ops": {"getExpiredTimerVal": [{"status": 404, "body": "html"}]}})");
    timer = -7;
    // A 404 with an HTML body gives 5006, and the output must stay as it was.
    EXPECT_EQ(static_cast<int>(adaptor->GetRegistrationTimer(timer)), 5006);
    EXPECT_EQ(timer, -7);
}
