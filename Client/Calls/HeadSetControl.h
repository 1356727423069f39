#pragma once
// The headset-control service: a headset program of the same user watches the calls and drives them
// over the application's session bus. Requests arrive as method calls on one object; call events, the
// login state, call preservation and the selected audio devices go out as signals of the same
// interface. Requests are served only while a headset program is registered and an external audio
// device is in use; end and mute need only the device. Main thread only (the bus pumps on the loop).

#include <functional>
#include <string>
#include <vector>

#include "Client/platform/Notifications.h"
#include "Client/platform/SessionBus.h"
#include "useragent/UserAgentTypes.h"

#include <systemd/sd-bus.h>

class UserAgent;

namespace Client {
class StateMachine;
}

namespace Client::Calls {

// The unique ids of the selected microphone, speaker and ringer; empty for none.
struct SelectedAudioDeviceUIDs {
    std::string microphone, speaker, ringer;
};

// Where the headset service learns which devices are selected.
class ISelectedAudioDevices {
public:
    virtual ~ISelectedAudioDevices() = default;
    virtual SelectedAudioDeviceUIDs selectedDeviceUIDs() const = 0;
};

// The user agent's own device caches.
class UserAgentSelectedAudioDevices final : public ISelectedAudioDevices {
public:
    explicit UserAgentSelectedAudioDevices(UserAgent& agent) : m_Agent(agent) {}
    SelectedAudioDeviceUIDs selectedDeviceUIDs() const override;

private:
    UserAgent& m_Agent;
};

inline constexpr const char* kQZTIncomingCallSession = "kQZTIncomingCallSession";
inline constexpr const char* kQZTOutgoingCallSession = "kQZTOutgoingCallSession";
inline constexpr const char* kQZTEstablishedCallSession = "kQZTEstablishedCallSession";
inline constexpr const char* kQZTCallEnded = "kQZTCallEnded";
inline constexpr const char* kQZTCallUpdated = "kQZTCallUpdated";
inline constexpr const char* kQZTCallHeldEvent = "kQZTCallHeldEvent";
inline constexpr const char* kQZTCallUnheldEvent = "kQZTCallUnheldEvent";
inline constexpr const char* kQZTPhoneMutedEvent = "kQZTPhoneMutedEvent";
inline constexpr const char* kQZTPhoneUnmutedEvent = "kQZTPhoneUnmutedEvent";
inline constexpr const char* kQZTDidRegister = "kQZTDidRegister";
inline constexpr const char* kQZTDidUnRegister = "kQZTDidUnRegister";
inline constexpr const char* kQZTSelectedAudioDevice = "kQZTSelectedAudioDevice";
inline constexpr const char* kQZTCallPreservationMode = "kQZTCallPreservationMode";

inline constexpr const char* callIdKey = "callIdKey";
inline constexpr const char* callerIdKey = "callerIdKey";
inline constexpr const char* stateOfCallKey = "stateOfCallKey";
inline constexpr const char* selectedMicrophoneUID = "selectedMicrophoneUID";
inline constexpr const char* selectedSpeakerUID = "selectedSpeakerUID";
inline constexpr const char* selectedRingerUID = "selectedRingerUID";

inline constexpr const char* ActiveState = "Active";
inline constexpr const char* IncomingState = "Incoming";
inline constexpr const char* OnHoldState = "OnHold";
inline constexpr const char* HoldInProgress = "HoldInProgress";
inline constexpr const char* PreservedState = "Preserved";

// PulseAudio names the built-in sound cards by their PCI address; any other device is external.
inline constexpr const char* kBuiltInAudioDevicePrefix = "pci-";

class HeadSetControl {
public:
    static constexpr const char* networkRegisteredName = "com.kelvane.Orsavel.QZTHeadSetConnection";
    static constexpr const char* kObjectPath = "/com/kelvane/Orsavel/QZTHeadSetConnection";
    static constexpr const char* kInterface = "com.kelvane.Orsavel.KelvaneHeadSetInterface";
    static constexpr const char* kUnknownCallError = "com.kelvane.Orsavel.QZTHeadSetConnection.UnknownCall";

    // connectionStatus values.
    static constexpr int kRegistered = 0;
    static constexpr int kNotRegistered = 1;
    static constexpr int kCallPreservation = 2;
    static constexpr int kNameFailed = 3;

    struct Environment {
        SessionBus* bus = nullptr;
        UserAgent* userAgent = nullptr;
        StateMachine* stateMachine = nullptr;
        NotificationCenter* center = nullptr;
        const ISelectedAudioDevices* devices = nullptr;
        // Looks the number up in the address book before it is dialled; nothing when null.
        std::function<void(AddressOfRecord&)> localizeAddress;
    };

    explicit HeadSetControl(Environment environment);
    ~HeadSetControl();
    HeadSetControl(const HeadSetControl&) = delete;
    HeadSetControl& operator=(const HeadSetControl&) = delete;

    // Serves the object and asks for the bus name; status 3 when either fails. The bus's answer is
    // handled when it comes: the window's thread never waits for it.
    void registerConnectionWithNetwork();

    int connectionStatus() const { return m_nStatus; }
    // The bus has not answered the request for the name yet.
    bool isNamePending() const { return m_pNameRequest != nullptr; }
    bool isKelvaneBriskoRegistered() const;
    // The list as sent: microphone, speaker, ringer, each with its one key or empty.
    std::vector<std::vector<std::pair<std::string, std::string>>> selectedAudioDeviceList() const;
    bool isHeadsetInUse() const;
    // The registered headset program's unique bus name; empty when none is registered.
    const std::string& registeredClient() const { return m_sClient; }

    // The text as a signal carries it: valid UTF-8 without control characters.
    static std::string plainText(const std::string& text);

private:
    static int OnMethod(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnNameRequested(sd_bus_message* m, void* userdata, sd_bus_error* error);
    void NameTaken(bool taken);
    int Handle(sd_bus_message* m, sd_bus_error* error);
    void RegisterConnection(sd_bus_message* m);
    void DeRegisterConnection();
    bool Served(const char* method);
    void ForwardCall(const char* signal, const WJCallRef& call);
    template <class N>
    void ForwardAs(const char* signal)
    {
        Observe<N>([this, signal](const typename N::Payload& p) { ForwardCall(signal, callOf(p)); }, m_CallObservers);
    }
    void ReportSelectedDevices();
    bool Emit(const char* name, const std::function<int(sd_bus_message*)>& append, const std::string& trace);
    int AppendCallRecord(sd_bus_message* m, const WJCallRef& call) const;
    int AppendDeviceList(sd_bus_message* m) const;
    template <class N, class F>
    void Observe(F handler, std::vector<ObserverToken>& into)
    {
        if (m_Env.center)
            into.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }

    Environment m_Env;
    int m_nStatus = kNotRegistered;
    sd_bus_slot* m_pObject = nullptr;
    sd_bus_slot* m_pClientWatch = nullptr;
    sd_bus_slot* m_pNameRequest = nullptr;
    bool m_bNameAsked = false;
    std::string m_sClient;
    std::vector<ObserverToken> m_LoginObservers;
    std::vector<ObserverToken> m_CallObservers;
    std::vector<ObserverToken> m_DeviceObservers;
};

} // namespace Client::Calls
