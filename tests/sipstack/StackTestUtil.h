// Fakes for the transaction layer's tests: a virtual clock that runs the stack's timers,
// a network that records what is sent, and a user that records what the stack reports.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "com/kelvane/sip/stack/SipStack.h"
#include "com/kelvane/sip/stack/TransactionContext.h"

namespace stacktest {

using namespace com::kelvane::sip;

// Timers on a virtual clock: advance() fires every timer that falls due, in time order.
class FakeTimers : public TimerManager {
public:
    struct Pending {
        long due;
        void (*callback)(void*);
        void* arg;
        int ms;
    };
    void cancelTimer(unsigned long aKey) override { m_pending.erase(aKey); }
    unsigned long setTimer(int aMs, void (*aCallback)(void*), void* aArg) override {
        m_armed.push_back({aCallback, aMs});
        m_pending[m_next] = Pending{m_now + aMs, aCallback, aArg, aMs};
        return m_next++;
    }
    void advance(long aMs) {
        long end = m_now + aMs;
        for (;;) {
            auto best = m_pending.end();
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it)
                if (it->second.due <= end && (best == m_pending.end() || it->second.due < best->second.due)) best = it;
            if (best == m_pending.end()) break;
            Pending p = best->second;
            m_pending.erase(best);
            m_now = p.due;
            p.callback(p.arg);
        }
        m_now = end;
    }
    // The delays armed for one callback, in order.
    std::vector<int> armedFor(void (*aCallback)(void*)) const {
        std::vector<int> out;
        for (auto const& a : m_armed)
            if (a.first == aCallback) out.push_back(a.second);
        return out;
    }
    bool isPending(void (*aCallback)(void*)) const {
        for (auto const& [k, p] : m_pending)
            if (p.callback == aCallback) return true;
        return false;
    }
    long now() const { return m_now; }
    size_t pendingCount() const { return m_pending.size(); }
    void clearArmed() { m_armed.clear(); }

private:
    std::map<unsigned long, Pending> m_pending;
    std::vector<std::pair<void (*)(void*), int>> m_armed;
    unsigned long m_next = 1;
    long m_now = 0;
};

// Records every send with its time; can be told to fail from the n-th send on.
class FakeNet : public NetworkInterface {
public:
    struct Sent {
        long at;
        std::string text;
        std::string host;
        long port;
        void* appData;
        std::string firstLine() const { return text.substr(0, text.find("\r\n")); }
    };
    explicit FakeNet(FakeTimers& aClock) : m_clock(aClock) {}
    int sendToNetwork(char* aText, unsigned long aLength, NetAddress& aTo) override {
        if (m_failFrom >= 0 && (long)m_sent.size() >= m_failFrom) throw SipException("fake send failure");
        m_sent.push_back({m_clock.now(), std::string(aText, aLength), aTo.getHost().isNull() ? "" : aTo.getHost().toString(),
                          aTo.getPort(), aTo.getApplicationData()});
        return (int)aLength;
    }
    // Times at which a message whose first line starts with aStart was sent.
    std::vector<long> timesOf(std::string const& aStart) const {
        std::vector<long> out;
        for (auto const& s : m_sent)
            if (s.text.compare(0, aStart.size(), aStart) == 0) out.push_back(s.at);
        return out;
    }
    std::vector<Sent> m_sent;
    long m_failFrom = -1;

private:
    FakeTimers& m_clock;
};

// The stack's user: creates a context per new request, deletes it on completion, and
// writes every report as a short line ("req INVITE", "resp 180", "timeout BYE", ...).
class Recorder : public TransactionListener, public IgnorableMessageListener, public RequestHandler {
public:
    static std::string methodOf(Message& aMessage) {
        return aMessage.get()->getMethod().toString();
    }
    void receivedRequest(Request& aRequest, TransactionContext* aContext) override {
        m_events.push_back("req " + methodOf(aRequest));
        m_lastContext = aContext;
        m_lastRequest = aRequest;
        if (m_onRequest) m_onRequest(aRequest, aContext);
    }
    void receivedResponse(Response& aResponse, TransactionContext* aContext) override {
        m_events.push_back("resp " + std::to_string(aResponse.get()->getStatusCode()));
        if (m_onResponse) m_onResponse(aResponse, aContext);
    }
    void requestTimeout(Request& aRequest, TransactionContext*) override {
        m_events.push_back("timeout " + (aRequest.isNull() ? std::string("?") : methodOf(aRequest)));
    }
    void transactionComplete(TransactionContext* aContext) override {
        m_events.push_back("complete");
        m_live.erase(aContext);
        ++m_completed;
        delete aContext;
    }
    void receivedRetransmission(Message& aMessage, TransactionContext*) override {
        m_events.push_back("retrans " + (aMessage.isResponse() ? std::to_string(aMessage.get()->getStatusCode())
                                                                : methodOf(aMessage)));
    }
    void receivedStrayMessage(Message& aMessage, NetAddress const&) override {
        m_events.push_back("stray " + (aMessage.isResponse() ? std::to_string(aMessage.get()->getStatusCode())
                                                              : methodOf(aMessage)));
    }
    TransactionContext* getTransactionContext(Request& aRequest, NetAddress const&) override {
        if (m_refuse) return nullptr;
        auto* c = new TransactionContext();
        // Answers go back to the top Via, as a user of the stack sets before it answers.
        ViaHeader* via = aRequest.get()->getViaHeader(0);
        if (via) c->setDestinationAddress(via->getHost(), via->getPort() ? via->getPort() : 5060, via->getTransport());
        m_live.insert(c);
        return c;
    }
    // A context for a request the test sends.
    TransactionContext* newClientContext(Transport::Type aTransport) {
        auto* c = new TransactionContext();
        c->setDestinationAddress("10.0.0.1", 5060, Transport(aTransport));
        m_live.insert(c);
        return c;
    }
    bool has(std::string const& aEvent) const {
        for (auto const& e : m_events)
            if (e == aEvent) return true;
        return false;
    }
    int count(std::string const& aEvent) const {
        int n = 0;
        for (auto const& e : m_events) n += e == aEvent;
        return n;
    }
    void deleteAll() {
        for (auto* c : m_live) delete c;
        m_live.clear();
    }

    std::vector<std::string> m_events;
    std::set<TransactionContext*> m_live;
    TransactionContext* m_lastContext = nullptr;
    Request m_lastRequest;
    int m_completed = 0;
    bool m_refuse = false;
    std::function<void(Request&, TransactionContext*)> m_onRequest;
    std::function<void(Response&, TransactionContext*)> m_onResponse;
};

// SIP texts for the tests.
inline std::string request(std::string const& aMethod, std::string const& aBranch, long aCSeq,
                           std::string const& aTransport = "UDP", std::string const& aToTag = "",
                           std::string const& aExtra = "", std::string const& aCSeqMethod = "",
                           std::string const& aCallId = "call-1@10.0.0.2") {
    return aMethod + " sip:bob@10.0.0.1 SIP/2.0\r\n" + "Via: SIP/2.0/" + aTransport + " 10.0.0.2:5070;branch=" +
           aBranch + "\r\nMax-Forwards: 70\r\nFrom: <sip:alice@10.0.0.2>;tag=ft1\r\nTo: <sip:bob@10.0.0.1>" +
           (aToTag.empty() ? "" : ";tag=" + aToTag) + "\r\nCall-ID: " + aCallId + "\r\nCSeq: " +
           std::to_string(aCSeq) + " " + (aCSeqMethod.empty() ? aMethod : aCSeqMethod) + "\r\n" + aExtra +
           "Content-Length: 0\r\n\r\n";
}

inline std::string response(int aCode, std::string const& aReason, std::string const& aBranch, long aCSeq,
                            std::string const& aMethod, std::string const& aToTag = "",
                            std::string const& aExtra = "", std::string const& aTransport = "UDP",
                            std::string const& aCallId = "call-1@10.0.0.2") {
    return "SIP/2.0 " + std::to_string(aCode) + " " + aReason + "\r\nVia: SIP/2.0/" + aTransport +
           " 10.0.0.2:5070;branch=" + aBranch + "\r\nFrom: <sip:alice@10.0.0.2>;tag=ft1\r\nTo: <sip:bob@10.0.0.1>" +
           (aToTag.empty() ? "" : ";tag=" + aToTag) + "\r\nCall-ID: " + aCallId + "\r\nCSeq: " +
           std::to_string(aCSeq) + " " + aMethod + "\r\n" + aExtra + "Content-Length: 0\r\n\r\n";
}

inline Message parse(std::string const& aText) {
    Message m;
    m.Parse(aText.data(), (long)aText.size());
    return m;
}

} // namespace stacktest
