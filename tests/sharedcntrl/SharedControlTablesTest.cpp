// The data of shared control: root element names, the button filter and the peer's allow-list.

#include <gtest/gtest.h>

#include "manager/sharedcntrl/SharedControlTables.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Settings.h"

namespace {

using namespace Control::SharedControl;

TEST(SharedControlTables, RootElementName)
{
    // A real serialized message ties the parser to what the messages write, while the rows below
    // cover hand-written text.
    Msg::CLogoffRequest logoff;
    EXPECT_EQ(GetRootElementName(logoff.Serialize()), Utils::CStringW(L"LogoffRequest"));
    // The name runs from the first element tag to a blank or the closing bracket. An XML
    // declaration is skipped and attributes are cut off, while text without a complete tag gives
    // an empty name.
    struct Case {
        const wchar_t* text;
        const wchar_t* name;
    };
    for (const Case& c : {
             Case{L"no tag at all", L""},
             Case{L"<Unclosed", L""},
             Case{L"<Plain>body</Plain>", L"Plain"},
             Case{L"<?xml version=\"1.0\" encoding=\"utf-8\"?><Named a=\"1\">x</Named>", L"Named"},
             Case{L"<Empty/>", L"Empty/"}, // keeps the slash, so it names no type
         })
        EXPECT_EQ(GetRootElementName(c.text), Utils::CStringW(c.name)) << c.text;
}

TEST(SharedControlTables, LocalOnlyButtonsAreNotReflected)
{
    struct Case {
        Msg::etBUTTON button;
        bool reflected;
    };
    // Five buttons stay on this device when pressed, and select stands for those that pass.
    for (const Case& c : {Case{Msg::eBUTTON_SELECT, true}, Case{Msg::eBUTTON_MENU, false},
                          Case{Msg::eBUTTON_HISTORY, false}, Case{Msg::eBUTTON_CONTACTS, false},
                          Case{Msg::eBUTTON_PAGE_UP, false}, Case{Msg::eBUTTON_PAGE_DOWN, false}}) {
        Msg::CButtonPressedEvent press;
        press.button = c.button;
        EXPECT_EQ(ReflectMsgFilter(&press), c.reflected) << c.button;
        // The same button is sent again as a release and must pass, so the filter has to look at
        // the message type and not just at the button.
        Msg::CButtonReleasedEvent release; // only presses are filtered
        release.button = c.button;
        EXPECT_TRUE(ReflectMsgFilter(&release)) << c.button;
    }
    // A null message passes the filter instead of being refused.
    EXPECT_TRUE(ReflectMsgFilter(nullptr));
}

TEST(SharedControlTables, AllowListFromPeer)
{
    // Type and category are given together, as the check takes both. For media the rows sit on the
    // edges of the allowed run: 528 and 549 pass, while 527 and 550 next to them do not.
    struct Case {
        int32_t type;
        Msg::etMessageCategory category;
        bool allowed;
    };
    for (const Case& c : {
             Case{1, Msg::ctAPP, true},        // registration handshake
             Case{4, Msg::ctAPP, true},
             Case{39, Msg::ctSESSION, true},   // create session
             Case{398, Msg::ctBUTTON, true},   // button pressed
             Case{528, Msg::ctMEDIA, true},    // media capabilities
             Case{549, Msg::ctMEDIA, true},    // unmute
             Case{527, Msg::ctMEDIA, false},
             Case{550, Msg::ctMEDIA, false},
             Case{326, Msg::ctCONFIG, false},  // set settings
             Case{123, Msg::ctCONFIG, false},  // restart
             Case{157, Msg::ctAPP, false},     // shutdown
             Case{31, Msg::ctREG, false},      // logoff
             Case{406, Msg::ctAUDIO, false},
         })
        EXPECT_EQ(IsAllowedFromPeer(c.type, c.category), c.allowed) << c.type;
}

TEST(SharedControlTables, GenericPathByManagerState)
{
    // The two calls differ just in the client id. With an active manager the one with id 4 is
    // reflected and the one with id 0 is dropped.
    Msg::CCreateSessionRequest ownCall; // clientId 0
    Msg::CCreateSessionRequest clientCall;
    clientCall.clientId = 4;
    Msg::CSetSettingsRequest settings;
    // Has a client id too, so its drop cannot be put down to a missing one.
    settings.clientId = 4;
    Msg::CZTFFeaturesListRequest features;
    Msg::CSessionEndedEvent ended;
    Msg::CButtonPressedEvent menu;
    menu.button = Msg::eBUTTON_MENU;
    Msg::CButtonPressedEvent select;
    select.button = Msg::eBUTTON_SELECT;
    // The same message can meet a different fate in each state. clientCall is reflected when
    // active, dropped when waiting and refused when ending; the ended event is reflected when
    // active, queued when merely created and dropped when ending.
    struct Case {
        int state;
        Msg::CBaseMessage* message;
        etGenericAction action;
    };
    for (const Case& c : {
             Case{eManagerActive, &clientCall, eActionReflect},
             Case{eManagerActive, &ownCall, eActionDrop},
             Case{eManagerActive, &settings, eActionDrop},
             Case{eManagerActive, &ended, eActionReflect},
             Case{eManagerActive, &menu, eActionDrop},
             Case{eManagerActive, &select, eActionReflect},
             Case{eManagerWaiting, &features, eActionQueue},
             Case{eManagerWaiting, &clientCall, eActionDrop},
             Case{eManagerCreated, &ended, eActionQueue},
             Case{eManagerEnding, &clientCall, eActionRefuse},
             Case{eManagerEnding, &ended, eActionDrop},
         })
        EXPECT_EQ(GenericPathAction(c.state, *c.message), c.action)
            << "state " << c.state << " type " << c.message->messageType;
}

} // namespace
