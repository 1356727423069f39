/*
 * Turns each parsed notification body into bus messages about this endpoint's registration.
 * Subscription handling stays with the CSingleSubscription base, driven by the constant table
 * below; the overrides adjust when a subscription starts, which notifications are taken and how a
 * body is read. OnNotificationBody walks the contacts, drops those of other instances, compares
 * each address with the line's current contact and posts what it finds. A probation with a wait
 * also arms the re-registration timer, the one piece of state this class adds. The helpers at the
 * end reduce instance ids and contact URIs to the plain forms these comparisons need.
 */
#include "manager/msm/RegistrationStateManager.h"

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/msm/MsmTypes.h"
#include "manager/signal/ISignalInterface.h"
#include "message/sipevents/RegistrationStateEvent.h"
#include "message/catalogue/Calls.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
Config::CConfigurationManager* Cfg() { return Config::CConfigurationManager::Instance(); }

constexpr int kTypeRegStateNotification = 803;

// The body of a terminating notification is read as well: it still lists the contacts.
const CSingleSubscriptionPackage kRegistrationState = {
    CRegistrationStateManager::kEventPackage, CRegistrationStateManager::kManagerName,
    Config::eOutboundSubscriptionRequestDuration, 86400, CRegistrationStateManager::kResubscriptionTimerId,
    L"Registration State Resubscription Timer", CRegistrationStateManager::kSubscribeTimerId,
    L"regstate-subscribe-timer", CRegistrationStateManager::kSubscribeGuardSeconds, kTypeRegStateNotification, 2,
    kLogMsm,
    /*failuresAreWarnings=*/false, /*endsOnlyWithLine=*/false, /*readsTerminatingBody=*/true,
    L"Unable to subscribe for registration event package.\n", L"Unable to unsubscribe for regestration event package.\n",
    L"registration state", L"Registration subscription failed. Error code= %d.\n",
    L"A notification with active subscription state and empty body reported. Ignoring the message.\n"};
constexpr int kLoginModeSharedControl = 2;

// The reader's contact words.
enum : int {
    kContactActive = 1,
    kContactTerminated = 2,
    kEventExpired = 5,
    kEventDeactivated = 6,
    kEventProbation = 7,
    kEventUnregistered = 8,
    kEventRejected = 9,
};

// Without a bus instance the message is dropped silently; callers get no sign of it.
void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

// Leaves out empty pieces, so "a;;b;" cut at ";" gives "a" and "b". The delimiter must not be
// empty: start would then never advance and the loop would not end.
std::vector<std::wstring> Split(const std::wstring& text, const std::wstring& delimiter)
{
    std::vector<std::wstring> pieces;
    size_t start = 0;
    // After a trailing delimiter start equals the size: find returns npos, substr gives an empty
    // piece instead of throwing, and the loop ends.
    while (start <= text.size()) {
        size_t at = text.find(delimiter, start);
        std::wstring piece = text.substr(start, at == std::wstring::npos ? std::wstring::npos : at - start);
        if (!piece.empty())
            pieces.push_back(piece);
        if (at == std::wstring::npos)
            break;
        start = at + delimiter.size();
    }
    return pieces;
}

std::wstring Trimmed(const std::wstring& text)
{
    const size_t first = text.find_first_not_of(L" \t\r\n");
    if (first == std::wstring::npos)
        return std::wstring();
    return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// The q value as a number; -1 when missing or not a number.
double QValue(const Utils::CStringW& text)
{
    std::wstring q = Trimmed(static_cast<const wchar_t*>(text));
    if (q.empty())
        return -1;
    wchar_t* end = nullptr;
    double value = std::wcstod(q.c_str(), &end);
    // The whole text must be a number: "0.5x" stops at the x and "abc" moves end nowhere, so both
    // count as no q value.
    if (end == q.c_str() || *end != L'\0')
        return -1;
    return value;
}

} // namespace

CRegistrationStateManager::CRegistrationStateManager(int signalingManagerId)
    : CSingleSubscription(kRegistrationState, signalingManagerId)
{
}

// A timer left running would still report to the queue on behalf of a manager that is gone.
CRegistrationStateManager::~CRegistrationStateManager() { m_ReRegistrationTimer.Cancel(); }

bool CRegistrationStateManager::Initialize(ISignalInterface* signalInterface, int queueId)
{
    return CSubscriptionMgr::Initialize(signalInterface, queueId);
}

// Both halves must hold, so moving the registration state away from registered is enough to make
// this false; the 423 handling below relies on that.
bool CRegistrationStateManager::IsSubscribed() { return GetNumOutboundSubscriptions() > 0 && IsRegistered(); }

bool CRegistrationStateManager::StartSubscription()
{
    if (IsSubscribed())
        return true;
    return CSingleSubscription::StartSubscription();
}

bool CRegistrationStateManager::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    // The base goes first because its result tells whether a retry follows; that result is passed
    // on unchanged.
    const bool retry = CSingleSubscription::OnSignalSubscriptionResponse(event);
    // The base subscribes again at once after a 423; leave "subscribed" so that StartSubscription does
    // not take the refused subscription for a running one and drop the retry.
    if (retry && event->responseCode == 423)
        m_nRegistrationState = eRegistrationRegistering;
    return retry;
}

// A notification without a Subscription-State is read in any state.
bool CRegistrationStateManager::TakesNotification(const Msg::CSignalRemoteNotificationEvent& notification)
{
    return CSingleSubscription::TakesNotification(notification) || notification.state.IsEmpty();
}

bool CRegistrationStateManager::OnNotificationBody(const Msg::CSignalRemoteNotificationEvent&,
                                                   const Utils::CStringW& body)
{
    SipEvents::CRegistrationStateEvent document;
    if (!document.Parse(body)) {
        Log().Error(kLogMsm, L"Unable to parse the Registration notification.\n");
        return false;
    }

    const Utils::CStringW ownContact =
        m_pSignalInterface != nullptr ? m_pSignalInterface->GetCurrentContactAddress() : Utils::CStringW();
    Utils::CStringW ownUuid;
    Utils::CUUID::Get(ownUuid, Utils::CUUID::kInstanceIdForm);
    // The login mode defaults to 1, and a missing configuration manager counts as no shared
    // control.
    const bool sharedControl =
        Cfg() != nullptr && Cfg()->GetIntParameter(Config::eLoginMode, 1) == kLoginModeSharedControl;

    // Set by any contact that passes the instance check, even one that posts nothing; it holds
    // back the closing unregistered report after the loop.
    bool considered = false;
    const auto& contacts = document.m_Registration.m_Contacts;
    for (unsigned int i = 0; i < contacts.GetSize(); ++i) {
        const SipEvents::CRegistrationContact& contact = contacts[i];
        // A contact that names an instance must carry this endpoint's UUID. One without an
        // instance id goes on and is judged by its address alone.
        if (isValidUUIDInstanceID(contact.m_sInstanceId) && GetUUIDFromInstanceID(contact.m_sInstanceId) != ownUuid)
            continue;
        considered = true;
        Msg::CRegistrationStateChangeEvent change;
        // reg-id n belongs to signalling manager n - 1; without one (-1) it goes to all of them (-2).
        change.targetId = contact.m_nRegId == 0 ? m_nSignalingManagerId : contact.m_nRegId - 1;
        const Utils::CStringW address = GetContactStringFromRegContact(contact);
        if (address == ownContact) {
            const double q = QValue(contact.m_sQ);
            // Before the events are read, q 0 or a terminated contact gives state 2, a tiny q such
            // as 0.000001 gives 1, and 0.5 or a missing q (-1) gives 0. Under shared control the
            // tiny q gives 0 as well.
            const bool inactive = !sharedControl && q >= 0 && q < 0.00001;
            bool unregistered = q == 0 || contact.m_nState == kContactTerminated;
            // An event can only add to the unregistered verdict, never clear it; one not listed
            // here leaves the verdict to q and the contact state.
            switch (contact.m_nEvent) {
            case kEventExpired:
            case kEventDeactivated:
            case kEventUnregistered:
                // The bus numbers these events one lower than the reader: expired 5 becomes 4,
                // deactivated 6 becomes 5, unregistered 8 becomes 7.
                change.RegistrationContactEvent = static_cast<Msg::etREGISTRATION_CONTACT_EVENT>(contact.m_nEvent - 1);
                unregistered = true;
                break;
            case kEventProbation:
                change.RegistrationContactEvent = static_cast<Msg::etREGISTRATION_CONTACT_EVENT>(contact.m_nEvent - 1);
                // Without a retry-after (negative) the probation is reported, but it starts no
                // wait and does not by itself make the contact unregistered. A retry-after of 0
                // does both, with the minimum timer value.
                if (contact.m_nRetryAfter >= 0) {
                    unregistered = true;
                    // A repeated notification must not restart a running wait, or each one would
                    // push the next registration further off.
                    if (!m_ReRegistrationTimer.IsRunning()) {
                        InitializeReRegistrationTimer(contact.m_nRetryAfter);
                        StartReRegistrationTimer();
                    }
                }
                break;
            case kEventRejected: unregistered = true; break;
            default: break;
            }
            change.contact = address;
            change.state = static_cast<Msg::etREGISTRATION_STATE>(unregistered ? 2 : (inactive ? 1 : 0));
        } else {
            // A contact at another address matters only while it is active; it is then reported as
            // a sign of multiple contacts, without a state of its own.
            if (contact.m_nState != kContactActive)
                continue;
            change.MultipleContactsRegistered = true;
        }
        // With reg-id 2 the target is 1, so the flag is set only on manager 1; the target -2
        // leaves it false.
        change.ActiveID = change.targetId == m_nSignalingManagerId;
        Post(change);
    }
    // When no listed contact could be this endpoint's, the loop has posted nothing, so the loss of
    // the registration is reported here. For any other document state the absence is not reported.
    if (document.m_nDocumentState == 0 && !considered) {
        Msg::CRegistrationStateChangeEvent change;
        change.targetId = m_nSignalingManagerId;
        change.ActiveID = true;
        change.contact = ownContact;
        change.state = static_cast<Msg::etREGISTRATION_STATE>(2);
        change.RegistrationContactEvent = static_cast<Msg::etREGISTRATION_CONTACT_EVENT>(kEventUnregistered - 1);
        Post(change);
    }
    return true;
}

void CRegistrationStateManager::InitializeReRegistrationTimer(int seconds)
{
    // The timer is cancelled before its settings change, so calling this during a wait replaces
    // that wait. StartReRegistrationTimer has to follow to set it going.
    m_ReRegistrationTimer.Cancel();
    // Widened before multiplying, since seconds times 1000 can exceed an int: 3000000 would give
    // 3000000000.
    const long long period = static_cast<long long>(seconds) * 1000;
    const unsigned int value = period > 0 ? static_cast<unsigned int>(period) : Msg::CTimerMessage::kMinTimerValue;
    m_ReRegistrationTimer.SetInfo(kReRegistrationTimerId, m_nQueueId, value, L"Re-Registration Timer",
                                  m_nSignalingManagerId);
}

void CRegistrationStateManager::StartReRegistrationTimer()
{
    if (!m_ReRegistrationTimer.Post())
        Log().Error(kLogMsm, L"StartReRegistrationTimer(): Timer failed to start.\n");
}

void CRegistrationStateManager::StopReRegistrationTimer()
{
    if (!m_ReRegistrationTimer.Cancel())
        Log().Error(kLogMsm, L"StopReRegistrationTimer(): Timer failed to cancel.\n");
}

void CRegistrationStateManager::GenerateRegistrationProbationWaitCompletedEvent()
{
    Msg::CRegistrationProbationWaitCompletedEvent done;
    Post(done);
}

// "<urn:uuid:1234>" gives "1234": the empty piece before the prefix is dropped and one piece
// remains. "<1234>" gives the same. Text without a closed pair of angle brackets gives an empty
// string.
Utils::CStringW CRegistrationStateManager::GetUUIDFromInstanceID(const Utils::CStringW& value)
{
    const std::wstring text = static_cast<const wchar_t*>(value);
    const size_t open = text.find(L'<');
    const size_t close = open == std::wstring::npos ? std::wstring::npos : text.find(L'>', open + 1);
    if (close == std::wstring::npos)
        return Utils::CStringW();
    const std::wstring bracketed = text.substr(open + 1, close - open - 1);
    const std::vector<std::wstring> pieces = Split(bracketed, L"urn:uuid:");
    if (pieces.size() == 1)
        return pieces[0].c_str();
    // Something stood before the prefix, as in "<x-urn:uuid:1234>"; the UUID is the second piece.
    if (pieces.size() == 2)
        return pieces[1].c_str();
    return bracketed.c_str();
}

Utils::CStringW CRegistrationStateManager::GetContactStringFromRegContact(const SipEvents::CRegistrationContact& contact)
{
    const Utils::CURI uri(contact.m_sURI);
    const std::wstring r = static_cast<const wchar_t*>(uri.GetURIWithoutPrefix());
    if (r.find(L"transport=") == std::wstring::npos)
        return r.c_str();
    const std::vector<std::wstring> pieces = Split(r, L";");
    if (pieces.size() < 2)
        return r.c_str();
    const std::wstring& host = pieces[0];
    if (host.find(L':') != std::wstring::npos)
        return host.c_str();
    for (size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].find(L"transport=") == std::wstring::npos)
            continue;
        const std::wstring transport = Trimmed(pieces[i]);
        if (transport == L"transport=udp" || transport == L"transport=tcp")
            return (host + L":5060").c_str();
        if (transport == L"transport=tls")
            return (host + L":5061").c_str();
        // Any other transport has no default port here, so the address keeps its parameters. The
        // match is case-sensitive: "transport=TCP" ends up here too.
        return r.c_str();
    }
    return r.c_str();
}

} // namespace Control
