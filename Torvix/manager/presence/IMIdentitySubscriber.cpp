/*
 * Turns presence notifications into pairs of SIP and XMPP address for the identity observer.
 * OnSignalNotification checks the message and calls ReadIdentities, which picks the single-user or
 * the resource-list reader by the sender's address. The list reader keeps the list's content ids
 * and URIs in m_arrResourceUris, which outlives the notification, and uses them to give later
 * presence parts their SIP address. Initialize has to come first, since it sets the signal
 * interface that StartSubscription needs and the observer without which no document is read. The
 * subscription itself is requested once and not tracked.
 */
#include "manager/presence/IMIdentitySubscriber.h"

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/signal/ISignalInterface.h"
#include "message/sipevents/RichPresenceEvent.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text) { return text.GetBuffer() ? text.GetBuffer() : L""; }
// May be null, so each caller tests it and has a fallback value.
Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

// The text after the first occurrence of a marker; empty when the marker is absent.
Utils::CStringW After(const Utils::CStringW& text, const wchar_t* marker)
{
    const int at = text.Find(marker);
    if (at < 0)
        return Utils::CStringW();
    // Right takes the start index, here just past the marker: for "pres:bob@host" and ":" the
    // marker is at 4 and the result, "bob@host", starts at 5.
    return text.Right(static_cast<unsigned int>(at + static_cast<int>(wcslen(marker))));
}

bool IsEnterpriseIM(const SipEvents::CPresenceTuple& tuple) { return tuple.m_strClass == L"Enterprise IM"; }

// "xmpp" followed by the text after "pres" of the entity: the usual "pres:user@host" gives
// "xmpp:user@host".
Utils::CStringW FromEntity(const Utils::CStringW& entity)
{
    Utils::CStringW address(L"xmpp");
    // The colon is not added here but comes along from the entity; an entity without "pres"
    // therefore leaves "xmpp" alone.
    address += After(entity, L"pres");
    return address;
}

} // namespace

// Passes the same subsystem id as CPresenceListSubscriber. Both pointers stay null until
// Initialize, and the methods that use them test for that.
CIMIdentitySubscriber::CIMIdentitySubscriber(IPresenceSubsystemObserver* observer, int signalingManagerId)
    : CBasePresenceSubscriber(ePresenceSubsystemList, observer, signalingManagerId),
      m_strPackage(L"presence"),
      m_pSignal(nullptr),
      m_pIdentityObserver(nullptr)
{
}

CIMIdentitySubscriber::~CIMIdentitySubscriber() { m_arrResourceUris.RemoveAll(); }

bool CIMIdentitySubscriber::Initialize(ISignalInterface* signalInterface, int queueId,
                                       InstantMsg::IInstantMsgIdentityObserver* observer)
{
    // The base goes first; if it fails, neither pointer is set, and StartSubscription then reports
    // failure.
    if (!CSubscriptionMgr::Initialize(signalInterface, queueId))
        return false;
    m_pSignal = signalInterface;
    m_pIdentityObserver = observer;
    return true;
}

bool CIMIdentitySubscriber::StartSubscription(Utils::CStringW userId)
{
    Log().Debug(kPresenceLogCategory, L"StartSubscription(). Subscription IM Identity.\n");
    // This is the URI of the logged-in user, whereas the request below goes to the address of the
    // user being watched.
    m_strSubscriptionURI = Settings() ? Settings()->GetCurrentUserSIPURI() : Utils::CStringW();
    Utils::CStringW server = Settings() ? Settings()->GetStringParameter(Config::ePresenceServerInUse, L"0.0.0.0")
                                        : Utils::CStringW(L"0.0.0.0");
    Utils::CURI user(userId);
    Utils::CStringW target;
    target.Format(L"%ls@%ls", Text(user.GetHandle()), Text(server == L"0.0.0.0" ? user.GetDomain() : server));
    // The line id ends with this call. Nothing later refers to the subscription:
    // RefreshSubscription and EndSubscription return true without sending a request.
    unsigned int line = 0;
    // A missing signal interface counts as result 1, so it takes the same error path as a refused
    // request.
    int result = m_pSignal != nullptr ? m_pSignal->StartSubscription(target, m_strPackage, kDuration, line) : 1;
    if (result != 0)
        Log().Error(kPresenceLogCategory, L"Start: Unable to subscribe for presence package.\n");
    return result == 0;
}

// The answer is only logged. A refusal changes no state and starts no retry, and the result is
// true even for a null event.
bool CIMIdentitySubscriber::OnSignalSubscriptionResponse(Msg::CSignalSubscribeResponseEvent* event)
{
    if (event != nullptr)
        Log().Debug(kPresenceLogCategory,
                    L"OnSignalSubscriptionResponse(line set name= %ls, line number= %d, response code= %d, expires= %d, "
                    L"reason= %ls).\n",
                    Text(event->lineSetName), event->lineId, event->responseCode, event->expires, Text(event->reason));
    return true;
}

bool CIMIdentitySubscriber::OnSignalNotification(Msg::CBaseMessage* message)
{
    // False means that the message is not of a kind taken here; once the type fits, the result is
    // true even if nothing could be read.
    if (message == nullptr || (message->messageType != 791 && message->messageType != 792))
        return false;
    // The number alone does not prove the class of the object, so the cast is checked as well.
    auto* event = dynamic_cast<Msg::CSignalRemoteNotificationEvent*>(message);
    if (event == nullptr)
        return false;
    Log().Debug(kPresenceLogCategory, L"OnSignalNotification(): Number of presence attachments= %d, state = %ls.\n",
                static_cast<int>(event->attachments.GetSize()), Text(event->state));
    if (event->attachments.GetSize() == 0) {
        Log().Debug(kPresenceLogCategory, L"IMIdentitySubscriber::OnSignalPresenceNotification: No attachment is available.\n");
        return true;
    }
    // Nothing takes the pairs without an observer: the documents are not read a second time.
    if (m_pIdentityObserver == nullptr)
        return true;
    // Also refreshes m_arrResourceUris when a list arrives, which therefore does not happen
    // without an observer. The observer is called only when at least one pair was found.
    Utils::CArray<InstantMsg::CSIPXMPPAddress> identities = ReadIdentities(*event);
    if (identities.GetSize() > 0)
        m_pIdentityObserver->OnIMIdentitiesUpdated(identities);
    return true;
}

Utils::CArray<InstantMsg::CSIPXMPPAddress>
CIMIdentitySubscriber::ReadIdentities(const Msg::CSignalRemoteNotificationEvent& event)
{
    Utils::CArray<InstantMsg::CSIPXMPPAddress> identities;
    // CPresenceListSubscriber subscribes to an address of the form "list-user@host" when the proxy
    // environment is 2; notifications for it carry this mark.
    if (event.from.Find(L"list-") >= 0) {
        Log().Debug(kPresenceLogCategory, L"This is a resource list notification.Return...\n");
        ReadResourceList(event, identities);
    } else {
        ReadSingleUser(event, identities);
    }
    return identities;
}

void CIMIdentitySubscriber::ReadSingleUser(const Msg::CSignalRemoteNotificationEvent& event,
                                           Utils::CArray<InstantMsg::CSIPXMPPAddress>& identities)
{
    const Utils::CArray<Utils::CStringW> parts = BodyParts(event.attachments);
    for (unsigned int i = 0; i < parts.GetSize(); ++i) {
        const Utils::CStringW& part = parts[i];
        Log().Debug(kPresenceLogCategory, L"OnSignalPresenceNotification: Attachment[%d]= \n{\n\t%ls\n}.\n",
                    static_cast<int>(i), Text(part));
        // A new document for each part, so no tuple of one part can show up in the next.
        SipEvents::CRichPresenceEvent document;
        document.ParseXML(DocumentOfPart(part));
        const int count = document.GetNoOfTuples();
        InstantMsg::CSIPXMPPAddress pair;
        // The SIP address comes from the sender of the notification, not from the document.
        pair.m_strSipAddress = event.from;
        // Without tuples the entity alone has to do: "pres:bob@host" gives "xmpp:bob@host". If
        // nothing follows a colon, the part yields no pair.
        if (count == 0) {
            const Utils::CStringW rest = After(document.m_strEntity, L":");
            if (rest.IsEmpty())
                continue;
            pair.m_strXmppAddress = L"xmpp:";
            pair.m_strXmppAddress += rest;
        } else if (count == 1) {
            // The contact is used only if the tuple has the Enterprise IM class and the contact
            // mentions xmpp; otherwise the address is derived from the entity.
            const SipEvents::CPresenceTuple tuple = document.GetPresenceTuple(0);
            pair.m_strXmppAddress = IsEnterpriseIM(tuple) && tuple.m_strContact.Find(L"xmpp") >= 0
                                        ? tuple.m_strContact
                                        : FromEntity(document.m_strEntity);
        } else {
            // One Enterprise IM tuple anywhere is enough to open the choice by priority below;
            // without one the address from the entity stands.
            bool anyEnterprise = false;
            for (int t = 0; t < count; ++t)
                anyEnterprise = anyEnterprise || IsEnterpriseIM(document.GetPresenceTuple(t));
            pair.m_strXmppAddress = FromEntity(document.m_strEntity);
            if (anyEnterprise) {
                SipEvents::CPresenceTuple chosen = document.GetPresenceTuple(0);
                for (int t = 1; t < count; ++t) {
                    const SipEvents::CPresenceTuple tuple = document.GetPresenceTuple(t);
                    // On equal priority the later tuple wins: 0.5, 0.8, 0.8 selects the third.
                    if (tuple.m_fPriority >= chosen.m_fPriority)
                        chosen = tuple;
                }
                // If the chosen contact holds no "xmpp:" address, the one from the entity remains
                // in the pair.
                if (chosen.m_strContact.Find(L"xmpp:") >= 0)
                    pair.m_strXmppAddress = chosen.m_strContact;
            }
        }
        identities.Add(pair);
    }
}

void CIMIdentitySubscriber::ReadResourceList(const Msg::CSignalRemoteNotificationEvent& event,
                                             Utils::CArray<InstantMsg::CSIPXMPPAddress>& identities)
{
    const int environment = Settings() ? Settings()->GetIntParameter(Config::ePrimaryProxyEnvironment, 0) : 0;
    SipEvents::CRichPresenceEvent document;
    const Utils::CArray<Utils::CStringW> parts = BodyParts(event.attachments);
    for (unsigned int i = 0; i < parts.GetSize(); ++i) {
        const Utils::CStringW& part = parts[i];
        Log().Debug(kPresenceLogCategory, L"OnSignalPresenceListNotification: Attachment[%d]= \n{\n\t%ls\n}.\n",
                    static_cast<int>(i), Text(part));
        const bool rlmi = part.Find(L"rlmi+xml") >= 0;
        // Parts of another kind are passed over, and in a proxy environment other than 2 so is
        // every part, which leaves the result empty.
        if ((!rlmi && part.Find(L"xpidf.dtd") < 0 && part.Find(L"pidf+xml") < 0) || environment != 2)
            continue;
        if (rlmi) {
            document.ParseRlmiXML(DocumentOfPart(part));
            // The resources of the list name the presence parts that follow by their content id.
            m_arrResourceUris.RemoveAll();
            for (unsigned int r = 0; r < document.m_arrResources.GetSize(); ++r) {
                ResourceUriInfo info;
                info.m_strCid = document.m_arrResources[r].m_strCid;
                info.m_strUri = document.m_arrResources[r].m_strUri;
                // A part without a Content-ID header leaves its cid empty; a stored entry with an
                // empty id would match it and lend it a wrong SIP address.
                if (!info.m_strCid.IsEmpty())
                    m_arrResourceUris.Add(info);
            }
            continue;
        }
        Utils::CStringW cid;
        // Header names are not case-sensitive: servers write "Content-ID".
        Utils::CStringW lower = part;
        lower.MakeLower();
        // The position is found in the lower-case copy but used on the original, so both must have
        // the same length.
        const int header = lower.Find(L"content-id");
        if (header >= 0) {
            const int colon = part.Find(L':', header);
            if (colon >= 0) {
                // For "Content-ID: <ab@h>\r\n" the colon is at 10 and the line ends at 18. Mid(11,
                // 7) gives " <ab@h>", which is trimmed and then stripped to "ab@h". A header line
                // that runs to the end of the part without a line break gives no id.
                int end = colon + 1;
                while (end < part.GetLength() && part[end] != L'\n' && part[end] != L'\r')
                    ++end;
                if (end < part.GetLength()) {
                    cid = part.Mid(colon + 1, end - colon - 1);
                    cid.Trim();
                    // The header holds the id in angle brackets, the list's "cid" without them.
                    if (cid.GetLength() >= 2 && cid[0] == L'<' && cid[cid.GetLength() - 1] == L'>')
                        cid = cid.Mid(1, cid.GetLength() - 2);
                }
            }
        }
        document.ParseXML(DocumentOfPart(part));
        const int count = document.GetNoOfTuples();
        // Unlike in ReadSingleUser, a part without tuples yields no pair here, even if it has an
        // entity.
        if (count == 0) {
            Log().Error(kPresenceLogCategory, L"XML parser returned no presence tuple. Unable to parse the notification.\n");
            continue;
        }
        InstantMsg::CSIPXMPPAddress pair;
        // Takes the first entry with this id and drops the scheme: "sip:bob@host" becomes
        // "bob@host". Without a match the SIP address stays empty and the pair is added all the
        // same.
        for (unsigned int r = 0; r < m_arrResourceUris.GetSize(); ++r) {
            if (m_arrResourceUris[r].m_strCid == cid) {
                pair.m_strSipAddress = After(m_arrResourceUris[r].m_strUri, L":");
                break;
            }
        }
        if (count == 1) {
            const SipEvents::CPresenceTuple tuple = document.GetPresenceTuple(0);
            if (IsEnterpriseIM(tuple) && tuple.m_strContact.Find(L"xmpp") >= 0) {
                pair.m_strXmppAddress = tuple.m_strContact;
            } else {
                pair.m_strXmppAddress = L"xmpp:";
                pair.m_strXmppAddress += After(document.m_strEntity, L":");
            }
            identities.Add(pair);
            continue;
        }
        // Each tuple gives a pair of its own with the same SIP address, so three tuples give three
        // pairs; priority plays no part here, unlike in ReadSingleUser.
        for (int t = 0; t < count; ++t) {
            const SipEvents::CPresenceTuple tuple = document.GetPresenceTuple(t);
            pair.m_strXmppAddress = IsEnterpriseIM(tuple) && tuple.m_strContact.Find(L"xmpp") >= 0
                                        ? tuple.m_strContact
                                        : FromEntity(document.m_strEntity);
            identities.Add(pair);
        }
    }
}

} // namespace Control
