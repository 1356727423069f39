// The update thread "tRDXUpdate": serves the request flags in a fixed order, replays the last
// cached answer of each kind before asking the server, and announces each download on the bus.
// Also the cache of answers in the user's folder.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/File.h"
#include "core/Logger.h"
#include "core/Markup.h"
#include "core/TextConversion.h"
#include "bus/CoreMsgManager.h"

namespace RDX {

namespace {
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
// An answer larger than this is not a cached answer of ours.
constexpr size_t kMaxCachedBytes = 16u * 1024 * 1024;
} // namespace

const CRDXDataAdaptor::SRequestRow CRDXDataAdaptor::kRequestTable[eREQ_COUNT] = {
    {eREQ_HOME_SERVER, L"BeginGetHomeServer", L"ERROR: RDX: BeginGetHomeServer: Adaptor has to be initialized first.\n",
     L"UpdateThreadProcess():m_bRequestGetHomeServer.\n", &CRDXDataAdaptor::GetHomeServer, true, kKindHomeServer, true},
    {eREQ_CAPABILITIES, L"BeginUpdateServerInfo", L"BeginUpdateServerInfo: Adaptor has to be initialized first.\n",
     L"UpdateThreadProcess(): m_bRequestServerInfoDownload.\n", &CRDXDataAdaptor::UpdateServerInfo, true,
     kKindCapabilities, true},
    {eREQ_ENDPOINT, L"BeginUpdateEndpointConfiguration",
     L"BeginUpdateEndpointConfiguration: Adaptor has to be initialized first.\n",
     L"UpdateThreadProcess(): m_bRequestEndpointConfigDownload.\n", &CRDXDataAdaptor::ServeEndpoint, false,
     kKindEndpoint, true},
    {eREQ_ACL, L"BeginUpdateAccessControlList", L"BeginUpdateAccessControlList: Adaptor has to be initialized first.\n",
     L"UpdateThreadProcess(): m_bRequestACLDownload.\n", &CRDXDataAdaptor::ServeACL, true, kKindACL, true},
    {eREQ_CONFIG_READ, nullptr, nullptr, nullptr, &CRDXDataAdaptor::ServeConfigRead, true, nullptr, true},
    {eREQ_CONFIG_WRITE, nullptr, nullptr, nullptr, &CRDXDataAdaptor::ServeConfigWrite, false, nullptr, true},
    {eREQ_MAINTENANCE, L"BeginGetMaintenanceData", L"BeginGetMaintenanceData: Adaptor has to be initialized first.\n",
     nullptr, &CRDXDataAdaptor::GetMaintenanceData, true, nullptr, true},
    {eREQ_TERMINAL_INFO, L"BeginSetTerminalInfo",
     L"ERROR: RDX: BeginSetTerminalInfo: Adaptor has to be initialized first.\n", nullptr,
     &CRDXDataAdaptor::ServeTerminalInfo, true, nullptr, false},
    {eREQ_VOLUME, nullptr, nullptr, nullptr, &CRDXDataAdaptor::ServeVolume, true, nullptr, false},
};

int CRDXDataAdaptor::BeginRequest(etRequest flag)
{
    if (!IsAdaptorInitialized()) {
        if (kRequestTable[flag].notInitializedLog != nullptr)
            Log().Error(kLogCategory, kRequestTable[flag].notInitializedLog);
        return 1;
    }
    m_requests[flag] = true;
    return 0;
}

int CRDXDataAdaptor::BeginGetHomeServer() { return BeginRequest(eREQ_HOME_SERVER); }
int CRDXDataAdaptor::BeginUpdateServerInfo() { return BeginRequest(eREQ_CAPABILITIES); }
int CRDXDataAdaptor::BeginUpdateEndpointConfiguration() { return BeginRequest(eREQ_ENDPOINT); }
int CRDXDataAdaptor::BeginUpdateAccessControlList() { return BeginRequest(eREQ_ACL); }
int CRDXDataAdaptor::BeginGetMaintenanceData() { return BeginRequest(eREQ_MAINTENANCE); }
int CRDXDataAdaptor::BeginSetTerminalInfo() { return BeginRequest(eREQ_TERMINAL_INFO); }

void* CRDXDataAdaptor::UpdateThread(void* adaptor)
{
    if (adaptor == nullptr)
        return reinterpret_cast<void*>(-1);
    Log().DebugH(kLogCategory, L"UpdatedThread() has been started.\n");
    static_cast<CRDXDataAdaptor*>(adaptor)->UpdateThreadProcess();
    Log().DebugH(kLogCategory, L"Exiting UpdatedThread().\n");
    return nullptr;
}

void CRDXDataAdaptor::ReplayCachedAnswers()
{
    if (m_requests[eREQ_HOME_SERVER]) {
        GetHomeServerResponse answer;
        if (GetCachedResponse(answer))
            ProcessResponse(answer);
    }
    if (m_requests[eREQ_CAPABILITIES]) {
        GetHomeCapabilitiesResponse answer;
        if (GetCachedResponse(answer))
            ProcessResponse(answer);
    }
    // The last answer first, so that a server that does not answer leaves its values in force.
    if (m_requests[eREQ_ENDPOINT]) {
        auto answer = std::make_unique<GetAllEndpointConfigurationResponse>();
        if (GetCachedResponse(*answer))
            ProcessResponse(*answer, true);
    }
    if (m_requests[eREQ_ACL]) {
        auto answer = std::make_unique<GetPermissionsTypeResponse>();
        if (GetCachedResponse(*answer))
            ProcessResponse(*answer);
    }
}

void CRDXDataAdaptor::UpdateThreadProcess()
{
    // Up to ten seconds for SetPrimary; in slices, so that Terminate is not kept waiting.
    for (int i = 0; i < 100 && !m_updateEvent.GetState() && !m_bStopUpdateThread; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    while (!m_bStopUpdateThread) {
        {
            Utils::CSyncAutoLock guard(m_lock);
            ReplayCachedAnswers();
            for (const SRequestRow& row : kRequestTable) {
                if (m_bStopUpdateThread)
                    break;
                if (!m_requests[row.flag])
                    continue;
                if (row.serveLog != nullptr)
                    Log().Debug(kLogCategory, row.serveLog);
                if (row.clearBeforeWork)
                    ClearRequest(row.flag);
                if (!row.primaryOnly || m_bPrimary) {
                    if (row.eventKind != nullptr)
                        SendRemoteDataDownloadStartedEvent(row.eventKind);
                    const eReturnCode code = (this->*row.work)();
                    if (row.eventKind != nullptr)
                        SendRemoteDataDownloadEndedEvent(row.eventKind, code);
                }
                if (!row.clearBeforeWork)
                    ClearRequest(row.flag);
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void CRDXDataAdaptor::PostMessage(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::InstanceIfExists())
        bus->PutMessage(&message, 0);
}

void CRDXDataAdaptor::SendRemoteDataDownloadStartedEvent(Utils::CStringW type)
{
    Msg::CRemoteDataDownloadStartedEvent event;
    event.type = type;
    PostMessage(event);
}

void CRDXDataAdaptor::SendRemoteDataDownloadEndedEvent(Utils::CStringW type, eReturnCode code)
{
    Msg::CRemoteDataDownloadEndedEvent event;
    event.type = type;
    event.statusCode = code;
    PostMessage(event);
}

bool CRDXDataAdaptor::RemoveStaleTemporaries(Utils::CStringW const& folder)
{
    const Utils::CStringA path = Utils::UnicodeToUTF8(folder.GetBuffer());
    std::error_code error;
    std::filesystem::directory_iterator entries(path.GetBuffer(), error);
    if (error)
        return false;
    for (const auto& entry : entries)
        if (entry.path().filename().string().find(".tmp.") != std::string::npos)
            std::filesystem::remove(entry.path(), error);
    return true;
}

bool CRDXDataAdaptor::CacheResponse(Utils::CStringW const& relative, CSOAPMessage& answer)
{
    InServiceNamespace(answer);
    return CacheText(relative, answer.Serialize());
}

// An answer read from the server carries no namespace of its own; written without one it would
// declare an empty prefix, which namespace-aware readers refuse.
void CRDXDataAdaptor::InServiceNamespace(CSOAPMessage& answer)
{
    if (answer.GetNamespace().IsEmpty())
        answer.SetNamespace(GetRDXNamespace());
}

bool CRDXDataAdaptor::CacheText(Utils::CStringW const& relative, Utils::CStringW const& text)
{
    Utils::CStringW root;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        root = m_strCachePath;
    }
    if (!root.IsEmpty() && !root.EndsWith(L"/"))
        root += L"/";
    // A cached answer is a copy of the server's: replaced whole, but not worth a wait for the disk
    // in the middle of a download.
    if (!Utils::WriteFileAtomically(root + relative, text, 0600, Utils::eFILE_NOT_FLUSHED)) {
        Log().Error(kLogCategory, L"CacheResponse(): Unable to cache to %ls.\n", relative.GetBuffer());
        return false;
    }
    return true;
}

bool CRDXDataAdaptor::GetCachedResponse(Utils::CStringW const& relative, CSOAPMessage& answer)
{
    Utils::CStringW root;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        root = m_strCachePath;
    }
    if (!root.IsEmpty() && !root.EndsWith(L"/"))
        root += L"/";
    const Utils::CStringA path = Utils::UnicodeToUTF8((root + relative).GetBuffer());
    Utils::CStringW text;
    if (!ReadOwnDocument(path.GetBuffer(), kMaxCachedBytes, text)) {
        Log().Debug(kLogCategory, L"GetCacheResponse(): Unable to retrieve from %ls.\n", relative.GetBuffer());
        return false;
    }
    answer.Deserialize(text);
    return true;
}

bool CRDXDataAdaptor::ReadOwnDocument(std::string const& path, size_t maxBytes, Utils::CStringW& text)
{
    std::string bytes;
    if (Utils::ReadFileBounded(path, maxBytes, bytes) != Utils::eFILE_READ_OK)
        return false;
    if (bytes.find("<!DOCTYPE") != std::string::npos || bytes.find("<!ENTITY") != std::string::npos) {
        Log().Error(kLogCategory, L"%ls holds a document type; not read.\n", Utils::UTF8ToUnicode(path.c_str()).GetBuffer());
        return false;
    }
    XML::CMarkup document;
    if (!document.SetDocStrict(bytes.data(), bytes.size())) {
        Log().Error(kLogCategory, L"%ls is damaged (%ls); not read.\n", Utils::UTF8ToUnicode(path.c_str()).GetBuffer(),
                    document.GetError().GetBuffer());
        return false;
    }
    text = document.GetDoc();
    return true;
}

namespace {
Utils::CStringW Relative(const Utils::CStringW& user, const wchar_t* file)
{
    return CRDXDataAdaptor::SafePathComponent(user) + L"/" + file;
}
} // namespace

#define RDX_CACHE_PAIR(Type, File)                                                                                     \
    bool CRDXDataAdaptor::CacheResponse(Type& answer)                                                                  \
    {                                                                                                                  \
        InServiceNamespace(answer);                                                                                    \
        return CacheText(Relative(UserName(), File), answer.SerializeCached());                                         \
    }                                                                                                                  \
    bool CRDXDataAdaptor::GetCachedResponse(Type& answer)                                                              \
    {                                                                                                                  \
        return GetCachedResponse(Relative(UserName(), File), answer);                                     \
    }

RDX_CACHE_PAIR(GetHomeServerResponse, L"HomeServer.soap")
RDX_CACHE_PAIR(GetHomeCapabilitiesResponse, L"HomeCapabilities.soap")
RDX_CACHE_PAIR(GetAllEndpointConfigurationResponse, L"AllEndpointConfig.soap")
RDX_CACHE_PAIR(GetPermissionsTypeResponse, L"PermissionsType.soap")
RDX_CACHE_PAIR(GetDeviceDataResponse, L"DeviceData.soap")

#undef RDX_CACHE_PAIR

} // namespace RDX
