#pragma once
// The base of the presence subscribers: the link to the presence manager, the subsystem id, the
// URI of the subscriber's own subscription, the call-active flag, the look-ups of the outbound
// presence records, and the broadcast of a watched user's presence. Runs on the master
// signalling manager's thread and holds no lock.

#include "core/Array.h"
#include "core/StringW.h"
#include "manager/presence/PresenceSubsystem.h"
#include "manager/subscribe/SubscriptionMgr.h"

namespace Msg {
class CContactListUpdatedEvent;
}

namespace Control {

class CBasePresenceSubscriber : public CSubscriptionMgr {
public:
    static constexpr int kResubscriptionTimerId = 12;

    CBasePresenceSubscriber(etPresenceSubsystem subsystem, IPresenceSubsystemObserver* observer,
                            int signalingManagerId);
    ~CBasePresenceSubscriber() override = default;

    bool StartSubscription() override { return false; }
    bool EndSubscription() override { return false; }
    void InitializeResubscriptionTimer() override;
    virtual void OnContactsUpdated(Msg::CContactListUpdatedEvent*) {}
    virtual void SetRegistrationState(etRegistrationState) {}

    // -1 for a negative id, an empty user or no match; records without presence data never match.
    int FindOutboundSubscriptionInfoByContactId(int contactId);
    int FindOutboundSubscriptionInfoByUserId(const Utils::CStringW& userId);
    // Marks the watched user of a record offline and broadcasts it; with remove the record goes and
    // the observer hears of it last, after which nothing of this object may be touched.
    void OnSignalOutboundSubscriptionEnded(const Utils::CStringW& lineSetName, int lineNumber, int index, bool remove);
    void PresenceStatusUpdate(const CPresenceInfo& record);
    void SetCallActivityInfo(bool active) { m_bCallActive = active; }

    bool IsCallActive() const { return m_bCallActive; }
    const Utils::CStringW& GetSubscriptionURI() const { return m_strSubscriptionURI; }
    // The document of a body part without the part's headers: a Content-ID's angle brackets
    // would otherwise read as a start tag.
    static Utils::CStringW DocumentOfPart(const Utils::CStringW& part);
    // The body parts of a NOTIFY, each with its own headers. The line library splits only
    // multipart/mixed bodies; a list server's multipart/related body arrives whole and is split
    // here at its boundary.
    static Utils::CArray<Utils::CStringW> BodyParts(const Utils::CArray<Utils::CStringW>& attachments);
    // The record at an index as a presence record; null when out of range or without presence data.
    CPresenceInfo* GetPresenceRecord(int index);

protected:
    bool m_bCallActive;
    IPresenceSubsystemObserver* m_pObserver;
    etPresenceSubsystem m_PresenceSubsystem;
    Utils::CStringW m_strSubscriptionURI;
};

} // namespace Control
