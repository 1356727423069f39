// Every callback of the user agent's delegate posts its one notification with the object and user
// information of the interface's table, written out here a second time by hand; the callbacks are
// driven from the declaration file, so a callback added there without a row fails here.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "Client/platform/WJUserAgentDelegate.h"

using namespace Client;
using Callback = UserAgentDelegate::Callback;

namespace {

// Opaque models: the delegate never looks inside them.
struct Opaque {
    int tag;
};
Opaque g_call{1}, g_device{2}, g_account{3}, g_agent{4};
std::shared_ptr<Opaque> g_owner = std::make_shared<Opaque>(Opaque{0});

template <class T> std::decay_t<T> Sample();
template <> UserAgent* Sample<UserAgent*>() { return reinterpret_cast<UserAgent*>(&g_agent); }
template <> WJCallRef Sample<const WJCallRef&>() { return WJCallRef(g_owner, reinterpret_cast<WJCall*>(&g_call)); }
template <> WJAudioDeviceRef Sample<const WJAudioDeviceRef&>()
{
    return WJAudioDeviceRef(g_owner, reinterpret_cast<WJAudioDevice*>(&g_device));
}
template <> WJAccountRef Sample<const WJAccountRef&>()
{
    return WJAccountRef(g_owner, reinterpret_cast<WJAccount*>(&g_account));
}
template <> WJError Sample<const WJError&>() { return WJError{"com.example.torvix", 17, "Server busy"}; }
template <> std::string Sample<const std::string&>() { return "text-arg"; }
template <> bool Sample<bool>() { return true; }
template <> int Sample<int>() { return -3; }
template <> WJSize Sample<WJSize>() { return WJSize{640, 480}; }
template <> WJCameraList Sample<const WJCameraList&>() { return {{"Front", true}, {"USB", false}}; }

#define SAMPLE0()
#define SAMPLE1(a) Sample<a>()
#define SAMPLE2(a, b) Sample<a>(), Sample<b>()
#define SAMPLE3(a, b, c) Sample<a>(), Sample<b>(), Sample<c>()
#define SAMPLES(...) UA_CAT(SAMPLE, UA_NARGS(__VA_ARGS__))(__VA_ARGS__)

struct Recorder final : ICallPartyAccess {
    int callId(const WJCallRef&) const override { return 42; }
    void localizeRemoteAddress(const WJCallRef&) override { ++localized; }
    int localized = 0;
};

struct Row {
    const char* notification;
    char object; // '-' none, 'A' agent, 'C' call, 'D' device, 'K' account, 'S' delegate, 'T' text
    std::set<std::string> keys;
    bool localize = false;
};

// Written from the interface's notification tables.
const std::map<std::string, Row> kExpected = {
    {"userAgentWillInitialize", {"kUserAgentWillInitialize", 'A', {}}},
    {"userAgentDidInitialize", {"kUserAgentDidInitialize", 'A', {}}},
    {"userAgentDidLoadConfiguration", {"kUserAgentDidLoadConfiguration", 'A', {}}},
    {"userAgentWillTerminate", {"kUserAgentWillTerminate", 'A', {}}},
    {"accountDidSetup", {"kUserAccountDidSetup", 'K', {}}},
    {"accountDetailsChanged", {"kUserAccountChanged", 'K', {}}},
    {"errorOccurred", {"kTorvixError", 'A', {"kWJLocalizedErrorDescriptionKey"}}},
    {"failedCall", {"kTorvixError", 'A', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"userLoginInProgress", {"kUserLoginInProgreess", '-', {}}},
    {"userLoginSuccess", {"kLoginSuccess", '-', {}}},
    {"userLogoffSuccess", {"kUserLogoffSuccessful", '-', {}}},
    {"userLoginRedirected", {"kUserLoginRedirected", '-', {}}},
    {"userLoggedInElsewhere", {"kUserLoggedInElsewhere", 'A', {}}},
    {"userLoginProbationStarted", {"kUserLoginProbationStarted", 'A', {}}},
    {"userLoginProbationCompleted", {"kUserLoginProbationCompeted", 'A', {}}},
    {"userLoginFailedWithReason", {"kLoginFailed", '-', {"kUserLogiFailReason"}}},
    {"loginLocationChanged", {"kLoginLocationChanged", 'S', {}}},
    {"callInitiated", {"kCallInitiated", 'C', {}, true}},
    {"callInitiatedByFeature", {"kCallInitiatedByFeature", 'C', {}, true}},
    {"incomingCall", {"kCallIncoming", 'C', {}, true}},
    {"callEstablished", {"kCallEstablished", 'C', {}, true}},
    {"callAnsweredByBridgedUser", {"kCallEstablishedByBridgedUser", 'C', {}}},
    {"callDelivered", {"kCallUpdated", 'C', {}, true}},
    {"callUpdated", {"kCallUpdated", 'C', {}, true}},
    {"callEnded", {"kCallEnded", 'C', {}}},
    {"callEscalationToVideoInitiated", {"kCallEscalationToVideoInitiated", 'C', {}}},
    {"callDeEscalationToAudioInitiated", {"kCallDeEscalationToAudioInitiated", 'C', {}}},
    {"answerCallFailed", {"kCallAnswerFailed", 'C', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"joinCallFailed", {"kCallJoinFailed", 'C', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"transferCallFailed", {"kCallTransferFailed", 'C', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"callWillHold", {"kCallWillHold", 'C', {}}},
    {"callHeld", {"kCallOnHold", 'C', {}}},
    {"callHoldFailed", {"kCallOnHoldFailed", 'C', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"callResumed", {"kCallResume", 'C', {}}},
    {"callResumeFailed", {"kCallResumeFailed", 'C', {"kWJLocalizedErrorDescriptionKey", "kWJCallIdKey"}}},
    {"callAudioMuted", {"kCallAudioMuted", 'C', {}}},
    {"callAudioUnMuted", {"kCallAudioUnMuted", 'C', {}}},
    {"callsAreMuted", {"kPhoneAudioMuted", 'A', {}}},
    {"callsAreUnMuted", {"kPhoneAudioUnMuted", 'A', {}}},
    {"videoIsPaused", {"kVideoIsPaused", 'A', {}}},
    {"videoIsUnPaused", {"kVideoIsUnPaused", 'A', {}}},
    {"remoteVideoIsPaused", {"kRemoteVideoIsPaused", 'C', {}}},
    {"remoteVideoIsUnPaused", {"kRemoteVideoIsUnPaused", 'C', {}}},
    {"videoInActive", {"kVideoInactive", 'C', {}}},
    {"videoRemoved", {"kVideoRemoved", 'C', {}}},
    {"videoEscalationFailed", {"kVideoEscalationFailed", 'C', {}}},
    {"videoMidCallActionNotAllowedAtMoment", {"kVideoMidCallActionNotAllowedAtMoment", 'C', {}}},
    {"videoWindowSet", {"kVideoWindowSet", 'A', {}}},
    {"videoCallActivity", {"kCallVideoActivity", 'C', {}}},
    {"videoSupportChanged", {"kVideoSupportChanged", 'A', {"kVideoAllowed"}}},
    {"remoteWindowResolutionChanged", {"kRemoteVideoResolutionChanged", 'A', {"kVideoResolution"}}},
    {"localWindowResolutionChanged", {"kLocalVideoResolutionChanged", 'A', {"kVideoResolution"}}},
    {"videoDevicesUpdated", {"kVideoDevicesUpdatedEvent", 'A', {"kCameraList"}}},
    {"cameraSelectionChanged", {"kCamerSelectionEvent", 'A', {"kCameraName", "kAcquireCameraMode"}}},
    {"createConferenceFailedWithError", {"kConferenceServiceUnavailable", '-', {}}},
    {"conferenceLimitReached", {"kConferenceSessionLimitReached", '-', {}}},
    {"conferenceServiceNotAvailable", {"kConferenceServiceUnavailable", '-', {}}},
    {"sessionMoveToConferencedFailed", {"kCallMoveToConferenceFailed", '-', {}}},
    {"sessionMovedToConference", {"kCallMovedToConference", '-', {}}},
    {"featuresAvailable", {"kZTFFeaturesAvailable", 'A', {}}},
    {"featuresUnAvailable", {"kZTFFeaturesUnAvailable", 'A', {}}},
    {"featuresListUpdate", {"kFeatureButtonsUpdated", 'A', {}}},
    {"featureInvokeFailure", {"kFeatureInvokeFailure", 'T', {}}},
    {"cancelFeatureInvocation", {"kFeatureInvokeCancel", 'T', {}}},
    {"messagesWaiting", {"kMessagesWaiting", 'A', {"WJMessageWaitingKey", "kWJNewVoiceMessagesKey"}}},
    {"noVoiceMailNumberConfigured", {"kNoVoiceMailNumber", 'A', {}}},
    {"voiceMailNumberChanged", {"kVoiceMailNumberChanged", 'T', {"kVoiceMailNumber"}}},
    {"serverContactsChanged", {"kServerContactsChanged", 'A', {}}},
    {"buddyPresenceChanged", {"kBuddyPresenceChanged", 'T', {}}},
    {"audioDeviceListInitialized", {"kAudioDevicesListInitialized", 'A', {}}},
    {"audioDeviceListChanged", {"kAudioDeviceListChanged", 'A', {}}},
    {"defaultMicrophoneChanged", {"kDefaultMicrophoneChanged", 'A', {}}},
    {"defaultSpeakerChanged", {"kDefaultSpeakerChanged", 'A', {}}},
    {"defaultRingerChanged", {"kDefaultRingerChanged", 'A', {}}},
    {"microphoneAdded", {"kMicrophoneAdded", 'D', {}}},
    {"microphoneRemoved", {"kMicrophoneRemoved", 'D', {}}},
    {"speakerAdded", {"kSpeakerAdded", 'D', {}}},
    {"speakerRemoved", {"kSpeakerRemoved", 'D', {}}},
    {"ringerAdded", {"kRingerAdded", 'D', {}}},
    {"ringerRemoved", {"kRingerRemoved", 'D', {}}},
    {"microphoneSelectionChanged", {"kMicrophoneSelectionChanged", 'D', {}}},
    {"microphoneSelectionFailed", {"kMicrophoneSelectionFailed", 'D', {}}},
    {"speakerSelectionChanged", {"kSpeakerSelectionChanged", 'D', {}}},
    {"speakerSelectionFailed", {"kSpeakerSelectionFailed", 'D', {}}},
    {"ringerSelectionChanged", {"kRingerSelectionChanged", 'D', {}}},
    {"ringerSelectionFailed", {"kRingerSelectionFailed", 'D', {}}},
    {"microphonePreferenceChanged", {"kMicrophonePreferenceChanged", 'D', {}}},
    {"speakerPreferenceChanged", {"kSpeakerPreferenceChanged", 'D', {}}},
    {"ringerPreferenceChanged", {"kRingerPreferenceChanged", 'D', {}}},
    {"autoSelectPreferredDeviceChanged", {"kAutoSelectPreferredDeviceChanged", 'A', {"kAutoSelectPreferredDevice"}}},
    {"formattedNumberResponse", {"kApplyDialingRulesResponse", 'A', {"kFormattedNumber"}}},
    {"postDTMFDigitSent", {"kDTMFDialed", '-', {"kDigit"}}},
    {"postDigitToDial", {"kKeyPressed", '-', {"kDigit"}}},
    {"mediaMetricUpdated", {"kMediaMetricUpdated", '-', {"kMediaMetric"}}},
    {"callQualityUpdated", {"kCallQualityUpdated", 'C', {"kShowQualityPopUP"}}},
    {"connectionLostToSIPServer", {"kSIPServerConnectionLost", '-', {"kSIPServerAddress"}}},
    {"connectionEstablishedToSIPServer", {"kSIPServerConnected", '-', {"kLocalNetworkInterface"}}},
    {"sipServerDidMoveToIdelState", {"kTorvixSIPServerHandlerIdleEvent", '-', {}}},
};

char ObjectKind(const std::any& object, const UserAgentDelegate* self)
{
    if (!object.has_value())
        return '-';
    if (object.type() == typeid(UserAgent*))
        return std::any_cast<UserAgent*>(object) == Sample<UserAgent*>() ? 'A' : '?';
    if (object.type() == typeid(WJCallRef))
        return std::any_cast<WJCallRef>(object).get() == reinterpret_cast<WJCall*>(&g_call) ? 'C' : '?';
    if (object.type() == typeid(WJAudioDeviceRef))
        return 'D';
    if (object.type() == typeid(WJAccountRef))
        return 'K';
    if (object.type() == typeid(UserAgentDelegate*))
        return std::any_cast<UserAgentDelegate*>(object) == self ? 'S' : '?';
    if (object.type() == typeid(std::string))
        return std::any_cast<std::string>(object) == "text-arg" ? 'T' : '?';
    return '?';
}

TEST(DelegateNotifications, EachCallbackPostsItsOneNotificationWithObjectAndKeys)
{
    NotificationCenter center;
    Recorder calls;
    WJUserAgentDelegate delegate(center, calls);
    std::vector<Notification> posted;
    center.addObserver("", [&](const Notification& n) { posted.push_back(n); });
    struct Invocation {
        const char* name;
        Callback callback;
        void (*call)(WJUserAgentDelegate&);
    };
    // Only the calls are expanded per callback; the checks run once, in the loop.
    static const Invocation kInvocations[] = {
#define UA_CALLBACK(cb, sel, note, args) {#cb, Callback::cb, [](WJUserAgentDelegate& d) { d.cb(SAMPLES args); }},
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK
    };
    std::set<std::string> seen;
    int rows = 0;
    for (const auto& inv : kInvocations) {
        ++rows;
        posted.clear();
        calls.localized = 0;
        inv.call(delegate);
        auto it = kExpected.find(inv.name);
        if (it == kExpected.end()) {
            EXPECT_TRUE(posted.empty()) << inv.name;
            EXPECT_FALSE(delegate.respondsTo(inv.callback)) << inv.name;
            continue;
        }
        seen.insert(inv.name);
        ASSERT_EQ(posted.size(), 1u) << inv.name;
        EXPECT_EQ(posted[0].name, it->second.notification) << inv.name;
        EXPECT_EQ(ObjectKind(posted[0].object, &delegate), it->second.object) << inv.name;
        std::set<std::string> keys;
        for (const auto& entry : posted[0].userInfo)
            keys.insert(entry.first);
        EXPECT_EQ(keys, it->second.keys) << inv.name;
        EXPECT_EQ(calls.localized, it->second.localize ? 1 : 0) << inv.name;
        EXPECT_TRUE(delegate.respondsTo(inv.callback)) << inv.name;
    }

    EXPECT_EQ(rows, 99);
    EXPECT_EQ(seen.size(), kExpected.size()); // 98: callEndInitiated posts nothing
}

TEST(DelegateNotifications, UserInformationValues)
{
    NotificationCenter center;
    Recorder calls;
    WJUserAgentDelegate delegate(center, calls);
    Notification last;
    center.addObserver("", [&](const Notification& n) { last = n; });

    delegate.userLoginFailedWithReason(Sample<UserAgent*>(), -3);
    EXPECT_EQ(std::any_cast<unsigned>(last.userInfo.at("kUserLogiFailReason")), static_cast<unsigned>(-3));

    delegate.failedCall(Sample<UserAgent*>(), Sample<const WJCallRef&>(), Sample<const WJError&>());
    EXPECT_EQ(std::any_cast<std::string>(last.userInfo.at("kWJLocalizedErrorDescriptionKey")), "Server busy");
    EXPECT_EQ(std::any_cast<int>(last.userInfo.at("kWJCallIdKey")), 42);
    delegate.errorOccurred(Sample<UserAgent*>(), Sample<const WJError&>());
    EXPECT_EQ(last.name, "kTorvixError");
    EXPECT_EQ(last.userInfo.count("kWJCallIdKey"), 0u);

    delegate.cameraSelectionChanged(Sample<UserAgent*>(), "Front", false);
    EXPECT_EQ(std::any_cast<std::string>(last.userInfo.at("kCameraName")), "Front");
    EXPECT_FALSE(std::any_cast<bool>(last.userInfo.at("kAcquireCameraMode")));

    delegate.remoteWindowResolutionChanged(Sample<UserAgent*>(), WJSize{1280, 720});
    EXPECT_EQ(std::any_cast<WJSize>(last.userInfo.at("kVideoResolution")).height, 720.f);

    delegate.videoDevicesUpdated(Sample<UserAgent*>(), Sample<const WJCameraList&>());
    EXPECT_EQ(std::any_cast<WJCameraList>(last.userInfo.at("kCameraList")), Sample<const WJCameraList&>());

    delegate.voiceMailNumberChanged(Sample<UserAgent*>(), "8000");
    EXPECT_EQ(std::any_cast<std::string>(last.object), "8000");
    EXPECT_EQ(std::any_cast<std::string>(last.userInfo.at("kVoiceMailNumber")), "8000");
}

TEST(DelegateNotifications, TheCallIdKeyIsTheOnePartyAccessGives)
{
    NotificationCenter center;
    Recorder calls;
    WJUserAgentDelegate delegate(center, calls);
    Notification last;
    center.addObserver("", [&](const Notification& n) { last = n; });
    const WJError error{"com.example.torvix", 17, "Server busy"};
    delegate.callHoldFailed(Sample<UserAgent*>(), WJCall::createCallWithId(31, nullptr, false, false), error);
    EXPECT_EQ(std::any_cast<int>(last.userInfo.at("kWJCallIdKey")), 42);
}

TEST(DelegateNotifications, PreferenceNotificationsReachOnlyTheirOwnObservers)
{
    NotificationCenter center;
    Recorder calls;
    WJUserAgentDelegate delegate(center, calls);
    std::vector<std::string> got;
    for (const char* name : {"kMicrophonePreferenceChanged", "kSpeakerPreferenceChanged", "kRingerPreferenceChanged"})
        center.addObserver(name, [&got, name](const Notification&) { got.push_back(name); });
    delegate.microphonePreferenceChanged(Sample<UserAgent*>(), Sample<const WJAudioDeviceRef&>());
    EXPECT_EQ(got, std::vector<std::string>({"kMicrophonePreferenceChanged"}));
}

} // namespace
