// The invocation side of the feature manager: a press becomes a feature call to the feature URI
// or a call session, its progress and outcome come back from the feature or the session manager
// and are answered to the requester; the user interface's list and invocation requests; the
// check that answers invocations the call server left unanswered.

#include <initializer_list>
#include <string>

#include "core/Address.h"
#include "core/Logger.h"
#include "core/StringA.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigUtils.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "manager/session/BaseSession.h"
#include "manager/session/CallSession.h"
#include "manager/ztf/FeatureManager.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

constexpr int kLogCategory = CFeatureManager::kLogCategory;
constexpr unsigned int kInvocationRequestType = Msg::CZTFFeatureInvocationRequest::kType;
// The called party answered busy, or the call failed otherwise: both leave a call to call back.
constexpr int kFailureBusy = 52;
constexpr int kFailureOther = 3;

Utils::CLogger& Logger() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}

bool IsOneOf(const Utils::CStringW& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

bool IsPerUserFeature(const Utils::CStringW& fnu)
{
    return IsOneOf(fnu, {L"sac", L"call-forwarding-all", L"call-forwarding-busy-no-answer"});
}

bool IsIntercom(const Utils::CStringW& fnu) { return IsOneOf(fnu, {L"auto-intercom", L"dial-intercom"}); }

bool IsSessionFeature(const Utils::CStringW& fnu)
{
    return IsOneOf(fnu, {L"priority-call", L"whisper-page", L"call-unpark", L"call-pickup", L"call-pickup-extended",
                         L"call-pickup-directed", L"calling-party-block", L"calling-party-unblock", L"auto-intercom",
                         L"dial-intercom"});
}

// The user part of a SIP URI: a monitored user's address must not add parameters or headers, so
// everything outside the user-part characters is percent-escaped as UTF-8.
Utils::CStringW EscapeUserPart(const Utils::CStringW& text)
{
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    for (int i = 0; i < text.GetLength(); ++i) {
        wchar_t c = text[i];
        bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
                     std::wstring(L"-_.!~*'()&=+$,/").find(c) != std::wstring::npos;
        if (plain) {
            out += c;
            continue;
        }
        wchar_t single[2] = {c, 0};
        Utils::CStringA bytes = Utils::UnicodeToUTF8(single);
        for (int b = 0; b < bytes.GetLength(); ++b) {
            auto byte = static_cast<unsigned char>(bytes[b]);
            out += L'%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return Utils::CStringW(out.c_str());
}

// The SIP URI of another user of the same domain as the user's own URI.
Utils::CStringW OnBehalfOf(const Utils::CStringW& address, const Utils::CStringW& ownUri)
{
    Utils::CStringW user = Utils::CURI(address).GetHandle();
    if (user.IsEmpty())
        user = address;
    Utils::CStringW scheme = ownUri.BeginsWith(L"sips:") ? L"sips:" : (ownUri.BeginsWith(L"sip:") ? L"sip:" : L"");
    return scheme + EscapeUserPart(user) + L"@" + Utils::CURI(ownUri).GetDomain();
}

} // namespace

// ---- finding entries -------------------------------------------------------------------------

CBaseFeature* CFeatureManager::FindFeature(int sessionId) { return m_features.FindFeature(sessionId); }

CBaseFeature* CFeatureManager::FindFeature(Utils::CStringW fnu) { return m_features.FindFeature(fnu); }

CBaseFeature* CFeatureManager::FindFeatureByLocation(int location)
{
    Utils::CSyncAutoLock lock(m_lock);
    return m_features.FindFeatureByLocation(location);
}

CBaseFeature* CFeatureManager::FindEntry(CZTFFeatureList& list, const Utils::CStringW& fnu,
                                         const Utils::CStringW& address, int location)
{
    if (IsIntercom(fnu) && location >= 0)
        return list.FindFeatureByLocation(location);
    if (IsPerUserFeature(fnu))
        return list.FindFeatureByAddress(fnu, address);
    return list.FindFeature(fnu);
}

// ---- invoking --------------------------------------------------------------------------------

eReturnCode CFeatureManager::InvokeFeature(CBaseFeature& request)
{
    Utils::CSyncAutoLock lock(m_lock);
    const Utils::CStringW fnu = request.m_sFnu;
    Logger().Debug(kLogCategory, L"InvokeFeature(fnu= %ls).\n", Text(fnu));
    CBaseFeature* entry = nullptr;
    if (IsIntercom(fnu)) {
        for (unsigned int i = 0; i < m_features.GetSize() && entry == nullptr; ++i)
            if (m_features[i].m_sFnu == fnu &&
                (!request.m_bLocationSpecified || m_features[i].m_nLocation == request.m_nLocation))
                entry = &m_features[i];
    } else {
        entry = FindEntry(m_features, fnu, request.m_sAddress, -1);
    }
    if (entry == nullptr) {
        Logger().Error(kLogCategory, L"InvokeFeature: fnu %ls is not found in the list of features.\n", Text(fnu));
        return eRC_NOT_FOUND;
    }
    CBaseFeature& e = *entry;
    e.Initialize(m_pSignalInterface);
    e.SetObserver(this);
    e.SetFnu(fnu);
    e.m_sUserURI = m_sUserName;
    e.m_sState = request.GetActionAttributeValue();
    e.m_sAddress = request.m_sAddress;

    if (fnu == L"one-touch-recording") {
        Msg::CZTFFeatureAttribute* own = e.FindAttribute(kFeatureActionAttribute);
        Msg::CZTFFeatureAttribute* asked = request.FindAttribute(kFeatureActionAttribute);
        if (own == nullptr || asked == nullptr)
            return eRC_FAILED;
        *own = *asked;
    } else if (!(fnu == L"auto-intercom")) {
        e.m_AttributeList = request.m_AttributeList;
    }
    if (fnu == L"transfer-to-voicemail")
        e.m_bStateFromAction = false;

    const int location = request.m_bLocationSpecified ? request.m_nLocation : -1;
    if (IsSessionFeature(fnu)) {
        Utils::CStringW destination = fnu == L"call-pickup-extended"
                                          ? request.GetAttributeValue(L"kelvane-zj-pickup-number")
                                          : request.GetDestinationAttributeValue();
        if (IsOneOf(fnu, {L"call-pickup", L"auto-intercom", L"dial-intercom"})) {
            destination = m_sUserName;
        } else if (destination.IsEmpty()) {
            e.m_sState = L"off";
            return eRC_FAILED;
        }
        e.m_sUserURI = m_sUserName;
        e.PrepareURI();
        if (fnu == L"call-unpark")
            EndCallSessionWithProperty(L"call-park");
        return StartFeatureSession(e, fnu, destination, e.m_sFeatureURI, fnu, request.m_sAddress, location);
    }

    if (IsOneOf(fnu, {L"call-forwarding-all", L"call-forwarding-busy-no-answer"}) && e.m_sState == L"on" &&
        request.GetDestinationAttributeValue().IsEmpty()) {
        e.m_sState = L"off";
        return eRC_FAILED;
    }
    if (IsPerUserFeature(fnu) && !e.m_sAddress.IsEmpty()) {
        e.m_sUserURI = OnBehalfOf(e.m_sAddress, m_sUserName);
        e.PrepareURI();
    }
    if (fnu == L"call-park" && request.FindAttribute(kFeatureExtensionAttribute) != nullptr) {
        const Utils::CStringW destination = request.GetDestinationAttributeValue();
        CBaseFeature unpark;
        unpark.SetFnu(L"call-unpark");
        unpark.m_AttributeList = request.m_AttributeList;
        unpark.m_sUserURI = m_sUserName;
        unpark.PrepareURI();
        EndCallSessionWithProperty(L"call-park");
        return StartFeatureSession(e, fnu, destination, unpark.m_sFeatureURI, L"call-unpark", request.m_sAddress,
                                   location);
    }
    return e.Invoke();
}

eReturnCode CFeatureManager::StartFeatureSession(CBaseFeature& entry, const Utils::CStringW& fnu,
                                                 const Utils::CStringW& destination, const Utils::CStringW& requestURI,
                                                 const Utils::CStringW& property, const Utils::CStringW& address,
                                                 int location)
{
    if (m_pSessionManager == nullptr)
        return eRC_FAILED;
    CCallSession* session = nullptr;
    int result = m_pSessionManager->StartCallSession(destination, Utils::CStringW(), -1, -1, Utils::CStringW(), &session,
                                                     requestURI, 1, false, false, -1, nullptr, false, false);
    if (result != 0)
        return static_cast<eReturnCode>(result);
    if (session == nullptr)
        return eRC_SUCCESS;
    session->AddSessionProperty(CSessionProperty(property, L"on"));
    m_pSessionManager->CallSessionAutoCreated(*session);
    entry.m_nSessionId = session->GetSessionID();
    FeatureInvocationSuccessful(fnu, L"on", address, location);
    return eRC_IN_PROGRESS;
}

void CFeatureManager::EndCallSessionWithProperty(const Utils::CStringW& property)
{
    if (m_pSessionList == nullptr || m_pSessionManager == nullptr)
        return;
    if (CCallSession* session = m_pSessionList->FindCallSessionWithProperty(property))
        m_pSessionManager->EndCallSession(session->GetSessionID());
}

eReturnCode CFeatureManager::CancelInvokeFeature(Utils::CStringW fnu, Utils::CStringW address)
{
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"CancelInvokeFeature(fnu= %ls).\n", Text(fnu));
    CBaseFeature* entry = FindEntry(m_features, fnu, address, -1);
    if (entry == nullptr) {
        Logger().Error(kLogCategory, L"CancelInvokeFeature: fnu %ls is not found in the list of features.\n",
                       Text(fnu));
        return eRC_NOT_FOUND;
    }
    int result = entry->CancelInvoke();
    // The server's state and attributes come back; the button keeps its label, place and origin.
    if (CBaseFeature* reported = FindEntry(m_reportedFeatures, fnu, address, -1)) {
        entry->m_sState = reported->m_sState;
        entry->m_AttributeList = reported->m_AttributeList;
    }
    FeatureStatusChanged(entry, false);
    return static_cast<eReturnCode>(result);
}

// ---- reports ---------------------------------------------------------------------------------

void CFeatureManager::FeatureInvocationSuccessful(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address,
                                                  int location)
{
    Utils::CSyncAutoLock lock(m_lock);
    CBaseFeature* reported = FindEntry(m_reportedFeatures, fnu, address, -1);
    CBaseFeature* entry = FindEntry(m_features, fnu, address, location);
    if (entry == nullptr) {
        Logger().Error(kLogCategory, L"FeatureInvocationSuccessful: Unable to locate feature (fnu= %ls).\n", Text(fnu));
        return;
    }
    entry->m_sState = reported != nullptr ? reported->m_sState : state;
    if (fnu == L"one-touch-recording" && m_pSessionList != nullptr) {
        if (CCallSession* active = m_pSessionList->GetActiveCallSession(false))
            entry->m_nSessionId = active->GetSessionID();
        else if (m_pSessionList->GetActiveConferenceId() >= 0)
            entry->m_nSessionId = m_pSessionList->GetActiveConferenceId();
        UpdateSessionInformation(fnu, state);
    }
    if (fnu == L"auto-callback" && state == L"on" && m_pSessionList != nullptr && m_pSessionManager != nullptr) {
        CCallSession* call = m_pSessionList->GetRingingOutgoingCallSession();
        if (call == nullptr)
            call = m_pSessionList->GetFailedCallSession(kFailureBusy);
        if (call == nullptr)
            call = m_pSessionList->GetFailedCallSession(kFailureOther);
        if (call != nullptr)
            m_pSessionManager->EndCallSession(call->GetSessionID());
    }
    GenerateFeatureInvocationResponse(eRC_SUCCESS, fnu);
    if (reported == nullptr)
        FeatureStatusChanged(entry, false);
}

void CFeatureManager::FeatureInvocationFailed(Utils::CStringW fnu, Utils::CStringW state, Utils::CStringW address,
                                              eReturnCode code, int location)
{
    Utils::CSyncAutoLock lock(m_lock);
    CBaseFeature* reported = FindEntry(m_reportedFeatures, fnu, address, -1);
    CBaseFeature* entry = FindEntry(m_features, fnu, address, location);
    if (entry == nullptr) {
        Logger().Error(kLogCategory, L"FeatureInvocationFailed: Unable to locate feature (fnu= %ls).\n", Text(fnu));
        return;
    }
    entry->m_sState = reported != nullptr ? reported->m_sState : state;
    if (IsOneOf(fnu, {L"call-park", L"mct", L"mct-cancel", L"one-touch-recording", L"exclusion"}) &&
        m_pSessionList != nullptr) {
        if (CCallSession* active = m_pSessionList->GetActiveCallSession(false)) {
            active->RemoveSessionPropertyByName(fnu);
            if (m_pSessionManager != nullptr)
                m_pSessionManager->SessionUpdated(*active);
        }
    }
    if (fnu == L"call-pickup") {
        entry->m_sState = state;
        Msg::CPlayAlertRequest stop;
        stop.alertId = L"StopCallPickupAlerting";
        if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
            bus->PutMessage(&stop, 0);
    }
    GenerateFeatureInvocationResponse(code, fnu);
    FeatureStatusChanged(entry, false);
}

void CFeatureManager::FeatureInvocationInProgress(Utils::CStringW fnu, Utils::CStringW, Utils::CStringW address)
{
    Utils::CSyncAutoLock lock(m_lock);
    CBaseFeature* entry = FindEntry(m_features, fnu, address, -1);
    if (entry == nullptr) {
        Logger().Error(kLogCategory, L"FeatureInvocationInProgress: Unable to locate feature (fnu= %ls).\n", Text(fnu));
        return;
    }
    FeatureStatusChanged(entry, false);
}

Utils::CStringW CFeatureManager::GetFeatureState(Utils::CStringW fnu)
{
    Utils::CSyncAutoLock lock(m_lock);
    Logger().Debug(kLogCategory, L"GetFeatureState(): fnu= %ls.\n", Text(fnu));
    if (CBaseFeature* entry = m_features.FindFeature(fnu))
        return entry->m_sState;
    Logger().Debug(kLogCategory, L"GetFeatureState(fnu= %ls) is not in the feature list.\n", Text(fnu));
    return L"off";
}

void CFeatureManager::FeatureStatusUpdate(Utils::CStringW fnu, Utils::CStringW state)
{
    Utils::CSyncAutoLock lock(m_lock);
    if (CBaseFeature* entry = m_features.FindFeature(fnu)) {
        entry->m_sState = state;
        FeatureStatusChanged(entry, false);
    }
}

bool CFeatureManager::OnSignalingEvent(Msg::CSignalLineEvent* event)
{
    if (event == nullptr)
        return false;
    Utils::CSyncAutoLock lock(m_lock);
    CBaseFeature* entry = m_features.FindFeature(event->lineId);
    if (entry == nullptr)
        return false;
    entry->OnSignalingEvent(event);
    return true;
}

void CFeatureManager::OnTimeoutForFeatureInvocation()
{
    {
        Utils::CSyncAutoLock lock(m_lock);
        for (unsigned int i = 0; i < m_features.GetSize(); ++i)
            if (m_features[i].HasFeatureInvocationTimedout())
                GenerateFeatureInvocationResponse(static_cast<eReturnCode>(5), m_features[i].m_sFnu);
    }
    m_featureInvocationTimer.Post();
}

// ---- requests and answers --------------------------------------------------------------------

std::unique_ptr<Msg::CBaseMessage> CFeatureManager::GetPendingMessage(unsigned int type, Utils::CStringW fnu)
{
    for (auto it = m_pendingMessages.begin(); it != m_pendingMessages.end(); ++it) {
        Msg::CBaseMessage* message = it->get();
        if (message == nullptr || static_cast<unsigned int>(message->messageType) != type)
            continue;
        if (!fnu.IsEmpty()) {
            auto* request = dynamic_cast<Msg::CZTFFeatureInvocationRequest*>(message);
            if (request == nullptr || !(request->feature.m_sFnu == fnu))
                continue;
        }
        std::unique_ptr<Msg::CBaseMessage> taken = std::move(*it);
        m_pendingMessages.erase(it);
        return taken;
    }
    return nullptr;
}

std::unique_ptr<Msg::CBaseMessage> CFeatureManager::GetPendingMessage(unsigned int type)
{
    return GetPendingMessage(type, Utils::CStringW());
}

bool CFeatureManager::GenerateResponse(Msg::CBaseResponse* response, Msg::CBaseRequest* request, eReturnCode code)
{
    if (response == nullptr || request == nullptr)
        return false;
    response->PrepareResponse(request);
    response->statusCode = code;
    response->reason = Config::GetReturnCodeText(code);
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    return bus != nullptr && bus->PutResponse(response);
}

void CFeatureManager::GenerateFeatureInvocationResponse(eReturnCode code, Utils::CStringW fnu)
{
    Utils::CSyncAutoLock lock(m_lock);
    std::unique_ptr<Msg::CBaseMessage> pending = GetPendingMessage(kInvocationRequestType, fnu);
    auto* request = dynamic_cast<Msg::CBaseRequest*>(pending.get());
    if (request == nullptr) {
        Logger().Error(kLogCategory, L"Unable to locate pending feature invocation request.\n");
        return;
    }
    Msg::CZTFFeatureInvocationResponse response;
    response.fnu = fnu;
    GenerateResponse(&response, request, code);
}

void CFeatureManager::AnswerPendingInvocations()
{
    Utils::CSyncAutoLock lock(m_lock);
    while (std::unique_ptr<Msg::CBaseMessage> pending = GetPendingMessage(kInvocationRequestType)) {
        auto* request = dynamic_cast<Msg::CZTFFeatureInvocationRequest*>(pending.get());
        if (request == nullptr)
            continue;
        Msg::CZTFFeatureInvocationResponse response;
        response.fnu = request->feature.m_sFnu;
        GenerateResponse(&response, request, static_cast<eReturnCode>(5));
    }
}

void CFeatureManager::OnFeaturesListRequest(Msg::CZTFFeaturesListRequest* request)
{
    if (request == nullptr)
        return;
    Msg::CZTFFeaturesListResponse response;
    response.hasList = true;
    response.list.state = L"full";
    for (unsigned int i = 0; i < m_features.GetSize(); ++i)
        response.list.feature.Add(static_cast<const Msg::CZTFFeature&>(m_features[i]));
    GenerateResponse(&response, request, eRC_SUCCESS);
}

int CFeatureManager::OnFeatureInvocationRequest(Msg::CZTFFeatureInvocationRequest* request)
{
    if (request == nullptr)
        return eRC_FAILED;
    Utils::CSyncAutoLock lock(m_lock);
    // Pending requests are kept under the FNU that the reports name.
    std::unique_ptr<Msg::CBaseMessage> clone(request->Clone());
    auto* own = dynamic_cast<Msg::CZTFFeatureInvocationRequest*>(clone.get());
    if (own == nullptr)
        return eRC_FAILED;
    CBaseFeature transient;
    transient.SetFnu(request->feature.m_sFnu);
    const Utils::CStringW fnu = transient.m_sFnu;
    own->feature.m_sFnu = fnu;

    if (std::unique_ptr<Msg::CBaseMessage> pending = GetPendingMessage(kInvocationRequestType, fnu)) {
        // A second press cancels the running invocation; both requesters get their answer.
        eReturnCode cancelled = CancelInvokeFeature(fnu, request->feature.m_sAddress);
        Msg::CZTFFeatureInvocationResponse first;
        first.fnu = fnu;
        GenerateResponse(&first, dynamic_cast<Msg::CBaseRequest*>(pending.get()), eRC_FAILED);
        Msg::CZTFFeatureInvocationResponse second;
        second.fnu = fnu;
        GenerateResponse(&second, request, cancelled);
        return cancelled;
    }
    m_pendingMessages.push_back(std::move(clone));

    transient.Initialize(m_pSignalInterface);
    transient.m_nLocation = request->feature.m_nLocation;
    transient.m_bLocationSpecified = request->feature.m_bLocationSpecified;
    transient.m_AttributeList = request->feature.m_AttributeList;
    transient.m_sAddress = request->feature.m_sAddress;
    if (IsIntercom(fnu) && request->feature.m_sState == L"on") {
        GenerateFeatureInvocationResponse(eRC_FAILED, fnu);
        return eRC_FAILED;
    }
    eReturnCode result = InvokeFeature(transient);
    if (result != eRC_IN_PROGRESS)
        GenerateFeatureInvocationResponse(result, fnu);
    return result;
}

// ---- the session library's view --------------------------------------------------------------

const Msg::CZTFFeature* CFeatureManager::CSessionSide::FindFeature(int sessionId)
{
    return m_owner.FindFeature(sessionId);
}

void CFeatureManager::CSessionSide::FeatureInvocationSuccessful(const Utils::CStringW& feature,
                                                                const Utils::CStringW& state,
                                                                const Utils::CStringW& address, int location)
{
    m_owner.FeatureInvocationSuccessful(feature, state, address, location);
}

void CFeatureManager::CSessionSide::FeatureInvocationFailed(const Utils::CStringW& feature, const Utils::CStringW& state,
                                                            const Utils::CStringW& address, int status, int location)
{
    m_owner.FeatureInvocationFailed(feature, state, address, static_cast<eReturnCode>(status), location);
}

void CFeatureManager::CSessionSide::FeatureStatusUpdate(const Utils::CStringW& feature, const Utils::CStringW& state)
{
    m_owner.FeatureStatusUpdate(feature, state);
}

Utils::CStringW CFeatureManager::CSessionSide::GetFeatureState(const Utils::CStringW& feature)
{
    return m_owner.GetFeatureState(feature);
}

void CFeatureManager::CSessionSide::OnSignalingEvent(Msg::CSignalBaseEvent* event)
{
    if (auto* line = dynamic_cast<Msg::CSignalLineEvent*>(event))
        m_owner.OnSignalingEvent(line);
}

} // namespace Control
