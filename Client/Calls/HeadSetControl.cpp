/*
 * Offers call control over D-Bus to a headset program: Handle turns its requests into user agent
 * actions, and Emit sends signals when calls, devices or the login change.
 * registerConnectionWithNetwork exports the object and asks for the bus name; once NameTaken hears
 * that the name is ours, the login is observed too. Call notifications are forwarded only after a
 * client has called registerConnection. Requests that act on calls need an external audio device
 * to be selected, and all of them except end, mute and unmute also need the registered status.
 */
#include "Client/Calls/HeadSetControl.h"

#include <strings.h>

#include <cstring>
#include <map>

#include "Client/platform/DialService.h"
#include "Client/platform/StateMachine.h"
#include "useragent/Calls/AddressOfRecord.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/UserAgent.h"
#include "useragent/WJAudioDevice.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {

constexpr const char* kClass = "HeadSetControl";

// A state without a case here yields the empty text, which still goes out in the call record.
const char* StateText(int state)
{
    switch (state) {
    case WJCall::kStateOnCall: return ActiveState;
    case WJCall::kStateNew: return IncomingState;
    case WJCall::kStateOnHold: return OnHoldState;
    case WJCall::kStateHoldInProgress: return HoldInProgress;
    case WJCall::kStatePreserved: return PreservedState;
    default: return "";
    }
}

// Compares at each start position. The bound i + n <= size keeps the comparison inside the text
// and makes a part longer than the text a miss.
bool ContainsNoCase(const std::string& text, const char* part)
{
    const size_t n = std::strlen(part);
    for (size_t i = 0; i + n <= text.size(); ++i)
        if (::strncasecmp(text.c_str() + i, part, n) == 0)
            return true;
    return false;
}

std::string Method(const char* member) { return std::string(kClass) + "::" + member; }

} // namespace

SelectedAudioDeviceUIDs UserAgentSelectedAudioDevices::selectedDeviceUIDs() const
{
    // A role with no device selected gives an empty UID, which selectedAudioDeviceList turns into
    // an empty entry.
    const auto uid = [](const WJAudioDeviceRef& d) { return d ? d->deviceUID() : std::string(); };
    return {uid(m_Agent.selectedMicrophone()), uid(m_Agent.selectedSpeaker()), uid(m_Agent.selectedRinger())};
}

// Keeps the well-formed UTF-8 of a text and drops control characters, line breaks and NUL
// included. Device UIDs and caller names pass through here because a D-Bus string must be valid
// UTF-8 without NUL.
std::string HeadSetControl::plainText(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        // The lead byte gives the sequence length; a stray continuation byte, or 0xF8 and above,
        // gives 0 and is rejected. For C3 A9 the length is 2, cp starts as 3, and (3 << 6) | 0x29
        // makes 0xE9, "é".
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; ok && k < len; ++k) {
            ok = (s[i + k] & 0xC0) == 0x80;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are not text.
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // C0 AF, for example, decodes to 0x2F, below the minimum of 0x80 for two bytes, and is
        // dropped. Testing ok first keeps a length of 0 from reaching the other checks.
        ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (!ok) {
            // Only one byte is skipped, so good text after a broken sequence survives: in C3 41
            // the C3 goes and the "A" stays.
            ++i;
            continue;
        }
        if (!(cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0)))
            out.append(text, i, len);
        i += len;
    }
    return out;
}

HeadSetControl::HeadSetControl(Environment environment) : m_Env(std::move(environment))
{
    // The devices are reported whenever a selection changes or a device goes.
    if (m_Env.center)
        observeEach<Note::MicrophoneRemoved, Note::SpeakerRemoved, Note::RingerRemoved, Note::MicrophoneSelectionChanged,
                    Note::SpeakerSelectionChanged, Note::RingerSelectionChanged>(*m_Env.center, m_DeviceObservers,
                                                                                  [this] { ReportSelectedDevices(); });
}

HeadSetControl::~HeadSetControl()
{
    // The observers and slots call back into this object, so they are dropped before anything
    // else. sd_bus_slot_unref accepts null, so this also works when registration never ran or
    // failed.
    m_CallObservers.clear();
    m_LoginObservers.clear();
    m_DeviceObservers.clear();
    sd_bus_slot_unref(m_pClientWatch);
    sd_bus_slot_unref(m_pObject);
    sd_bus_slot_unref(m_pNameRequest);
    // Sent after the request, so the bus handles them in that order; nothing waits for its answer.
    if (m_bNameAsked && m_nStatus != kNameFailed && m_Env.bus)
        sd_bus_release_name_async(m_Env.bus->handle(), nullptr, networkRegisteredName, nullptr, nullptr);
}

// The object is exported before the name is requested, so a program that sees the name appear
// finds the methods in place. The request does not block; OnNameRequested receives the answer and
// NameTaken completes the setup. Problems met on the way here end in NameTaken(false), just like a
// refused name.
void HeadSetControl::registerConnectionWithNetwork()
{
// The flag lets sd-bus pass on calls from unprivileged callers; Handle then checks for itself that
// the caller is the same user.
#define HEADSET_METHOD(name, in, out) SD_BUS_METHOD(name, in, out, &HeadSetControl::OnMethod, SD_BUS_VTABLE_UNPRIVILEGED)
    // The methods, each an entry of the one dispatcher (Handle).
    static const sd_bus_vtable kVTable[] = {
        SD_BUS_VTABLE_START(0),
        HEADSET_METHOD("isKelvaneBriskoRegistered", "", "b"),
        HEADSET_METHOD("registerConnection", "", ""),
        HEADSET_METHOD("deRegisterConnection", "", ""),
        HEADSET_METHOD("findActiveCallIds", "", "aa{sv}"),
        HEADSET_METHOD("makeAudioCall", "s", ""),
        HEADSET_METHOD("makeVideoCall", "s", ""),
        HEADSET_METHOD("answerCallWithAudio", "i", ""),
        HEADSET_METHOD("answerCallWithVideo", "i", ""),
        HEADSET_METHOD("endCallWithId", "i", ""),
        HEADSET_METHOD("holdCallWithId", "i", ""),
        HEADSET_METHOD("resumeCallWithId", "i", ""),
        HEADSET_METHOD("muteCallWithId", "i", ""),
        HEADSET_METHOD("unMuteCallWithId", "i", ""),
        HEADSET_METHOD("pauseVideoOfCallWithId", "i", ""),
        HEADSET_METHOD("unPauseVideoOfCallWithId", "i", ""),
        HEADSET_METHOD("escalateCallToVideo", "i", ""),
        HEADSET_METHOD("deEscalateCallToAudio", "i", ""),
        HEADSET_METHOD("sendDTMFForCallWithId", "ii", ""),
        HEADSET_METHOD("selectedAudioDevices", "", "aa{ss}"),
        SD_BUS_SIGNAL("kQZTIncomingCallSession", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTOutgoingCallSession", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTEstablishedCallSession", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTCallEnded", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTCallUpdated", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTCallHeldEvent", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTCallUnheldEvent", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTPhoneMutedEvent", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTPhoneUnmutedEvent", "a{sv}", 0),
        SD_BUS_SIGNAL("kQZTDidRegister", "", 0),
        SD_BUS_SIGNAL("kQZTDidUnRegister", "", 0),
        SD_BUS_SIGNAL("kQZTCallPreservationMode", "", 0),
        SD_BUS_SIGNAL("kQZTSelectedAudioDevice", "aa{ss}", 0),
        SD_BUS_VTABLE_END,
    };

#undef HEADSET_METHOD
    // Handle uses the user agent without a null test, so the object must not be exported unless
    // there is one.
    bool ok = m_Env.bus && m_Env.userAgent && m_Env.stateMachine;
    if (ok && sd_bus_add_object_vtable(m_Env.bus->handle(), &m_pObject, kObjectPath, kInterface, kVTable, this) < 0) {
        m_pObject = nullptr;
        ok = false;
    }
    ok = ok && sd_bus_request_name_async(m_Env.bus->handle(), &m_pNameRequest, networkRegisteredName, 0,
                                         &HeadSetControl::OnNameRequested, this) >= 0;
    if (!ok) {
        m_pNameRequest = nullptr;
        NameTaken(false);
        return;
    }
    // Set only once the request is on its way. The destructor relies on it to release the name,
    // even when the answer has not arrived yet.
    m_bNameAsked = true;
}

int HeadSetControl::OnNameRequested(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<HeadSetControl*>(userdata);
    // sd_bus_slot_unref returns null, so this both drops the slot and clears the member, and the
    // destructor will not drop it again.
    self->m_pNameRequest = sd_bus_slot_unref(self->m_pNameRequest);
    // Anything but a primary ownership (an error, a place in the queue) is a name not taken.
    uint32_t answer = 0;
    // In the D-Bus protocol, RequestName answers 1 to a new primary owner and 4 to a program that
    // already owns the name. The other answers, 2 for queued and 3 for a name held elsewhere,
    // count as failure, as does a reply that cannot be read.
    const bool taken = !sd_bus_message_is_method_error(m, nullptr) && sd_bus_message_read(m, "u", &answer) > 0 &&
                       (answer == 1 || answer == 4);
    self->NameTaken(taken);
    return 0;
}

void HeadSetControl::NameTaken(bool taken)
{
    if (!taken) {
        // Must come before the status becomes kNameFailed, because DeRegisterConnection returns
        // early in that state and would leave the observers and the client watch in place.
        DeRegisterConnection();
        sd_bus_slot_unref(m_pObject);
        m_pObject = nullptr;
        m_nStatus = kNameFailed;
        WJCoreLogger::logErrorInMethod(Method("registerConnectionWithNetwork").c_str(), "Error Registering Name: %s",
                                       networkRegisteredName);
        return;
    }
    // The devices are announced before the registration signal. Both are broadcast whether or not
    // a headset client has registered.
    Observe<Note::UserDidConnect>([this] {
        ReportSelectedDevices();
        Emit(kQZTDidRegister, nullptr, "");
    }, m_LoginObservers);
    // The registration ends first, yet the signal still goes out: Emit asks only for an exported
    // object and a name that has not failed, not for a registered client.
    Observe<Note::UserDidDisconnect>([this] {
        DeRegisterConnection();
        Emit(kQZTDidUnRegister, nullptr, "");
    }, m_LoginObservers);
    // Only the status changes here. The call observers and the client watch stay, so call signals
    // keep flowing, while Served refuses requests until the client registers again.
    Observe<Note::UserDidEnterCallPreservation>([this] {
        m_nStatus = kCallPreservation;
        Emit(kQZTCallPreservationMode, nullptr, "");
    }, m_LoginObservers);
    WJCoreLogger::logTraceInMethod(Method("registerConnectionWithNetwork").c_str(), "APP registered connection with name: %s",
                                   networkRegisteredName);
}

bool HeadSetControl::isKelvaneBriskoRegistered() const { return m_Env.stateMachine && m_Env.stateMachine->isConnected(); }

// The list has three entries in fixed order: microphone, speaker, ringer. A role without a device
// keeps its place as an empty entry, so with no ringer selected the result is {microphone},
// {speaker}, {}. Without a device source all three are empty.
std::vector<std::vector<std::pair<std::string, std::string>>> HeadSetControl::selectedAudioDeviceList() const
{
    const SelectedAudioDeviceUIDs uids = m_Env.devices ? m_Env.devices->selectedDeviceUIDs() : SelectedAudioDeviceUIDs{};
    std::vector<std::vector<std::pair<std::string, std::string>>> list(3);
    const std::pair<const char*, const std::string*> roles[] = {
        {selectedMicrophoneUID, &uids.microphone}, {selectedSpeakerUID, &uids.speaker}, {selectedRingerUID, &uids.ringer}};
    std::string trace;
    for (size_t i = 0; i < 3; ++i) {
        if (!roles[i].second->empty())
            list[i].emplace_back(roles[i].first, plainText(*roles[i].second));
        trace += (i ? ", {" : "{") + (list[i].empty() ? std::string() : list[i][0].first + " = " + list[i][0].second) + "}";
    }
    WJCoreLogger::logTraceInMethod(Method("selectedAudioDevices").c_str(),
                                   "Sending selected audio device UIDs to downstream process: (%s)", trace.c_str());
    return list;
}

// One external device is enough: a built-in speaker beside an external microphone still gives
// true. Roles without a device are not counted, so with nothing selected the result is false. The
// list is built afresh on each call, so a changed selection takes effect at the next request.
bool HeadSetControl::isHeadsetInUse() const
{
    for (const auto& entry : selectedAudioDeviceList())
        for (const auto& [key, uid] : entry)
            if (!ContainsNoCase(uid, kBuiltInAudioDevicePrefix))
                return true;
    return false;
}

// The gate for requests that need both a registered client and an external device. The device
// check runs even when the status already rules the request out, so that the log shows both
// values.
bool HeadSetControl::Served(const char* method)
{
    const bool inUse = isHeadsetInUse();
    if (m_nStatus == kRegistered && inUse)
        return true;
    const std::string name = Method(method);
    WJCoreLogger::logTraceInMethod(name.c_str(), "Unable to handle request - %s ", name.c_str());
    WJCoreLogger::logTraceInMethod(name.c_str(), "Connection Status: %d HeadSetInUse: %d", m_nStatus, inUse ? 1 : 0);
    return false;
}

void HeadSetControl::RegisterConnection(sd_bus_message* m)
{
    // An existing registration is kept: a second program asking meanwhile does not replace
    // m_sClient. The request is also ignored while the user is not connected. In both cases the
    // caller gets the same empty reply as on success.
    if (m_nStatus == kRegistered || !isKelvaneBriskoRegistered())
        return;
    const std::string method = Method("registerConnection");
    // On a message bus the sender is the connection's unique name, such as ":1.42". It lasts as
    // long as that connection, which makes it the right name to watch for the client's departure.
    const char* sender = sd_bus_message_get_sender(m);
    m_sClient = sender ? sender : "";
    // The headset program leaving the bus ends its registration, as a dead connection did.
    sd_bus_slot_unref(m_pClientWatch);
    m_pClientWatch = nullptr;
    // The match covers ownership changes of all names on the bus; OnNameOwnerChanged picks out the
    // client's.
    if (!m_sClient.empty())
        sd_bus_match_signal_async(m_Env.bus->handle(), &m_pClientWatch, "org.freedesktop.DBus",
                                  "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameOwnerChanged",
                                  &HeadSetControl::OnNameOwnerChanged, nullptr, this);
    // The call notifications stay observed through call preservation; a second registration
    // after it does not observe them twice.
    // From the user agent's call notifications to the signals the headset program hears.
    if (m_CallObservers.empty()) {
        ForwardAs<Note::CallIncoming>(kQZTIncomingCallSession);
        ForwardAs<Note::CallInitiated>(kQZTOutgoingCallSession);
        ForwardAs<Note::CallEstablished>(kQZTEstablishedCallSession);
        ForwardAs<Note::CallEnded>(kQZTCallEnded);
        ForwardAs<Note::CallUpdated>(kQZTCallUpdated);
        ForwardAs<Note::CallOnHold>(kQZTCallHeldEvent);
        ForwardAs<Note::CallResume>(kQZTCallUnheldEvent);
        ForwardAs<Note::CallAudioMuted>(kQZTPhoneMutedEvent);
        ForwardAs<Note::CallAudioUnMuted>(kQZTPhoneUnmutedEvent);
    }
    m_nStatus = kRegistered;
    WJCoreLogger::logTraceInMethod(method.c_str(), "Remote HeadSet Service Registered.");
}

// Shared by the client's request, the user's disconnect, the client leaving the bus and a failed
// name. It may be called repeatedly, since without a registration to undo it returns at once. From
// call preservation it does the full cleanup, as the observers are still there.
void HeadSetControl::DeRegisterConnection()
{
    if (m_nStatus == kNotRegistered || m_nStatus == kNameFailed)
        return;
    m_CallObservers.clear();
    sd_bus_slot_unref(m_pClientWatch);
    m_pClientWatch = nullptr;
    m_sClient.clear();
    m_nStatus = kNotRegistered;
    WJCoreLogger::logTraceInMethod(Method("deRegisterConnection").c_str(), "Remote HeadSet Service UnRegistered.");
}

int HeadSetControl::OnNameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*)
{
    auto* self = static_cast<HeadSetControl*>(userdata);
    const char *name = nullptr, *from = nullptr, *to = nullptr;
    // The message carries the name, its old owner and its new owner. Only an empty new owner means
    // the client has left: (":1.42", ":1.42", "") ends the registration of ":1.42", while a change
    // to any other name is ignored.
    if (sd_bus_message_read(m, "sss", &name, &from, &to) < 0 || !name || self->m_sClient != name || (to && *to))
        return 0;
    WJCoreLogger::logErrorInMethod(Method("connectionDidDie").c_str(), "notification : NSConnectionDidDie %s", name);
    self->DeRegisterConnection();
    return 0;
}

// Builds and sends one signal; append writes its arguments and is null for signals that have none.
// No destination is set, so the signal reaches whichever programs on the bus listen for it. The
// result r carries the first failure past the remaining steps to the log line.
bool HeadSetControl::Emit(const char* name, const std::function<int(sd_bus_message*)>& append, const std::string& trace)
{
    if (m_nStatus == kNameFailed || !m_pObject)
        return false;
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_signal(m_Env.bus->handle(), &m, kObjectPath, kInterface, name);
    if (r >= 0 && append)
        r = append(m);
    if (r >= 0)
        r = sd_bus_send(m_Env.bus->handle(), m, nullptr);
    // Also reached when the message could not be created; sd-bus accepts null here.
    sd_bus_message_unref(m);
    if (r < 0) {
        WJCoreLogger::logErrorInMethod(Method("post").c_str(), "Could not send %s to the headset service: %d", name, r);
        return false;
    }
    WJCoreLogger::logTraceInMethod(Method("post").c_str(), "Posted message - %s - to Headset service with info : \n%s", name,
                                   trace.c_str());
    return true;
}

// Writes one a{sv} record. A null call gives an empty dictionary, because the container is opened
// and closed all the same, so the message keeps its declared signature. The caller entry is left
// out when there is no address or the cleaned name is empty; the id and the state are written for
// every call.
int HeadSetControl::AppendCallRecord(sd_bus_message* m, const WJCallRef& call) const
{
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    if (r >= 0 && call) {
        r = sd_bus_message_append(m, "{sv}", callIdKey, "i", int32_t(call->callId()));
        const std::string name = call->remoteAddress() ? plainText(call->remoteAddress()->displayName()) : std::string();
        if (r >= 0 && !name.empty())
            r = sd_bus_message_append(m, "{sv}", callerIdKey, "s", name.c_str());
        if (r >= 0)
            r = sd_bus_message_append(m, "{sv}", stateOfCallKey, "s", StateText(call->stateCall()));
    }
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// Writes the three entries as aa{ss}, the empty ones included, for both the method reply and the
// signal. Once r is negative the later steps are skipped, so the first error is the one returned.
int HeadSetControl::AppendDeviceList(sd_bus_message* m) const
{
    int r = sd_bus_message_open_container(m, 'a', "a{ss}");
    for (const auto& entry : selectedAudioDeviceList()) {
        if (r >= 0)
            r = sd_bus_message_open_container(m, 'a', "{ss}");
        for (const auto& [key, uid] : entry)
            if (r >= 0)
                r = sd_bus_message_append(m, "{ss}", key.c_str(), uid.c_str());
        if (r >= 0)
            r = sd_bus_message_close_container(m);
    }
    return r >= 0 ? sd_bus_message_close_container(m) : r;
}

// The trace holds only the call's id; the caller's name and the state go into the signal but not
// into this log text.
void HeadSetControl::ForwardCall(const char* signal, const WJCallRef& target)
{
    std::string trace;
    if (target)
        trace = std::string("{ callIdKey = ") + std::to_string(target->callId()) + "; }";
    Emit(signal, [this, target](sd_bus_message* m) { return AppendCallRecord(m, target); }, trace);
}

// Quiet until the user is connected, so device changes before login are not announced; the connect
// notification reports the selection then.
void HeadSetControl::ReportSelectedDevices()
{
    if (!isKelvaneBriskoRegistered())
        return;
    WJCoreLogger::logTraceInMethod(Method("reportSelectedDevices").c_str(), "Notify downstream process about active audio devices.");
    Emit(kQZTSelectedAudioDevice, [this](sd_bus_message* m) { return AppendDeviceList(m); }, "selected devices");
}

int HeadSetControl::OnMethod(sd_bus_message* m, void* userdata, sd_bus_error* error)
{
    return static_cast<HeadSetControl*>(userdata)->Handle(m, error);
}

// Sorts requests by what they need: the status, registration and list methods come first, then
// dialling, then those that name a call. Malformed arguments and unknown calls get an error, but a
// request refused because of the registration, the device or the call's state is only logged or
// skipped and gets the normal empty reply. A client must follow the signals to learn whether
// something happened.
int HeadSetControl::Handle(sd_bus_message* m, sd_bus_error* error)
{
    const std::string member = sd_bus_message_get_member(m) ? sd_bus_message_get_member(m) : "";
    const std::string method = Method(member.c_str());
    if (!SessionBus::isFromThisUser(m)) {
        WJCoreLogger::logWarnInMethod(method.c_str(), "Headset request refused: caller is not this user");
        return sd_bus_error_set(error, SD_BUS_ERROR_ACCESS_DENIED, "Only the user's own programs may drive calls");
    }
    UserAgent& agent = *m_Env.userAgent;

    // sd-bus takes a D-Bus boolean as an int in its variable arguments, hence the conversion.
    if (member == "isKelvaneBriskoRegistered")
        return sd_bus_reply_method_return(m, "b", int(isKelvaneBriskoRegistered()));
    if (member == "registerConnection") {
        RegisterConnection(m);
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "deRegisterConnection") {
        DeRegisterConnection();
        return sd_bus_reply_method_return(m, "");
    }
    if (member == "findActiveCallIds" || member == "selectedAudioDevices") {
        sd_bus_message* reply = nullptr;
        int r = sd_bus_message_new_method_return(m, &reply);
        if (r >= 0 && member == "selectedAudioDevices")
            r = AppendDeviceList(reply);
        else if (r >= 0) {
            r = sd_bus_message_open_container(reply, 'a', "a{sv}");
            // Null calls are skipped here, since AppendCallRecord would add an empty record for
            // each.
            for (const WJCallRef& call : agent.presentCallsList())
                if (r >= 0 && call)
                    r = AppendCallRecord(reply, call);
            if (r >= 0)
                r = sd_bus_message_close_container(reply);
        }
        // With a null bus, sd_bus_send uses the one the message belongs to, here the connection
        // the request came in on.
        if (r >= 0)
            r = sd_bus_send(nullptr, reply, nullptr);
        sd_bus_message_unref(reply);
        return r;
    }
    if (member == "makeAudioCall" || member == "makeVideoCall") {
        const char* text = nullptr;
        int r = sd_bus_message_read(m, "s", &text);
        if (r < 0)
            return r;
        // Copied because the text read belongs to the message. It is checked before Served, so a
        // bad number gets an error even when no headset is registered.
        const std::string number = text;
        // Checked before anything else, as the dial requests are.
        if (!DialService::isAcceptableNumber(number)) {
            WJCoreLogger::logWarnInMethod(method.c_str(), "Headset request refused: %zu bytes are not a dial string",
                                          number.size());
            return sd_bus_error_set(error, SD_BUS_ERROR_INVALID_ARGS, "Not a phone number or address");
        }
        if (!Served(member.c_str()))
            return sd_bus_reply_method_return(m, "");
        const bool video = member == "makeVideoCall";
        WJCoreLogger::logTraceInMethod(method.c_str(), video ? "Downstream process request to make video call to: %s"
                                                             : "Downstream process request to make audio call to: %s",
                                       number.c_str());
        AddressOfRecordRef address = AddressOfRecord::addressOfRecordWithExtension(number, number);
        if (m_Env.localizeAddress)
            m_Env.localizeAddress(*address);
        if (video)
            agent.placeVideoCallWithAddress(address, true);
        else
            agent.placeAudioCallWithAddress(address, true);
        return sd_bus_reply_method_return(m, "");
    }

    // Every other method names a call.
    int32_t digit = 0, callId = 0;
    const bool dtmf = member == "sendDTMFForCallWithId";
    // The DTMF method takes the digit before the call id: (11, 42) asks for "#" on call 42. The
    // other methods carry the id alone.
    int r = dtmf ? sd_bus_message_read(m, "ii", &digit, &callId) : sd_bus_message_read(m, "i", &callId);
    if (r < 0)
        return r;
    // These are the keypad codes: 0 to 9 for the digits, 10 for "*" and 11 for "#". The keypad's
    // 12 for "+" is not accepted here.
    if (dtmf && (digit < 0 || digit > 11))
        return sd_bus_error_setf(error, SD_BUS_ERROR_INVALID_ARGS, "Digit code %d is not 0 to 11", int(digit));
    const WJCallRef call = agent.lookupExpectedCallWithId(callId);
    if (!call)
        return sd_bus_error_setf(error, kUnknownCallError, "No call with id %d", int(callId));
    const char* m_ = method.c_str();

    if (dtmf) {
        // The digit goes to the call that is on; the id only decides whether to act.
        if (Served(member.c_str()) && call->stateCall() == WJCall::kStateOnCall)
            agent.digitPressed(digit);
        return sd_bus_reply_method_return(m, "");
    }
    // The requests on one call: the state the call must be in (-1 any), the line logged as it acts,
    // and for end and mute, which need only an external device, the line of their refusal.
    struct CallRequest {
        const char* member;
        int state;
        const char* line;
        void (UserAgent::*act)(const WJCallRef&);
        const char* refusal;
    };
    static const CallRequest kRequests[] = {
        {"answerCallWithAudio", WJCall::kStateNew, "Downstream process request to answer callId: %d with audio",
         &UserAgent::answerCallWithAudio, nullptr},
        {"answerCallWithVideo", WJCall::kStateNew, "Downstream process request to answer callId: %d with video",
         &UserAgent::answerCallWithVideo, nullptr},
        {"endCallWithId", -1, "Downstream process request to end callId: %d", &UserAgent::endCall,
         "Cannot end call. Headset not active device."},
        {"holdCallWithId", WJCall::kStateOnCall, "Downstream process request to hold callId: %d", &UserAgent::holdCall,
         nullptr},
        {"resumeCallWithId", WJCall::kStateOnHold, "Downstream process request to resume callId: %d",
         &UserAgent::resumeCall, nullptr},
        {"muteCallWithId", -1, "Downstream process request to mute callId: %d", &UserAgent::muteAudio,
         "Cannot mute call. Headset not active device"},
        {"unMuteCallWithId", -1, "Downstream process request to unmute callId: %d", &UserAgent::unmuteAudio,
         "Cannot UnMute call. Headset not active device"},
        {"pauseVideoOfCallWithId", -1, "Downstream process request to pause video of callId: %d", &UserAgent::pauseVideo,
         nullptr},
        {"unPauseVideoOfCallWithId", -1, "Downstream process request to unpause video of callId: %d",
         &UserAgent::unPauseVideo, nullptr},
        {"escalateCallToVideo", -1, "Downstream process request to escalate callId: %d to video",
         &UserAgent::escalateCalltoVideo, nullptr},
        {"deEscalateCallToAudio", -1, "Downstream process request to de-escalate callId: %d to audio",
         &UserAgent::deEscalateCalltoAudio, nullptr},
    };
    for (const CallRequest& request : kRequests) {
        if (member != request.member)
            continue;
        // The refusal text also selects the rule. Rows that have one skip Served, so a call can
        // still be ended, muted or unmuted when no client is registered, provided an external
        // device is selected.
        if (request.refusal && !isHeadsetInUse()) {
            WJCoreLogger::logTraceInMethod(m_, "%s", request.refusal);
            break;
        }
        if (!request.refusal && !Served(request.member))
            break;
        // A request that does not fit the call's state does nothing: holdCallWithId on a call
        // already on hold finds kStateOnHold instead of kStateOnCall and stops here. Rows with -1
        // leave the state to the user agent.
        if (request.state >= 0 && call->stateCall() != request.state)
            break;
        // Each line in the table is a format with exactly one %d, for the call id; a new row must
        // keep to that.
        WJCoreLogger::logTraceInMethod(m_, request.line, int(callId));
        (agent.*request.act)(call);
        break;
    }
    return sd_bus_reply_method_return(m, "");
}

} // namespace Client::Calls
