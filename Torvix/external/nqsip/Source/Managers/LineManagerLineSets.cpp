// The part of the line manager that works on line sets: the registry, the operations of the
// function interface, the time-outs and the dispatch of received messages.
#include "external/nqsip/Source/Managers/LineManager.h"

#include <cstring>
#include <string>
#include <type_traits>

#include <strings.h>

#if __has_include("external/nqsip/Source/Managers/LMLineSet.h")
#include "external/nqsip/Source/Managers/LMLineSet.h"
#else
#include "external/nqsip/Source/Managers/LineManagerTimeout.h"
#endif

#include "com/kelvane/sip/headers/SequenceHeaders.h"
#include "com/kelvane/sip/message/Message.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"
#include "external/nqsip/Source/Managers/UASIPStack.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/Platform.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kSignalLogCategory = 51;
constexpr int kSipEventsLogCategory = 53;
constexpr int kMaxRequestUriLength = 1024;
// The option tags a request may require of the line sets.
constexpr const char* kSupportedExtensions = "100rel, eventlist, replaces, join";
// An instant message is a few lines for the user to read: a longer body is refused before a line
// is taken for it.
constexpr long kMaxInstantMessageBytes = 16384;
// The body types an instant message may carry (the interface's content type numbers).
constexpr int kPlainTextType = 1;
constexpr int kHtmlTextType = 4;

// Whether an INVITE asks to be answered without the user: the call server driving the phone.
bool AsksForAutomaticAnswer(CSipMessage* request)
{
    NQSIP::CStr mode;
    return request->GetAutoAnswer(mode) && mode.GetBuf() && strcasecmp(mode.GetBuf(), "auto") == 0;
}

// The word passed on for an operation that gives none of its own.
const uint32_t kNotOffered = NQSIP::LMError(NQSIP::eLM_LineSetInternalError);

uint32_t ReserveLine(CLineSet* s, int* lineId, char* localUri, char* displayName)
{
    if (lineId == nullptr)
        return NQSIP::LMError(NQSIP::eLM_InvalidCallParameters);
    *lineId = -1;
    return s->Reserve(*lineId, localUri, displayName);
}

const char* Text(const NQSIP::CStr& text) { return text.GetBuf() ? text.GetBuf() : ""; }

bool SipModeOn()
{
    bool on = false;
    if (Config::CConfigurationManager::Instance()->GetParameter(Config::eSipMode, on, true) != 0)
        return false;
    return on;
}

// The CSeq method as written, extension methods included.
std::string CSeqMethodText(CSipMessage* message)
{
    com::kelvane::sip::CSeqHeader* cseq = message->GetSipMessage()->getCSeqHeader(0);
    if (cseq == nullptr)
        return "";
    const char* text = cseq->getMethodText().toString();
    if (text == nullptr)
        text = cseq->getMethod().toString();
    return text ? text : "";
}

// A sequence number a request may carry: below 2^31 (RFC 3261, 8.1.1.5), so that the next one
// of its dialog still fits 32 bits.
bool CSeqNumberInRange(CSipMessage* message)
{
    com::kelvane::sip::CSeqHeader* cseq = message->GetSipMessage()->getCSeqHeader(0);
    return cseq != nullptr && cseq->getSequenceNumber() < 0x80000000ul;
}

void EventLog(const wchar_t* format, const wchar_t* code, const char* text)
{
    Log().DebugH(kSipEventsLogCategory, Utils::CLogger::eFormatNew, format, L".TEL", code, Utils::ConvertToUnicode(text ? text : "").GetBuffer());
}

} // namespace

// ---- what the transport asks of a line set ----

namespace {

template <class S>
void DeleteAs(S* set)
{
    if constexpr (requires { sizeof(S); })
        delete set;
}

} // namespace

void CLineManager::DeleteLineSet(CLineSet* lineSet) { DeleteAs(lineSet); }

int CLineManager::LineStateOf(CLineSet* lineSet, int lineId)
{
    return lineSet->GetSessionContext(lineId) ? (int)lineSet->GetSessionContext(lineId)->mLineState : kNoSuchLine;
}

int CLineManager::RegResponseTimeoutOf(CLineSet* lineSet) { return lineSet->GetRegResponseTimeout(); }

// ---- registry ----

CLineSet* CLineManager::GetLineSet(char* lineSetName, int clientId)
{
    if (NQSIP::IsBlank(lineSetName))
        return nullptr;
    CLineSet* found = nullptr;
    for (void* e = m_lineSets.BeginIteration(); e != nullptr; e = m_lineSets.NextIteration()) {
        auto* set = static_cast<CLineSet*>(e);
        int index = set->GetClientId();
        if (clientId != kClientAny && clientId != index)
            continue;
        const char* name = set->GetName();
        if (name != nullptr && UrlMatch(lineSetName, name)) {
            found = set;
            break;
        }
    }
    m_lineSets.EndIteration();
    return found;
}

uint32_t CLineManager::InitializeRegLineSet(char* lineSetAddress, int eventType, int fastResponseTimeout, int index,
                                            int port, unsigned long registrationId)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::InitializeRegLineSet\n");
    if (NQSIP::IsBlank(lineSetAddress) || index < 0)
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    {
        std::lock_guard<std::mutex> g(m_regLock);
        if ((int)m_regLineSets.size() <= index)
            m_regLineSets.resize((size_t)index + 1, nullptr);
        if (m_regLineSets[(size_t)index] != nullptr)
            return NQSIP::kSuccess;
    }
    char name[32];
    std::snprintf(name, sizeof name, "Reg_%u", (unsigned)((m_nameMultiplier * GetTick()) % 13313u));
    Utils::CStringA userAgent =
        Utils::ConvertToSingleByte(Config::CConfigurationManager::GetApplicationTitleAndVersion().GetBuffer());
    CLineSet* set = new CLineSet(index);
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_CannotAllocateLineSet);
    uint32_t result = set->Initialize(lineSetAddress, name, 0, userAgent.GetBuffer(), eventType, m_pSIPServer, port,
                                      (uint32_t)registrationId, fastResponseTimeout);
    if (NQSIP::IsError(result)) {
        DeleteLineSet(set);
        return result;
    }
    {
        std::lock_guard<std::mutex> g(m_regLock);
        m_regLineSets[(size_t)index] = set;
    }
    m_lineSets.Insert(set, 0);
    return NQSIP::kSuccess;
}

uint32_t CLineManager::InitializeLineSet(char* lineSetAddress, char* lineSetName, int transport, char* userAgent,
                                         int eventType, int fastResponseTimeout, int index, int port,
                                         unsigned long registrationId)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::InitializeLineSet\n");
    if (NQSIP::IsBlank(lineSetAddress) || NQSIP::IsBlank(lineSetName) || index < 0)
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    if (GetLineSet(lineSetName, index) != nullptr) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::InitializeLineSet: Line set %s already exists.\n", lineSetName);
        return NQSIP::LMError(NQSIP::eLM_DuplicateLineSetName);
    }
    NQSIP::CStr type(userAgent);
    if (userAgent == nullptr) {
        std::lock_guard<std::mutex> g(m_regLock);
        if (index < (int)m_regLineSets.size() && m_regLineSets[(size_t)index] != nullptr)
            type.Copy(m_regLineSets[(size_t)index]->GetType());
    }
    CLineSet* set = new CLineSet(index);
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_CannotAllocateLineSet);
    uint32_t result = set->Initialize(lineSetAddress, lineSetName, transport, type.GetBuf(), eventType, m_pSIPServer,
                                      port, (uint32_t)registrationId, fastResponseTimeout);
    if (NQSIP::IsError(result)) {
        DeleteLineSet(set);
        return result;
    }
    m_lineSets.Insert(set, 0);
    return result;
}

uint32_t CLineManager::SetDefaultLineSet(char* lineSetName, int clientId)
{
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    if (NQSIP::IsBlank(lineSetName))
        m_pDefaultLineSet = nullptr;
    CLineSet* set = GetLineSet(lineSetName, clientId);
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    m_pDefaultLineSet = set;
    return NQSIP::kSuccess;
}

uint32_t CLineManager::DestroyRegLineSet(int index)
{
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    CLineSet* set = nullptr;
    {
        std::lock_guard<std::mutex> g(m_regLock);
        if (index < 0 || index >= (int)m_regLineSets.size())
            return NQSIP::kFailure;
        set = m_regLineSets[(size_t)index];
        m_regLineSets[(size_t)index] = nullptr;
    }
    if (set != nullptr) {
        set->Cleanup();
        m_lineSets.Delete(static_cast<void*>(set));
        if (m_pDefaultLineSet == set)
            m_pDefaultLineSet = nullptr;
        DeleteLineSet(set);
    }
    return NQSIP::kSuccess;
}

uint32_t CLineManager::DestroyLineSet(char* lineSetName, int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DestroyLineSet for line set <%s>\n", lineSetName ? lineSetName : "");
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    CLineSet* set = GetLineSet(lineSetName, clientId);
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DestroyLineSet - calling cleanup\n");
    set->Cleanup();
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DestroyLineSet - cleanup complete, deleting lineset\n");
    m_lineSets.Delete(static_cast<void*>(set));
    {
        // A registration line set destroyed by name leaves no dangling entry behind.
        std::lock_guard<std::mutex> g(m_regLock);
        for (auto& entry : m_regLineSets)
            if (entry == set)
                entry = nullptr;
    }
    if (m_pDefaultLineSet == set)
        m_pDefaultLineSet = nullptr;
    DeleteLineSet(set);
    return NQSIP::kSuccess;
}

CSessionContext* CLineManager::GetSessionContextFromLineId(int lineId)
{
    CSessionContext* found = nullptr;
    for (void* e = m_lineSets.BeginIteration(); e != nullptr && found == nullptr; e = m_lineSets.NextIteration())
        found = static_cast<CLineSet*>(e)->GetSessionContext(lineId);
    m_lineSets.EndIteration();
    return found;
}

uint32_t CLineManager::RegisterUser(char* userUri, char* userName, char* password, char* registrarUrl, int transport,
                                    int index, sLMContact* contact, sLMSessionAttr* attrs, int responseTimeout,
                                    int connectionFlags)
{
    int via = 0;
    {
        // A set leaves the list under this lock before it is deleted: while listed it is alive.
        std::lock_guard<std::mutex> g(m_regLock);
        if (index < 0 || index >= (int)m_regLineSets.size() || m_regLineSets[(size_t)index] == nullptr)
            return NQSIP::LMError(NQSIP::eLM_Error);
        via = m_regLineSets[(size_t)index]->RegistrarTransport(transport);
    }
    // The registrar's name is looked up with neither the hand-off nor the stack lock held: a slow
    // DNS server holds up this registration only. The gate is taken for the server's settings
    // and again for the registration.
    NQSIP::CStr dns, host;
    int port = 0;
    {
        uint32_t word = WaitUntilReady(1);
        if (word != NQSIP::kSuccess)
            return word;
        CGateHold hold(*this);
        if (m_pSIPServer == nullptr)
            return NQSIP::LMError(NQSIP::eLM_IpAddressError);
        dns = m_pSIPServer->GetDNSServer();
    }
    NQSIP::CStr user;
    DeconstructSipURL(NQSIP::IsBlank(registrarUrl) ? userUri : registrarUrl, user, host, port);
    std::vector<sLMSipTarget> targets;
    const bool lookUp = !NQSIP::IsBlank(host.GetBuf()) && !(IsIPAddress(host.GetBuf()) && port > 0);
    if (lookUp && (std::strlen(host.GetBuf()) >= 256 ||
                   !CSIPServer::LocateTargets(host.GetBuf(), port, via, dns.GetBuf(), targets)))
        return NQSIP::LMError(NQSIP::eLM_IpAddressError);
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    CLineSet* set;
    {
        std::lock_guard<std::mutex> g(m_regLock);
        set = index < (int)m_regLineSets.size() ? m_regLineSets[(size_t)index] : nullptr;
    }
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_Error);
    sLMSipTarget registrar;
    const sLMSipTarget* located = nullptr;
    if (lookUp && m_pSIPServer != nullptr) {
        m_pSIPServer->ChooseTarget(targets, host, port);
        std::snprintf(registrar.address, sizeof registrar.address, "%s", host.GetBuf());
        registrar.port = port;
        located = &registrar;
    }
    return set->Register(userUri, userName, password, registrarUrl, transport, contact, attrs, responseTimeout,
                         connectionFlags, located);
}

// ---- the function table ----

template <class Call>
uint32_t CLineManager::Forward(const char* operation, char* lineSetName, int clientId, int lineId, int resultMode,
                               Call call)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::%s for lineID <%d>\n", operation, lineId);
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    CLineSet* set = GetLineSet(lineSetName, clientId);
    if (set == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineManager::%s: no line set <%s> for client %d\n", operation,
                      lineSetName ? lineSetName : "", clientId);
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    }
    // An operation that gives no word of its own reports as not offered, as PASS passes it on.
    uint32_t result = kNotOffered;
    if constexpr (std::is_void_v<std::invoke_result_t<Call, CLineSet*>>)
        call(set);
    else
        result = call(set);
    if (resultMode == 1)
        return word;
    if (resultMode == 2)
        return NQSIP::kSuccess;
    return result;
}

namespace {
constexpr int PASS = 0;
constexpr int GATE = 1;
constexpr int OK = 2;
} // namespace

#define LM_LINE_FN(function, member, params, args, name, client, line, call, result)                               \
    uint32_t CLineManager::member params                                                                          \
    {                                                                                                              \
        auto operation = [&](CLineSet* pSet) { return call; };                                                 \
        return Forward(#member, name, client, line, result, operation);                                            \
    }
#include "external/nqsip/Source/APIs/LineFunctions.def"
#undef LM_LINE_FN

uint32_t CLineManager::LineDeny(char* lineSetName, int lineId, int statusCode, const char* reason, int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineDeny for lineID <%d>\n", lineId);
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CStackLock stackGuard;
    CLineSet* set = GetLineSet(lineSetName, clientId);
    if (set == nullptr)
        return NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
    sLMContact contact;
    sLMContact* given = nullptr;
    CLineSet* fallback = m_pDefaultLineSet;
    if (statusCode == 305 && fallback != nullptr) {
        const char* proxy = fallback->GetOutboundProxyAddr();
        // A proxy address that does not fit the contact is refused, not cut.
        if (proxy != nullptr && std::strlen(proxy) < sizeof contact.szAddress) {
            std::snprintf(contact.szAddress, sizeof contact.szAddress, "%s", proxy);
            contact.nPort = fallback->GetOutboundProxyPort();
            contact.nTransport = fallback->GetDefaultSipTransport();
            given = &contact;
        }
    }
    return set->Deny(lineId, statusCode, reason, given);
}

uint32_t CLineManager::LineCreateConference(char* lineSetName, int lineId, int secondLineId, sLMMediaConn* media,
                                            int clientId)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineCreateConference  lineID = %d, secondLineID = %d\n", lineId,
                  secondLineId);
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineCreateConference  mediaConnection = %p\n", (void*)media);
    if (WaitUntilReady(1) != NQSIP::kSuccess)
        return 0;
    CGateHold hold(*this);
    GetLineSet(lineSetName, clientId);
    return 0;
}

uint32_t CLineManager::LineDropConferenceParty(char* lineSetName, int lineId, int conferenceId, int clientId)
{
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CLineSet* set = GetLineSet(lineSetName, clientId);
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineDropConferenceParty lineID = %d, conferenceID = %d\n", lineId,
                  conferenceId);
    return set ? NQSIP::kSuccess : NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
}

uint32_t CLineManager::LineEndConference(char* lineSetName, int conferenceId, int clientId)
{
    uint32_t word = WaitUntilReady(1);
    if (word != NQSIP::kSuccess)
        return word;
    CGateHold hold(*this);
    CLineSet* set = GetLineSet(lineSetName, clientId);
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineEndConference conferenceID = %d\n", conferenceId);
    return set ? NQSIP::kSuccess : NQSIP::LMError(NQSIP::eLM_InvalidLineSetParameters);
}

// ---- time-outs ----

bool CLineManager::ValidateTimeoutContext(void* context)
{
    if (context == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "Entering CLineManager::ValidateTimeoutContext  ERROR - context is NULL\n");
        return false;
    }
    auto* c = static_cast<STimeoutContext*>(context);
    if (c->timerId == 0) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "Entering CLineManager::ValidateTimeoutContext  ERROR - time-out cancelled for lineID <%d>\n",
                      c->lineId);
        return false;
    }
    return true;
}

template <class Handler>
void CLineManager::RunLineSetTimeout(void* context, const char* name, bool errorLevel, Handler handler)
{
    auto log = [&](const char* format, int lineId) {
        char text[256];
        std::snprintf(text, sizeof text, format, name, lineId);
        if (errorLevel)
            Log().ErrorSB(kNQSIPLogCategory, "%s", text);
        else
            Log().DebugSB(kNQSIPLogCategory, "%s", text);
    };
    if (context == nullptr) {
        log("Entering CLineManager::%s  ERROR - context is INVALID\n", 0);
        return;
    }
    auto* c = static_cast<STimeoutContext*>(context);
    int lineId = c->lineId;
    Log().DebugSB(kNQSIPLogCategory, "Entering CLineManager::%s for lineID <%d>\n", name, lineId);
    if (WaitUntilReady(0) != NQSIP::kSuccess)
        return;
    CGateHold hold(*this);
    CStackLock stackGuard;
    // The line set writes the timer id under the gate after queueing the timer, and clears it when it
    // cancels the timer while this waited: read it only here.
    if (!ValidateTimeoutContext(context)) {
        log("Entering CLineManager::%s  ERROR - context is INVALID\n", lineId);
        return;
    }
    CLineSet* set = GetLineSet(c->lineSet);
    if (set == nullptr) {
        log("CLineManager::%s - Could not find line set for lineID <%d> - ignoring timeout expiration.\n", lineId);
        return;
    }
    handler(set);
    delete c;
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::%s - Processing complete for lineID <%d>\n", name, lineId);
}

void CLineManager::SubscribeTimeout(void* context)
{
    auto* c = static_cast<STimeoutContext*>(context);
    RunLineSetTimeout(context, "SubscribeTimeout", false,
                      [c](CLineSet* s) { s->SubscribeExpired(c); });
}

void CLineManager::RequestPendingTimeout(void* context)
{
    auto* c = static_cast<STimeoutContext*>(context);
    RunLineSetTimeout(context, "RequestPendingTimeout", false,
                      [c](CLineSet* s) { s->ReinviteRequestPendingTimeoutExpired(c); });
}

void CLineManager::FastResponseTimeout(void* context)
{
    auto* c = static_cast<STimeoutContext*>(context);
    RunLineSetTimeout(context, "FastResponseTimeout", true,
                      [c](CLineSet* s) { s->FastResponseTimeoutExpired(c); });
}

void CLineManager::LineMessageTimeout(void* context)
{
    if (context == nullptr) {
        Log().DebugSB(kNQSIPLogCategory, "Entering CLineManager::LineMessageTimeout   ERROR - context is NULL\n");
        return;
    }
    if (WaitUntilReady(0) != NQSIP::kSuccess)
        return;
    CGateHold hold(*this);
    CStackLock stackGuard;
    auto* c = static_cast<sMessageContext*>(context);
    if (!ValidateLineSet(c->pLineSet)) {
        Log().ErrorSB(kNQSIPLogCategory, "CLineManager::LineMessageTimeout, Ignoring invalid LineSet in Timeout\n");
        return;
    }
    Log().DebugSB(kNQSIPLogCategory, "Entering CLineManager::LineMessageTimeout for lineID <%d>\n", c->lineId);
    const char* setName = c->pLineSet->GetName();
    const char* method = Text(c->method);
    if (c->isRequest == 1) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineMessageTimeout, Request Timeout: %s-%d -> %s\n", setName,
                      c->lineId, method);
        c->pLineSet->RequestTimeout(c->lineId, method, c->cseq);
    } else {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineMessageTimeout, Response Timeout: %s-%d -> %s\n", setName,
                      c->lineId, method);
        c->pLineSet->ResponseTimeout(c->lineId, method);
    }
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::LineMessageTimeout - Processing complete for lineID <%d>\n",
                  c->lineId);
}

// ---- dispatch of received requests ----

bool CLineManager::VerifyOriginatingAddress(CSipMessage* request)
{
    sLMTranspAddr source = request->GetReceiveContext();
    if (std::memchr(source.addr, 0, sizeof source.addr) == nullptr || !IsIPAddress(source.addr))
        source.addr[0] = 0;
    NQSIP::CStr viaHost;
    int viaPort = 0;
    int viaTransport = 0;
    request->GetViaInfo(0, viaHost, viaPort, viaTransport);
    if (NQSIP::IsBlank(viaHost.GetBuf()))
        return false;
    NQSIP::CStr host(viaHost);
    if (source.addr[0] == 0) {
        int port = viaPort;
        if (m_pSIPServer == nullptr || !m_pSIPServer->ResolveDNSName(host, port))
            return false;
        if (host.GetLength() > 31) {
            Log().ErrorSB(kSignalLogCategory, "VerifyOriginatingAddress: line %d oversize\n", 5460);
            return false;
        }
        std::snprintf(source.addr, sizeof source.addr, "%s", host.GetBuf());
    }
    // Responses go to the port the Via names.
    source.port = (uint32_t)viaPort;
    request->SetReceiveContext(&source);
    if (source.transport != viaTransport) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::VerifyOriginatingAddress -> Transport mismatch against Via header\n");
        return false;
    }
    if (std::strcmp(Text(viaHost), source.addr) != 0)
        request->SetViaParam(0, "received", source.addr);
    return true;
}

bool CLineManager::VerifyViaHeaderFields(CSipMessage* request)
{
    NQSIP::CStr branch;
    request->GetViaParam(0, "branch", branch);
    return !NQSIP::IsBlank(branch.GetBuf()) && request->ViaHeaderProtocolCheck() && request->CheckSentByHeaderField();
}

bool CLineManager::ProxyMatchesSource(CLineSet* lineSet, const char* sourceAddress, int sourcePort)
{
    const char* proxy = lineSet->GetOutboundProxyAddr();
    if (NQSIP::IsBlank(proxy) || NQSIP::IsBlank(sourceAddress) || m_pSIPServer == nullptr)
        return false;
    NQSIP::CStr host(proxy);
    int proxyPort = lineSet->GetOutboundProxyPort();
    int port = proxyPort;
    if (!m_pSIPServer->ResolveDNSName(host, port))
        return false;
    if (proxyPort < 1)
        proxyPort = 5060;
    return std::strcmp(Text(host), sourceAddress) == 0 && (sourcePort <= 0 || sourcePort == proxyPort);
}

CLineSet* CLineManager::IdentifyRequestTarget(char* requestUri, char* callId, char* toTag, char* fromTag, int& lineId,
                                              char* sourceAddress, int sourcePort)
{
    lineId = -1;
    if (NQSIP::IsBlank(callId))
        return nullptr;
    CLineSet* found = nullptr;
    for (void* e = m_lineSets.BeginIteration(); e != nullptr; e = m_lineSets.NextIteration()) {
        auto* set = static_cast<CLineSet*>(e);
        int id = set->IdentifyRequestTarget(callId, toTag, fromTag);
        if (id != -1) {
            found = set;
            lineId = id;
            break;
        }
    }
    m_lineSets.EndIteration();
    if (found != nullptr || NQSIP::IsBlank(requestUri))
        return found;
    auto sourceOk = [&](CLineSet* set) {
        return sourceAddress == nullptr || ProxyMatchesSource(set, sourceAddress, sourcePort);
    };
    for (void* e = m_lineSets.BeginIteration(); e != nullptr && found == nullptr; e = m_lineSets.NextIteration()) {
        auto* set = static_cast<CLineSet*>(e);
        const char* name = set->GetName();
        if (name != nullptr && UrlMatch(name, requestUri) && sourceOk(set))
            found = set;
    }
    m_lineSets.EndIteration();
    for (void* e = m_lineSets.BeginIteration(); e != nullptr && found == nullptr; e = m_lineSets.NextIteration()) {
        auto* set = static_cast<CLineSet*>(e);
        if (set->FindName(requestUri) && sourceOk(set))
            found = set;
    }
    m_lineSets.EndIteration();
    return found;
}

// Remote call control is taken only inside a registration: some registration runs through
// the address and port the request came from.
CLineSet* CLineManager::ControlRegistration(CLineSet* target, const char* sourceAddress, int sourcePort)
{
    auto through = [&](CLineSet* set) {
        return set != nullptr && set->RegisteredThrough(sourceAddress, sourcePort);
    };
    if (through(target))
        return target;
    std::vector<CLineSet*> sets;
    {
        std::lock_guard<std::mutex> g(m_regLock);
        sets = m_regLineSets;
    }
    for (CLineSet* set : sets)
        if (through(set))
            return set;
    return nullptr;
}

bool CLineManager::ValidateUnsolicitedNotify(char* sourceAddress, int sourcePort)
{
    if (NQSIP::IsBlank(sourceAddress))
        return false;
    std::vector<CLineSet*> sets;
    {
        std::lock_guard<std::mutex> g(m_regLock);
        sets = m_regLineSets;
    }
    for (CLineSet* set : sets) {
        if (set == nullptr || NQSIP::IsBlank(set->GetOutboundProxyAddr()))
            continue;
        if (ProxyMatchesSource(set, sourceAddress, sourcePort))
            return true;
    }
    return false;
}

int CLineManager::SendGeneratedResponse(CSipMessage* request, CSipMessage& response)
{
    const sLMTranspAddr& to = request->GetReceiveContext();
    auto* context = new sMessageContext();
    context->method.Copy(request->GetMethodNameFromCSeqHdr());
    context->pConnection = to.connection;
    if (m_pSIPServer == nullptr) {
        delete context;
        return -1;
    }
    char address[sizeof to.addr];
    std::memcpy(address, to.addr, sizeof address);
    address[sizeof address - 1] = 0;
    // The library's own refusals are answered as a stateless server answers: a repeat of the
    // request gets the same answer again, so nothing is kept for it, and a flood of requests that
    // no line set takes leaves no transaction behind. The stack's lock is held from the sending
    // on, so that no timer ends the transaction meanwhile.
    CStackLock stackGuard;
    const int sent = m_pSIPServer->SendMessage(&response, address, (int)to.port, to.transport, context, 0);
    com::kelvane::sip::_Message* answer = response.GetSipMessage();
    if (sent == 0 && answer != nullptr && answer->getStatusCode() >= 300) {
        CUASIPStack::Instance()->EndAnswered(request->GetTransactionContext());
        request->SetTransactionContext(nullptr);
    }
    return sent;
}

void CLineManager::GenerateResponse(CSipMessage* request, int statusCode, const char* reason)
{
    CSipMessage response;
    if (!response.CreateResponse(statusCode, reason, request)) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::GenerateResponse -> ERROR - Cannot create response!\n");
        return;
    }
    int sent = SendGeneratedResponse(request, response);
    const char* method = request->GetMethodNameFromCSeqHdr();
    if (sent == 0 && method && (!std::strcmp(method, "BYE") || !std::strcmp(method, "INVITE") ||
                                !std::strcmp(method, "NOTIFY"))) {
        char address[sizeof request->GetReceiveContext().addr];
        std::memcpy(address, request->GetReceiveContext().addr, sizeof address);
        address[sizeof address - 1] = 0;
        Log().DebugH(kSipEventsLogCategory, Utils::CLogger::eFormatNew, L"%ls %ls SIP response code %d sent to %s",
                     L".TEL", L"SIP-707", statusCode, Utils::ConvertToUnicode(address).GetBuffer());
    }
}

void CLineManager::GenerateResponse(CSipMessage* request, int statusCode, const char* reason, sLMContact* contact)
{
    CSipMessage response;
    if (!response.CreateResponse(statusCode, reason, request)) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::GenerateResponse -> ERROR - Cannot create response!\n");
        return;
    }
    if (contact != nullptr)
        response.SetContactInfo(0, contact->szAddress, contact->nPort, contact->nTransport);
    SendGeneratedResponse(request, response);
}

bool CLineManager::RefuseUnsupportedExtensions(CSipMessage* request)
{
    const std::string tags = request->UnsupportedRequireTags(kSupportedExtensions);
    if (tags.empty())
        return false;
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - unsupported extension <%s>\n",
                  tags.c_str());
    CSipMessage response;
    if (!response.CreateResponse(420, "Bad Extension", request) || !response.SetUnsupportedValues(tags.c_str())) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::GenerateResponse -> ERROR - Cannot create response!\n");
        return true;
    }
    SendGeneratedResponse(request, response);
    return true;
}

bool CLineManager::RefuseUnreadableMessage(CSipMessage* request)
{
    const std::string type = request->BodyMediaType();
    const long length = request->BodyLength();
    CSipMessage response;
    if (length > 0 && type != "text/plain" && type != "text/html") {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - MESSAGE body of type <%s> refused\n",
                      type.c_str());
        sLMPreferenceHeaderEntry accepted[] = {{2, kPlainTextType, 0, 0}, {2, kHtmlTextType, 0, 0}};
        const sLMPreferenceHeaderData accept = {2, accepted};
        if (!response.CreateResponse(415, "Unsupported Media Type", request) || !response.AddPreferenceHeaders(&accept))
            return true;
    } else if (length > kMaxInstantMessageBytes) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - MESSAGE body of %ld bytes refused\n",
                      length);
        if (!response.CreateResponse(413, "Request Entity Too Large", request))
            return true;
    } else {
        return false;
    }
    SendGeneratedResponse(request, response);
    return true;
}

void CLineManager::DispatchIncomingRequest(CSipMessage* request)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - begin\n");
    if (request == nullptr || request->GetSipMessage() == nullptr)
        return;
    std::string method = request->GetMethodNameFromRequestLine() ? request->GetMethodNameFromRequestLine() : "";
    const bool isAck = method == "ACK";
    auto refuse = [&](int code, const char* reason) {
        if (!isAck)
            GenerateResponse(request, code, reason);
    };
    // A request left unanswered lets go of its transaction: nothing would ever end it.
    auto leave = [&]() {
        if (isAck)
            return;
        CUASIPStack::Instance()->ReleaseUnanswered(request->GetTransactionContext(), request->GetSipMessage());
        request->SetTransactionContext(nullptr);
    };
    if (!VerifyOriginatingAddress(request))
        return refuse(400, "Bad Request (Via Address Mismatch)");
    // A header the stack could not read is named in the answer; an ACK, which has none, is taken
    // without it.
    if (const char* unreadable = request->GetSipMessage()->getUnreadableHeader(); unreadable && !isAck) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - unreadable %s header\n", unreadable);
        const std::string reason = std::string("Bad Request (Malformed ") + unreadable + " Header)";
        return refuse(400, reason.c_str());
    }
    // Over UDP the body runs to the datagram's end: Content-Length may be left out there.
    bool lengthOk = request->CheckContentLengthHeader() ||
                    (request->GetReceiveContext().transport == kLMTransportUDP &&
                     request->GetSipMessage()->getContentLengthHeader(0) == nullptr);
    if (!lengthOk)
        return refuse(400, "Bad Request (Invalid Content Length)");
    if (!VerifyViaHeaderFields(request))
        return refuse(400, "Bad Request (Invalid Via Header)");
    if (!request->CheckUriSchemaInHeader(LMHDR_FROM) || !request->CheckUriSchemaInHeader(LMHDR_TO))
        return refuse(416, "Unsupported URI Scheme");
    if (!isAck && method != "CANCEL" && method != "BYE" && !request->CheckMaxForwardValue())
        return refuse(483, "Too many hops");
    if (method != CSeqMethodText(request))
        return refuse(400, "Bad Request (CSeq Method Mismatch)");
    if (!CSeqNumberInRange(request))
        return refuse(400, "Bad Request (Invalid CSeq)");
    NQSIP::CStr callId;
    request->GetCallHandle(callId);
    if (NQSIP::IsBlank(callId.GetBuf())) {
        Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest - message is missing the call ID - handle\n");
        return refuse(400, "Bad Request (No call id)");
    }
    if (!request->CheckVersionInRequestLine())
        return refuse(400, "Bad Request (Invalid SIP protocol version)");
    NQSIP::CStr uriText;
    {
        CSipAddress uri;
        request->GetURLFromHeader(LMHDR_REQUEST_URI, 0, uri);
        uri.GetUrl(uriText, 0);
    }
    const char* full = Text(uriText);
    const char* rest = std::strstr(full, "sip:");
    rest = rest ? rest + 4 : (std::strstr(full, "sips:") ? std::strstr(full, "sips:") + 5 : full);
    if (std::strlen(rest) > (size_t)kMaxRequestUriLength)
        return refuse(400, "Bad Request (Request URI Length Exceeded)");

    NQSIP::CStr toTag, fromTag, requestUri;
    request->GetTagFromToHeader(toTag);
    request->GetTagFromFromHeader(fromTag);
    {
        CSipAddress uri;
        request->GetURLFromHeader(LMHDR_REQUEST_URI, 0, uri);
        uri.GetUrl(requestUri, 2);
    }
    sLMTranspAddr source = request->GetReceiveContext();
    source.addr[sizeof source.addr - 1] = 0;
    const bool initial = NQSIP::IsBlank(toTag.GetBuf());
    // Remote call control (an initial REFER) is taken from the configured proxy only, whatever the mode.
    bool checkSource = !SipModeOn() || (method == "REFER" && initial);
    int lineId = -1;
    CLineSet* set = IdentifyRequestTarget(requestUri.GetBuf(), callId.GetBuf(), toTag.GetBuf(), fromTag.GetBuf(),
                                          lineId, checkSource ? source.addr : nullptr, (int)source.port);
    if (set == nullptr) {
        // Remote call control from anywhere but the line set's proxy is refused, not redirected.
        if (method == "REFER" && initial)
            return refuse(403, "Forbidden");
        CLineSet* fallback = m_pDefaultLineSet;
        const char* proxy = fallback ? fallback->GetOutboundProxyAddr() : nullptr;
        if (!isAck && !NQSIP::IsBlank(proxy) && std::strlen(proxy) < sizeof(sLMContact::szAddress)) {
            sLMContact contact;
            std::snprintf(contact.szAddress, sizeof contact.szAddress, "%s", proxy);
            contact.nPort = fallback->GetOutboundProxyPort();
            contact.nTransport = fallback->GetDefaultSipTransport();
            GenerateResponse(request, 305, "Use Proxy", &contact);
            return;
        }
        return leave();
    }
    const bool matched = lineId != -1;
    char* cid = callId.GetBuf();
    // A request may not demand an extension we lack (RFC 3261 8.2.2.3); an ACK or CANCEL never
    // is refused for it.
    if (!isAck && method != "CANCEL" && RefuseUnsupportedExtensions(request))
        return;
    // A request of the dialog older than the last one taken is out of order (RFC 3261 12.2.2); an
    // equal one is a repeat the line set already had and stays unanswered.
    if (matched && !isAck && method != "CANCEL" && set->IsOutOfOrder(lineId, request))
        return refuse(500, "Server Internal Error");
    auto noDialog = [&]() { refuse(481, "Call Leg/Transaction does not exist"); };
    if (method == "REGISTER") {
        set->RequestRegister(lineId, cid, request);
    } else if (method == "MESSAGE") {
        // Only a page outside any dialog is taken: nothing above the line sets shows a MESSAGE
        // inside a call, so it is still refused rather than answered 200 and lost.
        if (matched)
            refuse(501, "Not Implemented");
        else if (!initial)
            noDialog();
        else if (!RefuseUnreadableMessage(request))
            set->RequestNewIM(cid, request);
    } else if (method == "SUBSCRIBE") {
        if (matched)
            set->RequestSubscribe(lineId, request);
        else if (initial)
            set->RequestNewSubscribe(cid, request);
        else
            noDialog();
    } else if (method == "INVITE") {
        if (matched) {
            EventLog(L"%ls %ls SIP INVITE message received from %s", L"SIP-704", source.addr);
            set->RequestReInvite(lineId, request);
        } else if (initial && AsksForAutomaticAnswer(request) &&
                   !(ProxyMatchesSource(set, source.addr, (int)source.port) &&
                     ControlSourceRegistered(set, source.addr, (int)source.port))) {
            refuse(403, "Forbidden");
        } else if (initial) {
            set->RequestNewInvite(cid, request, ProxyMatchesSource(set, source.addr, (int)source.port));
        } else {
            noDialog();
        }
    } else if (method == "REFER") {
        if (matched)
            set->RequestReferInDialog(lineId, request);
        else if (CLineSet* registration = initial ? ControlRegistration(set, source.addr, (int)source.port) : nullptr)
            set->RequestNewRefer(cid, request, registration);
        else if (initial)
            refuse(403, "Forbidden");
        else
            noDialog();
    } else if (method == "UPDATE") {
        set->RequestUpdate(lineId, request);
    } else if (method == "OPTIONS") {
        if (matched)
            set->RequestOptions(lineId, request);
        else if (initial)
            set->RequestOptions((const char*)cid, request);
        else
            noDialog();
    } else if (method == "ACK") {
        if (matched)
            set->RequestAck(lineId, request);
    } else if (method == "NOTIFY") {
        NQSIP::CStr package;
        request->GetEventName(package);
        EventLog(L"%ls %ls SIP NOTIFY message received from %s", L"SIP-702", source.addr);
        if (NQSIP::IsBlank(package.GetBuf())) {
            Log().ErrorSB(kNQSIPLogCategory, "Line <%d> - Event name is blank\n", lineId);
            refuse(400, "Bad Request (Missing Event Package)");
        } else if (!ValidateNotifyEvent(package.GetBuf())) {
            refuse(489, "Bad Event");
        } else if (matched) {
            set->RequestNotify(lineId, request);
        } else if (std::strcmp(package.GetBuf(), "reg") == 0) {
            if (ValidateUnsolicitedNotify(source.addr, (int)source.port)) {
                set->RequestUnsolicitedNotify(request);
            } else {
                Log().ErrorSB(0, "DispatchIncomingRequest: Ignore NOTIFY from unknown source [%s].\n", source.addr);
                noDialog();
            }
        } else {
            const char* proxy = set->GetOutboundProxyAddr();
            if (NQSIP::IsBlank(proxy))
                return leave();
            NQSIP::CStr host(proxy);
            int port = 0;
            if (m_pSIPServer == nullptr || !m_pSIPServer->ResolveDNSName(host, port)) {
                Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingRequest ERROR: -> Resolve Dns failed\n");
                return leave();
            }
            if (ProxyMatchesSource(set, source.addr, (int)source.port) && initial)
                set->RequestUnsolicitedNotify(request, ControlRegistration(set, source.addr, (int)source.port));
            else
                noDialog();
        }
    } else if (method == "BYE") {
        if (matched) {
            EventLog(L"%ls %ls SIP BYE message received from %s", L"SIP-706", source.addr);
            set->RequestBye(lineId, request);
        } else {
            noDialog();
        }
    } else if (method == "CANCEL") {
        matched ? (void)set->RequestCancel(lineId, request) : noDialog();
    } else if (method == "INFO") {
        matched ? (void)set->RequestInfo(lineId, request) : noDialog();
    } else if (method == "PRACK") {
        matched ? (void)set->RequestPrack(lineId, request) : noDialog();
    } else {
        matched ? refuse(501, "Not Implemented") : noDialog();
    }
}

// ---- dispatch of received responses ----

CLineSet* CLineManager::IdentifyResponseTarget(char* callId, char* fromTag, char* toTag, int& lineId, int cseq,
                                               char* method, int statusCode, char* toUri)
{
    lineId = -1;
    if (NQSIP::IsBlank(callId))
        return nullptr;
    CLineSet* found = nullptr;
    for (void* e = m_lineSets.BeginIteration(); e != nullptr; e = m_lineSets.NextIteration()) {
        auto* set = static_cast<CLineSet*>(e);
        int id = set->IdentifyResponseTarget(callId, fromTag, toTag, cseq, method, statusCode, toUri);
        if (id != -1) {
            found = set;
            lineId = id;
            break;
        }
    }
    m_lineSets.EndIteration();
    return found;
}

CLineSet* CLineManager::ClientTransactionTarget(CSipMessage* response, const char* callId, int& lineId)
{
    lineId = -1;
    CLineSet* sender = response->GetClientTransactionLineSet();
    const int id = response->GetClientTransactionLineId();
    CLineSet* found = nullptr;
    for (void* e = m_lineSets.BeginIteration(); e != nullptr; e = m_lineSets.NextIteration()) {
        if (static_cast<CLineSet*>(e) == sender) {
            found = sender;
            break;
        }
    }
    m_lineSets.EndIteration();
    // The line that sent the request is gone (or its id went to another call): the response has
    // no line left, whatever else shares its Call-ID.
    CSessionContext* line = found != nullptr ? found->GetSessionContext(id) : nullptr;
    const char* own = line != nullptr ? line->mCallId.GetBuf() : nullptr;
    if (own == nullptr || NQSIP::IsBlank(callId) || std::strcmp(own, callId) != 0) {
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineManager::DispatchIncomingResponse: the line (id= %d) of the response's transaction is "
                      "gone.\n",
                      id);
        return nullptr;
    }
    Log().DebugSB(kNQSIPLogCategory,
                  "CLineManager::DispatchIncomingResponse: the response's transaction names line id= %d.\n", id);
    lineId = id;
    return found;
}

uint32_t CLineManager::RouteOrphanResponse(CSipMessage* response)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::RouteOrphanResponse\n");
    // A response that no line claims is dropped: relaying it to the host its second Via names
    // would let anyone use this phone to reach a third party.
    (void)response;
    Log().DebugSB(kNQSIPLogCategory, " Can't route - no appropriate via header!\n");
    return NQSIP::kSuccess;
}

uint32_t CLineManager::DispatchIncomingResponse(CSipMessage* response)
{
    Log().DebugSB(kNQSIPLogCategory, "CLineManager::DispatchIncomingResponse - begin\n");
    if (response == nullptr || response->GetSipMessage() == nullptr)
        return NQSIP::kFailure;
    NQSIP::CStr callId, fromTag, toTag, reason, toUri;
    response->GetCallHandle(callId);
    response->GetTagFromFromHeader(fromTag);
    response->GetTagFromToHeader(toTag);
    int code = 0;
    response->GetResponseCode(code);
    response->GetResponseReason(reason);
    std::string method = response->GetMethodNameFromCSeqHdr() ? response->GetMethodNameFromCSeqHdr() : "";
    {
        CSipAddress to;
        response->GetURLFromHeader(LMHDR_TO, 0, to);
        to.GetUrl(toUri, 2);
    }
    const sLMTranspAddr& source = response->GetReceiveContext();
    if (method == "INVITE" || method == "BYE" || method == "REGISTER") {
        char address[sizeof source.addr];
        std::memcpy(address, source.addr, sizeof address);
        address[sizeof address - 1] = 0;
        Log().DebugH(kSipEventsLogCategory, Utils::CLogger::eFormatNew, L"%ls %ls SIP response code %d received from %s",
                     L".TEL", L"SIP-708", code, Utils::ConvertToUnicode(address).GetBuffer());
    }
    int lineId = -1;
    CLineSet* set = nullptr;
    if (response->GetClientTransactionLineId() >= 0) {
        // The client transaction names the line; another dialog that shares the Call-ID and the
        // tags (a call dialled in its line reservation's dialog) never takes the response.
        set = ClientTransactionTarget(response, callId.GetBuf(), lineId);
    } else {
        set = IdentifyResponseTarget(callId.GetBuf(), fromTag.GetBuf(), toTag.GetBuf(), lineId,
                                     response->GetCSeqNum(), const_cast<char*>(method.c_str()), code,
                                     toUri.GetBuf());
    }
    if (set == nullptr) {
        Log().DebugSB(kNQSIPLogCategory,
                      "CLineManager::DispatchIncomingResponse:  Lineset is NULL - trying to call RouteOrphanResponse\n");
        return RouteOrphanResponse(response);
    }
    // A challenge repeated after its transaction ended is only acknowledged.
    if ((code == 401 || code == 407) && !response->IsRepeatedFinal() &&
        set->ProcessChallenge(response, lineId, code))
        return NQSIP::kSuccess;
    const char* why = Text(reason);
    using ResponseHandler = void (CLineSet::*)(CSipMessage*, int, int, const char*);
    static constexpr std::pair<const char*, ResponseHandler> kHandlers[] = {
        {"INVITE", &CLineSet::InviteResponse},       {"MESSAGE", &CLineSet::MessageResponse},
        {"REGISTER", &CLineSet::RegisterResponse},   {"BYE", &CLineSet::ByeResponse},
        {"CANCEL", &CLineSet::CancelResponse},       {"INFO", &CLineSet::InfoResponse},
        {"REFER", &CLineSet::ReferResponse},         {"PRACK", &CLineSet::PrackResponse},
        {"SUBSCRIBE", &CLineSet::SubscribeResponse}, {"NOTIFY", &CLineSet::NotifyResponse},
        {"PUBLISH", &CLineSet::PublishResponse},
    };
    for (const auto& [name, handler] : kHandlers) {
        if (method == name) {
            (set->*handler)(response, lineId, code, why);
            break;
        }
    }
    return NQSIP::kSuccess;
}
