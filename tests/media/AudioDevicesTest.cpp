// The audio manager's device side and audio requests on the real bus: device lists and their
// selection, volumes, device changes gathered by the one-second timer, digits, sounds and the
// tuning requests, with a fake adaptor that has devices.

#include <gtest/gtest.h>

#include <thread>

#include "MediaTestSupport.h"
#include "manager/media/MediaManager.h"
#include "bus/CoreMsgManager.h"
#include "message/InternalMessages.h"
#include "message/MessageCategory.h"
#include "message/catalogue/Media.h"

using namespace MediaTest;
using namespace std::chrono_literals;
using RuntimeTest::CBusCollector;
using RuntimeTest::CConfigHome;

namespace {

// The fake adaptor with a device list per category, a current device each, volumes, and the
// device listener the manager registers, which a test drives from a thread of its own.
class DeviceAdaptor : public CFakeAudioAdaptor {
public:
    using List = std::vector<std::pair<std::wstring, std::wstring>>;

    void SetDevices(Media::etMediaDeviceCategory category, List list, std::wstring current)
    {
        std::lock_guard<std::mutex> guard(m);
        lists[category] = std::move(list);
        currents[category] = std::move(current);
    }
    void Fire(Media::etAudioDeviceChange change)
    {
        Media::IAudioDeviceListener* target = listener.load();
        if (target != nullptr)
            target->OnAudioDeviceChange(change);
    }
    int Listings()
    {
        std::lock_guard<std::mutex> guard(m);
        return listings;
    }

    bool GetPlaybackDevices(Utils::CArray<Media::CAudioDevice>& out) override { return List_(0, out); }
    bool GetMicrophoneDevices(Utils::CArray<Media::CAudioDevice>& out) override { return List_(1, out); }
    bool GetRingerDevices(Utils::CArray<Media::CAudioDevice>& out) override { return List_(2, out); }
    bool SetPlaybackDevice(Utils::CStringW name, Utils::CStringW uid) override { return Select(0, name, uid); }
    bool SetMicrophoneDevice(Utils::CStringW name, Utils::CStringW uid) override { return Select(1, name, uid); }
    bool SetRingerDevice(Utils::CStringW name, Utils::CStringW uid, bool) override { return Select(2, name, uid); }
    Utils::CStringW GetPlaybackDeviceUID() override { return Current(0, true); }
    Utils::CStringW GetMicrophoneDeviceUID() override { return Current(1, true); }
    Utils::CStringW GetRingerDeviceUID() override { return Current(2, true); }
    Utils::CStringW GetPlaybackDeviceName() override { return Current(0, false); }
    Utils::CStringW GetMicrophoneDeviceName() override { return Current(1, false); }
    Utils::CStringW GetRingerDeviceName() override { return Current(2, false); }
    int GetPlaybackVolume() override { return volumes[0]; }
    int GetMicrophoneVolume() override { return volumes[1]; }
    int GetRingerVolume() override { return volumes[2]; }
    void SetPlaybackVolume(int v, Utils::CStringW d) override { SetVolume(0, v, d); }
    void SetMicrophoneVolume(int v, Utils::CStringW d) override { SetVolume(1, v, d); }
    void SetRingerVolume(int v, Utils::CStringW d) override { SetVolume(2, v, d); }
    bool ScalePlaybackVolume(float scale) override { return scale <= 10.0f; }
    bool SendDTMF(Media::etDTMF key) override { return dtmfAccepted && CFakeAudioAdaptor::SendDTMF(key); }
    int PlayAudio(Utils::CStringW const& file, Media::etPlayType type, bool repeat, bool local, bool mixLocal,
                  bool remote, bool mixRemote) override
    {
        std::lock_guard<std::mutex> guard(m);
        played.push_back(Narrow(file) + " " + std::to_string(type) + " " + std::to_string(repeat) + std::to_string(local) +
                         std::to_string(mixLocal) + std::to_string(remote) + std::to_string(mixRemote));
        return 17;
    }
    int SetDefaultAudioDevice(Utils::CStringW) override { return 3; }
    int SetAudioOperationalModes(int, int) override { return 6; }
    void SetDeviceListener(Media::IAudioDeviceListener* l) override { listener = l; }

    std::atomic<Media::IAudioDeviceListener*> listener{nullptr};
    std::atomic<bool> dtmfAccepted{true};
    std::atomic<int> volumes[3] = {{50}, {60}, {70}};
    std::mutex m;
    std::vector<std::string> volumeSets, played;

private:
    bool List_(int category, Utils::CArray<Media::CAudioDevice>& out)
    {
        std::lock_guard<std::mutex> guard(m);
        ++listings;
        for (const auto& [name, uid] : lists[category])
            out.Add(Media::CAudioDevice(name.c_str(), uid.c_str()));
        return true;
    }
    bool Select(int category, const Utils::CStringW& name, const Utils::CStringW& uid)
    {
        std::lock_guard<std::mutex> guard(m);
        for (const auto& [n, u] : lists[category])
            if (Utils::CStringW(n.c_str()) == name && Utils::CStringW(u.c_str()) == uid) {
                currents[category] = u;
                return true;
            }
        return false;
    }
    Utils::CStringW Current(int category, bool uid)
    {
        std::lock_guard<std::mutex> guard(m);
        for (const auto& [n, u] : lists[category])
            if (u == currents[category])
                return uid ? u.c_str() : n.c_str();
        return uid ? currents[category].c_str() : L"";
    }
    void SetVolume(int category, int volume, const Utils::CStringW& device)
    {
        std::lock_guard<std::mutex> guard(m);
        volumeSets.push_back(std::to_string(category) + " " + std::to_string(volume) + " " + Narrow(device));
    }

    std::map<int, List> lists;
    std::map<int, std::wstring> currents;
    int listings = 0;
};

std::string Selection(const Utils::CArray<Msg::CDeviceStatus>& list)
{
    std::string out;
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        out += (list[i].selected ? "*" : "-") + Narrow(list[i].deviceUId) + " ";
    return out;
}

class AudioManagerDevices : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(config.ok);
        adaptor = new DeviceAdaptor();
        adaptor->SetDevices(Media::eDEVICE_PLAYBACK, {{L"Speakers", L"spk"}, {L"Headset", L"hs"}}, L"hs");
        adaptor->SetDevices(Media::eDEVICE_RINGER, {{L"Speakers", L"spk"}, {L"Headset", L"hs"}}, L"spk");
        adaptor->SetDevices(Media::eDEVICE_CAPTURE, {{L"Mic", L"mic"}}, L"");
        media = std::make_unique<Media::CMediaManager>(adaptor, nullptr);
        ASSERT_EQ(media->Initialize(), 0);
        audio = media->GetAudioManager();
    }
    void TearDown() override { media->Terminate(); }

    template <typename Response, typename Request>
    std::unique_ptr<Response> Ask(Request& request)
    {
        static int nextId = 9000;
        request.requestId = ++nextId;
        request.sourceQueueId = client.QueueId();
        const int id = request.requestId;
        EXPECT_TRUE(CCoreMsgManager::Instance()->PutMessage(&request, 0));
        std::unique_ptr<Response> found;
        client.WaitUntil([&](const auto& messages) {
            for (const auto& msg : messages)
                if (auto* r = dynamic_cast<const Response*>(msg.get()))
                    if (r->requestId == id) {
                        found.reset(r->Clone());
                        return true;
                    }
            return false;
        });
        return found;
    }
    template <typename Event>
    size_t CountOf()
    {
        return client.Of<Event>().size();
    }

    CConfigHome config;
    CBusCollector client{{Msg::ctAUDIO, Msg::ctMEDIA}, L"tAudioClient"};
    DeviceAdaptor* adaptor = nullptr;
    std::unique_ptr<Media::CMediaManager> media;
    Media::CAudioManager* audio = nullptr;
};

TEST_F(AudioManagerDevices, ListsFollowTheAdaptorAndSelectionsUpdateThemInPlace)
{
    auto lists = Ask<Msg::CGetAudioDevicesResponse>(*std::make_unique<Msg::CGetAudioDevicesRequest>());
    ASSERT_TRUE(lists);
    EXPECT_EQ(0, lists->statusCode);
    ASSERT_EQ(2u, lists->playbackList.GetSize());
    EXPECT_EQ("-spk *hs ", Selection(lists->playbackList));
    EXPECT_EQ("*spk -hs ", Selection(lists->ringerList));
    EXPECT_EQ("-mic ", Selection(lists->microphoneList)); // no current device: none selected
    EXPECT_EQ("playback", Narrow(lists->playbackList[0].type));
    EXPECT_EQ("ringer", Narrow(lists->ringerList[0].type));
    EXPECT_FALSE(lists->playbackList[0].hasVolume);

    const int listings = adaptor->Listings();
    Msg::CSetPlaybackDeviceRequest select;
    select.deviceName = L"Speakers";
    select.deviceUID = L"spk";
    auto selected = Ask<Msg::CSetPlaybackDeviceResponse>(select);
    ASSERT_TRUE(selected);
    EXPECT_EQ(0, selected->statusCode);
    EXPECT_EQ("spk", Narrow(selected->deviceUID));

    Msg::CSetRingerDeviceRequest unknown; // the right name with a wrong UID
    unknown.deviceName = L"Headset";
    unknown.deviceUID = L"spk";
    auto refused = Ask<Msg::CSetRingerDeviceResponse>(unknown);
    ASSERT_TRUE(refused);
    EXPECT_EQ(1, refused->statusCode);
    EXPECT_EQ("Headset", Narrow(refused->deviceName));
    EXPECT_EQ("spk", Narrow(refused->deviceUID));

    Msg::CSetMicrophoneDeviceRequest mic;
    mic.deviceName = L"Mic";
    mic.deviceUID = L"mic";
    auto micAnswer = Ask<Msg::CSetMicrophoneDeviceResponse>(mic);
    ASSERT_TRUE(micAnswer);
    EXPECT_EQ(0, micAnswer->statusCode);

    lists = Ask<Msg::CGetAudioDevicesResponse>(*std::make_unique<Msg::CGetAudioDevicesRequest>());
    ASSERT_TRUE(lists);
    EXPECT_EQ("*spk -hs ", Selection(lists->playbackList));
    EXPECT_EQ("*spk -hs ", Selection(lists->ringerList)); // untouched by the refusal
    EXPECT_EQ("*mic ", Selection(lists->microphoneList));
    EXPECT_EQ(listings, adaptor->Listings()); // no reload behind the answers

    Utils::CArray<Utils::CStringW> names;
    names.Add(L"kept");
    EXPECT_FALSE(audio->GetDevices(names, static_cast<Media::etMediaDeviceCategory>(5)));
    ASSERT_TRUE(audio->GetDevices(names, Media::eDEVICE_RINGER));
    ASSERT_EQ(2u, names.GetSize());
    EXPECT_EQ("Headset", Narrow(names[1]));
    Utils::CStringW current;
    ASSERT_TRUE(media->GetCurrentDevice(current, Media::eDEVICE_PLAYBACK, Utils::MEDIA_TYPE_AUDIO));
    EXPECT_EQ("Speakers", Narrow(current));
}

TEST_F(AudioManagerDevices, VolumeRequestsAnswerByDeviceType)
{
    adaptor->volumes[2] = -3;
    struct Get {
        int deviceType, volume, status;
    };
    for (const Get& g : {Get{0, 50, 0}, Get{1, 60, 0}, Get{2, -3, 1}, Get{7, 0, 0}}) {
        Msg::CGetVolumeRequest request;
        request.deviceType = static_cast<Msg::etAUDIO_DEVICE_TYPE>(g.deviceType);
        auto answer = Ask<Msg::CGetVolumeResponse>(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(g.deviceType, static_cast<int>(answer->deviceType));
        EXPECT_EQ(g.volume, answer->volume) << g.deviceType;
        EXPECT_EQ(g.status, answer->statusCode) << g.deviceType;
    }
    struct Set {
        int deviceType, status;
    };
    for (const Set& s : {Set{1, 0}, Set{2, 0}, Set{7, 1}}) {
        Msg::CSetVolumeRequest request;
        request.deviceType = static_cast<Msg::etAUDIO_DEVICE_TYPE>(s.deviceType);
        request.deviceName = L"Mic";
        request.volume = 99;
        request.requestorName = L"profile";
        auto answer = Ask<Msg::CSetVolumeResponse>(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(s.status, answer->statusCode) << s.deviceType;
        EXPECT_EQ("profile", Narrow(answer->requestorName));
    }
    {
        std::lock_guard<std::mutex> guard(adaptor->m);
        EXPECT_EQ((std::vector<std::string>{"1 99 Mic", "2 99 Mic"}), adaptor->volumeSets);
    }
    for (float scale : {2.0f, 11.0f}) {
        Msg::CScalePlaybackVolumeRequest request;
        request.volume = scale;
        auto answer = Ask<Msg::CScalePlaybackVolumeResponse>(request);
        ASSERT_TRUE(answer);
        EXPECT_EQ(scale <= 10.0f ? 0 : 1, answer->statusCode);
        EXPECT_EQ(scale, answer->volume);
    }
}

TEST_F(AudioManagerDevices, ABurstOfDeviceChangesGivesOneReloadAboutASecondLater)
{
    const auto start = std::chrono::steady_clock::now();
    std::thread device([&] {
        adaptor->Fire(Media::etAudioDeviceChange::eDEVICES_CHANGED);
        std::this_thread::sleep_for(200ms);
        adaptor->SetDevices(Media::eDEVICE_PLAYBACK, {{L"USB", L"usb"}}, L"usb");
        adaptor->Fire(Media::etAudioDeviceChange::eDEVICES_CHANGED);
        std::this_thread::sleep_for(200ms);
        adaptor->Fire(Media::etAudioDeviceChange::eDEFAULT_OUTPUT_CHANGED); // absorbed by the pending reload
        adaptor->Fire(Media::etAudioDeviceChange::eDEVICES_CHANGED);
    });
    device.join();
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& msg : messages)
            if (dynamic_cast<const Msg::CAudioDeviceStatusEvent*>(msg.get()) != nullptr)
                return true;
        return false;
    }));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 1800ms);
    std::this_thread::sleep_for(400ms);
    auto events = client.Of<Msg::CAudioDeviceStatusEvent>();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ("*usb ", Selection(events[0].playbackList));
    EXPECT_EQ(0u, CountOf<Msg::CDefaultOutputAudioDeviceChangedEvent>());

    // With no reload pending, a default-device change is announced at once, without a timer.
    const auto before = std::chrono::steady_clock::now();
    std::thread([&] { adaptor->Fire(Media::etAudioDeviceChange::eDEFAULT_INPUT_CHANGED); }).join();
    EXPECT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& msg : messages)
            if (dynamic_cast<const Msg::CDefaultInputAudioDeviceChangedEvent*>(msg.get()) != nullptr)
                return true;
        return false;
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    // The handled expiry opened the way for a new window.
    std::thread([&] { adaptor->Fire(Media::etAudioDeviceChange::eDEVICES_CHANGED); }).join();
    EXPECT_TRUE(client.WaitUntil([](const auto& messages) {
        size_t n = 0;
        for (const auto& msg : messages)
            n += dynamic_cast<const Msg::CAudioDeviceStatusEvent*>(msg.get()) != nullptr ? 1 : 0;
        return n == 2;
    }));
}

TEST_F(AudioManagerDevices, TheUpdateTimerReloadsEvenWithoutANotificationAndOtherTimersAreIgnored)
{
    Msg::CTimerMessage other;
    other.messageCategory = Msg::ctTIMER;
    other.messageType = 2;
    audio->OnMessageReceived(&other);
    Msg::CTimerMessage expiry;
    expiry.messageCategory = Msg::ctTIMER;
    expiry.messageType = Media::CAudioManager::kUpdateDevicesTimerId;
    audio->OnMessageReceived(&expiry);
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& msg : messages)
            if (dynamic_cast<const Msg::CAudioDeviceStatusEvent*>(msg.get()) != nullptr)
                return true;
        return false;
    }));
    // A set-volume request's type id is enough, whatever its category says.
    Msg::CSetVolumeRequest request;
    request.messageCategory = Msg::ctAPP;
    request.deviceType = static_cast<Msg::etAUDIO_DEVICE_TYPE>(0);
    request.volume = 12;
    audio->OnMessageReceived(&request);
    std::lock_guard<std::mutex> guard(adaptor->m);
    EXPECT_EQ(std::vector<std::string>{"0 12 "}, adaptor->volumeSets);
}

TEST_F(AudioManagerDevices, DigitsAreAnnouncedOnlyWhenSentAndNothingPlaysAfterTerminate)
{
    EXPECT_TRUE(audio->SendDTMF(Media::eDTMF_POUND));
    adaptor->dtmfAccepted = false;
    EXPECT_FALSE(audio->SendDTMF(Media::eDTMF1));
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        for (const auto& msg : messages)
            if (dynamic_cast<const Msg::CDTMFDigitDeliveredEvent*>(msg.get()) != nullptr)
                return true;
        return false;
    }));
    std::this_thread::sleep_for(200ms);
    auto digits = client.Of<Msg::CDTMFDigitDeliveredEvent>();
    ASSERT_EQ(1u, digits.size());
    EXPECT_EQ(11, digits[0].digit);

    adaptor->ClearCalls();
    EXPECT_GT(audio->PlayFeedbackTone(Media::eTONE_BUTTON_CLICK, 3), 0);
    EXPECT_EQ(1, adaptor->Count("PlayFeedbackTone 7 3"));
    EXPECT_GT(audio->PlayAlertAdvanced(Media::eALERT_RING_OUTSIDE, true, static_cast<Media::etAlertIndex>(2),
                                       static_cast<Media::etAlertPage>(1)),
              0);
    EXPECT_EQ(1, adaptor->Count("PlayAlertAdvanced 1 1 2 1"));

    Msg::CPlayAudioFileRequest play;
    play.fileName = L"busy";
    play.repeat = true;
    play.playRemote = true;
    auto answer = Ask<Msg::CPlayAudioFileResponse>(play);
    ASSERT_TRUE(answer);
    EXPECT_EQ(0, answer->statusCode);
    {
        std::lock_guard<std::mutex> guard(adaptor->m);
        EXPECT_EQ(std::vector<std::string>{"busy 1 10010"}, adaptor->played); // always a tone on playback
    }

    audio->Terminate();
    EXPECT_EQ(0, audio->PlayTone(Media::eTONE_BUSY, false));
    EXPECT_EQ(0, audio->PlayAlertAdvanced(Media::eALERT_RING_INSIDE, true, {}, {}));
    EXPECT_EQ(0, audio->PlayFeedbackTone(Media::eTONE_ERROR, 1));
    EXPECT_EQ(0, audio->PlayDTMF(Media::eDTMF1, 100));
    EXPECT_FALSE(audio->SendDTMF(Media::eDTMF1));
    EXPECT_FALSE(audio->SelectDevice(L"Speakers", L"spk", Media::eDEVICE_PLAYBACK));
    EXPECT_EQ(0, audio->GetVolume(Media::eDEVICE_PLAYBACK));
}

TEST_F(AudioManagerDevices, RequestsWithoutWorkAreAnsweredAndAdaptorCodesPassOn)
{
    auto status = [&](auto request, auto* responseType) {
        using Response = std::remove_pointer_t<decltype(responseType)>;
        auto answer = Ask<Response>(request);
        return answer ? answer->statusCode : -100;
    };
    EXPECT_EQ(0, status(Msg::CMuteRingerRequest(), (Msg::CMuteRingerResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CStartMonitorMicrophoneLevelRequest(), (Msg::CStartMonitorMicrophoneLevelResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CEndMonitorMicrophoneLevelRequest(), (Msg::CEndMonitorMicrophoneLevelResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CStartReceiveClarityTestRequest(), (Msg::CStartReceiveClarityTestResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CStartPlaybackTestRequest(), (Msg::CStartPlaybackTestResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CEndPlaybackTestRequest(), (Msg::CEndPlaybackTestResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CStartBackgroundNoiseTestRequest(), (Msg::CStartBackgroundNoiseTestResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CEndBackgroundNoiseTestRequest(), (Msg::CEndBackgroundNoiseTestResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CAudioTuningWizardCompletedRequest(), (Msg::CAudioTuningWizardCompletedResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CStopAudioFileRequest(), (Msg::CStopAudioFileResponse*)nullptr));
    EXPECT_EQ(0, status(Msg::CSetAlertTableIndexRequest(), (Msg::CSetAlertTableIndexResponse*)nullptr));
    EXPECT_EQ(3, status(Msg::CSetDefaultAudioDeviceRequest(), (Msg::CSetDefaultAudioDeviceResponse*)nullptr));
    EXPECT_EQ(6, status(Msg::CSetAudioOperationalModesRequest(), (Msg::CSetAudioOperationalModesResponse*)nullptr));

    // The microphone level: the largest of four samples, never below 0.
    audio->MicrophonePowerReadHandler(5);
    audio->MicrophonePowerReadHandler(30);
    audio->MicrophonePowerReadHandler(12);
    audio->MicrophonePowerReadHandler(7);
    for (int sample : {-3, -8, -1, -2})
        audio->MicrophonePowerReadHandler(sample);
    ASSERT_TRUE(client.WaitUntil([](const auto& messages) {
        size_t n = 0;
        for (const auto& msg : messages)
            n += dynamic_cast<const Msg::CMicrophoneLevelEvent*>(msg.get()) != nullptr ? 1 : 0;
        return n == 2;
    }));
    auto levels = client.Of<Msg::CMicrophoneLevelEvent>();
    EXPECT_EQ(30, levels[0].level);
    EXPECT_EQ(0, levels[1].level);

    // Without an adaptor the requests that need one say so.
    audio->Terminate();
    EXPECT_EQ(9, status(Msg::CSetDefaultAudioDeviceRequest(), (Msg::CSetDefaultAudioDeviceResponse*)nullptr));
    EXPECT_EQ(9, status(Msg::CScalePlaybackVolumeRequest(), (Msg::CScalePlaybackVolumeResponse*)nullptr));
    EXPECT_EQ(1, status(Msg::CSetPlaybackDeviceRequest(), (Msg::CSetPlaybackDeviceResponse*)nullptr));
}

// The receive-filter hook: only a filter named with the prefix passes its packet on, with the number
// after the name's first '-' (trimmed; -1 when it is none) as the session.
TEST_F(AudioManagerDevices, TheReceiveFilterHookTakesTheSessionFromTheFiltersName)
{
    struct Case {
        const wchar_t* name;
        const char* call; // the adaptor's call, or nullptr for none
    };
    const Case cases[] = {
        {L"Custom Rx Filter-12", "ProcessLayer2AndLayer3Header 12 hdr"},
        {L"Custom Rx Filter- 7\t", "ProcessLayer2AndLayer3Header 7 hdr"},
        {L"Custom Rx Filter-0", "ProcessLayer2AndLayer3Header 0 hdr"},
        {L"Custom Rx Filter-", "ProcessLayer2AndLayer3Header -1 hdr"},
        {L"Custom Rx Filter-12a", "ProcessLayer2AndLayer3Header -1 hdr"},
        {L"Custom Rx Filter-3-4", "ProcessLayer2AndLayer3Header -1 hdr"},
        // The first '-' of the whole name, not the prefix's, starts the number.
        {L"eth-Custom Rx Filter-5", "ProcessLayer2AndLayer3Header -1 hdr"},
        {L"Audio Custom Rx Filter-5", "ProcessLayer2AndLayer3Header 5 hdr"},
        {L"Custom Tx Filter-5", nullptr},
        {L"custom rx filter-5", nullptr},
        {L"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Narrow(Utils::CStringW(c.name)));
        adaptor->ClearCalls();
        audio->OnPacketReceive(Utils::CStringW(c.name), "hdr\0tail", 3);
        audio->OnPacketTransmit(Utils::CStringW(c.name), "hdr", 3);
        EXPECT_EQ(adaptor->Calls(), c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // The packet's bytes go on as given, a NUL among them.
    adaptor->ClearCalls();
    audio->OnPacketReceive(Utils::CStringW(L"Custom Rx Filter-9"), "a\0b", 3);
    EXPECT_EQ(adaptor->Calls(), std::vector<std::string>{std::string("ProcessLayer2AndLayer3Header 9 a\0b", 34)});
    // Without an adaptor nothing is passed on.
    audio->Terminate();
    audio->OnPacketReceive(Utils::CStringW(L"Custom Rx Filter-1"), "hdr", 3);
}

} // namespace
