// The transaction layer's entry object: the stack's user hands it every received buffer
// and every message it sends, and hears back through the five interfaces below.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <unordered_map>

#include "com/kelvane/sip/base/SipBase.h"
#include "com/kelvane/sip/headers/NetAddress.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/stack/TFastHashTable.h"

namespace com::kelvane::sip {

class TransactionContext;
class SipStack;

class TransactionListener {
public:
    virtual void receivedRequest(Request& aRequest, TransactionContext* aContext) = 0;
    virtual void receivedResponse(Response& aResponse, TransactionContext* aContext) = 0;
    virtual void requestTimeout(Request& aRequest, TransactionContext* aContext) = 0;
    // The last call for a context: the user deletes it here.
    virtual void transactionComplete(TransactionContext* aContext) = 0;
};

class IgnorableMessageListener {
public:
    virtual void receivedRetransmission(Message& aMessage, TransactionContext* aContext) = 0;
    virtual void receivedStrayMessage(Message& aMessage, NetAddress const& aSource) = 0;
};

class RequestHandler {
public:
    // A new context for a request that starts a transaction, or null to ignore it.
    virtual TransactionContext* getTransactionContext(Request& aRequest, NetAddress const& aSource) = 0;
};

class TimerManager : public SipBase {
public:
    // Cancelling a key that already fired, or 0, must be harmless.
    virtual void cancelTimer(unsigned long aKey) = 0;
    virtual unsigned long setTimer(int aMilliseconds, void (*aCallback)(void*), void* aArgument) = 0;
};

class NetworkInterface {
public:
    // The text is valid only during the call.
    virtual int sendToNetwork(char* aText, unsigned long aLength, NetAddress& aDestination) = 0;
};

// Up to four contexts share one transaction key; a null slot is free.
struct ContextSlots {
    enum { COUNT = 4 };
    TransactionContext* m_slot[COUNT];
};

class TransactionMap {
public:
    explicit TransactionMap(long aSize);
    ~TransactionMap();
    TransactionMap(TransactionMap const&) = delete;
    TransactionMap& operator=(TransactionMap const&) = delete;

    bool getTransactionKey(Message& aMessage, string8& aKey);
    TransactionContext* findTransaction(Message& aMessage);
    // False when the key index has no room for the context (table full, or four other
    // contexts under the key); true when it is stored or the message has no key.
    bool storeTransaction(Message& aMessage, TransactionContext* aContext);
    bool removeTransaction(TransactionContext* aContext);
    TransactionContext* findByDialogId(string8 aId);
    bool storeByDialogId(string8 aId, TransactionContext* aContext);
    bool removeByDialogId(string8 aId);
    // Whether a context entering under this message's key would find room.
    bool hasRoomFor(Message& aMessage);
    // Contexts of requests received from peers that the key index holds, and how many it takes:
    // a third of the table stays for the requests we send, so that no flood takes their room.
    long getInboundCount() const { return m_inbound; }
    long getInboundLimit() const;

    TFastHashTable<string8, ContextSlots>* getKeyIndex() { return m_keys; }
    TFastHashTable<string8, TransactionContext*>* getDialogIndex() { return m_dialogs; }

private:
    TFastHashTable<string8, ContextSlots>* m_keys;
    TFastHashTable<string8, TransactionContext*>* m_dialogs;
    long m_inbound = 0;
};

class TransactionManager {
public:
    explicit TransactionManager(long aSize) : m_map(aSize) {}

    void processMessage(Message& aMessage, NetAddress const& aSource);
    void invokeTransaction(Message& aMessage, TransactionContext* aContext);
    bool storeTransaction(Request& aRequest, TransactionContext* aContext);
    void sendRequest(Request& aRequest, TransactionContext* aContext);
    void sendResponse(Response& aResponse, TransactionContext* aContext);
    void transactionComplete(TransactionContext* aContext);
    void deleteTransaction(TransactionContext* aContext);
    void abortTransaction(TransactionContext* aContext);
    TransactionMap* getTransactionMap() { return &m_map; }
    void setSipStack(SipStack* aStack) { m_pStack = aStack; }
    SipStack* getSipStack() const { return m_pStack; }
    // A context whose server transaction has answered for good and only keeps the answer for
    // repeats (timer J). When the requests of peers fill their share of the map, the oldest such
    // context whose transactions are all answered gives way to a new request.
    void noteLingering(TransactionContext* aContext);
    // Whether a new transaction entering under the message's key finds room (for a request from
    // a peer, within the share of the map that peers' requests may take), once lingering
    // contexts have given way where needed.
    bool makeRoomFor(Message& aMessage, bool aFromPeer = false);
    size_t lingeringCount() const { return m_lingeringAt.size(); }

private:
    // A new request that no transaction takes: answered with the status and reason without one.
    void refuseRequest(Request& aRequest, long aCode, char const* aReason, NetAddress const& aSource);
    // The first header a new request lacks that a transaction needs (its Via with a branch,
    // From, To, Call-ID, CSeq); null when it has them all.
    char const* missingTransactionHeader(Message& aMessage);
    // Ends the oldest lingering context whose transactions are all answered; false when none is.
    bool endLingering();
    void forgetLingering(TransactionContext* aContext);

    TransactionMap m_map;
    SipStack* m_pStack = nullptr;
    std::list<TransactionContext*> m_lingering;
    std::unordered_map<TransactionContext*, std::list<TransactionContext*>::iterator> m_lingeringAt;
};

extern std::atomic<long> MaxDecodeMessage;
extern std::atomic<long> MaxBuildMessage;

class SipStack : public SipBase {
public:
    SipStack(TimerManager* aTimers, NetworkInterface* aNetwork, long aSize);
    virtual ~SipStack();
    SipStack(SipStack const&) = delete;
    SipStack& operator=(SipStack const&) = delete;

    void setDefaultTransactionListener(TransactionListener* aListener) { m_pListener = aListener; }
    void setRequestHandler(RequestHandler* aHandler) { m_pRequestHandler = aHandler; }
    void setIgnorableMessageListener(IgnorableMessageListener* aListener) { m_pIgnorable = aListener; }

    int decodeMessage(char const* aBuffer, unsigned long aLength, NetAddress& aSource);
    void sendRequest(Request& aRequest, TransactionContext* aContext);
    void sendResponse(Response& aResponse, TransactionContext* aContext);
    void abortTransaction(TransactionContext* aContext);
    void initializeContext(TransactionContext& aContext);

    TimerManager* getTimerManager() const { return m_pTimers; }
    NetworkInterface* getNetworkInterface() const { return m_pNetwork; }
    TransactionManager* getTransactionManager() { return &m_manager; }
    RequestHandler* getRequestHandler() const { return m_pRequestHandler; }
    IgnorableMessageListener* getIgnorableMessageListener() const { return m_pIgnorable; }
    TransactionListener* getDefaultTransactionListener() const { return m_pListener; }

    // The one lock of the stack: the receive path, senders, timer callbacks and context
    // destruction all enter under it. Recursive, because listeners answer from inside
    // their callbacks.
    std::recursive_mutex& getLock() { return m_lock; }

private:
    TimerManager* m_pTimers;
    NetworkInterface* m_pNetwork;
    TransactionListener* m_pListener = nullptr;
    RequestHandler* m_pRequestHandler = nullptr;
    IgnorableMessageListener* m_pIgnorable = nullptr;
    TransactionManager m_manager;
    std::recursive_mutex m_lock;
};

// Stack-level trace: formats only when a hook would take the line.
#define KV_TRACE(where, ...)                                       \
    do {                                                           \
        if (::com::kelvane::sip::logWanted(2)) ::com::kelvane::sip::logFormat(2, where, __VA_ARGS__); \
    } while (0)
#define KV_ERROR(where, ...) ::com::kelvane::sip::logFormat(0, where, __VA_ARGS__)

} // namespace com::kelvane::sip
