/*
 * Test doubles around one shared journal: the agent appends an entry prefixed "ua:" when an
 * operation worth checking is called, and the recorder appends "post:" or "state:" entries from
 * the notification centre. A test creates the journal first, hands it by reference to both, sets
 * the script fields, then compares the finished list with the expected order. The agent never
 * calls its delegate or posts anything itself, so the outcome of an operation comes from the test,
 * through the recorder's hear() or the userDisconnect hook. The network fake stands apart and
 * reads a list that the test keeps a handle on.
 */
#pragma once
// A user agent for the shell's tests: it answers the registration machine's questions from its
// script, records every operation the machine calls in one journal (shared with a recorder of the
// notifications, so the two interleave in the order they happened), and does nothing else.

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/NetworkAvailability.h"
#include "Client/platform/NotificationCenter.h"
#include "useragent/Account/WJAccount.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/UserAgent.h"

namespace ShellTest {

using Journal = std::vector<std::string>;

class ScriptedUserAgent final : public UserAgent {
public:
    // The journal is held by reference, so it must outlive this object.
    explicit ScriptedUserAgent(Journal& journal) : m_Journal(journal) {}

    // The script.
    std::deque<bool> nextServerAnswers; // selectNextSIPServer; false once they run out
    // Returned by both hasActiveCalls and hasActiveNonHeldCalls. It is independent of the two
    // counts below, so a test has to keep them consistent itself.
    bool activeNonHeldCalls = false;
    // Also decides hasCalls, which is true above zero. Keep both counts non-negative: they are
    // cast to size_t, where -1 would become the largest possible size.
    int calls = 0;        // findAllCalls
    int presentCalls = 0; // presentCallsList
    bool inTelecommuterMode = false;
    bool loggingEnabled = false;
    // Assigning this directly sets up an account without a journal entry or an addition to
    // accountsSet; setAccount does all three.
    WJAccountRef storedAccount;
    // Each setAccount argument in call order, null and repeated ones included, since the journal
    // entry doesn't say which account was passed.
    std::vector<WJAccountRef> accountsSet;
    int configCacheClears = 0;
    // Runs inside userDisconnect: a core that answers before the call returns.
    std::function<void()> onUserDisconnect;

    UserAgentDelegate* delegate() override { return m_pDelegate; }
    void setDelegate(UserAgentDelegate* d) override { m_pDelegate = d; }
    void initialize() override { Note("initialize"); }
    void terminate() override { Note("terminate"); }
    // True whatever initialize and terminate have been called, as those two only leave journal
    // entries.
    bool isInitialized() override { return true; }
    bool isApplicationLoggingEnabled() override { return loggingEnabled; }
    WJAccountRef account() override { return storedAccount; }
    void setAccount(const WJAccountRef& a) override
    {
        Note("setAccount");
        accountsSet.push_back(a);
        storedAccount = a;
    }
    // Loads nothing: it succeeds exactly when storedAccount is set, so a null account scripts a
    // failed load. The call isn't journaled.
    bool loadAccount() override { return storedAccount != nullptr; }
    void clearConfigCache() override
    {
        Note("clearConfigCache");
        ++configCacheClears;
    }

    // Only the request is recorded. No success or failure follows until the test supplies one.
    void connect() override { Note("connect"); }
    void userDisconnect() override
    {
        Note("userDisconnect");
        // The entry above is written first, so whatever the hook causes appears after
        // "ua:userDisconnect" in the journal. The check is needed because calling an empty
        // std::function throws.
        if (onUserDisconnect)
            onUserDisconnect();
    }
    void systemDisconnect() override { Note("systemDisconnect"); }
    bool selectNextSIPServer() override
    {
        Note("selectNextSIPServer");
        // Calling front() on an empty deque is undefined, so this check must come first. With a
        // script of {false, true}, three calls return false, true and false, and all three are
        // journaled.
        if (nextServerAnswers.empty())
            return false;
        const bool answer = nextServerAnswers.front();
        nextServerAnswers.pop_front();
        return answer;
    }
    void restartSIPServerSelection() override { Note("restartSIPServerSelection"); }
    void selectUserPreferredServer() override { Note("selectUserPreferredServer"); }
    std::string currentServer() override { return {}; }

    // Fixed at -1, because the setter below discards its argument.
    int telecommuterSessionID() override { return -1; }
    void setTelecommuterSessionID(int) override {}
    // Changes only when the test sets the field; setRoadWarriorMode leaves it as it was.
    bool isInTelecommuterMode() override { return inTelecommuterMode; }
    std::string telecommuterModeNumber() override { return {}; }
    void setTelecommuterModeNumber(const std::string&) override {}
    void setRoadWarriorMode() override {}
    void executeCallPreservation() override { Note("executeCallPreservation"); }

    // The operations on an existing call, from here to the conference ones, do nothing and leave
    // no journal entry, so a test can't tell from the journal that they were called.
    void answerCallWithAudio(const WJCallRef&) override {}
    void answerCallWithVideo(const WJCallRef&) override {}
    void escalateCalltoVideo(const WJCallRef&) override {}
    void deEscalateCalltoAudio(const WJCallRef&) override {}
    void endCall(const WJCallRef&) override {}
    void muteAudio(const WJCallRef&) override {}
    void unmuteAudio(const WJCallRef&) override {}
    void pauseVideo(const WJCallRef&) override {}
    void unPauseVideo(const WJCallRef&) override {}
    void joinCall(const WJCallRef&) override {}
    void holdCall(const WJCallRef&) override {}
    void resumeCall(const WJCallRef&) override {}
    void transferCallToExtension(const WJCallRef&, const std::string&) override {}
    void transferCallToExistingCall(const WJCallRef&, const WJCallRef&) override {}
    void addCallToConferenceWithId(const WJCallRef&, int) override {}
    void conferenceOtherCallsWithCall(const WJCallRef&) override {}
    void placeCallToVoiceMail() override { Note("placeCallToVoiceMail"); }
    void placeAudioCallWithAddress(const AddressOfRecordRef& address, bool rules) override
    {
        // Extension 100 with display name Ann and rules set gives "ua:placeAudioCall 100/Ann
        // rules"; a null address without rules gives "ua:placeAudioCall none". The parentheses
        // around each conditional matter, since + binds tighter than ?:.
        Note("placeAudioCall " + (address ? address->extension() + "/" + address->displayName() : std::string("none")) +
             (rules ? " rules" : ""));
    }
    void placeVideoCallWithAddress(const AddressOfRecordRef& address, bool rules) override
    {
        Note("placeVideoCall " + (address ? address->extension() + "/" + address->displayName() : std::string("none")) +
             (rules ? " rules" : ""));
    }
    void digitPressed(int digit) override { Note("digitPressed " + std::to_string(digit)); }
    bool videoAllowed = false;
    bool isVideoAllowed() override { return videoAllowed; }

    // Only the size of the list is scripted; the elements carry no call details.
    WJCallList findAllCalls() override { return WJCallList(size_t(calls)); }
    WJCallList heldCalls() override { return {}; }
    WJCallList heldCallsExcludingConferenceCalls() override { return {}; }
    WJCallList heldVideoCallsList() override { return {}; }
    WJCallList presentCallsList() override { return WJCallList(size_t(presentCalls)); }
    bool hasCalls() override { return calls > 0; }
    bool hasActiveCalls() override { return activeNonHeldCalls; }
    bool hasActiveNonHeldCalls() override
    {
        // Journaled although it is a question, so a test can check when it was asked relative to
        // the operations. hasActiveCalls gives the same answer silently.
        Note("hasActiveNonHeldCalls");
        return activeNonHeldCalls;
    }
    bool hasRingingCalls() override { return false; }
    bool allowConference() override { return false; }
    WJCallRef activeCall() override { return {}; }
    WJCallRef currentCall() override { return {}; }
    WJCallRef conferenceCall() override { return {}; }
    WJCallRef lookupExpectedCallWithId(int) override { return {}; }
    WJCallRef findCallWithNumber(const std::string&) override { return {}; }

    void invokeFeature(const FeatureRef&) override {}
    void invokeFeatureWithInput(const FeatureRef&, const std::string&) override {}
    FeatureList getFeaturesForType(int) override { return {}; }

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
    void scaleSpeakerVolume(float) override {}

    void setVideoWindowsWithLocalView(void*, void*) override {}
    void setCameraAcquireMode(bool) override {}
    void getCaptureDevices() override {}
    std::string preferredCamera() override { return {}; }
    void changeCamera(const std::string&) override {}

    void startAudioVideoMetricSubscription() override {}
    void endAudioVideoMetricSubscription() override {}
    void configUpdate(const std::string&) override {}
    void applyDialingRulesToNumber(const std::string&) override {}

private:
    // Takes the string literals, while the overload below takes composed text. The conversion to
    // std::string is required because two character pointers can't be added.
    void Note(const char* what) { m_Journal.push_back(std::string("ua:") + what); }
    void Note(const std::string& what) { m_Journal.push_back("ua:" + what); }
    Journal& m_Journal;
    // Not owned, and only stored so that delegate() can hand it back.
    UserAgentDelegate* m_pDelegate = nullptr;
};

// Interfaces as a test sets them; the list is read at every call, like the system's.
class FakeInterfaces final : public Client::NetworkAvailabilityChecker {
public:
    // Ownership is shared so the test can alter the list after handing over this object. The
    // pointer must not be null, as it is dereferenced unchecked.
    explicit FakeInterfaces(std::shared_ptr<std::vector<std::string>> addresses) : m_pAddresses(std::move(addresses)) {}
    // Returns a copy, so a later change by the test shows only in the next call. The optional
    // always holds a value: an empty list means no interfaces, not an unknown state.
    std::optional<std::vector<std::string>> activeNetworkInterfaces() override { return *m_pAddresses; }

private:
    std::shared_ptr<std::vector<std::string>> m_pAddresses;
};

// Every notification posted on the centre, into the same journal: "post:<name>", and "state:<class>"
// for a change of registration state. What the test itself posts through hear() is not recorded.
class NotificationRecorder {
public:
    // The callback captures this and the journal by reference, so both must stay alive at the same
    // address while the observer is registered.
    NotificationRecorder(Client::NotificationCenter& center, Journal& journal)
        : m_Center(center), m_Token(center, center.addObserver("", [this, &journal](const Client::Notification& n) {
              // Compares addresses, not names: a notification of the same name posted by someone
              // else in reaction to hear() is still recorded. This relies on the centre passing on
              // the very object given to post.
              if (m_pHeard == &n)
                  return;
              if (n.name == "kStateMachineStateDidChange") {
                  // The pointer form of any_cast returns null on a type mismatch instead of
                  // throwing. The match is exact, so a pointer stored as a derived state type
                  // would not be recognised and would be journaled as "state:?", as a null state
                  // is.
                  auto* const* state = std::any_cast<Client::RegistrationState*>(&n.object);
                  // The name is copied into the journal now, so the entry stays valid after the
                  // state object is gone.
                  journal.push_back(std::string("state:") + (state && *state ? (*state)->name() : "?"));
              } else {
                  journal.push_back("post:" + n.name);
              }
          }))
    {
    }
    // Posts as the user agent's delegate or the interface would.
    void hear(const std::string& name, Client::UserInfo info = {})
    {
        const Client::Notification n{name, {}, std::move(info)};
        // Must be set before post, so the callback can recognise this notification when it
        // arrives.
        m_pHeard = &n;
        m_Center.post(n);
        // n dies on return, and a later notification could occupy the same address; a stale
        // pointer would then drop it from the journal.
        m_pHeard = nullptr;
    }

private:
    Client::NotificationCenter& m_Center;
    const Client::Notification* m_pHeard = nullptr;
    // Declared last on purpose of order: m_pHeard is already null when the observer is registered,
    // and the token is destroyed before the members its callback reads.
    Client::ObserverToken m_Token;
};

} // namespace ShellTest
