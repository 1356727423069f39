// RFC 3261 client and server transactions on one base: state, timers A to K,
// retransmission, matching, and the process-wide set of timer values.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {

class TransactionContext;
class TransactionMap;
class SipStack;
class TimerManager;

// Timer values in milliseconds. Each value is one atomic word: writers (the stack's user,
// before each send) and readers (transactions arming timers) may overlap.
class TransactionTimers {
public:
    enum Index { T1_, T2_, T4_, A_, B_, C_, D_, E_, F_, G_, H_, I_, J_, K_, COUNT_ };
    TransactionTimers(long aT1, long aT4);
    TransactionTimers(TransactionTimers const& aOther) { set(aOther); }
    TransactionTimers& operator=(TransactionTimers const& aOther) {
        if (this != &aOther) set(aOther);
        return *this;
    }
    void set(TransactionTimers const& aOther) {
        for (int i = 0; i < COUNT_; ++i) put((Index)i, aOther.get((Index)i));
    }
    long get(Index aIndex) const { return m_values[aIndex].load(std::memory_order_relaxed); }
    void put(Index aIndex, long aValue) { m_values[aIndex].store((int32_t)aValue, std::memory_order_relaxed); }
    // The value of timer A..K by its number 0..10.
    long timer(int aNumber) const { return get((Index)(A_ + aNumber)); }
    long T1() const { return get(T1_); }
    long T2() const { return get(T2_); }
    long T4() const { return get(T4_); }
    // "timers { T1=500, T2=4000, ... }" into aOut, at most 511 characters.
    void toString(string8 aOut) const;

private:
    std::atomic<int32_t> m_values[COUNT_];
};

enum TransactionTimer { TimerA, TimerB, TimerC, TimerD, TimerE, TimerF, TimerG, TimerH, TimerI, TimerJ, TimerK, TIMER_COUNT };

class Transaction {
public:
    enum State { CALLING = 0, TRYING = 1, PROCEEDING = 2, CONFIRMED = 3, COMPLETED = 4 };
    enum { MAGIC = 52958 };
    static std::atomic<int> mObjectCount;

    explicit Transaction(TransactionContext* aContext);
    virtual ~Transaction();
    Transaction(Transaction const&) = delete;
    Transaction& operator=(Transaction const&) = delete;

    virtual bool isClientTransaction() = 0;
    virtual bool isServerTransaction() = 0;
    virtual bool matches(Message& aMessage) = 0;
    virtual void onTimerA() {}
    virtual void onTimerB() {}
    virtual void onTimerC() {}
    virtual void onTimerD() {}
    virtual void onTimerE() {}
    virtual void onTimerF() {}
    virtual void onTimerG() {}
    virtual void onTimerH() {}
    virtual void onTimerI() {}
    virtual void onTimerJ() {}
    virtual void onTimerK() {}

    static Transaction* createClientTransaction(Request& aRequest, TransactionContext* aContext);
    static Transaction* createServerTransaction(Request& aRequest, TransactionContext* aContext);

    // Arm one timer; 0 means the timer set's value. Returns false when arming ended the
    // transaction (D, I, J, K on a reliable transport): the caller must not touch it again.
    bool setTimer(TransactionTimer aTimer, long aMs);
    bool setTimerA(long aMs) { return setTimer(TimerA, aMs); }
    bool setTimerB(long aMs) { return setTimer(TimerB, aMs); }
    bool setTimerC(long aMs) { return setTimer(TimerC, aMs); }
    bool setTimerD(long aMs) { return setTimer(TimerD, aMs); }
    bool setTimerE(long aMs) { return setTimer(TimerE, aMs); }
    bool setTimerF(long aMs) { return setTimer(TimerF, aMs); }
    bool setTimerG(long aMs) { return setTimer(TimerG, aMs); }
    bool setTimerH(long aMs) { return setTimer(TimerH, aMs); }
    bool setTimerI(long aMs) { return setTimer(TimerI, aMs); }
    bool setTimerJ(long aMs) { return setTimer(TimerJ, aMs); }
    bool setTimerK(long aMs) { return setTimer(TimerK, aMs); }

    // The timer callbacks. Their argument names the transaction by its serial number, so a
    // late firing after destruction finds nothing instead of freed memory.
    static void handleTimerA(void* aArg);
    static void handleTimerB(void* aArg);
    static void handleTimerC(void* aArg);
    static void handleTimerD(void* aArg);
    static void handleTimerE(void* aArg);
    static void handleTimerF(void* aArg);
    static void handleTimerG(void* aArg);
    static void handleTimerH(void* aArg);
    static void handleTimerI(void* aArg);
    static void handleTimerJ(void* aArg);
    static void handleTimerK(void* aArg);

    void cancelTimer(TransactionTimer aTimer);
    void cancelTimerA() { cancelTimer(TimerA); }
    void cancelTimerB() { cancelTimer(TimerB); }
    void cancelTimerG() { cancelTimer(TimerG); }
    void cancelTimerH() { cancelTimer(TimerH); }
    void cancelTimers();

    void sendToNetwork(Message& aMessage);
    void receivedRetransmission(Message& aMessage);
    TransactionMap* getTransactionMap();
    Request getRequest() const { return m_request; }
    bool isValid() const { return m_magic == MAGIC; }
    int getState() const { return m_state; }
    unsigned long getTimerKey(TransactionTimer aTimer) const { return m_timerKeys[aTimer]; }
    TransactionContext* getContext() const { return m_pContext; }
    Transaction* getNext() const { return m_pNext; }
    void setNext(Transaction* aNext) { m_pNext = aNext; }

protected:
    // Ends the transaction: the context destroys it; nothing may touch `this` afterwards.
    void complete();
    // A resend from a timer failed: report the time-out and end the transaction.
    void resendFailed(char const* aWhy);
    void reportTimeout();

    Transaction* m_pNext = nullptr;
    int m_state = TRYING;
    Request m_request;
    Response m_response;
    TransactionContext* m_pContext;
    int m_magic = MAGIC;
    unsigned long m_timerKeys[TIMER_COUNT] = {};
    // Keys replaced while still pending, cancelled with the rest at destruction.
    unsigned long m_staleKeys[8] = {};
    uintptr_t m_serial = 0;

private:
    static void fire(void* aArg, TransactionTimer aTimer);
    void rememberStale(TimerManager* aTimers, unsigned long aKey);
};

class ClientTransaction : public Transaction {
public:
    explicit ClientTransaction(TransactionContext* aContext) : Transaction(aContext) {}
    bool isClientTransaction() override { return true; }
    bool isServerTransaction() override { return false; }
    bool matches(Message& aMessage) override;
    virtual void receiveResponse(Response& aResponse) = 0;
    virtual void sendRequest(Request& aRequest) = 0;
    long getLastResponseCode() const { return m_lastResponseCode; }

protected:
    long m_lastResponseCode = -1;
};

class ServerTransaction : public Transaction {
public:
    explicit ServerTransaction(TransactionContext* aContext) : Transaction(aContext) {}
    bool isClientTransaction() override { return false; }
    bool isServerTransaction() override { return true; }
    bool matches(Message& aMessage) override;
    virtual void receiveRequest(Request& aRequest) = 0;
    virtual void sendResponse(Response& aResponse) = 0;
    Response getLastResponse() const { return m_response; }
    // Whether a response has been sent, kept as a message or only as its bytes.
    bool hasResponded() const { return !m_response.isNull() || !m_sentBytes.empty(); }

protected:
    // The first request taken: its method is what later requests are matched by.
    void takeRequest(Request& aRequest);

    bool m_hasRequest = false;
    Method m_method;
    // A final answer kept only for the repeats of its request: its bytes as sent, in place of
    // the request and response messages and their stores.
    std::string m_sentBytes;
};

class InviteClientTransaction : public ClientTransaction {
public:
    explicit InviteClientTransaction(TransactionContext* aContext);
    ~InviteClientTransaction() override;
    void sendRequest(Request& aRequest) override;
    void receiveResponse(Response& aResponse) override;
    void onTimerA() override;
    void onTimerB() override;
    void onTimerD() override;
    long getTimerAInterval() const { return m_timerAInterval; }

private:
    void deliver(Response& aResponse);
    long m_timerAInterval = 0;
    Request m_ack;
};

class InviteServerTransaction : public ServerTransaction {
public:
    explicit InviteServerTransaction(TransactionContext* aContext);
    ~InviteServerTransaction() override;
    void receiveRequest(Request& aRequest) override;
    void sendResponse(Response& aResponse) override;
    void onTimerG() override;
    void onTimerH() override;
    void onTimerI() override;
    // A reliable provisional response was resent for too long.
    void requestTimeout();

private:
    void resendLast();
    long m_timerGInterval = 0;
    NetAddress* m_pResponseAddress = nullptr;
};

class NonInviteClientTransaction : public ClientTransaction {
public:
    explicit NonInviteClientTransaction(TransactionContext* aContext);
    ~NonInviteClientTransaction() override;
    void sendRequest(Request& aRequest) override;
    void receiveResponse(Response& aResponse) override;
    void onTimerE() override;
    void onTimerF() override;
    void onTimerK() override;

private:
    long m_timerEInterval = 0;
};

class NonInviteServerTransaction : public ServerTransaction {
public:
    explicit NonInviteServerTransaction(TransactionContext* aContext);
    ~NonInviteServerTransaction() override;
    void receiveRequest(Request& aRequest) override;
    void sendResponse(Response& aResponse) override;
    void onTimerJ() override;

private:
    void resendLast();
};

// Names timer targets (transactions, reliable provisional responses) by serial number so
// that a timer callback can find its target, and its stack, only while the target lives.
class TimerTargets {
public:
    static uintptr_t add(void* aTarget, SipStack* aStack);
    static void remove(uintptr_t aSerial);
    static SipStack* stackOf(uintptr_t aSerial);
    static void* find(uintptr_t aSerial);
    // Forgets every target of a stack that goes away.
    static void removeStack(SipStack* aStack);
};

} // namespace com::kelvane::sip
