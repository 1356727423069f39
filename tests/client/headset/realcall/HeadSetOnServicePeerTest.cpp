// The headset service over the real user agent service and core, on a private session bus, against
// Kamailio and sipp on 127.0.0.1, the engine on a private PulseAudio with a null sink named as a PCI
// card and one named as a USB headset: a headset client registered on the bus hears an incoming call
// from sipp as signals carrying the call's id, caller and state; with only the "pci-" devices selected
// its mute and answer are refused; with the USB sink selected it answers and mutes the call over the
// bus, and hears it end when sipp hangs up; an id of no call of the service is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../../peers/ChildProcess.h"
#include "../../../peers/PulseDaemon.h"
#include "../../../useragent/peers/CoreOnCallServer.h"
#include "../../app/AppFixture.h"
#include "../../peers/PrivateBus.h"
#include "Client/Calls/HeadSetControl.h"
#include "Client/Contacts/ContactCallParty.h"
#include "Client/platform/WJUserAgentDelegate.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/WJAudioDevice.h"

namespace {

using Client::Calls::HeadSetControl;

constexpr const char* kCard = "pci-0000_00_1f.3.analog-stereo";
constexpr const char* kHeadset = "usb-Kelvane_Headset-00.analog-stereo";

struct World {
    peertest::PulseDaemon pulse{{kCard, kHeadset}};
    peertest::CoreOnCallServer core;
    Client::RunLoop loop;
    Client::NotificationCenter center;
    Client::ContactCallParty parties;
    std::unique_ptr<Client::WJUserAgentDelegate> delegate;
    std::vector<std::string> heard;
    std::vector<Client::ObserverToken> observers;
};
World* g_World = nullptr;

bool Heard(const std::string& name, size_t from, double seconds = 30)
{
    World& w = *g_World;
    return w.loop.runUntil(
        [&] { return std::find(w.heard.begin() + long(std::min(from, w.heard.size())), w.heard.end(), name) != w.heard.end(); },
        seconds);
}

class HeadSetOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!w.core.StartServer("orsavel-headset", "../../../useragent/peers/service-kamailio.cfg", {{"alice", "s3cret"}}))
            return;
        if (!w.pulse.Start()) {
            w.core.failure = "pulseaudio did not start: " + w.pulse.Log();
            return;
        }
        w.core.pulseAudio = true;
        for (const char* name : {"kCallIncoming", "kCallEnded", "kLoginSuccess", "kUserAgentDidInitialize",
                                 "kAudioDevicesListInitialized", "kMicrophoneSelectionChanged", "kSpeakerSelectionChanged",
                                 "kRingerSelectionChanged"})
            w.observers.emplace_back(w.center, w.center.addObserver(name, [&w, name](const Client::Notification&) {
                w.heard.push_back(name);
            }));
        w.delegate = std::make_unique<Client::WJUserAgentDelegate>(w.center, w.parties);
        if (!w.core.StartAgent(w.loop, w.delegate.get(), [] {
                return Heard("kUserAgentDidInitialize", 0, 60) && Heard("kAudioDevicesListInitialized", 0, 60);
            }))
            return;
        const size_t from = w.heard.size();
        w.core.LogInAlice([from] { return Heard("kLoginSuccess", from); });
    }
    static void TearDownTestSuite()
    {
        World& w = *g_World;
        w.core.Stop([&] { w.loop.runPending(); }, false);
        w.observers.clear();
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!g_World->core.missing.empty())
            GTEST_SKIP() << g_World->core.missing;
        ASSERT_TRUE(g_World->core.failure.empty()) << g_World->core.failure;
        ASSERT_FALSE(daemon.address().empty());
        service = Client::SessionBus::openAddress(daemon.address());
        client = Client::SessionBus::openAddress(daemon.address());
        ASSERT_TRUE(service && client);
        service->attach(g_World->loop);
        client->attach(g_World->loop);
        machine.connected = true;
        devices = std::make_unique<Client::Calls::UserAgentSelectedAudioDevices>(*g_World->core.agent);
        HeadSetControl::Environment e;
        e.bus = service.get();
        e.userAgent = g_World->core.agent.get();
        e.stateMachine = &machine;
        e.center = &g_World->center;
        e.devices = devices.get();
        headset = std::make_unique<HeadSetControl>(std::move(e));
        headset->registerConnectionWithNetwork();
        // The bus's answer to the name's request is handled on the loop.
        ASSERT_TRUE(g_World->loop.runUntil([&] { return !headset->isNamePending(); }, 20));
        sd_bus_match_signal(client->handle(), &watch, nullptr, HeadSetControl::kObjectPath, HeadSetControl::kInterface,
                            nullptr, &HeadSetOnService::OnSignal, this);
    }
    void TearDown() override
    {
        headset.reset();
        sd_bus_slot_unref(watch);
    }

    static int OnSignal(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* self = static_cast<HeadSetOnService*>(userdata);
        std::string text = sd_bus_message_get_member(m);
        if (sd_bus_message_enter_container(m, 'a', "{sv}") > 0) {
            while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
                const char* key = nullptr;
                sd_bus_message_read(m, "s", &key);
                if (std::string(key) == "callIdKey") {
                    int32_t id = 0;
                    sd_bus_message_read(m, "v", "i", &id);
                    self->callId = id;
                    text += std::string(" ") + key;
                } else {
                    const char* value = nullptr;
                    sd_bus_message_read(m, "v", "s", &value);
                    text += std::string(" ") + key + "=" + value;
                }
                sd_bus_message_exit_container(m);
            }
        }
        self->signals.push_back(text);
        return 0;
    }
    static int OnReply(sd_bus_message* m, void* userdata, sd_bus_error*)
    {
        auto* r = static_cast<std::pair<bool, std::string>*>(userdata);
        r->first = true;
        if (const sd_bus_error* e = sd_bus_message_get_error(m))
            r->second = e->name;
        return 0;
    }
    // The client's request, the loop run until it is answered; the error name, empty on success.
    std::string Call(const char* member, int32_t id = -1)
    {
        sd_bus_message* m = nullptr;
        sd_bus_message_new_method_call(client->handle(), &m, HeadSetControl::networkRegisteredName,
                                       HeadSetControl::kObjectPath, HeadSetControl::kInterface, member);
        if (id >= 0)
            sd_bus_message_append(m, "i", id);
        std::pair<bool, std::string> reply{false, ""};
        sd_bus_slot* slot = nullptr;
        sd_bus_call_async(client->handle(), &slot, m, &HeadSetOnService::OnReply, &reply, 10 * 1000000ULL);
        sd_bus_message_unref(m);
        g_World->loop.runUntil([&] { return reply.first; }, 20);
        sd_bus_slot_unref(slot);
        return reply.first ? reply.second : "no answer";
    }
    // Selects the speaker, ringer and microphone whose unique ids begin with the prefixes, each
    // waited for until the core reports it selected.
    void Select(const std::string& speaker, const std::string& microphone)
    {
        UserAgent& agent = *g_World->core.agent;
        struct Role {
            WJAudioDeviceList (UserAgent::*list)();
            WJAudioDeviceRef (UserAgent::*selected)();
            void (UserAgent::*select)(const WJAudioDeviceRef&);
            const char* changed;
            std::string prefix;
        };
        const Role roles[] = {
            {&UserAgent::availableSpeakers, &UserAgent::selectedSpeaker, &UserAgent::selectSpeaker, "kSpeakerSelectionChanged", speaker},
            {&UserAgent::availableRingers, &UserAgent::selectedRinger, &UserAgent::selectRinger, "kRingerSelectionChanged", speaker},
            {&UserAgent::availableMicrophones, &UserAgent::selectedMicrophone, &UserAgent::selectMicrophone,
             "kMicrophoneSelectionChanged", microphone},
        };
        for (const Role& role : roles) {
            WJAudioDeviceRef device;
            for (const WJAudioDeviceRef& d : (agent.*role.list)())
                if (d && d->deviceUID().rfind(role.prefix, 0) == 0)
                    device = d;
            ASSERT_TRUE(device) << role.prefix;
            const WJAudioDeviceRef now = (agent.*role.selected)();
            if (now && now->deviceUID() == device->deviceUID())
                continue;
            const size_t from = g_World->heard.size();
            (agent.*role.select)(device);
            ASSERT_TRUE(Heard(role.changed, from)) << role.prefix;
        }
    }
    bool Signalled(const std::string& prefix)
    {
        return g_World->loop.runUntil(
            [&] { return std::any_of(signals.begin(), signals.end(), [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }); },
            30);
    }

    PrivateBus daemon;
    std::unique_ptr<Client::SessionBus> service, client;
    AppTest::FakeMachine machine;
    std::unique_ptr<Client::Calls::UserAgentSelectedAudioDevices> devices;
    std::unique_ptr<HeadSetControl> headset;
    sd_bus_slot* watch = nullptr;
    std::vector<std::string> signals;
    int32_t callId = 0;
};

TEST_F(HeadSetOnService, ACallFromSippSignalledAndDrivenOverTheBusOnlyWithTheHeadsetSelected)
{
    ASSERT_EQ(Call("registerConnection"), "");
    ASSERT_EQ(headset->connectionStatus(), HeadSetControl::kRegistered);
    Select(kCard, kCard);
    ASSERT_FALSE(headset->isHeadsetInUse());

    peertest::Sipp caller;
    caller.calls = 1;
    ASSERT_TRUE(caller.Start({"-sf", std::string(ORSAVEL_TEST_DIR) + "/call-uac-long.xml", "-s", "alice",
                              "127.0.0.1:" + std::to_string(g_World->core.kamailio.port)}));
    ASSERT_TRUE(Signalled("kQZTIncomingCallSession")) << caller.Log();
    const std::string incoming = *std::find_if(signals.begin(), signals.end(), [](const std::string& s) {
        return s.rfind("kQZTIncomingCallSession", 0) == 0;
    });
    EXPECT_NE(incoming.find("callIdKey"), std::string::npos) << incoming;
    EXPECT_NE(incoming.find("callerIdKey="), std::string::npos) << incoming;
    EXPECT_NE(incoming.find("stateOfCallKey=Incoming"), std::string::npos) << incoming;
    ASSERT_GT(callId, 0);
    const WJCallRef call = g_World->core.agent->lookupExpectedCallWithId(callId);
    ASSERT_TRUE(call);

    EXPECT_EQ(Call("endCallWithId", callId + 1000), HeadSetControl::kUnknownCallError);
    // Only the PCI card: refused.
    EXPECT_EQ(Call("muteCallWithId", callId), "");
    EXPECT_EQ(Call("answerCallWithAudio", callId), "");
    EXPECT_FALSE(call->muted());
    EXPECT_EQ(call->stateCall(), WJCall::kStateNew);

    // The headset's sink as speaker: served.
    Select(kHeadset, kCard);
    ASSERT_TRUE(headset->isHeadsetInUse());
    EXPECT_EQ(Call("answerCallWithAudio", callId), "");
    ASSERT_TRUE(Signalled("kQZTEstablishedCallSession")) << caller.Log();
    const std::string established = *std::find_if(signals.begin(), signals.end(), [](const std::string& s) {
        return s.rfind("kQZTEstablishedCallSession", 0) == 0;
    });
    EXPECT_NE(established.find("stateOfCallKey=Active"), std::string::npos) << established;
    EXPECT_EQ(Call("muteCallWithId", callId), "");
    EXPECT_TRUE(call->muted());
    EXPECT_TRUE(Signalled("kQZTPhoneMutedEvent")) << caller.Log();
    // sipp hangs up after its pause.
    ASSERT_TRUE(Signalled("kQZTCallEnded")) << caller.Log();
    EXPECT_EQ(caller.Wait(10000), 0) << caller.Log();
}

} // namespace
