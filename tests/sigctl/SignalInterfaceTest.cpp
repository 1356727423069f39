/*
 * Drives the signalling facade against a recording adaptor and checks that calls, arguments and
 * answers pass through unchanged, apart from the two media operations that drop arguments. An
 * operation table is expanded into callable entries, which get generated sample values and are run
 * first without and then with an adaptor. The fixture installs the adaptor factory, a fixed
 * network adaptor and a temporary configuration in process-wide objects, so its teardown has to
 * take them out again. The remaining tests cover start and end, the message trace, events on the
 * bus, the configuration record and a small caller that knows just the interface.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "FixedNetworkAdaptor.h"
#include "adaptor/network/NetworkAdaptor.h"
#include "adaptor/signalapi/RecordingSignalAdaptor.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/network/NetworkManager.h"
#include "manager/signal/SignalInterface.h"
#include "manager/signal/SipMessageTrace.h"
#include "message/signal/SignalMessages.h"

using SignalTesting::ArgumentText;
using SignalTesting::CRecordedCall;
using SignalTesting::CRecordingSignalAdaptor;
using SignalTesting::CSignalCallLog;

namespace {

// ---- driving every operation from its declaration ------------------------------------------

struct Outcome {
    std::vector<std::string> arguments; // what the caller passed, as the recording adaptor writes them
    // Empty for an operation that returns nothing, otherwise the result as text.
    std::string answer;
};

// Converts the arguments with the same function that the recording adaptor's texts are compared
// through, so the two lists can be compared as strings. The braces keep the order of the
// arguments.
template <typename... Args>
std::vector<std::string> Texts(const Args&... args)
{
    return {ArgumentText(args)...};
}

inline std::string ResultText(const Utils::CStringW& text) { return ArgumentText(text); }
inline std::string ResultText(const Utils::CIPAddress& address) { return ArgumentText(Utils::CStringW(address)); }
inline std::string ResultText(const Utils::CTransportAddress& address)
{
    return ArgumentText(Utils::CStringW(address));
}
// A bool has no overload of its own and promotes to int, so a result reads "0" or "1" while an
// argument reads "false" or "true".
inline std::string ResultText(int value) { return std::to_string(value); }

// Runs the call exactly once, since decltype only inspects its type. The branches must be chosen
// at compile time because a void result cannot be passed to ResultText.
template <typename Call>
std::string ResultOf(Call call)
{
    if constexpr (std::is_void_v<decltype(call())>) {
        call();
        return "";
    } else {
        return ResultText(call());
    }
}

// A global, so that the pointer handed out as a sample stays valid for the whole run. Pointer
// arguments get this same address in each round.
Msg::CSignalRegisterResponseEvent g_SampleEvent;

// Values that differ by position and round: in four rounds every bool position gets its own pattern.
template <typename T>
T Sample(int position, int round)
{
    // A bool takes bit number round of its position. Position 5, binary 101, gives true, false,
    // true, false over rounds 0 to 3, and four rounds tell 16 positions apart, so two swapped
    // flags differ in at least one round. Numbers come from position and round as well: position 2
    // in round 1 is 122 as an int and 322 as an unsigned int.
    if constexpr (std::is_same_v<T, bool>)
        return ((position >> round) & 1) != 0;
    else if constexpr (std::is_same_v<T, int>)
        return 100 + 20 * round + position;
    else if constexpr (std::is_same_v<T, unsigned int>)
        return 300u + 20u * static_cast<unsigned int>(round) + static_cast<unsigned int>(position);
    else if constexpr (std::is_enum_v<T>)
        return static_cast<T>((position + round) % 2 + 1);
    else if constexpr (std::is_same_v<T, Utils::CStringW>) {
        Utils::CStringW text;
        // Position 2 in round 1 begins with t2-r1-. The last letter lies outside ASCII, so a
        // conversion that loses such characters would make the texts differ.
        text.Format(L"t%d-r%d-\u00e9", position, round);
        return text;
    } else if constexpr (std::is_same_v<T, CMediaConnectionList>)
        return CMediaConnectionList();
    else if constexpr (std::is_pointer_v<T>)
        return static_cast<T>(&g_SampleEvent);
    else
        static_assert(sizeof(T) == 0, "no sample for this argument type");
}

// F and A are given by the caller, while the indexes are deduced from the sequence. Pairing the
// two gives each parameter type its position.
template <typename F, typename... A, std::size_t... I>
Outcome ApplySamples(F& call, int round, std::index_sequence<I...>)
{
    (void)round; // operations without arguments take no samples
    // Holds plain values even where a parameter is a reference. The tuple is passed on as an
    // lvalue, so a reference parameter that the operation writes to binds to an element that lives
    // until the call is over.
    std::tuple<std::decay_t<A>...> values{Sample<std::decay_t<A>>(static_cast<int>(I), round)...};
    return std::apply(call, values);
}

// Exists for type deduction: the pointer to the lambda's call operator is not called, but its type
// yields the parameter list A that the samples are built for.
template <typename F, typename R, typename... A>
Outcome Drive(F& call, int round, R (F::*)(A...) const)
{
    return ApplySamples<F, A...>(call, round, std::index_sequence_for<A...>{});
}

// One row of the table in a form that a loop can run: its name, and a function that makes the
// samples for a round and calls the facade with them.
struct Operation {
    std::string name;
    std::function<Outcome(ISignalInterface&, int round)> run;
};

const std::vector<Operation>& Operations()
{
    // Built once, from the rows of the included table. The macro uses a row's name, parameters and
    // arguments and ignores its other columns, so the expected adaptor call and the answer without
    // an adaptor have to be stated separately below. In each entry the arguments are turned into
    // text before the facade is called, so an output parameter is noted with the value it went in
    // with.
    static const std::vector<Operation> operations = {
#define SIGNAL_OPERATION(resultType, name, params, args, adaptorName, adaptorArgs, noAdaptor)     \
    {#name, [](ISignalInterface& facade, int round) {                                             \
         auto call = [&facade] params -> Outcome {                                                \
             Outcome outcome;                                                                      \
             outcome.arguments = Texts args;                                                       \
             outcome.answer = ResultOf([&] { return facade.name args; });                         \
             return outcome;                                                                       \
         };                                                                                        \
         return Drive(call, round, &decltype(call)::operator());                                  \
     }},
#include "manager/signal/SignalOperations.def"
    };
    return operations;
}

// What each operation answers without an adaptor: -1 for line ids and the transport, empty text
// or a default address for the getters, false for the one question, 1 for every other integer.
std::string NoAdaptorResult(const std::string& name)
{
    static const std::set<std::string> lineIds = {"InvokeFeature",          "StartSCSession",
                                                  "StartSession",           "AcceptUnattendedTransfer",
                                                  "AcceptAttendedTransfer", "AcceptRedirect",
                                                  "AcceptCallManagementScreening", "GetCurrentTransportType"};
    // OnMessageReceived belongs here because it returns nothing, which ResultOf turns into empty
    // text. The others return an empty string or an address whose text is empty.
    static const std::set<std::string> empty = {"GetURLFromSIPURL", "GetContactURL", "GetVirtualLocalIPAddress",
                                                "GetNativeLocalIPAddress", "GetCurrentServerAddress",
                                                "GetCurrentContactAddress", "OnMessageReceived"};
    if (lineIds.count(name) != 0)
        return "-1";
    if (empty.count(name) != 0)
        return "";
    if (name == "HasUntriedServer")
        return "0";
    // A new operation in the table ends up here unless its name is added above.
    return "1";
}

// The adaptor operation and its arguments for what the caller passed: the same name and order,
// except that muting and renegotiating drop the flag and the media type.
CRecordedCall ExpectedAdaptorCall(const std::string& name, const std::vector<std::string>& arguments)
{
    // CallMute(7, true, audio, 384, media) is expected as 7, 384, media, false. The last value is
    // fixed and sits where RenegotiateMedia has its shuffle flag.
    if (name == "CallMute") // session, mute, media type, bandwidth, media
        return {"RenegotiateMedia", {arguments[0], arguments[3], arguments[4], "false"}, {}};
    // Just the media type at index 1 goes: (8, video, 512, media, true) becomes 8, 512, media,
    // true.
    if (name == "RenegotiateMedia") // session, media type, bandwidth, media, shuffle
        return {"RenegotiateMedia", {arguments[0], arguments[2], arguments[3], arguments[4]}, {}};
    // The names stay empty in an expected call, since the comparison covers the operation and its
    // arguments.
    return {name, arguments, {}};
}

// ---- fixtures --------------------------------------------------------------------------------

class SignalInterfaceTest : public ::testing::Test {
protected:
    // The configuration home comes first because Set writes parameters after it. If it is not
    // usable, the fatal assertion keeps the test body from running. Debugging is switched off so
    // that the trace stays stopped unless a test turns it on.
    void SetUp() override
    {
        home = std::make_unique<RuntimeTest::CConfigHome>();
        ASSERT_TRUE(home->ok);
        Set(Config::eDebugEnabled, L"0");
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(std::make_unique<sigctltest::CFixedNetworkAdaptor>(
            L"192.0.2.10", L"192.0.2.53", L"desk", L"desk.corp.example"));
        SetSipSignalAdaptorFactory(CRecordingSignalAdaptor::Factory(log));
    }
    // Also runs after a failed test. The facade is ended while the configuration is still there,
    // and ending it twice does no harm, as Terminate answers 0 without an adaptor. The factory,
    // the network adaptor and the port override live in process-wide objects and would otherwise
    // carry over to the next test.
    void TearDown() override
    {
        facade.Terminate();
        SetSipSignalAdaptorFactory(nullptr);
        Network::CNetworkManager::Instance()->SetNetworkAdaptor(nullptr);
        Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(-1);
        home.reset();
    }
    int Start(etTransportType transport = eTransportTCP, const wchar_t* server = L"pbx.corp.example",
              ISignalInterface::etAdaptorType type = ISignalInterface::eAdaptorTypeSip)
    {
        // Several of these values are looked for later: 3 as the signalling manager id, 5061 as
        // the port of the server entry and 42 as the argument of the adaptor's Initialize.
        return facade.InitializeSip(L"alice", L"pw-1", L"alice-id", type, 3, server, transport, 5061, true, 42);
    }
    // A refused parameter fails the test, but the fatal assertion leaves just this helper, so the
    // test body goes on.
    static void Set(int id, const wchar_t* value)
    {
        ASSERT_EQ(Config::CConfigurationManager::Instance()->SetParameter(id, Utils::CStringW(value)), 0) << id;
    }
    // Starts from an empty record. The check is non-fatal because this function returns a value.
    CSipSignalConfigData Record()
    {
        CSipSignalConfigData data;
        EXPECT_TRUE(facade.GetConfigInformation(data));
        return data;
    }

    std::unique_ptr<RuntimeTest::CConfigHome> home;
    // Shared with the factory and separate from the adaptor, so calls and the count of living
    // adaptors can still be read after Terminate has destroyed it.
    std::shared_ptr<CSignalCallLog> log = std::make_shared<CSignalCallLog>();
    // Declared last and therefore destroyed first, while the log and the configuration home still
    // exist.
    CSignalInterface facade;
};

// ---- the operations ------------------------------------------------------------------------

TEST_F(SignalInterfaceTest, EveryOperationWithoutAndWithAnAdaptor)
{
    // Pins the size of the table. Whoever adds an operation has to come here and also settle its
    // answer without an adaptor and its expected adaptor call.
    ASSERT_EQ(Operations().size(), 56u); // with InitializeSip, InitializeH323 and Terminate: 59
    for (const Operation& operation : Operations()) {
        SCOPED_TRACE(operation.name);
        EXPECT_EQ(operation.run(facade, 0).answer, NoAdaptorResult(operation.name));
    }
    // The facade has to answer these calls by itself, so the log is still empty after all the
    // operations ran.
    EXPECT_TRUE(log->Calls().empty());

    ASSERT_EQ(Start(), 0);
    ASSERT_NE(facade.GetSignalAdaptor(), nullptr);
    // Text and address stay the same for the whole loop, while the integer result changes with the
    // round, from 60 to 63. An answer kept from an earlier round would not match.
    log->SetText(L"sip:answer@corp.example");
    log->SetAddress(Utils::CTransportAddress(L"198.51.100.7", 5070));
    for (int round = 0; round < 4; ++round) {
        log->SetResult(60 + round);
        for (const Operation& operation : Operations()) {
            SCOPED_TRACE(operation.name + " round " + std::to_string(round));
            // Removes the recorded calls but leaves the prepared answers in place, so the one call
            // expected next belongs to this operation.
            log->Clear();
            const Outcome outcome = operation.run(facade, round);
            const std::vector<CRecordedCall> calls = log->Calls();
            // Fatal, because the lines below read the first entry. It also catches an operation
            // that reaches the adaptor twice.
            ASSERT_EQ(calls.size(), 1u);
            const CRecordedCall expected = ExpectedAdaptorCall(operation.name, outcome.arguments);
            EXPECT_EQ(calls[0].operation, expected.operation);
            EXPECT_EQ(calls[0].arguments, expected.arguments);
            // The adaptor's answer comes back unchanged, whatever its kind.
            if (operation.name == "OnMessageReceived")
                EXPECT_EQ(outcome.answer, "");
            else if (operation.name == "GetVirtualLocalIPAddress" || operation.name == "GetNativeLocalIPAddress")
                EXPECT_EQ(outcome.answer, "198.51.100.7");
            else if (operation.name == "GetCurrentServerAddress")
                EXPECT_EQ(outcome.answer, "198.51.100.7:5070");
            else if (operation.name == "GetURLFromSIPURL" || operation.name == "GetContactURL" ||
                     operation.name == "GetCurrentContactAddress")
                EXPECT_EQ(outcome.answer, "sip:answer@corp.example");
            else if (operation.name == "HasUntriedServer")
                EXPECT_EQ(outcome.answer, "1");
            else
                EXPECT_EQ(outcome.answer, std::to_string(60 + round));
        }
    }
}

// The recording adaptor names each argument as the declaration does; the call's flags, given to
// the facade one at a time, each reach the adaptor under its own name.
TEST_F(SignalInterfaceTest, TheCallFlagsReachTheAdaptorUnderTheirOwnNames)
{
    ASSERT_EQ(Start(), 0);
    for (const Operation& operation : Operations()) {
        SCOPED_TRACE(operation.name);
        log->Clear();
        operation.run(facade, 1);
        ASSERT_EQ(log->Calls().size(), 1u);
        const CRecordedCall call = log->Calls()[0];
        // Each recorded argument must have a name, as the lookup by name further down depends on
        // the two lists running in step.
        EXPECT_EQ(call.names.size(), call.arguments.size());
    }
    // One flag is true per pass and the other four must arrive as false. If the facade swapped two
    // of them, the true value would turn up under the wrong name.
    const std::string flags[] = {"partOfConference", "privacy", "autoAnswer", "anonymous", "adjunctOrigination"};
    CMediaConnectionList media;
    for (const std::string& flag : flags) {
        SCOPED_TRACE(flag);
        log->Clear();
        ASSERT_EQ(facade.StartCallSession(L"sip:bob@corp.example", 7, 64, media, flag == "partOfConference", 3,
                                          flag == "privacy", flag == "autoAnswer", flag == "anonymous",
                                          flag == "adjunctOrigination"),
                  0);
        ASSERT_EQ(log->Calls().size(), 1u);
        const CRecordedCall call = log->Calls()[0];
        for (const std::string& other : flags)
            EXPECT_EQ(call.Argument(other), other == flag ? "true" : "false") << other;
        // The remaining arguments have distinct values, 7, 64 and 3, so numbers that changed
        // places would show here.
        EXPECT_EQ(call.Argument("remoteUser"), "sip:bob@corp.example");
        EXPECT_EQ(call.Argument("sessionId"), "7");
        EXPECT_EQ(call.Argument("bandwidth"), "64");
        EXPECT_EQ(call.Argument("useLineId"), "3");
    }
}

TEST_F(SignalInterfaceTest, MutingAndSendingMessagesReachTheAdaptorInItsOrder)
{
    ASSERT_EQ(Start(), 0);
    log->Clear();
    CMediaConnectionList media;
    // Neither the mute flag nor the media type shows up in the recorded call. What arrives is a
    // renegotiation with the same session, bandwidth and media.
    EXPECT_EQ(facade.CallMute(7, true, Utils::MEDIA_TYPE_AUDIO, 384, media), 0);
    EXPECT_EQ(facade.RenegotiateMedia(8, Utils::MEDIA_TYPE_VIDEO, 512, media, true), 0);
    EXPECT_EQ(facade.SendMsg(L"hello there", L"sip:bob@corp.example", 9, false), 0);
    const std::vector<CRecordedCall> calls = log->Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].operation, "RenegotiateMedia");
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"7", "384", ArgumentText(media), "false"}));
    EXPECT_EQ(calls[1].operation, "RenegotiateMedia");
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"8", "512", ArgumentText(media), "true"}));
    // The message text first, then the remote user.
    EXPECT_EQ(calls[2].operation, "SendMsg");
    EXPECT_EQ(calls[2].arguments,
              (std::vector<std::string>{"hello there", "sip:bob@corp.example", "9", "false"}));
}

// The last argument of both operations is an output. Without an adaptor the answer is 1 and the
// caller's variable must stay as it was; with one, the adaptor's value has to come back through
// the facade.
TEST_F(SignalInterfaceTest, SessionIdArgumentsAreLeftAloneWithoutAnAdaptorAndSetByOne)
{
    unsigned int subscription = 77;
    int publication = 88;
    EXPECT_EQ(facade.StartSubscription(L"sip:bob@corp.example", L"presence", 3600, subscription), 1);
    EXPECT_EQ(facade.SendPublish(L"sip:me@corp.example", L"presence", 3600, L"application/pidf+xml", L"<x/>",
                                 publication),
              1);
    EXPECT_EQ(subscription, 77u);
    EXPECT_EQ(publication, 88);

    ASSERT_EQ(Start(), 0);
    // The adaptor writes 12 into either output. The starting values 77 and 88 differ from it and
    // from each other, so an untouched variable is easy to see.
    log->SetOutLineId(12);
    EXPECT_EQ(facade.StartSubscription(L"sip:bob@corp.example", L"presence", 3600, subscription), 0);
    EXPECT_EQ(facade.SendPublish(L"sip:me@corp.example", L"presence", 3600, L"application/pidf+xml", L"<x/>",
                                 publication),
              0);
    EXPECT_EQ(subscription, 12u);
    EXPECT_EQ(publication, 12);
}

// ---- start and end ---------------------------------------------------------------------------

TEST_F(SignalInterfaceTest, InitializeCreatesTheAdaptorThroughTheFactoryAndTerminateEndsIt)
{
    ASSERT_EQ(Start(), 0);
    EXPECT_EQ(log->Alive(), 1);
    // The facade hands itself over in two roles, as observer and as helper. The casts matter
    // because the two base parts of one object can have different addresses.
    EXPECT_EQ(log->Observer(), static_cast<ISipSignalObserver*>(&facade));
    EXPECT_EQ(log->Helper(), static_cast<ISipSignalHelper*>(&facade));
    EXPECT_EQ(log->SignalingManagerId(), 3);
    // Initialize has to be the first thing the adaptor hears, and the start already leaves calls
    // in the log. That is why other tests clear it after Start.
    ASSERT_FALSE(log->Calls().empty());
    EXPECT_EQ(log->Calls()[0].operation, "Initialize");
    EXPECT_EQ(log->Calls()[0].arguments, std::vector<std::string>{"42"});
    ASSERT_NE(facade.GetSipMessageTrace(), nullptr);
    // The trace object is created either way, and the setting just decides whether it runs.
    EXPECT_FALSE(facade.GetSipMessageTrace()->IsStarted()); // DebugEnabled is off

    log->Clear();
    EXPECT_EQ(facade.Terminate(), 0);
    // The adaptor is really destroyed and not just forgotten. The log outlives it, which makes the
    // two closing calls below readable.
    EXPECT_EQ(log->Alive(), 0);
    EXPECT_EQ(facade.GetSignalAdaptor(), nullptr);
    EXPECT_EQ(facade.GetSipMessageTrace(), nullptr);
    const std::vector<CRecordedCall> calls = log->Calls();
    ASSERT_EQ(calls.size(), 2u);
    // The ping timer is stopped before the adaptor is terminated, and no other call comes between
    // them or after.
    EXPECT_EQ(calls[0].operation, "StopSIPPingTimer");
    EXPECT_EQ(calls[1].operation, "Terminate");
    // Back to the answer given without an adaptor, so a late caller gets a failure instead of
    // reaching a destroyed object.
    EXPECT_EQ(facade.StartRegistration(), 1);
}

TEST_F(SignalInterfaceTest, InitializeRefusalsAndFailures)
{
    // Another adaptor kind: nothing is created, and Terminate still succeeds.
    EXPECT_EQ(Start(eTransportTCP, L"pbx.corp.example", static_cast<ISignalInterface::etAdaptorType>(1)), 1);
    EXPECT_EQ(facade.GetSignalAdaptor(), nullptr);
    // A refused kind leaves neither adaptor nor trace, in contrast to the failed start below.
    EXPECT_EQ(facade.GetSipMessageTrace(), nullptr);
    EXPECT_EQ(log->Alive(), 0);
    EXPECT_EQ(facade.Terminate(), 0);
    // The H.323 entry answers 4 here even with the SIP kind.
    EXPECT_EQ(facade.InitializeH323(ISignalInterface::eAdaptorTypeSip), 4);

    // An adaptor that fails to start is dropped; its result is the answer, and the trace exists.
    log->SetResult("Initialize", 24);
    EXPECT_EQ(Start(), 24);
    EXPECT_EQ(facade.GetSignalAdaptor(), nullptr);
    EXPECT_EQ(log->Alive(), 0);
    EXPECT_NE(facade.GetSipMessageTrace(), nullptr);
    EXPECT_EQ(facade.StartRegistration(), 1);
    // Ends the half-started facade before the next attempt. There is no adaptor left, and the
    // answer is still 0.
    EXPECT_EQ(facade.Terminate(), 0);

    // No adaptor installed at all: a failure, not a crash.
    SetSipSignalAdaptorFactory(nullptr);
    EXPECT_EQ(Start(), 1);
    EXPECT_EQ(facade.GetSignalAdaptor(), nullptr);
}

TEST_F(SignalInterfaceTest, DebugEnabledStartsTheTraceAndTheSwitchesDriveIt)
{
    // Has to be set before Start, because the trace is started as part of InitializeSip.
    Set(Config::eDebugEnabled, L"1");
    ASSERT_EQ(Start(), 0);
    ASSERT_NE(facade.GetSipMessageTrace(), nullptr);
    EXPECT_TRUE(facade.GetSipMessageTrace()->IsStarted());
    facade.StopSIPMessageLogging();
    EXPECT_FALSE(facade.GetSipMessageTrace()->IsStarted());
    // Called while the trace is stopped. No result is checked; the step shows that a backup in
    // this state does not upset the restart after it.
    facade.BackupSIPMessageLogs();
    facade.StartSIPMessageLogging();
    EXPECT_TRUE(facade.GetSipMessageTrace()->IsStarted());
}

TEST_F(SignalInterfaceTest, ControlOperationsForwardOnlyWithAnAdaptor)
{
    // These four return nothing, so without an adaptor an empty log is the sign that they were
    // quietly skipped.
    facade.Activate();
    facade.DeActivate();
    facade.ClearDialogs();
    facade.StopSIPPingTimer();
    EXPECT_TRUE(log->Calls().empty());
    ASSERT_EQ(Start(), 0);
    // Takes out the calls made by Start, so the list of names below holds just the four operations
    // in the order of the calls.
    log->Clear();
    facade.Activate();
    facade.DeActivate();
    facade.ClearDialogs();
    facade.StopSIPPingTimer();
    std::vector<std::string> names;
    for (const CRecordedCall& call : log->Calls())
        names.push_back(call.operation);
    EXPECT_EQ(names, (std::vector<std::string>{"Activate", "DeActivate", "ClearDialogs", "StopSIPPingTimer"}));
}

// ---- signal events ---------------------------------------------------------------------------

TEST_F(SignalInterfaceTest, SignalEventsReachEveryQueueOfTheirCategoryAndNullPostsNothing)
{
    // Two collectors listen to the same category, so each must get its own full set of events.
    RuntimeTest::CBusCollector first({Msg::ctSIG}, L"tSigFirst");
    RuntimeTest::CBusCollector second({Msg::ctSIG}, L"tSigSecond");
    facade.OnSipSignalEvent(nullptr);
    Msg::CSignalRegisterResponseEvent event;
    event.responseCode = 200;
    event.expires = 3600;
    facade.OnSipSignalEvent(&event);
    // The same event object is changed and sent again. The first message must still read 200
    // afterwards, so what is posted cannot be tied to the caller's object.
    event.responseCode = 401;
    facade.OnSipSignalEvent(&event);
    for (RuntimeTest::CBusCollector* collector : {&first, &second}) {
        // The messages may arrive later, hence the wait for at least two. The exact count is
        // checked afterwards and would show a third one posted for the null event.
        ASSERT_TRUE(collector->WaitUntil([](const auto& messages) { return messages.size() >= 2; }));
        const auto seen = collector->Of<Msg::CSignalRegisterResponseEvent>();
        ASSERT_EQ(seen.size(), 2u); // the null event posted nothing
        EXPECT_EQ(seen[0].responseCode, 200);
        EXPECT_EQ(seen[1].responseCode, 401);
    }
}

// ---- the configuration record ----------------------------------------------------------------

TEST_F(SignalInterfaceTest, ConfigRecordFromConfigurationAndNetwork)
{
    Set(Config::eDefaultSipPort, L"5062");
    Set(Config::eDefaultSipPortSecure, L"5063");
    Set(Config::eRegistrationTimer, L"1800");
    Set(Config::eSigPortLow, L"20000");
    // The range is a width and not an upper end: 20000 plus 100 gives the high port 20100.
    Set(Config::eSigPortRange, L"100");
    Set(Config::eSipUserDisplayname, L"Alice Example");
    ASSERT_EQ(Start(eTransportUDP), 0);
    CSipSignalConfigData data;
    // The record is filled beforehand to separate two rules. The login name is not written by the
    // facade and must survive, while the DNS and server lists must be replaced rather than
    // extended.
    data.m_Account.m_strLoginName = L"kept";
    data.m_DNSServers.Add(L"203.0.113.1");
    data.m_Servers.Add(Utils::CTransportAddress(L"203.0.113.2", 5060));
    ASSERT_TRUE(facade.GetConfigInformation(data));

    EXPECT_EQ(data.m_nSipPort, 5062);
    EXPECT_EQ(data.m_nSecureSipPort, 5063);
    EXPECT_EQ(data.m_nRegistrationDuration, 1800);
    EXPECT_EQ(data.m_nTransport, eTransportUDP);
    EXPECT_TRUE(data.m_bPeerToPeer);
    EXPECT_TRUE(data.m_bSipTrace); // the trace exists, started or not
    EXPECT_EQ(data.m_SigPortRange.GetLowPort(), 20000);
    EXPECT_EQ(data.m_SigPortRange.GetHighPort(), 20100);
    EXPECT_EQ(ArgumentText(data.m_sLocalIPAddress), "192.0.2.10");
    EXPECT_EQ(ArgumentText(data.m_sHostName), "desk");
    EXPECT_EQ(ArgumentText(data.m_sFQHostName), "desk.corp.example");
    // One entry and not two: the address put in beforehand is gone.
    ASSERT_EQ(data.m_DNSServers.GetSize(), 1u);
    EXPECT_EQ(ArgumentText(data.m_DNSServers[0]), "192.0.2.53");
    EXPECT_EQ(ArgumentText(data.m_sLogDirectory),
              ArgumentText(Config::CConfigurationManager::Instance()->GetLogDirectory()));
    EXPECT_EQ(ArgumentText(data.m_Account.m_strLoginName), "kept");
    EXPECT_EQ(ArgumentText(data.m_Account.m_strUserName), "alice");
    EXPECT_EQ(ArgumentText(data.m_Account.m_strPassword), "pw-1");
    EXPECT_EQ(ArgumentText(data.m_Account.m_strAuthName), "alice-id");
    EXPECT_EQ(ArgumentText(data.m_Account.m_strDisplayName), "Alice Example");
    ASSERT_EQ(data.m_Servers.GetSize(), 1u);
    // Host from the call to InitializeSip, port 5061 from its separate port argument.
    EXPECT_EQ(ArgumentText(Utils::CStringW(data.m_Servers[0])), "pbx.corp.example:5061");
}

TEST_F(SignalInterfaceTest, ConfigRecordEdgeCases)
{
    struct Case {
        const char* name;
        etTransportType transport;
        bool srtpCapable;
        bool secureMedia;
        const char* localAddress;
    };
    // Secure media needs both SRTP in the configuration and TLS as the transport passed to the
    // start, so one of the four rows has it. The local address is filled in just for UDP.
    const Case cases[] = {
        {"tls with SRTP", eTransportTLS, true, true, "0.0.0.0"},
        {"tcp with SRTP", eTransportTCP, true, false, "0.0.0.0"},
        {"udp", eTransportUDP, false, false, "192.0.2.10"},
        {"tls without SRTP", eTransportTLS, false, false, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SRTP-capable: TLS configured and no crypto entry that allows plain RTP.
        Set(Config::eMediaEncryptionParameters, c.srtpCapable ? L"1" : L"9");
        // The configured transport stays the same in each row while Start gets the row's own,
        // which allows the TCP row to be SRTP-capable and still have no secure media.
        Set(Config::eSipSignalTransportType, L"2");
        // Checks the setup first, so a later mismatch points to the record and not to the
        // configuration.
        ASSERT_EQ(Config::CConfigurationManager::Instance()->IsSRTPCapable(), c.srtpCapable);
        ASSERT_EQ(Start(c.transport), 0);
        const CSipSignalConfigData data = Record();
        EXPECT_EQ(data.m_bSecureMedia, c.secureMedia);
        EXPECT_EQ(ArgumentText(data.m_sLocalIPAddress), c.localAddress);
        // Each row starts a new adaptor, so the previous one has to be ended first.
        facade.Terminate();
    }

    // An empty server address leaves the server list empty.
    ASSERT_EQ(Start(eTransportTCP, L""), 0);
    EXPECT_EQ(Record().m_Servers.GetSize(), 0u);
    facade.Terminate();

    // A listen-port override replaces both ports.
    Config::CConfigurationManager::Instance()->SetOverridingUASListenPort(5070);
    ASSERT_EQ(Start(), 0);
    const CSipSignalConfigData data = Record();
    // 5070 takes the place of the plain and the secure port alike. The override is process-wide
    // and is reset in the teardown.
    EXPECT_EQ(data.m_nSipPort, 5070);
    EXPECT_EQ(data.m_nSecureSipPort, 5070);

    // Without a trace (before InitializeSip) the adaptor is told not to report raw messages.
    CSignalInterface fresh;
    CSipSignalConfigData none;
    // The record can be asked for before any start and still succeeds.
    EXPECT_TRUE(fresh.GetConfigInformation(none));
    EXPECT_FALSE(none.m_bSipTrace);
}

TEST_F(SignalInterfaceTest, CurrentUserSipUriComesFromTheConfiguration)
{
    // The old text must be replaced, not kept or added to.
    Utils::CStringW uri = L"left over";
    EXPECT_TRUE(facade.GetCurrentUserSIPURI(uri));
    EXPECT_EQ(ArgumentText(uri), ArgumentText(Config::CConfigurationManager::Instance()->GetCurrentUserSIPURI()));
}

// ---- a caller of the signalling interface ----------------------------------------------------

// Places, holds and ends a call the way a session does: only through ISignalInterface, using the
// line id that StartSession hands out.
class CCallDriver {
public:
    // Keeps a reference, so the interface must outlive the driver.
    explicit CCallDriver(ISignalInterface& signal) : m_Signal(signal) {}
    bool Place(const Utils::CStringW& target)
    {
        // The line id comes first, as the call itself is started on it. With no line, the function
        // stops before StartCallSession, which takes an unsigned id and could not express the
        // missing one.
        m_nLine = m_Signal.StartSession(false);
        if (m_nLine == kSignalNoLine)
            return false;
        return m_Signal.StartCallSession(target, static_cast<unsigned int>(m_nLine), 256, m_Media, false, -1, false,
                                         false, false, false) == eSignalResultSuccess;
    }
    // Needs an earlier Place that got a line, because the id is converted to unsigned without a
    // check. The same holds for End.
    bool Hold() { return m_Signal.CallHold(static_cast<unsigned int>(m_nLine), 256, m_Media, false) == 0; }
    bool End() { return m_Signal.EndSession(static_cast<unsigned int>(m_nLine), true) == 0; }

private:
    ISignalInterface& m_Signal;
    CMediaConnectionList m_Media;
    int m_nLine = kSignalNoLine;
};

TEST_F(SignalInterfaceTest, ACallerDrivesTheFakeAdaptorThroughTheInterface)
{
    CCallDriver driver(facade);
    // Without an adaptor StartSession gives no line, and the driver stops there.
    EXPECT_FALSE(driver.Place(L"sip:bob@corp.example")); // no adaptor: no line

    ASSERT_EQ(Start(), 0);
    log->Clear();
    // Sets the result of this operation alone. The others still answer 0, so the call and the hold
    // succeed.
    log->SetResult("StartSession", 7);
    ASSERT_TRUE(driver.Place(L"sip:bob@corp.example"));
    EXPECT_TRUE(driver.Hold());
    log->SetResult("EndSession", eSignalResultLineNotFound);
    // A result other than 0 reads as false, so the caller learns that the line was not found.
    EXPECT_FALSE(driver.End());

    // The 7 handed out by StartSession must come back as the session id in the three calls that
    // follow, which shows that the line id is carried through the interface from start to end.
    const std::vector<CRecordedCall> calls = log->Calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].operation, "StartSession");
    EXPECT_EQ(calls[1].operation, "StartCallSession");
    EXPECT_EQ(calls[1].arguments[0], "sip:bob@corp.example");
    EXPECT_EQ(calls[1].arguments[1], "7");
    EXPECT_EQ(calls[2].operation, "CallHold");
    EXPECT_EQ(calls[2].arguments[0], "7");
    EXPECT_EQ(calls[3].operation, "EndSession");
    EXPECT_EQ(calls[3].arguments, (std::vector<std::string>{"7", "true"}));
}

} // namespace
