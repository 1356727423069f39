// The service's parts for feature buttons, audio devices, video and metrics: what each operation
// posts or writes into the configuration, and what each core message changes and reports.

#include <gtest/gtest.h>

#include <cstdint>

#include "ServicePartsSupport.h"
#include "core/TextConversion.h"
#include "TestMainThread.h"
#include "config/ConfigParameters.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "useragent/TorvixService/Categories/AudioDevices.h"
#include "useragent/TorvixService/Categories/Features.h"
#include "useragent/TorvixService/Categories/Media.h"
#include "useragent/TorvixService/Categories/Video.h"

namespace {

using UserAgentTest::CServicePartTest;
using UserAgentTest::Lines;

// Brings the messages' wide strings into std::string, so they compare with plain literals and
// print readably when an expectation fails.
std::string Text(const Utils::CStringW& text) { return CString::stringWithSCString(text); }

// ---- Feature buttons ----

Msg::CZTFFeature FeatureRecord(const wchar_t* fnu, const wchar_t* state, const wchar_t* type = L"basic",
                               const wchar_t* category = L"standalone")
{
    Msg::CZTFFeature record;
    record.m_sFnu = fnu;
    record.m_sState = state;
    record.m_sType = type;
    record.m_sCategory = category;
    // Each record asks for this one attribute, which is why an ordinary press is later expected to
    // carry "kelvane-zj-action" with a value.
    record.m_sRequiredAttributeList.Add(Utils::CStringW(L"kelvane-zj-action"));
    return record;
}

// Feeds feature lists straight into the part and reads back the attributes of the invocation
// requests it posts. No loop is involved: when List returns, the part has handled the event.
class FeatureButtons : public CServicePartTest {
protected:
    void List(const wchar_t* state, std::initializer_list<Msg::CZTFFeature> records)
    {
        Msg::CZTFFeaturesListEvent event;
        event.list.state = state;
        for (const Msg::CZTFFeature& record : records)
            event.list.feature.Add(record);
        features.processZTFMessage(&event);
    }
    std::vector<std::string> Attributes(size_t index)
    {
        // `index` counts invocation requests alone, from 0, whatever else the service has
        // recorded.
        const auto requests = service.Posted<Msg::CZTFFeatureInvocationRequest>();
        std::vector<std::string> attributes;
        // A missing request becomes a marker text, so the comparison fails with something readable
        // instead of indexing past the end.
        if (index >= requests.size())
            return {"<no request>"};
        const auto& list = requests[index]->feature.m_AttributeList;
        for (unsigned int i = 0; i < list.GetSize(); ++i)
            attributes.push_back(Text(list[i].name) + "=" + Text(list[i].value));
        return attributes;
    }

    // Built after the base class's service and destroyed before it, so the reference it is given
    // stays valid for its whole life.
    TorvixServiceFeatures features{service};
};

// Follows the catalogue through a full list, telecommuter mode and an empty full list, then sends
// the two kinds of answer that must leave it alone.
TEST_F(FeatureButtons, ListsFillTheCatalogueAndFailuresAreReportedByName)
{
    List(L"full", {FeatureRecord(L"call-park", L"off", L"basic", L"active call"), FeatureRecord(L"sac", L"on")});
    EXPECT_EQ(delegate.Take(), (Lines{"featuresListUpdate"}));
    ASSERT_EQ(features.getFeaturesForType(1).size(), 1u);
    EXPECT_EQ(features.getFeaturesForType(4).size(), 1u);
    // No new list is sent after the switch, yet both queries turn empty: the mode is looked up
    // when features are asked for, not when the list arrives.
    service.telecommuter = true;
    EXPECT_TRUE(features.getFeaturesForType(1).empty());
    EXPECT_TRUE(features.getFeaturesForType(4).empty());
    service.telecommuter = false;

    // A full list replaces what was there, so one without records empties the catalogue, and it is
    // still reported as an update.
    List(L"full", {});
    EXPECT_EQ(delegate.Take(), (Lines{"featuresListUpdate"}));
    EXPECT_TRUE(features.featureCatalog().features().empty());

    // A list answer in this category is not a list event; a success is not reported.
    Msg::CZTFFeaturesListResponse answer;
    answer.list.feature.Add(FeatureRecord(L"sac", L"on"));
    answer.hasList = true;
    features.processZTFMessage(&answer);
    Msg::CZTFFeatureInvocationResponse response;
    response.fnu = L"call-park";
    features.processZTFMessage(&response);
    EXPECT_TRUE(features.featureCatalog().features().empty());
    EXPECT_TRUE(delegate.Take().empty());
    // Any status used here other than the success above makes the same response a failure,
    // reported under the feature's name.
    response.statusCode = 17;
    features.processZTFMessage(&response);
    // An empty name doesn't suppress the report; the expected line then ends in the space after
    // the callback's name.
    response.fnu = L"";
    features.processZTFMessage(&response);
    EXPECT_EQ(delegate.Take(), (Lines{"featureInvokeFailure call-park", "featureInvokeFailure "}));
}

// Walks through what a press can lead to: a request with attributes worked out from the feature's
// state, or a cancel to the delegate when the input doesn't fit the feature.
TEST_F(FeatureButtons, PressesPostRequestsOrCancelTowardsTheInterface)
{
    List(L"full", {FeatureRecord(L"call-park", L"on", L"basic", L"active call"),
                   FeatureRecord(L"call-forwarding-all", L"off", L"complex"), FeatureRecord(L"sac", L"on")});
    // Drops the "featuresListUpdate" line of the setup, so the later comparison sees the cancels
    // alone.
    delegate.Take();
    // Type 0 gives the standalone features in list order: [0] is call-forwarding-all, [1] is sac.
    // The size is asserted first because both are indexed below.
    const FeatureList standalone = features.getFeaturesForType(0);
    ASSERT_EQ(standalone.size(), 2u);
    const FeatureRef park = features.getFeaturesForType(1).at(0);

    // Taking a parked call back names the short form of the user, or the SIP user id without one.
    ASSERT_EQ(manager->SetParameter(Config::eSipUserId, L"2001"), 0);
    // The park feature is "on", so a press means taking the call back. Pressing does not change
    // the stored state, which is why the second press below takes the same path and differs only
    // by the parameter set in between.
    features.invokeFeature(park);
    ASSERT_EQ(manager->SetParameter(Config::eShortFormUserId, L"2001s"), 0);
    features.invokeFeature(park);
    EXPECT_EQ(Attributes(0), (Lines{"kelvane-zj-extension=2001"}));
    EXPECT_EQ(Attributes(1), (Lines{"kelvane-zj-extension=2001s"}));

    // The requested action is the opposite of the current state: sac is on, so the press asks for
    // "off".
    features.invokeFeature(standalone[1]);
    EXPECT_EQ(Attributes(2), (Lines{"kelvane-zj-action=off"}));
    const auto requests = service.Posted<Msg::CZTFFeatureInvocationRequest>();
    // Two park presses and one sac press make three; the assertion guards the index 2 used next.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2]->clientId, 66666660);
    EXPECT_EQ(requests[2]->targetId, -1);

    // Forwarding needs its destination: without it, and with an empty one, nothing is posted.
    features.invokeFeature(standalone[0]);
    features.invokeFeatureWithInput(standalone[0], "");
    // Having input isn't enough for a post: sac is a basic feature, and a press with a destination
    // is turned into a cancel as well.
    features.invokeFeatureWithInput(standalone[1], "4000");
    // Still the three requests from before, so none of the three calls above reached the service.
    EXPECT_EQ(service.posted.size(), 3u);
    EXPECT_EQ(delegate.Take(), (Lines{"cancelFeatureInvocation call-forwarding-all",
                                      "cancelFeatureInvocation call-forwarding-all", "cancelFeatureInvocation sac"}));
    // With a destination the forwarding goes out, and being off it asks for "on". In "=4000" the
    // attribute's name is empty and the destination is its value; it comes before the action.
    features.invokeFeatureWithInput(standalone[0], "4000");
    EXPECT_EQ(Attributes(3), (Lines{"=4000", "kelvane-zj-action=on"}));
}

// ---- Audio devices ----

using UserAgentTest::Devices;

// Extends the device text with its marks in a fixed order, for example "Desk/s3 preferred
// default", so one comparison checks order, ids, selection, preference and default together.
std::vector<std::string> Names(const WJAudioDeviceList& devices)
{
    std::vector<std::string> names;
    for (const WJAudioDeviceRef& device : devices)
        names.push_back(UserAgentTest::DeviceText(device) + (device->preferred() ? " preferred" : "") +
                        (device->isDefault() ? " default" : ""));
    return names;
}

using Role = AudioDeviceRole;

// Plays the core towards the audio part: Lists sends the three device lists in one message, Answer
// sends the reply to a selection, and Selections reads back what the part asked for.
class AudioDevicesPart : public CServicePartTest {
protected:
    template <class M>
    void Lists(M& message, std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> microphones,
               std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> speakers,
               std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> ringers, const wchar_t* selected = L"")
    {
        // The same `selected` id is applied to all three lists, so an id shared by a speaker and a
        // ringer is selected in both roles. Whatever the message held before is replaced.
        message.microphoneList = Devices(microphones, selected);
        message.playbackList = Devices(speakers, selected);
        message.ringerList = Devices(ringers, selected);
        devices.processAudioEvents(&message);
    }
    template <class Response>
    void Answer(const wchar_t* name, const wchar_t* uid, int status)
    {
        Response response;
        response.deviceName = name;
        response.deviceUID = uid;
        // Zero stands for a confirmed selection in these tests and other values for a refusal.
        response.statusCode = status;
        devices.processAudioEvents(&response);
    }
    // "name/uid" of each selection request of that class.
    template <class Request>
    std::vector<std::string> Selections()
    {
        std::vector<std::string> texts;
        for (const Request* request : service.Posted<Request>()) {
            // EXPECT rather than ASSERT, because a fatal googletest assertion can't be used in a
            // function that returns a value.
            EXPECT_EQ(request->targetId, -2);
            texts.push_back(Text(request->deviceName) + "/" + Text(request->deviceUID));
        }
        return texts;
    }

    TorvixServiceAudioDevices devices{service};
};

// Covers the time when the part has no caches: queries give empty results, and messages that
// presuppose a list must cope without one.
TEST_F(AudioDevicesPart, BeforeTheFirstListNothingIsKnownAndASelectionIsStillAsked)
{
    for (Role role : kAudioDeviceRoles) {
        EXPECT_TRUE(devices.availableDevices(role).empty());
        EXPECT_EQ(devices.selectedDevice(role), nullptr);
        EXPECT_EQ(devices.defaultDevice(role), nullptr);
        EXPECT_EQ(devices.preferredDevice(role), nullptr);
        // With no preference set there is nothing to miss, so this is true even though no device
        // is known.
        EXPECT_TRUE(devices.isPreferredDeviceAvailable(role));
    }
    // None of these three has a device to name: there is no default, no preference, and the last
    // one passes null. Each must end without a post.
    devices.selectDefaultDevice(Role::Microphone);
    devices.selectPreferredDevice(Role::Microphone);
    devices.selectDevice(Role::Microphone, nullptr);
    EXPECT_TRUE(service.posted.empty());
    // Without a cache there is no current selection to compare with, so the request goes out with
    // the name and id of the device passed in.
    devices.selectDevice(Role::Microphone, std::make_shared<WJAudioDevice>("Headset", "hs"));
    EXPECT_EQ(Selections<Msg::CSetMicrophoneDeviceRequest>(), (Lines{"Headset/hs"}));

    // A change before the first list goes nowhere; a preference of a device not there is not met.
    Msg::CAudioDeviceStatusEvent change;
    // The lists are dropped, as the null cache shows, but the delegate is still told that
    // something changed.
    Lists(change, {{L"Headset", L"hs"}}, {}, {});
    EXPECT_EQ(devices.cache(Role::Microphone), nullptr);
    EXPECT_EQ(delegate.Take(), (Lines{"audioDeviceListChanged"}));
    ASSERT_EQ(manager->SetParameter(Config::eUserPreferredMicrophoneDeviceName, L"Headset"), 0);
    EXPECT_FALSE(devices.isPreferredDeviceAvailable(Role::Microphone));
    // The preferred device is made from the configured name alone, which is why its id is empty;
    // it exists whether or not such a device is plugged in.
    EXPECT_EQ(UserAgentTest::DeviceText(devices.preferredDevice(Role::Microphone)), "Headset/");
    EXPECT_TRUE(devices.preferredDevice(Role::Microphone)->preferred());

    Msg::CGetAudioDevicesResponse empty;
    // Even an empty first answer creates the caches. That is what separates "no devices" from "not
    // asked yet".
    Lists(empty, {}, {}, {});
    EXPECT_NE(devices.cache(Role::Ringer), nullptr);
    EXPECT_EQ(delegate.Take(), (Lines{"audioDeviceListInitialized"}));
}

// One long sequence in which each message is compared with the state left by the one before, so
// the steps can't be reordered without changing the expected lines.
TEST_F(AudioDevicesPart, ListsChangesAndDefaultsGoToTheirCachesInOrder)
{
    ASSERT_EQ(manager->SetParameter(Config::eUserPreferredPlaybackDeviceName, L"Desk"), 0);
    Msg::CGetAudioDevicesResponse first;
    // The id s1 appears among speakers and ringers and so is selected in both. The first entry of
    // a list is its default, and of the two speakers named Desk the first, s2, counts as
    // preferred.
    Lists(first, {{L"Mic", L"m1"}}, {{L"Built-in", L"s1"}, {L"Desk", L"s2"}, {L"Desk", L"s3"}}, {{L"Built-in", L"s1"}},
          L"s1");
    EXPECT_EQ(delegate.Take(), (Lines{"audioDeviceListInitialized"}));
    EXPECT_EQ(Names(devices.availableDevices(Role::Speaker)),
              (Lines{"Built-in/s1* default", "Desk/s2 preferred", "Desk/s3"}));
    EXPECT_EQ(UserAgentTest::DeviceText(devices.selectedDevice(Role::Ringer)), "Built-in/s1*");
    // Default and selected are separate: the microphone is the default as the first of its list,
    // but has no star because its id isn't s1.
    EXPECT_EQ(UserAgentTest::DeviceText(devices.defaultDevice(Role::Microphone)), "Mic/m1");
    EXPECT_TRUE(devices.isPreferredDeviceAvailable(Role::Speaker));

    Msg::CAudioDeviceStatusEvent plugged;
    // Devices are matched by id, not by place. The speakers come reordered and without s2, so just
    // that loss is told, while s3 moves to the front and becomes both preferred and default. No id
    // is passed as selected, so the star of s1 goes away too.
    Lists(plugged, {{L"Mic", L"m1"}, {L"USB", L"u1"}, {L"USB", L"u2"}}, {{L"Desk", L"s3"}, {L"Built-in", L"s1"}},
          {{L"Built-in", L"s1"}, {L"USB", L"u1"}});
    // The microphones see two new devices and tell only the first; the speakers lost one.
    EXPECT_EQ(delegate.Take(), (Lines{"microphoneAdded USB/u1", "speakerRemoved Desk/s2", "ringerAdded USB/u1",
                                      "audioDeviceListChanged"}));
    EXPECT_EQ(Names(devices.availableDevices(Role::Speaker)), (Lines{"Desk/s3 preferred default", "Built-in/s1"}));

    Msg::CDefaultOutputAudioDeviceChangedEvent output;
    // The default-change event carries full lists, and these are compared first: the added and
    // removed lines come before the default lines. Both USB microphones are gone, but again one is
    // told. An output change reports speaker and ringer, and no general list change.
    Lists(output, {{L"Mic", L"m1"}}, {{L"Built-in", L"s1"}}, {{L"Built-in", L"s1"}});
    EXPECT_EQ(delegate.Take(), (Lines{"microphoneRemoved USB/u1", "speakerRemoved Desk/s3", "ringerRemoved USB/u1",
                                      "defaultSpeakerChanged", "defaultRingerChanged"}));
    EXPECT_FALSE(devices.isPreferredDeviceAvailable(Role::Speaker));
    // The preferred name Desk matches no speaker now, so there is nothing to select and nothing is
    // posted.
    devices.selectPreferredDevice(Role::Speaker);
    EXPECT_TRUE(service.posted.empty());

    Msg::CDefaultInputAudioDeviceChangedEvent input;
    // Desk comes back under a new id, s9. The preference holds a name, so it is met again, and the
    // request below carries the id of the device present now.
    Lists(input, {{L"Mic", L"m1"}}, {{L"Built-in", L"s1"}, {L"Desk", L"s9"}}, {{L"Built-in", L"s1"}});
    EXPECT_EQ(delegate.Take(), (Lines{"speakerAdded Desk/s9", "defaultMicrophoneChanged"}));
    EXPECT_TRUE(devices.isPreferredDeviceAvailable(Role::Speaker));
    devices.selectPreferredDevice(Role::Speaker);
    EXPECT_EQ(Selections<Msg::CSetPlaybackDeviceRequest>(), (Lines{"Desk/s9"}));

    // A second first list replaces the cache.
    const WJAudioDevicesCache* before = devices.cache(Role::Microphone);
    Lists(first, {{L"Other", L"o1"}}, {}, {});
    EXPECT_NE(devices.cache(Role::Microphone), before);
    EXPECT_EQ(Names(devices.availableDevices(Role::Microphone)), (Lines{"Other/o1 default"}));
}

// Separates asking from being selected: a request leaves the marks alone, and they move when the
// core answers with success.
TEST_F(AudioDevicesPart, ASelectionIsMarkedWhenTheCoreConfirmsIt)
{
    Msg::CGetAudioDevicesResponse first;
    // The id r1 occurs among the ringers alone, so the microphone and the speaker start without a
    // selection.
    Lists(first, {{L"Mic", L"m1"}}, {{L"Built-in", L"s1"}}, {{L"Built-in", L"r1"}, {L"Desk", L"r2"}}, L"r1");
    delegate.Take();

    // The selected ringer again, under another name, is not asked; a name twin with another id is.
    devices.selectDevice(Role::Ringer, std::make_shared<WJAudioDevice>("Renamed", "r1"));
    devices.selectDevice(Role::Ringer, std::make_shared<WJAudioDevice>("Built-in", "r9"));
    // The default is the first ringer, r1. It still counts as selected, since the request for r9
    // has not been answered, so nothing is posted here; Desk/r2 on the next line becomes the
    // second request.
    devices.selectDefaultDevice(Role::Ringer);
    devices.selectDevice(Role::Ringer, devices.availableDevices(Role::Ringer)[1]);
    EXPECT_EQ(Selections<Msg::CSetRingerDeviceRequest>(), (Lines{"Built-in/r9", "Desk/r2"}));

    // Success moves the star from r1 to r2, and the reported device already carries it. The
    // default stays with r1, as it depends on the place in the list.
    Answer<Msg::CSetRingerDeviceResponse>(L"Desk", L"r2", 0);
    EXPECT_EQ(delegate.Take(), (Lines{"ringerSelectionChanged Desk/r2*"}));
    EXPECT_EQ(Names(devices.availableDevices(Role::Ringer)), (Lines{"Built-in/r1 default", "Desk/r2*"}));

    // A refusal reports what the core named and leaves the cache as it was.
    Answer<Msg::CSetMicrophoneDeviceResponse>(L"Gone", L"g1", 21);
    Answer<Msg::CSetPlaybackDeviceResponse>(L"Gone", L"g2", 21);
    EXPECT_EQ(delegate.Take(), (Lines{"microphoneSelectionFailed Gone/g1", "speakerSelectionFailed Gone/g2"}));
    EXPECT_EQ(Names(devices.availableDevices(Role::Microphone)), (Lines{"Mic/m1 default"}));
    Answer<Msg::CSetPlaybackDeviceResponse>(L"Built-in", L"s1", 0);
    Answer<Msg::CSetMicrophoneDeviceResponse>(L"Mic", L"m1", 0);
    EXPECT_EQ(delegate.Take(), (Lines{"speakerSelectionChanged Built-in/s1*", "microphoneSelectionChanged Mic/m1*"}));
    EXPECT_EQ(UserAgentTest::DeviceText(devices.selectedDevice(Role::Speaker)), "Built-in/s1*");

    // Another audio message is only logged.
    Msg::CGetVolumeResponse volume;
    devices.processAudioEvents(&volume);
    EXPECT_TRUE(delegate.Take().empty());
}

// Shows that a preference is stored per role as a bare device name, and what is lost by that when
// two devices share one.
TEST_F(AudioDevicesPart, PreferencesAreNamesInTheConfiguration)
{
    Msg::CGetAudioDevicesResponse first;
    Lists(first, {}, {{L"Desk", L"s1"}, {L"Desk", L"s2"}}, {});
    // Picks the second Desk, s2, but just the name reaches the configuration, so the id that told
    // it apart is gone.
    devices.setPreferredDevice(Role::Speaker, devices.availableDevices(Role::Speaker)[1]);
    EXPECT_EQ(Parameter(Config::eUserPreferredPlaybackDeviceName), "Desk");
    // Preferences go by name: the first device of the name is the preferred one.
    EXPECT_EQ(Names(devices.availableDevices(Role::Speaker)), (Lines{"Desk/s1 preferred default", "Desk/s2"}));
    EXPECT_EQ(UserAgentTest::DeviceText(devices.preferredDevice(Role::Speaker)), "Desk/");

    // Null clears the preference: the parameter becomes empty, and an empty name counts as no
    // preference, so the mark disappears from the list.
    devices.setPreferredDevice(Role::Speaker, nullptr);
    EXPECT_EQ(Parameter(Config::eUserPreferredPlaybackDeviceName), "");
    EXPECT_EQ(devices.preferredDevice(Role::Speaker), nullptr);
    EXPECT_EQ(Names(devices.availableDevices(Role::Speaker)), (Lines{"Desk/s1 default", "Desk/s2"}));

    // The ringer list is empty here, so a preference may name a device that isn't present. The
    // microphone's parameter stays empty, which shows that the roles don't share one.
    devices.setPreferredDevice(Role::Ringer, std::make_shared<WJAudioDevice>("Bell", "b"));
    EXPECT_EQ(Parameter(Config::eUserPreferredRingerDeviceName), "Bell");
    EXPECT_EQ(Parameter(Config::eUserPreferredMicrophoneDeviceName), "");

    // Auto-selection is on without this test having set it; switching it off is written as the
    // text "0" and read back from there.
    EXPECT_TRUE(devices.autoSelectPreferredDevices());
    devices.setAutoSelectPreferredDevices(false);
    EXPECT_EQ(Parameter(Config::eAutoSelectPreferredDevices), "0");
    EXPECT_FALSE(devices.autoSelectPreferredDevices());

    // Asking for the devices posts a request and returns nothing to check here; the lists would
    // come back later as a message.
    devices.audioDevices();
    devices.scaleSpeakerVolume(0.25f);
    ASSERT_EQ(service.Posted<Msg::CGetAudioDevicesRequest>().size(), 1u);
    EXPECT_EQ(service.Posted<Msg::CGetAudioDevicesRequest>()[0]->targetId, -2);
    ASSERT_EQ(service.Posted<Msg::CScalePlaybackVolumeRequest>().size(), 1u);
    EXPECT_EQ(service.Posted<Msg::CScalePlaybackVolumeRequest>()[0]->volume, 0.25f);
}

// ---- Video ----

class VideoPart : public CServicePartTest {
protected:
    TorvixServiceVideo video{service};
};

TEST_F(VideoPart, ViewsTravelAsTheFullDecimalOfTheirHandles)
{
    // The value needs more than 32 bits: its full decimal is 78187493520, while its low 32 bits
    // alone would read 878082192. A handle cut to an int on the way would therefore fail the
    // comparison below.
    void* remote = reinterpret_cast<void*>(static_cast<uintptr_t>(0x1234567890ull));
    video.setVideoWindowsWithLocalView(nullptr, remote);
    video.setVideoWindowsWithLocalView(reinterpret_cast<void*>(static_cast<uintptr_t>(7)), nullptr);
    const auto requests = service.Posted<Msg::CSetVideoWindowRequest>();
    ASSERT_EQ(requests.size(), 2u);
    // Flattens a window into one text. The handle, the order and the edges are all strings in the
    // message, so each is converted.
    const auto window = [](const Msg::CVideoWindow& w) {
        return Text(w.handle) + " z" + Text(w.zOrder) + " " + Text(w.left) + "," + Text(w.top) + "," + Text(w.right) +
               "," + Text(w.bottom);
    };
    // A null view is sent as "0" rather than left out, and both windows travel in each request.
    // The local one has z-order 0 and the remote one 1, whichever of them is set.
    EXPECT_EQ(window(requests[0]->localWindow), "0 z0 0,0,1,1");
    EXPECT_EQ(window(requests[0]->remoteWindow), "78187493520 z1 0,0,1,1");
    EXPECT_EQ(window(requests[1]->localWindow), "7 z0 0,0,1,1");
    EXPECT_EQ(window(requests[1]->remoteWindow), "0 z1 0,0,1,1");
    EXPECT_EQ(requests[0]->targetId, -2);

    // The answer is told only to a delegate that takes it.
    Msg::CSetVideoWindowResponse answer;
    // A nonzero status makes no difference to the report: the delegate hears videoWindowSet all
    // the same.
    answer.statusCode = 3;
    video.processVideoEvents(&answer);
    EXPECT_EQ(delegate.Take(), (Lines{"videoWindowSet"}));
    UserAgentDelegate plain;
    UserAgentTest::CRecordingService quiet(plain);
    // A plain delegate keeps no record, so there is nothing to compare; the call just has to
    // return.
    TorvixServiceVideo(quiet).processVideoEvents(&answer);
}

TEST_F(VideoPart, CamerasTheirListAndTheAcquireMode)
{
    EXPECT_EQ(video.preferredCamera(), "AUTO");
    // Outside a call a change of camera is a preference: it is stored and nothing is posted.
    // During a call, below, it is the reverse: a request goes out and the stored preference stays
    // "Test pattern".
    video.changeCamera("Test pattern");
    EXPECT_EQ(video.preferredCamera(), "Test pattern");
    EXPECT_TRUE(service.posted.empty());
    service.calls = true;
    video.changeCamera("USB camera");
    ASSERT_EQ(service.Posted<Msg::CSetCameraRequest>().size(), 1u);
    EXPECT_EQ(Text(service.Posted<Msg::CSetCameraRequest>()[0]->cameraName), "USB camera");
    EXPECT_EQ(service.Posted<Msg::CSetCameraRequest>()[0]->targetId, -2);
    EXPECT_EQ(video.preferredCamera(), "Test pattern");

    Msg::CGetVideoCameraInfoResponse cameras;
    cameras.cameraList.Add(Utils::CStringW(L"Test pattern"));
    cameras.cameraList.Add(Utils::CStringW(L"USB camera"));
    cameras.selectedCamera = L"USB camera";
    // Set before the message is handled, because the support line repeats the service's answer at
    // that moment. It comes ahead of the camera list.
    service.videoAllowed = true;
    video.processVideoEvents(&cameras);
    EXPECT_TRUE(video.videoCaptureDeviceExists());
    EXPECT_EQ(delegate.Take(), (Lines{"videoSupportChanged YES", "videoDevicesUpdated Test pattern USB camera*"}));
    // `selectedCamera` still names the USB camera, but the text is built from the list, so an
    // empty one leaves no camera and no star.
    cameras.cameraList.RemoveAll();
    service.videoAllowed = false;
    video.processVideoEvents(&cameras);
    EXPECT_FALSE(video.videoCaptureDeviceExists());
    EXPECT_EQ(delegate.Take(), (Lines{"videoSupportChanged NO", "videoDevicesUpdated"}));

    // A camera plugged in or out asks for the list again.
    Msg::CCaptureDeviceChangeEvent plugged;
    video.processVideoEvents(&plugged);
    EXPECT_EQ(service.Posted<Msg::CGetVideoCameraInfoRequest>().size(), 1u);

    Msg::CCameraSelectionChangeEvent selection;
    selection.selectedCamera = L"USB camera";
    selection.acquireCameraMode = true;
    video.processVideoEvents(&selection);
    Msg::CVideoResolutionChangeEvent resolution;
    resolution.width = 640;
    resolution.height = 360;
    resolution.isRemote = true;
    video.processVideoEvents(&resolution);
    // The same event goes in twice with this flag changed; it alone decides between the remote and
    // the local callback.
    resolution.isRemote = false;
    video.processVideoEvents(&resolution);
    EXPECT_EQ(delegate.Take(), (Lines{"cameraSelectionChanged USB camera acquire", "remoteWindowResolutionChanged 640x360",
                                      "localWindowResolutionChanged 640x360"}));

    // A refused post must not leave the part waiting, since no answer would ever clear the flag.
    service.refusePosts = true;
    video.setCameraAcquireMode(true);
    EXPECT_FALSE(video.cameraAcquireModeProcessing());
    service.refusePosts = false;
    video.setCameraAcquireMode(false);
    EXPECT_TRUE(video.cameraAcquireModeProcessing());
    // One request, not two, because the refused one was not recorded; the kept copy is the one
    // that asks for `false`.
    ASSERT_EQ(service.Posted<Msg::CSetCameraAcquireModeRequest>().size(), 1u);
    EXPECT_FALSE(service.Posted<Msg::CSetCameraAcquireModeRequest>()[0]->acquireCamera);
    Msg::CSetCameraAcquireModeResponse answered;
    // An error is an answer too: it ends the processing state just as a success would.
    answered.statusCode = 9;
    video.processVideoEvents(&answered);
    EXPECT_FALSE(video.cameraAcquireModeProcessing());
}

// Runs the wait on a test loop with its own clock, in three cases: nothing pending, an answer in
// time, and no answer.
TEST_F(VideoPart, AStopWaitsForTheAcquireModeAnswerAtMostTwoSeconds)
{
    UserAgentTest::CTestMainThread loop;
    // With no request outstanding there is nothing to wait for, and the result counts as answered.
    EXPECT_TRUE(video.waitForCameraAcquireModeResponse(loop, "-[TorvixService terminate]"));

    // The answer arrives through the loop while the stop waits.
    video.setCameraAcquireMode(true);
    // Queued before the wait starts, as the wait is what runs the loop. At 1.5 seconds the answer
    // falls inside the two-second limit and clears the flag, so the wait ends with true.
    loop.performAfterDelay(1.5, [this] {
        Msg::CSetCameraAcquireModeResponse answered;
        video.processVideoEvents(&answered);
    });
    EXPECT_TRUE(video.waitForCameraAcquireModeResponse(loop, "-[TorvixService terminate]"));
    EXPECT_FALSE(video.cameraAcquireModeProcessing());

    // No answer: the stop goes on after two seconds of the loop's clock, and says so.
    video.setCameraAcquireMode(true);
    // The count is shared by the whole process, so the test compares the difference and not the
    // total.
    const int warnings = WJCoreLogger::warnCount();
    bool late = false;
    // A marker half a second past the limit: if the wait ran on to 2.5 seconds, `late` would be
    // true. Together with the false result this shows that the wait ended by its limit.
    loop.performAfterDelay(2.5, [&] { late = true; });
    EXPECT_FALSE(video.waitForCameraAcquireModeResponse(loop, "-[TorvixService terminate]"));
    EXPECT_FALSE(late);
    EXPECT_EQ(WJCoreLogger::warnCount(), warnings + 1);
}

// ---- Metrics ----

TEST_F(CServicePartTest, MetricSubscriptionAndItsEventsAsTheCatalogueWritesThem)
{
    // Needs no fixture of its own, as one test uses this part; it lives on the stack and works on
    // the fixture's service.
    TorvixServiceMedia media{service};
    media.startAudioVideoMetricSubscription();
    media.endAudioVideoMetricSubscription();
    const auto starts = service.Posted<Msg::CStartMetricMonitorRequest>();
    const auto ends = service.Posted<Msg::CEndMetricMonitorRequest>();
    ASSERT_EQ(starts.size(), 1u);
    ASSERT_EQ(ends.size(), 1u);
    EXPECT_EQ(starts[0]->eventFrequency, 2);
    // The query is one XPath union of six paths, session, receive and transmit for audio and then
    // for video, so the text must match down to the spaces around the bars.
    EXPECT_EQ(Text(starts[0]->XPathQuery),
              "audioMediaMetrics/sessionMetrics | audioMediaMetrics/rxMetrics | audioMediaMetrics/txMetrics | "
              "videoMediaMetrics/sessionMetrics | videoMediaMetrics/rxMetrics | videoMediaMetrics/txMetrics");
    // The end request repeats the query of the start request, so the two have to change together.
    EXPECT_TRUE(ends[0]->XPathQuery == starts[0]->XPathQuery);
    EXPECT_EQ(ends[0]->targetId, -2);

    Msg::CMediaMetricEvent event;
    event.connectionId = 12;
    // The `has` flags are set along with the values because they are part of what is compared
    // after the round trip.
    event.hasConnectionId = true;
    event.hasAudioMediaMetrics = true;
    media.processMediaMessages(&event);
    ASSERT_EQ(delegate.metrics.size(), 1u);
    Msg::CMediaMetricEvent readBack;
    // The reported XML is not compared as text but read into a fresh event and compared whole, so
    // the layout may change as long as the content survives. The assertion stops the test if it
    // can't be read.
    ASSERT_TRUE(readBack.Deserialize(Utils::UTF8ToUnicode(delegate.metrics[0].c_str())));
    EXPECT_TRUE(readBack == event);

    UserAgentDelegate plain;
    UserAgentTest::CRecordingService quiet(plain);
    TorvixServiceMedia(quiet).processMediaMessages(&event);
}

} // namespace
