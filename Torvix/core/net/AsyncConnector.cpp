#include "core/net/AsyncConnector.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <thread>

#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TextConversion.h"

namespace Utils {

namespace {

constexpr int kCoreCategory = 12;
constexpr int kSignalAdaptorCategory = 50;
// The longest idle wait, so that a lost wake-up byte costs at most this long.
constexpr int kIdleWaitMs = 1000;

CSyncLock& InstanceLock()
{
    static CSyncLock* lock = new CSyncLock;
    return *lock;
}

CAsyncConnector* g_pInstance = nullptr;

unsigned int PointerText(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace

ISocketConnectionEventSink::~ISocketConnectionEventSink() = default;

std::atomic<ISocketConnectionEventSink*> CAsyncConnector::ms_pSink{nullptr};

CAsyncConnector* CAsyncConnector::Instance()
{
    CSyncAutoLock guard(InstanceLock());
    if (g_pInstance == nullptr)
        g_pInstance = new CAsyncConnector();
    return g_pInstance;
}

void CAsyncConnector::DeleteInstance()
{
    CAsyncConnector* connector;
    {
        CSyncAutoLock guard(InstanceLock());
        connector = g_pInstance;
        g_pInstance = nullptr;
    }
    if (connector != nullptr) {
        connector->End(5000);
        // The thread holds its own reference while it runs; the object goes when both are gone.
        connector->Release();
    }
}

void CAsyncConnector::SetEventSink(ISocketConnectionEventSink* sink) { ms_pSink.store(sink); }

ISocketConnectionEventSink* CAsyncConnector::GetEventSink() { return ms_pSink.load(); }

CAsyncConnector::CAsyncConnector() : m_strConnectorName(L"tAsyncConnector"), m_hPipe{-1, -1}, m_bStop(false) {}

CAsyncConnector::~CAsyncConnector()
{
    WaitForHandshakes();
    ReleaseRequests();
    CSyncAutoLock guard(m_ConnectLock);
    DestroyPipe();
}

void CAsyncConnector::ReleaseRequests()
{
    CSyncAutoLock guard(m_ConnectLock);
    for (CConnectRequest& request : m_Monitored) {
        if (request.handle != -1)
            request.socket->ReleaseHandle();
        request.socket->DecRefCount();
    }
    for (CConnectRequest& request : m_New)
        request.socket->DecRefCount();
    m_Monitored.clear();
    m_New.clear();
}

int64_t CAsyncConnector::GetCurrentTime()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool CAsyncConnector::CreatePipe()
{
    return pipe2(m_hPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

void CAsyncConnector::DestroyPipe()
{
    for (int& end : m_hPipe) {
        if (end != -1)
            ::close(end);
        end = -1;
    }
}

int CAsyncConnector::Start(CStringW, StartRoutine, void*, int, int)
{
    CSyncAutoLock guard(m_ConnectLock);
    if (IsRunning())
        return 0;
    DestroyPipe();
    if (!CreatePipe())
        return -1;
    m_bStop = false;
    CThread::Start(m_strConnectorName, &CAsyncConnector::RunMethod, this, kPriority, kStackSize);
    return 0;
}

int CAsyncConnector::End(int timeoutMs)
{
    m_bStop = true;
    {
        CSyncAutoLock guard(m_ConnectLock);
        if (m_hPipe[1] != -1) {
            const char wake = 'a';
            (void)!::write(m_hPipe[1], &wake, 1);
        }
    }
    const int result = CThread::End(timeoutMs);
    // Handshakes end by their own time-out; their events still go out.
    WaitForHandshakes();
    if (!IsRunning()) {
        // The sockets go back to their owners now, not when the thread's last reference drops.
        ReleaseRequests();
        CSyncAutoLock guard(m_ConnectLock);
        DestroyPipe();
    }
    return result;
}

bool CAsyncConnector::Connect(CBaseSocket* socket, const char* address, unsigned short port,
                              unsigned long timeoutSeconds, int queueId, int target)
{
    CLogger& log = CLogger::Instance();
    log.DebugSB(kCoreCategory, "Connect(skt=0x%08x;addr=%s:%d\n", PointerText(socket),
                address != nullptr ? address : "(null)", port);
    if (socket == nullptr) {
        log.ErrorSB(kSignalAdaptorCategory, "Socket is NULL\n");
        return false;
    }
    if (address == nullptr) {
        log.ErrorSB(kSignalAdaptorCategory, "IP address is NULL\n");
        return false;
    }
    socket->IncRefCount();
    CConnectRequest request;
    request.socket = socket;
    // Bounded so that a huge time-out cannot overflow the deadline.
    const int64_t seconds = timeoutSeconds > 86400UL * 365 ? 86400LL * 365 : static_cast<int64_t>(timeoutSeconds);
    request.deadlineMs = GetCurrentTime() + seconds * 1000;
    request.queueId = queueId;
    request.target = target;
    request.previousBlockingMode = socket->GetBlockingMode() ? 1 : 0;

    socket->SetBlockingMode(0);
    if (!socket->Connect(address, port, false)) {
        socket->SetBlockingMode(request.previousBlockingMode);
        socket->DecRefCount();
        return false;
    }

    CSyncAutoLock guard(m_ConnectLock);
    m_New.push_back(request);
    log.DebugSB(kCoreCategory, "Add connectRequest (total=%d)\n", static_cast<int>(m_New.size()));
    const char wake = 'a';
    if (m_hPipe[1] == -1 || ::write(m_hPipe[1], &wake, 1) != 1)
        log.ErrorSB(kCoreCategory, "Failed to notify of new connect request. Reason: %d\n", errno);
    return true;
}

int CAsyncConnector::GetPendingCount()
{
    CSyncAutoLock guard(m_ConnectLock);
    return static_cast<int>(m_New.size() + m_Monitored.size());
}

int CAsyncConnector::GetMonitoredCount()
{
    CSyncAutoLock guard(m_ConnectLock);
    return static_cast<int>(m_Monitored.size());
}

void* CAsyncConnector::RunMethod(void* connector)
{
    static_cast<CAsyncConnector*>(connector)->Loop();
    return nullptr;
}

int CAsyncConnector::Loop()
{
    CLogger& log = CLogger::Instance();
    int lastError = 0;
    std::vector<pollfd> descriptors;
    std::vector<COutcome> outcomes;
    while (!m_bStop) {
        int timeoutMs;
        size_t watched;
        {
            CSyncAutoLock guard(m_ConnectLock);
            descriptors.clear();
            descriptors.push_back({m_hPipe[0], POLLIN, 0});
            for (const CConnectRequest& request : m_Monitored)
                descriptors.push_back({request.handle, POLLOUT, 0});
            watched = m_Monitored.size();
            if (m_Monitored.empty()) {
                timeoutMs = kIdleWaitMs;
            } else {
                const int64_t left = m_Monitored.front().deadlineMs - GetCurrentTime();
                timeoutMs = left < 0 ? 0 : (left > INT_MAX ? INT_MAX : static_cast<int>(left));
            }
        }
        const int ready = ::poll(descriptors.data(), descriptors.size(), timeoutMs);
        if (m_bStop)
            break;
        if (ready < 0) {
            const int error = errno;
            if (error != EINTR) {
                if (error != lastError) {
                    log.ErrorSB(kSignalAdaptorCategory, "select err: %d.\n", error);
                    lastError = error;
                }
                CPlatform::DelayThread(100);
            }
            continue;
        }
        {
            CSyncAutoLock guard(m_ConnectLock);
            lastError = 0;
            if (ready > 0) {
                // Only this thread changes the monitored list, so entry i still matches
                // descriptor i + 1; walk backwards so that removal keeps the indexes valid.
                for (size_t i = watched; i-- > 0;) {
                    const short events = descriptors[i + 1].revents;
                    if ((events & (POLLOUT | POLLERR | POLLHUP | POLLNVAL)) == 0)
                        continue;
                    CConnectRequest request = m_Monitored[i];
                    m_Monitored.erase(m_Monitored.begin() + static_cast<std::ptrdiff_t>(i));
                    int pending = 0;
                    socklen_t length = sizeof(pending);
                    const bool read =
                        getsockopt(request.handle, SOL_SOCKET, SO_ERROR, &pending, &length) == 0;
                    if (read && pending == 0 && (events & POLLOUT) != 0) {
                        log.Debug(kCoreCategory, CLogger::eFormatNew,
                                  L"%s %s Signaling connection estabished to call server %s ", L".TEL", L"SIG-601",
                                  request.socket->GetRemoteIP().GetBuffer());
                        ProcessConnect(request, outcomes);
                    } else {
                        log.Error(kCoreCategory, L"Error Connecting to %ls:%d Error = %d.\n",
                                  request.socket->GetRemoteIP().GetBuffer(), request.socket->GetRemotePort(),
                                  read ? pending : 0);
                        ProcessConnectError(request, outcomes);
                    }
                }
                if ((descriptors[0].revents & POLLIN) != 0) {
                    char drain[8];
                    (void)!::read(m_hPipe[0], drain, sizeof(drain));
                }
            }
            // Also requests whose wake-up byte was lost: they wait at most one idle pass.
            if (!m_New.empty())
                ProcessConnectRequest(outcomes);
            ProcessTimeout(GetCurrentTime(), outcomes);
        }
        // Posted outside the lock: a receiver may hand over a new connect from inside the post.
        Deliver(outcomes);
    }
    return 0;
}

void CAsyncConnector::ProcessConnectRequest(std::vector<COutcome>&)
{
    CSyncAutoLock guard(m_ConnectLock);
    CLogger::Instance().DebugSB(kCoreCategory, "ProcessConnectRequest(%d)\n", static_cast<int>(m_New.size()));
    while (!m_New.empty()) {
        CConnectRequest request = m_New.front();
        m_New.pop_front();
        request.handle = request.socket->AcquireHandle();
        if (request.handle == -1) {
            // Closed by its owner before we took it up: the owner has given up.
            request.socket->DecRefCount();
            continue;
        }
        MonitorConnectRequest(request);
    }
}

void CAsyncConnector::MonitorConnectRequest(const CConnectRequest& request)
{
    auto position = m_Monitored.begin();
    while (position != m_Monitored.end() && position->deadlineMs <= request.deadlineMs)
        ++position;
    m_Monitored.insert(position, request);
}

void CAsyncConnector::ProcessConnect(CConnectRequest& request, std::vector<COutcome>& outcomes)
{
    CBaseSocket* socket = request.socket;
    socket->SetBlockingMode(request.previousBlockingMode);
    if (socket->GetType() == eSocketTypeTLS && !socket->IsConnected()) {
        StartHandshake(request);
        return;
    }
    // A connect that completed inside Connect has already been finished: it is connected.
    const bool connected = socket->GetType() == eSocketTypeUDP || socket->IsConnected() || socket->FinishConnect();
    outcomes.push_back({request.handle,
                        connected ? ISocketConnectionEventSink::eConnected : ISocketConnectionEventSink::eDisconnected,
                        connected ? 0 : request.queueId, request.target, socket, false});
}

void CAsyncConnector::StartHandshake(const CConnectRequest& request)
{
    // A TLS handshake takes round trips (up to its own time-out): it runs on a thread of its own so
    // that it never holds up the other connects.
    std::list<CHandshake> finished;
    {
        std::lock_guard<std::mutex> guard(m_HandshakeMutex);
        // Threads that are done are joined as others start, so that their number stays small.
        for (auto entry = m_Handshakes.begin(); entry != m_Handshakes.end();) {
            const auto next = std::next(entry);
            if (entry->done)
                finished.splice(finished.end(), m_Handshakes, entry);
            entry = next;
        }
        m_Handshakes.emplace_back();
        CHandshake* handshake = &m_Handshakes.back();
        try {
            handshake->thread = std::thread([this, request, handshake] {
                CBaseSocket* socket = request.socket;
                const bool connected = socket->FinishConnect();
                std::vector<COutcome> outcomes{{request.handle,
                                                connected ? ISocketConnectionEventSink::eConnected
                                                          : ISocketConnectionEventSink::eDisconnected,
                                                connected ? 0 : request.queueId, request.target, socket, false,
                                                !connected && socket->PeerCertificateRefused()}};
                Deliver(outcomes);
                std::lock_guard<std::mutex> done(m_HandshakeMutex);
                handshake->done = true;
                m_HandshakeDone.notify_all();
            });
        } catch (...) {
            m_Handshakes.pop_back();
            throw;
        }
    }
    for (CHandshake& handshake : finished)
        handshake.thread.join();
}

void CAsyncConnector::WaitForHandshakes()
{
    std::list<CHandshake> finished;
    {
        std::unique_lock<std::mutex> guard(m_HandshakeMutex);
        m_HandshakeDone.wait(guard, [this] {
            return std::all_of(m_Handshakes.begin(), m_Handshakes.end(),
                               [](const CHandshake& handshake) { return handshake.done; });
        });
        finished.swap(m_Handshakes);
    }
    for (CHandshake& handshake : finished)
        handshake.thread.join();
}

void CAsyncConnector::ProcessConnectError(CConnectRequest& request, std::vector<COutcome>& outcomes)
{
    request.socket->SetBlockingMode(request.previousBlockingMode);
    outcomes.push_back(
        {request.handle, ISocketConnectionEventSink::eDisconnected, request.queueId, request.target, request.socket, false});
}

void CAsyncConnector::ProcessTimeout(int64_t now, std::vector<COutcome>& outcomes)
{
    while (!m_Monitored.empty() && m_Monitored.front().deadlineMs <= now) {
        CConnectRequest request = m_Monitored.front();
        m_Monitored.pop_front();
        CLogger::Instance().Error(kSignalAdaptorCategory, L"Connection to %ls:%d timed out.\n",
                                  request.socket->GetRemoteIP().GetBuffer(), request.socket->GetRemotePort());
        // Left as it is (non-blocking, open): its owner decides.
        outcomes.push_back({request.handle, ISocketConnectionEventSink::eDisconnected, request.queueId,
                            request.target, request.socket, true});
    }
}

void CAsyncConnector::Deliver(std::vector<COutcome>& outcomes)
{
    CLogger& log = CLogger::Instance();
    ISocketConnectionEventSink* sink = ms_pSink.load();
    for (COutcome& outcome : outcomes) {
        // A time-out has had its own line already.
        const int type = outcome.eventType;
        if (!outcome.timedOut) {
            if (type == ISocketConnectionEventSink::eConnected)
                log.DebugSB(kCoreCategory, "SendSocketConnectedEvent(hdl=%d,q=%d,tgt=%d)\n", outcome.handle,
                            outcome.queueId, outcome.target);
            else
                log.DebugSB(kCoreCategory, "SendSocketConnectErrorEvent(hdl=%d,q=%d,tgt=%d)\n", outcome.handle,
                            outcome.queueId, outcome.target);
        }
        const bool posted =
            sink != nullptr &&
            (outcome.certificateRefused
                 ? sink->PostSocketConnectionFailure(outcome.handle, outcome.queueId, outcome.target, true)
                 : sink->PostSocketConnectionEvent(outcome.handle, type, outcome.queueId, outcome.target));
        if (!posted)
            log.ErrorSB(kCoreCategory, "Connection event for socket %d (type %d, q=%d, tgt=%d) not delivered.\n",
                        outcome.handle, type, outcome.queueId, outcome.target);
        // The descriptor stays open until here, so the event never names a reused number.
        outcome.socket->ReleaseHandle();
        outcome.socket->DecRefCount();
    }
    outcomes.clear();
}

} // namespace Utils
