// The headset service on a private dbus-daemon: busctl reads the interface (its 19 methods and nothing
// else) and sends one-shot requests; a headset client that stays on the bus (a connection of the
// test's own) registers, hears the call signals and drives the calls of a scripted user agent. Only a
// registered client of our user with an external device selected is served; end and mute need only
// the device; an unknown call id, a digit outside 0 to 11 and a number no dial string has are refused
// with D-Bus errors; call preservation stops service until the client registers again; a client
// leaving the bus is deregistered; as root, a program of another user id is refused.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/ChildProcess.h"
#include "../peers/PrivateBus.h"
#include "../support/ScriptedUserAgent.h"
#include "../app/AppFixture.h"
#include "Client/Calls/HeadSetControl.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"

using namespace Client;
using Client::Calls::HeadSetControl;

namespace {

class FakeDevices final : public Calls::ISelectedAudioDevices {
public:
    Calls::SelectedAudioDeviceUIDs uids;
    Calls::SelectedAudioDeviceUIDs selectedDeviceUIDs() const override { return uids; }
};

const Calls::SelectedAudioDeviceUIDs kBuiltIn = {"alsa_input.PCI-0000_00_1f.3.analog-stereo",
                                                "alsa_output.pci-0000_00_1f.3.analog-stereo",
                                                "alsa_output.pci-0000_00_1f.3.analog-stereo"};
const Calls::SelectedAudioDeviceUIDs kUsbHeadset = {"alsa_input.usb-Kelvane_Headset-00.mono-fallback",
                                                   "alsa_output.usb-Kelvane_Headset-00.analog-stereo", ""};

struct Reply {
    bool done = false;
    std::string error; // the D-Bus error name; empty on success
    std::string text;  // what the reply carried, read by the caller's reader
};

class HeadSetBus : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(daemon.address().empty());
        service = SessionBus::openAddress(daemon.address());
        client = SessionBus::openAddress(daemon.address());
        ASSERT_TRUE(service && client);
        agent.Id = [](const WJCallRef& c) { return c ? std::to_string(c->callId()) : std::string("none"); };
        devices.uids = kUsbHeadset;
        Calls::HeadSetControl::Environment e;
        e.bus = service.get();
        e.userAgent = &agent;
        e.stateMachine = &machine;
        e.center = &center;
        e.devices = &devices;
        headset = std::make_unique<HeadSetControl>(std::move(e));
        headset->registerConnectionWithNetwork();
        // The bus's answer to the name's request comes on the pump, as on the window's loop.
        ASSERT_TRUE(PumpUntil([&] { return !headset->isNamePending(); }));
        ASSERT_EQ(headset->connectionStatus(), HeadSetControl::kNotRegistered);
        sd_bus_match_signal(client->handle(), &signalSlot, nullptr, HeadSetControl::kObjectPath, HeadSetControl::kInterface,
                            nullptr, &HeadSetBus::OnSignal, this);
        // The match is in place at the daemon before anything is sent.
        Call("isKelvaneBriskoRegistered", "");
    }
    void TearDown() override
    {
        headset.reset();
        sd_bus_slot_unref(signalSlot);
    }

    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<HeadSetBus*>(userdata);
        std::string text = sd_bus_message_get_member(m);
        if (sd_bus_message_has_signature(m, "a{sv}"))
            text += " " + ReadRecord(m);
        else if (sd_bus_message_has_signature(m, "aa{ss}"))
            text += " " + ReadDevices(m);
        self->signals.push_back(text);
        return 0;
    }

    // {key=value,...} in the order sent.
    static std::string ReadRecord(sd_bus_message* m)
    {
        std::string out = "{";
        if (sd_bus_message_enter_container(m, 'a', "{sv}") <= 0)
            return "?";
        while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
            const char* key = nullptr;
            sd_bus_message_read(m, "s", &key);
            const char* contents = nullptr;
            sd_bus_message_peek_type(m, nullptr, &contents);
            std::string value;
            if (contents && std::string(contents) == "i") {
                int32_t i = 0;
                sd_bus_message_read(m, "v", "i", &i);
                value = std::to_string(i);
            } else {
                const char* s = nullptr;
                sd_bus_message_read(m, "v", "s", &s);
                value = s ? s : "";
            }
            sd_bus_message_exit_container(m);
            out += std::string(out.size() > 1 ? "," : "") + key + "=" + value;
        }
        sd_bus_message_exit_container(m);
        return out + "}";
    }

    static std::string ReadDevices(sd_bus_message* m)
    {
        std::string out;
        if (sd_bus_message_enter_container(m, 'a', "a{ss}") <= 0)
            return "?";
        while (sd_bus_message_enter_container(m, 'a', "{ss}") > 0) {
            out += "[";
            const char *k = nullptr, *v = nullptr;
            while (sd_bus_message_read(m, "{ss}", &k, &v) > 0)
                out += std::string(k) + "=" + v;
            out += "]";
            sd_bus_message_exit_container(m);
        }
        sd_bus_message_exit_container(m);
        return out;
    }

    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* r = static_cast<Reply*>(userdata);
        r->done = true;
        if (const sd_bus_error* e = sd_bus_message_get_error(m))
            r->error = e->name;
        else if (sd_bus_message_has_signature(m, "aa{sv}")) {
            if (sd_bus_message_enter_container(m, 'a', "a{sv}") > 0) {
                while (sd_bus_message_peek_type(m, nullptr, nullptr) > 0)
                    r->text += ReadRecord(m);
                sd_bus_message_exit_container(m);
            }
        } else if (sd_bus_message_has_signature(m, "aa{ss}"))
            r->text = ReadDevices(m);
        else if (sd_bus_message_has_signature(m, "b")) {
            int b = 0;
            sd_bus_message_read(m, "b", &b);
            r->text = b ? "true" : "false";
        }
        return 0;
    }

    // The headset client's request; the service's and the client's connections pumped until the
    // answer comes back.
    Reply Call(const char* member, const char* types, ...)
    {
        Reply reply;
        sd_bus_message* m = nullptr;
        EXPECT_GE(sd_bus_message_new_method_call(client->handle(), &m, HeadSetControl::networkRegisteredName,
                                                 HeadSetControl::kObjectPath, HeadSetControl::kInterface, member),
                  0);
        va_list ap;
        va_start(ap, types);
        EXPECT_GE(sd_bus_message_appendv(m, types, ap), 0);
        va_end(ap);
        sd_bus_slot* slot = nullptr;
        EXPECT_GE(sd_bus_call_async(client->handle(), &slot, m, &HeadSetBus::OnReply, &reply, 10 * 1000000ULL), 0);
        sd_bus_message_unref(m);
        PumpUntil([&] { return reply.done; });
        sd_bus_slot_unref(slot);
        return reply;
    }

    bool PumpUntil(const std::function<bool()>& done, double seconds = 20)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!done()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            if (service->pump() + client->pump() == 0)
                sd_bus_wait(client->handle(), 2000);
        }
        return true;
    }

    // A one-shot program (busctl); both connections pumped while it runs. Its exit status and output.
    std::pair<int, std::string> Run(const std::vector<std::string>& args)
    {
        const std::string log = daemon.dir().string() + "/client.out";
        peertest::Process p;
        if (!p.Start(args, log))
            return {-1, ""};
        PumpUntil([&] { return !p.Running(); });
        // What it set off (its leaving the bus) reaches the service too.
        Call("isKelvaneBriskoRegistered", "");
        return {p.Wait(0), peertest::ReadFile(log)};
    }

    std::vector<std::string> Busctl(const std::vector<std::string>& rest)
    {
        std::vector<std::string> args = {"/usr/bin/busctl", "--address=" + daemon.address()};
        args.insert(args.end(), rest.begin(), rest.end());
        return args;
    }

    WJCallRef AddCall(int id, int state, const std::string& name)
    {
        auto call = WJCall::createCallWithId(id, AddressOfRecord::addressOfRecordWithExtension("20" + std::to_string(id), name),
                                             true, false);
        call->setStateCall(state);
        agent.byId[id] = call;
        agent.present.push_back(call);
        return call;
    }

    void Login()
    {
        machine.connected = true;
        center.post("kUserDidConnect");
        ASSERT_TRUE(Call("registerConnection", "").error.empty());
        ASSERT_EQ(headset->connectionStatus(), HeadSetControl::kRegistered);
    }

    PrivateBus daemon{true};
    std::unique_ptr<SessionBus> service, client;
    ClientTest::Journal journal;
    ClientTest::ScriptedUserAgent agent{journal};
    AppTest::FakeMachine machine;
    NotificationCenter center;
    FakeDevices devices;
    std::unique_ptr<HeadSetControl> headset;
    sd_bus_slot* signalSlot = nullptr;
    std::vector<std::string> signals;
};

TEST_F(HeadSetBus, TheInterfaceHasExactlyItsNineteenMethods)
{
    const auto [status, xml] = Run(Busctl({"introspect", "--xml-interface", HeadSetControl::networkRegisteredName,
                                           HeadSetControl::kObjectPath}));
    ASSERT_EQ(status, 0) << xml;
    const size_t at = xml.find(std::string("<interface name=\"") + HeadSetControl::kInterface + "\"");
    ASSERT_NE(at, std::string::npos) << xml;
    const std::string ours = xml.substr(at, xml.find("</interface>", at) - at);
    std::set<std::string> methods;
    const std::regex method("<method name=\"([A-Za-z]+)\"");
    for (std::sregex_iterator it(ours.begin(), ours.end(), method), end; it != end; ++it)
        methods.insert((*it)[1]);
    EXPECT_EQ(methods, (std::set<std::string>{
                           "isKelvaneBriskoRegistered", "registerConnection", "deRegisterConnection", "findActiveCallIds",
                           "makeAudioCall", "makeVideoCall", "answerCallWithAudio", "answerCallWithVideo", "endCallWithId",
                           "holdCallWithId", "resumeCallWithId", "muteCallWithId", "unMuteCallWithId",
                           "pauseVideoOfCallWithId", "unPauseVideoOfCallWithId", "escalateCallToVideo",
                           "deEscalateCallToAudio", "sendDTMFForCallWithId", "selectedAudioDevices"}));
    EXPECT_NE(ours.find("<signal name=\"kQZTCallPreservationMode\""), std::string::npos);
}

TEST_F(HeadSetBus, RegistrationIsIgnoredWhileLoggedOutAndEndsWhenTheClientLeavesTheBus)
{
    EXPECT_EQ(Call("isKelvaneBriskoRegistered", "").text, "false");
    EXPECT_TRUE(Call("registerConnection", "").error.empty());
    EXPECT_EQ(headset->connectionStatus(), HeadSetControl::kNotRegistered);

    machine.connected = true;
    center.post("kUserDidConnect");
    EXPECT_EQ(Call("isKelvaneBriskoRegistered", "").text, "true");
    PumpUntil([&] { return signals.size() >= 2; });
    EXPECT_EQ(signals, (std::vector<std::string>{
                           "kQZTSelectedAudioDevice [selectedMicrophoneUID=" + kUsbHeadset.microphone + "][selectedSpeakerUID=" +
                               kUsbHeadset.speaker + "][]",
                           "kQZTDidRegister"}));

    // busctl registers and leaves: its name going off the bus deregisters it.
    const auto [status, out] = Run(Busctl({"call", HeadSetControl::networkRegisteredName, HeadSetControl::kObjectPath,
                                           HeadSetControl::kInterface, "registerConnection"}));
    ASSERT_EQ(status, 0) << out;
    EXPECT_TRUE(PumpUntil([&] { return headset->connectionStatus() == HeadSetControl::kNotRegistered; }));
    EXPECT_TRUE(headset->registeredClient().empty());

    // A client that stays is served; logging out deregisters it.
    Login();
    const char* unique = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(client->handle(), &unique), 0);
    EXPECT_EQ(headset->registeredClient(), unique);
    machine.connected = false;
    center.post("kUserDidDisconnect");
    EXPECT_EQ(headset->connectionStatus(), HeadSetControl::kNotRegistered);
    PumpUntil([&] { return signals.back() == "kQZTDidUnRegister"; });
    EXPECT_EQ(signals.back(), "kQZTDidUnRegister");
}

TEST_F(HeadSetBus, CallSignalsCarryTheCallRecordInPlainText)
{
    Login();
    signals.clear();
    const WJCallRef call = AddCall(7, WJCall::kStateNew, "Ann\x1b[31m Lee\xff\xfe\n");
    center.post("kCallIncoming", call);
    call->setStateCall(WJCall::kStateOnCall);
    center.post("kCallEstablished", call);
    center.post("kCallAudioMuted", call);
    center.post("kCallVideoActivity", call); // not one of the nine
    call->setStateCall(WJCall::kStateOnHold);
    center.post("kCallOnHold", call);
    call->setStateCall(WJCall::kStateEnded);
    center.post("kCallEnded", call);
    ASSERT_TRUE(PumpUntil([&] { return signals.size() >= 5; }));
    EXPECT_EQ(signals, (std::vector<std::string>{
                           "kQZTIncomingCallSession {callIdKey=7,callerIdKey=Ann[31m Lee,stateOfCallKey=Incoming}",
                           "kQZTEstablishedCallSession {callIdKey=7,callerIdKey=Ann[31m Lee,stateOfCallKey=Active}",
                           "kQZTPhoneMutedEvent {callIdKey=7,callerIdKey=Ann[31m Lee,stateOfCallKey=Active}",
                           "kQZTCallHeldEvent {callIdKey=7,callerIdKey=Ann[31m Lee,stateOfCallKey=OnHold}",
                           "kQZTCallEnded {callIdKey=7,callerIdKey=Ann[31m Lee,stateOfCallKey=}",
                       }));
}

TEST_F(HeadSetBus, RequestsAreServedOnlyWithAnExternalDeviceAndEndAndMuteNeedOnlyTheDevice)
{
    AddCall(1, WJCall::kStateNew, "One");
    AddCall(2, WJCall::kStateOnCall, "Two");
    AddCall(3, WJCall::kStateOnHold, "Three");

    // Not registered, external device: end and mute act, the rest is refused.
    for (const char* member : {"answerCallWithAudio", "endCallWithId", "muteCallWithId", "holdCallWithId"})
        EXPECT_TRUE(Call(member, "i", 2).error.empty()) << member;
    EXPECT_EQ(journal, (ClientTest::Journal{"ua:endCall 2", "ua:muteAudio 2"}));

    // Registered, only the built-in cards ("pci-" in any case): everything is refused.
    Login();
    devices.uids = kBuiltIn;
    journal.clear();
    for (const char* member : {"answerCallWithAudio", "endCallWithId", "muteCallWithId", "unMuteCallWithId", "holdCallWithId"})
        EXPECT_TRUE(Call(member, "i", 2).error.empty()) << member;
    EXPECT_TRUE(Call("makeAudioCall", "s", "2000").error.empty());
    EXPECT_TRUE(journal.empty()) << journal.front();

    // Registered with the headset: each request acts on its call when the call's state allows.
    devices.uids = kUsbHeadset;
    struct Case {
        const char* member;
        int callId;
        const char* done; // "" when the state forbids it
    };
    const Case cases[] = {
        {"answerCallWithAudio", 1, "answerCallWithAudio 1"}, {"answerCallWithAudio", 2, ""},
        {"answerCallWithVideo", 1, "answerCallWithVideo 1"}, {"holdCallWithId", 2, "holdCall 2"},
        {"holdCallWithId", 3, ""},                           {"resumeCallWithId", 3, "resumeCall 3"},
        {"resumeCallWithId", 2, ""},                         {"endCallWithId", 3, "endCall 3"},
        {"muteCallWithId", 2, "muteAudio 2"},                {"unMuteCallWithId", 2, "unmuteAudio 2"},
        {"pauseVideoOfCallWithId", 2, "pauseVideo 2"},       {"unPauseVideoOfCallWithId", 2, "unPauseVideo 2"},
        {"escalateCallToVideo", 2, "escalateCalltoVideo 2"}, {"deEscalateCallToAudio", 2, "deEscalateCalltoAudio 2"},
    };
    for (const Case& c : cases) {
        journal.clear();
        EXPECT_TRUE(Call(c.member, "i", c.callId).error.empty()) << c.member;
        EXPECT_EQ(journal, *c.done ? ClientTest::Journal{std::string("ua:") + c.done} : ClientTest::Journal{}) << c.member << " " << c.callId;
    }
    journal.clear();
    EXPECT_TRUE(Call("sendDTMFForCallWithId", "ii", 11, 2).error.empty());
    EXPECT_TRUE(Call("sendDTMFForCallWithId", "ii", 4, 3).error.empty()); // held: nothing
    EXPECT_TRUE(Call("makeAudioCall", "s", "2000").error.empty());
    EXPECT_TRUE(Call("makeVideoCall", "s", "2001").error.empty());
    EXPECT_EQ(journal, (ClientTest::Journal{"ua:digitPressed 11", "ua:placeAudioCall 2000/2000 rules",
                                            "ua:placeVideoCall 2001/2001 rules"}));

    EXPECT_EQ(Call("findActiveCallIds", "").text,
              "{callIdKey=1,callerIdKey=One,stateOfCallKey=Incoming}{callIdKey=2,callerIdKey=Two,stateOfCallKey=Active}"
              "{callIdKey=3,callerIdKey=Three,stateOfCallKey=OnHold}");
    EXPECT_EQ(Call("selectedAudioDevices", "").text,
              "[selectedMicrophoneUID=" + kUsbHeadset.microphone + "][selectedSpeakerUID=" + kUsbHeadset.speaker + "][]");
}

TEST_F(HeadSetBus, UnknownCallsBadDigitsAndBadNumbersAreRefusedWithErrors)
{
    Login();
    AddCall(2, WJCall::kStateOnCall, "Two");
    for (const char* member : {"endCallWithId", "muteCallWithId", "answerCallWithAudio", "escalateCallToVideo",
                               "deEscalateCallToAudio", "pauseVideoOfCallWithId"})
        EXPECT_EQ(Call(member, "i", 99).error, HeadSetControl::kUnknownCallError) << member;
    EXPECT_EQ(Call("sendDTMFForCallWithId", "ii", 1, 99).error, HeadSetControl::kUnknownCallError);
    for (int digit : {-1, 12, 0x7fffffff})
        EXPECT_EQ(Call("sendDTMFForCallWithId", "ii", digit, 2).error, SD_BUS_ERROR_INVALID_ARGS) << digit;
    for (const char* number : {"", "2000\n", "2000|id", "2000`id`", "x$(id)", "20\xc3\xa9" "00"})
        EXPECT_EQ(Call("makeAudioCall", "s", number).error, SD_BUS_ERROR_INVALID_ARGS) << number;
    EXPECT_EQ(Call("makeVideoCall", "s", std::string(65, '1').c_str()).error, SD_BUS_ERROR_INVALID_ARGS);
    EXPECT_TRUE(journal.empty()) << journal.front();

    // busctl sees the same error.
    const auto [status, out] = Run(Busctl({"call", HeadSetControl::networkRegisteredName, HeadSetControl::kObjectPath,
                                           HeadSetControl::kInterface, "holdCallWithId", "i", "42"}));
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("No call with id 42"), std::string::npos) << out;
}

TEST_F(HeadSetBus, AfterCallPreservationRequestsWaitForANewRegistration)
{
    Login();
    const WJCallRef call = AddCall(5, WJCall::kStateOnCall, "Five");
    center.post("kUserDidEnterCallPreservation");
    EXPECT_EQ(headset->connectionStatus(), HeadSetControl::kCallPreservation);
    EXPECT_TRUE(Call("holdCallWithId", "i", 5).error.empty());
    EXPECT_TRUE(journal.empty());
    // The call events keep coming.
    call->setStateCall(WJCall::kStatePreserved);
    center.post("kCallUpdated", call);
    ASSERT_TRUE(PumpUntil([&] { return signals.size() >= 2 && signals.back().rfind("kQZTCallUpdated", 0) == 0; }));
    EXPECT_EQ(signals[signals.size() - 2], "kQZTCallPreservationMode");
    EXPECT_EQ(signals.back(), "kQZTCallUpdated {callIdKey=5,callerIdKey=Five,stateOfCallKey=Preserved}");

    call->setStateCall(WJCall::kStateOnCall);
    EXPECT_TRUE(Call("registerConnection", "").error.empty());
    EXPECT_TRUE(Call("holdCallWithId", "i", 5).error.empty());
    EXPECT_EQ(journal, (ClientTest::Journal{"ua:holdCall 5"}));
    // One forwarding per notification, after registering twice.
    signals.clear();
    center.post("kCallResume", call);
    Call("isKelvaneBriskoRegistered", "");
    EXPECT_EQ(signals, (std::vector<std::string>{"kQZTCallUnheldEvent {callIdKey=5,callerIdKey=Five,stateOfCallKey=Active}"}));
}

TEST_F(HeadSetBus, AProgramOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run busctl as another user";
    Login();
    AddCall(2, WJCall::kStateOnCall, "Two");
    const auto [status, out] = Run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "/usr/bin/busctl",
                                    "--address=" + daemon.address(), "call", HeadSetControl::networkRegisteredName,
                                    HeadSetControl::kObjectPath, HeadSetControl::kInterface, "endCallWithId", "i", "2"});
    EXPECT_NE(status, 0);
    // busctl words the access-denied error itself.
    EXPECT_NE(out.find("Access denied"), std::string::npos) << out;
    EXPECT_TRUE(journal.empty());
    // The same request from our user acts.
    const auto mine = Run(Busctl({"call", HeadSetControl::networkRegisteredName, HeadSetControl::kObjectPath,
                                  HeadSetControl::kInterface, "endCallWithId", "i", "2"}));
    EXPECT_EQ(mine.first, 0) << mine.second;
    EXPECT_EQ(journal, (ClientTest::Journal{"ua:endCall 2"}));
}

TEST(HeadSetText, PlainTextKeepsValidTextAndDropsControlsAndBrokenSequences)
{
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"Zoë Ærø 日本 🎧", "Zoë Ærø 日本 🎧"},
        {"a\tb\r\nc\x7f", "abc"},
        {"\xc0\xaf x", " x"},         // overlong slash
        {"\xed\xa0\x80y", "y"},       // a surrogate
        {"\xf4\x90\x80\x80z", "z"},   // past the last code point
        {"\xe2\x82", ""},             // cut short
        {"\xc2\x85next", "next"},     // a C1 control
    };
    for (const Case& c : cases)
        EXPECT_EQ(HeadSetControl::plainText(c.in), c.out) << c.in;
}

TEST(HeadSetName, ASecondServiceFindsTheNameTakenAndServesNothing)
{
    PrivateBus daemon;
    auto a = SessionBus::openAddress(daemon.address());
    auto b = SessionBus::openAddress(daemon.address());
    ASSERT_TRUE(a && b);
    ClientTest::Journal journal;
    ClientTest::ScriptedUserAgent agent{journal};
    AppTest::FakeMachine machine;
    NotificationCenter center;
    FakeDevices devices;
    HeadSetControl first({a.get(), &agent, &machine, &center, &devices, {}});
    HeadSetControl second({b.get(), &agent, &machine, &center, &devices, {}});
    first.registerConnectionWithNetwork();
    second.registerConnectionWithNetwork();
    // The answers come as the connections are pumped, as on the window's loop.
    EXPECT_TRUE(first.isNamePending());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while ((first.isNamePending() || second.isNamePending()) && std::chrono::steady_clock::now() < end)
        if (a->pump() + b->pump() == 0)
            sd_bus_wait(a->handle(), 100000);
    EXPECT_EQ(first.connectionStatus(), HeadSetControl::kNotRegistered);
    EXPECT_EQ(second.connectionStatus(), HeadSetControl::kNameFailed);
    machine.connected = true;
    center.post("kUserDidConnect"); // only the first hears it and signals
    EXPECT_EQ(second.connectionStatus(), HeadSetControl::kNameFailed);
}

} // namespace
