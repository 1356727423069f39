// The endpoint configuration answer: the configuration values named by the parameter table,
// the feature buttons, dial plan, identities and number formats for the capabilities event, and
// the ringer on/off list.

#include <memory>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Msg::CStringParameter Parameter(const Utils::CStringW& name, const Utils::CStringW& value)
{
    Msg::CStringParameter parameter;
    parameter.name = name;
    parameter.value = value;
    return parameter;
}

// "0" selects the ringing appearance on off-hook only for the exact answer "y".
Utils::CStringW OffHookChoice(const Utils::CStringW& preference) { return preference == L"y" ? L"0" : L"1"; }

Utils::CStringW ServerVersionOf(CRDXAllConfigInfo const&, Utils::CStringW const&, Utils::CStringW const& version)
{
    return version;
}

Utils::CStringW MessageWaitingOf(CRDXAllConfigInfo const& info, Utils::CStringW const& user, Utils::CStringW const&)
{
    // The domain is the text after the user name's first "@", empty when it has none.
    const int at = user.Find(L'@');
    const Utils::CStringW domain = at >= 0 ? user.Mid(at + 1, user.GetLength() - at - 1) : Utils::CStringW();
    return info.MWExt + L"@" + domain;
}

Utils::CStringW CallAppOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&)
{
    return OffHookChoice(info.LinePreferenceInfo.callAppPreference);
}

Utils::CStringW BridgedAppOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&)
{
    return OffHookChoice(info.LinePreferenceInfo.bridgeAppPreference);
}

Utils::CStringW VoiceMailOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&) { return info.VMNumber; }
Utils::CStringW RtcpServerOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&) { return info.VMONInfo.RtcpServer; }

Utils::CStringW RtcpPortOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&)
{
    return Utils::CStringW(info.VMONInfo.VmonPort);
}

Utils::CStringW RtcpPeriodOf(CRDXAllConfigInfo const& info, Utils::CStringW const&, Utils::CStringW const&)
{
    return Utils::CStringW(info.VMONInfo.ReportPeriod);
}

bool IsGiven(const SEndpointParameter& row, const Utils::CStringW& value)
{
    switch (row.when) {
    case SEndpointParameter::eNOT_EMPTY:
        return !value.IsEmpty();
    case SEndpointParameter::eNOT_ZERO:
        return !(value == L"0");
    default:
        return true;
    }
}

constexpr const wchar_t* kRequestedFields[] = {
    L"ListOfRingerOnOffData",   L"LinePreferenceInfo", L"MWExt",        L"ListOfOneTouchDialData",
    L"ListOfButtonAssignments", L"SoftMenuKeyList",    L"DialPlanData", L"ListOfSpeedDialData",
    L"ListOfMaintenanceData",   L"ListOfTimers",       L"VMONInfo",     L"ListOfIdentities",
    L"ListOfNumberFormatRules", L"VMNumber"};
} // namespace

const SEndpointParameter kEndpointParameters[] = {
    {L"SipProxyServerVersion", 197, L"SIPPROXYSRVR_VERSION", L"(server capabilities)", SEndpointParameter::eALWAYS,
     nullptr, &ServerVersionOf},
    {L"MessageWaitingExtension", 392, L"MWI_EXTENSION", L"MWExt", SEndpointParameter::eALWAYS, nullptr,
     &MessageWaitingOf},
    {L"SelectRingingCallAppearanceOnOffHook", 69, L"SELECT_RINGING_CALL_APP_ON_OFF_HOOK",
     L"LinePreferenceInfo/callAppPreference", SEndpointParameter::eALWAYS, nullptr, &CallAppOf},
    {L"SelectRingingBridgedAppearanceOnOffHook", 70, L"SELECT_RINGING_BRIDGED_APP_ON_OFF_HOOK",
     L"LinePreferenceInfo/bridgeAppPreference", SEndpointParameter::eALWAYS, nullptr, &BridgedAppOf},
    {L"MessagingAppPhoneNumber", 389, L"MSGNUM", L"VMNumber", SEndpointParameter::eNOT_EMPTY, nullptr, &VoiceMailOf},
    {L"RegistrationTimer", 245, L"REGISTERWAIT", L"ListOfTimers", SEndpointParameter::eEACH_TIMER, L"registration",
     nullptr},
    {L"LineReservationTimer", 249, L"LINE_RESERVATION_TIMER", L"ListOfTimers", SEndpointParameter::eEACH_TIMER,
     L"line-reservation", nullptr},
    {L"VisitingUserTimer", 252, L"VU_TIMER", L"ListOfTimers", SEndpointParameter::eEACH_TIMER, L"inactivity", nullptr},
    {L"RtcpMonitoringIpAddress", 213, L"RTCPMON", L"VMONInfo/RtcpServer", SEndpointParameter::eNOT_EMPTY, nullptr,
     &RtcpServerOf},
    {L"RtcpMonitoringPortNumber", 214, L"RTCPMONPORT", L"VMONInfo/VmonPort", SEndpointParameter::eNOT_ZERO, nullptr,
     &RtcpPortOf},
    {L"RtcpMonitoringPeriod", 253, L"RTCPMONPERIOD", L"VMONInfo/ReportPeriod", SEndpointParameter::eNOT_ZERO, nullptr,
     &RtcpPeriodOf},
};
const int kEndpointParameterCount = static_cast<int>(sizeof kEndpointParameters / sizeof kEndpointParameters[0]);

eReturnCode CRDXDataAdaptor::UpdateEndpointConfigurationAll()
{
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"UpdateEndpointConfigurationAll(account= %ls).\n", user.GetBuffer());
    // On the heap: the answer is large and the update thread's stack is small.
    auto request = std::make_unique<GetAllEndpointConfigurationRequest>();
    request->Handle = user;
    int group = 0;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        group = m_nGroup;
    }
    if (group > 0)
        request->Scope = Utils::CStringW(group);
    for (const wchar_t* field : kRequestedFields)
        request->Fields.Add(Utils::CStringW(field));
    auto answer = std::make_unique<GetAllEndpointConfigurationResponse>();
    const eReturnCode code = Ask(*request, *answer);
    request.reset();
    if (code != eRC_SUCCESS)
        return code;
    CacheResponse(*answer);
    ProcessResponse(*answer, false);
    return eRC_SUCCESS;
}

eReturnCode CRDXDataAdaptor::ServeEndpoint() { return UpdateEndpointConfigurationAll(); }

// Rebuilds the endpoint and maintenance values and hands them over; only for an observer.
void CRDXDataAdaptor::ApplyEndpointParameters(CRDXAllConfigInfo const& info, bool fromCache)
{
    IConfigDataObserver* observer = nullptr;
    {
        Utils::CSyncAutoLock config(m_configLock);
        observer = m_pConfigDataObserver;
    }
    if (observer == nullptr)
        return;
    {
        const Utils::CStringW user = UserName();
        Msg::CConfigData endpoint;
        Utils::CStringW serverVersion;
        {
            Utils::CSyncAutoLock state(m_stateLock);
            serverVersion = m_strServerVersion;
        }
        for (const SEndpointParameter& row : kEndpointParameters) {
            if (row.when == SEndpointParameter::eEACH_TIMER) {
                for (unsigned int i = 0; i < info.ListOfTimers.TimerList.GetSize(); ++i)
                    if (info.ListOfTimers.TimerList[i].TimerName == row.timerName)
                        endpoint.parameter.Add(Parameter(row.name, info.ListOfTimers.TimerList[i].TimerValue));
                continue;
            }
            const Utils::CStringW value = row.value(info, user, serverVersion);
            if (!IsGiven(row, value))
                continue;
            if (row.value == &VoiceMailOf)
                Log().Debug(kLogCategory, L" ******* This is a VM Number: %ls  ******* \n", value.GetBuffer());
            endpoint.parameter.Add(Parameter(row.name, value));
        }
        Msg::CConfigData maintenance;
        for (unsigned int i = 0; i < info.ListOfMaintenanceData.MaintenanceDataList.GetSize(); ++i)
            maintenance.parameter.Add(MaintenanceParameter(info.ListOfMaintenanceData.MaintenanceDataList[i]));
        {
            Utils::CSyncAutoLock state(m_stateLock);
            m_endpointConfig.parameter = endpoint.parameter;
            m_maintenanceConfig.parameter = maintenance.parameter;
        }
    }
    if (m_bPrimary)
        LoadConfigData(fromCache, true);
}

void CRDXDataAdaptor::ProcessResponse(GetAllEndpointConfigurationResponse& answer, bool fromCache)
{
    CRDXAllConfigInfo& info = answer.ConfigInfo;
    auto posted = std::make_unique<Msg::CCapabilitiesUpdatedEvent>();
    Msg::CCapabilitiesUpdatedEvent& event = *posted;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_nRingerCadence = info.VolumeSettings.RingerCadence;
    }
    ApplyEndpointParameters(info, fromCache);

    for (unsigned int i = 0; i < info.DialPlanData.DialPlan.GetSize(); ++i)
        event.dialPlan.Add(info.DialPlanData.DialPlan[i]);

    Utils::CArray<Msg::CZTFFeatureButton> buttons;
    // Read once for the whole answer rather than once per button.
    Config::CResourceInfoList labels;
    Config::CConfigurationManager::Instance()->GetResourceList(Config::ePersonalLabels, labels);
    for (const CRDXButtonListInfo* list : {&info.ListOfButtonAssignments, &info.SoftMenuKeyList})
        for (unsigned int i = 0; i < list->ButtonAssignment.GetSize(); ++i) {
            Msg::CZTFFeatureButton button;
            if (ParseButton(list->ButtonAssignment[i], button, labels)) {
                event.ztfFeatureButtons.Add(button);
                buttons.Add(button);
            }
        }
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_featureButtons = buttons;
    }
    RemoveUnusedPersonalizedLabels();

    if (info.ListOfIdentities.IdentityList.GetSize() > 0)
        ParseIdentities(info.ListOfIdentities, event);
    else
        Log().Debug(kLogCategory, L"No User Identities are provided by RDX");

    for (unsigned int i = 0; i < info.ListOfNumberFormatRules.NumberFormatList.GetSize(); ++i) {
        const CRDXNumberFormatRule& item = info.ListOfNumberFormatRules.NumberFormatList[i];
        Msg::CNumberFormatRule rule;
        rule.extLength = item.ExtLength;
        rule.hasExtLength = true;
        rule.interLocation = item.InterLocation;
        rule.intraLocation = item.IntraLocation;
        event.listOfNumberFormatRules.Add(rule);
    }
    PostMessage(event);
    UpdateEndpointRingerSettings(info.ListOfRingerOnOffData);
    if (!fromCache)
        m_bVolumeSettingsKnown = true;
}

bool CRDXDataAdaptor::ParseButton(CRDXButtonData const& record, Msg::CZTFFeatureButton& button)
{
    Config::CResourceInfoList labels;
    Config::CConfigurationManager::Instance()->GetResourceList(Config::ePersonalLabels, labels);
    return ParseButton(record, button, labels);
}

bool CRDXDataAdaptor::ParseButton(CRDXButtonData const& record, Msg::CZTFFeatureButton& button,
                                  Config::CResourceInfoList const& labels)
{
    if (record.LineID > 0) {
        button.lineID = record.LineID;
        button.hasLineID = true;
    }
    if (record.Location > 0) {
        button.location = record.Location;
        button.hasLocation = true;
    }
    button.defLabel = record.Label;
    button.label = record.Label;
    button.address = record.Address;
    button.FNUType = record.FNUType;

    // The user's own label, keyed by the location as received, the type and address or feature.
    const int keyType = record.ButtonType == L"call-appr" ? 0 : record.ButtonType == L"brdg-appr" ? 1 : -1;
    const Utils::CStringW key = GetButtonLabelKey(record.Location, keyType, record.Address, record.FNUType);
    bool personal = false;
    for (unsigned int i = 0; i < labels.GetSize(); ++i)
        if (labels[i].m_sKey == key) {
            button.label = labels[i].m_sValue;
            button.isDefaultLabel = false;
            personal = !labels[i].m_sValue.IsEmpty();
            break;
        }

    static constexpr const wchar_t* kTypes[] = {L"call-appr", L"brdg-appr", L"aut-msg-wt", L"FNU", L"autodial"};
    int type = -1;
    for (int i = 0; i < 5 && type < 0; ++i)
        if (record.ButtonType == kTypes[i])
            type = i;
    button.type = static_cast<Msg::etZTF_FEATURE_BUTTON_TYPE>(type);
    if ((type == 0 || type == 1) && !personal) {
        button.label = Utils::CURI(record.Label).GetHandle();
        button.isDefaultLabel = true;
    }
    for (unsigned int i = 0; i < record.FNUInfo.GetSize(); ++i)
        if (!record.FNUInfo[i].Parameter.IsEmpty())
            button.FNUData.Add(record.FNUInfo[i].Parameter);
    return true;
}

void CRDXDataAdaptor::ParseIdentities(CRDXIdentityListInfo const& list, Msg::CCapabilitiesUpdatedEvent& event)
{
    Utils::CArray<Msg::CUserIdentity>& others = event.otherUserIdentities;
    auto addOther = [&others](const Utils::CStringW& type, const Utils::CStringW& address) {
        Msg::CUserIdentity identity;
        identity.type = type;
        identity.address = address;
        others.Add(identity);
    };
    for (unsigned int i = 0; i < list.IdentityList.GetSize(); ++i) {
        const CRDXIdentity& item = list.IdentityList[i];
        if (item.Type == L"shortform")
            event.shortFormUserID = item.Address;
        else if (item.Type == L"e164")
            event.e164UserID = item.Address;
        else if (item.Type == L"username" && item.Address.IsNumeric() && event.longFormUserID.IsEmpty())
            event.longFormUserID = item.Address;
        else
            addOther(item.Type, item.Address);
    }
    // Takes the first other identity that satisfies the test out of the list.
    auto take = [&others](auto test, Utils::CStringW& into) {
        for (unsigned int i = 0; i < others.GetSize(); ++i)
            if (test(others[i])) {
                into = others[i].address;
                others.RemoveAt(i);
                return;
            }
    };
    if (event.e164UserID.IsEmpty())
        take([](const Msg::CUserIdentity& id) { return id.address.GetLength() > 0 && id.address[0] == L'+'; },
             event.e164UserID);
    if (event.longFormUserID.IsEmpty())
        take([](const Msg::CUserIdentity& id) { return id.type == L"username"; }, event.longFormUserID);
    if (event.shortFormUserID.IsEmpty())
        take([](const Msg::CUserIdentity& id) { return id.type == L"username" && id.address.IsNumeric(); },
             event.shortFormUserID);
    if (event.shortFormUserID.IsEmpty())
        event.shortFormUserID = event.longFormUserID;
    if (!event.longFormUserID.IsEmpty() && event.longFormUserID.IsNumeric() &&
        event.longFormUserID.GetLength() < event.shortFormUserID.GetLength()) {
        const Utils::CStringW longer = event.shortFormUserID;
        event.shortFormUserID = event.longFormUserID;
        event.longFormUserID = longer;
    }
}

void CRDXDataAdaptor::UpdateEndpointRingerSettings(CRDXRingerOnOffListInfo& list)
{
    Msg::CRingerOnOffListUpdatedEvent event;
    for (unsigned int i = 0; i < list.RingerOnOffList.GetSize(); ++i) {
        Msg::CRingerOnOffData data;
        data.onOffSet = list.RingerOnOffList[i].OnOffSet;
        data.address = list.RingerOnOffList[i].Address;
        data.buttonNumber = list.RingerOnOffList[i].ButtonNumber;
        event.ringerOnOffList.Add(data);
    }
    PostMessage(event);
}

Msg::CConfigData CRDXDataAdaptor::GetEndpointConfig()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_endpointConfig;
}

Msg::CConfigData CRDXDataAdaptor::GetMaintenanceConfig()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_maintenanceConfig;
}

Utils::CArray<Msg::CZTFFeatureButton> CRDXDataAdaptor::GetFeatureButtons()
{
    Utils::CSyncAutoLock state(m_stateLock);
    return m_featureButtons;
}

} // namespace RDX
