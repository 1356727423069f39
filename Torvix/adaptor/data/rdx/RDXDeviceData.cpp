// Device data, terminal information, the status report, the user's volumes and the direct
// queries of per-user settings.

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
constexpr const wchar_t* kVendor = L"Kelvane";

CRDXDeviceData Item(const Utils::CStringW& category, const Utils::CStringW& name, const Utils::CStringW& value)
{
    CRDXDeviceData item;
    item.DataCategory = category;
    item.DataName = name;
    item.DataValue = value;
    return item;
}

// The item of that category and name among the answer's first identity's data; null when it has none.
CRDXDeviceData* FindItem(GetDeviceDataResponse& answer, const Utils::CStringW& category, const Utils::CStringW& name)
{
    if (answer.Devices.GetSize() == 0)
        return nullptr;
    Utils::CArray<CRDXDeviceData>& items = answer.Devices[0].DeviceDataList;
    for (unsigned int i = 0; i < items.GetSize(); ++i)
        if (items[i].DataCategory == category && items[i].DataName == name)
            return &items[i];
    return nullptr;
}

// Removes leading and trailing blanks and control characters.
Utils::CStringW TrimControls(const Utils::CStringW& text)
{
    int start = 0;
    int end = text.GetLength();
    const wchar_t* s = text.GetBuffer();
    while (start < end && (s[start] <= L' ' || s[start] == 0x7f))
        ++start;
    while (end > start && (s[end - 1] <= L' ' || s[end - 1] == 0x7f))
        --end;
    return text.Mid(start, end - start);
}
} // namespace

void CRDXDataAdaptor::SetDeviceIdentity(CRDXDeviceIdentity& identity)
{
    Utils::CSyncAutoLock state(m_stateLock);
    identity.DeviceVendor = kVendor;
    identity.DeviceType = m_strApplicationTitle;
    identity.DeviceModel = m_strPhoneModel;
}

eReturnCode CRDXDataAdaptor::GetDeviceData(Utils::CStringW const& category, Utils::CStringW const& name,
                                           Utils::CStringW& value, bool fromCache)
{
    value.Empty();
    if (!m_bDeviceDataSupported)
        return eRC_NOT_SUPPORTED;
    if (category.IsEmpty() || name.IsEmpty())
        return eRC_INVALID_ARGUMENT;
    GetDeviceDataResponse answer;
    if (fromCache) {
        if (!GetCachedResponse(answer))
            return eRC_NOT_FOUND;
    } else {
        GetDeviceDataRequest request;
        request.Handle = UserName();
        SetDeviceIdentity(request.Identity);
        request.DataCategory = category;
        request.DataName = name;
        const eReturnCode code = SendRequest(request, &answer);
        if (code != eRC_SUCCESS)
            return code;
        m_bDeviceDataLoaded = true;
        CacheResponse(answer);
    }
    // A server may answer with every value of the device: only the one asked for is the answer.
    if (const CRDXDeviceData* item = FindItem(answer, category, name))
        value = item->DataValue;
    return eRC_SUCCESS;
}

eReturnCode CRDXDataAdaptor::SetDeviceData(Utils::CStringW category, Utils::CStringW name, Utils::CStringW value)
{
    if (!m_bDeviceDataLoaded)
        return kRC_NotLoaded;
    if (!m_bDeviceDataSupported)
        return eRC_NOT_SUPPORTED;
    if (category.IsEmpty() || name.IsEmpty())
        return eRC_INVALID_ARGUMENT;
    SetDeviceDataRequest request;
    request.Handle = UserName();
    SetDeviceIdentity(request.Identity);
    request.DeviceDataList.Add(Item(category, name, value));
    const eReturnCode code = SendRequest(request, nullptr);
    if (code == eRC_SUCCESS) {
        // The cached copy keeps the value written under its own category and name, so that a read
        // from the cache finds it.
        GetDeviceDataResponse cached;
        if (GetCachedResponse(cached) && cached.Devices.GetSize() > 0) {
            if (CRDXDeviceData* item = FindItem(cached, category, name))
                item->DataValue = value;
            else
                cached.Devices[0].DeviceDataList.Add(Item(category, name, value));
            CacheResponse(cached);
        }
    }
    return code;
}

eReturnCode CRDXDataAdaptor::DeleteDeviceData(Utils::CStringW category, Utils::CStringW name)
{
    if (!m_bDeviceDataSupported)
        return eRC_NOT_SUPPORTED;
    if (category.IsEmpty() || name.IsEmpty())
        return eRC_INVALID_ARGUMENT;
    DeleteDeviceDataRequest request;
    request.Handle = UserName();
    SetDeviceIdentity(request.Identity);
    request.DeviceDataList.Add(Item(category, name, L""));
    return SendRequest(request, nullptr);
}

eReturnCode CRDXDataAdaptor::SetTerminalInformation()
{
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    const Utils::CStringW model = config->GetStringParameter(Config::ePhoneModelIdentifierShortCode, L"");
    const Utils::CStringW mac = config->GetStringParameter(Config::eOwnMacAddress, L"");
    Utils::CStringW virtualIP = config->GetStringParameter(Config::eVirtualIPAddress, L"");
    Utils::CStringW title = Config::CConfigurationManager::GetApplicationTitle();
    const Utils::CStringW version = Config::CConfigurationManager::GetApplicationVersion();
    Utils::CAccount account;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        account = m_account;
    }
    Log().Debug(kLogCategory, L"SetTerminalInfo(account= %ls).\n", account.m_strUserName.GetBuffer());
    if (m_bTerminalInfoSupported) {
        SetDeviceDataRequest request;
        request.Handle = account.m_strUserName;
        request.Identity.DeviceHandle = mac;
        title.Replace(kVendor, L"");
        virtualIP.MakeLower();
        Utils::CStringW contact = account.m_strLoginName;
        if (!virtualIP.IsEmpty())
            contact = contact + L"@" + virtualIP;
        request.DeviceDataList.Add(Item(L"public", L"deviceVendor", kVendor));
        request.DeviceDataList.Add(Item(L"public", L"deviceType", TrimControls(title)));
        request.DeviceDataList.Add(Item(L"public", L"deviceModel", model));
        request.DeviceDataList.Add(Item(L"public", L"deviceVersion", version));
        request.DeviceDataList.Add(Item(L"public", L"contactURI", contact));
        return SendRequest(request, nullptr);
    }
    SetTerminalInformationRequest request;
    request.Handle = account.m_strUserName;
    request.ContactUri = account.m_strUserName;
    request.TerminalInformation.Vendor = kVendor;
    request.TerminalInformation.PhoneType = model;
    request.TerminalInformation.ProgramVersion = version;
    request.TerminalInformation.MacAddress = mac.GetLength() < 17 ? Utils::CStringW(L"00:00:00:00:00:00") : mac;
    return SendRequest(request, nullptr);
}

eReturnCode CRDXDataAdaptor::ReportStatus(Utils::CStringW ipAddress, Utils::CStringW hostName,
                                          Utils::CStringW presence, bool switchHook)
{
    Utils::CAccount account;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        account = m_account;
    }
    Log().Debug(kLogCategory, L"ReportStatus(account= %ls).\n", account.m_strUserName.GetBuffer());
    ReportStatusMessage request;
    request.Handle = account.m_strUserName;
    request.OptimExtension = account.m_strLoginName;
    request.IPAddress = ipAddress;
    request.HostName = hostName;
    request.SwitchHookStatus = switchHook ? L"On" : L"Off";
    request.PresenceStatus = presence;
    // Runs on the signalling thread: one attempt on its own client with a short time-out, no
    // waits, so that signalling is never held up behind a download or a retry.
    std::shared_ptr<CSOAPInterface> client = StatusClient();
    if (!client)
        return IsAdaptorInitialized() ? kRC_NoInterface : kRC_GenericError;
    ReportStatusResponse answer;
    return SendWith(client.get(), request, &answer, 1, false);
}

int CRDXDataAdaptor::SetRingerVolumeSettings(int volume)
{
    int ringer, speaker, receiver, cadence;
    GetVolumes(ringer, speaker, receiver, cadence);
    return BeginSetVolumeSettings(volume, speaker, -1, -1);
}

int CRDXDataAdaptor::SetSpeakerVolumeSettings(int volume)
{
    int ringer, speaker, receiver, cadence;
    GetVolumes(ringer, speaker, receiver, cadence);
    return BeginSetVolumeSettings(ringer, volume, -1, -1);
}

int CRDXDataAdaptor::SetReceiverVolumeSettings(int volume)
{
    int ringer, speaker, receiver, cadence;
    GetVolumes(ringer, speaker, receiver, cadence);
    return BeginSetVolumeSettings(ringer, speaker, volume, -1);
}

int CRDXDataAdaptor::SetRingerCadence(int value)
{
    int ringer, speaker, receiver, cadence;
    GetVolumes(ringer, speaker, receiver, cadence);
    return BeginSetVolumeSettings(ringer, speaker, receiver, value);
}

int CRDXDataAdaptor::BeginSetVolumeSettings(int ringer, int speaker, int receiver, int cadence)
{
    if (!m_bVolumeSettingsKnown)
        return kRC_NotLoaded;
    SetVolumeSettingsRequest pending;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        if (receiver == -1)
            receiver = m_nReceiverVolume;
        if (cadence == -1)
            cadence = m_nRingerCadence;
        if (ringer == m_nRingerVolume && speaker == m_nSpeakerVolume && receiver == m_nReceiverVolume &&
            cadence == m_nRingerCadence)
            return 0;
        m_nRingerVolume = ringer;
        m_nSpeakerVolume = speaker;
        m_nReceiverVolume = receiver;
        m_nRingerCadence = cadence;
        pending.Handle = m_account.m_strUserName;
        pending.RingerVolume = ringer;
        pending.SpeakerVolume = speaker;
        pending.ReceiverVolume = receiver;
        pending.RingerCadence = cadence;
        NormalizeValue(1, 8, pending.SpeakerVolume, 1, 100);
        NormalizeValue(1, 8, pending.ReceiverVolume, 1, 100);
        if (pending.RingerVolume > 0)
            NormalizeValue(2, 9, pending.RingerVolume, 1, 100);
        else if (pending.RingerVolume == 0)
            pending.RingerVolume = 1;
        else {
            Log().Error(kLogCategory, L"BeginSetVolumeSettings: ringer volume < 0 \n");
            return eRC_NOT_INITIALIZED;
        }
        if (!IsAdaptorInitialized()) {
            Log().Error(kLogCategory, L"BeginSetVolumeSettings: Adaptor has to be initialized first.\n");
            return eRC_FAILED;
        }
        m_pendingVolumeRequest = pending;
    }
    Log().Debug(kLogCategory,
                L"BeginSetVolumeSettings: Pending volume settings: handle= %ls, ringer volume= %d, speaker volume= "
                L"%d, receveir volume= %d, ringer cadence= %d.\n",
                pending.Handle.GetBuffer(), pending.RingerVolume, pending.SpeakerVolume, pending.ReceiverVolume,
                pending.RingerCadence);
    m_requests[eREQ_VOLUME] = true;
    return 0;
}

eReturnCode CRDXDataAdaptor::SetVolumeSettings()
{
    SetVolumeSettingsRequest request = GetPendingVolumeRequest();
    const eReturnCode code = SendRequest(request, nullptr);
    if (code == eRC_SUCCESS)
        Log().Debug(kLogCategory, L"SetVolumeSettings success.\n");
    else
        Log().Error(kLogCategory, L"SetVolumeSettings failed.\n");
    return code;
}

int CRDXDataAdaptor::NormalizeValue(int outLow, int outHigh, int& value, int inLow, int inHigh)
{
    value = (value - inLow + 1) * 10;
    value = value * (outHigh - outLow + 1) / (inHigh - inLow + 1);
    value = (value + 5) / 10 + outLow - 1;
    if (value < outLow)
        value = outLow;
    if (value > outHigh)
        value = outHigh;
    return value;
}

eReturnCode CRDXDataAdaptor::GetMessageWaitingExtension(Utils::CStringW& extension)
{
    GetMessageWaitingExtensionRequest request;
    request.Handle = UserName();
    GetMessageWaitingExtensionResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    const int at = request.Handle.Find(L'@');
    extension = answer.MWExt + L"@" +
                (at >= 0 ? request.Handle.Mid(at + 1, request.Handle.GetLength() - at - 1) : Utils::CStringW());
    Log().Debug(kLogCategory, L"message waiting extension= %ls.\n", extension.GetBuffer());
    return code;
}

eReturnCode CRDXDataAdaptor::GetVolumeSettings(int& ringer, int& speaker, int& receiver, int& cadence)
{
    GetVolumeSettingsRequest request;
    request.Handle = UserName();
    GetVolumeSettingsResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    ringer = answer.RingerVolume;
    speaker = answer.SpeakerVolume;
    receiver = answer.ReceiverVolume;
    cadence = answer.RingerCadence;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_nRingerVolume = ringer;
        m_nSpeakerVolume = speaker;
        m_nReceiverVolume = receiver;
        m_nRingerCadence = cadence;
    }
    Log().Debug(kLogCategory,
                L"GetVolumeSettings: ringer volume= %d, receiver volume= %d, speaker volume= %d, cadence= %d.\n", ringer,
                receiver, speaker, cadence);
    return code;
}

eReturnCode CRDXDataAdaptor::GetAutoAnswerType(etAutoAnswerType& type)
{
    GetAutoAnswerTypeRequest request;
    request.Handle = UserName();
    GetAutoAnswerTypeResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    if (answer.AutoAnswer == L"icom")
        type = eAA_ICOM;
    else if (answer.AutoAnswer == L"acd")
        type = eAA_ACD;
    else if (answer.AutoAnswer == L"all")
        type = eAA_ALL;
    else
        type = eAA_NONE;
    Log().Debug(kLogCategory, L"Auto-answer type= %ls.\n", answer.AutoAnswer.GetBuffer());
    return code;
}

} // namespace RDX
