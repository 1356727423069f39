// One transaction together with its companions: the main client or server transaction,
// the CANCEL and PRACK transactions beside an INVITE, and the reliable provisional
// responses sent on it. The context is also the small string store of its map keys.
#pragma once

#include <atomic>
#include <mutex>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/headers/NetAddress.h"
#include "com/kelvane/sip/message/Message.h"
#include "com/kelvane/sip/stack/Transaction.h"

namespace com::kelvane::sip {

class SipStack;
class TransactionListener;
class RPR;

class TransactionContext : public RStoreBase {
public:
    static std::atomic<int> mObjectCount;
    static TransactionTimers m_TxnTimers;

    TransactionContext();
    ~TransactionContext();
    TransactionContext(TransactionContext const&) = delete;
    TransactionContext& operator=(TransactionContext const&) = delete;

    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }

    // For the user.
    void setDestinationAddress(char const* aHost, long aPort, Transport aTransport);
    void setDestinationAddress(NetAddress const& aAddress);
    NetAddress* getDestinationAddress() const { return m_pDestination; }
    NetAddress* getSourceAddress() const { return m_pSource; }
    void setApplicationData(void* aData) { m_pAppData = aData; }
    void* getApplicationData() const { return m_pAppData; }
    static TransactionTimers& getTransactionTimers() { return m_TxnTimers; }
    static void setTransactionTimers(TransactionTimers const* aTimers) {
        if (aTimers) m_TxnTimers.set(*aTimers);
    }
    TransactionListener* getTransactionListener() const { return m_pListener; }
    void setTransactionListener(TransactionListener* aListener) { m_pListener = aListener; }
    SipStack* getSipStack() const { return m_pStack; }

    // For the stack.
    void sendRequest(Request& aRequest);
    void sendResponse(Response& aResponse);
    void invokeTransaction(Message& aMessage);
    void receiveResponse(Response& aResponse);
    void sendToNetwork(Message& aMessage);
    // As sendToNetwork, keeping a copy of the bytes sent for a later resendBytes.
    void sendToNetwork(Message& aMessage, std::string& aSent);
    void resendBytes(std::string const& aBytes);
    void transactionComplete(Transaction* aTransaction);
    bool matches(Message& aMessage);
    bool isTransportReliable() const;
    void cancelTimers();
    void cancelRPRTimers();
    Transaction* findPrackServerTxn(Request& aRequest);
    Transaction* findPrackServerTxn(Response& aResponse);
    static void handleTimer(void* aArg);
    void handleTimerInstance(void* aRPR);

    string8 getDialogId() const { return m_dialogId; }
    void setDialogId(string8 aId);
    void clearDialogId();
    string8 getTransactionKey() const { return m_transactionKey; }
    string8 setTransactionKey(string8 aKey);
    void setSourceAddress(NetAddress const& aAddress);
    void setSipStack(SipStack* aStack) {
        if (!m_pStack) m_pStack = aStack;
    }

    Transaction* getMainTransaction() const { return m_pTransaction; }
    Transaction* getCancelTransaction() const { return m_pCancel; }
    Transaction* getPrackTransactions() const { return m_pPracks; }
    RPR* getRPRs() const { return m_pRPRs; }
    std::mutex& getContextLock() { return m_lock; }
    // Whether the key index counts the context among the requests received from peers.
    bool isCountedInbound() const { return m_countedInbound; }
    void setCountedInbound(bool aCounted) { m_countedInbound = aCounted; }

private:
    void send(char const* aBytes, unsigned long aSize);

    // Reports the context complete to its listener; the listener deletes it.
    void complete();
    void unlinkRPR(RPR* aRPR);

    std::mutex m_lock;
    SipStack* m_pStack = nullptr;
    TransactionListener* m_pListener = nullptr;
    NetAddress* m_pDestination = nullptr;
    NetAddress* m_pSource = nullptr;
    Transaction* m_pTransaction = nullptr;
    Transaction* m_pCancel = nullptr;
    Transaction* m_pPracks = nullptr;
    RPR* m_pRPRs = nullptr;
    string8 m_transactionKey;
    string8 m_dialogId;
    void* m_pAppData = nullptr;
    long m_lastRSeq = -1;
    long m_lastRPRCode = -1;
    char* m_pLastToTag = nullptr;
    bool m_countedInbound = false;
};

// One reliable provisional response sent by a context, resent until a PRACK for it arrives.
class RPR : public RStoreBase {
public:
    RPR(Response& aResponse, long aFirstInterval, TransactionContext* aParent);
    ~RPR();
    RPR(RPR const&) = delete;
    RPR& operator=(RPR const&) = delete;
    static void* operator new(std::size_t aSize) noexcept { return SipAlloc(aSize); }
    static void operator delete(void* aPtr) noexcept { SipFree(aPtr); }

    bool matches(Request& aPrack);
    long getNextTimer() {
        long n = m_nextInterval;
        m_nextInterval *= 2;
        return n;
    }
    unsigned long getTimerKey() const { return m_timerKey; }
    void setTimerKey(unsigned long aKey) { m_timerKey = aKey; }
    TransactionContext* getParentTransactionContext() const { return m_pParent; }
    Response getResponse() const { return m_response; }
    string8 getDialogId() const { return m_dialogId; }
    void setDialogId(string8 aId);
    long getRSeq() const { return m_rseq; }
    RPR* getNext() const { return m_pNext; }
    void setNext(RPR* aNext) { m_pNext = aNext; }
    // The argument its timer callback is given (see TimerTargets).
    void* timerArgument();

private:
    RPR* m_pNext = nullptr;
    Response m_response;
    long m_rseq = -1;
    long m_cseq = -1;
    Method m_method;
    long m_nextInterval;
    unsigned long m_timerKey = 0;
    TransactionContext* m_pParent;
    string8 m_dialogId;
    uintptr_t m_serial = 0;
};

} // namespace com::kelvane::sip
