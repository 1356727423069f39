#include "external/nqsip/Source/Managers/UASIPStack.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "com/kelvane/sip/builder/Builder.h"
#include "core/Logger.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"
#include "external/nqsip/Source/Managers/LMSipServer.h"
#include "external/nqsip/Source/Managers/LineManager.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

namespace kv = com::kelvane::sip;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

constexpr long kTransactionMapSize = 3000;

// The library's transport codes and the stack's transport values.
int ToLibraryTransport(int stackTransport)
{
    switch (stackTransport) {
    case kv::Transport::TCP:
        return kLMTransportTCP;
    case kv::Transport::TLS:
        return kLMTransportTLS;
    case kLMTransportTCP:
    case kLMTransportTLS:
    case kLMTransportUDP:
        return stackTransport;
    default:
        return kLMTransportUDP;
    }
}

// The dotted host text of an address, refused when it does not fit the record's field.
bool CopyHost(const kv::NetAddress& address, char* out, size_t size)
{
    const char* host = address.getHost().toString();
    if (host == nullptr)
        host = "";
    size_t length = std::strlen(host);
    if (length >= size)
        return false;
    std::memcpy(out, host, length + 1);
    return true;
}

} // namespace

CUASIPStack::CUASIPStack() { Log().DebugSB(kNQSIPLogCategory, "CUASIPStack constructor\n"); }

CUASIPStack* CUASIPStack::Instance()
{
    // Created once and kept for the life of the process.
    static CUASIPStack* self = new CUASIPStack();
    return self;
}

void CUASIPStack::Initialize()
{
    if (m_pSipStack.load() != nullptr)
        return;
    auto* stack = new kv::SipStack(this, this, kTransactionMapSize);
    stack->setDefaultTransactionListener(this);
    stack->setRequestHandler(this);
    stack->setIgnorableMessageListener(this);
    m_pSipStack = stack;
    CSipMessage::SetMessageDecoder(&CUASIPStack::DecodeReceived);
}

void CUASIPStack::Delete()
{
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::Delete\n");
    CSipMessage::SetMessageDecoder(nullptr);
    kv::SipStack* stack = m_pSipStack.exchange(nullptr);
    if (stack == nullptr)
        return;
    {
        // Transactions still open end here, so their contexts and message contexts are freed
        // with the stack rather than left behind.
        std::lock_guard<std::recursive_mutex> guard(stack->getLock());
        std::set<kv::TransactionContext*> open;
        kv::TransactionMap* map = stack->getTransactionManager()->getTransactionMap();
        if (auto* keys = map->getKeyIndex()) {
            for (long i = 1; i <= keys->getCapacity(); ++i) {
                if (keys->getKey(i).isNull())
                    continue;
                for (kv::TransactionContext* c : keys->getValue(i)->m_slot)
                    if (c != nullptr)
                        open.insert(c);
            }
        }
        if (auto* dialogs = map->getDialogIndex()) {
            for (long i = 1; i <= dialogs->getCapacity(); ++i)
                if (!dialogs->getKey(i).isNull() && *dialogs->getValue(i) != nullptr)
                    open.insert(*dialogs->getValue(i));
        }
        for (kv::TransactionContext* c : open)
            stack->abortTransaction(c);
    }
    delete stack;
}

int CUASIPStack::sendRequest(kv::Request& request, kv::TransactionContext* context)
{
    kv::SipStack* stack = m_pSipStack.load();
    if (stack == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::sendRequest not initialized\n");
        return 0;
    }
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::sendRequest: sending %s on ctx %p\n",
                  request.get() ? request.get()->getMethod().toString() : "?", (void*)context);
    try {
        stack->sendRequest(request, context);
    } catch (kv::SipException& e) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::sendRequest caught exception\n");
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::sendRequest exception:is %s\n", e.what());
        return 0;
    }
    return 1;
}

int CUASIPStack::sendResponse(kv::Response& response, kv::TransactionContext* context)
{
    kv::SipStack* stack = m_pSipStack.load();
    if (stack == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::sendResponse: not inizialized\n");
        return 0;
    }
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::sendResponse ReasonPhrase=%s ctx=%p\n",
                  response.get() && response.get()->getReasonPhrase().toString()
                      ? response.get()->getReasonPhrase().toString()
                      : "",
                  (void*)context);
    try {
        stack->sendResponse(response, context);
    } catch (kv::SipException& e) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::sendResponse caught exception: %s\n", e.what());
        return 0;
    }
    return 1;
}

int CUASIPStack::decodeMessage(const char* text, unsigned long length, kv::NetAddress& source)
{
    kv::SipStack* stack = m_pSipStack.load();
    if (stack == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::decodeMessage stack not initialized\n");
        return 0;
    }
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::decodeMessage()\n");
    try {
        int result = stack->decodeMessage(text, length, source);
        if (result == 2)
            return 1;
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::decodeMessage Parse error: %d\n", result);
    } catch (kv::SipException& e) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::decodeMessage caught exception: %s\n", e.what());
    }
    return 0;
}

int CUASIPStack::DecodeReceived(const char* text, unsigned long length, kv::NetAddress& source)
{
    return Instance()->decodeMessage(text, length, source);
}

template <class Msg>
void CUASIPStack::Deliver(Msg& message, kv::TransactionContext* context, const char* who)
{
    if (context == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::%s no TransactionContext\n", who);
        return;
    }
    Queue(message, context, context->getSourceAddress(), who);
}

template <class Msg>
void CUASIPStack::Queue(Msg& message, kv::TransactionContext* context, const kv::NetAddress* from, const char* who)
{
    auto* wrapper = new CSipMessage();
    wrapper->SetSipMessage(new kv::Message(message));
    sLMTranspAddr source{};
    if (from) {
        if (!CopyHost(*from, source.addr, sizeof source.addr))
            source.addr[0] = 0;
        source.port = (uint32_t)from->getPort();
        source.transport = ToLibraryTransport((int)from->getTransport());
        source.connection = from->getApplicationData();
    }
    wrapper->SetReceiveContext(&source);
    wrapper->SetTransactionContext(context);
    if (context == nullptr)
        wrapper->MarkAsRepeatedFinal();
    // A response belongs to the client transaction that its Via branch found (RFC 3261 17.1.3):
    // the line that sent the request is noted now, while the stack still holds the transaction.
    if (context != nullptr && wrapper->IsMessageResponse()) {
        void* data = context->getApplicationData();
        if (CSIPServer::IsMessageContext(data)) {
            const auto* sent = static_cast<const sMessageContext*>(data);
            if (sent->isRequest)
                wrapper->SetClientTransactionLine(sent->pLineSet, sent->lineId);
        }
    }
    CLineManager* manager = CLineManager::GetMgrInstance();
    if (manager == nullptr || !manager->IsStarted() || manager->AddMessageToQueue(wrapper) != 1) {
        Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::%s Not able to add Message to EventQueue \n", who);
        delete wrapper;
    }
}

void CUASIPStack::receivedRequest(kv::Request& request, kv::TransactionContext* context)
{
    Deliver(request, context, "receivedRequest");
}

void CUASIPStack::receivedResponse(kv::Response& response, kv::TransactionContext* context)
{
    Deliver(response, context, "receivedResponse");
}

void CUASIPStack::requestTimeout(kv::Request&, kv::TransactionContext* context)
{
    Log().DebugSB(kNQSIPLogCategory, "requestTimeout >> for retransmission timeouts << - start\n");
    void* data = context ? context->getApplicationData() : nullptr;
    auto* messageContext = CSIPServer::IsMessageContext(data) ? static_cast<sMessageContext*>(data) : nullptr;
    CLineManager* manager = CLineManager::GetMgrInstance();
    if (messageContext != nullptr && manager != nullptr) {
        // The stack reports this under its own lock; the line manager's gate is taken only
        // after the stack has let go, so the report travels as a copy of the context.
        CSIPServer* server = manager->GetSIPServer();
        if (server != nullptr)
            server->DeferLineTimeout(*messageContext);
    }
    Log().DebugSB(kNQSIPLogCategory, "requestTimeout >> for retransmission timeouts << - done\n");
}

void CUASIPStack::transactionComplete(kv::TransactionContext* context)
{
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::transactionComplete: ctx=%p\n", (void*)context);
    if (context != nullptr) {
        auto* messageContext = static_cast<sMessageContext*>(context->getApplicationData());
        CSIPServer::ForgetMessageContext(messageContext);
        delete messageContext;
        context->setApplicationData(nullptr);
        delete context;
    }
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::transactionComplete - done\n");
}

void CUASIPStack::ReleaseUnanswered(kv::TransactionContext* context, kv::_Message* request)
{
    kv::SipStack* stack = m_pSipStack.load();
    if (stack == nullptr || context == nullptr || request == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(stack->getLock());
    kv::Transaction* main = context->getMainTransaction();
    if (main == nullptr || !main->isServerTransaction() || main->getRequest().get() != request ||
        static_cast<kv::ServerTransaction*>(main)->hasResponded() || context->getCancelTransaction() != nullptr ||
        context->getPrackTransactions() != nullptr)
        return;
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::ReleaseUnanswered ctx=%p\n", (void*)context);
    // The listener's transactionComplete deletes the context.
    stack->abortTransaction(context);
}

void CUASIPStack::EndAnswered(kv::TransactionContext* context)
{
    kv::SipStack* stack = m_pSipStack.load();
    if (stack == nullptr || context == nullptr)
        return;
    std::lock_guard<std::recursive_mutex> guard(stack->getLock());
    kv::Transaction* main = context->getMainTransaction();
    // Answered for good: a non-INVITE transaction completed, an INVITE one waiting for the ACK of
    // its failure.
    if (main == nullptr || !main->isServerTransaction() || main->getState() != kv::Transaction::COMPLETED ||
        context->getCancelTransaction() != nullptr || context->getPrackTransactions() != nullptr)
        return;
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::EndAnswered ctx=%p\n", (void*)context);
    stack->abortTransaction(context);
}

kv::TransactionContext* CUASIPStack::getTransactionContext(kv::Request& request, kv::NetAddress const& source)
{
    // A request the line manager could not queue would be taken by a transaction and then
    // lost; it is answered 503 here instead and the stack keeps no state for it.
    CLineManager* manager = CLineManager::GetMgrInstance();
    if (manager != nullptr && manager->IsStarted() && !manager->HasInputRoom()) {
        RefuseBusy(request, source);
        return nullptr;
    }
    auto* context = new kv::TransactionContext();
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::getTransactionContext pCtx=%p\n", (void*)context);
    return context;
}

void CUASIPStack::RefuseBusy(kv::Request& request, kv::NetAddress const& source)
{
    kv::_Message* q = request.get();
    if (q == nullptr || q->getMethod() == kv::Method::ACK) {
        return;
    }
    Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack: input queue full, refusing %s with 503\n",
                  q->getMethod().toString());
    kv::Message reply = kv::Message::Create(kv::_Message::DEFAULT_SIZE, kv::_Message::SLOT_COUNT);
    if (reply.isNull())
        return;
    kv::_Message* r = reply.get();
    r->setStatusCode(503, "Service Unavailable");
    r->copyHeader(q, kv::Header::VIA, -1);
    r->copyHeader(q, kv::Header::FROM, 0);
    r->copyHeader(q, kv::Header::TO, 0);
    r->copyHeader(q, kv::Header::CALL_ID, 0);
    r->copyHeader(q, kv::Header::CSEQ, 0);
    char frame[3000];
    kv::Builder out(frame, sizeof frame);
    if (!r->Build(&out))
        return;
    CLineManager* manager = CLineManager::GetMgrInstance();
    CSIPServer* server = manager ? manager->GetSIPServer() : nullptr;
    sLMTranspAddr to{};
    if (server == nullptr || !CopyHost(source, to.addr, sizeof to.addr))
        return;
    to.port = (uint32_t)source.getPort();
    to.transport = ToLibraryTransport((int)source.getTransport());
    to.connection = source.getApplicationData();
    server->SendToNetwork(out.getBuffer(), (int)out.getLength(), &to, nullptr, -1);
}

int CUASIPStack::TimerSeconds(int milliseconds) { return milliseconds <= 1000 ? 1 : milliseconds / 1000; }

unsigned long CUASIPStack::setTimer(int milliseconds, void (*callback)(void*), void* argument)
{
    Log().DebugSB(kNQSIPLogCategory, "setTimer - Timeout  = %d\n", milliseconds);
    CLineManager* manager = CLineManager::GetMgrInstance();
    CSIPServer* server = manager ? manager->GetSIPServer() : nullptr;
    if (server == nullptr)
        return 0;
    auto* timer = new sMessageTimer();
    timer->callback = callback;
    timer->argument = argument;
    if (server->AddMessageTimer(timer, TimerSeconds(milliseconds)) != 0) {
        delete timer;
        Log().ErrorSB(kNQSIPLogCategory, "setTimer - returning with a failure\n");
        return 0;
    }
    Log().DebugSB(kNQSIPLogCategory, "setTimer - returning successfully\n");
    return (unsigned long)timer->timerId;
}

void CUASIPStack::cancelTimer(unsigned long key)
{
    Log().DebugSB(kNQSIPLogCategory, "cancelTimer - start\n");
    CLineManager* manager = CLineManager::GetMgrInstance();
    CSIPServer* server = manager ? manager->GetSIPServer() : nullptr;
    if (server == nullptr) {
        Log().ErrorSB(kNQSIPLogCategory, "cancelTimer - failed: LineManager is not available\n");
        return;
    }
    auto* timer = static_cast<sMessageTimer*>(server->RemoveMessageTimer((long)key));
    Log().DebugSB(kNQSIPLogCategory, "cancelTimer - removed message timer\n");
    if (timer != nullptr) {
        delete timer;
        Log().DebugSB(kNQSIPLogCategory, "cancelTimer - successful\n");
    } else {
        Log().ErrorSB(kNQSIPLogCategory, "cancelTimer - failed\n");
    }
}

void CUASIPStack::receivedRetransmission(kv::Message&, kv::TransactionContext* context)
{
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::receivedRetransmission ctx=%p\n", (void*)context);
}

void CUASIPStack::receivedStrayMessage(kv::Message& message, kv::NetAddress const& source)
{
    Log().DebugSB(kNQSIPLogCategory, "CUASIPStack::receivedStrayMessage\n");
    // The INVITE client transaction ends on the first 2xx, and on a failure's ACK over a stream: a
    // repeat of either means the peer did not get our ACK, so it goes up, without a context, for
    // the line set to acknowledge again. Over datagrams the transaction itself answers a failure's
    // repeats for as long as a peer may send them (timer D).
    if (IsRepeatedInviteFinal(message, source.getTransport() != kv::Transport::UDP))
        Queue(message, nullptr, &source, "receivedStrayMessage");
}

bool CUASIPStack::IsRepeatedInviteFinal(kv::Message& message, bool stream)
{
    kv::_Message* m = message.get();
    if (m == nullptr || !m->isResponse() || m->getStatusCode() < 200 || m->getStatusCode() > (stream ? 699 : 299))
        return false;
    kv::CSeqHeader* cseq = m->getCSeqHeader(0);
    return cseq != nullptr && cseq->getMethod() == kv::Method::INVITE;
}

int CUASIPStack::sendToNetwork(char* text, unsigned long length, kv::NetAddress& destination)
{
    Log().DebugSB(kNQSIPLogCategory, "sip_sendToNetwork(). Starting...\n");
    Log().DebugSB(kNQSIPLogCategory, "sendToNetwork:size=%lu transport=%d\n", length, (int)destination.getTransport());
    CLineManager* manager = CLineManager::GetMgrInstance();
    CSIPServer* server = manager ? manager->GetSIPServer() : nullptr;
    if (server == nullptr || length > (unsigned long)CUAReceiver::kReceiveBufferSize)
        return false;
    sLMTranspAddr to{};
    // A destination that does not fit the record is not sent anywhere.
    if (!CopyHost(destination, to.addr, sizeof to.addr)) {
        Log().ErrorSB(kNQSIPLogCategory, "sendToNetwork: destination host too long\n");
        return false;
    }
    to.port = (uint32_t)destination.getPort();
    to.transport = ToLibraryTransport((int)destination.getTransport());
    CLineSet* lineSet = nullptr;
    int lineId = -1;
    void* data = destination.getApplicationData();
    if (CSIPServer::IsMessageContext(data)) {
        auto* context = static_cast<sMessageContext*>(data);
        to.connection = context->pConnection;
        // A request stops with its line; a response belongs to its server transaction, which
        // outlives the line so that a repeat of the request gets the same answer again.
        if (context->isRequest) {
            lineSet = context->pLineSet;
            lineId = context->lineId;
        }
    } else {
        // The stack's own stateless answers carry the source's connection handle.
        to.connection = data;
    }
    Log().DebugSB(kNQSIPLogCategory, "sip_sendToNetwork - calling CSipServer->SendToNetwork\n");
    return server->SendToNetwork(text, (int)length, &to, lineSet, lineId) != 0;
}
