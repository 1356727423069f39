#pragma once
// The process-wide front through which outbound sockets are created and connected: synchronous
// connects on the caller's thread, non-blocking ones handed to the asynchronous connector.

#include <atomic>

#include "core/SyncLock.h"
#include "core/net/AsyncConnector.h"
#include "core/net/Socket.h"

namespace Utils {

class CTransportManager {
public:
    static CTransportManager* Instance();
    // Runs the destructor of the one instance (the endpoint's stop sequence); the next Instance
    // makes a new one.
    static void Destroy();

    // Takes the connector and starts its thread; once.
    void Initialize();
    // A socket of the kind, opened without binding; the caller holds the one reference. The socket
    // comes back even when it could not be opened (descriptor -1). Null for a kind the factory
    // does not make.
    CBaseSocket* CreateSocket(etSocketType type);
    // The socket's own connect, synchronous on a blocking socket.
    bool Connect(CBaseSocket* socket, const char* address, unsigned short port);
    // Hands a stream or TLS socket to the connector; false for a null or datagram socket, before
    // Initialize, or when the connect failed at once.
    bool AsyncConnect(CBaseSocket* socket, const char* address, unsigned short port, int queueId, int target,
                      unsigned long timeoutSeconds);

    // The factory that makes every socket: the core factory until the secure one is installed.
    void SetSocketFactory(ISocketFactory* factory);
    ISocketFactory* GetSocketFactory();

    ~CTransportManager();

private:
    CTransportManager();

    CSyncLock m_Lock;
    CAsyncConnector* m_pConnector;
    std::atomic<ISocketFactory*> m_pFactory;
};

} // namespace Utils
