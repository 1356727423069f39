// Sending one profile-server request: attempts, waits between them, and the rules that turn an
// HTTP status, a transport failure or a SOAP fault into the adaptor's result code.

#include <chrono>
#include <cwctype>
#include <thread>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

const wchar_t* const kOperationFaults[] = {L"no such operation",   L"duplicatecontact",   L"invalidcontact",
                                           L"contactdoesnotexist", L"contactnotonlist",   L"contactnoprofile",
                                           L"contactaddressnull",  L"contactnotindomain", L"nocontactaddedyet",
                                           L"exceededcontactlist", L"exceededspeeddiallist", nullptr};
const wchar_t* const kInvalidMessage[] = {L"invalid message", nullptr};
const wchar_t* const kUnauthenticated[] = {L"server.unauthenticated", nullptr};
const wchar_t* const kRetryLater[] = {L"databaseerror", L"smsconnectionfailed", nullptr};

bool ContainsAny(const Utils::CStringW& text, const wchar_t* const* texts)
{
    for (; texts != nullptr && *texts != nullptr; ++texts)
        if (text.Find(*texts) >= 0)
            return true;
    return false;
}

Utils::CStringW Lower(Utils::CStringW text)
{
    text.MakeLower();
    return text;
}
} // namespace

const SRDXFaultRule kRDXFaultRules[] = {
    {SRDXFaultRule::eSTATUS_503, nullptr, eRC_SUCCESS, SRDXFaultRule::eRETRY_AFTER},
    {SRDXFaultRule::eTRANSPORT_RETRY, nullptr, eRC_SUCCESS, SRDXFaultRule::eNO_WAIT},
    {SRDXFaultRule::eTRANSPORT_OTHER, nullptr, kRC_GenericError, SRDXFaultRule::eNO_WAIT},
    {SRDXFaultRule::eSTRING_500, kOperationFaults, eRC_REMOTE_FUNCTION_NOT_SUPPORTED, SRDXFaultRule::eNO_WAIT},
    {SRDXFaultRule::eCODE_EQUALS_500, kInvalidMessage, eRC_SUCCESS, SRDXFaultRule::eCURRENT_WAIT},
    {SRDXFaultRule::eCODE_CONTAINS, kUnauthenticated, kRC_Unauthenticated, SRDXFaultRule::eNO_WAIT},
    {SRDXFaultRule::eBUSY, nullptr, eRC_SUCCESS, SRDXFaultRule::eDETAIL_WAIT},
    {SRDXFaultRule::eSTRING_CONTAINS, kRetryLater, eRC_SUCCESS, SRDXFaultRule::eCURRENT_WAIT},
    {SRDXFaultRule::eSTATUS_4XX, nullptr, kRC_ClientFault, SRDXFaultRule::eNO_WAIT},
    {SRDXFaultRule::eOTHER, nullptr, kRC_GenericError, SRDXFaultRule::eNO_WAIT},
};
const int kRDXFaultRuleCount = static_cast<int>(sizeof(kRDXFaultRules) / sizeof(kRDXFaultRules[0]));

const wchar_t* const kRDXNonRepeatable[] = {L"addContact", L"updateContact", L"deleteContact", L"searchContact",
                                            L"setDeviceData", nullptr};

namespace {
// The exchange itself failed; a page without an envelope (a 404) is an answer the status rules read.
bool IsTransportFailure(etSOAP_RESULT result, const CSOAPResponseInfo& info)
{
    return result == eSOAP_HTTP_ERROR && info.m_httpMessage.m_headerInfo.m_nStatusCode != 503 &&
           info.m_nHTTPResult != eHTTP_OK;
}

// Whether a rule fits the failed attempt.
bool Matches(const SRDXFaultRule& rule, etSOAP_RESULT result, const CSOAPResponseInfo& info)
{
    const int status = info.m_httpMessage.m_headerInfo.m_nStatusCode;
    const bool transport = IsTransportFailure(result, info);
    const bool retryable =
        transport && (info.m_nHTTPResult == eHTTP_TIMEOUT || info.m_nHTTPResult == eHTTP_CONNECT_FAILED);
    const Utils::CStringW code = Lower(info.m_sFaultCode);
    const Utils::CStringW text = Lower(info.m_sFaultString);
    switch (rule.match) {
    case SRDXFaultRule::eSTATUS_503:
        return status == 503;
    case SRDXFaultRule::eTRANSPORT_RETRY:
        return retryable;
    case SRDXFaultRule::eTRANSPORT_OTHER:
        return transport && !retryable;
    case SRDXFaultRule::eSTRING_500:
        return status == 500 && ContainsAny(text, rule.texts);
    case SRDXFaultRule::eCODE_EQUALS_500:
        return status == 500 && code == rule.texts[0];
    case SRDXFaultRule::eCODE_CONTAINS:
        return ContainsAny(code, rule.texts);
    case SRDXFaultRule::eBUSY:
        return text.Find(L"server is busy") >= 0 || code.Find(L"server.busy") >= 0;
    case SRDXFaultRule::eSTRING_CONTAINS:
        return ContainsAny(text, rule.texts);
    case SRDXFaultRule::eSTATUS_4XX:
        return status >= 400 && status <= 499;
    case SRDXFaultRule::eOTHER:
        return true;
    }
    return true;
}
} // namespace

eReturnCode CRDXDataAdaptor::SendRequest(CSOAPMessage& request, CSOAPMessage* response)
{
    return SendWith(m_pSOAPInterface, request, response, m_nRetryAttempts + 1, true);
}

eReturnCode CRDXDataAdaptor::SendWith(IBaseSOAPInterface* client, CSOAPMessage& request, CSOAPMessage* response,
                                      int attempts, bool waits)
{
    int wait = m_nInitialRetryTime;
    bool retry = true;
    int made = 0;
    const Utils::CStringW name = request.GetMsgName();
    while (IsAdaptorInitialized() && retry && made < attempts) {
        retry = false;
        ++made;
        // Doubled, but held at the longest wait: thirty doublings would overflow.
        if (made > 1)
            wait = wait > m_nMaxRetryTime / 2 ? m_nMaxRetryTime.load() : wait * 2;
        if (client == nullptr)
            return kRC_NoInterface;
        Log().Debug(kLogCategory, L"Sending Request: %ls, attempt: %d\n", name.GetBuffer(), made);
        CSOAPResponseInfo info;
        m_bHTTPRequestInProgress = true;
        // Terminate clears the initialised flag and then looks at the in-progress flag: one of
        // the two sees the other, so an exchange never starts unseen after Terminate.
        if (!IsAdaptorInitialized()) {
            m_bHTTPRequestInProgress = false;
            return kRC_GenericError;
        }
        const etSOAP_RESULT result = client->Execute(request, response, &info);
        m_bHTTPRequestInProgress = false;
        if (result == eSOAP_OK && info.m_httpMessage.m_headerInfo.m_nStatusCode != 503)
            break;
        if (IsTransportFailure(result, info))
            Log().Error(kLogCategory, L"%ls: Encountered HTTP SOAP error. Error= %d\n", name.GetBuffer(),
                        static_cast<int>(info.m_nHTTPResult));
        else if (result != eSOAP_OK)
            Log().Error(kLogCategory,
                        L"%ls: Encountered SOAP Fault.\n\tHTTP Status: %d %ls\n\tSOAP Fault Code= %ls\n\tSOAP Fault "
                        L"String: %ls\n\tSOAP Fault Detail: %ls\n",
                        name.GetBuffer(), info.m_httpMessage.m_headerInfo.m_nStatusCode,
                        info.m_httpMessage.m_headerInfo.m_sStatusText.GetBuffer(), info.m_sFaultCode.GetBuffer(),
                        info.m_sFaultString.GetBuffer(), info.m_sFaultDetail.GetBuffer());
        for (int i = 0; i < kRDXFaultRuleCount; ++i) {
            const SRDXFaultRule& rule = kRDXFaultRules[i];
            if (!Matches(rule, result, info))
                continue;
            if (rule.result != eRC_SUCCESS)
                return rule.result;
            retry = true;
            int seconds = wait;
            if (rule.wait == SRDXFaultRule::eRETRY_AFTER && info.m_httpMessage.m_headerInfo.m_nRetryAfter > 0)
                seconds = info.m_httpMessage.m_headerInfo.m_nRetryAfter;
            if (rule.wait == SRDXFaultRule::eDETAIL_WAIT) {
                Utils::CStringW value;
                if (GetXMLElement(info.m_sFaultDetail, value, L"wait") && value.Trim().ToInt() > 0)
                    seconds = value.ToInt();
            }
            if (rule.wait != SRDXFaultRule::eNO_WAIT && waits)
                DelayBeforeRetry(seconds);
            break;
        }
        if (retry && !IsRetryRequired(request))
            return eRC_ACCEPTED_FOR_LATER;
    }
    return retry ? kRC_GenericError : eRC_SUCCESS;
}

bool CRDXDataAdaptor::IsRetryRequired(CSOAPMessage& request)
{
    const Utils::CStringW name = request.GetMsgName();
    for (const wchar_t* const* op = kRDXNonRepeatable; *op != nullptr; ++op)
        if (name == *op)
            return false;
    return true;
}

void CRDXDataAdaptor::DelayBeforeRetry(int seconds)
{
    const int longest = m_nMaxRetryTime;
    if (seconds < 1 || seconds > longest)
        seconds = longest;
    // Sliced finely so that Terminate ends the wait at once rather than after a second.
    for (int tenths = seconds * 10; tenths > 0 && IsAdaptorInitialized(); --tenths)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

bool CRDXDataAdaptor::GetXMLElement(Utils::CStringW const& text, Utils::CStringW& value, wchar_t const* name)
{
    const Utils::CStringW open = Utils::CStringW(L"<") + name;
    const int start = text.Find(open.GetBuffer());
    if (start < 0)
        return false;
    const int close = text.Find(L'>', start);
    if (close < 0)
        return false;
    if (close > 0 && text.GetBuffer()[close - 1] == L'/') {
        value.Empty();
        return true;
    }
    const Utils::CStringW tail = Utils::CStringW(L"</") + name + L">";
    const int end = text.Find(tail.GetBuffer(), close + 1);
    if (end < 0)
        return false;
    value = text.Mid(close + 1, end - close - 1);
    return true;
}

void CRDXDataAdaptor::CloseHttpConnection()
{
    if (m_pSOAPInterface == nullptr)
        return;
    Log().Debug(kLogCategory, L"Closing HTTP Connection\n");
    if (m_bHTTPRequestInProgress.exchange(false)) {
        m_pSOAPInterface->CancelCurrentRequest();
        if (std::shared_ptr<CSOAPInterface> status = StatusClient())
            status->CancelCurrentRequest();
    }
    // Closing waits for a running exchange, which the cancel above has ended.
    m_pSOAPInterface->CloseCurrentConnection();
}

} // namespace RDX
