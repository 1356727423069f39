// The service's feature, device, video and media operations and handler groups over a real bus and
// a scripted core: what the interface's calls post, what the core's answers and events change on
// the calls and caches, and what the delegate hears, in order.

#include <gtest/gtest.h>

#include <functional>

#include "ServicePartsSupport.h"
#include "ServiceTestSupport.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"
#include "useragent/WJAudioDevice.h"

namespace {

using namespace ServiceTest;

// Every configuration event on the bus, as the core's configuration listeners get them.
class CConfigurationEvents : public IMessageListenerObserver {
public:
    // Observer, category and name are set before Run, because messages can arrive as soon as the
    // listener runs. One created after an event was posted would miss it.
    CConfigurationEvents()
    {
        Utils::CArray<int> categories;
        categories.Add(Msg::ctCONFIG);
        m_Listener.SetObserver(this);
        m_Listener.SetMessageCategories(categories);
        m_Listener.SetName(L"tConfigurationEvents");
        m_Listener.Run();
    }
    // The listener is ended here explicitly. Members are destroyed in reverse order, so the event
    // list and the mutex would go before the listener that still uses them through this observer.
    ~CConfigurationEvents() override { m_Listener.End(); }
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        // Other messages of the category are passed over. An event is kept as its type and
        // parameter, for example DialPlan -1.
        if (const auto* event = dynamic_cast<const Msg::CConfigurationUpdatedEvent*>(message)) {
            // The test polls Events while messages may still be arriving, so both sides take the
            // lock.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Events.push_back(N(event->type) + " " + std::to_string(event->param));
        }
    }
    std::vector<std::string> Events()
    {
        // Returns a copy made under the lock, so the caller can compare it while more events are
        // added.
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Events;
    }

private:
    CMessageListener m_Listener;
    std::mutex m_Mutex;
    std::vector<std::string> m_Events;
};

class ServiceDevicesVideo : public ServiceFixture {
protected:
    // The base fixture is set up first, since the core and delegate changed here belong to it.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        // The core of these tests takes the requests of the feature, media and video managers too.
        core = std::make_unique<CScriptedCore>(std::initializer_list<int>{
            Msg::ctSESSION, Msg::ctREG, Msg::ctAPP, Msg::ctAUDIO, Msg::ctMEDIA, Msg::ctVIDEODISP, Msg::ctFEATURE});
        delegate.respondsToAll = true;
    }
    // The callbacks of an interface call, closed by the marker request and its answer.
    Lines After(const std::function<void()>& call)
    {
        // Instead of sleeping for a fixed time, the helper sends one more request whose answer is
        // recognisable. Callbacks are heard in order, so what stands before the marker came from
        // the call, and an empty result means the call reported nothing.
        core->On(kMarkerType, [](CScriptedCore& c, const Msg::CBaseRequest& request) {
            c.Reply<Msg::CApplyDialingRulesResponse>(
                request, 0, [](Msg::CApplyDialingRulesResponse& answer) { answer.formattedNumber = L"marker"; });
        });
        call();
        service->applyDialingRulesToNumber("marker");
        // Pending is checked before back, which must not be called on an empty list.
        Until([&] { return delegate.Pending() > 0 && delegate.lines.back() == kMarkerLine; }, "the marker");
        Lines lines = delegate.Take();
        // The marker's own line is removed, so the caller compares just the lines of its call.
        lines.pop_back();
        return lines;
    }
};

using UserAgentTest::Devices;

// A star marks the selected device and d the default one. Mic A/m1*d Mic B/m2 is therefore a list
// of two whose first is both selected and default.
std::string Names(const WJAudioDeviceList& devices)
{
    std::string text;
    for (const WJAudioDeviceRef& device : devices)
        text += (text.empty() ? "" : " ") + device->deviceName() + "/" + device->deviceUID() +
                (device->selected() ? "*" : "") + (device->isDefault() ? "d" : "");
    return text;
}

// ---- Media and video events change the call first, then report ----

TEST_F(ServiceDevicesVideo, MediaEventsOfACallChangeItThenReport)
{
    // All rows work on this one call, so their order matters. The second row expects the audio
    // mute left by the first, and a later refusal is what lifts it.
    const WJCallRef call = EstablishedCall(7);
    ASSERT_TRUE(call);
    using Check = std::function<bool(const WJCall&)>;
    // Each row holds a factory rather than a message, so the message is built when its row runs.
    // An empty check means that the callbacks alone are compared.
    struct Row {
        const char* what;
        std::function<std::unique_ptr<Msg::CBaseMessage>()> make;
        Lines lines;
        Check check;
    };
    // The message type is deduced from the parameter of std::function, which is why the rows wrap
    // their lambdas in one. A bare lambda would leave M unknown.
    auto make = []<class M>(std::function<void(M&)> fill) {
        return [fill] {
            auto message = std::make_unique<M>();
            // The connection is set to 7 for message types that have such a field; others compile
            // without it. The fill function runs afterwards, so a row can override the number, as
            // those with 99 do.
            if constexpr (requires { message->connectionId = 7; })
                message->connectionId = 7;
            fill(*message);
            // The move turns the pointer to the concrete message into one to the base type, so
            // that all rows share one factory type.
            return std::unique_ptr<Msg::CBaseMessage>(std::move(message));
        };
    };
    using MuteState = Msg::CMuteStateEvent;
    using RemoteMute = Msg::CSessionRemoteMuteEvent;
    using Activity = Msg::CSessionMediaVideoActivityEvent;
    using Action = Msg::CSessionMediaActionResponse;
    const Row rows[] = {
        {"local audio mute", make(std::function<void(MuteState&)>([](MuteState& m) {
             // The value and its has flag go together, because one event can carry audio, video or
             // both. What is not flagged is left alone, as the next row shows.
             m.audioMuted = true;
             m.hasAudioMuted = true;
         })),
         {"callAudioMuted #7/0"}, [](const WJCall& c) { return c.audioState() == 1; }},
        {"local video pause alone", make(std::function<void(MuteState&)>([](MuteState& m) {
             // Only the video part is flagged, so the audio state must still be 1 from the row
             // before.
             m.videoMuted = true;
             m.hasVideoMuted = true;
         })),
         {"videoIsPaused"}, [](const WJCall& c) { return c.localVideoState() == 1 && c.audioState() == 1; }},
        {"far end's audio only counts as a video resume", make(std::function<void(RemoteMute&)>([](RemoteMute& m) {
             // The event says nothing about video, yet the handler takes the missing part as not
             // paused and reports a resume.
             m.audioMuted = true;
             m.hasAudioMuted = true;
         })),
         {"remoteVideoIsUnPaused #7/0"}, [](const WJCall& c) { return c.remoteVideoState() == 0; }},
        {"video flowing, far end paused", make(std::function<void(Activity&)>([](Activity& m) {
             // One event changes three things on the call: it has video, the video is active, and
             // the far end is paused. The pause is reported before the activity.
             m.videoActive = true;
             m.videoRemoteMuted = true;
             m.hasVideoRemoteMuted = true;
         })),
         {"remoteVideoIsPaused #7/0", "videoCallActivity #7/0"},
         [](const WJCall& c) { return c.hasVideo() && c.videoActive() && c.remoteVideoState() == 1; }},
        {"video stopped", make(std::function<void(Activity&)>([](Activity& m) { m.videoActive = false; })),
         {"videoInActive #7/0", "remoteVideoIsPaused #7/0", "videoCallActivity #7/0"},
         [](const WJCall& c) { return c.hasVideo() && !c.videoActive(); }},
        {"escalation accepted", make(std::function<void(Action&)>([](Action& m) {
             // Media type 1 is video. With no status code set, the answer counts as accepted.
             m.mediaType = Msg::etMEDIA_TYPE(1);
             m.action = Msg::etMEDIA_ACTION(1);
         })),
         {"callEscalationToVideoInitiated #7/0"}, {}},
        {"audio and video counts as video", make(std::function<void(Action&)>([](Action& m) {
             // Type 5 goes the same way as plain video, so action 2 is reported as a return to
             // audio.
             m.mediaType = Msg::etMEDIA_TYPE(5);
             m.action = Msg::etMEDIA_ACTION(2);
         })),
         {"callDeEscalationToAudioInitiated #7/0"}, {}},
        {"escalation refused", make(std::function<void(Action&)>([](Action& m) {
             m.mediaType = Msg::etMEDIA_TYPE(1);
             m.action = Msg::etMEDIA_ACTION(1);
             // The same media and action as in the accepted row; the status code alone turns the
             // report into a refusal.
             m.statusCode = 488;
         })),
         {"videoMidCallActionNotAllowedAtMoment #7/0"}, {}},
        {"resume refused for the moment leaves the video paused", make(std::function<void(Action&)>([](Action& m) {
             m.mediaType = Msg::etMEDIA_TYPE(1);
             m.action = Msg::etMEDIA_ACTION(4);
             // The video was paused by the second row, and a refused resume must not change that,
             // so the local video state stays 1.
             m.statusCode = 1;
         })),
         {"videoMidCallActionNotAllowedAtMoment #7/0"}, [](const WJCall& c) { return c.localVideoState() == 1; }},
        {"refused mute restores the unmuted call", make(std::function<void(Action&)>([](Action& m) {
             m.mediaType = Msg::etMEDIA_TYPE(0);
             m.action = Msg::etMEDIA_ACTION(3);
             // The audio has been muted since the first row. A refused mute means the core did not
             // mute, so the call goes back to state 0 and the interface is told that it is
             // unmuted.
             m.statusCode = 500;
         })),
         {"callAudioUnMuted #7/0"}, [](const WJCall& c) { return c.audioState() == 0; }},
        {"video removed", make(std::function<void(Msg::CMediaRemovedFromSessionEvent&)>(
                              [](Msg::CMediaRemovedFromSessionEvent& m) { m.mediaType = Msg::etMEDIA_TYPE(1); })),
         {"videoRemoved #7/0"}, [](const WJCall& c) { return !c.hasVideo(); }},
        {"audio removed is not this handler's", make(std::function<void(Msg::CMediaRemovedFromSessionEvent&)>(
                              [](Msg::CMediaRemovedFromSessionEvent& m) { m.mediaType = Msg::etMEDIA_TYPE(0); })),
         {}, {}},
        {"escalation failed", make(std::function<void(Msg::CAddMediaToSessionFailedEvent&)>(
                                  [](Msg::CAddMediaToSessionFailedEvent& m) { m.mediaType = Msg::etMEDIA_TYPE(1); })),
         {"videoEscalationFailed #7/0"}, {}},
        {"mute refused for video", make(std::function<void(Msg::CMuteMediaResponse&)>([](Msg::CMuteMediaResponse& m) {
             // This refusal is told by the reason for video and its flag, not by a status code.
             m.reasonVideo = 2;
             m.hasReasonVideo = true;
         })),
         {"videoMidCallActionNotAllowedAtMoment #7/0"}, {}},
        {"quality of another call goes to the active one",
         make(std::function<void(Msg::CMediaAudioQualityEvent&)>([](Msg::CMediaAudioQualityEvent& m) {
             // No call has the number 99, so the quality goes to the active call 7. The last row
             // shows the opposite rule: a remote mute for 99 is dropped without a callback.
             m.connectionId = 99;
             m.audioQuality = Msg::etAUDIO_QUALITY(1);
         })),
         {"callQualityUpdated #7/0 no"}, [](const WJCall& c) { return c.quality() == 1; }},
        {"a delivered digit", make(std::function<void(Msg::CDTMFDigitDeliveredEvent&)>(
                                  [](Msg::CDTMFDigitDeliveredEvent& m) { m.digit = 11; })),
         {"postDTMFDigitSent '#'"}, {}},
        {"an event for no call", make(std::function<void(RemoteMute&)>([](RemoteMute& m) { m.connectionId = 99; })),
         {}, {}},
    };
    // The rows must run in the order of the table, since each starts from the state its
    // predecessors left on the call.
    for (const Row& row : rows) {
        std::unique_ptr<Msg::CBaseMessage> message = row.make();
        EXPECT_EQ(Settle(*message), row.lines) << row.what;
        // Calling an empty std::function throws, so rows without a check are skipped here.
        if (row.check) {
            EXPECT_TRUE(row.check(*call)) << row.what;
        }
    }
}

// The first list turns video support on and the second, empty one turns it off. Losing the last
// camera also asks the core to take the video out of the active call.
TEST_F(ServiceDevicesVideo, ACameraListWithoutNamesDropsTheVideoOfTheActiveCall)
{
    const WJCallRef call = EstablishedCall(8);
    // Without video on the call there would be nothing to drop, and no request would be sent.
    call->setHasVideo(true);
    Msg::CGetVideoCameraInfoResponse cameras;
    cameras.cameraList.Add(Utils::CStringW(L"Test pattern"));
    cameras.selectedCamera = L"Test pattern";
    EXPECT_EQ(Settle(cameras), (Lines{"videoSupportChanged yes", "videoDevicesUpdated Test pattern*"}));
    EXPECT_TRUE(service->isVideoAllowed());
    // Counted before the empty list is sent, so that the wait below is for a request which that
    // list caused.
    const size_t before = core->Count(Msg::CSessionMediaActionRequest::kType);

    // The selected name is still filled in, but the report names no device: the list decides, not
    // the selection.
    cameras.cameraList.RemoveAll();
    EXPECT_EQ(Settle(cameras), (Lines{"videoSupportChanged no", "videoDevicesUpdated"}));
    EXPECT_FALSE(service->isVideoAllowed());
    UntilReceived(Msg::CSessionMediaActionRequest::kType, before + 1);
    // The latest request is the one that the wait above was for. It must name call 8 and remove
    // media type 1, the video.
    const Msg::CSessionMediaActionRequest drop = core->Received<Msg::CSessionMediaActionRequest>().back();
    EXPECT_EQ(drop.connectionId, 8);
    EXPECT_EQ(static_cast<int>(drop.action), 2);
    EXPECT_EQ(static_cast<int>(drop.mediaType), 1);

    // An audio call keeps its call when the camera goes.
    call->setHasVideo(false);
    Settle(cameras);
    EXPECT_EQ(SentSince(core->Total()), std::vector<int>{});
}

// ---- Operations reach the core ----

TEST_F(ServiceDevicesVideo, VideoOperationsReachTheCore)
{
    // The handle is wider than 32 bits on purpose. 0x100000005 is 4294967301 in decimal, while a
    // handle cut to 32 bits would arrive as 5. A null view arrives as 0.
    service->setVideoWindowsWithLocalView(reinterpret_cast<void*>(uintptr_t{0x100000005}), nullptr);
    service->getCaptureDevices();
    // With no call, changing the camera stores the preference and asks the core for nothing.
    service->changeCamera("Test pattern");
    EXPECT_EQ(service->preferredCamera(), "Test pattern");
    EXPECT_EQ(Get(Config::eVideoPreferredCamera), "Test pattern");
    UntilReceived(Msg::CGetVideoCameraInfoRequest::kType, 1);
    const auto windows = core->Received<Msg::CSetVideoWindowRequest>();
    // The size is asserted before the first element is read.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(N(windows[0].localWindow.handle), "4294967301");
    EXPECT_EQ(N(windows[0].remoteWindow.handle), "0");
    EXPECT_TRUE(core->Received<Msg::CSetCameraRequest>().empty());

    // From here a call is active, so the same operation goes to the core as a request and the
    // stored preference stays Test pattern.
    const WJCallRef call = EstablishedCall(9);
    service->changeCamera("USB camera");
    UntilReceived(Msg::CSetCameraRequest::kType, 1);
    EXPECT_EQ(N(core->Received<Msg::CSetCameraRequest>()[0].cameraName), "USB camera");
    EXPECT_EQ(service->preferredCamera(), "Test pattern");

    Msg::CSetVideoWindowResponse set;
    EXPECT_EQ(Settle(set), (Lines{"videoWindowSet"}));
}

TEST_F(ServiceDevicesVideo, TerminateWaitsForTheAcquireModeAnswer)
{
    // The core answers with 0 at once, but the answer still has to pass through the main loop
    // before the service sees it.
    core->On(Msg::CSetCameraAcquireModeRequest::kType, [](CScriptedCore& c, const Msg::CBaseRequest& request) {
        c.Reply<Msg::CSetCameraAcquireModeResponse>(request, 0);
    });
    service->setCameraAcquireMode(true);
    EXPECT_TRUE(service->cameraAcquireModeProcessing());
    // The answer waits in the main loop's queue: only the stop's wait runs it.
    ASSERT_TRUE(main.WaitQueued(1));
    // Taken before terminate, so an unchanged count shows that the wait ended with the answer and
    // not by giving up.
    const int warnings = WJCoreLogger::warnCount();
    // Terminate has to run queued main loop work while it waits. If it merely blocked, the answer
    // already in the queue could never clear the flag.
    service->terminate();
    EXPECT_FALSE(service->cameraAcquireModeProcessing());
    EXPECT_EQ(WJCoreLogger::warnCount(), warnings);
    // The endpoint is terminated as the last step, after the wait is over.
    EXPECT_EQ(endpoint.steps.back(), "Terminate");
}

TEST_F(ServiceDevicesVideo, TerminateStopsWaitingForAnAcquireModeAnswerThatNeverComes)
{
    // No answer is scripted in this test, so the request stays open.
    service->setCameraAcquireMode(false);
    const int warnings = WJCoreLogger::warnCount();
    // The wait is limited: terminate gives up, logs one warning and still shuts the endpoint down.
    // The processing flag stays set because no answer cleared it.
    service->terminate();
    EXPECT_TRUE(service->cameraAcquireModeProcessing());
    EXPECT_EQ(WJCoreLogger::warnCount(), warnings + 1);
    EXPECT_EQ(endpoint.steps.back(), "Terminate");
}

TEST_F(ServiceDevicesVideo, ConfigurationUpdatesAreEventsOfTheGroup)
{
    // Created before the first update, since it hears just what is posted while it runs.
    CConfigurationEvents listener;
    // This update is sent outside After. A callback caused by it would show up in the lines
    // expected next, which hold one entry, for Video.
    service->configUpdate("DialPlan");
    // The service hears its own event too: "Video" tells the interface about video support again.
    EXPECT_EQ(After([&] { service->configUpdate("Video"); }), (Lines{"videoSupportChanged no"}));
    // The marker in After shows that the delegate is done, not that this listener is, so its two
    // events are waited for separately.
    Until([&] { return listener.Events().size() >= 2; }, "the configuration events");
    EXPECT_EQ(listener.Events(), (Lines{"DialPlan -1", "Video -1"}));
}

// The three roles are one implementation behind three sets of operations; each set reaches its
// own requests, cache, callbacks and parameter.
TEST_F(ServiceDevicesVideo, EachDeviceRoleReachesItsRequestsCacheAndParameter)
{
    // The last argument of each list names the device that is both selected and default at the
    // start, such as m1 for the microphones.
    core->On(Msg::CGetAudioDevicesRequest::kType, [](CScriptedCore& c, const Msg::CBaseRequest& request) {
        c.Reply<Msg::CGetAudioDevicesResponse>(request, 0, [](Msg::CGetAudioDevicesResponse& answer) {
            answer.microphoneList = Devices({{L"Mic A", L"m1"}, {L"Mic B", L"m2"}}, L"m1");
            answer.playbackList = Devices({{L"Speaker A", L"s1"}, {L"Speaker B", L"s2"}}, L"s1");
            answer.ringerList = Devices({{L"Ringer A", L"r1"}, {L"Ringer B", L"r2"}}, L"r1");
        });
    });
    // The core confirms a selection of a known device and refuses any other.
    auto confirm = [&]<class Request, class Response>(Request*, Response*) {
        // One script serves the three request types, each with its own response type. The cast
        // below holds because the script is registered under the number of that same request type.
        core->On(Request::kType, [](CScriptedCore& c, const Msg::CBaseRequest& base) {
            const auto& request = static_cast<const Request&>(base);
            // Known devices have an identifier of two characters, such as m1 or s2. The stranger's
            // h-17 has four and is refused with status 17.
            const bool known = N(request.deviceUID).size() == 2;
            c.Reply<Response>(base, known ? 0 : 17, [&](Response& answer) {
                // Name and identifier are sent back on a refusal too, which lets the failure
                // callback name the device.
                answer.deviceName = request.deviceName;
                answer.deviceUID = request.deviceUID;
            });
        });
    };
    // The null pointers carry just their types, from which the template parameters are deduced;
    // they are never dereferenced.
    confirm(static_cast<Msg::CSetMicrophoneDeviceRequest*>(nullptr), static_cast<Msg::CSetMicrophoneDeviceResponse*>(nullptr));
    confirm(static_cast<Msg::CSetPlaybackDeviceRequest*>(nullptr), static_cast<Msg::CSetPlaybackDeviceResponse*>(nullptr));
    confirm(static_cast<Msg::CSetRingerDeviceRequest*>(nullptr), static_cast<Msg::CSetRingerDeviceResponse*>(nullptr));
    // Fills the device caches of all three roles with one request. The rows below read from them,
    // so this has to come first.
    EXPECT_EQ(After([&] { service->audioDevices(); }), (Lines{"audioDeviceListInitialized"}));
    // The configuration's echoes of the preference writes come at their own pace.
    delegate.ignored = {"microphonePreferenceChanged", "speakerPreferenceChanged", "ringerPreferenceChanged",
                        "autoSelectPreferredDeviceChanged"};

    using List = WJAudioDeviceList (UserAgent::*)();
    using Device = WJAudioDeviceRef (UserAgent::*)();
    using Take = void (UserAgent::*)(const WJAudioDeviceRef&);
    using Ask = bool (UserAgent::*)();
    // One row holds the member functions of a role, so the loop runs the same steps for each. A
    // function wired to the wrong role would show the names of another role's devices.
    struct Row {
        const char* noun;
        List available;
        Device selected, preferred, byDefault;
        Take select, prefer;
        Ask preferredAvailable;
        void (UserAgent::*selectDefault)();
        int parameter;
        const char* first;
        const char* second;
    };
    const Row rows[] = {
        {"microphone", &UserAgent::availableMicrophones, &UserAgent::selectedMicrophone, &UserAgent::preferredMicrophone,
         &UserAgent::defaultMicrophone, &UserAgent::selectMicrophone, &UserAgent::setPreferredMicrophone,
         &UserAgent::isPreferredMicrophoneAvailable, &UserAgent::selectDefaultMicrophone,
         Config::eUserPreferredMicrophoneDeviceName, "Mic A/m1", "Mic B/m2"},
        {"speaker", &UserAgent::availableSpeakers, &UserAgent::selectedSpeaker, &UserAgent::preferredSpeaker,
         &UserAgent::defaultSpeaker, &UserAgent::selectSpeaker, &UserAgent::setPreferredSpeaker,
         &UserAgent::isPreferredSpeakerAvailable, &UserAgent::selectDefaultSpeaker,
         Config::eUserPreferredPlaybackDeviceName, "Speaker A/s1", "Speaker B/s2"},
        {"ringer", &UserAgent::availableRingers, &UserAgent::selectedRinger, &UserAgent::preferredRinger,
         &UserAgent::defaultRinger, &UserAgent::selectRinger, &UserAgent::setPreferredRinger,
         &UserAgent::isPreferredRingerAvailable, &UserAgent::selectDefaultRinger, Config::eUserPreferredRingerDeviceName,
         "Ringer A/r1", "Ringer B/r2"},
    };
    // Pointers to members are called on an object, so the loop uses a reference to the service.
    UserAgent& agent = *service;
    for (const Row& row : rows) {
        const std::string first = row.first, second = row.second;
        EXPECT_EQ(Names((agent.*row.available)()), first + "*d " + second) << row.noun;
        // Index 1 is the second device, which is neither selected nor default when its row begins.
        const WJAudioDeviceList devices = (agent.*row.available)();
        // The request is confirmed with 0, and the callback then names the second device with the
        // star that shows it is selected.
        EXPECT_EQ(After([&] { (agent.*row.select)(devices[1]); }),
                  (Lines{std::string(row.noun) + "SelectionChanged " + second + "*"}))
            << row.noun;
        EXPECT_EQ(Names({(agent.*row.selected)()}), second + "*") << row.noun;
        // Selecting the selected device again asks nothing; the default is the first.
        EXPECT_EQ(After([&] { (agent.*row.select)(devices[1]); }), Lines{}) << row.noun;
        // The default does not move with the selection: the first device has lost its star but
        // keeps its d.
        EXPECT_EQ(Names({(agent.*row.byDefault)()}), first + "d") << row.noun;

        // A refusal names the device and leaves the selection.
        auto stranger = std::make_shared<WJAudioDevice>("Headset", "h-17");
        // The cache does not know this device, yet the request still goes out, and it is the core
        // that refuses it.
        EXPECT_EQ(After([&] { (agent.*row.select)(stranger); }),
                  (Lines{std::string(row.noun) + "SelectionFailed Headset/h-17"}))
            << row.noun;
        EXPECT_EQ(Names({(agent.*row.selected)()}), second + "*") << row.noun;
        // The selection returns to the first device by way of the same confirmation.
        EXPECT_EQ(After([&] { (agent.*row.selectDefault)(); }),
                  (Lines{std::string(row.noun) + "SelectionChanged " + first + "*"}))
            << row.noun;

        // The preference is the name in the role's own parameter.
        EXPECT_TRUE((agent.*row.preferredAvailable)()) << row.noun;
        (agent.*row.prefer)(std::make_shared<WJAudioDevice>("Headset", ""));
        // Only the name is stored, so a device without an identifier is enough to set a
        // preference.
        EXPECT_EQ(Get(row.parameter), "Headset") << row.noun;
        EXPECT_EQ((agent.*row.preferred)()->deviceName(), "Headset") << row.noun;
        // Headset is in none of the device lists, so the preference is kept but counts as not
        // available.
        EXPECT_FALSE((agent.*row.preferredAvailable)()) << row.noun;
        (agent.*row.prefer)(nullptr);
        // A null device clears the parameter to an empty text, and an empty text is read back as
        // no device.
        EXPECT_EQ(Get(row.parameter), "") << row.noun;
        EXPECT_EQ((agent.*row.preferred)(), nullptr) << row.noun;
    }
    service->setAutoSelectPreferredDevices(false);
    EXPECT_FALSE(service->autoSelectPreferredDevices());
    // The fallback is -1, so a 0 here must be the stored false and not a missing value.
    EXPECT_EQ(Configuration().GetIntParameter(Config::eAutoSelectPreferredDevices, -1), 0);
    // Takes the callbacks that are left, so none stay pending when the test ends.
    delegate.Take();
}

// ---- Feature buttons ----

TEST_F(ServiceDevicesVideo, FeatureListsFillTheCatalogueUntilTheConnectionIsLost)
{
    // Fills the catalogue from one event, invokes the feature it holds, and then loses the
    // connection.
    Msg::CZTFFeaturesListEvent list;
    list.list.state = L"full";
    Msg::CZTFFeature park;
    park.m_sFnu = L"call-park";
    park.m_sState = L"off";
    park.m_sType = L"basic";
    // The category is what places the feature under type 1, the type asked for below.
    park.m_sCategory = L"active call";
    park.m_sRequiredAttributeList.Add(Utils::CStringW(L"kelvane-zj-action"));
    list.list.feature.Add(park);
    EXPECT_EQ(Settle(list), (Lines{"featuresListUpdate"}));
    const FeatureList active = service->getFeaturesForType(1);
    // One feature is required before the first element is used.
    ASSERT_EQ(active.size(), 1u);

    service->invokeFeature(active[0]);
    UntilReceived(Msg::CZTFFeatureInvocationRequest::kType, 1);
    const auto invoked = core->Received<Msg::CZTFFeatureInvocationRequest>()[0];
    EXPECT_EQ(invoked.clientId, 66666660);
    // No call was set up in this test, and the target goes out as -1.
    EXPECT_EQ(invoked.targetId, -1);
    Msg::CZTFFeatureInvocationResponse refused;
    // A status code other than success turns the answer into a failure, which is reported with the
    // feature's own name from the response.
    refused.statusCode = 403;
    refused.fnu = L"call-park";
    EXPECT_EQ(Settle(refused), (Lines{"featureInvokeFailure 'call-park'"}));

    // A lost connection empties the whole catalogue, so neither the lookup by type nor the full
    // list still offers a button from the old connection.
    Msg::CSignalNetworkErrorEvent lost;
    lost.remoteAddress = L"127.0.0.1";
    EXPECT_EQ(Settle(lost), (Lines{"connectionLostToSIPServer '127.0.0.1'"}));
    EXPECT_TRUE(service->getFeaturesForType(1).empty());
    EXPECT_TRUE(service->featureCatalog().features().empty());
}

} // namespace
