#include "com/kelvane/sip/stack/SipStack.h"

#include <chrono>
#include <cstring>
#include <string>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/stack/TransactionContext.h"

namespace com::kelvane::sip {

std::atomic<long> MaxDecodeMessage{0};
std::atomic<long> MaxBuildMessage{0};

namespace {
void raiseAtLeast(std::atomic<long>& aMax, long aValue) {
    long prev = aMax.load(std::memory_order_relaxed);
    while (aValue > prev && !aMax.compare_exchange_weak(prev, aValue)) {
    }
}

// The header-name table is process-wide: the first live stack builds it, the last one
// frees it, so one stack going away does not pull it from under another.
std::mutex& headerMapLock() {
    static std::mutex m;
    return m;
}
int liveStacks = 0;
} // namespace

// ---- map

TransactionMap::TransactionMap(long aSize)
    : m_keys(TFastHashTable<string8, ContextSlots>::create(aSize)),
      m_dialogs(TFastHashTable<string8, TransactionContext*>::create(aSize)) {}

TransactionMap::~TransactionMap() {
    delete m_keys;
    delete m_dialogs;
}

bool TransactionMap::getTransactionKey(Message& aMessage, string8& aKey) { return aMessage.getTransactionKey(aKey) != 0; }

TransactionContext* TransactionMap::findTransaction(Message& aMessage) {
    string8 key;
    if (!m_keys || !getTransactionKey(aMessage, key)) return nullptr;
    KV_TRACE("findTransaction", "Looking up key %s", key.toString());
    ContextSlots* slots = m_keys->find(key);
    if (slots) {
        for (TransactionContext* c : slots->m_slot) {
            if (c && c->matches(aMessage)) {
                KV_TRACE("findTransaction", "key=%s Context is %p", key.toString(), (void*)c);
                return c;
            }
        }
    }
    KV_TRACE("findTransaction", "NO transaction found for key %s", key.toString());
    return nullptr;
}

bool TransactionMap::hasRoomFor(Message& aMessage) {
    string8 key;
    if (!m_keys) return false;
    if (!getTransactionKey(aMessage, key)) return true;
    ContextSlots* slots = m_keys->find(key);
    if (!slots) return m_keys->getEntryCount() < m_keys->getCapacity();
    for (TransactionContext* c : slots->m_slot)
        if (!c) return true;
    return false;
}

long TransactionMap::getInboundLimit() const {
    long capacity = m_keys ? m_keys->getCapacity() : 0;
    return capacity - capacity / 3;
}

namespace {
// A context stored for a request received from a peer is counted once, until it leaves.
void countInbound(TransactionContext* aContext, long& aCount) {
    Transaction* main = aContext->getMainTransaction();
    if (aContext->isCountedInbound() || !main || !main->isServerTransaction()) return;
    aContext->setCountedInbound(true);
    ++aCount;
}
} // namespace

bool TransactionMap::storeTransaction(Message& aMessage, TransactionContext* aContext) {
    static char const* const where = "TransactionMap::storeTransaction";
    string8 key;
    // A message without a key cannot be found again: it is not stored, and the caller is told so.
    if (!aContext || !m_keys || !getTransactionKey(aMessage, key)) return false;
    key = aContext->setTransactionKey(key);
    ContextSlots* slots = m_keys->find(key);
    if (slots) {
        for (int i = 0; i < ContextSlots::COUNT; ++i) {
            if (slots->m_slot[i] == aContext) {
                KV_TRACE(where, "key count=%ld key=%s[%d] Context %p is already in map", m_keys->getEntryCount(),
                         key.toString(), i, (void*)aContext);
                return true;
            }
            if (!slots->m_slot[i]) {
                slots->m_slot[i] = aContext;
                KV_TRACE(where, "key count=%ld store key=%s[%d] Context %p", m_keys->getEntryCount(), key.toString(),
                         i, (void*)aContext);
                countInbound(aContext, m_inbound);
                return true;
            }
        }
        KV_ERROR(where, "Error: Out of room storing transaction in map table, key=%s ", key.toString());
        return false;
    }
    ContextSlots fresh = {{aContext, nullptr, nullptr, nullptr}};
    if (!m_keys->add(key, fresh)) {
        KV_ERROR(where, "Error: Out map table entries, key=%s ", key.toString());
        return false;
    }
    KV_TRACE(where, "key count=%ld store key=%s Context %p at [%d]", m_keys->getEntryCount(), key.toString(),
             (void*)aContext, 0);
    countInbound(aContext, m_inbound);
    return true;
}

bool TransactionMap::removeTransaction(TransactionContext* aContext) {
    static char const* const where = "TransactionMap::removeTransaction";
    if (!aContext || !m_keys) return false;
    KV_TRACE(where, "Looking up context %p", (void*)aContext);
    string8 key = aContext->getTransactionKey();
    if (key.isNull()) {
        KV_ERROR(where, "ERORR no key for context %p", (void*)aContext);
        return false;
    }
    long idx = m_keys->contains(key);
    if (!idx) {
        KV_ERROR(where, "MultiMap key not found key %s for context %p", key.toString(), (void*)aContext);
        return false;
    }
    ContextSlots* slots = m_keys->getValue(idx);
    bool found = false;
    TransactionContext* other = nullptr;
    for (int i = 0; i < ContextSlots::COUNT; ++i) {
        TransactionContext* c = slots->m_slot[i];
        if (!c) continue;
        if (c == aContext) {
            slots->m_slot[i] = nullptr;
            found = true;
            KV_TRACE(where, "Count=%ld MultiMap context removed for key %s[%d] Context is %p",
                     m_keys->getEntryCount(), key.toString(), i, (void*)aContext);
        } else {
            other = c;
        }
    }
    if (!other) {
        KV_TRACE(where, "Count=%ld MultiMap key empty, removing %s[*]", m_keys->getEntryCount(), key.toString());
        m_keys->remove(key);
    } else if (found) {
        // The entry's key text lives in the leaving context's store.
        m_keys->moveKey(idx, other->getTransactionKey());
    }
    if (found) {
        aContext->setTransactionKey(string8());
        if (aContext->isCountedInbound()) {
            aContext->setCountedInbound(false);
            --m_inbound;
        }
    }
    return found;
}

TransactionContext* TransactionMap::findByDialogId(string8 aId) {
    TransactionContext** c = (m_dialogs && !aId.isNull()) ? m_dialogs->find(aId) : nullptr;
    if (c)
        KV_TRACE("TransactionMap::findByDialogId", "Found context %p for dialogID %s", (void*)*c, aId.toString());
    else
        KV_TRACE("TransactionMap::findByDialogId", "Could not find context for dialogID %s",
                 aId.isNull() ? "" : aId.toString());
    return c ? *c : nullptr;
}

bool TransactionMap::storeByDialogId(string8 aId, TransactionContext* aContext) {
    static char const* const where = "TransactionMap::storeByDialogId";
    if (!m_dialogs || aId.isNull()) return false;
    KV_TRACE(where, "key count=%ld storing context %p for dialogID %s", m_dialogs->getEntryCount(), (void*)aContext,
             aId.toString());
    TransactionContext** held = m_dialogs->find(aId);
    if (held && *held == aContext) return true;
    if (held) {
        KV_TRACE(where, "removing context %p from transactionmap", (void*)*held);
        m_dialogs->remove(aId);
    }
    return m_dialogs->add(aId, aContext);
}

bool TransactionMap::removeByDialogId(string8 aId) {
    if (!m_dialogs || aId.isNull()) return false;
    KV_TRACE("removeByDialogId", "key count=%ld deleting context for dialogID %s", m_dialogs->getEntryCount(),
             aId.toString());
    return m_dialogs->remove(aId);
}

// ---- manager

void TransactionManager::processMessage(Message& aMessage, NetAddress const& aSource) {
    static char const* const where = "TransactionManager::processMessage";
    if (aMessage.isRequest()) {
        KV_TRACE(where, "handling request");
        TransactionContext* ctx = m_map.findTransaction(aMessage);
        if (ctx) {
            ctx->setSourceAddress(aSource);
            KV_TRACE(where, "received request for an existing transaction context");
            invokeTransaction(aMessage, ctx);
            return;
        }
        Method method = aMessage.get()->getMethod();
        if (method == Method::ACK || method == Method::PRACK) {
            string8 id = aMessage.get()->getDialogId(0);
            KV_TRACE(where, "checking dialogIDs for PRACK or ACK request dialog <%s>", id.isNull() ? "" : id.toString());
            ctx = m_map.findByDialogId(id);
            if (!ctx) {
                KV_ERROR(where, "received stray ACK or PRACK");
                IgnorableMessageListener* l = m_pStack ? m_pStack->getIgnorableMessageListener() : nullptr;
                if (l) l->receivedStrayMessage(aMessage, aSource);
                return;
            }
            KV_TRACE(where, "FOUND existing context for ACK or PRACK");
            {
                std::lock_guard<std::mutex> g(ctx->getContextLock());
                ctx->setSourceAddress(aSource);
            }
            invokeTransaction(aMessage, ctx);
            return;
        }
        KV_TRACE(where, "handling received request");
        RequestHandler* handler = m_pStack ? m_pStack->getRequestHandler() : nullptr;
        if (!handler) {
            KV_ERROR(where, "No RequestHandler defined");
            throw SipException("No RequestHandler defined");
        }
        Request request(aMessage);
        // A transaction is found again by its key and answers with the headers of its request:
        // without them it would wait for an answer that cannot be sent, so none is made.
        if (char const* missing = missingTransactionHeader(aMessage)) {
            if (!aMessage.get()->getViaHeader(0)) {
                KV_ERROR(where, "request without Via dropped");
                return;
            }
            KV_ERROR(where, "refusing %s without its %s", aMessage.get()->getMethod().toString(), missing);
            std::string reason = std::string("Bad Request (Missing ") + missing + ")";
            refuseRequest(request, 400, reason.c_str(), aSource);
            return;
        }
        if (!makeRoomFor(aMessage, true)) {
            KV_ERROR(where, "transaction map full, refusing %s with 503", aMessage.get()->getMethod().toString());
            refuseRequest(request, 503, "Service Unavailable", aSource);
            return;
        }
        ctx = handler->getTransactionContext(request, aSource);
        if (!ctx) {
            KV_TRACE(where, "RequestHandler returned null context, ignoring message");
            return;
        }
        ctx->setSourceAddress(aSource);
        m_pStack->initializeContext(*ctx);
        invokeTransaction(aMessage, ctx);
        return;
    }
    KV_TRACE(where, "handling received response");
    TransactionContext* ctx = m_map.findTransaction(aMessage);
    if (ctx) {
        ctx->setSourceAddress(aSource);
        Response r(aMessage);
        ctx->receiveResponse(r);
        return;
    }
    CSeqHeader* cseq = aMessage.get()->getCSeqHeader(0);
    if (!cseq) return;
    if (cseq->getMethod() == Method::PRACK) {
        ctx = m_map.findByDialogId(aMessage.get()->getDialogId(1));
        if (ctx) {
            KV_TRACE(where, "located context for PRACK response");
            ctx->setSourceAddress(aSource);
            Response r(aMessage);
            ctx->receiveResponse(r);
            return;
        }
    }
    IgnorableMessageListener* l = m_pStack ? m_pStack->getIgnorableMessageListener() : nullptr;
    if (l) l->receivedStrayMessage(aMessage, aSource);
}

char const* TransactionManager::missingTransactionHeader(Message& aMessage) {
    _Message* m = aMessage.get();
    string8 key;
    if (!m->getViaHeader(0)) return "Via";
    if (!m_map.getTransactionKey(aMessage, key)) return "Via branch";
    if (!m->getFromHeader(0)) return "From";
    if (!m->getToHeader(0)) return "To";
    if (!m->getCallIdHeader(0)) return "Call-ID";
    if (!m->getCSeqHeader(0)) return "CSeq";
    return nullptr;
}

void TransactionManager::refuseRequest(Request& aRequest, long aCode, char const* aReason, NetAddress const& aSource) {
    NetworkInterface* net = m_pStack ? m_pStack->getNetworkInterface() : nullptr;
    if (!net || aSource.getHost().isNull()) return;
    Message reply = Message::Create(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
    if (reply.isNull()) return;
    _Message* r = reply.get();
    _Message* q = aRequest.get();
    r->setStatusCode(aCode, aReason);
    r->copyHeader(q, Header::VIA, -1);
    r->copyHeader(q, Header::FROM, 0);
    r->copyHeader(q, Header::TO, 0);
    r->copyHeader(q, Header::CALL_ID, 0);
    r->copyHeader(q, Header::CSEQ, 0);
    char frame[3000];
    Builder out(frame, sizeof frame);
    if (!r->Build(&out)) return;
    RStoreBase store(128);
    NetAddress to(aSource.getHost(), aSource.getPort(), aSource.getTransport(), &store);
    to.setApplicationData(aSource.getApplicationData());
    net->sendToNetwork(out.getBuffer(), (unsigned long)out.getLength(), to);
}

void TransactionManager::invokeTransaction(Message& aMessage, TransactionContext* aContext) {
    if (aContext) aContext->invokeTransaction(aMessage);
}

bool TransactionManager::storeTransaction(Request& aRequest, TransactionContext* aContext) {
    return m_map.storeTransaction(aRequest, aContext);
}

bool TransactionManager::makeRoomFor(Message& aMessage, bool aFromPeer) {
    // A flood fills the peers' share with answers kept for repeats; these give way before a new
    // transaction is refused, so that calls go both ways again as soon as the flood is over.
    auto room = [&] {
        return (!aFromPeer || m_map.getInboundCount() < m_map.getInboundLimit()) && m_map.hasRoomFor(aMessage);
    };
    bool found = room();
    for (int tries = 0; !found && tries < 8 && endLingering(); ++tries)
        found = room();
    return found;
}

void TransactionManager::noteLingering(TransactionContext* aContext) {
    if (!aContext || m_lingeringAt.count(aContext)) return;
    m_lingeringAt[aContext] = m_lingering.insert(m_lingering.end(), aContext);
}

void TransactionManager::forgetLingering(TransactionContext* aContext) {
    auto at = m_lingeringAt.find(aContext);
    if (at == m_lingeringAt.end()) return;
    m_lingering.erase(at->second);
    m_lingeringAt.erase(at);
}

namespace {
// Answered for good, and kept only for the repeats of its request.
bool keepsOnlyItsAnswer(Transaction* aTransaction) {
    return aTransaction == nullptr || (aTransaction->isServerTransaction() &&
                                       dynamic_cast<NonInviteServerTransaction*>(aTransaction) != nullptr &&
                                       aTransaction->getState() == Transaction::COMPLETED);
}
} // namespace

bool TransactionManager::endLingering() {
    for (auto it = m_lingering.begin(); it != m_lingering.end(); ++it) {
        TransactionContext* c = *it;
        Transaction* main = c->getMainTransaction();
        Transaction* cancel = c->getCancelTransaction();
        if (!keepsOnlyItsAnswer(main) || !keepsOnlyItsAnswer(cancel) || c->getPrackTransactions() != nullptr ||
            (main == nullptr && cancel == nullptr))
            continue;
        KV_TRACE("TransactionManager::endLingering", "the map is full: ending context %p early", (void*)c);
        forgetLingering(c);
        // The last of these completes the context, whose user deletes it.
        if (cancel) c->transactionComplete(cancel);
        if (main) c->transactionComplete(main);
        return true;
    }
    return false;
}

void TransactionManager::sendRequest(Request& aRequest, TransactionContext* aContext) {
    KV_TRACE("TransactionManager::sendRequest", "invoking sendRequest on context");
    aContext->sendRequest(aRequest);
}

void TransactionManager::sendResponse(Response& aResponse, TransactionContext* aContext) {
    if (!aContext) throw SipException("sendResponse invoked with null context");
    aContext->sendResponse(aResponse);
}

void TransactionManager::transactionComplete(TransactionContext* aContext) {
    TransactionListener* l = aContext ? aContext->getTransactionListener() : nullptr;
    if (!l) return;
    KV_TRACE("TransactionManager::transactionComplete", "invoking listener transactionComplete");
    l->transactionComplete(aContext);
}

void TransactionManager::deleteTransaction(TransactionContext* aContext) {
    if (!aContext) return;
    forgetLingering(aContext);
    KV_TRACE("TransactionManager::deleteTransaction", "removing transaction");
    if (!aContext->getDialogId().isNull()) aContext->clearDialogId();
    aContext->cancelTimers();
    if (!aContext->getTransactionKey().isNull()) m_map.removeTransaction(aContext);
}

void TransactionManager::abortTransaction(TransactionContext* aContext) {
    if (!aContext) return;
    forgetLingering(aContext);
    aContext->cancelTimers();
    m_map.removeTransaction(aContext);
    TransactionListener* l = aContext->getTransactionListener();
    if (l) l->transactionComplete(aContext);
}

// ---- stack

SipStack::SipStack(TimerManager* aTimers, NetworkInterface* aNetwork, long aSize)
    : m_pTimers(aTimers), m_pNetwork(aNetwork), m_manager(aSize) {
    m_manager.setSipStack(this);
    std::lock_guard<std::mutex> g(headerMapLock());
    if (liveStacks++ == 0) Header::createMap();
}

SipStack::~SipStack() {
    TimerTargets::removeStack(this);
    std::lock_guard<std::mutex> g(headerMapLock());
    if (--liveStacks == 0) Header::deleteMap();
}

int SipStack::decodeMessage(char const* aBuffer, unsigned long aLength, NetAddress& aSource) {
    static char const* const where = "SipStack::decodeMessage";
    auto start = std::chrono::steady_clock::now();
    // Messages are created, shared and released under the stack's lock: their counts are
    // not safe to touch from two threads at once.
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    Message message;
    KV_TRACE(where, "invoking parser");
    int result = message.ParseReceived(aBuffer, (long)aLength);
    if (result != 2) {
        KV_TRACE("SipStack::Parse", "FAILED");
        return result;
    }
    KV_TRACE(where, message.isRequest() ? "COMPLETE message is a request" : "COMPLETE message is a response");
    long size = message.get()->getLength();
    raiseAtLeast(MaxDecodeMessage, size);
    KV_TRACE("SipStack::DecodeMessage", "Message Size=%ld bytes (Max=%ld)  Time=%ld us", size,
             MaxDecodeMessage.load(std::memory_order_relaxed),
             (long)std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
                 .count());
    m_manager.processMessage(message, aSource);
    return result;
}

void SipStack::sendRequest(Request& aRequest, TransactionContext* aContext) {
    if (!aContext) {
        KV_TRACE("SipStack::sendRequest", "invoked with NULL transaction context");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    initializeContext(*aContext);
    KV_TRACE("SipStack::sendRequest", "invoked from SipStack");
    m_manager.sendRequest(aRequest, aContext);
}

void SipStack::sendResponse(Response& aResponse, TransactionContext* aContext) {
    if (!aContext) {
        KV_TRACE("SipStack::sendResponse", "NULL transaction context");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_manager.sendResponse(aResponse, aContext);
}

void SipStack::abortTransaction(TransactionContext* aContext) {
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_manager.abortTransaction(aContext);
}

void SipStack::initializeContext(TransactionContext& aContext) {
    if (aContext.getSipStack()) return;
    aContext.setSipStack(this);
    if (!aContext.getTransactionListener()) aContext.setTransactionListener(m_pListener);
}

} // namespace com::kelvane::sip
