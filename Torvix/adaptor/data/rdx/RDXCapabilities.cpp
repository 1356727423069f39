// The server capabilities: proxy services with their transports and feature sets, the conference
// server, the call server's features, and the profile server's own interface level.

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"

namespace RDX {

// Takes the name by non-const reference, so a caller must hand over a named string, as
// ProcessResponse does with the transport's own field.
Msg::etTRANSPORT_TYPE TransportFromName(Utils::CStringW& name);

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Any text other than the two known words gives -1 cast to the enum, so an unknown word is not
// reported as unavailable.
Msg::etFEATURE_SET_AVAILABILITY Availability(const Utils::CStringW& value)
{
    if (value == L"FS-Available")
        return Msg::eFEATURE_SET_AVAILABILITY_FS_AVAILABLE;
    if (value == L"FS-Unavailable")
        return Msg::eFEATURE_SET_AVAILABILITY_FS_UNAVAILABLE;
    return static_cast<Msg::etFEATURE_SET_AVAILABILITY>(-1);
}
} // namespace

// The answer is stored by CacheResponse before ProcessResponse receives it by non-const reference.
// When the request fails, neither step runs, so the proxies, features and server version taken
// from an earlier answer stay in force.
eReturnCode CRDXDataAdaptor::UpdateServerInfo()
{
    const Utils::CStringW user = UserName();
    Log().Debug(kLogCategory, L"UpdateServerInfo(account= %ls).\n", user.GetBuffer());
    GetHomeCapabilitiesRequest request;
    request.Handle = user;
    GetHomeCapabilitiesResponse answer;
    const eReturnCode code = Ask(request, answer);
    if (code != eRC_SUCCESS)
        return code;
    CacheResponse(answer);
    ProcessResponse(answer);
    return eRC_SUCCESS;
}

// Turns one answer into two results: an event that describes the services for the rest of the
// program, and the proxy and feature lists the adaptor keeps for itself. Both are built in local
// variables first, so the members change in one short step at the end.
void CRDXDataAdaptor::ProcessResponse(GetHomeCapabilitiesResponse& answer)
{
    Msg::CCapabilitiesUpdatedEvent event;
    Utils::CArray<CRDXServiceData>& services = answer.ServerCapabilities.ServicesList;
    Utils::CArray<ProxyServerInfo> proxies;
    // The adaptor's own level is settled in a separate pass, wherever the entry stands in the
    // list. The first "rdx-features" entry counts and later ones are skipped; with no such entry,
    // the version and the flags keep their earlier values.
    for (unsigned int i = 0; i < services.GetSize(); ++i)
        if (services[i].ServiceName == L"rdx-features") {
            ParseServiceFeatures(services[i]);
            break;
        }
    // Read once for the whole answer, so that the same preference applies to every proxy listed.
    const auto preferred = static_cast<Msg::etTRANSPORT_TYPE>(
        Config::CConfigurationManager::Instance()->GetIntParameter(Config::eSipSignalTransportType, -1));
    for (unsigned int i = 0; i < services.GetSize(); ++i) {
        CRDXServiceData& service = services[i];
        if (service.ServiceName == L"conference-server") {
            Log().Debug(kLogCategory, L"Found conference server information from home capabilities data (address: %ls).\n",
                        service.ServiceURI.GetBuffer());
            // The value and its has-flag are set together. If the answer lists several conference
            // servers, the address of the last one stays in the event.
            event.conferenceServerAvailable = true;
            event.hasConferenceServerAvailable = true;
            event.conferenceServerAddress = service.ServiceURI;
            for (unsigned int f = 0; f < service.ServiceFeatures.GetSize(); ++f)
                if (service.ServiceFeatures[f].FeatureName == L"size") {
                    // The party limit comes from the feature named "size"; without it neither the
                    // limit nor its has-flag is touched.
                    event.maxConferenceParties = service.ServiceFeatures[f].FeatureValue.ToInt();
                    event.hasMaxConferenceParties = true;
                }
        } else if (service.ServiceName == L"proxy-server") {
            // A proxy is recorded twice. The event's copy lists all its transports, while the
            // adaptor's copy is offered them one at a time. Both are added in the same round, so
            // equal positions in the two lists mean the same proxy.
            Msg::CProxyServer proxy;
            proxy.serviceURI = service.ServiceURI;
            proxy.serviceVersion = service.ServiceVersion;
            ProxyServerInfo info(service.ServiceURI);
            // Must come before the transport loop, so that the preference is already in place when
            // the first transport is offered to SelectTransportType.
            info.SetPreferredTransportType(preferred);
            for (unsigned int t = 0; t < service.ServiceTransport.GetSize(); ++t) {
                CRDXTransportData& transport = service.ServiceTransport[t];
                Msg::CTransportTypeInfo offered;
                offered.type = TransportFromName(transport.transportName);
                offered.port = transport.transportPort;
                proxy.transportTypeInfo.Add(offered);
                info.SelectTransportType(offered.type, offered.port);
            }
            for (unsigned int f = 0; f < service.ServiceFeatures.GetSize(); ++f) {
                const CRDXFeatureData& feature = service.ServiceFeatures[f];
                if (feature.FeatureName == L"servicePriority")
                    proxy.servicePriority = feature.FeatureValue.ToInt();
                else if (feature.FeatureName == L"mustDualRegister") {
                    // Only the words "true" and "false" change the flag; other text leaves the
                    // value the proxy was constructed with.
                    if (feature.FeatureValue == L"true")
                        proxy.mustDualRegister = true;
                    else if (feature.FeatureValue == L"false")
                        proxy.mustDualRegister = false;
                } else if (feature.FeatureName == L"FS-ZTF") {
                    proxy.supportsZTFFeatureSet = Availability(feature.FeatureValue);
                    proxy.ZTFFeatureSetVersion = feature.FeatureVersion;
                } else if (feature.FeatureName == L"FS-RDX") {
                    proxy.supportsRDXFeatureSet = Availability(feature.FeatureValue);
                    proxy.RDXFeatureSetVersion = feature.FeatureVersion;
                }
            }
            event.proxyServices.Add(proxy);
            proxies.Add(info);
        }
    }
    Utils::CArray<Msg::CZTFFNUFeature> features;
    // The first proxy alone decides, and "asm" may stand anywhere in its version text. The size is
    // tested first, so an answer without proxies does not index an empty list.
    const bool asm_ =
        event.proxyServices.GetSize() > 0 && event.proxyServices[0].serviceVersion.Find(L"asm") >= 0;
    for (unsigned int i = 0; i < answer.ServerCapabilities.FNUList.GetSize(); ++i) {
        const CRDXFnuFeature& item = answer.ServerCapabilities.FNUList[i];
        Msg::CZTFFNUFeature feature;
        ParseFNUFeature(item, feature);
        // These two features are not offered through that proxy kind.
        if (asm_ && (item.FNUType.Find(L"call-unpark") >= 0 || item.FNUType.Find(L"call-pickup-extended") >= 0))
            continue;
        event.ztfFNUFeatures.Add(feature);
        features.Add(feature);
    }
    {
        // Both lists change under one hold of the lock, so a reader that takes m_stateLock once
        // for both sees proxies and features of the same answer. The lock is released before the
        // event is posted.
        Utils::CSyncAutoLock state(m_stateLock);
        m_proxyServers = proxies;
        m_fnuFeatures = features;
    }
    PostMessage(event);
}

// Derives the server version and three flags from the "FS-DeviceData" feature. Without it the
// version is 3.1 and the flags are false; with feature version 1 it is 4.0 with device data; with
// feature version 2 it is 5.0 with terminal information as well.
void CRDXDataAdaptor::ParseServiceFeatures(CRDXServiceData service)
{
    includedParameters.RemoveAll();
    Utils::CStringW version = L"3.1";
    bool deviceData = false;
    bool terminalInfo = false;
    for (unsigned int i = 0; i < service.ServiceFeatures.GetSize(); ++i)
        if (service.ServiceFeatures[i].FeatureName == L"FS-DeviceData") {
            version = L"4.0";
            deviceData = true;
            if (service.ServiceFeatures[i].FeatureVersion > 1) {
                version = L"5.0";
                terminalInfo = true;
            }
        }
    {
        Utils::CSyncAutoLock state(m_stateLock);
        m_strServerVersion = version;
    }
    // Device data support also decides whether the adaptor counts as writable; the two flags get
    // the same value here.
    m_bDeviceDataSupported = deviceData;
    m_bAdaptorWritable = deviceData;
    m_bTerminalInfoSupported = terminalInfo;
}

// Copies the type, looks for a personal label and collects the parameters. The result is true on
// every path, also when no label was found.
bool CRDXDataAdaptor::ParseFNUFeature(CRDXFnuFeature const& item, Msg::CZTFFNUFeature& feature)
{
    feature.FNUType = item.FNUType;
    Config::CResourceInfoList labels;
    Config::CConfigurationManager::Instance()->GetResourceList(Config::ePersonalLabels, labels);
    const int equals = item.FNUType.Find(L'=');
    // The key is "-1_" followed by the text after the first equals sign. For "call=park" the sign
    // is at 4 and the length is 9, so Mid(5, 4) gives "park" and the key is "-1_park". Without a
    // sign the key is just "-1_".
    const Utils::CStringW key =
        Utils::CStringW(L"-1_") + (equals >= 0 ? item.FNUType.Mid(equals + 1, item.FNUType.GetLength() - equals - 1)
                                               : Utils::CStringW());
    for (unsigned int i = 0; i < labels.GetSize(); ++i)
        if (labels[i].m_sKey == key) {
            // The first label with the key wins. When none matches, the label and isDefaultLabel
            // stay as the caller constructed them.
            feature.label = labels[i].m_sValue;
            feature.isDefaultLabel = false;
            break;
        }
    // Empty parameters are left out, so a position in FNUData need not match the position in
    // FNUInfo.
    for (unsigned int i = 0; i < item.FNUInfo.GetSize(); ++i)
        if (!item.FNUInfo[i].Parameter.IsEmpty())
            feature.FNUData.Add(item.FNUInfo[i].Parameter);
    return true;
}

} // namespace RDX
