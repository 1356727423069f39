// A small SIP user agent on the transaction layer alone, for peer tests and benchmarks:
// plain POSIX UDP on 127.0.0.1, a timer thread, a UAS that answers INVITE with 180 and
// 200 and BYE with 200, and a UAC that places calls (INVITE, ACK, BYE).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "com/kelvane/sip/stack/SipStack.h"
#include "com/kelvane/sip/stack/TransactionContext.h"

namespace sipdriver {

using namespace com::kelvane::sip;

// Timers on their own thread. Callbacks run without the timer lock held, so a callback
// may take the stack's lock while another thread holding it arms or cancels a timer.
class ThreadTimers : public TimerManager {
public:
    ThreadTimers() : m_thread([this] { run(); }) {}
    ~ThreadTimers() { stop(); }
    void stop() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }
    unsigned long setTimer(int aMs, void (*aCallback)(void*), void* aArg) override {
        std::lock_guard<std::mutex> g(m_lock);
        unsigned long key = ++m_next;
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(aMs);
        m_byKey[key] = m_queue.emplace(due, Entry{key, aCallback, aArg});
        m_wake.notify_all();
        return key;
    }
    void cancelTimer(unsigned long aKey) override {
        std::lock_guard<std::mutex> g(m_lock);
        auto it = m_byKey.find(aKey);
        if (it == m_byKey.end()) return;
        m_queue.erase(it->second);
        m_byKey.erase(it);
    }

private:
    struct Entry {
        unsigned long key;
        void (*callback)(void*);
        void* arg;
    };
    using Queue = std::multimap<std::chrono::steady_clock::time_point, Entry>;
    void run() {
        std::unique_lock<std::mutex> g(m_lock);
        while (!m_stop) {
            auto now = std::chrono::steady_clock::now();
            if (m_queue.empty() || m_queue.begin()->first > now) {
                auto until = m_queue.empty() ? now + std::chrono::milliseconds(200) : m_queue.begin()->first;
                m_wake.wait_until(g, until);
                continue;
            }
            Entry e = m_queue.begin()->second;
            m_byKey.erase(e.key);
            m_queue.erase(m_queue.begin());
            g.unlock();
            e.callback(e.arg);
            g.lock();
        }
    }
    std::mutex m_lock;
    std::condition_variable m_wake;
    Queue m_queue;
    std::map<unsigned long, Queue::iterator> m_byKey;
    unsigned long m_next = 0;
    bool m_stop = false;
    std::thread m_thread;
};

// One UDP socket on 127.0.0.1 and its receiver thread, which hands every datagram to the stack.
class UdpTransport : public NetworkInterface {
public:
    UdpTransport() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(m_fd, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        ::getsockname(m_fd, (sockaddr*)&a, &n);
        m_port = ntohs(a.sin_port);
        int size = 4 << 20;
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    ~UdpTransport() {
        stop();
        ::close(m_fd);
    }
    void start(SipStack* aStack) {
        m_stack = aStack;
        m_thread = std::thread([this] { receive(); });
    }
    void stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int port() const { return m_port; }
    int sendToNetwork(char* aText, unsigned long aLength, NetAddress& aTo) override {
        return sendTo(aText, aLength, aTo.getHost(), aTo.getPort());
    }
    int sendTo(char const* aText, unsigned long aLength, char const* aHost, long aPort) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)aPort);
        if (!aHost || ::inet_pton(AF_INET, aHost, &a.sin_addr) != 1) return -1;
        ++m_sent;
        return (int)::sendto(m_fd, aText, aLength, 0, (sockaddr*)&a, sizeof a);
    }
    std::atomic<long> m_received{0}, m_sent{0}, m_errors{0};

private:
    void receive() {
        char buf[65536];
        while (!m_stop) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            sockaddr_in from{};
            socklen_t n = sizeof from;
            ssize_t got = ::recvfrom(m_fd, buf, sizeof buf - 1, 0, (sockaddr*)&from, &n);
            if (got <= 0) continue;
            ++m_received;
            char host[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &from.sin_addr, host, sizeof host);
            RStoreBase store(64);
            NetAddress source(host, ntohs(from.sin_port), Transport(Transport::UDP), &store);
            try {
                if (m_stack->decodeMessage(buf, (unsigned long)got, source) != 2) ++m_errors;
            } catch (SipException const&) {
                ++m_errors;
            }
        }
    }
    int m_fd = -1;
    int m_port = 0;
    SipStack* m_stack = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// The user agent. Everything it does with the stack, its contexts and its messages runs
// under the stack's one lock.
class Agent : public TransactionListener, public IgnorableMessageListener, public RequestHandler {
public:
    explicit Agent(long aMapSize = 3000) : m_stack(&m_timers, &m_net, aMapSize) {
        m_stack.setDefaultTransactionListener(this);
        m_stack.setRequestHandler(this);
        m_stack.setIgnorableMessageListener(this);
        m_net.start(&m_stack);
    }
    ~Agent() {
        m_net.stop();
        m_timers.stop();
        std::lock_guard<std::recursive_mutex> g(m_stack.getLock());
        for (auto* c : m_live) delete c;
        m_live.clear();
        for (auto* a : m_resendArgs) delete a;
        m_resendArgs.clear();
        for (auto* a : m_byeArgs) delete a;
        m_byeArgs.clear();
        m_calls.clear();
    }
    int port() const { return m_net.port(); }
    // How long a placed call stays up between its ACK and its BYE.
    void setHoldTime(int aMs) { m_holdMs = aMs; }
    SipStack& stack() { return m_stack; }
    UdpTransport& transport() { return m_net; }

    // ---- UAC

    // Places a call to 127.0.0.1:aPeerPort; false when the stack refused it.
    bool call(int aPeerPort) {
        std::lock_guard<std::recursive_mutex> g(m_stack.getLock());
        std::string id = "call-" + std::to_string(++m_callSeq) + "-" + std::to_string(port()) + "@127.0.0.1";
        Call& c = m_calls[id];
        c.peerPort = aPeerPort;
        c.started = std::chrono::steady_clock::now();
        Request invite = makeRequest("INVITE", c, id, 1, nullptr);
        TransactionContext* ctx = newContext(aPeerPort);
        try {
            m_stack.sendRequest(invite, ctx);
        } catch (SipException const&) {
            m_live.erase(ctx);
            delete ctx;
            m_calls.erase(id);
            ++m_failed;
            return false;
        }
        return true;
    }
    long done() const { return m_done.load(); }
    long failed() const { return m_failed.load(); }
    long answered() const { return m_answered.load(); }
    long byesAnswered() const { return m_byes.load(); }
    size_t openCalls() {
        std::lock_guard<std::recursive_mutex> g(m_stack.getLock());
        return m_calls.size();
    }

    // ---- listeners (called under the stack's lock)

    TransactionContext* getTransactionContext(Request& aRequest, NetAddress const& aSource) override {
        auto* c = new TransactionContext();
        c->setDestinationAddress(aSource);
        (void)aRequest;
        m_live.insert(c);
        return c;
    }

    void receivedRequest(Request& aRequest, TransactionContext* aContext) override {
        Method m = aRequest.get()->getMethod();
        if (m == Method::INVITE) {
            std::string tag = "uas" + std::to_string(++m_tagSeq);
            Response ringing = makeResponse(aRequest, 180, "Ringing", tag.c_str(), false);
            m_stack.sendResponse(ringing, aContext);
            Response ok = makeResponse(aRequest, 200, "OK", tag.c_str(), true);
            m_stack.sendResponse(ok, aContext);
            ++m_answered;
            // The UA core, not the transaction, repeats a 2xx until its ACK arrives.
            char const* cid = aRequest.get()->getCallIdHeader(0)->getCallId();
            Resend& r = m_resends[cid];
            r.text = build(ok);
            NetAddress* d = aContext->getDestinationAddress();
            r.host = d ? (char const*)d->getHost() : "127.0.0.1";
            r.port = d ? d->getPort() : 0;
            r.interval = 500;
            r.left = 10;
            armResend(cid, r);
        } else if (m == Method::ACK) {
            stopResend(aRequest);
        } else if (m == Method::BYE) {
            stopResend(aRequest);
            Response ok = makeResponse(aRequest, 200, "OK", nullptr, false);
            m_stack.sendResponse(ok, aContext);
            ++m_byes;
        } else if (m == Method::CANCEL) {
            Response ok = makeResponse(aRequest, 200, "OK", nullptr, false);
            m_stack.sendResponse(ok, aContext);
        } else if (m != Method::PRACK) {
            Response ok = makeResponse(aRequest, 200, "OK", nullptr, false);
            m_stack.sendResponse(ok, aContext);
        }
    }

    void receivedResponse(Response& aResponse, TransactionContext*) override {
        _Message* r = aResponse.get();
        long code = r->getStatusCode();
        CSeqHeader* cseq = r->getCSeqHeader(0);
        char const* cid = r->getCallIdHeader(0) ? (char const*)r->getCallIdHeader(0)->getCallId() : nullptr;
        if (!cseq || !cid) return;
        auto it = m_calls.find(cid);
        if (it == m_calls.end()) return;
        Call& c = it->second;
        if (cseq->getMethod() == Method::INVITE) {
            if (code < 200) return;
            if (code >= 300) {
                m_failures.push_back("rejected " + std::to_string(code) + " " + cid);
                finish(it, false);
                return;
            }
            ToHeader* to = r->getToHeader(0);
            c.toTag = to && to->getTag() ? (char const*)to->getTag() : "";
            sendAck(cid, c);
            if (c.byeArmed) return;
            c.byeArmed = true;
            if (m_holdMs <= 0) {
                sendBye(cid, c);
                return;
            }
            auto* arg = new ResendArg{this, cid};
            m_byeArgs.insert(arg);
            m_timers.setTimer(m_holdMs, &Agent::onBye, arg);
        } else if (cseq->getMethod() == Method::BYE && code >= 200) {
            finish(it, code < 300);
        }
    }

    void requestTimeout(Request& aRequest, TransactionContext*) override {
        char const* cid = aRequest.isNull() || !aRequest.get()->getCallIdHeader(0)
                              ? nullptr
                              : (char const*)aRequest.get()->getCallIdHeader(0)->getCallId();
        if (!cid) return;
        auto it = m_calls.find(cid);
        if (it != m_calls.end()) {
            m_failures.push_back(std::string("timeout ") + aRequest.get()->getMethod().toString() + " " + cid);
            finish(it, false);
        }
    }
    // What ended each failed call, for a test's message.
    std::string failures() {
        std::lock_guard<std::recursive_mutex> g(m_stack.getLock());
        std::string out;
        for (auto const& f : m_failures) out += f + "\n";
        return out;
    }

    void transactionComplete(TransactionContext* aContext) override {
        m_live.erase(aContext);
        delete aContext;
    }

    void receivedRetransmission(Message&, TransactionContext*) override { ++m_retransmissions; }

    void receivedStrayMessage(Message& aMessage, NetAddress const&) override {
        ++m_strays;
        // A repeated 2xx after its transaction ended: the ACK was lost, send it again.
        if (!aMessage.isResponse() || aMessage.get()->getStatusCode() / 100 != 2) return;
        CSeqHeader* cseq = aMessage.get()->getCSeqHeader(0);
        CallIdHeader* cid = aMessage.get()->getCallIdHeader(0);
        if (!cseq || !cid || cseq->getMethod() != Method::INVITE) return;
        auto it = m_calls.find((char const*)cid->getCallId());
        if (it != m_calls.end()) sendAck(it->first, it->second);
    }

    std::atomic<long> m_retransmissions{0}, m_strays{0};

private:
    struct Call {
        bool byeArmed = false;
        int peerPort = 0;
        std::string toTag;
        std::chrono::steady_clock::time_point started;
    };
    struct ResendArg;
    struct Resend {
        std::string text, host;
        long port = 0;
        int interval = 500;
        int left = 0;
        unsigned long key = 0;
        ResendArg* arg = nullptr;
    };

    TransactionContext* newContext(int aPeerPort) {
        auto* c = new TransactionContext();
        c->setDestinationAddress("127.0.0.1", aPeerPort, Transport(Transport::UDP));
        m_live.insert(c);
        return c;
    }

    void finish(std::map<std::string, Call>::iterator aCall, bool aOk) {
        (aOk ? m_done : m_failed)++;
        m_calls.erase(aCall);
    }

    void sendBye(std::string const& aCallId, Call& aCall) {
        Request bye = makeRequest("BYE", aCall, aCallId, 2, aCall.toTag.c_str());
        TransactionContext* ctx = newContext(aCall.peerPort);
        m_stack.sendRequest(bye, ctx);
    }
    static void onBye(void* aArg) {
        auto* a = static_cast<ResendArg*>(aArg);
        Agent* self = a->agent;
        std::lock_guard<std::recursive_mutex> g(self->m_stack.getLock());
        if (!self->m_byeArgs.erase(a)) return;
        auto it = self->m_calls.find(a->callId);
        delete a;
        if (it != self->m_calls.end()) self->sendBye(it->first, it->second);
    }

    void sendAck(std::string const& aCallId, Call& aCall) {
        Request ack = makeRequest("ACK", aCall, aCallId, 1, aCall.toTag.c_str());
        TransactionContext* ctx = newContext(aCall.peerPort);
        m_stack.sendRequest(ack, ctx);  // completes (and deletes) the context at once
    }

    static std::string build(Message& aMessage) {
        char frame[3000];
        Builder out(frame, sizeof frame);
        aMessage.get()->Build(&out);
        return std::string(out.getBuffer(), (size_t)out.getLength());
    }

    Request makeRequest(char const* aMethod, Call& aCall, std::string const& aCallId, unsigned long aCSeq,
                        char const* aToTag) {
        std::string local = "127.0.0.1:" + std::to_string(port());
        std::string peer = "127.0.0.1:" + std::to_string(aCall.peerPort);
        std::string branch = "z9hG4bK-" + std::to_string(port()) + "-" + std::to_string(++m_branchSeq);
        std::string text = std::string(aMethod) + " sip:service@" + peer + " SIP/2.0\r\nVia: SIP/2.0/UDP " + local +
                           ";branch=" + branch + "\r\nMax-Forwards: 70\r\nFrom: <sip:driver@" + local +
                           ">;tag=uac" + std::to_string(port()) + "\r\nTo: <sip:service@" + peer + ">" +
                           (aToTag && *aToTag ? std::string(";tag=") + aToTag : "") + "\r\nCall-ID: " + aCallId +
                           "\r\nCSeq: " + std::to_string(aCSeq) + " " + aMethod + "\r\nContact: <sip:driver@" +
                           local + ">\r\n";
        std::string sdp;
        if (std::string(aMethod) == "INVITE")
            sdp = "v=0\r\no=driver 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                  "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        text += sdp.empty() ? "Content-Length: 0\r\n\r\n"
                            : "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                                  "\r\n\r\n" + sdp;
        Request r;
        r.Parse(text.data(), (long)text.size());
        return r;
    }

    Response makeResponse(Request& aRequest, int aCode, char const* aReason, char const* aTag, bool aSdp) {
        Response r = Message::Create(_Message::DEFAULT_SIZE, _Message::SLOT_COUNT);
        _Message* m = r.get();
        _Message* q = aRequest.get();
        m->setStatusCode(aCode, aReason);
        m->copyHeader(q, Header::VIA, -1);
        m->copyHeader(q, Header::FROM, 0);
        ToHeader* to = (ToHeader*)m->copyHeader(q, Header::TO, 0);
        if (to && aTag && !to->hasTag()) to->setTag(aTag);
        m->copyHeader(q, Header::CALL_ID, 0);
        m->copyHeader(q, Header::CSEQ, 0);
        ContactHeader* contact = m->createContactHeader();
        URI uri(m->getStore());
        uri.setURI(("sip:driver@127.0.0.1:" + std::to_string(port())).c_str());
        contact->setAddress(&uri, nullptr);
        if (aSdp) {
            std::string sdp = "v=0\r\no=driver 2 2 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                              "m=audio 40002 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
            m->createUnknownContent("application/sdp", (long)sdp.size(), sdp.data());
        }
        return r;
    }

    // ---- 2xx repetition by the UA core

    struct ResendArg {
        Agent* agent;
        std::string callId;
    };
    void armResend(std::string const& aCallId, Resend& aResend) {
        auto* arg = new ResendArg{this, aCallId};
        m_resendArgs.insert(arg);
        aResend.key = m_timers.setTimer(aResend.interval, &Agent::onResend, arg);
        aResend.arg = arg;
    }
    static void onResend(void* aArg) {
        auto* a = static_cast<ResendArg*>(aArg);
        Agent* self = a->agent;
        std::lock_guard<std::recursive_mutex> g(self->m_stack.getLock());
        if (!self->m_resendArgs.erase(a)) return;
        std::string cid = a->callId;
        delete a;
        auto it = self->m_resends.find(cid);
        if (it == self->m_resends.end()) return;
        Resend& r = it->second;
        if (--r.left <= 0) {
            self->m_resends.erase(it);
            return;
        }
        self->m_net.sendTo(r.text.data(), r.text.size(), r.host.c_str(), r.port);
        r.interval = r.interval * 2 > 4000 ? 4000 : r.interval * 2;
        self->armResend(cid, r);
    }
    void stopResend(Request& aRequest) {
        CallIdHeader* cid = aRequest.get()->getCallIdHeader(0);
        if (!cid) return;
        auto it = m_resends.find((char const*)cid->getCallId());
        if (it == m_resends.end()) return;
        m_timers.cancelTimer(it->second.key);
        if (m_resendArgs.erase(it->second.arg)) delete it->second.arg;
        m_resends.erase(it);
    }

    ThreadTimers m_timers;
    UdpTransport m_net;
    SipStack m_stack;
    std::set<TransactionContext*> m_live;
    std::map<std::string, Call> m_calls;
    std::map<std::string, Resend> m_resends;
    std::set<ResendArg*> m_resendArgs;
    std::set<ResendArg*> m_byeArgs;
    std::vector<std::string> m_failures;
    int m_holdMs = 0;
    unsigned long m_callSeq = 0, m_branchSeq = 0, m_tagSeq = 0;
    std::atomic<long> m_done{0}, m_failed{0}, m_answered{0}, m_byes{0};
};

} // namespace sipdriver
