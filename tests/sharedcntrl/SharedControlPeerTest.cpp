// Which incoming shared-control dialogs are taken, and what a reflected message may carry.

#include <gtest/gtest.h>

#include <string>

#include "manager/sharedcntrl/SharedControlPeer.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Settings.h"
#include "message/signal/SignalMessages.h"

namespace {

using Control::SharedControl::AcceptsIncomingSession;
using Control::SharedControl::SerializeForPeer;

// Device contact that the rows compare with. Read against it, the rows show that scheme, user,
// parameter name and parameter value match in any letter case. A contact without a transport
// parameter still matches, while one that names another transport, tcp against tls, does not.
const wchar_t kRecorded[] = L"sip:alice@198.51.100.7:5062;transport=tls";

TEST(SharedControlPeer, OnlyThePairedDeviceThroughTheProxyIsAccepted)
{
    // Each row that expects a refusal differs from an accepted one in a single respect: the proxy
    // flag, the host, the port, the transport, a missing contact or an empty record.
    struct Case {
        const wchar_t* contact; // null: the INVITE had no Contact
        bool fromProxy;
        const wchar_t* recorded;
        bool accepted;
    };
    for (const Case& c : {
             Case{L"sip:alice@198.51.100.7:5062;transport=tls", true, kRecorded, true},
             Case{L"sip:alice@198.51.100.7:5062", true, kRecorded, true},
             Case{L"SIP:Alice@198.51.100.7:5062;Transport=TLS", true, kRecorded, true},
             Case{L"sip:alice@198.51.100.7:5062;transport=tls", false, kRecorded, false}, // not via the proxy
             Case{L"sip:alice@198.51.100.8:5062;transport=tls", true, kRecorded, false}, // another device
             Case{L"sip:alice@198.51.100.7:5063", true, kRecorded, false},
             Case{L"sip:alice@198.51.100.7:5062;transport=tcp", true, kRecorded, false},
             Case{nullptr, true, kRecorded, false},
             Case{L"sip:alice@198.51.100.7:5062", true, L"", false}, // no device recorded
         }) {
        Msg::CSignalSCIncomingSessionEvent event;
        event.fromProxy = c.fromProxy;
        // A null contact leaves the list empty, which is how an event without a Contact header
        // looks to the check.
        if (c.contact != nullptr) {
            Msg::CURLData contact;
            contact.url = c.contact;
            event.contacts.AddURLDataElement(contact);
        }
        // The failure text gives the contact's length, since a narrow stream does not print wide
        // text.
        EXPECT_EQ(AcceptsIncomingSession(event, c.recorded), c.accepted)
            << (c.contact != nullptr ? std::wstring(c.contact).size() : 0) << " from proxy " << c.fromProxy;
    }
}

TEST(SharedControlPeer, ReflectedTextCarriesNoSecret)
{
    Msg::CSetPermissionLevelRequest permission;
    permission.accessLevel = L"admin";
    permission.password = L"s3cr3t-pw";
    Utils::CStringW text = SerializeForPeer(permission);
    std::wstring written(static_cast<const wchar_t*>(text));
    // The password must be absent, and the two checks below keep an empty result from passing as
    // success.
    EXPECT_EQ(written.find(L"s3cr3t-pw"), std::wstring::npos);
    EXPECT_NE(written.find(L"admin"), std::wstring::npos);
    EXPECT_NE(written.find(L"SetPermissionLevelRequest"), std::wstring::npos);
}

} // namespace
