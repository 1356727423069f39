// Login, logoff, capability and signalling-environment events, the endpoint information request
// and the identities of the local user.

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"

namespace Config {
namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr int kDefaultMaxConferenceParties = 6;
constexpr int kServiceAcquiring = 1;

} // namespace

Utils::CStringW CConfigurationManager::GetCurrentUserSIPURI() { return GetStringParameter(eSipUserAccount, L""); }

Utils::CStringW CConfigurationManager::GetCurrentUserName()
{
    return Utils::CURI(GetStringParameter(eSipUserAccount, L"")).GetHandle();
}

Utils::CStringW CConfigurationManager::GetCurrentUserLongFormURI() { return GetStringParameter(eLongFormUserId, L""); }

Utils::CStringW CConfigurationManager::GetCurrentUserShortFormURI()
{
    return GetStringParameter(eShortFormUserId, L"");
}

Utils::CStringW CConfigurationManager::GetCurrentUserE164URI()
{
    Utils::CSyncAutoLock guard(m_Lock);
    return m_sE164URI;
}

void CConfigurationManager::ProcessGetEndpointInfoRequest(Msg::CGetEndpointInfoRequest* request)
{
    Msg::CGetEndpointInfoResponse response;
    Msg::CEndpointInfo& info = response.data;
    info.endpointType = GetStringParameter(ePhoneModelIdentifierShortCode, L"");
    info.softwareVersion = GetApplicationVersion();
    info.videoLibraryVersion = GetStringParameter(eVideoLibraryVersion, L"");
    info.registered = m_bLoggedIn.load();
    info.registeredUsername = GetCurrentUserName();
    info.currentState = L"";
    info.updatePending = false;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        info.serverVersion = m_sServerVersion;
        info.phoneName = m_sPhoneName;
    }
    const Utils::CStringW server = GetStringParameter(eSipProxyServerInUse, L"");
    info.serverAddress = server == L"0.0.0.0" ? Utils::CStringW() : server;
    response.hasData = true;
    response.statusCode = eRC_SUCCESS;
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessLoginStatusEvent(Msg::CLoginStatusEvent* event)
{
    if (event->registered == m_bLoggedIn.load())
        return;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        m_sServerVersion = event->serverVersion;
        m_sPhoneName = event->phoneName;
    }
    // Switches the logoff hold; leaving releases the held values and queues their change events.
    SetLoggedIn(event->registered);
}

void CConfigurationManager::ProcessLogoffStartedEvent(Msg::CLogoffStartedEvent*)
{
    SetParameter(ePrimaryProxyEnvironment, 0);
    SetParameter(eProxyServiceVersion, Utils::CStringW());
}

void CConfigurationManager::ProcessCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* event)
{
    if (event->hasConferenceServerAvailable)
        SetParameter(eConferenceServerUri, event->conferenceServerAddress);
    if (event->hasMaxConferenceParties) {
        if (event->maxConferenceParties <= 1) {
            Log().Error(kLogCategory, L"Max conference parties read is: %d. Setting it to %d...\n",
                        static_cast<int>(event->maxConferenceParties), kDefaultMaxConferenceParties);
            RestoreDefaultParameterValue(eMaxLocalConferenceParties);
        } else {
            SetParameter(eMaxLocalConferenceParties, static_cast<int>(event->maxConferenceParties));
        }
    }
    if (!event->proxyServices.IsEmpty()) {
        const Utils::CStringW version = event->proxyServices[0].serviceVersion;
        if (!version.IsEmpty()) {
            SetParameter(eProxyServiceVersion, version);
            if (version.Find(L"zqm") >= 0)
                SetParameter(ePrimaryProxyEnvironment, 2);
        }
    }
    if (!event->shortFormUserID.IsEmpty())
        SetParameter(eShortFormUserId, event->shortFormUserID);
    if (!event->longFormUserID.IsEmpty())
        SetParameter(eLongFormUserId, event->longFormUserID);
    Utils::CSyncAutoLock guard(m_Lock);
    m_sE164URI = event->e164UserID;
}

void CConfigurationManager::ProcessSignalingServiceStatusEvent(Msg::CSignalingServiceStatusEvent* event)
{
    IConfigDataAdaptor* adaptor = GetAdaptorBySource(eRDX);
    if (adaptor != nullptr && static_cast<int>(event->status) == kServiceAcquiring)
        adaptor->Disable();
}

void CConfigurationManager::ProcessSignalingEnvironmentInfo(Msg::CFeatureSetDiscovered* event)
{
    IConfigDataAdaptor* adaptor = GetAdaptorBySource(eRDX);
    if (adaptor != nullptr) {
        if (event->featureSetFound)
            adaptor->Enable();
        else
            adaptor->Disable();
    }
    if (event->featureSetFound)
        SetParameter(ePrimaryProxyEnvironment, 1);
}

} // namespace Config
