/*
 * Posts events to the event service and checks which handler operation each one reaches, both
 * through the listener's thread and by calling ProcessEvent directly. In the queue tests an event
 * goes from PutEvent to the listener started by Start, which picks a handler by event type; the
 * handler then picks an operation by event name. RecordingHandler logs these calls under a lock,
 * since the test thread polls the count while the listener's thread adds to it. LineEventOps.def
 * is expanded twice, for the overrides and for the table of expected results, so both follow the
 * same list of names.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "NqsipTestSupport.h"
#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"

using namespace NQSIP;
using nqsiptest::ServicesTest;
using nqsiptest::WaitFor;

namespace {

constexpr int kLineType = 3002;
constexpr int kManagerType = 10203;

// One call as the handler saw it. The strings are copies, so a record stays valid after the
// callback's buffers are gone.
struct Delivery {
    std::string operation;
    std::string eventName;
    int eventType;
    // Tells a null data pointer from an empty payload, since both leave the payload string empty.
    bool hasPayload;
    std::string payload;
    int length;
};

// Overrides every operation and records which one each event reached.
class RecordingHandler : public CLineAppEventHandler {
public:
// Each entry of the .def file becomes an override that logs its own method name through #op.
// Returning 1 marks the event as taken, which keeps ProcessEvent below from logging it a second
// time. The fallback argument is not used in this expansion, so its NQ_REFUSE, NQ_PARSE and
// NQ_IGNORE macros need no definition here.
#define NQ_LINE_OP(name, op, fallback)                                                                       \
    int op(char* eventName, int eventType, char* data, int dataLength) override                              \
    {                                                                                                        \
        Record(#op, eventName, eventType, data, dataLength);                                                 \
        return 1;                                                                                            \
    }
#include "external/nqsip/Source/Appl/Common/LineEventOps.def"
#undef NQ_LINE_OP

    // The base class does the dispatch by name. The overrides return 1, so a result of 0 means
    // that none of them ran, and the event is logged as "base".
    int ProcessEvent(char* eventName, int eventType, char* data, int dataLength) override
    {
        const int result = CLineAppEventHandler::ProcessEvent(eventName, eventType, data, dataLength);
        if (result == 0)
            Record("base", eventName, eventType, data, dataLength);
        return result;
    }

    // Returns a copy and leaves the list in place, so Count keeps growing over a whole test.
    std::vector<Delivery> Take()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_deliveries.size();
    }

private:
    // The payload is built from pointer and length, which keeps the NUL bytes a plain C string
    // copy would drop. A null pointer is turned into an empty string first, because std::string
    // must not be built from null. The length is stored as received, apart from the string.
    void Record(const char* op, char* eventName, int eventType, char* data, int dataLength)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_deliveries.push_back({op, eventName, eventType, data != nullptr,
                                data != nullptr ? std::string(data, static_cast<size_t>(dataLength)) : std::string(),
                                dataLength});
    }
    std::mutex m_lock;
    std::vector<Delivery> m_deliveries;
};

// Overrides nothing but the refusal, so the defaults can be watched.
class DenyingHandler : public CLineAppEventHandler {
public:
    // One entry per refusal, so a test can tell a single refusal from a repeated one. No lock is
    // needed, because the tests call this handler in their own thread.
    std::vector<std::pair<std::string, int>> denied;

protected:
    // Stands in for the sending of the refusal, so the defaults can be tested without a line
    // service.
    void DenyRequest(const char* lineSetName, int lineNumber) override { denied.emplace_back(lineSetName, lineNumber); }
};

struct OperationRow {
    const char* name;
    const char* operation;
    int kind; // 0 ignore, 1 refuse, 2 parse only
};

// Here the fallback macros are defined and turn each entry into its kind number; the class
// argument is dropped. Rows stand in the order of the .def file, and the queue test compares
// deliveries with them by index.
const OperationRow kOperations[] = {
#define NQ_REFUSE(cls) 1
#define NQ_PARSE(cls) 2
#define NQ_IGNORE() 0
#define NQ_LINE_OP(name, op, fallback) {name, #op, fallback},
#include "external/nqsip/Source/Appl/Common/LineEventOps.def"
#undef NQ_LINE_OP
#undef NQ_REFUSE
#undef NQ_PARSE
#undef NQ_IGNORE
};

class ListenerTest : public ServicesTest {};

} // namespace

TEST_F(ListenerTest, EveryLineEventReachesItsOperationThroughTheQueue)
{
    RecordingHandler handler;
    CAppEventListener listener;
    int types[] = {kLineType, kManagerType};
    ASSERT_EQ(listener.RegisterEventHandler(0, types, 2, &handler), 1);
    ASSERT_EQ(listener.Start(), 1);
    ASSERT_TRUE(listener.IsRunning());

    std::vector<std::string> payloads;
    for (const auto& row : kOperations) {
        // The number in brackets is the length of the value after it: INCOMING_CALL has 13
        // characters and gives name[13]INCOMING_CALL.
        std::string payload = std::string("lineSetName=L&lineNumber=2&name[") +
                              std::to_string(strlen(row.name)) + "]" + row.name;
        payloads.push_back(payload);
        ASSERT_EQ(PutEvent(0, row.name, kLineType, payload.data(), static_cast<int>(payload.size()) + 1), kSuccess);
    }
    // A name the handler does not know goes to the base; an event without payload; the other type.
    ASSERT_EQ(PutEvent(0, "TRANSFER_RESPONSE", kLineType, nullptr, 0), kSuccess);
    // An event for any owner must also reach a listener registered for owner 0.
    ASSERT_EQ(PutEvent(kEventOwnerAny, "REMOTE_ALERT", kManagerType, nullptr, 0), kSuccess);
    // Another client's event does not reach this listener.
    ASSERT_EQ(PutEvent(1, "INCOMING_CALL", kLineType, nullptr, 0), kSuccess);

    // The two extra deliveries are the unknown name and the event for any owner; the one for owner
    // 1 is not counted.
    const size_t expected = std::size(kOperations) + 2;
    // Waiting for "at least" lets a surplus delivery through to the exact count below, where it
    // fails with a clear message.
    ASSERT_TRUE(WaitFor([&] { return handler.Count() >= expected; }));
    EXPECT_EQ(listener.Stop(), 1);
    const auto deliveries = handler.Take();
    ASSERT_EQ(deliveries.size(), expected);
    // Deliveries are expected in posting order, so row i and delivery i belong together.
    for (size_t i = 0; i < std::size(kOperations); ++i) {
        const Delivery& d = deliveries[i];
        EXPECT_EQ(d.operation, kOperations[i].operation);
        EXPECT_EQ(d.eventName, kOperations[i].name);
        EXPECT_EQ(d.eventType, kLineType);
        // Exactly as posted, terminating NUL included.
        EXPECT_EQ(d.payload, payloads[i] + std::string(1, '\0'));
        EXPECT_EQ(d.length, static_cast<int>(payloads[i].size()) + 1);
    }
    EXPECT_EQ(deliveries[std::size(kOperations)].operation, "base");
    EXPECT_FALSE(deliveries[std::size(kOperations)].hasPayload);
    EXPECT_EQ(deliveries[std::size(kOperations)].length, 0);
    EXPECT_EQ(deliveries[std::size(kOperations) + 1].operation, "OnRemoteAlert");
    EXPECT_EQ(deliveries[std::size(kOperations) + 1].eventType, kManagerType);
    // Pins the size of the .def list: adding or removing an entry fails here until the number is
    // changed too.
    EXPECT_EQ(std::size(kOperations), 42u);
}

TEST_F(ListenerTest, PayloadsUpToTheLimitArriveAndLargerOnesAreRefusedToThePoster)
{
    RecordingHandler handler;
    CAppEventListener listener;
    int types[] = {kLineType};
    ASSERT_EQ(listener.RegisterEventHandler(0, types, 1, &handler), 1);
    ASSERT_EQ(listener.Start(), 1);
    const std::string head = "lineSetName=L&lineNumber=1&historyInfo[";
    // The largest payload that fits: 8192 bytes with its NUL.
    std::string value(CDataManager::kMaxDataLength - 1 - head.size() - 5, 'h');
    // The head has 39 characters, so the value gets 8192 - 1 - 39 - 5 = 8147. The 5 covers the
    // four digits of "8147" and the closing bracket, and holds only while the length has four
    // digits. The sum is 39 + 4 + 1 + 8147 = 8191, plus the NUL.
    std::string payload = head + std::to_string(value.size()) + "]" + value;
    ASSERT_EQ(payload.size() + 1, static_cast<size_t>(CDataManager::kMaxDataLength));
    EXPECT_EQ(PutEvent(0, "INCOMING_CALL", kLineType, payload.data(), static_cast<int>(payload.size()) + 1), kSuccess);
    std::string over = payload + "&x=1";
    EXPECT_EQ(PutEvent(0, "INCOMING_CALL", kLineType, over.data(), static_cast<int>(over.size()) + 1),
              ConstructError(7, 0, 1));
    // Posted after the refused event: its arrival as the second delivery shows that the oversized
    // one left nothing in the queue.
    EXPECT_EQ(PutEvent(0, "REMOTE_CANCEL", kLineType, nullptr, 0), kSuccess);
    ASSERT_TRUE(WaitFor([&] { return handler.Count() >= 2; }));
    listener.Stop();
    const auto deliveries = handler.Take();
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].length, CDataManager::kMaxDataLength);
    CIncomingCallEvent call;
    // Parse takes a writable buffer, and the recorded deliveries are const.
    std::string copy = deliveries[0].payload;
    ASSERT_EQ(call.Parse(copy.data()), 1);
    EXPECT_EQ(static_cast<size_t>(call.historyInfo.GetLength()), value.size());
    EXPECT_EQ(deliveries[1].eventName, "REMOTE_CANCEL");
}

TEST_F(ListenerTest, RegistrationStartAndStop)
{
    RecordingHandler a, b;
    CAppEventListener listener;
    // With no handler registered there is nothing to listen for, so Start fails.
    EXPECT_EQ(listener.Start(), 0);
    int both[] = {kLineType, kManagerType};
    int manager[] = {kManagerType};
    int timeouts[] = {400};
    EXPECT_EQ(listener.RegisterEventHandler(0, both, 0, &a), 0);
    EXPECT_EQ(listener.RegisterEventHandler(0, nullptr, 1, &a), 0);
    EXPECT_EQ(listener.RegisterEventHandler(0, both, 2, &a), 1);
    // A type already held by a handler is refused to another one, and the GetHandler check below
    // shows that the first keeps it.
    EXPECT_EQ(listener.RegisterEventHandler(0, manager, 1, &b), 0);
    EXPECT_EQ(listener.RegisterEventHandler(4, timeouts, 1, &b), 1);
    EXPECT_EQ(listener.GetHandler(kManagerType), &a);
    EXPECT_EQ(listener.GetHandler(400), &b);
    EXPECT_EQ(listener.GetHandler(1), nullptr);
    ASSERT_EQ(listener.Start(), 1);
    // Starting a running listener succeeds as well, as does stopping a stopped one further down.
    EXPECT_EQ(listener.Start(), 1);
    // The queue subscribed with the last registration's owner id.
    EXPECT_EQ(PutEvent(0, "ignored-owner", kLineType, nullptr, 0), kSuccess);
    EXPECT_EQ(PutEvent(4, "T", 400, nullptr, 0), kSuccess);
    ASSERT_TRUE(WaitFor([&] { return b.Count() == 1; }));
    // The event for owner 0 was posted before the one that b received, so it would have been
    // logged by now.
    EXPECT_EQ(a.Count(), 0u);
    EXPECT_EQ(listener.Stop(), 1);
    EXPECT_FALSE(listener.IsRunning());
    EXPECT_EQ(listener.Stop(), 1);
    // Started again, the listener subscribes afresh (owner "none" now).
    ASSERT_EQ(listener.Start(), 1);
    // Type 400 still reaches b without a new registration: Stop ends the listening but keeps the
    // handlers.
    EXPECT_EQ(PutEvent(kEventOwnerAny, "again", 400, nullptr, 0), kSuccess);
    ASSERT_TRUE(WaitFor([&] { return b.Count() == 2; }));
}

TEST_F(ListenerTest, StoppingTheEventServiceEndsTheListenerThread)
{
    RecordingHandler handler;
    CAppEventListener listener;
    int types[] = {kLineType};
    ASSERT_EQ(listener.RegisterEventHandler(0, types, 1, &handler), 1);
    ASSERT_EQ(listener.Start(), 1);
    EXPECT_EQ(EventManagerStop(0), kSuccess);
    // The listener's Stop still reports success after the service was stopped under it.
    EXPECT_EQ(listener.Stop(), 1);
    // Without the service the thread cannot subscribe.
    EXPECT_EQ(listener.Start(), 0);
}

TEST(LineEventHandlerTest, DefaultsRefuseRequestsAndIgnoreTheRest)
{
    for (const auto& row : kOperations) {
        SCOPED_TRACE(row.name);
        DenyingHandler handler;
        std::string good = "lineSetName=L1&lineNumber=2&to=sip:x";
        std::string name = row.name;
        // Refusing and parsing defaults return 1 for a payload they can read; ignoring ones return
        // 0.
        EXPECT_EQ(handler.ProcessEvent(name.data(), kLineType, good.data(), static_cast<int>(good.size()) + 1),
                  row.kind == 0 ? 0 : 1);
        if (row.kind == 1) {
            ASSERT_EQ(handler.denied.size(), 1u);
            EXPECT_EQ(handler.denied[0], (std::pair<std::string, int>("L1", 2)));
        } else {
            EXPECT_TRUE(handler.denied.empty());
        }
        // The repeated lineNumber makes the payload unreadable, so even a refusing default returns
        // 0 and sends no refusal.
        std::string bad = "lineSetName=L1&lineNumber=2&lineNumber=3";
        handler.denied.clear();
        EXPECT_EQ(handler.ProcessEvent(name.data(), kLineType, bad.data(), static_cast<int>(bad.size()) + 1), 0);
        EXPECT_EQ(handler.ProcessEvent(name.data(), kLineType, nullptr, 0), 0);
        EXPECT_TRUE(handler.denied.empty());
    }
    DenyingHandler handler;
    std::string good = "lineSetName=L1&lineNumber=2";
    char lower[] = "incoming_call";
    char transfer[] = "TRANSFER_RESPONSE";
    // Event names are matched with regard to case, so the lower-case form finds no operation.
    EXPECT_EQ(handler.ProcessEvent(lower, kLineType, good.data(), 0), 0);
    EXPECT_EQ(handler.ProcessEvent(transfer, kLineType, good.data(), 0), 0);
    EXPECT_EQ(handler.ProcessEvent(nullptr, kLineType, nullptr, 0), 0);
    EXPECT_TRUE(handler.denied.empty());
}

TEST(LineEventHandlerTest, RefusalGoesThroughTheLineInterface)
{
    // No line manager runs here: the refusal is sent and its failure ignored.
    CLineAppEventHandler handler;
    char name[] = "INCOMING_CALL";
    char payload[] = "lineSetName=L1&lineNumber=2";
    // sizeof counts the terminating NUL of the array: 27 characters give a length of 28.
    EXPECT_EQ(handler.ProcessEvent(name, kLineType, payload, sizeof(payload)), 1);
}
