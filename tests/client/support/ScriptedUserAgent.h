#pragma once
// A user agent for the client's tests: it answers the interface's questions from its script and
// records every operation it is asked for, with the id of the call it names, in one journal (shared
// with a recorder of the notifications, so the two interleave in the order they happened). It does
// nothing else.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Features/Feature.h"
#include "useragent/UserAgent.h"

namespace ClientTest {

using Journal = std::vector<std::string>;

class ScriptedUserAgent final : public UserAgent {
public:
    explicit ScriptedUserAgent(Journal& journal) : m_Journal(journal) {}

    // Set by the test: the id of a call for the journal.
    std::function<std::string(const WJCallRef&)> Id = [](const WJCallRef&) { return std::string("?"); };
    std::string FeatureName(const FeatureRef& f) const;
    bool videoAllowed = false;
    bool activeCalls = false; // hasActiveCalls, besides activeNonHeldCalls
    bool ringingCalls = false;
    bool conferenceAllowed = false;
    bool loggingEnabled = false;
    WJCallList held;
    WJCallRef active; // activeCall
    std::map<int, WJCallRef> byId;
    std::map<std::string, WJCallRef> byNumber;
    std::map<int, FeatureList> features;
    std::vector<float> volumes;
    // The script.
    std::deque<bool> nextServerAnswers; // selectNextSIPServer; false once they run out
    bool activeNonHeldCalls = false;
    int calls = 0;        // findAllCalls
    int presentCalls = 0; // presentCallsList
    bool inTelecommuterMode = false;
    std::string telecommuterNumber;
    WJAccountRef storedAccount;
    std::vector<WJAccountRef> accountsSet;
    int configCacheClears = 0;
    // Runs inside userDisconnect: a core that answers before the call returns.
    std::function<void()> onUserDisconnect;

    UserAgentDelegate* delegate() override { return m_pDelegate; }
    void setDelegate(UserAgentDelegate* d) override { m_pDelegate = d; }
    void initialize() override { Note("initialize"); }
    void terminate() override { Note("terminate"); }
    bool isInitialized() override { return true; }
    bool isApplicationLoggingEnabled() override { return loggingEnabled; }
    WJAccountRef account() override { return storedAccount; }
    void setAccount(const WJAccountRef& a) override
    {
        Note("setAccount");
        accountsSet.push_back(a);
        storedAccount = a;
    }
    bool loadAccount() override { return storedAccount != nullptr; }
    void clearConfigCache() override
    {
        Note("clearConfigCache");
        ++configCacheClears;
    }

    void connect() override { Note("connect"); }
    void userDisconnect() override
    {
        Note("userDisconnect");
        if (onUserDisconnect)
            onUserDisconnect();
    }
    void systemDisconnect() override { Note("systemDisconnect"); }
    bool selectNextSIPServer() override
    {
        Note("selectNextSIPServer");
        if (nextServerAnswers.empty())
            return false;
        const bool answer = nextServerAnswers.front();
        nextServerAnswers.pop_front();
        return answer;
    }
    void restartSIPServerSelection() override { Note("restartSIPServerSelection"); }
    void selectUserPreferredServer() override { Note("selectUserPreferredServer"); }
    std::string currentServer() override { return {}; }

    int telecommuterSessionID() override { return -1; }
    void setTelecommuterSessionID(int) override {}
    bool isInTelecommuterMode() override { return inTelecommuterMode; }
    std::string telecommuterModeNumber() override { return telecommuterNumber; }
    void setTelecommuterModeNumber(const std::string& number) override
    {
        Note("setTelecommuterModeNumber " + number);
        inTelecommuterMode = true;
        telecommuterNumber = number;
    }
    void setRoadWarriorMode() override
    {
        Note("setRoadWarriorMode");
        inTelecommuterMode = false;
    }
    void executeCallPreservation() override { Note("executeCallPreservation"); }

    void answerCallWithAudio(const WJCallRef& c) override { Note("answerCallWithAudio " + Id(c)); }
    void answerCallWithVideo(const WJCallRef& c) override { Note("answerCallWithVideo " + Id(c)); }
    void escalateCalltoVideo(const WJCallRef& c) override { Note("escalateCalltoVideo " + Id(c)); }
    void deEscalateCalltoAudio(const WJCallRef& c) override { Note("deEscalateCalltoAudio " + Id(c)); }
    void endCall(const WJCallRef& c) override { Note("endCall " + Id(c)); }
    void muteAudio(const WJCallRef& c) override { Note("muteAudio " + Id(c)); }
    void unmuteAudio(const WJCallRef& c) override { Note("unmuteAudio " + Id(c)); }
    void pauseVideo(const WJCallRef& c) override { Note("pauseVideo " + Id(c)); }
    void unPauseVideo(const WJCallRef& c) override { Note("unPauseVideo " + Id(c)); }
    void joinCall(const WJCallRef& c) override { Note("joinCall " + Id(c)); }
    void holdCall(const WJCallRef& c) override { Note("holdCall " + Id(c)); }
    void resumeCall(const WJCallRef& c) override { Note("resumeCall " + Id(c)); }
    void transferCallToExtension(const WJCallRef& c, const std::string& e) override { Note("transferCallToExtension " + Id(c) + " " + e); }
    void transferCallToExistingCall(const WJCallRef& c, const WJCallRef& t) override { Note("transferCallToExistingCall " + Id(c) + " " + Id(t)); }
    void addCallToConferenceWithId(const WJCallRef&, int) override {}
    void conferenceOtherCallsWithCall(const WJCallRef& c) override { Note("conferenceOtherCallsWithCall " + Id(c)); }
    void placeCallToVoiceMail() override { Note("placeCallToVoiceMail"); }
    void placeAudioCallWithAddress(const AddressOfRecordRef& address, bool rules) override
    {
        Note("placeAudioCall " + (address ? address->extension() + "/" + address->displayName() : std::string("none")) +
             (rules ? " rules" : ""));
    }
    void placeVideoCallWithAddress(const AddressOfRecordRef& address, bool rules) override
    {
        Note("placeVideoCall " + (address ? address->extension() + "/" + address->displayName() : std::string("none")) +
             (rules ? " rules" : ""));
    }
    void digitPressed(int digit) override { Note("digitPressed " + std::to_string(digit)); }
    bool isVideoAllowed() override { return videoAllowed; }

    WJCallList findAllCalls() override { return WJCallList(size_t(calls)); }
    WJCallList heldCalls() override { return {}; }
    WJCallList heldCallsExcludingConferenceCalls() override { return held; }
    WJCallList heldVideoCallsList() override { return {}; }
    WJCallList presentCallsList() override { return WJCallList(size_t(presentCalls)); }
    bool hasCalls() override { return calls > 0; }
    // A call that is active and not held is an active call.
    bool hasActiveCalls() override { return activeCalls || activeNonHeldCalls; }
    bool hasActiveNonHeldCalls() override
    {
        Note("hasActiveNonHeldCalls");
        return activeNonHeldCalls;
    }
    bool hasRingingCalls() override { return ringingCalls; }
    bool allowConference() override { return conferenceAllowed; }
    WJCallRef activeCall() override { return active; }
    WJCallRef currentCall() override { return {}; }
    WJCallRef conferenceCall() override { return {}; }
    WJCallRef lookupExpectedCallWithId(int id) override { auto it = byId.find(id); return it == byId.end() ? nullptr : it->second; }
    WJCallRef findCallWithNumber(const std::string& n) override { auto it = byNumber.find(n); return n.empty() || it == byNumber.end() ? nullptr : it->second; }

    void invokeFeature(const FeatureRef& f) override { Note("invokeFeature " + FeatureName(f)); }
    void invokeFeatureWithInput(const FeatureRef& f, const std::string& i) override { Note("invokeFeatureWithInput " + FeatureName(f) + " " + i); }
    FeatureList getFeaturesForType(int g) override { return features[g]; }

    WJAudioDeviceList availableMicrophones() override { return {}; }
    WJAudioDeviceList availableSpeakers() override { return {}; }
    WJAudioDeviceList availableRingers() override { return {}; }
    bool isPreferredMicrophoneAvailable() override { return false; }
    bool isPreferredSpeakerAvailable() override { return false; }
    bool isPreferredRingerAvailable() override { return false; }
    void selectMicrophone(const WJAudioDeviceRef&) override {}
    void selectSpeaker(const WJAudioDeviceRef&) override {}
    void selectRinger(const WJAudioDeviceRef&) override {}
    WJAudioDeviceRef selectedMicrophone() override { return {}; }
    WJAudioDeviceRef selectedSpeaker() override { return {}; }
    WJAudioDeviceRef selectedRinger() override { return {}; }
    void selectPreferredMicrophone() override {}
    void selectPreferredSpeaker() override {}
    void selectPreferredRinger() override {}
    void selectDefaultMicrophone() override {}
    void selectDefaultSpeaker() override {}
    void selectDefaultRinger() override {}
    WJAudioDeviceRef defaultMicrophone() override { return {}; }
    WJAudioDeviceRef defaultSpeaker() override { return {}; }
    WJAudioDeviceRef defaultRinger() override { return {}; }
    void setPreferredMicrophone(const WJAudioDeviceRef&) override {}
    void setPreferredSpeaker(const WJAudioDeviceRef&) override {}
    void setPreferredRinger(const WJAudioDeviceRef&) override {}
    WJAudioDeviceRef preferredMicrophone() override { return {}; }
    WJAudioDeviceRef preferredSpeaker() override { return {}; }
    WJAudioDeviceRef preferredRinger() override { return {}; }
    bool autoSelectPreferredDevices() override { return false; }
    void setAutoSelectPreferredDevices(bool) override {}
    void scaleSpeakerVolume(float v) override { volumes.push_back(v); }

    void setVideoWindowsWithLocalView(void* local, void* remote) override { videoWindows.emplace_back(local, remote); }
    void setCameraAcquireMode(bool acquire) override { cameraModes.push_back(acquire); }
    void getCaptureDevices() override {}
    std::string preferredCamera() override { return storedCamera; }
    // Stored as the preferred camera, as the service does while no call exists.
    void changeCamera(const std::string& name) override
    {
        cameraChanges.push_back(name);
        storedCamera = name;
    }
    std::string storedCamera = "AUTO";
    std::vector<std::string> cameraChanges;
    // What the video window handed over, in order.
    std::vector<std::pair<void*, void*>> videoWindows;
    std::vector<bool> cameraModes;

    void startAudioVideoMetricSubscription() override { Note("startMetrics"); }
    void endAudioVideoMetricSubscription() override { Note("endMetrics"); }
    void configUpdate(const std::string& group) override { Note("configUpdate " + group); }
    void applyDialingRulesToNumber(const std::string& number) override { Note("applyDialingRulesToNumber " + number); }

private:
    void Note(const std::string& what) { m_Journal.push_back("ua:" + what); }
    Journal& m_Journal;
    UserAgentDelegate* m_pDelegate = nullptr;
};

inline std::string ScriptedUserAgent::FeatureName(const FeatureRef& f) const { return f ? f->fnu() : std::string("none"); }

} // namespace ClientTest
