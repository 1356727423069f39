// The typed dispatch of bus listeners beside the hand-written switch on category and type with a
// dynamic_cast, on the same shuffled mix of messages: eleven classes across five categories, one
// class posted in a second category, a timer, and one class that neither takes.
// dispatch_per_switch is the typed dispatch's rate over the switch's (the goal is 1.0 or more).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "bus/MessageDispatch.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

// Shared by the typed row, the hand-written switch and the mix, so all three agree on which timer
// message counts.
constexpr int kPingTimerId = 35;
constexpr int kLogCategory = 30;

// Handlers as real listeners have them: out of line, each touching its message.
class CListener {
public:
    // The handlers take their message by pointer, by const reference or not at all, so the rows
    // cover each of these signatures. A new handler should add something other than zero, or a
    // missed call would not show in the sum.
    [[gnu::noinline]] void Connect(Msg::CSocketConnectionEvent* event) { m_nSum += event->socketHandle; }
    [[gnu::noinline]] void Logoff() { m_nSum += 1; }
    [[gnu::noinline]] void Login(const Msg::CLoginStatusEvent& event) { m_nSum += event.registered ? 2 : 3; }
    [[gnu::noinline]] void FastResponse(Msg::CSignalFastResponseEvent* event) { m_nSum += event->messageType; }
    [[gnu::noinline]] void Register(Msg::CSignalRegisterResponseEvent* event) { m_nSum += event->responseCode; }
    [[gnu::noinline]] void FeatureSet(Msg::CFeatureSetDiscovered* event) { m_nSum += event->messageType; }
    [[gnu::noinline]] void Updated(const Msg::CConfigurationUpdatedEvent& event) { m_nSum += event.param; }
    [[gnu::noinline]] void GetSettings(Msg::CGetSettingsRequest* request) { m_nSum += request->requestId; }
    [[gnu::noinline]] void SetSettings(Msg::CSetSettingsRequest* request) { m_nSum += request->requestId; }
    [[gnu::noinline]] void NetworkStatus(const Msg::CNetworkStatusEvent& event) { m_nSum += event.messageType; }
    [[gnu::noinline]] void PingTimer() { m_nSum += 5; }

    // Serves two ends: it keeps the handlers' work observable, and it lets BM_TypedVsSwitch
    // compare what the two dispatches reached.
    int64_t Sum() const { return m_nSum; }

private:
    int64_t m_nSum = 0;
};

using Rows = Bus::CDispatch<
    CListener, Bus::On<Msg::CSocketConnectionEvent, &CListener::Connect, Msg::ctAPP, Msg::ctREG, Msg::ctNET>,
    Bus::On<Msg::CLogoffRequest, &CListener::Logoff>, Bus::On<Msg::CLoginStatusEvent, &CListener::Login>,
    Bus::On<Msg::CSignalFastResponseEvent, &CListener::FastResponse>,
    Bus::On<Msg::CSignalRegisterResponseEvent, &CListener::Register>,
    Bus::On<Msg::CFeatureSetDiscovered, &CListener::FeatureSet>,
    Bus::On<Msg::CConfigurationUpdatedEvent, &CListener::Updated>,
    Bus::On<Msg::CGetSettingsRequest, &CListener::GetSettings>,
    Bus::On<Msg::CSetSettingsRequest, &CListener::SetSettings>,
    Bus::On<Msg::CNetworkStatusEvent, &CListener::NetworkStatus>, Bus::OnTimer<kPingTimerId, &CListener::PingTimer>>;

// The same rows as listeners wrote them by hand.
void Switch(CListener& listener, Msg::CBaseMessage* message)
{
    const int type = message->messageType;
    switch (message->messageCategory) {
    // The three categories share one case because a socket connection event is accepted in any of
    // them. It is tested first, and only then are the categories told apart.
    case Msg::ctAPP:
    case Msg::ctREG:
    case Msg::ctNET:
        if (type == static_cast<int>(Msg::CSocketConnectionEvent::kType)) {
            // The type number alone does not prove the class. If the cast fails the message is
            // dropped, and the return below still ends the search because the type has matched.
            if (auto* event = dynamic_cast<Msg::CSocketConnectionEvent*>(message))
                listener.Connect(event);
            return;
        }
        // Network messages have just one further row, so this branch returns whether or not it
        // matched.
        if (message->messageCategory == Msg::ctNET) {
            if (type == static_cast<int>(Msg::CNetworkStatusEvent::kType))
                if (auto* event = dynamic_cast<Msg::CNetworkStatusEvent*>(message))
                    listener.NetworkStatus(*event);
            return;
        }
        // Past this point only ctREG has rows left; a ctAPP message that is not a socket
        // connection ends here.
        if (message->messageCategory != Msg::ctREG)
            return;
        if (type == static_cast<int>(Msg::CLogoffRequest::kType)) {
            // Logoff takes no argument, so the cast only checks the class and its result is not
            // kept.
            if (dynamic_cast<Msg::CLogoffRequest*>(message) != nullptr)
                listener.Logoff();
        } else if (type == static_cast<int>(Msg::CLoginStatusEvent::kType)) {
            if (auto* event = dynamic_cast<Msg::CLoginStatusEvent*>(message))
                listener.Login(*event);
        }
        return;
    case Msg::ctSIG:
        if (type == Msg::CSignalFastResponseEvent::kMessageType) {
            if (auto* event = dynamic_cast<Msg::CSignalFastResponseEvent*>(message))
                listener.FastResponse(event);
        } else if (type == Msg::CSignalRegisterResponseEvent::kMessageType) {
            if (auto* event = dynamic_cast<Msg::CSignalRegisterResponseEvent*>(message))
                listener.Register(event);
        } else if (type == Msg::CFeatureSetDiscovered::kMessageType) {
            if (auto* event = dynamic_cast<Msg::CFeatureSetDiscovered*>(message))
                listener.FeatureSet(event);
        }
        return;
    case Msg::ctCONFIG:
        // The types are case labels here, so two classes with the same number in this category
        // would fail to compile.
        switch (type) {
        case Msg::CConfigurationUpdatedEvent::kType:
            if (auto* event = dynamic_cast<Msg::CConfigurationUpdatedEvent*>(message))
                listener.Updated(*event);
            break;
        case Msg::CGetSettingsRequest::kType:
            if (auto* request = dynamic_cast<Msg::CGetSettingsRequest*>(message))
                listener.GetSettings(request);
            break;
        case Msg::CSetSettingsRequest::kType:
            if (auto* request = dynamic_cast<Msg::CSetSettingsRequest*>(message))
                listener.SetSettings(request);
            break;
        default:
            break;
        }
        return;
    // A timer message has no class of its own: its type holds the timer id, so no cast is needed.
    case Msg::ctTIMER:
        if (type == kPingTimerId)
            listener.PingTimer();
        return;
    default:
        return;
    }
}

// A shuffled mix, the same for every run; the weights follow what a signalling-side listener sees.
std::vector<std::unique_ptr<Msg::CBaseMessage>> MakeMix()
{
    // The counts below add up to 530 messages, which is one pass over the mix.
    std::vector<std::unique_ptr<Msg::CBaseMessage>> mix;
    // The generic parameter lets each lambda return its own pointer type; emplace_back turns it
    // into an owning pointer to the base class.
    auto add = [&](int count, auto make) {
        for (int i = 0; i < count; ++i)
            mix.emplace_back(make());
    };
    add(60, [] { return new Msg::CSocketConnectionEvent(); });
    // The same class under another category, so with the 60 above there are 80 connection events
    // for one handler, arriving by two categories.
    add(20, [] {
        auto* event = new Msg::CSocketConnectionEvent();
        event->messageCategory = Msg::ctAPP;
        return event;
    });
    add(10, [] { return new Msg::CLogoffRequest(); });
    add(30, [] { return new Msg::CLoginStatusEvent(); });
    add(80, [] { return new Msg::CSignalFastResponseEvent(); });
    add(80, [] { return new Msg::CSignalRegisterResponseEvent(); });
    add(10, [] { return new Msg::CFeatureSetDiscovered(); });
    add(60, [] { return new Msg::CConfigurationUpdatedEvent(); });
    add(40, [] { return new Msg::CGetSettingsRequest(); });
    add(40, [] { return new Msg::CSetSettingsRequest(); });
    add(40, [] { return new Msg::CNetworkStatusEvent(); });
    add(40, [] {
        auto* timer = new Msg::CBaseMessage();
        timer->messageCategory = Msg::ctTIMER;
        timer->messageType = kPingTimerId;
        return timer;
    });
    // These match no row, so 20 of the 530 messages measure the cost of a miss, where a dispatch
    // has to rule out its candidates.
    add(20, [] { return new Msg::CCapabilitiesUpdatedEvent(); });
    // The fixed seed gives the same order on every call within a build, so both dispatches meet
    // identical sequences. Shuffling breaks up the runs of one class, which would make the
    // branches easy to predict.
    std::mt19937 random(37);
    std::shuffle(mix.begin(), mix.end(), random);
    return mix;
}

void BM_TypedDispatch(benchmark::State& state)
{
    // Built before the timed loop, so allocating and shuffling are not measured; the same messages
    // are delivered again on every iteration.
    const auto mix = MakeMix();
    CListener listener;
    for (auto _ : state) {
        for (const auto& message : mix)
            Rows::Deliver(listener, message.get(), kLogCategory);
    }
    // Uses the result, so the compiler cannot discard the handlers' additions as dead work.
    benchmark::DoNotOptimize(listener.Sum());
    // Counts every message in the mix, including those without a handler: 530 per iteration.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_TypedDispatch);

void BM_SwitchDispatch(benchmark::State& state)
{
    const auto mix = MakeMix();
    CListener listener;
    for (auto _ : state) {
        for (const auto& message : mix)
            Switch(listener, message.get());
    }
    benchmark::DoNotOptimize(listener.Sum());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(mix.size()));
}
BENCHMARK(BM_SwitchDispatch);

// Both over the same mix in one loop, the order swapped every round, so that the load of a busy
// machine falls on both alike; both must reach the same handlers.
void BM_TypedVsSwitch(benchmark::State& state)
{
    const auto mix = MakeMix();
    // Two listeners, so that each dispatch leaves its own sum to compare at the end.
    CListener typed, switched;
    using Clock = std::chrono::steady_clock;
    // The braces matter: a duration without an initializer would start with an indeterminate
    // value.
    Clock::duration typedTime{}, switchTime{};
    bool typedFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            // With typedFirst true, turn 0 runs the typed dispatch and turn 1 the switch; with it
            // false, turn 0 runs the switch and turn 1 the typed one. Each round therefore runs
            // both exactly once.
            const bool runTyped = (turn == 0) == typedFirst;
            // The clock is read around a whole pass and not around each message, so its own cost
            // is spread over 530 deliveries.
            const Clock::time_point start = Clock::now();
            if (runTyped) {
                for (const auto& message : mix)
                    Rows::Deliver(typed, message.get(), kLogCategory);
            } else {
                for (const auto& message : mix)
                    Switch(switched, message.get());
            }
            (runTyped ? typedTime : switchTime) += Clock::now() - start;
        }
        typedFirst = !typedFirst;
    }
    // Both listeners have seen the same messages equally often, so differing sums mean the
    // dispatches disagree. The run is then reported as an error and no ratio is given.
    if (typed.Sum() != switched.Sum()) {
        state.SkipWithError("the two dispatches reached different handlers");
        return;
    }
    // Guards the division. Both sides handled the same number of messages, so the ratio of rates
    // is the inverse ratio of times: 3 ms for the switch against 2 ms for the typed dispatch gives
    // 1.5, the typed one being faster.
    if (typedTime.count() > 0)
        state.counters["dispatch_per_switch"] =
            std::chrono::duration<double>(switchTime).count() / std::chrono::duration<double>(typedTime).count();
}
// The time reported for this benchmark covers both dispatches together; the comparison is in the
// counter.
BENCHMARK(BM_TypedVsSwitch);

} // namespace

// Stands outside the unnamed namespace because it defines main, which must be a global function.
BENCHMARK_MAIN();
