#include "com/kelvane/sip/stack/TransactionContext.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/stack/SipStack.h"

namespace com::kelvane::sip {

std::atomic<int> TransactionContext::mObjectCount{0};
TransactionTimers TransactionContext::m_TxnTimers(500, 5000);

namespace {
unsigned long microsSince(std::chrono::steady_clock::time_point aStart) {
    return (unsigned long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                                aStart)
        .count();
}
bool has100rel(Message& aMessage) {
    RequireHeader* req = aMessage.get()->getRequireHeader(0);
    return req && req->getOptionTag().has(0);
}
void raise(char const* aWhere, char const* aText) {
    KV_ERROR(aWhere, "%s", aText);
    throw SipException(aText);
}
} // namespace

TransactionContext::TransactionContext() : RStoreBase(256) {
    int n = ++mObjectCount;
    KV_TRACE("TransactionContext", "count=%d constructor this=%p", n, (void*)this);
}

TransactionContext::~TransactionContext() {
    int n = --mObjectCount;
    KV_TRACE("TransactionContext", "count=%d destructor this=%p  used %ld bytes for strings", n, (void*)this,
             getLength());
    // A context may be deleted from any thread: its stack's lock keeps the map and the
    // timer callbacks away while it goes.
    std::unique_lock<std::recursive_mutex> guard;
    if (m_pStack) {
        guard = std::unique_lock<std::recursive_mutex>(m_pStack->getLock());
        m_pStack->getTransactionManager()->deleteTransaction(this);
    }
    delete m_pDestination;
    delete m_pSource;
    delete m_pTransaction;
    delete m_pCancel;
    while (m_pPracks) {
        Transaction* t = m_pPracks;
        m_pPracks = t->getNext();
        KV_TRACE("TransactionContext", "deleting PRACK transaction at %p", (void*)t);
        delete t;
    }
    while (m_pRPRs) {
        RPR* r = m_pRPRs;
        m_pRPRs = r->getNext();
        KV_TRACE("TransactionContext", "deleting RPR at %p", (void*)r);
        delete r;
    }
    m_pDestination = m_pSource = nullptr;
    m_pTransaction = m_pCancel = nullptr;
    m_pStack = nullptr;
    m_pAppData = nullptr;
    m_transactionKey = string8();
    std::free(m_pLastToTag);
    m_pLastToTag = nullptr;
}

void TransactionContext::setDestinationAddress(char const* aHost, long aPort, Transport aTransport) {
    NetAddress* d = m_pDestination;
    if (d && aHost && d->getPort() == aPort && d->getTransport() == aTransport && d->getHost().equals(aHost)) return;
    m_pDestination = new NetAddress(aHost, aPort, aTransport, this);
    delete d;
}

void TransactionContext::setDestinationAddress(NetAddress const& aAddress) {
    setDestinationAddress(aAddress.getHost(), aAddress.getPort(), aAddress.getTransport());
}

void TransactionContext::setSourceAddress(NetAddress const& aAddress) {
    NetAddress* s = m_pSource;
    // Every routed message records its source; repeated sources reuse the stored text.
    if (s && s->getHost().equals(aAddress.getHost())) {
        s->setPort(aAddress.getPort());
        s->setTransport(aAddress.getTransport());
        s->setApplicationData(aAddress.getApplicationData());
        return;
    }
    m_pSource = new NetAddress(aAddress.getHost(), aAddress.getPort(), aAddress.getTransport(), this);
    if (m_pSource) m_pSource->setApplicationData(aAddress.getApplicationData());
    delete s;
}

bool TransactionContext::isTransportReliable() const {
    return !(m_pDestination && m_pDestination->getTransport() == Transport::UDP);
}

bool TransactionContext::matches(Message& aMessage) {
    if (m_pTransaction && m_pTransaction->matches(aMessage)) return true;
    return m_pCancel && m_pCancel->matches(aMessage);
}

void TransactionContext::complete() {
    if (m_pStack) m_pStack->getTransactionManager()->transactionComplete(this);
}

// ---- sending

void TransactionContext::sendRequest(Request& aRequest) {
    static char const* const where = "TransactionContext::sendRequest";
    if (aRequest.isNull()) return;
    Method method = aRequest.get()->getMethod();
    if (!m_pTransaction) {
        if (method == Method::ACK) {
            sendToNetwork(aRequest);
            complete();
            return;
        }
        if (m_pStack && !m_pStack->getTransactionManager()->makeRoomFor(aRequest)) raise(where, "transaction map full");
        m_pTransaction = Transaction::createClientTransaction(aRequest, this);
        if (m_pStack) m_pStack->getTransactionManager()->storeTransaction(aRequest, this);
        static_cast<ClientTransaction*>(m_pTransaction)->sendRequest(aRequest);
        return;
    }
    if (!m_pTransaction->isClientTransaction()) raise(where, "sending request on non-client TXN");
    ClientTransaction* main = static_cast<ClientTransaction*>(m_pTransaction);
    KV_TRACE(where, "original txn was %s",
             main->getRequest().isNull() ? "" : main->getRequest().get()->getMethod().toString());
    if (method == Method::CANCEL) {
        long code = main->getLastResponseCode();
        if (code < 0 || code > 199) raise(where, "sending CANCEL without prov. response, or after final response");
        KV_TRACE(where, "creating new CANCEL client transaction");
        // A second CANCEL replaces the first; the earlier one is finished with.
        delete m_pCancel;
        m_pCancel = Transaction::createClientTransaction(aRequest, this);
        static_cast<ClientTransaction*>(m_pCancel)->sendRequest(aRequest);
        return;
    }
    if (method == Method::ACK) {
        main->sendRequest(aRequest);
        return;
    }
    if (method == Method::PRACK) {
        KV_TRACE(where, "creating PRACK transaction");
        Transaction* t = Transaction::createClientTransaction(aRequest, this);
        t->setNext(m_pPracks);
        m_pPracks = t;
        string8 id = aRequest.get()->getDialogId(1);
        if (!keyEquals(id, m_dialogId)) clearDialogId();
        setDialogId(id);
        TransactionMap* map = m_pStack ? m_pStack->getTransactionManager()->getTransactionMap() : nullptr;
        if (map && !m_dialogId.isNull()) map->storeByDialogId(m_dialogId, this);
        static_cast<ClientTransaction*>(t)->sendRequest(aRequest);
        KV_TRACE(where, "PRACK dialog=%s", m_dialogId.isNull() ? "" : m_dialogId.toString());
        return;
    }
    raise(where, "Attempt to send request other than ACK/CANCEL/PRACK on INVITE TXN");
}

void TransactionContext::sendResponse(Response& aResponse) {
    static char const* const where = "TransactionContext::sendResponse";
    if (!m_pTransaction) {
        KV_ERROR(where, "context missing transaction");
        throw SipException("sendResponse: context missing transaction");
    }
    if (aResponse.isNull()) return;
    CSeqHeader* cseq = aResponse.get()->getCSeqHeader(0);
    if (!cseq) return;
    Method method = cseq->getMethod();
    if (method == Method::CANCEL && m_pCancel) {
        if (m_pCancel->isClientTransaction()) {
            KV_ERROR(where, "invoked on CANCEL client txn");
            throw SipException("sending response on CANCEL client txn");
        }
        static_cast<ServerTransaction*>(m_pCancel)->sendResponse(aResponse);
        return;
    }
    if (method == Method::PRACK) {
        Transaction* t = findPrackServerTxn(aResponse);
        if (t) static_cast<ServerTransaction*>(t)->sendResponse(aResponse);
        return;
    }
    if (!m_pTransaction->isServerTransaction()) {
        KV_ERROR(where, "invoked on client transaction");
        throw SipException("sendResponse: invoked on client transaction");
    }
    if (aResponse.get()->getStatusCode() > 199) cancelRPRTimers();
    if (aResponse.get()->getRequireHeader(0)) {
        KV_TRACE(where, "response has requires header, checking for RPR");
        if (has100rel(aResponse)) {
            KV_TRACE(where, "Reliable response required, creating RPR object");
            long t1 = m_TxnTimers.T1();
            RPR* rpr = new RPR(aResponse, t1, this);
            if (!rpr) {
                KV_ERROR(where, "Cannot create RPR");
                return;
            }
            TimerManager* tm = m_pStack ? m_pStack->getTimerManager() : nullptr;
            if (tm) rpr->setTimerKey(tm->setTimer((int)t1, handleTimer, rpr->timerArgument()));
            rpr->setNext(m_pRPRs);
            m_pRPRs = rpr;
            rpr->setDialogId(aResponse.get()->getDialogId(0));
            TransactionMap* map = m_pStack ? m_pStack->getTransactionManager()->getTransactionMap() : nullptr;
            if (map && !rpr->getDialogId().isNull()) map->storeByDialogId(rpr->getDialogId(), this);
        }
    }
    static_cast<ServerTransaction*>(m_pTransaction)->sendResponse(aResponse);
}

void TransactionContext::sendToNetwork(Message& aMessage) {
    static char const* const where = "TransactionContext::sendToNetwork";
    auto start = std::chrono::steady_clock::now();
    KV_TRACE(where, "sendToNetwork invoked");
    if (!m_pDestination) throw SipException("sendToNetwork: context missing destination address");
    NetworkInterface* net = m_pStack ? m_pStack->getNetworkInterface() : nullptr;
    if (!net) raise(where, "sendToNetwork: no network or transport manager set");
    char frame[3000];
    Builder out(frame, sizeof frame);
    aMessage.get()->Build(&out);
    long size = out.getLength();
    long prev = MaxBuildMessage.load(std::memory_order_relaxed);
    while (size > prev && !MaxBuildMessage.compare_exchange_weak(prev, size)) {
    }
    unsigned long built = microsSince(start);
    auto sendStart = std::chrono::steady_clock::now();
    send(out.getBuffer(), (unsigned long)size);
    KV_TRACE(where, "Build Message Size=%ld bytes (max=%ld) Build-Time=%lu us Send-Time=%lu us", size,
             MaxBuildMessage.load(std::memory_order_relaxed), built, microsSince(sendStart));
}

void TransactionContext::sendToNetwork(Message& aMessage, std::string& aSent) {
    static char const* const where = "TransactionContext::sendToNetwork";
    if (!m_pDestination) throw SipException("sendToNetwork: context missing destination address");
    if (!m_pStack || !m_pStack->getNetworkInterface()) raise(where, "sendToNetwork: no network or transport manager set");
    char frame[3000];
    Builder out(frame, sizeof frame);
    aMessage.get()->Build(&out);
    aSent.assign(out.getBuffer() ? out.getBuffer() : "", (size_t)out.getLength());
    send(aSent.data(), (unsigned long)aSent.size());
}

void TransactionContext::resendBytes(std::string const& aBytes) {
    if (!m_pDestination) throw SipException("sendToNetwork: context missing destination address");
    if (!m_pStack || !m_pStack->getNetworkInterface())
        raise("TransactionContext::sendToNetwork", "sendToNetwork: no network or transport manager set");
    send(aBytes.data(), (unsigned long)aBytes.size());
}

void TransactionContext::send(char const* aBytes, unsigned long aSize) {
    m_pDestination->setApplicationData(m_pAppData);
    // The network interface takes the text as writable, but only reads it.
    m_pStack->getNetworkInterface()->sendToNetwork(const_cast<char*>(aBytes), aSize, *m_pDestination);
}

// ---- receiving

void TransactionContext::receiveResponse(Response& aResponse) {
    static char const* const where = "TransactionContext::receiveResponse";
    if (aResponse.isNull()) return;
    _Message* m = aResponse.get();
    CSeqHeader* cseq = m->getCSeqHeader(0);
    if (!cseq) return;
    Method method = cseq->getMethod();
    if (method == Method::CANCEL) {
        if (!m_pCancel) raise(where, "received CANCEL response without a CANCEL TXN");
        if (m_pCancel->isServerTransaction()) raise(where, "received response for server transaction");
        static_cast<ClientTransaction*>(m_pCancel)->receiveResponse(aResponse);
        return;
    }
    if (method == Method::PRACK) {
        for (Transaction* t = m_pPracks; t; t = t->getNext()) {
            if (t->isClientTransaction()) {
                static_cast<ClientTransaction*>(t)->receiveResponse(aResponse);
                return;
            }
        }
        IgnorableMessageListener* l = m_pStack ? m_pStack->getIgnorableMessageListener() : nullptr;
        if (l) {
            NetAddress empty;
            l->receivedStrayMessage(aResponse, m_pSource ? *m_pSource : empty);
        }
        return;
    }
    if (!m_pTransaction || m_pTransaction->isServerTransaction()) raise(where, "received response on non-client TXN");
    if (has100rel(aResponse)) {
        RSeqHeader* rseq = m->getRSeqHeader(0);
        if (!rseq) {
            KV_ERROR(where, "Missing RSeq Header in Reliable provisional response");
            return;
        }
        KV_TRACE(where, "Reliable provisional response received");
        long code = m->getStatusCode();
        long seq = (long)rseq->getSequenceNumber();
        ToHeader* to = m->getToHeader(0);
        char const* tag = to ? (char const*)to->getTag() : nullptr;
        if (to && !tag) KV_ERROR(where, "Missing To tag in Reliable provisional response");
        bool sameTag = (tag && m_pLastToTag && ::strcasecmp(tag, m_pLastToTag) == 0) || (!tag && !m_pLastToTag);
        if (code == m_lastRPRCode && seq == m_lastRSeq && sameTag) {
            KV_TRACE(where, "received retransmission of previous RPR");
            return;
        }
        m_lastRPRCode = code;
        m_lastRSeq = seq;
        if (tag && !sameTag) {
            std::free(m_pLastToTag);
            m_pLastToTag = ::strdup(tag);
        }
    }
    static_cast<ClientTransaction*>(m_pTransaction)->receiveResponse(aResponse);
}

void TransactionContext::invokeTransaction(Message& aMessage) {
    static char const* const where = "TransactionContext::invokeTransaction";
    if (aMessage.isNull()) return;
    if (aMessage.isResponse()) {
        if (!m_pTransaction) raise(where, "TransactionContext::invokeTransaction missing transaction");
        if (m_pTransaction->isServerTransaction())
            raise(where, "invokeTransaction: received response for a Server Transaction");
        Response r(aMessage);
        static_cast<ClientTransaction*>(m_pTransaction)->receiveResponse(r);
        return;
    }
    Request request(aMessage);
    if (!m_pTransaction) {
        m_pTransaction = Transaction::createServerTransaction(request, this);
        if (m_pStack)
            m_pStack->getTransactionManager()->storeTransaction(request, this);
        else
            KV_ERROR(where, "received a Method, but no transaction exists");
    }
    Method method = request.get()->getMethod();
    if (method == Method::CANCEL) {
        if (!m_pCancel) {
            KV_TRACE(where, "creating new CANCEL server transaction");
            m_pCancel = Transaction::createServerTransaction(request, this);
        }
        if (m_pCancel->isClientTransaction()) raise(where, "received request for CANCEL client transaction");
        static_cast<ServerTransaction*>(m_pCancel)->receiveRequest(request);
        return;
    }
    if (method == Method::PRACK) {
        KV_TRACE(where, "checking PRACK for matching RPR");
        RPR* match = nullptr;
        for (RPR* r = m_pRPRs; r; r = r->getNext())
            if (r->matches(request)) {
                match = r;
                break;
            }
        if (!match) {
            IgnorableMessageListener* l = m_pStack ? m_pStack->getIgnorableMessageListener() : nullptr;
            if (l) {
                NetAddress empty;
                l->receivedStrayMessage(request, m_pSource ? *m_pSource : empty);
            }
            return;
        }
        KV_TRACE(where, "found matching RPR, canceling timer");
        TimerManager* tm = m_pStack ? m_pStack->getTimerManager() : nullptr;
        if (tm && match->getTimerKey()) tm->cancelTimer(match->getTimerKey());
        match->setTimerKey(0);
        unlinkRPR(match);
        delete match;
        Transaction* t = findPrackServerTxn(request);
        if (t) {
            KV_TRACE(where, "delivering request to existing PRACK TXN");
        } else {
            t = Transaction::createServerTransaction(request, this);
            t->setNext(m_pPracks);
            m_pPracks = t;
            KV_TRACE(where, "created new PRACK TXN");
        }
        static_cast<ServerTransaction*>(t)->receiveRequest(request);
        return;
    }
    if (m_pTransaction->isClientTransaction()) raise("invokeTransaction", "received request for a Client Transaction");
    static_cast<ServerTransaction*>(m_pTransaction)->receiveRequest(request);
}

Transaction* TransactionContext::findPrackServerTxn(Request& aRequest) {
    for (Transaction* t = m_pPracks; t; t = t->getNext())
        if (t->matches(aRequest)) return t->isServerTransaction() ? t : nullptr;
    return nullptr;
}

Transaction* TransactionContext::findPrackServerTxn(Response& aResponse) {
    CSeqHeader* cseq = aResponse.isNull() ? nullptr : aResponse.get()->getCSeqHeader(0);
    if (!cseq) return nullptr;
    for (Transaction* t = m_pPracks; t; t = t->getNext()) {
        Request r = t->getRequest();
        CSeqHeader* mine = r.isNull() ? nullptr : r.get()->getCSeqHeader(0);
        if (!mine) return nullptr;
        if (mine->getSequenceNumber() == cseq->getSequenceNumber()) return t->isServerTransaction() ? t : nullptr;
    }
    return nullptr;
}

// ---- completion and timers

void TransactionContext::transactionComplete(Transaction* aTransaction) {
    static char const* const where = "TransactionContext::transactionComplete";
    KV_TRACE(where, "invoked");
    if (!aTransaction || !aTransaction->isValid()) {
        KV_ERROR(where, "pTransaction is invalid");
        return;
    }
    if (aTransaction == m_pTransaction) {
        KV_TRACE(where, "deleting %s transaction", aTransaction->isClientTransaction() ? "CLIENT" : "SERVER");
        aTransaction->cancelTimers();
        clearDialogId();
        delete aTransaction;
        m_pTransaction = nullptr;
    } else if (aTransaction == m_pCancel) {
        KV_TRACE(where, "deleting CANCEL transaction");
        aTransaction->cancelTimers();
        delete aTransaction;
        m_pCancel = nullptr;
    } else {
        KV_TRACE(where, "checking for PRACK transaction");
        Transaction* prev = nullptr;
        for (Transaction* t = m_pPracks; t; prev = t, t = t->getNext()) {
            if (!t->isValid()) {
                KV_ERROR(where, "invalid PRACK transaction");
                break;
            }
            if (t == aTransaction) {
                KV_TRACE(where, "PRACK transaction is completed");
                t->cancelTimers();
                if (prev)
                    prev->setNext(t->getNext());
                else
                    m_pPracks = t->getNext();
                delete t;
                break;
            }
        }
    }
    if (m_pTransaction || m_pCancel || m_pPracks) {
        KV_TRACE(where, "transaction still in progress, not deleting context");
        return;
    }
    complete();
}

void TransactionContext::cancelTimers() {
    if (m_pTransaction) m_pTransaction->cancelTimers();
    if (m_pCancel) m_pCancel->cancelTimers();
    cancelRPRTimers();
}

void TransactionContext::cancelRPRTimers() {
    if (!m_pStack) {
        KV_TRACE("TransactionContext::cancelRPRTimers", "m_pStack is 0!");
        return;
    }
    KV_TRACE("TransactionContext", "canceling RPR timers");
    TimerManager* tm = m_pStack->getTimerManager();
    for (RPR* r = m_pRPRs; r; r = r->getNext()) {
        KV_TRACE("TransactionContext", "canceling RPR timer key=%lu", r->getTimerKey());
        if (tm && r->getTimerKey()) tm->cancelTimer(r->getTimerKey());
        r->setTimerKey(0);
    }
}

void TransactionContext::unlinkRPR(RPR* aRPR) {
    RPR* prev = nullptr;
    for (RPR* r = m_pRPRs; r; prev = r, r = r->getNext()) {
        if (r != aRPR) continue;
        if (prev)
            prev->setNext(r->getNext());
        else
            m_pRPRs = r->getNext();
        r->setNext(nullptr);
        return;
    }
}

void TransactionContext::handleTimer(void* aArg) {
    uintptr_t serial = (uintptr_t)aArg;
    if (!serial) return;
    SipStack* stack = TimerTargets::stackOf(serial);
    if (!stack) return;
    std::lock_guard<std::recursive_mutex> guard(stack->getLock());
    RPR* rpr = (RPR*)TimerTargets::find(serial);
    if (!rpr || !rpr->getParentTransactionContext()) return;
    try {
        rpr->getParentTransactionContext()->handleTimerInstance(rpr);
    } catch (...) {
        KV_ERROR("TransactionContext", "reliable response resend: unexpected exception");
    }
}

void TransactionContext::handleTimerInstance(void* aRPR) {
    RPR* rpr = static_cast<RPR*>(aRPR);
    KV_TRACE("TransactionContext", "timer fired for RPR, key=%lu", rpr->getTimerKey());
    rpr->setTimerKey(0);
    long t2 = m_TxnTimers.T2();
    long next = rpr->getNextTimer();
    if (next < t2) {
        if (!m_pDestination || !m_pStack) return;
        Response response = rpr->getResponse();
        char frame[3000];
        Builder out(frame, sizeof frame);
        response.get()->Build(&out);
        NetworkInterface* net = m_pStack->getNetworkInterface();
        TimerManager* tm = m_pStack->getTimerManager();
        if (!net) {
            // Nothing can carry the resend: the response has run out.
            KV_ERROR("TransactionContext", "reliable response resend: no network interface");
        } else {
            net->sendToNetwork(out.getBuffer(), (unsigned long)out.getLength(), *m_pDestination);
            if (tm) rpr->setTimerKey(tm->setTimer((int)next, handleTimer, rpr->timerArgument()));
            return;
        }
    }
    if (m_pTransaction && m_pTransaction->isServerTransaction() && !m_pTransaction->getRequest().isNull() &&
        m_pTransaction->getRequest().get()->getMethod() == Method::INVITE)
        static_cast<InviteServerTransaction*>(m_pTransaction)->requestTimeout();
}

// ---- identifiers

void TransactionContext::setDialogId(string8 aId) {
    if (aId.isNull()) {
        m_dialogId = string8();
        return;
    }
    if (!m_dialogId.isNull() && std::strcmp(m_dialogId.toString(), aId.toString()) == 0) return;
    m_dialogId = string8(AllocateString(aId.toString()));
}

void TransactionContext::clearDialogId() {
    if (m_dialogId.isNull()) return;
    TransactionMap* map = m_pStack ? m_pStack->getTransactionManager()->getTransactionMap() : nullptr;
    // Only this context's own entry goes: another context may hold the id by now.
    if (map) {
        TransactionContext** held = map->getDialogIndex()->find(m_dialogId);
        if (held && *held == this) map->removeByDialogId(m_dialogId);
    }
    DeAllocateString(m_dialogId.toString(), m_dialogId.length() + 1);
    m_dialogId = string8();
}

string8 TransactionContext::setTransactionKey(string8 aKey) {
    m_transactionKey = aKey.isNull() ? string8() : string8(AllocateString(aKey.toString()));
    return m_transactionKey;
}

// ---- reliable provisional responses

RPR::RPR(Response& aResponse, long aFirstInterval, TransactionContext* aParent)
    : RStoreBase(256), m_response(aResponse), m_nextInterval(aFirstInterval), m_pParent(aParent) {
    m_method = Method::INVITE;
    _Message* m = aResponse.get();
    RSeqHeader* rseq = m ? m->getRSeqHeader(0) : nullptr;
    if (!rseq) {
        KV_TRACE("RPR()", "response missing rseq");
    } else {
        m_rseq = (long)rseq->getSequenceNumber();
        CSeqHeader* cseq = m->getCSeqHeader(0);
        if (!cseq) {
            KV_TRACE("RPR()", "response missing cseq");
        } else {
            m_cseq = (long)cseq->getSequenceNumber();
            m_method = cseq->getMethod();
        }
    }
    SipStack* stack = aParent ? aParent->getSipStack() : nullptr;
    m_serial = TimerTargets::add(this, stack);
    KV_TRACE("RPR", "constructed for rseq=%ld cseq=%ld", m_rseq, m_cseq);
}

RPR::~RPR() {
    KV_TRACE("RPR::destructor", "removing dialogId %s", m_dialogId.isNull() ? "" : m_dialogId.toString());
    TimerTargets::remove(m_serial);
    SipStack* stack = m_pParent ? m_pParent->getSipStack() : nullptr;
    if (stack && !m_dialogId.isNull()) stack->getTransactionManager()->getTransactionMap()->removeByDialogId(m_dialogId);
}

void* RPR::timerArgument() { return (void*)m_serial; }

void RPR::setDialogId(string8 aId) { m_dialogId = aId.isNull() ? string8() : string8(AllocateString(aId.toString())); }

bool RPR::matches(Request& aPrack) {
    _Message* m = aPrack.get();
    RAckHeader* rack = m ? m->getRAckHeader(0) : nullptr;
    if (!rack || !m->getCSeqHeader(0)) {
        KV_TRACE("RPR::match", "missing RAck header");
        return false;
    }
    bool ok = rack->getMethod() == m_method && (long)rack->getResponseNum() == m_rseq &&
              (long)rack->getCSeqNumber() == m_cseq;
    KV_TRACE("RPR", ok ? "match FOUND" : "no match");
    return ok;
}

} // namespace com::kelvane::sip
