// The adaptor classes' stored settings and defaults, observer registration, and the audio device
// list's lookups.

#include <gtest/gtest.h>

#include "../support/FakeAudioAdaptor.h"
#include "adaptor/audio/AudioDevices.h"
#include "adaptor/video/BaseVideoAdaptor.h"

using MediaTest::CFakeAudioAdaptor;
using MediaTest::Narrow;

namespace {

// Only what is pure; every other operation keeps the interface's default.
class CBareVideoAdaptor : public Media::IBaseVideoAdaptor {
public:
    // The tests below call none of these overrides. They exist so that the class can be
    // instantiated, and their return values carry no meaning.
    int Initialize() override { return 0; }
    int Terminate() override { return 0; }
    void AddSRTPCapabilities(Utils::CMediaCapabilities&) override {}
    void InitializeSRTP(const Utils::CMediaSession&) override {}
    void DeleteSRTP(const Utils::CMediaSession&) override {}
    int CreateSession(Utils::CMediaSession&) override { return 0; }
    int StartSession(const Utils::CMediaSession&) override { return 0; }
    int EndSession(Utils::CMediaSession&, bool) override { return 0; }
    int MuteSession(const Utils::CMediaSession&) override { return 0; }
    int UnMuteSession(const Utils::CMediaSession&) override { return 0; }
    bool IsMuted(const Utils::CMediaSession&) override { return false; }
    int GetSessionCount() override { return 0; }
    bool Mute() override { return true; }
    bool Unmute() override { return true; }
    bool IsAdaptorMuted() override { return false; }
    int UpdateSession(const Utils::CMediaSession&) override { return 0; }
    int StopSession(Utils::CMediaSession&, Utils::etStopDirection) override { return 0; }
    int SendVideoKeyFrame(const Utils::CMediaSession&) override { return 0; }
    bool GetCurrentSessionVideoMetrics(Media::CVideoMediaMetrics&) override { return false; }
    bool SetH264Capability(const Utils::CH264Format&) override { return true; }
    bool SetH2631998Capability(const Utils::CH263Format&) override { return true; }
    bool SetH263Capability(const Utils::CH263Format&) override { return true; }
    int SetLocalWindow(void*, int, float, float, float, float) override { return 0; }
    int SetRemoteWindow(void*, int, float, float, float, float) override { return 0; }
    int GetCaptureDevices(Utils::CArray<Utils::CStringW>&) override { return 0; }
    int SetCaptureDevice(const Utils::CStringW&) override { return 0; }
    Utils::CStringW GetSelectedCaptureDevice() override { return L""; }
    int Initialize(Media::IBaseAudioAdaptor*) override { return 0; }
    bool IsTxInProgress() override { return false; }
    Utils::CMediaSession* GetActiveSession() const override { return nullptr; }
};

// Overrides nothing, because the tests compare only the addresses of the observers and never wait
// for a callback.
class CObserver : public Media::IBaseAudioObserver, public Media::IVideoEventObserver {};

} // namespace

// Covers two things: the settings a new adaptor holds before anyone sets them, and what the
// interface's own bodies return when a derived adaptor leaves an operation alone.
TEST(MediaAdaptor, FreshSettingsAndDefaults)
{
    CBareVideoAdaptor video;
    EXPECT_TRUE(video.IsRTCPEnabled());
    // Numeric settings that nobody has set read as -1, which keeps them distinct from a real value
    // of 0.
    EXPECT_EQ(video.GetOverridingRTPPort(), -1);
    EXPECT_EQ(video.GetVlanId(), -1);
    EXPECT_EQ(video.GetLayer2Priority(), -1);
    EXPECT_EQ(video.GetDscp(), -1);
    EXPECT_TRUE(video.GetLocalIPAddress().IsEmpty());
    EXPECT_FALSE(video.GetVideoPerformanceMode());
    EXPECT_FALSE(video.GetVideoAutoStartState());
    EXPECT_FALSE(video.IsInCameraAcquireMode());
    EXPECT_EQ(video.GetVideoObserver(), nullptr);
    Utils::CMediaSession session(Utils::MEDIA_TYPE_VIDEO);
    // The default results differ between operations: ModifySession and InitializeThread return 1,
    // PlayTone returns 0. An adaptor that needs another result has to override the operation.
    EXPECT_EQ(video.ModifySession(session), 1);
    EXPECT_EQ(video.PlayTone(Media::eTONE_BUSY, false), 0);
    EXPECT_EQ(video.InitializeThread(), 1);

    // The three numbers differ so that a mix-up of the arguments would show: the second comes back
    // as the layer 2 priority and the third as the DSCP.
    video.SetQoS(5, 3, 46);
    video.SetLocalIPAddress(L"10.0.0.9");
    video.SetRTCP(false);
    EXPECT_EQ(video.GetDscp(), 46);
    EXPECT_EQ(video.GetLayer2Priority(), 3);
    EXPECT_EQ(Narrow(video.GetLocalIPAddress()), "10.0.0.9");
    EXPECT_FALSE(video.IsRTCPEnabled());

    CFakeAudioAdaptor audio;
    EXPECT_EQ(audio.GetAudioObserver(), nullptr);
    // The qualified name switches off virtual dispatch, so the interface's default body runs even
    // where the fake overrides it. The same holds for the calls below.
    EXPECT_EQ(audio.Media::IBaseAudioAdaptor::PlayAudio(L"x.wav", Media::ePLAY_TONE, false, true, false, false, false), 4);
    EXPECT_EQ(Narrow(audio.Media::IBaseAudioAdaptor::GetFarEndAudioIpAddress()), "0.0.0.0");
    EXPECT_EQ(audio.Media::IBaseAudioAdaptor::GetActiveVoIPSessions(-1, false), -1);
    Media::CNtwkEventData data;
    // Set to true beforehand, so that the false afterwards proves the call cleared it. The call
    // itself returns true, so a caller must look at m_bValid as well as at the result.
    data.m_bValid = true;
    EXPECT_TRUE(audio.Media::IBaseAudioAdaptor::GetNetworkInfoData(data, false));
    EXPECT_FALSE(data.m_bValid);
}

// There is one observer slot. Registering overwrites it, and unregistering empties it only if the
// pointer passed is the one held.
TEST(MediaAdaptor, OneObserverReplacedAndClearedOnlyByItself)
{
    CObserver first, second;
    CFakeAudioAdaptor audio;
    audio.RegisterAudioObserver(&first);
    // The second observer was never registered, so its removal must leave the first in place; a
    // null pointer is ignored in the same way.
    audio.UnregisterAudioObserver(&second);
    EXPECT_EQ(audio.GetAudioObserver(), &first);
    audio.UnregisterAudioObserver(nullptr);
    EXPECT_EQ(audio.GetAudioObserver(), &first);
    audio.UnregisterAudioObserver(&first);
    EXPECT_EQ(audio.GetAudioObserver(), nullptr);

    CBareVideoAdaptor video;
    video.RegisterVideoObserver(&first);
    video.RegisterVideoObserver(&second);
    EXPECT_EQ(video.GetVideoObserver(), &second);
    // The first observer has already been replaced. Its late removal must not cut off the second,
    // as could happen when an old owner cleans up after a new one has registered.
    video.UnregisterVideoObserver(&first);
    EXPECT_EQ(video.GetVideoObserver(), &second);
}

// On an empty list names and UIDs come back empty, counts are 0 and searches give -1. The default
// index is the exception: it is 0 even here, so it does not prove that a device exists.
TEST(AudioDevices, EmptyListAnswersNothing)
{
    Media::CAudioDevicesList list;
    EXPECT_EQ(list.GetDevicesCount(), 0u);
    EXPECT_EQ(Narrow(list.GetDeviceNameAtIndex(0)), "");
    EXPECT_EQ(Narrow(list.GetDefaultDeviceName()), "");
    EXPECT_EQ(Narrow(list.GetSelectedDeviceUID()), "");
    EXPECT_EQ(list.GetDeviceIndexByName(L"a"), -1);
    EXPECT_EQ(list.GetDeviceIndexByUID(L"a"), -1);
    EXPECT_EQ(list.GetSelectedDeviceIndex(), -1);
    EXPECT_EQ(list.GetDevicesCountByName(L"a"), 0);
    EXPECT_EQ(list.GetDefaultDeviceIndex(), 0);
}

TEST(AudioDevices, LookupsFindTheFirstMatch)
{
    // Two devices share a name and differ in UID, which is what separates a search by name from
    // one by UID or by both.
    Utils::CArray<Media::CAudioDevice> devices;
    devices.Add(Media::CAudioDevice(L"Built-in", L"uid-0"));
    devices.Add(Media::CAudioDevice(L"Headset", L"uid-1"));
    devices.Add(Media::CAudioDevice(L"Headset", L"uid-2"));
    Media::CAudioDevicesList list(devices, true);
    EXPECT_TRUE(list.IsInputList());

    // Headset with uid-2 is found at 1 by name, at 2 by UID and at 2 by both, and the name counts
    // twice. Built-in with uid-1 finds 0 and 1 separately, but no single device has both, so the
    // pair gives -1. Empty texts match nothing, and upper and lower case are distinct.
    const struct {
        const wchar_t* name;
        const wchar_t* uid;
        int byName, byUid, byBoth, count;
    } cases[] = {
        {L"Headset", L"uid-2", 1, 2, 2, 2},
        {L"Headset", L"", 1, -1, -1, 2},
        {L"", L"uid-0", -1, 0, -1, 0},
        {L"Built-in", L"uid-1", 0, 1, -1, 1},
        {L"headset", L"UID-1", -1, -1, -1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Narrow(c.name) + "/" + Narrow(c.uid));
        EXPECT_EQ(list.GetDeviceIndexByName(c.name), c.byName);
        EXPECT_EQ(list.GetDeviceIndexByUID(c.uid), c.byUid);
        EXPECT_EQ(list.GetDeviceIndexByNameAndUID(c.name, c.uid), c.byBoth);
        EXPECT_EQ(list.GetDevicesCountByName(c.name), c.count);
    }
    // The name is compared at exactly the given index, so the second Headset is confirmed at 2.
    // Index 3 is past the end and gives false here and an empty UID below.
    EXPECT_TRUE(list.DoesDeviceExistsAtIndex(L"Headset", 2));
    EXPECT_FALSE(list.DoesDeviceExistsAtIndex(L"Headset", 3));
    EXPECT_FALSE(list.DoesDeviceExistsAtIndex(L"", 0));
    EXPECT_EQ(Narrow(list.GetDeviceUIDAtIndex(3)), "");

    // Marks add up; the first marked device is reported.
    EXPECT_TRUE(list.SetSelectedDeviceWithUID(L"uid-2"));
    EXPECT_TRUE(list.SetSelectedDeviceWithName(L"Built-in"));
    // Both halves exist, but on different devices, so nothing is selected and the earlier marks
    // stay.
    EXPECT_FALSE(list.SetSelectedDeviceNameAndUID(L"Built-in", L"uid-2"));
    // Index 2 was marked first and index 0 second. The search runs in list order, not in the order
    // of marking, so it reports 0.
    EXPECT_EQ(list.GetSelectedDeviceIndex(), 0);
    EXPECT_EQ(Narrow(list.GetSelectedDeviceUID()), "uid-0");
    // The default device is the first of the list and does not depend on the selection.
    EXPECT_EQ(Narrow(list.GetDefaultDeviceUID()), "uid-0");
    list.ClearDevices();
    EXPECT_EQ(list.GetDevicesCount(), 0u);
}

// A freshly constructed object with no setter called, so a changed default has to be changed here
// too.
TEST(AudioDevices, SettingsDefaults)
{
    Media::CAudioSettings settings;
    EXPECT_TRUE(settings.m_bAGCEnabled);
    EXPECT_EQ(settings.m_AGCConfig.targetLeveldBOv, 3);
    EXPECT_EQ(settings.m_AGCConfig.digitalCompressionGaindB, 9);
    EXPECT_EQ(settings.m_nConfECMode, 2);
    EXPECT_FALSE(settings.m_bRxAGCEnabled);
    EXPECT_EQ(settings.m_nMinPlayoutDelayMs, 0);
}
