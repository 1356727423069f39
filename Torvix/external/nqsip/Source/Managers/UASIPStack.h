#pragma once
// The binding of the SIP stack to the line library: the stack's five user interfaces. It feeds
// the stack received messages, sends the library's requests and responses through it, queues
// what the stack delivers for the line manager, runs the stack's timers on the transport's
// message timers and hands encoded messages to the transport.

#include <atomic>
#include <cstdint>

#include "com/kelvane/sip/stack/SipStack.h"
#include "com/kelvane/sip/stack/TransactionContext.h"

class CUASIPStack : public com::kelvane::sip::TransactionListener,
                    public com::kelvane::sip::IgnorableMessageListener,
                    public com::kelvane::sip::RequestHandler,
                    public com::kelvane::sip::TimerManager,
                    public com::kelvane::sip::NetworkInterface {
public:
    static CUASIPStack* Instance();

    // Creates the stack (map size 3000) and installs the decoder of received messages.
    void Initialize();
    void Delete();
    bool IsInitialized() const { return m_pSipStack.load() != nullptr; }
    com::kelvane::sip::SipStack* GetStack() const { return m_pSipStack.load(); }

    int sendRequest(com::kelvane::sip::Request& request, com::kelvane::sip::TransactionContext* context);
    int sendResponse(com::kelvane::sip::Response& response, com::kelvane::sip::TransactionContext* context);
    int decodeMessage(const char* text, unsigned long length, com::kelvane::sip::NetAddress& source);
    // The form installed as the message wrapper's decoder.
    static int DecodeReceived(const char* text, unsigned long length, com::kelvane::sip::NetAddress& source);

    void receivedRequest(com::kelvane::sip::Request& request, com::kelvane::sip::TransactionContext* context) override;
    void receivedResponse(com::kelvane::sip::Response& response,
                          com::kelvane::sip::TransactionContext* context) override;
    void requestTimeout(com::kelvane::sip::Request& request, com::kelvane::sip::TransactionContext* context) override;
    void transactionComplete(com::kelvane::sip::TransactionContext* context) override;
    com::kelvane::sip::TransactionContext* getTransactionContext(com::kelvane::sip::Request& request,
                                                                 com::kelvane::sip::NetAddress const& source) override;
    unsigned long setTimer(int milliseconds, void (*callback)(void*), void* argument) override;
    void cancelTimer(unsigned long key) override;
    void receivedRetransmission(com::kelvane::sip::Message& message,
                                com::kelvane::sip::TransactionContext* context) override;
    void receivedStrayMessage(com::kelvane::sip::Message& message, com::kelvane::sip::NetAddress const& source) override;
    int sendToNetwork(char* text, unsigned long length, com::kelvane::sip::NetAddress& destination) override;

    // Ends the transaction of a received request that the line manager leaves unanswered, so
    // that its context goes now rather than wait for an answer forever. A context that answered,
    // or that holds another transaction than this request's, is left alone.
    void ReleaseUnanswered(com::kelvane::sip::TransactionContext* context, com::kelvane::sip::_Message* request);
    // Ends the transaction of a received request that the library itself has answered for good
    // (a request that no line set takes), so that the answer is given as a stateless server gives
    // it (RFC 3261 8.2.7): a repeat of the request is answered again, and nothing of it stays. The
    // caller holds the stack's lock from the answer's sending on. A context that holds another
    // transaction as well is left alone.
    void EndAnswered(com::kelvane::sip::TransactionContext* context);

    // Whole seconds of the transport's timers for a stack interval in milliseconds.
    static int TimerSeconds(int milliseconds);
    // A final response to an INVITE that the line sets still want when it comes stray: a 2xx, and
    // over a stream a failure too.
    static bool IsRepeatedInviteFinal(com::kelvane::sip::Message& message, bool stream);

private:
    CUASIPStack();
    // A request the line manager cannot queue now is answered 503 without a transaction.
    void RefuseBusy(com::kelvane::sip::Request& request, com::kelvane::sip::NetAddress const& source);
    template <class Msg>
    void Deliver(Msg& message, com::kelvane::sip::TransactionContext* context, const char* who);
    // Queues a received message for the line manager with the peer's address; the context may
    // be null for a message that no transaction holds.
    template <class Msg>
    void Queue(Msg& message, com::kelvane::sip::TransactionContext* context, const com::kelvane::sip::NetAddress* from,
               const char* who);

    std::atomic<com::kelvane::sip::SipStack*> m_pSipStack{nullptr};
};

// Holds the stack's own lock for a scope (none while there is no stack). Everything that
// works on messages the transaction layer shares takes it: dispatch, line-set operations,
// time-outs and the release of line sets.
class CStackLock {
public:
    CStackLock() : m_pStack(CUASIPStack::Instance()->GetStack())
    {
        if (m_pStack)
            m_pStack->getLock().lock();
    }
    ~CStackLock()
    {
        if (m_pStack)
            m_pStack->getLock().unlock();
    }
    CStackLock(const CStackLock&) = delete;
    CStackLock& operator=(const CStackLock&) = delete;

private:
    com::kelvane::sip::SipStack* m_pStack;
};
