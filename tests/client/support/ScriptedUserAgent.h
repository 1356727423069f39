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
#include "ScriptedAudioDevices.h"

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
    bool initialized = true; // false: the core still starts
    WJCallList held;
    WJCallRef active; // activeCall
    std::map<int, WJCallRef> byId;
    std::map<std::string, WJCallRef> byNumber;
    std::map<int, FeatureList> features;
    std::vector<float> volumes;
    // The script.
    std::deque<bool> nextServerAnswers; // selectNextSIPServer; false once they run out
    // The server each selection makes current: the user-preferred one, and the list's in turn (the
    // current one stays when the list has run out).
    std::string preferredServer;
    std::deque<std::string> nextServers;
    std::string serverInUse;
    bool activeNonHeldCalls = false;
    int calls = 0;        // findAllCalls
    int presentCalls = 0; // presentCallsList, as that many empty entries
    WJCallList present;   // presentCallsList when not empty
    bool inTelecommuterMode = false;
    std::string telecommuterNumber;
    WJAccountRef storedAccount;
    // What loadAccount read of an account it could not use.
    WJStoredAccount readAccount;
    // Why the last sign-in failed, as the core said.
    std::optional<WJLoginFailure> loginFailure;
    std::vector<WJAccountRef> accountsSet;
    int configCacheClears = 0;
    // The audio devices; none lists no device.
    ScriptedAudioDevices* audio = nullptr;
    // Runs inside userDisconnect: a core that answers before the call returns.
    std::function<void()> onUserDisconnect;
    // The server's contact list, and the contact searches asked of the core, which the test
    // answers through their functions (none are taken while offersServerSearch is false).
    WJBuddyList server;
    bool offersServerSearch = true;
    std::vector<std::pair<std::string, std::function<void(bool, const WJBuddyList&)>>> serverSearches;
    WJBuddyList serverContacts() override { return server; }
    bool searchServerContacts(const std::string& text, std::function<void(bool, const WJBuddyList&)> done) override
    {
        if (!offersServerSearch)
            return false;
        serverSearches.emplace_back(text, std::move(done));
        return true;
    }

    UserAgentDelegate* delegate() override { return m_pDelegate; }
    void setDelegate(UserAgentDelegate* d) override { m_pDelegate = d; }
    void initialize() override { Note("initialize"); }
    void terminate() override { Note("terminate"); }
    bool isInitialized() override { return initialized; }
    bool isApplicationLoggingEnabled() override { return loggingEnabled; }
    WJAccountRef account() override { return storedAccount; }
    void setAccount(const WJAccountRef& a) override
    {
        Note("setAccount");
        accountsSet.push_back(a);
        storedAccount = a;
    }
    bool loadAccount() override { return storedAccount != nullptr; }
    WJStoredAccount accountAsRead() override { return readAccount; }
    std::optional<WJLoginFailure> lastLoginFailure() override { return loginFailure; }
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
        if (answer && !nextServers.empty()) {
            serverInUse = nextServers.front();
            nextServers.pop_front();
        }
        return answer;
    }
    void restartSIPServerSelection() override { Note("restartSIPServerSelection"); }
    void selectUserPreferredServer() override
    {
        Note("selectUserPreferredServer");
        serverInUse = preferredServer;
    }
    std::string currentServer() override { return serverInUse; }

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
    WJCallList presentCallsList() override { return present.empty() ? WJCallList(size_t(presentCalls)) : present; }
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

    WJAudioDeviceList availableMicrophones() override { return audio ? audio->Available(AudioDeviceRole::Microphone) : WJAudioDeviceList{}; }
    WJAudioDeviceList availableSpeakers() override { return audio ? audio->Available(AudioDeviceRole::Speaker) : WJAudioDeviceList{}; }
    WJAudioDeviceList availableRingers() override { return audio ? audio->Available(AudioDeviceRole::Ringer) : WJAudioDeviceList{}; }
    bool isPreferredMicrophoneAvailable() override { return audio && audio->IsPreferredAvailable(AudioDeviceRole::Microphone); }
    bool isPreferredSpeakerAvailable() override { return audio && audio->IsPreferredAvailable(AudioDeviceRole::Speaker); }
    bool isPreferredRingerAvailable() override { return audio && audio->IsPreferredAvailable(AudioDeviceRole::Ringer); }
    void selectMicrophone(const WJAudioDeviceRef& d) override { if (audio) audio->Select(AudioDeviceRole::Microphone, d); }
    void selectSpeaker(const WJAudioDeviceRef& d) override { if (audio) audio->Select(AudioDeviceRole::Speaker, d); }
    void selectRinger(const WJAudioDeviceRef& d) override { if (audio) audio->Select(AudioDeviceRole::Ringer, d); }
    WJAudioDeviceRef selectedMicrophone() override { return audio ? audio->Selected(AudioDeviceRole::Microphone) : nullptr; }
    WJAudioDeviceRef selectedSpeaker() override { return audio ? audio->Selected(AudioDeviceRole::Speaker) : nullptr; }
    WJAudioDeviceRef selectedRinger() override { return audio ? audio->Selected(AudioDeviceRole::Ringer) : nullptr; }
    void selectPreferredMicrophone() override { if (audio) audio->SelectPreferred(AudioDeviceRole::Microphone); }
    void selectPreferredSpeaker() override { if (audio) audio->SelectPreferred(AudioDeviceRole::Speaker); }
    void selectPreferredRinger() override { if (audio) audio->SelectPreferred(AudioDeviceRole::Ringer); }
    void selectDefaultMicrophone() override { if (audio) audio->SelectDefault(AudioDeviceRole::Microphone); }
    void selectDefaultSpeaker() override { if (audio) audio->SelectDefault(AudioDeviceRole::Speaker); }
    void selectDefaultRinger() override { if (audio) audio->SelectDefault(AudioDeviceRole::Ringer); }
    WJAudioDeviceRef defaultMicrophone() override { return audio ? audio->Default(AudioDeviceRole::Microphone) : nullptr; }
    WJAudioDeviceRef defaultSpeaker() override { return audio ? audio->Default(AudioDeviceRole::Speaker) : nullptr; }
    WJAudioDeviceRef defaultRinger() override { return audio ? audio->Default(AudioDeviceRole::Ringer) : nullptr; }
    void setPreferredMicrophone(const WJAudioDeviceRef& d) override { if (audio) audio->SetPreferred(AudioDeviceRole::Microphone, d); }
    void setPreferredSpeaker(const WJAudioDeviceRef& d) override { if (audio) audio->SetPreferred(AudioDeviceRole::Speaker, d); }
    void setPreferredRinger(const WJAudioDeviceRef& d) override { if (audio) audio->SetPreferred(AudioDeviceRole::Ringer, d); }
    WJAudioDeviceRef preferredMicrophone() override { return audio ? audio->Preferred(AudioDeviceRole::Microphone) : nullptr; }
    WJAudioDeviceRef preferredSpeaker() override { return audio ? audio->Preferred(AudioDeviceRole::Speaker) : nullptr; }
    WJAudioDeviceRef preferredRinger() override { return audio ? audio->Preferred(AudioDeviceRole::Ringer) : nullptr; }
    bool autoSelectPreferredDevices() override { return audio && audio->autoSelect; }
    void setAutoSelectPreferredDevices(bool on) override { if (audio) audio->SetAutoSelect(on); }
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
