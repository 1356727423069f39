#include "manager/extapp/ExtAppManager.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <cwchar>

#include "core/Logger.h"
#include "core/Serializable.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageDispatch.h"
#include "bus/RemoteRequestRegistry.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"

namespace {

constexpr int kLogCategory = 21; // EXTAPP

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

const wchar_t* const kUiNamespace = L"urn:orsavel:ui";
const wchar_t* const kHeadsetNamespace = L"urn:orsavel:headset";

bool Same(const Utils::CStringW& a, const wchar_t* b) { return a == Utils::CStringW(b); }

std::string Encode(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(text));
    std::string out(static_cast<const char*>(bytes), bytes.GetLength());
    out.push_back('\0');
    return out;
}

Utils::CStringW Decode(const std::string& bytes)
{
    if (bytes.empty())
        return Utils::CStringW();
    Utils::CStringW text = Utils::UTF8ToUnicode(bytes.data(), static_cast<int>(bytes.size()));
    if (text.IsEmpty())
        text = Utils::ConvertToUnicode(bytes.c_str());
    return text;
}

// Categories whose traffic is internal plumbing and never leaves the process.
bool IsInternalCategory(int category)
{
    return category == Msg::ctTIMER || category == Msg::ctINTERNAL || category == Msg::ctSIG;
}

bool EndsWith(const Utils::CStringW& text, const wchar_t* tail)
{
    const int n = static_cast<int>(std::wcslen(tail));
    return text.GetLength() >= n && Same(text.Mid(text.GetLength() - n, n), tail);
}

struct ReflectionField {
    bool Msg::CRegisterApplicationRequest::*value;
    bool Msg::CRegisterApplicationRequest::*present;
    int category;
};

#define EXTAPP_REFLECTION(name, category)                                                                              \
    {&Msg::CRegisterApplicationRequest::supports##name##Reflection,                                                    \
     &Msg::CRegisterApplicationRequest::hasSupports##name##Reflection, category}
const ReflectionField kReflection[] = {
    EXTAPP_REFLECTION(Registration, Msg::ctREG),         EXTAPP_REFLECTION(Application, Msg::ctAPP),
    EXTAPP_REFLECTION(Network, Msg::ctNET),              EXTAPP_REFLECTION(Session, Msg::ctSESSION),
    EXTAPP_REFLECTION(Configuration, Msg::ctCONFIG),     EXTAPP_REFLECTION(Presence, Msg::ctPRESENCE),
    EXTAPP_REFLECTION(SessionHistory, Msg::ctHISTORY),   EXTAPP_REFLECTION(Contacts, Msg::ctCONTACTS),
    EXTAPP_REFLECTION(Audio, Msg::ctAUDIO),              EXTAPP_REFLECTION(Media, Msg::ctMEDIA),
    EXTAPP_REFLECTION(SearchResults, Msg::ctSEARCH),     EXTAPP_REFLECTION(Voicemail, Msg::ctVOICEMAIL),
    EXTAPP_REFLECTION(Feature, Msg::ctFEATURE),          EXTAPP_REFLECTION(Button, Msg::ctBUTTON),
    EXTAPP_REFLECTION(Logging, Msg::ctLOGGING),          EXTAPP_REFLECTION(VideoDisplay, Msg::ctVIDEODISP),
    EXTAPP_REFLECTION(InstantMessage, Msg::ctIM),
};
#undef EXTAPP_REFLECTION

const struct {
    const wchar_t* name;
    unsigned int type;
} kBlacklistable[] = {{L"CallStateActiveEvent", 36},
                      {L"CallStateIdleEvent", 38},
                      {L"ServiceInitiatedEvent", 41},
                      {L"SessionCreatedEvent", 48},
                      {L"SessionUpdatedEvent", 50}};

const int kQueueCategories[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 15, 16, 17, 19, 32, 33, 34};

// The text after an XML declaration that ends as this interface writes it.
int SkipDeclaration(const Utils::CStringW& text)
{
    static const wchar_t kEnd[] = L"encoding=\"utf-8\"?>";
    const int at = text.Find(kEnd);
    return at < 0 ? 0 : at + static_cast<int>(std::wcslen(kEnd));
}

bool TokenEquals(const std::string& a, const std::string& b)
{
    if (a.size() != b.size() || a.empty())
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The value of the first clientId element of the document; -1 when there is none.
int DocumentClientId(const Utils::CStringW& text)
{
    const int at = text.Find(L"<clientId>");
    if (at < 0)
        return -1;
    const wchar_t* digits = static_cast<const wchar_t*>(text) + at + 10;
    wchar_t* end = nullptr;
    const long value = std::wcstol(digits, &end, 10);
    if (end == digits || *end != L'<' || value < INT32_MIN || value > INT32_MAX)
        return -1;
    return static_cast<int>(value);
}

} // namespace

Utils::CStringW GetRootElementName(const Utils::CStringW& text)
{
    const int start = text.Find(L'<', SkipDeclaration(text));
    if (start < 0)
        return Utils::CStringW();
    const int close = text.Find(L'>', start + 1);
    if (close < 0)
        return Utils::CStringW();
    int end = text.Find(L' ', start + 1);
    if (end < 0 || end > close)
        end = close;
    return text.Mid(start + 1, end - start - 1);
}

Utils::CStringW GetSchemaName(const Utils::CStringW& text)
{
    const int start = text.Find(L'<', SkipDeclaration(text));
    if (start < 0)
        return Utils::CStringW();
    const int closing = text.Find(L"\">", start);
    if (closing < 0)
        return Utils::CStringW();
    const int attribute = text.Find(L"xmlns=\"", start);
    if (attribute < 0 || attribute > closing)
        return Utils::CStringW();
    const int value = attribute + 7;
    return text.Mid(value, closing - value);
}

// ---------------------------------------------------------------------------------------------

CExtAppContext::CExtAppContext(Utils::CTCPSocket* socket) : m_pSocket(socket)
{
    if (socket != nullptr)
        socket->IncRefCount();
}

CExtAppContext::~CExtAppContext() { End(); }

void CExtAppContext::End()
{
    if (m_pReceiver != nullptr) {
        m_pReceiver->End(CExtAppManager::kEndTimeoutMs);
        m_pReceiver->Release();
        m_pReceiver = nullptr;
    }
    if (m_pSocket != nullptr) {
        m_pSocket->DecRefCount();
        m_pSocket = nullptr;
    }
    m_Blacklist.clear();
}

void CExtAppContext::Shut()
{
    m_bClosing = true;
    m_bRegistered = false;
    if (m_pSocket != nullptr)
        ::shutdown(m_pSocket->GetHandle(), SHUT_RDWR);
}

bool CExtAppContext::SetScemaTypeByName(const Utils::CStringW& schema)
{
    if (schema == Utils::CStringW(Utils::CSerializable::kEndpointApiNamespace))
        m_nSchemaType = 1;
    else if (Same(schema, kUiNamespace))
        m_nSchemaType = 2;
    else if (Same(schema, kHeadsetNamespace))
        m_nSchemaType = 3;
    else
        m_nSchemaType = 0;
    return m_nSchemaType != 0;
}

// ---------------------------------------------------------------------------------------------

CExtAppManager* CExtAppManager::m_pSelf = nullptr;

CExtAppManager* CExtAppManager::Instance()
{
    if (m_pSelf == nullptr)
        m_pSelf = new CExtAppManager();
    return m_pSelf;
}

void CExtAppManager::Destroy()
{
    delete m_pSelf;
    m_pSelf = nullptr;
}

CExtAppManager::CExtAppManager()
    : m_pListenSocket(dynamic_cast<Utils::CTCPSocket*>(
          Utils::CSocketFactory::Instance()->Instantiate(Utils::eSocketTypeTCP))),
      m_pTraceThread(new Utils::CThread()),
      m_pTokenThread(new Utils::CThread())
{
}

CExtAppManager::~CExtAppManager()
{
    Terminate();
    m_pTraceThread->Release();
    m_pTokenThread->Release();
}

std::string CExtAppManager::GetTokenPath()
{
    const char* runtime = ::getenv("XDG_RUNTIME_DIR");
    std::string folder = runtime != nullptr && runtime[0] == '/' ? runtime : "/run/user/" + std::to_string(::getuid());
    return folder + "/orsavel/extapp.token";
}

bool CExtAppManager::LoadOrCreateToken()
{
    const std::string path = GetTokenPath();
    const std::string folder = path.substr(0, path.rfind('/'));
    ::mkdir(folder.c_str(), 0700);
    struct stat info{};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0) {
        Log().ErrorSB(kLogCategory, "The token folder %s is not a private folder of ours.\n", folder.c_str());
        return false;
    }
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        unsigned char random[32];
        bool ok = ::getrandom(random, sizeof random, 0) == static_cast<ssize_t>(sizeof random);
        std::string token;
        static const char kHex[] = "0123456789abcdef";
        for (unsigned char byte : random) {
            token.push_back(kHex[byte >> 4]);
            token.push_back(kHex[byte & 15]);
        }
        ok = ok && ::write(fd, token.data(), token.size()) == static_cast<ssize_t>(token.size());
        ::close(fd);
        if (!ok) {
            ::unlink(path.c_str());
            Log().Error(kLogCategory, L"Unable to write the application token.\n");
            return false;
        }
        m_Token = token;
        return true;
    }
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::getuid() ||
        (info.st_mode & 077) != 0 || info.st_size != 64) {
        if (fd >= 0)
            ::close(fd);
        Log().ErrorSB(kLogCategory, "The application token file %s is not a private token of ours.\n", path.c_str());
        return false;
    }
    char text[64];
    const bool ok = ::read(fd, text, sizeof text) == static_cast<ssize_t>(sizeof text);
    ::close(fd);
    if (!ok)
        return false;
    m_Token.assign(text, sizeof text);
    return true;
}

int CExtAppManager::BindLoopback(int low, int high)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    for (int port = low; port <= high && port > 0 && port <= 65535; ++port) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_port = htons(static_cast<uint16_t>(port));
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
            continue;
        // Listening before the accept thread starts, so that no early client is refused; with the
        // backlog the accepting thread uses, or a burst before its first accept overflows it.
        if (::listen(fd, SOMAXCONN) != 0)
            break;
        m_pListenSocket->Create(fd);
        return port;
    }
    ::close(fd);
    return -1;
}

bool CExtAppManager::Initialize()
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pSocketListener != nullptr)
        return true;
    if (m_pListenSocket == nullptr || !LoadOrCreateToken())
        return false;
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    int low = 6225, high = 65535;
    const int overriding = config->GetOverridingXMLListenPort();
    if (overriding > 0 && overriding <= 65535)
        low = high = overriding;
    else
        config->GetParameterRange(Config::eExternalAppInterfacePort, low, high);
    // Only processes on this computer may connect: the socket is bound to the loopback address.
    const int port = BindLoopback(low, high);
    if (port <= 0) {
        Log().Error(kLogCategory, L"Unable to initialize server socket.\n");
        return false;
    }
    m_nListenPort = port;
    config->SetParameter(Config::eExternalAppInterfacePort, m_nListenPort.load());
    Log().Debug(kLogCategory, L"Listening for inbound connections at port %d.\n", m_nListenPort.load());

    m_Listener.SetName(L"tExternalAppInterface");
    m_Listener.SetObserver(this);
    Utils::CArray<int> categories;
    for (int category : kQueueCategories)
        categories.Add(category);
    m_Listener.SetMessageCategories(categories);
    m_Listener.SetPriority(kPriority);
    m_Listener.Run();

    {
        std::lock_guard<std::mutex> traceGuard(m_TraceLock);
        m_bTraceStop = false;
    }
    m_pTraceThread->Start(L"tExtAppTrace", &CExtAppManager::TraceMethod, this, kPriority, 50000);

    if (m_WakePipe[0] < 0 && ::pipe2(m_WakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Log().Error(kLogCategory, L"Unable to create the token watch pipe.\n");
        m_WakePipe[0] = m_WakePipe[1] = -1;
    }
    {
        std::lock_guard<std::mutex> waitGuard(m_WaitLock);
        m_bWaitStop = false;
    }
    m_pTokenThread->Start(L"tExtAppTokenWait", &CExtAppManager::TokenMethod, this, kPriority, 50000);

    m_pSocketListener = new Utils::CSocketListener(m_pListenSocket, this, Utils::CSocketFactory::Instance(),
                                                   L"tExtAppSocketListener");
    m_pSocketListener->SetPriority(kPriority);
    m_pSocketListener->Run();
    return true;
}

void CExtAppManager::Terminate()
{
    std::vector<std::unique_ptr<CExtAppContext>> contexts;
    Utils::CSocketListener* listener = nullptr;
    {
        Utils::CSyncAutoLock guard(m_Lock);
        if (m_bHookInstalled) {
            CCoreMsgManager::Instance()->ResetMessageManagerHook();
            m_bHookInstalled = false;
        }
        m_nRecordingClients = 0;
        listener = m_pSocketListener;
        m_pSocketListener = nullptr;
        // Our queue goes with us: no client of ours may be asked anything any more.
        for (const auto& context : m_Connections)
            if (context && context->m_bRegistered)
                Bus::CRemoteRequestRegistry::Instance().ForgetClient(context->m_nClientId, m_Listener.GetQueueId());
        contexts.swap(m_Connections);
    }
    // Threads are ended without our lock held: each may be waiting for it.
    m_Listener.End();
    if (listener != nullptr) {
        listener->End();
        listener->Release();
    }
    {
        std::lock_guard<std::mutex> traceGuard(m_TraceLock);
        m_bTraceStop = true;
        m_Traces.clear();
    }
    m_TraceReady.notify_all();
    m_pTraceThread->End(kEndTimeoutMs);
    std::vector<SWaiting> waiting;
    {
        std::lock_guard<std::mutex> waitGuard(m_WaitLock);
        m_bWaitStop = true;
        waiting.swap(m_Waiting);
    }
    WakeTokenThread();
    m_pTokenThread->End(kEndTimeoutMs);
    for (SWaiting& entry : waiting) {
        entry.socket->Close();
        entry.socket->DecRefCount();
    }
    for (int& fd : m_WakePipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    contexts.clear();
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pListenSocket != nullptr) {
        m_pListenSocket->DecRefCount();
        m_pListenSocket = nullptr;
    }
}

std::vector<std::unique_ptr<CExtAppContext>> CExtAppManager::Cleanup()
{
    std::vector<std::unique_ptr<CExtAppContext>> ended;
    for (auto it = m_Connections.begin(); it != m_Connections.end();) {
        if (*it == nullptr || (*it)->m_bEnded) {
            ended.push_back(std::move(*it));
            it = m_Connections.erase(it);
        } else {
            ++it;
        }
    }
    return ended;
}

CExtAppContext* CExtAppManager::FindContext(Utils::CBaseSocket* socket)
{
    if (socket == nullptr)
        return nullptr;
    for (auto& context : m_Connections)
        if (context && context->m_pSocket == socket)
            return context.get();
    return nullptr;
}

CExtAppContext* CExtAppManager::FindContextByClientId(int clientId)
{
    for (auto& context : m_Connections)
        if (context && !context->m_bEnded && context->m_bRegistered && context->m_nClientId == clientId)
            return context.get();
    return nullptr;
}

bool CExtAppManager::IsClinetOnLocalHost(Utils::CTCPSocket* socket)
{
    // The listening socket is bound to 127.0.0.1, so only the loopback peer itself belongs.
    const Utils::CStringA remote = socket->GetRemoteIPText();
    if (std::strcmp(static_cast<const char*>(remote), "127.0.0.1") == 0) {
        Log().DebugSB(kLogCategory, "::IsClinetOnLocalHost: Accepted connection from %s, which is on Local Host.\n",
                      static_cast<const char*>(remote));
        return true;
    }
    Log().ErrorSB(kLogCategory, "::IsClinetOnLocalHost: Ignored connection from %s, which is not on Local Host.\n",
                  static_cast<const char*>(remote));
    return false;
}

void CExtAppManager::OnConnectionReceived(Utils::CTCPSocket* socket)
{
    if (socket == nullptr) {
        Log().Error(kLogCategory, L"OnConnectionReceived(): Input socket pointer is invalid.\n");
        return;
    }
    if (!IsClinetOnLocalHost(socket))
        return;
    // Accepting only hands the connection to the token watch, so the listen queue never waits
    // for a thread to start.
    {
        std::lock_guard<std::mutex> waitGuard(m_WaitLock);
        if (!m_bWaitStop && m_Waiting.size() < kMaxWaitingForToken) {
            socket->IncRefCount();
            m_Waiting.push_back(SWaiting{socket,
                                         std::chrono::steady_clock::now() + std::chrono::milliseconds(kTokenDeadlineMs),
                                         std::string()});
            socket = nullptr;
        }
    }
    if (socket != nullptr) {
        Log().Error(kLogCategory, L"Too many connections waiting to present the application token; closing socket %d.\n",
                    socket->GetHandle());
        socket->Close();
        return;
    }
    WakeTokenThread();
}

void CExtAppManager::WakeTokenThread()
{
    if (m_WakePipe[1] >= 0) {
        const char byte = 1;
        (void)!::write(m_WakePipe[1], &byte, 1);
    }
}

void* CExtAppManager::TokenMethod(void* argument)
{
    auto* self = static_cast<CExtAppManager*>(argument);
    std::vector<pollfd> polled;
    for (;;) {
        int timeout = 1000;
        {
            std::lock_guard<std::mutex> waitGuard(self->m_WaitLock);
            if (self->m_bWaitStop)
                return nullptr;
            polled.assign(1, pollfd{self->m_WakePipe[0], POLLIN, 0});
            const auto now = std::chrono::steady_clock::now();
            for (const SWaiting& entry : self->m_Waiting) {
                polled.push_back(pollfd{entry.socket->GetHandle(), POLLIN, 0});
                const auto left =
                    std::chrono::duration_cast<std::chrono::milliseconds>(entry.deadline - now).count();
                timeout = std::min<int>(timeout, static_cast<int>(std::max<long long>(left + 1, 0)));
            }
        }
        ::poll(polled.data(), polled.size(), timeout);
        if ((polled[0].revents & POLLIN) != 0) {
            char drain[64];
            while (::read(self->m_WakePipe[0], drain, sizeof drain) > 0) {
            }
        }
        self->TokenPass(polled);
    }
}

void CExtAppManager::TokenPass(const std::vector<pollfd>& polled)
{
    std::vector<std::pair<Utils::CTCPSocket*, std::string>> admitted;
    std::vector<Utils::CTCPSocket*> refused;
    {
        std::lock_guard<std::mutex> waitGuard(m_WaitLock);
        const auto now = std::chrono::steady_clock::now();
        // Entries are only appended elsewhere, so the polled ones are still the first ones.
        const size_t count = std::min(m_Waiting.size(), polled.size() - 1);
        std::vector<bool> done(m_Waiting.size(), false);
        for (size_t i = 0; i < count; ++i) {
            SWaiting& entry = m_Waiting[i];
            const int handle = entry.socket->GetHandle();
            if ((polled[i + 1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // Never more than the token's document (and one byte to see it is too long).
                char chunk[kMaxTokenDocumentBytes + 1];
                const size_t room = kMaxTokenDocumentBytes + 1 - entry.bytes.size();
                const ssize_t n = ::recv(handle, chunk, room, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                    refused.push_back(entry.socket);
                    done[i] = true;
                    continue;
                }
                if (n > 0)
                    entry.bytes.append(chunk, static_cast<size_t>(n));
            }
            const size_t nul = entry.bytes.find('\0');
            if (nul != std::string::npos) {
                if (nul <= kMaxTokenDocumentBytes && CheckToken(Decode(entry.bytes.substr(0, nul)))) {
                    admitted.emplace_back(entry.socket, entry.bytes.substr(nul + 1));
                } else {
                    Log().Error(kLogCategory,
                                L"Connection on socket %d did not present the application token; closing it.\n",
                                handle);
                    refused.push_back(entry.socket);
                }
                done[i] = true;
            } else if (entry.bytes.size() > kMaxTokenDocumentBytes || now >= entry.deadline) {
                Log().Error(kLogCategory,
                            L"Connection on socket %d did not present the application token in time; closing it.\n",
                            handle);
                refused.push_back(entry.socket);
                done[i] = true;
            }
        }
        size_t kept = 0;
        for (size_t i = 0; i < m_Waiting.size(); ++i)
            if (i >= done.size() || !done[i])
                m_Waiting[kept++] = std::move(m_Waiting[i]);
        m_Waiting.resize(kept);
    }
    for (Utils::CTCPSocket* socket : refused) {
        socket->Close();
        socket->DecRefCount();
    }
    for (auto& entry : admitted)
        Admit(entry.first, entry.second);
}

void CExtAppManager::Admit(Utils::CTCPSocket* socket, const std::string& rest)
{
    std::vector<std::unique_ptr<CExtAppContext>> ended;
    Utils::CSyncAutoLock guard(m_Lock);
    if (m_pSocketListener == nullptr) {
        socket->Close();
        socket->DecRefCount();
        return;
    }
    ended = Cleanup();
    Utils::CStringW name;
    name.Format(L"Receiver Socket %ld", static_cast<long>(socket->GetHandle()));
    auto context = std::make_unique<CExtAppContext>(socket);
    // The context holds its own reference now; the waiting list's goes.
    socket->DecRefCount();
    context->m_pReceiver = new Utils::CSocketReceiver(socket, this, name);
    context->m_pReceiver->SetPriority(kPriority);
    CExtAppContext* admitted = context.get();
    m_Connections.push_back(std::move(context));
    // What followed the token in the same read comes before anything the receiver reads.
    if (!rest.empty())
        Consume(admitted, reinterpret_cast<const unsigned char*>(rest.data()), static_cast<int>(rest.size()));
    admitted->m_pReceiver->Run();
    // The ended contexts are destroyed after the lock is released (guard is declared after them).
}

void CExtAppManager::OnSocketDataReceived(Utils::CBaseSocket* socket, unsigned char* data, int length, char*,
                                          unsigned short)
{
    std::vector<std::unique_ptr<CExtAppContext>> ended;
    Utils::CSyncAutoLock guard(m_Lock);
    ended = Cleanup();
    CExtAppContext* context = FindContext(socket);
    if (context != nullptr)
        Consume(context, data, length);
    // The ended contexts are destroyed after the lock is released (guard is declared after them).
}

void CExtAppManager::Consume(CExtAppContext* context, const unsigned char* data, int length)
{
    if (context->m_bEnded || context->m_bClosing || length <= 0)
        return;
    const int handle = context->m_pSocket != nullptr ? context->m_pSocket->GetHandle() : -1;
    Msg::CActivityEvent activity;
    activity.sourceId = m_Listener.GetQueueId();
    CCoreMsgManager::Instance()->PutMessage(&activity, 0);
    int start = 0;
    for (int i = 0; i < length && !context->m_bClosing; ++i) {
        if (data[i] != 0)
            continue;
        context->m_Pending.append(reinterpret_cast<const char*>(data + start), static_cast<size_t>(i - start));
        start = i + 1;
        std::string document;
        document.swap(context->m_Pending);
        if (document.size() > kMaxDocumentBytes) {
            Log().Error(kLogCategory, L"Document over %u bytes from socket %d; closing the connection.\n",
                        static_cast<unsigned int>(kMaxDocumentBytes), handle);
            context->Shut();
            break;
        }
        ProcessDocument(context, document);
    }
    if (context->m_bClosing)
        return;
    context->m_Pending.append(reinterpret_cast<const char*>(data + start), static_cast<size_t>(length - start));
    if (context->m_Pending.size() > kMaxDocumentBytes) {
        Log().Error(kLogCategory, L"Document over %u bytes from socket %d; closing the connection.\n",
                    static_cast<unsigned int>(kMaxDocumentBytes), handle);
        context->m_Pending.clear();
        context->Shut();
    }
}

void CExtAppManager::ProcessDocument(CExtAppContext* context, const std::string& bytes)
{
    const Utils::CStringW text = Decode(bytes);
    const int handle = context->m_pSocket != nullptr ? context->m_pSocket->GetHandle() : -1;
    static const wchar_t* const kMasked[] = {L"BriskoPortalLoginRequest", L"LoginRequest", L"SetSettingsRequest",
                                             L"ChangeSearchDirectoryRequest"};
    const wchar_t* masked = nullptr;
    for (const wchar_t* name : kMasked)
        if (masked == nullptr && text.Find(name) >= 0)
            masked = name;
    if (masked != nullptr)
        Log().Debug(kLogCategory, L"Message received from socket %d. Data= \n%ls ***content not displayed for "
                                  L"security purposes***.\n", handle, masked);
    else
        Log().Debug(kLogCategory, L"Message received from socket %d. Data= \n%ls.\n", handle,
                    static_cast<const wchar_t*>(text));
    ProcessMessage(context, text);
}

bool CExtAppManager::CheckToken(const Utils::CStringW& text) const
{
    if (!Same(GetRootElementName(text), kTokenElement))
        return false;
    const int open = text.Find(L'>');
    const int close = text.Find(L"</", open + 1);
    if (open < 0 || close < 0)
        return false;
    Utils::CStringW value = text.Mid(open + 1, close - open - 1);
    value.Trim();
    Utils::CStringA narrow = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(value));
    return TokenEquals(std::string(static_cast<const char*>(narrow), narrow.GetLength()), m_Token);
}

void CExtAppManager::ProcessMessage(CExtAppContext* context, const Utils::CStringW& text)
{
    const Utils::CStringW name = GetRootElementName(text);
    const Msg::etAPI_MESSAGE_TYPE type = Msg::CAPIMessageType::GetTypeFromName(name);
    // Clients send requests and events, and responses only to what the core asked them (checked
    // below); records never come from them.
    const bool isResponse = EndsWith(name, L"Response");
    if (type == 0 || !(EndsWith(name, L"Request") || EndsWith(name, L"Event") || isResponse)) {
        Log().Error(kLogCategory, L"Unrecognized message type. Ignoring the message.\n");
        return;
    }
    std::unique_ptr<Msg::CBaseMessage> message(Msg::CAPIMessageFactory::CreateMessage(type));
    if (!message || (message->messageKind == 2) != isResponse || IsInternalCategory(message->messageCategory)) {
        Log().Error(kLogCategory, L"Unable to instantiate the message object. Ignoring the message.\n");
        return;
    }
    if (!message->Deserialize(text)) {
        Log().Error(kLogCategory, L"Unable to de-serialize the message. Ignoring the message.\n");
        return;
    }
    Log().Debug(kLogCategory, L"Message has been successfully parsed.\n");
    if (isResponse) {
        AdmitResponse(context, static_cast<Msg::CBaseResponse*>(message.get()));
        return;
    }
    // Events carry no clientId in their header on the wire; some declare one of their own.
    if (message->messageKind == 0) {
        const int documentClientId = DocumentClientId(text);
        if (documentClientId != -1)
            message->clientId = documentClientId;
    }
    auto* request = dynamic_cast<Msg::CBaseRequest*>(message.get());
    if (type == 1) {
        ProcessClientRegisterRequest(context, request, text);
        return;
    }
    if (!context->m_bRegistered || context->m_nClientId != message->clientId) {
        Log().Error(kLogCategory, L"Recieved an XML message from an Unregistered client. Ignoring the message.\n");
        Msg::CRegisterApplicationResponse answer;
        answer.requestId = request != nullptr ? request->requestId : -1;
        answer.clientId = message->clientId;
        answer.statusCode = 15;
        answer.reason = L"Client Not Registered";
        Answer(context, &answer);
        return;
    }
    switch (type) {
    case 3:
        ProcessClientUnregisterRequest(context, request);
        break;
    case 5:
        ProcessBlacklistEventsRequest(context, request);
        break;
    case 7:
        ProcessStartMessageRecordingRequest(context, request);
        break;
    case 9:
        ProcessStopMessageRecordingRequest(context, request);
        break;
    default:
        message->targetId = -1;
        message->sourceQueueId = m_Listener.GetQueueId();
        CCoreMsgManager::Instance()->PutMessage(message.get(), 0);
        if (message->messageKind == 0)
            ReflectMessage(context, message->messageCategory, Encode(text), static_cast<unsigned int>(type));
        break;
    }
    Log().Debug(kLogCategory, L"Message has been successfully parsed.\n");
}

void CExtAppManager::AdmitResponse(CExtAppContext* context, Msg::CBaseResponse* response)
{
    // Only the answer to a request that the core put to this very client and still waits for;
    // it goes to the waiter alone, never onto the bus at large.
    const int queue = context->m_bRegistered && response->clientId == context->m_nClientId
                          ? Bus::CRemoteRequestRegistry::Instance().ReplyQueueFor(
                                context->m_nClientId, response->requestId, response->messageType)
                          : 0;
    if (queue <= 0) {
        Log().Error(kLogCategory, L"Response %d of client %d answers no pending request. Ignoring the message.\n",
                    static_cast<int>(response->messageType), static_cast<int>(response->clientId));
        return;
    }
    CCoreMsgManager::Instance()->PutMessage(response, queue);
}

void CExtAppManager::ProcessClientRegisterRequest(CExtAppContext* context, Msg::CBaseRequest* request,
                                                  const Utils::CStringW& text)
{
    auto* registration = dynamic_cast<Msg::CRegisterApplicationRequest*>(request);
    if (registration == nullptr)
        return;
    context->m_pRegistration.reset(registration->Clone());
    context->m_nClientId = m_nNextClientId++;
    context->SetScemaTypeByName(GetSchemaName(text));
    if (registration->hasSupportsAllReflection && registration->supportsAllReflection) {
        context->m_bReflectAll = true;
    } else {
        for (const ReflectionField& field : kReflection)
            if (registration->*field.present && registration->*field.value)
                context->m_ReflectedCategories.push_back(field.category);
    }
    Msg::CRegisterApplicationResponse answer;
    answer.requestId = registration->requestId;
    answer.clientId = context->m_nClientId;
    answer.statusCode = 0;
    Answer(context, &answer);
    context->m_bRegistered = true;
    Bus::CRemoteRequestRegistry::Instance().AdmitClient(context->m_nClientId, m_Listener.GetQueueId());
}

void CExtAppManager::ProcessClientUnregisterRequest(CExtAppContext* context, Msg::CBaseRequest* request)
{
    if (request == nullptr || context->m_nClientId != request->clientId)
        return;
    Msg::CUnregisterApplicationResponse answer;
    answer.requestId = request->requestId;
    answer.clientId = context->m_nClientId;
    answer.statusCode = 0;
    Answer(context, &answer);
    // The connection has no further use: it is closed and its context freed by the next clean-up.
    if (context->m_bRecording) {
        context->m_bRecording = false;
        if (--m_nRecordingClients == 0 && m_bHookInstalled) {
            CCoreMsgManager::Instance()->ResetMessageManagerHook();
            m_bHookInstalled = false;
        }
    }
    context->Shut();
    Log().Debug(kLogCategory, L"Client Unregistered successfully.\n");
}

void CExtAppManager::ProcessStartMessageRecordingRequest(CExtAppContext* context, Msg::CBaseRequest* request)
{
    Msg::CStartMessageRecordingResponse answer;
    answer.requestId = request->requestId;
    answer.clientId = request->clientId;
    answer.statusCode = 0;
    if (!context->m_bRecording) {
        context->m_bRecording = true;
        if (++m_nRecordingClients == 1 && !m_bHookInstalled)
            m_bHookInstalled = CCoreMsgManager::Instance()->SetMessageManagerHook(this);
    }
    Answer(context, &answer);
}

void CExtAppManager::ProcessStopMessageRecordingRequest(CExtAppContext* context, Msg::CBaseRequest* request)
{
    Msg::CStopMessageRecordingResponse answer;
    answer.requestId = request->requestId;
    answer.clientId = request->clientId;
    answer.statusCode = 0;
    if (context->m_bRecording) {
        context->m_bRecording = false;
        if (--m_nRecordingClients == 0 && m_bHookInstalled) {
            CCoreMsgManager::Instance()->ResetMessageManagerHook();
            m_bHookInstalled = false;
        }
    }
    Answer(context, &answer);
}

void CExtAppManager::ProcessBlacklistEventsRequest(CExtAppContext* context, Msg::CBaseRequest* request)
{
    auto* blacklist = dynamic_cast<Msg::CBlacklistEventsRequest*>(request);
    Msg::CBlacklistEventsResponse answer;
    answer.requestId = request->requestId;
    answer.clientId = request->clientId;
    answer.statusCode = blacklist != nullptr ? 0 : 7;
    for (unsigned int i = 0; blacklist != nullptr && i < blacklist->eventName.GetSize(); ++i) {
        const Utils::CStringW& name = blacklist->eventName[i];
        bool known = false;
        for (const auto& entry : kBlacklistable) {
            if (Same(name, entry.name)) {
                context->m_Blacklist.push_back(entry.type);
                known = true;
                break;
            }
        }
        if (!known) {
            answer.statusCode = 8;
            answer.reason = name;
            answer.reason += L" should not be Blacklisted";
            break;
        }
    }
    Answer(context, &answer);
}

bool CExtAppManager::MessageFilter(CExtAppContext* context, unsigned int type)
{
    for (unsigned int blocked : context->m_Blacklist)
        if (blocked == type)
            return false;
    return true;
}

void CExtAppManager::ReflectMessage(CExtAppContext* source, int category, const std::string& document,
                                    unsigned int type)
{
    for (auto& entry : m_Connections) {
        CExtAppContext* context = entry.get();
        if (context == nullptr || context == source || context->m_bEnded || context->m_bClosing ||
            !context->m_bRegistered)
            continue;
        if (context->m_bReflectAll) {
            if (category != Msg::ctTIMER)
                Write(context, document);
            continue;
        }
        for (int reflected : context->m_ReflectedCategories) {
            if (reflected == category) {
                if (MessageFilter(context, type))
                    Write(context, document);
                break;
            }
        }
    }
}

void CExtAppManager::Answer(CExtAppContext* context, Msg::CBaseMessage* message)
{
    Write(context, Encode(message->Serialize()));
}

void CExtAppManager::Write(CExtAppContext* context, const std::string& document)
{
    if (context->m_bEnded || context->m_bClosing || context->m_pSocket == nullptr)
        return;
    const int handle = context->m_pSocket->GetHandle();
    // A client that does not read is dropped once its queue is full; the others never wait for it.
    if (context->m_Outbox.size() + document.size() > kMaxQueuedBytes) {
        Log().Error(kLogCategory, L"::Send: client on socket %d does not take its data; closing the connection.\n",
                    handle);
        context->m_Outbox.clear();
        context->Shut();
        return;
    }
    if (Log().IsCategoryLogged(kLogCategory)) {
        const std::string text(document.data(), document.empty() ? 0 : document.size() - 1);
        const char* masked = nullptr;
        for (const char* name : {"GetSettingsResponse", "GetSearchDirectoryResponse", "GetSearchDirectoryListResponse"})
            if (masked == nullptr && text.find(name) != std::string::npos)
                masked = name;
        if (masked != nullptr)
            Log().DebugSB(kLogCategory, "Message sent to socket %d. Data=\n%s ***content not displayed for security "
                                        "purposes***.\n", handle, masked);
        else
            Log().DebugSB(kLogCategory, "Message sent to socket %d. Data=\n%s.\n", handle, text.c_str());
    }
    context->m_Outbox.append(document);
    Flush(context);
    if (!context->m_Outbox.empty() && !context->m_bClosing) {
        {
            std::lock_guard<std::mutex> traceGuard(m_TraceLock);
            m_bOutboxPending = true;
        }
        m_TraceReady.notify_one();
    }
}

void CExtAppManager::Flush(CExtAppContext* context)
{
    while (!context->m_Outbox.empty() && !context->m_bClosing && context->m_pSocket != nullptr) {
        const int sent = Send(context->m_pSocket, reinterpret_cast<unsigned char*>(context->m_Outbox.data()),
                              static_cast<int>(std::min<size_t>(context->m_Outbox.size(), INT_MAX)));
        if (sent == 0)
            return;
        if (sent < 0) {
            context->m_Outbox.clear();
            context->Shut();
            return;
        }
        context->m_Outbox.erase(0, static_cast<size_t>(sent));
    }
}

int CExtAppManager::Send(Utils::CTCPSocket* socket, unsigned char* data, int length)
{
    const ssize_t result = ::send(socket->GetHandle(), data, static_cast<size_t>(length), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result >= 0)
        return static_cast<int>(result);
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    Log().Error(kLogCategory, L"::Send: socket send() failed.\n");
    return -1;
}

void CExtAppManager::OnSocketClosed(Utils::CBaseSocket* socket)
{
    Log().Debug(kLogCategory, L"OnSocketClosed(). Socket ptr= %p.\n", static_cast<void*>(socket));
    {
        Utils::CSyncAutoLock guard(m_Lock);
        CExtAppContext* context = FindContext(socket);
        if (context != nullptr) {
            context->m_bEnded = true;
            context->m_bRegistered = false;
            if (context->m_bRecording) {
                context->m_bRecording = false;
                if (--m_nRecordingClients == 0 && m_bHookInstalled) {
                    CCoreMsgManager::Instance()->ResetMessageManagerHook();
                    m_bHookInstalled = false;
                }
            }
            Bus::CRemoteRequestRegistry::Instance().ForgetClient(context->m_nClientId, m_Listener.GetQueueId());
            Msg::CClientDisconnectedEvent event;
            event.disconnectedClientId = context->m_nClientId;
            CCoreMsgManager::Instance()->PutMessage(&event, 0);
        }
    }
    Log().Debug(kLogCategory, L"End of OnSocketClosed(). Socket ptr= %p.\n", static_cast<void*>(socket));
}

void CExtAppManager::OnMessageReceived(Msg::CBaseMessage* message)
{
    std::vector<std::unique_ptr<CExtAppContext>> ended;
    Utils::CSyncAutoLock guard(m_Lock);
    ended = Cleanup();
    if (m_Connections.empty())
        return;
    // Every message goes to the clients by its kind, whatever its class.
    using Rows = Bus::CDispatch<CExtAppManager, Bus::OnAnyMessage<&CExtAppManager::RelayToClients>>;
    Rows::Deliver(*this, message, kLogCategory);
}

void CExtAppManager::RelayToClients(Msg::CBaseMessage& message)
{
    const std::string document = Encode(message.Serialize());
    const unsigned int type = static_cast<unsigned int>(message.messageType);
    switch (message.messageKind) {
    case 1:
        // A request the core puts to one client (its remote video adaptor's) goes to that client only.
        if (auto* request = dynamic_cast<Msg::CBaseRequest*>(&message);
            request != nullptr && Bus::CRemoteRequestRegistry::Instance().IsPending(message.clientId, request->requestId)) {
            if (CExtAppContext* target = FindContextByClientId(message.clientId))
                Write(target, document);
            break;
        }
        ReflectMessage(nullptr, message.messageCategory, document, type);
        break;
    case 0:
        if (CExtAppContext* target = FindContextByClientId(message.clientId))
            Write(target, document);
        else
            ReflectMessage(nullptr, message.messageCategory, document, type);
        break;
    case 2:
        if (CExtAppContext* target = FindContextByClientId(message.clientId))
            Write(target, document);
        break;
    default:
        break;
    }
}

void CExtAppManager::IncomingMessage(Msg::CBaseMessage* message)
{
    // Runs on the posting thread under the bus's lock: only hand the trace over.
    if (message == nullptr)
        return;
    const int category = message->messageCategory;
    if (category == Msg::ctTIMER || category == Msg::ctINTERNAL || category == Msg::ctSIG || category == Msg::ctUI)
        return;
    std::string trace = Encode(message->SerializeForTrace());
    {
        std::lock_guard<std::mutex> guard(m_TraceLock);
        if (m_bTraceStop || m_Traces.size() >= kMaxQueuedTraces)
            return;
        m_Traces.push_back(std::move(trace));
    }
    m_TraceReady.notify_one();
}

void* CExtAppManager::TraceMethod(void* argument)
{
    CExtAppManager* self = static_cast<CExtAppManager*>(argument);
    std::vector<pollfd> stalled;
    for (;;) {
        std::deque<std::string> batch;
        {
            std::unique_lock<std::mutex> lock(self->m_TraceLock);
            self->m_TraceReady.wait_for(lock, std::chrono::seconds(1), [&] {
                return self->m_bTraceStop || !self->m_Traces.empty() || self->m_bOutboxPending;
            });
            if (self->m_bTraceStop)
                return nullptr;
            batch.swap(self->m_Traces);
            self->m_bOutboxPending = false;
        }
        stalled.clear();
        {
            Utils::CSyncAutoLock guard(self->m_Lock);
            for (const std::string& trace : batch)
                for (auto& context : self->m_Connections)
                    if (context && context->m_bRecording && !context->m_bEnded && !context->m_bClosing)
                        self->Write(context.get(), trace);
            for (auto& context : self->m_Connections) {
                if (!context || context->m_Outbox.empty() || context->m_bEnded || context->m_bClosing)
                    continue;
                self->Flush(context.get());
                if (!context->m_Outbox.empty() && !context->m_bClosing)
                    stalled.push_back(pollfd{context->m_pSocket->GetHandle(), POLLOUT, 0});
            }
        }
        if (!stalled.empty()) {
            // Waits for a reader without any lock held, then comes back to the queued bytes.
            ::poll(stalled.data(), stalled.size(), 200);
            std::lock_guard<std::mutex> lock(self->m_TraceLock);
            self->m_bOutboxPending = true;
        }
    }
}
