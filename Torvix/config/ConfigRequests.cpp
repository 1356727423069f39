// The settings requests of the bus, batch parameter access, list-valued parameters and the
// application's title and version.

#include "config/ConfigUtils.h"
#include "config/ConfigurationCache.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Devices.h"

namespace Config {
namespace {

// Names the platform this build runs on: registrars and far ends read it in User-Agent.
const wchar_t* const kApplicationTitle = L"Orsavel for Linux ";
const wchar_t* const kApplicationVersion = L"2.0.1.1";
const wchar_t* const kBuildLabel = L"QZT2.0.1.1-6";

// Permission digits are "owner, group, client" octal triples; the last one governs outside
// clients, and its write bit is 2.
constexpr int kOutsideWriteBit = 02;

Utils::CStringW Trimmed(Utils::CStringW text)
{
    text.Trim();
    return text;
}

} // namespace

bool CConfigurationManager::IsRequestFromInside(const Msg::CBaseRequest* request) const
{
    const int trusted = m_nTrustedRequesterQueue.load();
    return request != nullptr && trusted > 0 && request->sourceQueueId == trusted;
}

bool CConfigurationManager::IsOutsideWritePermitted(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
    return entry != nullptr && (entry->m_nPermissionLevel & kOutsideWriteBit) != 0;
}

int CConfigurationManager::GetParameters(Utils::CArray<Msg::CParameterById>& parameters, Utils::CArray<int>& results,
                                         bool defaultValues)
{
    Utils::CSyncAutoLock guard(m_Lock);
    results.RemoveAll();
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    int overall = eRC_SUCCESS;
    for (unsigned int i = 0; i < parameters.GetSize(); ++i) {
        Msg::CParameterById& item = parameters[i];
        const int id = item.id;
        const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
        int result = eRC_SUCCESS;
        Utils::CStringW text;
        if (entry == nullptr)
            result = eRC_NOT_FOUND;
        else if (!IsReadAccessPermitted(id))
            result = eRC_INVALID_PERMISSION;
        else if (defaultValues)
            text = entry->m_sDefaultValue;
        else if (!m_MasterTable.GetParameterFromMasterTable(id, text, true))
            result = eRC_FAILED;
        if (result == eRC_SUCCESS) {
            item.value = Msg::CValue();
            if (entry->m_eType == eATTRIBUTE_STRING) {
                item.value.stringValue = text;
            } else if (entry->m_bHasMinValue && entry->m_bHasMaxValue && entry->m_nMinValue == 0 &&
                       entry->m_nMaxValue == 1) {
                item.value.boolValue = text.ToInt() != 0;
                item.value.hasBoolValue = true;
            } else {
                item.value.intValue = text.ToInt();
                item.value.hasIntValue = true;
            }
        } else {
            overall = eRC_FAILED;
        }
        results.Add(result);
    }
    return overall;
}

int CConfigurationManager::SetParameters(const Utils::CArray<Msg::CParameterById>& parameters,
                                         Utils::CArray<int>& results)
{
    Utils::CSyncAutoLock guard(m_Lock);
    results.RemoveAll();
    if (!m_bInitialized)
        return eRC_NOT_INITIALIZED;
    int overall = eRC_SUCCESS;
    for (unsigned int i = 0; i < parameters.GetSize(); ++i) {
        const Msg::CParameterById& item = parameters[i];
        int result;
        if (m_MasterTable.GetEntry(item.id) == nullptr)
            result = eRC_NOT_FOUND;
        else if (item.value.hasBoolValue)
            result = SetParameter(item.id, item.value.boolValue);
        else if (item.value.hasIntValue)
            result = SetParameter(item.id, static_cast<int>(item.value.intValue));
        else
            result = SetParameter(item.id, item.value.stringValue);
        if (result != eRC_SUCCESS)
            overall = eRC_FAILED;
        results.Add(result);
    }
    return overall;
}

void CConfigurationManager::SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response)
{
    if (request == nullptr || response == nullptr)
        return;
    response->PrepareResponse(request);
    if (response->reason.IsEmpty())
        response->reason = GetReturnCodeText(response->statusCode);
    CCoreMsgManager::Instance()->PutResponse(response);
}

void CConfigurationManager::SendRequest(Msg::CBaseRequest* request)
{
    if (request == nullptr)
        return;
    if (request->requestId == 0)
        request->requestId = CCoreMsgManager::Instance()->GetNextRequestId();
    request->sourceQueueId = m_Listener.GetQueueId();
    CCoreMsgManager::Instance()->PutMessage(request, 0);
}

void CConfigurationManager::SendEvent(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return;
    message->sourceQueueId = m_Listener.GetQueueId();
    CCoreMsgManager::Instance()->PutMessage(message, 0);
}

void CConfigurationManager::AnswerSettingsRead(const Msg::CBaseRequest* request,
                                               const Utils::CArray<Utils::CStringW>& names, bool defaultValues,
                                               Utils::CArray<Msg::CParameter>& data,
                                               Utils::CArray<Msg::CFailureInformation>& failures, int32_t& statusCode)
{
    Utils::CSyncAutoLock guard(m_Lock);
    const bool inside = IsRequestFromInside(request);
    statusCode = eRC_SUCCESS;
    if (!m_bInitialized) {
        // Nothing is known yet: every asked name fails, and so does the reply.
        statusCode = eRC_NOT_INITIALIZED;
        for (unsigned int i = 0; i < names.GetSize(); ++i) {
            Msg::CFailureInformation failure;
            failure.name = names[i];
            failure.error = eRC_NOT_INITIALIZED;
            failures.Add(failure);
        }
        return;
    }
    if (names.IsEmpty()) {
        for (int id = 0; id < m_MasterTable.GetSize(); ++id) {
            const CMasterTableEntry* entry = m_MasterTable.GetEntry(id);
            if (entry == nullptr)
                continue;
            Msg::CParameter parameter;
            parameter.name = entry->m_sAttributeName;
            if (inside || !entry->m_bSecure)
                parameter.value.stringValue = defaultValues ? entry->m_sDefaultValue : entry->m_sValue;
            data.Add(parameter);
        }
        return;
    }
    Utils::CArray<Msg::CParameterById> items;
    for (unsigned int i = 0; i < names.GetSize(); ++i) {
        Msg::CParameterById item;
        item.id = GetParamEnumFromParamName(names[i]);
        items.Add(item);
    }
    Utils::CArray<int> results;
    GetParameters(items, results, defaultValues);
    for (unsigned int i = 0; i < names.GetSize(); ++i) {
        const int result = i < results.GetSize() ? results[i] : eRC_FAILED;
        if (result != eRC_SUCCESS) {
            Msg::CFailureInformation failure;
            failure.name = names[i];
            failure.error = result;
            failures.Add(failure);
            continue;
        }
        Msg::CParameter parameter;
        parameter.name = names[i];
        if (inside || !IsSecure(items[i].id))
            parameter.value = items[i].value;
        data.Add(parameter);
    }
}

void CConfigurationManager::ProcessGetSettingsRequest(Msg::CGetSettingsRequest* request)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CGetSettingsResponse response;
    AnswerSettingsRead(request, request->data, false, response.data, response.failureInfo, response.statusCode);
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessGetDefaultSettingsRequest(Msg::CGetDefaultSettingsRequest* request)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Msg::CGetDefaultSettingsResponse response;
    AnswerSettingsRead(request, request->data, true, response.data, response.failureInfo, response.statusCode);
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessSetSettingsRequest(Msg::CSetSettingsRequest* request)
{
    Msg::CSetSettingsResponse response;
    response.statusCode = eRC_SUCCESS;
    if (!m_bInitialized) {
        response.statusCode = eRC_NOT_INITIALIZED;
    } else if (request->data.IsEmpty()) {
        response.statusCode = eRC_FAILED;
    } else {
        const bool inside = IsRequestFromInside(request);
        Utils::CArray<Msg::CParameterById> items;
        Utils::CArray<Utils::CStringW> names;
        Utils::CArray<Msg::CFailureInformation> refused;
        for (unsigned int i = 0; i < request->data.GetSize(); ++i) {
            const Msg::CParameter& parameter = request->data[i];
            const int id = GetParamEnumFromParamName(parameter.name);
            if (id >= 0 && !inside && !IsOutsideWritePermitted(id)) {
                Msg::CFailureInformation failure;
                failure.name = parameter.name;
                failure.error = eRC_INVALID_PERMISSION;
                refused.Add(failure);
                continue;
            }
            if (id == eSipControllerList)
                ClearParameterFromSource(id, eRDX);
            Msg::CParameterById item;
            item.id = id;
            item.value = parameter.value;
            items.Add(item);
            names.Add(parameter.name);
        }
        Utils::CArray<int> results;
        SetParameters(items, results);
        for (unsigned int i = 0; i < refused.GetSize(); ++i)
            response.failureInfo.Add(refused[i]);
        for (unsigned int i = 0; i < results.GetSize() && i < names.GetSize(); ++i) {
            if (results[i] == eRC_SUCCESS)
                continue;
            Msg::CFailureInformation failure;
            failure.name = names[i];
            failure.error = results[i];
            response.failureInfo.Add(failure);
        }
    }
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessResetSettingsRequest(Msg::CResetSettingsRequest* request)
{
    Msg::CResetSettingsResponse response;
    const bool known = request->type == L"init";
    if (!m_bInitialized) {
        response.statusCode = eRC_NOT_INITIALIZED;
    } else if (!known) {
        // Only a reset to the shipped state is defined; anything else changes nothing and restarts nothing.
        response.statusCode = eRC_NOT_SUPPORTED;
    } else {
        if (m_pConfigCache != nullptr)
            m_pConfigCache->Clear();
        {
            Utils::CSyncAutoLock guard(m_Lock);
            m_MasterTable.ResetParameters();
        }
        Save(true, true);
        response.statusCode = eRC_SUCCESS;
    }
    SendResponse(request, &response);
    if (response.statusCode != eRC_SUCCESS)
        return;
    Msg::CShutdownRequest shutdown;
    shutdown.forceLogoff = true;
    shutdown.waitUntilIdle = false;
    shutdown.reboot = true;
    shutdown.clear = false;
    shutdown.priority = 50;
    shutdown.hasPriority = true;
    SendRequest(&shutdown);
}

void CConfigurationManager::ProcessSetPermissionLevelRequest(Msg::CSetPermissionLevelRequest* request)
{
    Msg::CSetPermissionLevelResponse response;
    response.statusCode = 4;
    SendResponse(request, &response);
}

void CConfigurationManager::ProcessClientDisconnectedEvent(Msg::CClientDisconnectedEvent*) {}

int CConfigurationManager::GetResourceList(int id, CResourceInfoList& items)
{
    Utils::CArray<Utils::CStringW> pieces;
    if (GetParameter(id, pieces, true) != eRC_SUCCESS)
        pieces.RemoveAll();
    for (unsigned int i = 0; i < pieces.GetSize(); ++i) {
        Utils::CArray<Utils::CStringW> parts;
        Split(pieces[i], L'=', parts);
        if (parts.GetSize() != 2)
            continue;
        CResourceInfo item;
        item.m_sKey = Trimmed(parts[0]);
        item.m_sValue = Trimmed(parts[1]);
        items.Add(item);
    }
    return eRC_SUCCESS;
}

int CConfigurationManager::SetResourceList(int id, const CResourceInfoList& items)
{
    Utils::CStringW text;
    for (unsigned int i = 0; i < items.GetSize(); ++i) {
        if (i > 0)
            text += L",";
        text += items[i].m_sKey;
        text += L"=";
        text += items[i].m_sValue;
    }
    return SetParameter(id, text);
}

Utils::CStringW CConfigurationManager::GetApplicationTitle() { return kApplicationTitle; }

Utils::CStringW CConfigurationManager::GetApplicationVersion()
{
    Utils::CStringW text = kApplicationVersion;
    text += L" (";
    text += kBuildLabel;
    text += L") ";
    return text;
}

Utils::CStringW CConfigurationManager::GetApplicationTitleAndVersion()
{
    return GetApplicationTitle() + GetApplicationVersion();
}

} // namespace Config
