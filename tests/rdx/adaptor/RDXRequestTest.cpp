// Sending one request against the scripted server: how each kind of failure is retried, waited
// for and answered, with the attempts counted at the server; and the fault rules' text helper.

#include "RDXAdaptorTestSupport.h"

using namespace rdxadaptortest;

namespace {

class RDXRequests : public AdaptorTest {};

} // namespace

// Each row scripts the server for one operation and states the answer, the exchanges counted at
// the server and the least time taken. The same fault text can lead to different answers:
// DuplicateContact gives 5005 at status 500 but 5006 at status 400, the answer that a plain HTML
// page at 404 gets too.
TEST_F(RDXRequests, FaultTableWithAttemptsCountedAtTheServer)
{
    struct Case {
        const char* name;
        const char* operation; // "getHomeServer" or "setDeviceData"
        // When the attempts outnumber the steps, the last step serves again: the single 503 step
        // of the third row answers all three attempts. An empty step is a good answer.
        const char* steps;     // the operation's steps in the server's script
        int result;
        int attempts;
        // Set a tenth of a second below the waits to leave room for timing: 0.9 for one wait of a
        // second, 1.9 for the two waits between three attempts. With 0 the row rests on its result
        // and its attempts alone.
        double minSeconds; // waits the adaptor made, at least
    } cases[] = {
        {"503 with Retry-After then answer", "getHomeServer",
         R"([{"status": 503, "body": "empty", "headers": {"Retry-After": "1"}}, {}])", 0, 2, 0.9},
        {"503 without Retry-After waits the current wait", "getHomeServer", R"([{"status": 503, "body": "html"}, {}])", 0,
         2, 0.9},
        {"503 until attempts are used up", "getHomeServer", R"([{"status": 503, "body": "empty"}])", 5003, 3, 1.9},
        {"server is busy names its wait", "getHomeServer",
         R"([{"body": "fault", "fault": {"code": "soapenv:Server", "string": "Server is busy", "detail": "<wait>1</wait>"}}, {}])",
         0, 2, 0.9},
        {"invalid message retried", "getHomeServer",
         R"([{"body": "fault", "fault": {"code": "Invalid Message", "string": "x"}}, {}])", 0, 2, 0.9},
        {"databaseerror retried", "getHomeServer",
         R"([{"body": "fault", "fault": {"code": "soapenv:Server", "string": "DatabaseError: down"}}, {}])", 0, 2, 0.9},
        {"unauthenticated at once", "getHomeServer",
         R"([{"body": "fault", "fault": {"code": "ns1:Server.UnAuthenticated", "string": "who"}}])", 44, 1, 0},
        {"duplicatecontact at 500", "getHomeServer",
         R"([{"body": "fault", "fault": {"code": "soapenv:Server", "string": "DuplicateContact"}}])", 5005, 1, 0},
        {"duplicatecontact at 400", "getHomeServer",
         R"([{"status": 400, "body": "fault", "fault": {"code": "soapenv:Client", "string": "DuplicateContact"}}])", 5006,
         1, 0},
        {"other fault", "getHomeServer", R"([{"body": "fault", "fault": {"code": "soapenv:Server", "string": "odd"}}])",
         5003, 1, 0},
        {"HTML at 404", "getHomeServer", R"([{"status": 404, "body": "html"}])", 5006, 1, 0},
        {"time-outs retried at once", "getHomeServer", R"([{"delay": 4}])", 5003, 3, 0},
        {"setDeviceData never repeated", "setDeviceData", R"([{"delay": 4}])", 71, 1, 0},
        {"cut answer", "getHomeServer", R"([{"cut": 40}])", 5003, 1, 0},
        {"DOCTYPE bomb refused", "getHomeServer", R"([{"bomb": true}])", 5003, 1, 0},
    };
    ASSERT_TRUE(StartServer());
    // Two retries (three attempts), waits of one and two seconds, a three-second exchange limit.
    ASSERT_EQ(Make(2, 1, 2, false), eRC_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The server counts per operation since its start: a fresh server per case.
        server.Stop();
        ASSERT_TRUE(StartServer());
        server.Script(std::string(R"({"ops": {")") + c.operation + "\": " + c.steps + "}}");
        // The new server may have another port, so the adaptor is ended and initialised again with
        // it. The retry values have to be given again as well, or the expected attempts would not
        // hold.
        adaptor->Terminate();
        ASSERT_EQ(adaptor->Initialize(account, L"127.0.0.1", server.Port(), false, 2, 1, 2, L"", L"ua", L"t", L"m", 0),
                  eRC_SUCCESS);
        // Taken after Initialize, so that only the request and its retries are measured.
        const auto start = std::chrono::steady_clock::now();
        eReturnCode code;
        if (std::string(c.operation) == "setDeviceData") {
            SetDeviceDataRequest request;
            code = adaptor->SendRequest(request, nullptr);
        } else {
            GetHomeServerRequest request;
            GetHomeServerResponse answer;
            code = adaptor->SendRequest(request, &answer);
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(static_cast<int>(code), c.result);
        EXPECT_EQ(server.Count(c.operation), c.attempts);
        EXPECT_GE(seconds, c.minSeconds);
    }
}

// A cancel asked between two exchanges is for neither: the next one, slow enough for several
// progress reports, is answered; one asked while an exchange runs still ends it.
TEST_F(RDXRequests, CancelBetweenTwoRequestsStopsNeither)
{
    ASSERT_TRUE(StartServer());
    server.Script(R"({"ops": {"getHomeServer": [{}, {"delay": 1.5}, {"delay": 20}]}})");
    // Serves only to form the namespace and the service URL; the requests below go straight to the
    // SOAP client, without the adaptor's retries.
    RDX::CRDXDataAdaptor naming;
    CSOAPInterface soap;
    soap.SetExecuteTimeouts(5, 30);
    ASSERT_EQ(soap.Init(naming.GetRDXNamespace(), naming.GetServiceURL(L"127.0.0.1", server.Port()), L"", L""),
              eSOAP_OK);
    GetHomeServerRequest request;
    GetHomeServerResponse answer;
    ASSERT_EQ(soap.Execute(request, &answer, nullptr), eSOAP_OK);
    soap.CancelCurrentRequest();
    EXPECT_EQ(soap.Execute(request, &answer, nullptr), eSOAP_OK);
    EXPECT_EQ(server.Count("getHomeServer"), 2);

    // Begins as eSOAP_OK, which the last check rejects, so a pass proves that the cancelled
    // Execute returned an error. The thread writes it and the test reads it only after join, so it
    // needs no lock.
    etSOAP_RESULT slow = eSOAP_OK;
    std::thread exchange([&] { slow = soap.Execute(request, &answer, nullptr); });
    // The cancel has to wait until the server has counted the third request: asked earlier, it
    // would fall between two exchanges and leave join waiting for the 20 s answer.
    ASSERT_TRUE(Eventually([&] { return server.Count("getHomeServer") == 3; }));
    soap.CancelCurrentRequest();
    exchange.join();
    EXPECT_EQ(slow, eSOAP_HTTP_ERROR);
}

// 5003 is also the answer when the attempts are used up, so it is the count of 0 that shows
// nothing was sent.
TEST_F(RDXRequests, NotInitialisedSendsNothing)
{
    ASSERT_TRUE(StartServer());
    adaptor = std::make_unique<RDX::CRDXDataAdaptor>();
    GetHomeServerRequest request;
    GetHomeServerResponse answer;
    EXPECT_EQ(static_cast<int>(adaptor->SendRequest(request, &answer)), 5003);
    EXPECT_EQ(server.Count("getHomeServer"), 0);
}

// Walks the operation table, so an operation added there is expected to be repeatable unless its
// name joins the five listed here.
TEST_F(RDXRequests, NonRepeatableOperationsByExactName)
{
    RDX::CRDXDataAdaptor rdx;
    for (int row = 0; row < kRDXOperationCount; ++row) {
        std::unique_ptr<CSOAPMessage> request(kRDXOperations[row].newRequest());
        const std::wstring name = W(request->GetMsgName());
        const bool once = name == L"addContact" || name == L"updateContact" || name == L"deleteContact" ||
                          name == L"searchContact" || name == L"setDeviceData";
        EXPECT_EQ(rdx.IsRetryRequired(*request), !once) << std::string(name.begin(), name.end());
    }
}

// Spaces inside the element are kept, and a self-closed element counts as found with an empty
// value. A missing end tag, or a start tag cut off at the end of the text, counts as not found,
// and the value is then not looked at.
TEST(RDXXmlElement, PlainTextSearch)
{
    struct Case {
        const wchar_t* text;
        bool found;
        const wchar_t* value;
    } cases[] = {
        {L"<d><wait>30</wait></d>", true, L"30"},
        {L"<d><wait> 7 </wait></d>", true, L" 7 "},
        {L"<d><wait/></d>", true, L""},
        {L"<d><wait>30</d>", false, L""},
        {L"<d><other>1</other></d>", false, L""},
        {L"<d><wait", false, L""},
    };
    for (const Case& c : cases) {
        Utils::CStringW value;
        EXPECT_EQ(RDX::CRDXDataAdaptor::GetXMLElement(c.text, value, L"wait"), c.found) << W(c.text).size();
        if (c.found) {
            EXPECT_EQ(W(value), c.value);
        }
    }
}

namespace {

// A SOAP client that answers every exchange with one scripted failure and counts the exchanges.
class ScriptedSoap : public IBaseSOAPInterface {
public:
    Utils::CStringW GetDefaultNamespace() override { return L""; }
    etSOAP_RESULT Init(Utils::CStringW, Utils::CStringW, Utils::CStringW, Utils::CStringW) override { return eSOAP_OK; }
    etSOAP_RESULT Init(Utils::CStringW, Utils::CStringW, Utils::CStringW, CSOAPResponseInfo*) override { return eSOAP_OK; }
    // Writes through info without a check, so the caller must pass one; the response message is
    // left as it was.
    etSOAP_RESULT Execute(CSOAPMessage&, CSOAPMessage*, CSOAPResponseInfo* info) override
    {
        ++exchanges;
        *info = answer;
        return result;
    }
    bool IsMethodSupported(Utils::CStringW) override { return true; }
    int CloseCurrentConnection() override { return 0; }
    void CancelCurrentRequest() override {}

    etSOAP_RESULT result = eSOAP_OK;
    CSOAPResponseInfo answer;
    int exchanges = 0;
};

// An attempt that the given rule, and no rule before it, decides.
void FailureFor(const RDX::SRDXFaultRule& rule, ScriptedSoap& soap)
{
    // Begins with a fault at status 500 that has no texts; each case then changes only what its
    // rule looks at, so that an earlier rule does not catch the attempt first.
    soap.result = eSOAP_FAULT;
    soap.answer = CSOAPResponseInfo();
    int& status = soap.answer.m_httpMessage.m_headerInfo.m_nStatusCode;
    status = 500;
    // There is no default: a new kind of rule without a case of its own would be tried with the
    // bare fault at 500.
    switch (rule.match) {
    case RDX::SRDXFaultRule::eSTATUS_503:
        status = 503;
        break;
    case RDX::SRDXFaultRule::eTRANSPORT_RETRY:
        soap.result = eSOAP_HTTP_ERROR;
        soap.answer.m_nHTTPResult = eHTTP_TIMEOUT;
        status = 0;
        break;
    case RDX::SRDXFaultRule::eTRANSPORT_OTHER:
        soap.result = eSOAP_HTTP_ERROR;
        soap.answer.m_nHTTPResult = eHTTP_CANCELLED;
        status = 0;
        break;
    case RDX::SRDXFaultRule::eSTRING_500:
    case RDX::SRDXFaultRule::eSTRING_CONTAINS:
        // The rule has to find its text inside a longer string and in capitals: a text Abc would
        // arrive as X ABC. Only the first text of a rule is tried.
        soap.answer.m_sFaultString = Utils::CStringW(L"X ") + rule.texts[0];
        soap.answer.m_sFaultString.MakeUpper();
        break;
    case RDX::SRDXFaultRule::eCODE_EQUALS_500:
    case RDX::SRDXFaultRule::eCODE_CONTAINS:
        soap.answer.m_sFaultCode = rule.texts[0];
        soap.answer.m_sFaultCode.MakeUpper();
        break;
    case RDX::SRDXFaultRule::eBUSY:
        soap.answer.m_sFaultCode = L"ns:Server.Busy";
        break;
    case RDX::SRDXFaultRule::eSTATUS_4XX:
        status = 418;
        break;
    case RDX::SRDXFaultRule::eOTHER:
        // Neither 500, 503 nor in the 400 range, so the attempt passes by the status rules.
        status = 302;
        break;
    }
}

} // namespace

// Every rule of the fault table, walked: what it answers, after how many attempts, for an
// operation that may be repeated and for one that may not.
TEST_F(RDXRequests, FaultTableWalked)
{
    for (int i = 0; i < RDX::kRDXFaultRuleCount; ++i) {
        const RDX::SRDXFaultRule& rule = RDX::kRDXFaultRules[i];
        SCOPED_TRACE(i);
        for (bool repeatable : {true, false}) {
            // Declared before the adaptor that is given its address, so that it is destroyed after
            // it.
            ScriptedSoap soap;
            RDX::CRDXDataAdaptor rdx(&soap);
            // Three attempts, no waits.
            ASSERT_EQ(rdx.Initialize(account, L"h", 80, false, 2, 0, 0, L"", L"ua", L"t", L"m", 0), eRC_SUCCESS);
            // The failure is set only after Initialize has succeeded. The exchanges are not reset
            // here, so the counts below also require that Initialize sent nothing.
            FailureFor(rule, soap);
            GetHomeServerRequest again;
            SetDeviceDataRequest once;
            GetHomeServerResponse answer;
            const eReturnCode code = rdx.SendRequest(repeatable ? static_cast<CSOAPMessage&>(again) : once, &answer);
            // A rule with another result than eRC_SUCCESS is final and answers after one exchange.
            // eRC_SUCCESS in the table marks a failure worth another attempt: two retries make
            // three exchanges and then 5003, while an operation that may not be repeated stops
            // after one and is accepted for later.
            if (rule.result != eRC_SUCCESS) {
                EXPECT_EQ(code, rule.result);
                EXPECT_EQ(soap.exchanges, 1);
            } else if (repeatable) {
                EXPECT_EQ(static_cast<int>(code), 5003) << "attempts used up";
                EXPECT_EQ(soap.exchanges, 3);
            } else {
                EXPECT_EQ(code, eRC_ACCEPTED_FOR_LATER);
                EXPECT_EQ(soap.exchanges, 1);
            }
            rdx.Terminate();
        }
    }
}
