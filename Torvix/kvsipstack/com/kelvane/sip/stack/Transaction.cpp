/*
 * Runs the INVITE and non-INVITE transactions of SIP, client and server side, and the timers that
 * drive them. Messages enter through the send and receive methods, which change m_state, pass the
 * message to the context or the listener, and arm or cancel timers. An expiry comes back through
 * Transaction::fire, which turns a serial number into a live object under the stack's lock and
 * calls its onTimer method. A listener call or complete() may destroy the transaction in
 * mid-method, so code that continues afterwards copies m_serial first and looks it up again.
 * Default timer values come from one set shared through TransactionContext.
 */
#include "com/kelvane/sip/stack/Transaction.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

#include "com/kelvane/sip/stack/SipStack.h"
#include "com/kelvane/sip/stack/TransactionContext.h"

namespace com::kelvane::sip {

// ---- timer values

TransactionTimers::TransactionTimers(long aT1, long aT4) {
    put(T1_, aT1);
    put(T2_, 4000);
    put(T4_, aT4);
    put(A_, aT1);
    put(B_, 64 * aT1);
    put(C_, 180000);
    put(D_, 32000);
    put(E_, aT1);
    put(F_, 64 * aT1);
    put(G_, aT1);
    put(H_, 64 * aT1);
    put(I_, aT4);
    put(J_, 64 * aT1);
    put(K_, aT4);
}

// The caller's buffer must hold at least 512 bytes, since the size is assumed here and not passed
// in. Longer text is cut at 511 characters; a null buffer is left alone.
void TransactionTimers::toString(string8 aOut) const {
    if (aOut.isNull()) return;
    std::snprintf(aOut.toString(), 512,
                  "timers { T1=%ld, T2=%ld, T4=%ld, TimerA=%ld, TimerB=%ld, TimerC=%ld, TimerD=%ld, TimerE=%ld, "
                  "TimerF=%ld, TimerG=%ld, TimerH=%ld, TimerI=%ld, TimerJ=%ld, TimerK=%ld }",
                  get(T1_), get(T2_), get(T4_), get(A_), get(B_), get(C_), get(D_), get(E_), get(F_), get(G_),
                  get(H_), get(I_), get(J_), get(K_));
}

// ---- timer targets

namespace {
// What a serial number stands for. The stack is kept beside the target so that a callback can find
// which lock to take without touching the target, which may already be gone.
struct TargetEntry {
    void* target;
    SipStack* stack;
};
std::mutex& targetLock() {
    static std::mutex m;
    return m;
}
std::unordered_map<uintptr_t, TargetEntry>& targets() {
    static std::unordered_map<uintptr_t, TargetEntry> t;
    return t;
}
// Guarded by targetLock(). It is incremented before use, so the first serial is 1 and 0 stays free
// to mean no target.
uintptr_t nextSerial = 0;

TransactionTimers& timerSet() { return TransactionContext::m_TxnTimers; }
} // namespace

// Timers carry this number in place of a pointer. A callback that arrives after the object's
// destruction then finds no entry, even if a new object has the same address, because the new one
// has a new serial.
uintptr_t TimerTargets::add(void* aTarget, SipStack* aStack) {
    std::lock_guard<std::mutex> g(targetLock());
    uintptr_t serial = ++nextSerial;
    targets()[serial] = TargetEntry{aTarget, aStack};
    return serial;
}

void TimerTargets::remove(uintptr_t aSerial) {
    std::lock_guard<std::mutex> g(targetLock());
    targets().erase(aSerial);
}

// The registry lock is released on return, before fire takes the stack's lock. Holding it while
// waiting would deadlock with a thread that has the stack's lock and is destroying a transaction,
// which needs the registry lock in remove.
SipStack* TimerTargets::stackOf(uintptr_t aSerial) {
    std::lock_guard<std::mutex> g(targetLock());
    auto it = targets().find(aSerial);
    return it == targets().end() ? nullptr : it->second.stack;
}

// The pointer is only good while the caller holds the stack's lock, because the registry lock no
// longer protects it after the return.
void* TimerTargets::find(uintptr_t aSerial) {
    std::lock_guard<std::mutex> g(targetLock());
    auto it = targets().find(aSerial);
    return it == targets().end() ? nullptr : it->second.target;
}

// Entries stay in the map with a null stack, so that late callbacks stop in fire before they reach
// for a lock. Each entry is still erased by its own transaction's destructor.
void TimerTargets::removeStack(SipStack* aStack) {
    std::lock_guard<std::mutex> g(targetLock());
    for (auto& [serial, entry] : targets())
        if (entry.stack == aStack) entry.stack = nullptr;
}

// ---- base

std::atomic<int> Transaction::mObjectCount{0};

Transaction::Transaction(TransactionContext* aContext) : m_pContext(aContext) {
    // Without a context the entry has a null stack, and fire ignores the serial.
    m_serial = TimerTargets::add(this, aContext ? aContext->getSipStack() : nullptr);
    int n = ++mObjectCount;
    KV_TRACE("Transaction", "constructor this=%p count=%d", (void*)this, n);
}

Transaction::~Transaction() {
    int n = --mObjectCount;
    KV_TRACE("~Transaction", "destructor this=%p count=%d", (void*)this, n);
    // Timers are cancelled while m_pContext is still set, because the timer manager is reached
    // through it. cancelTimers covers only the current keys; the loop below takes the replaced
    // ones.
    cancelTimers();
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    TimerManager* tm = stack ? stack->getTimerManager() : nullptr;
    for (unsigned long& key : m_staleKeys) {
        if (key && tm) tm->cancelTimer(key);
        key = 0;
    }
    TimerTargets::remove(m_serial);
    m_pContext = nullptr;
    m_magic = 0;
}

// A null request falls through to the non-INVITE kind. The result is a plain new object that the
// caller has to take over.
Transaction* Transaction::createClientTransaction(Request& aRequest, TransactionContext* aContext) {
    if (!aRequest.isNull() && aRequest.get()->getMethod() == Method::INVITE)
        return new InviteClientTransaction(aContext);
    return new NonInviteClientTransaction(aContext);
}

Transaction* Transaction::createServerTransaction(Request& aRequest, TransactionContext* aContext) {
    if (!aRequest.isNull() && aRequest.get()->getMethod() == Method::INVITE)
        return new InviteServerTransaction(aContext);
    return new NonInviteServerTransaction(aContext);
}

namespace {
// Indexed by TransactionTimer, as are the two tables below, so the order must follow the enum from
// A to K. The traces rely on the same order when they build the letter: 'A' + 2 prints C.
void (*const kCallbacks[TIMER_COUNT])(void*) = {
    Transaction::handleTimerA, Transaction::handleTimerB, Transaction::handleTimerC, Transaction::handleTimerD,
    Transaction::handleTimerE, Transaction::handleTimerF, Transaction::handleTimerG, Transaction::handleTimerH,
    Transaction::handleTimerI, Transaction::handleTimerJ, Transaction::handleTimerK};
// A null entry means that arming this timer leaves no trace line.
char const* const kSetLog[TIMER_COUNT] = {"In setTimerA", "In setTimerB", nullptr, "In setTimerD", "In setTimerE",
                                          "In setTimerF", nullptr, nullptr, nullptr, nullptr, nullptr};
// What each timer does on a reliable transport: 0 arm, 1 skip, 2 end the transaction. J runs
// over TCP too: a repeat relayed by a stateless proxy still finds its answer.
int const kReliable[TIMER_COUNT] = {1, 0, 0, 2, 1, 0, 1, 0, 2, 0, 2};
} // namespace

// Arms a timer, with 0 standing for its default from the shared set. False means the transaction
// was ended here and may be destroyed, so the caller must not touch its members again. True does
// not prove that a timer runs: it is also returned when the timer is skipped on a reliable
// transport or there is no timer manager.
bool Transaction::setTimer(TransactionTimer aTimer, long aMs) {
    if (kSetLog[aTimer]) KV_TRACE("Transaction", "%s", kSetLog[aTimer]);
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    TimerManager* tm = stack ? stack->getTimerManager() : nullptr;
    if (!tm) return true;
    // m_pContext cannot be null here, since the timer manager was reached through it.
    if (m_pContext->isTransportReliable()) {
        if (kReliable[aTimer] == 1) return true;
        if (kReliable[aTimer] == 2) {
            complete();
            return false;
        }
    }
    if (aMs == 0) aMs = timerSet().timer(aTimer);
    if (m_timerKeys[aTimer]) rememberStale(tm, m_timerKeys[aTimer]);
    // The manager gets the serial, not the object's address; fire resolves it again when the timer
    // expires.
    m_timerKeys[aTimer] = tm->setTimer((int)aMs, kCallbacks[aTimer], (void*)m_serial);
    return true;
}

// Reached when a timer is armed while its previous key is still held, for example when a second
// final response to an INVITE arms G and H again.
void Transaction::rememberStale(TimerManager* aTimers, unsigned long aKey) {
    // The earlier timer keeps running; destruction cancels it with the rest. With every slot
    // taken, the oldest remembered one is cancelled now to make room.
    for (unsigned long& k : m_staleKeys)
        if (!k) {
            k = aKey;
            return;
        }
    aTimers->cancelTimer(m_staleKeys[0]);
    m_staleKeys[0] = aKey;
}

// Common entry of all timer callbacks, on the timer manager's thread. The order matters: find the
// stack, take its lock, and only then look up the transaction, because another thread may destroy
// it while this one waits for the lock.
void Transaction::fire(void* aArg, TransactionTimer aTimer) {
    uintptr_t serial = (uintptr_t)aArg;
    if (!serial) return;
    SipStack* stack = TimerTargets::stackOf(serial);
    if (!stack) return;
    std::lock_guard<std::recursive_mutex> guard(stack->getLock());
    Transaction* t = (Transaction*)TimerTargets::find(serial);
    if (!t || !t->isValid()) return;
    KV_TRACE("Transaction", "handleTimer%c transaction=%p", 'A' + (int)aTimer, (void*)t);
    // Cleared before the handler runs, because handlers such as onTimerA arm the same timer again,
    // and setTimer would otherwise file the expired key as one still running.
    t->m_timerKeys[aTimer] = 0;
    // The caller is the user's timer thread: nothing may escape to it.
    try {
        switch (aTimer) {
        case TimerA: t->onTimerA(); break;
        case TimerB: t->onTimerB(); break;
        case TimerC: t->onTimerC(); break;
        case TimerD: t->onTimerD(); break;
        case TimerE: t->onTimerE(); break;
        case TimerF: t->onTimerF(); break;
        case TimerG: t->onTimerG(); break;
        case TimerH: t->onTimerH(); break;
        case TimerI: t->onTimerI(); break;
        case TimerJ: t->onTimerJ(); break;
        case TimerK: t->onTimerK(); break;
        default: break;
        }
    } catch (SipException const& e) {
        KV_ERROR("Transaction", "timer %c: %s", 'A' + (int)aTimer, e.what());
    } catch (...) {
        KV_ERROR("Transaction", "timer %c: unexpected exception", 'A' + (int)aTimer);
    }
}

void Transaction::handleTimerA(void* a) { fire(a, TimerA); }
void Transaction::handleTimerB(void* a) { fire(a, TimerB); }
void Transaction::handleTimerC(void* a) { fire(a, TimerC); }
void Transaction::handleTimerD(void* a) { fire(a, TimerD); }
void Transaction::handleTimerE(void* a) { fire(a, TimerE); }
void Transaction::handleTimerF(void* a) { fire(a, TimerF); }
void Transaction::handleTimerG(void* a) { fire(a, TimerG); }
void Transaction::handleTimerH(void* a) { fire(a, TimerH); }
void Transaction::handleTimerI(void* a) { fire(a, TimerI); }
void Transaction::handleTimerJ(void* a) { fire(a, TimerJ); }
void Transaction::handleTimerK(void* a) { fire(a, TimerK); }

// Stops only the current key. An earlier timer of the same kind that setTimer moved to m_staleKeys
// goes on running.
void Transaction::cancelTimer(TransactionTimer aTimer) {
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    TimerManager* tm = stack ? stack->getTimerManager() : nullptr;
    if (!tm || !m_timerKeys[aTimer]) return;
    KV_TRACE("cancelTimer", "Canceling Timer%c key = %lx", 'A' + (int)aTimer, m_timerKeys[aTimer]);
    tm->cancelTimer(m_timerKeys[aTimer]);
    m_timerKeys[aTimer] = 0;
}

void Transaction::cancelTimers() {
    KV_TRACE("Transaction", "cancelTimers");
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    TimerManager* tm = stack ? stack->getTimerManager() : nullptr;
    if (!tm) return;
    for (unsigned long& key : m_timerKeys) {
        if (key) tm->cancelTimer(key);
        key = 0;
    }
}

void Transaction::sendToNetwork(Message& aMessage) {
    if (m_pContext) m_pContext->sendToNetwork(aMessage);
}

void Transaction::receivedRetransmission(Message& aMessage) {
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    IgnorableMessageListener* l = stack ? stack->getIgnorableMessageListener() : nullptr;
    if (l) l->receivedRetransmission(aMessage, m_pContext);
}

TransactionMap* Transaction::getTransactionMap() {
    SipStack* stack = m_pContext ? m_pContext->getSipStack() : nullptr;
    return stack ? stack->getTransactionManager()->getTransactionMap() : nullptr;
}

// The context may destroy this transaction in the call, so callers treat it as their last use of
// the object unless they check the serial.
void Transaction::complete() {
    if (m_pContext) m_pContext->transactionComplete(this);
}

void Transaction::reportTimeout() {
    TransactionListener* l = m_pContext ? m_pContext->getTransactionListener() : nullptr;
    if (l) l->requestTimeout(m_request, m_pContext);
}

// Ends a transaction whose repeat could not be sent: the user hears a timeout, then the context is
// told. Timers go first, since the handlers of E and G arm the next round before they send.
// Callers must return without using members, as the object may be gone.
void Transaction::resendFailed(char const* aWhy) {
    KV_ERROR("Transaction", "resend failed, ending transaction: %s", aWhy);
    cancelTimers();
    // Copied to the stack because the listener may delete the context, and this object with it,
    // during reportTimeout; m_serial could not be read after that.
    uintptr_t serial = m_serial;
    reportTimeout();
    if (TimerTargets::find(serial) == this) complete();
}

namespace {
// Whether a transaction is still alive after a call that may have destroyed it.
bool alive(Transaction* aTransaction, uintptr_t aSerial) { return TimerTargets::find(aSerial) == aTransaction; }
TransactionListener* listenerOf(TransactionContext* aContext) {
    return aContext ? aContext->getTransactionListener() : nullptr;
}
} // namespace

// ---- matching

bool ClientTransaction::matches(Message& aMessage) {
    if (m_request.isNull() || !aMessage.isResponse()) return false;
    CSeqHeader* cseq = aMessage.get()->getCSeqHeader(0);
    if (!cseq) return false;
    return cseq->getMethod() == m_request.get()->getMethod();
}

// The method and the flag are stored apart from the message because the non-INVITE server drops
// m_request once it has answered; matches() must still recognise a repeat after that.
void ServerTransaction::takeRequest(Request& aRequest) {
    m_request = aRequest;
    m_method = aRequest.get()->getMethod();
    m_hasRequest = true;
}

bool ServerTransaction::matches(Message& aMessage) {
    KV_TRACE("ServerTransaction", "checking for match");
    if (!m_hasRequest || aMessage.isNull() || aMessage.isResponse()) {
        KV_TRACE("ServerTransaction", "no match");
        return false;
    }
    Method m = aMessage.get()->getMethod();
    Method mine = m_method;
    if (m == mine) {
        KV_TRACE("ServerTransaction", "method matched");
        return true;
    }
    // An INVITE transaction also takes the ACK and CANCEL that belong to it. The reverse does not
    // hold: a transaction started by CANCEL matches only CANCEL.
    if (mine == Method::INVITE && (m == Method::ACK || m == Method::CANCEL)) {
        KV_TRACE("ServerTransaction", "matched %s to INVITE txn", m.toString());
        return true;
    }
    KV_TRACE("ServerTransaction", "no match");
    return false;
}

// ---- INVITE client

InviteClientTransaction::InviteClientTransaction(TransactionContext* aContext) : ClientTransaction(aContext) {
    m_state = CALLING;
    // -1 means no response yet. It counts as a non-2xx code when sendRequest handles an ACK.
    m_lastResponseCode = -1;
}

InviteClientTransaction::~InviteClientTransaction() { KV_TRACE("InviteClientTransaction", "deleted"); }

// The first call sends the request and starts A and B; after that only an ACK is accepted, and
// anything else throws.
void InviteClientTransaction::sendRequest(Request& aRequest) {
    if (m_request.isNull()) {
        m_request = aRequest;
        KV_TRACE("InviteClientTransaction", "sending request");
        m_timerAInterval = timerSet().T1();
        sendToNetwork(aRequest);
        setTimerA(0);
        setTimerB(0);
        return;
    }
    if (aRequest.isNull() || aRequest.get()->getMethod() != Method::ACK) {
        KV_ERROR("InviteClientTransaction", "sending duplicate requests on single TXN");
        throw SipException("InviteClientTransaction: sending duplicate requests on single TXN");
    }
    KV_TRACE("InviteClientTransaction", "sending ACK");
    // Kept so that receiveResponse can send it again when the peer repeats its final response.
    m_ack = aRequest;
    sendToNetwork(aRequest);
    if (m_lastResponseCode < 200 || m_lastResponseCode > 299) {
        // Waits on D for repeats of the failure response. On a reliable transport setTimer ends
        // the transaction at once, so nothing may follow but the return.
        setTimerD(0);
        return;
    }
    KV_TRACE("InviteClientTransaction", "2xx response received");
    complete();
}

void InviteClientTransaction::deliver(Response& aResponse) {
    TransactionListener* l = listenerOf(m_pContext);
    if (!l) return;
    KV_TRACE("InviteClientTransaction", "delivering %ld response to listener", aResponse.get()->getStatusCode());
    l->receivedResponse(aResponse, m_pContext);
}

void InviteClientTransaction::receiveResponse(Response& aResponse) {
    long code = aResponse.get()->getStatusCode();
    // The old state is saved because it is what tells a first failure response from a repeat
    // further down.
    int before = m_state;
    // Must be set before the listener runs: it may send the ACK from inside the callback, and
    // sendRequest reads this code to choose between timer D and ending at once.
    m_lastResponseCode = code;
    cancelTimerA();
    cancelTimerB();
    if (code < 200) {
        KV_TRACE("InviteClientTransaction", "received provisonal response %ld Cancel timerB, state->proceeding", code);
        m_state = PROCEEDING;
        deliver(aResponse);
        return;
    }
    if (code < 300) {
        uintptr_t serial = m_serial;
        deliver(aResponse);
        KV_TRACE("InviteClientTransaction", "received final response %ld , state->terminated", code);
        // The listener may have ended the transaction (an ACK sent on this context).
        if (alive(this, serial)) complete();
        return;
    }
    KV_TRACE("InviteClientTransaction", "received final response %ld , state->completed", code);
    m_state = COMPLETED;
    // A repeated failure response is answered with the stored ACK and not delivered again. If the
    // user has not sent an ACK yet, the repeat is just dropped.
    if (before == COMPLETED) {
        if (!m_ack.isNull()) sendToNetwork(m_ack);
        KV_TRACE("InviteClientTransaction", "ignoring %ld response as retransmission", code);
        return;
    }
    deliver(aResponse);
}

void InviteClientTransaction::onTimerA() {
    KV_TRACE("InviteClientTransaction", " timerA fired");
    try {
        sendToNetwork(m_request);
    } catch (SipException const& e) {
        resendFailed(e.what());
        return;
    } catch (...) {
        resendFailed("send failed");
        return;
    }
    // The wait doubles up to T2. With T1 = 500 and T2 = 4000 the gaps are 500, 1000, 2000, 4000,
    // 4000, until a response cancels A or timer B ends the transaction.
    long next = m_timerAInterval * 2;
    long t2 = timerSet().T2();
    m_timerAInterval = next > t2 ? t2 : next;
    setTimerA(m_timerAInterval);
}

void InviteClientTransaction::onTimerB() {
    KV_TRACE("InviteClientTransaction", " TimerB fired");
    uintptr_t serial = m_serial;
    reportTimeout();
    if (alive(this, serial)) complete();
}

void InviteClientTransaction::onTimerD() {
    KV_TRACE("InviteClientTransaction", "TimerD fired");
    complete();
}

// ---- INVITE server

InviteServerTransaction::InviteServerTransaction(TransactionContext* aContext) : ServerTransaction(aContext) {
    m_state = PROCEEDING;
}

InviteServerTransaction::~InviteServerTransaction() {
    KV_TRACE("InviteServerTransaction", "deleted");
    delete m_pResponseAddress;
}

// Restores the address of the first answer before sending, because the destination is held by the
// context and may have been changed since.
void InviteServerTransaction::resendLast() {
    if (m_response.isNull()) return;
    if (m_pResponseAddress && m_pContext) m_pContext->setDestinationAddress(*m_pResponseAddress);
    sendToNetwork(m_response);
}

void InviteServerTransaction::receiveRequest(Request& aRequest) {
    if (aRequest.isNull() || !aRequest.get()->getCSeqHeader(0)) return;
    TransactionListener* l = listenerOf(m_pContext);
    if (!m_hasRequest) {
        m_state = PROCEEDING;
        takeRequest(aRequest);
        ViaHeader* via = aRequest.get()->getViaHeader(0);
        if (!via) return;
        if (m_pContext) {
            // The destination is set before the listener is called, since the listener may answer
            // from inside the callback. A Via without a port gives 0 here and becomes 5060.
            long port = via->getPort();
            m_pContext->setDestinationAddress(via->getHost(), port ? port : 5060, via->getTransport());
        }
        if (l) l->receivedRequest(aRequest, m_pContext);
        return;
    }
    KV_TRACE("InviteServerTransaction", "receiveRequest:m_state=%x", m_state);
    Method m = aRequest.get()->getMethod();
    if (m == Method::ACK) {
        if (m_state != COMPLETED && m_state != CONFIRMED) {
            KV_TRACE("InviteServerTransaction", "receive ACK in wrong state");
            return;
        }
        m_state = CONFIRMED;
        cancelTimerG();
        cancelTimerH();
        uintptr_t serial = m_serial;
        if (l) l->receivedRequest(aRequest, m_pContext);
        if (alive(this, serial)) setTimerI(0);
        return;
    }
    // These go to the listener without changing the INVITE's state or its stored response.
    if (m == Method::CANCEL || m == Method::PRACK) {
        if (l) l->receivedRequest(aRequest, m_pContext);
        return;
    }
    // What remains is a repeat of the INVITE: the latest stored response, provisional or final,
    // goes out again, and the user's main listener is not called.
    uintptr_t serial = m_serial;
    resendLast();
    if (alive(this, serial)) receivedRetransmission(aRequest);
}

void InviteServerTransaction::sendResponse(Response& aResponse) {
    if (aResponse.isNull()) return;
    CSeqHeader* cseq = aResponse.get()->getCSeqHeader(0);
    if (!cseq) return;
    long code = aResponse.get()->getStatusCode();
    // The method comes from the response's CSeq, because answers to a CANCEL or PRACK pass through
    // this transaction as well. Only an answer to the INVITE may replace m_response or start
    // timers G and H.
    Method method = cseq->getMethod();
    if (method == Method::INVITE && m_pContext) {
        if (code >= 200 && code <= 299) {
            string8 id = aResponse.get()->getDialogId(0);
            KV_TRACE("InviteServerTransaction", "Storing dialogId <%s>", id.isNull() ? "" : id.toString());
            string8 current = m_pContext->getDialogId();
            // A different earlier dialog id is cleared before the new one is set and indexed. A
            // null id equals nothing in keyEquals, so it also clears the old one, and then nothing
            // is stored in the map.
            if (!current.isNull() && !keyEquals(current, id)) {
                KV_TRACE("InviteServerTransaction", "Clearing dialogId <%s>", current.toString());
                m_pContext->clearDialogId();
            }
            m_pContext->setDialogId(id);
            TransactionMap* map = getTransactionMap();
            if (map && !m_pContext->getDialogId().isNull())
                map->storeByDialogId(m_pContext->getDialogId(), m_pContext);
            m_state = COMPLETED;
        }
        // Taken once, at the first answer to the INVITE, and owned by this transaction; resendLast
        // uses it for every repeat.
        if (!m_pResponseAddress && m_pContext->getDestinationAddress()) {
            NetAddress* d = m_pContext->getDestinationAddress();
            m_pResponseAddress = new NetAddress(d->getHost(), d->getPort(), d->getTransport(), m_pContext);
        }
        KV_TRACE("InviteServerTransaction", "sent response to INVITE transaction: code = %ld", code);
        m_response = aResponse;
    }
    sendToNetwork(aResponse);
    if (method == Method::CANCEL) {
        KV_TRACE("InviteServerTransaction", "sent response to CANCEL transaction");
        return;
    }
    if (method == Method::PRACK) {
        KV_TRACE("InviteServerTransaction", "sent response to PRACK transaction");
        return;
    }
    // A provisional answer starts no timer. It stays in m_response to answer a repeated INVITE.
    if (code < 200) return;
    if (code < 300) {
        // The 2xx is resent on G until the ACK comes (RFC 3261 13.3.1.4); H gives up on it.
        KV_TRACE("InviteServerTransaction", "Final response %ld sent, starting TimerH", code);
        // This is the base that onTimerG doubles. Neither G nor H can end the transaction inside
        // setTimer, so no check is needed between the calls; on a reliable transport G is skipped
        // and only H runs.
        m_timerGInterval = timerSet().T1();
        setTimerG(0);
        setTimerH(0);
        return;
    }
    m_state = COMPLETED;
    KV_TRACE("InviteServerTransaction", "Final response %ld sent, entering completed state", code);
    m_timerGInterval = timerSet().T1();
    setTimerG(0);
    setTimerH(0);
}

void InviteServerTransaction::onTimerG() {
    // Can happen although the ACK cancelled G: a key replaced by a second final response is not
    // covered by cancelTimerG and may still expire. The same holds for H.
    if (m_state == CONFIRMED) {
        KV_ERROR("InviteServerTransaction", "ACK is already received. So ignoring TimerG expiry");
        return;
    }
    long next = m_timerGInterval * 2;
    long t2 = timerSet().T2();
    m_timerGInterval = next > t2 ? t2 : next;
    // Armed before the resend, which may end the transaction when it fails; resendFailed then
    // cancels this new timer.
    setTimerG(m_timerGInterval);
    KV_TRACE("InviteServerTransaction", "TimerG fired with next value of %ld", m_timerGInterval);
    if (m_response.isNull()) return;
    KV_TRACE("InviteServerTransaction", "resending response");
    try {
        resendLast();
    } catch (SipException const& e) {
        resendFailed(e.what());
    } catch (...) {
        resendFailed("send failed");
    }
}

void InviteServerTransaction::onTimerH() {
    KV_TRACE("InviteServerTransaction", "TimerH fired");
    if (m_state == CONFIRMED) {
        KV_ERROR("InviteServerTransaction", "ACK is already received. So ignoring TimerH expiry");
        return;
    }
    uintptr_t serial = m_serial;
    reportTimeout();
    if (alive(this, serial)) complete();
}

void InviteServerTransaction::onTimerI() {
    KV_TRACE("InviteServerTransaction", "TimerI fired");
    complete();
}

void InviteServerTransaction::requestTimeout() {
    KV_TRACE("InviteServerTransaction", "requestTimeout is called");
    reportTimeout();
}

// ---- non-INVITE client

NonInviteClientTransaction::NonInviteClientTransaction(TransactionContext* aContext) : ClientTransaction(aContext) {
    m_state = TRYING;
}

NonInviteClientTransaction::~NonInviteClientTransaction() { KV_TRACE("NonInviteClientTransaction", "deleted"); }

void NonInviteClientTransaction::sendRequest(Request& aRequest) {
    // A second request is ignored here, whereas the INVITE client throws.
    if (!m_request.isNull()) {
        KV_TRACE("NonInviteClientTransaction", "request already sent");
        return;
    }
    KV_TRACE("NonInviteClientTransaction", "storing request and setting timers");
    m_request = aRequest;
    m_timerEInterval = timerSet().timer(TimerE);
    // Both timers run before the send, so they are already armed if the send throws to the caller.
    setTimerE(0);
    setTimerF(0);
    sendToNetwork(aRequest);
}

void NonInviteClientTransaction::receiveResponse(Response& aResponse) {
    long code = aResponse.get()->getStatusCode();
    m_lastResponseCode = code;
    KV_TRACE("NonInviteClientTransaction", "received %ld response", code);
    // Once a final response has been taken, later ones are dropped without reaching the listener;
    // timer K keeps the transaction around to absorb them.
    if (m_state == COMPLETED) return;
    uintptr_t serial = m_serial;
    TransactionListener* l = listenerOf(m_pContext);
    if (l) l->receivedResponse(aResponse, m_pContext);
    // A provisional response leaves the state and timers E and F alone, so the request goes on
    // being repeated until a final one arrives.
    if (code < 200 || !alive(this, serial)) return;
    KV_TRACE("NonInviteClientTransaction", "received final response");
    m_state = COMPLETED;
    cancelTimers();
    // Must follow cancelTimers, which would cancel K too, and must be last, because a reliable
    // transport ends the transaction here.
    setTimerK(0);
}

void NonInviteClientTransaction::onTimerE() {
    KV_TRACE("NonInviteClientTransaction", "TimerE fired");
    if (m_request.isNull()) return;
    // Same doubling as timer A: from 500 with T2 = 4000 the next waits are 1000, 2000, 4000, 4000.
    long next = m_timerEInterval * 2;
    long t2 = timerSet().T2();
    m_timerEInterval = next > t2 ? t2 : next;
    KV_TRACE("NonInviteClientTransaction", "next TimerE set to %ld", m_timerEInterval);
    setTimerE(m_timerEInterval);
    try {
        sendToNetwork(m_request);
    } catch (SipException const& e) {
        resendFailed(e.what());
    } catch (...) {
        resendFailed("send failed");
    }
}

void NonInviteClientTransaction::onTimerF() {
    KV_TRACE("NonInviteClientTransaction", "TimerF fired");
    if (!m_pContext) return;
    uintptr_t serial = m_serial;
    reportTimeout();
    if (alive(this, serial)) complete();
}

void NonInviteClientTransaction::onTimerK() {
    KV_TRACE("NonInviteClientTransaction", "TimerK fired");
    complete();
}

// ---- non-INVITE server

NonInviteServerTransaction::NonInviteServerTransaction(TransactionContext* aContext) : ServerTransaction(aContext) {
    m_state = TRYING;
}

NonInviteServerTransaction::~NonInviteServerTransaction() { KV_TRACE("NonInviteServerTransaction", "deleted"); }

// The saved bytes win over m_response. They exist only after a final answer of the main
// transaction, whose messages have been dropped.
void NonInviteServerTransaction::resendLast() {
    if (!m_sentBytes.empty()) {
        KV_TRACE("NonInviteServerTransaction", "resending response");
        m_pContext->resendBytes(m_sentBytes);
        return;
    }
    if (m_response.isNull()) {
        KV_TRACE("NonInviteServerTransaction", "no response to resend");
        return;
    }
    KV_TRACE("NonInviteServerTransaction", "resending response");
    sendToNetwork(m_response);
}

void NonInviteServerTransaction::receiveRequest(Request& aRequest) {
    uintptr_t serial = m_serial;
    if (!m_hasRequest) {
        takeRequest(aRequest);
        // The state has left TRYING if an answer was sent before the request was handed in. The
        // request is then treated like a repeat: the answer goes out and the listener is not asked
        // again.
        if (m_state == TRYING) {
            TransactionListener* l = listenerOf(m_pContext);
            if (l) l->receivedRequest(aRequest, m_pContext);
            return;
        }
    } else {
        KV_TRACE("NonInviteServerTransaction", "recieved retransmission");
    }
    resendLast();
    if (alive(this, serial)) receivedRetransmission(aRequest);
}

void NonInviteServerTransaction::sendResponse(Response& aResponse) {
    long code = aResponse.get()->getStatusCode();
    // The main transaction, once answered for good, keeps only what a repeat of its request needs:
    // the bytes of its answer (a few hundred) in place of two messages of some 20 KB each. A PRACK's
    // is read again by its CSeq and keeps its messages.
    if (code >= 200 && m_pContext && m_pContext->getMainTransaction() == this) {
        m_pContext->sendToNetwork(aResponse, m_sentBytes);
        // Dropped only after the send, so a send that throws leaves both messages in place.
        // Repeats are still matched through m_method and m_hasRequest.
        m_response = Response();
        m_request = Request();
    } else {
        sendToNetwork(aResponse);
        m_response = aResponse;
        // Cleared because resendLast prefers the bytes and would otherwise repeat an older answer.
        m_sentBytes.clear();
    }
    if (code >= 200) {
        // A second final answer is sent and stored, but J keeps its first deadline and the context
        // is not noted again.
        if (m_state == COMPLETED) return;
        m_state = COMPLETED;
        // Read before arming, because a false result from the timer call means this object may no
        // longer exist.
        TransactionContext* context = m_pContext;
        // Whatever its transport, an answer kept only for repeats gives way when the requests of
        // peers fill their share of the map.
        if (setTimerJ(0) && context)
            if (SipStack* stack = context->getSipStack()) stack->getTransactionManager()->noteLingering(context);
        return;
    }
    m_state = PROCEEDING;
}

void NonInviteServerTransaction::onTimerJ() {
    KV_TRACE("NonInviteServerTransaction", "TimerJ fired");
    complete();
}

} // namespace com::kelvane::sip
