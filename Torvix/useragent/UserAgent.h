#pragma once
// What the interface asks of the bridge. Every operation is called on the main thread and none
// waits for the core: results come back later through the delegate. Results marked "or none"
// may be empty pointers.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "useragent/MainThread.h"
#include "useragent/UserAgentTypes.h"

class UserAgent {
public:
    virtual ~UserAgent() = default;

    // ---- Lifecycle and account ----
    virtual UserAgentDelegate* delegate() = 0;
    virtual void setDelegate(UserAgentDelegate* delegate) = 0;
    virtual void initialize() = 0;
    virtual void terminate() = 0;
    // terminate, then `done` on the main thread; an agent whose stop may hold the main thread for
    // long does it elsewhere and calls `done` later.
    virtual void terminateThen(MainThreadTask done)
    {
        terminate();
        done();
    }
    virtual bool isInitialized() = 0;
    // The settings files that could not be read and were set aside: the names of the kept copies,
    // each given once.
    virtual std::vector<std::string> takeSettingsSetAside() { return {}; }
    virtual bool isApplicationLoggingEnabled() = 0;
    virtual WJAccountRef account() = 0; // or none
    virtual void setAccount(const WJAccountRef& account) = 0;
    virtual bool loadAccount() = 0;
    // After a loadAccount that answered false: what of the stored account was read, and why its
    // password could not be used; nothing when nothing was stored.
    virtual WJStoredAccount accountAsRead() { return {}; }
    virtual void clearConfigCache() = 0;

    // ---- Connection and server selection ----
    virtual void connect() = 0;
    virtual void userDisconnect() = 0;
    virtual void systemDisconnect() = 0;
    virtual bool selectNextSIPServer() = 0;
    virtual void restartSIPServerSelection() = 0;
    virtual void selectUserPreferredServer() = 0;
    // The current server's address; empty for none.
    virtual std::string currentServer() = 0;
    // Why the last sign-in failed; none once one succeeds (or before any failed).
    virtual std::optional<WJLoginFailure> lastLoginFailure() { return std::nullopt; }

    // ---- Location mode and call preservation ----
    virtual int telecommuterSessionID() = 0;
    virtual void setTelecommuterSessionID(int sessionId) = 0;
    virtual bool isInTelecommuterMode() = 0;
    virtual std::string telecommuterModeNumber() = 0;
    virtual void setTelecommuterModeNumber(const std::string& number) = 0;
    virtual void setRoadWarriorMode() = 0;
    virtual void executeCallPreservation() = 0;

    // ---- Calls ----
    virtual void answerCallWithAudio(const WJCallRef& call) = 0;
    virtual void answerCallWithVideo(const WJCallRef& call) = 0;
    virtual void escalateCalltoVideo(const WJCallRef& call) = 0;
    virtual void deEscalateCalltoAudio(const WJCallRef& call) = 0;
    virtual void endCall(const WJCallRef& call) = 0;
    virtual void muteAudio(const WJCallRef& call) = 0;
    virtual void unmuteAudio(const WJCallRef& call) = 0;
    virtual void pauseVideo(const WJCallRef& call) = 0;
    virtual void unPauseVideo(const WJCallRef& call) = 0;
    virtual void joinCall(const WJCallRef& call) = 0;
    virtual void holdCall(const WJCallRef& call) = 0;
    virtual void resumeCall(const WJCallRef& call) = 0;
    virtual void transferCallToExtension(const WJCallRef& call, const std::string& extension) = 0;
    virtual void transferCallToExistingCall(const WJCallRef& call, const WJCallRef& target) = 0;
    virtual void addCallToConferenceWithId(const WJCallRef& call, int conferenceId) = 0;
    virtual void conferenceOtherCallsWithCall(const WJCallRef& call) = 0;
    virtual void placeCallToVoiceMail() = 0;
    virtual void placeAudioCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules) = 0;
    virtual void placeVideoCallWithAddress(const AddressOfRecordRef& address, bool applyDialingRules) = 0;
    virtual void digitPressed(int digit) = 0;
    virtual bool isVideoAllowed() = 0;

    // ---- Call queries ----
    virtual WJCallList findAllCalls() = 0;
    virtual WJCallList heldCalls() = 0;
    virtual WJCallList heldCallsExcludingConferenceCalls() = 0;
    virtual WJCallList heldVideoCallsList() = 0;
    virtual WJCallList presentCallsList() = 0;
    virtual bool hasCalls() = 0;
    virtual bool hasActiveCalls() = 0;
    virtual bool hasActiveNonHeldCalls() = 0;
    virtual bool hasRingingCalls() = 0;
    virtual bool allowConference() = 0;
    virtual WJCallRef activeCall() = 0;     // or none
    virtual WJCallRef currentCall() = 0;    // or none
    virtual WJCallRef conferenceCall() = 0; // or none
    virtual WJCallRef lookupExpectedCallWithId(int callId) = 0;              // or none
    virtual WJCallRef findCallWithNumber(const std::string& number) = 0;    // or none

    // ---- Features ----
    virtual void invokeFeature(const FeatureRef& feature) = 0;
    virtual void invokeFeatureWithInput(const FeatureRef& feature, const std::string& input) = 0;
    virtual FeatureList getFeaturesForType(int group) = 0;

    // ---- Audio devices (a device argument or result may be none) ----
    virtual WJAudioDeviceList availableMicrophones() = 0;
    virtual WJAudioDeviceList availableSpeakers() = 0;
    virtual WJAudioDeviceList availableRingers() = 0;
    virtual bool isPreferredMicrophoneAvailable() = 0;
    virtual bool isPreferredSpeakerAvailable() = 0;
    virtual bool isPreferredRingerAvailable() = 0;
    virtual void selectMicrophone(const WJAudioDeviceRef& device) = 0;
    virtual void selectSpeaker(const WJAudioDeviceRef& device) = 0;
    virtual void selectRinger(const WJAudioDeviceRef& device) = 0;
    virtual WJAudioDeviceRef selectedMicrophone() = 0;
    virtual WJAudioDeviceRef selectedSpeaker() = 0;
    virtual WJAudioDeviceRef selectedRinger() = 0;
    virtual void selectPreferredMicrophone() = 0;
    virtual void selectPreferredSpeaker() = 0;
    virtual void selectPreferredRinger() = 0;
    virtual void selectDefaultMicrophone() = 0;
    virtual void selectDefaultSpeaker() = 0;
    virtual void selectDefaultRinger() = 0;
    virtual WJAudioDeviceRef defaultMicrophone() = 0;
    virtual WJAudioDeviceRef defaultSpeaker() = 0;
    virtual WJAudioDeviceRef defaultRinger() = 0;
    virtual void setPreferredMicrophone(const WJAudioDeviceRef& device) = 0;
    virtual void setPreferredSpeaker(const WJAudioDeviceRef& device) = 0;
    virtual void setPreferredRinger(const WJAudioDeviceRef& device) = 0;
    virtual WJAudioDeviceRef preferredMicrophone() = 0;
    virtual WJAudioDeviceRef preferredSpeaker() = 0;
    virtual WJAudioDeviceRef preferredRinger() = 0;
    virtual bool autoSelectPreferredDevices() = 0;
    virtual void setAutoSelectPreferredDevices(bool on) = 0;
    virtual void scaleSpeakerVolume(float scale) = 0;

    // ---- Video ----
    // Untyped view references of the interface; either may be null.
    virtual void setVideoWindowsWithLocalView(void* localView, void* remoteView) = 0;
    virtual void setCameraAcquireMode(bool acquire) = 0;
    virtual void getCaptureDevices() = 0;
    virtual std::string preferredCamera() = 0;
    virtual void changeCamera(const std::string& cameraName) = 0;

    // ---- Contacts and presence ----
    // The people whose presence is watched besides the server's buddies (the address book's SIP
    // numbers); each call replaces the earlier list.
    virtual void setWatchedContacts(const WJBuddyList&) {}
    // The server's contact list as the core last reported it, in its order.
    virtual WJBuddyList serverContacts() { return {}; }
    // Asks the core for the contacts whose names begin with the words of the text: those of the
    // server's list it keeps and those the profile server's own search finds, where it has one.
    // done runs once, later, on the main thread (ok false: the search failed); false when no
    // search could be asked (done never runs then).
    virtual bool searchServerContacts(const std::string&, std::function<void(bool ok, const WJBuddyList&)>) { return false; }
    // The last reported presence of a SIP address; Unknown when none came.
    virtual WJPresence presenceOfAddress(const std::string&) { return WJPresence::Unknown; }

    // ---- Metrics, configuration and dialling rules ----
    virtual void startAudioVideoMetricSubscription() = 0;
    virtual void endAudioVideoMetricSubscription() = 0;
    virtual void configUpdate(const std::string& group) = 0;
    // The answer comes back as formattedNumberResponse.
    virtual void applyDialingRulesToNumber(const std::string& number) = 0;
};
