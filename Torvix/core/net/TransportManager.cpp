#include "core/net/TransportManager.h"

#include <cstdint>

#include "core/Logger.h"

namespace Utils {

namespace {

constexpr int kCoreCategory = 12;

CSyncLock& InstanceLock()
{
    static CSyncLock* lock = new CSyncLock;
    return *lock;
}

CTransportManager* g_pTransportManager = nullptr;

unsigned int PointerText(const void* pointer)
{
    return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(pointer));
}

} // namespace

CTransportManager* CTransportManager::Instance()
{
    CSyncAutoLock guard(InstanceLock());
    if (g_pTransportManager == nullptr)
        g_pTransportManager = new CTransportManager();
    return g_pTransportManager;
}

void CTransportManager::Destroy()
{
    CTransportManager* manager;
    {
        CSyncAutoLock guard(InstanceLock());
        manager = g_pTransportManager;
        g_pTransportManager = nullptr;
    }
    delete manager;
}

CTransportManager::CTransportManager() : m_pConnector(nullptr), m_pFactory(CSocketFactory::Instance()) {}

CTransportManager::~CTransportManager()
{
    CAsyncConnector* connector;
    {
        CSyncAutoLock guard(m_Lock);
        connector = m_pConnector;
        m_pConnector = nullptr;
    }
    if (connector != nullptr)
        CAsyncConnector::DeleteInstance();
}

void CTransportManager::Initialize()
{
    CSyncAutoLock guard(m_Lock);
    if (m_pConnector == nullptr)
        m_pConnector = CAsyncConnector::Instance();
    m_pConnector->Start(L"tAsyncConnector", nullptr, nullptr, CAsyncConnector::kPriority,
                        CAsyncConnector::kStackSize);
}

void CTransportManager::SetSocketFactory(ISocketFactory* factory)
{
    m_pFactory.store(factory != nullptr ? factory : CSocketFactory::Instance());
}

ISocketFactory* CTransportManager::GetSocketFactory() { return m_pFactory.load(); }

CBaseSocket* CTransportManager::CreateSocket(etSocketType type)
{
    CBaseSocket* socket = m_pFactory.load()->Instantiate(type);
    CLogger::Instance().DebugSB(kCoreCategory, "Created Socket (type=%d;ptr=0x%08x)\n", static_cast<int>(type),
                                PointerText(socket));
    if (socket != nullptr)
        socket->Create();
    return socket;
}

bool CTransportManager::Connect(CBaseSocket* socket, const char* address, unsigned short port)
{
    CLogger::Instance().DebugSB(kCoreCategory, "Connect (ptr=0x%08x; addr=%s:%d)\n", PointerText(socket),
                                address != nullptr ? address : "(null)", port);
    if (socket == nullptr || address == nullptr)
        return false;
    return socket->Connect(address, port, false);
}

bool CTransportManager::AsyncConnect(CBaseSocket* socket, const char* address, unsigned short port, int queueId,
                                     int target, unsigned long timeoutSeconds)
{
    CLogger::Instance().DebugSB(kCoreCategory, "AsyncConnect (ptr=0x%08x; addr=%s:%d)\n", PointerText(socket),
                                address != nullptr ? address : "(null)", port);
    if (socket == nullptr || socket->GetType() == eSocketTypeUDP)
        return false;
    // Held across the hand-over so that the destructor cannot free the connector under it.
    CSyncAutoLock guard(m_Lock);
    CAsyncConnector* connector = m_pConnector;
    if (connector == nullptr) {
        CLogger::Instance().ErrorSB(kCoreCategory, "AsyncConnect: the transport manager is not initialised.\n");
        return false;
    }
    return connector->Connect(socket, address, port, timeoutSeconds, queueId, target);
}

} // namespace Utils
