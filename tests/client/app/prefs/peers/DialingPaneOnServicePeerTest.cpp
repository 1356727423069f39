// The Dialing Rules and Emergency panes over the started core's own configuration manager and the
// real user agent service, against Kamailio and sipp on 127.0.0.1: an outside-line code typed in the
// pane is stored and announced to the core, and the next number dialled through the service with
// dialling rules on reaches the user registered as the rewritten number. The emergency number is
// stored as typed and is then dialled untouched. The location editor previews a phone as the core's
// dialling rules format it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "../PaneDriver.h"
#include "../PanesOnService.h"
#include "../../../../peers/RegisterContact.h"
#include "../../../calls/peers/ServiceOnCallServer.h"
#include "Client/app/LocationEditor.h"
#include "Client/app/Preferences.h"
#include "Client/view/headless/HeadlessViews.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "useragent/Calls/WJCall.h"
#include "useragent/StringExtensions.h"

namespace {

using Client::View::ICheckBox;
using Client::View::ITextField;

// The core and the service, started once for the suite; the locator owns the service from then on.
using World = PrefsTest::PanesWorld;
World* g_World = nullptr;

class DialingPaneOnService : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_World = new World();
        World& w = *g_World;
        if (!w.service.Start("orsavel-dialpane", "../../../../useragent/peers/service-kamailio.cfg",
                             {{"alice", "s3cret"}, {"85550123", "85550123pw"}, {"112", "112pw"}},
                             {"kCallInitiated", "kCallEstablished", "kCallEnded", "kLoginSuccess", "kUserAgentDidInitialize"}))
            return;
        w.HandServiceToLocator();
    }
    static void TearDownTestSuite()
    {
        g_World->Stop();
        delete g_World;
        g_World = nullptr;
    }
    void SetUp() override
    {
        if (!Core().missing.empty())
            GTEST_SKIP() << Core().missing;
        ASSERT_TRUE(Core().failure.empty()) << Core().failure;
        controller = W().OpenPreferences(views);
    }
    void TearDown() override { controller.reset(); }

    static World& W() { return *g_World; }
    static peertest::CoreOnCallServer& Core() { return W().service.core; }
    static bool Heard(const std::string& name, size_t from) { return W().service.Heard(name, from); }
    template <class T>
    T& Find(const std::string& name)
    {
        return Driver().Find<T>(name);
    }
    void Choose(int tag) { Driver().Choose(tag); }
    // Types into the field as the user would and leaves it with Tab.
    void TypeAndTab(const std::string& field, const std::string& text) { Driver().TypeAndTab(field, text); }
    PrefsTest::PaneDriver Driver() { return PrefsTest::PaneDriver(*controller->window()); }
    static std::string Param(int id)
    {
        Utils::CStringW value;
        EXPECT_EQ(Config::CConfigurationManager::Instance()->GetParameter(id, value, true), 0) << id;
        return CString::stringWithSCString(value);
    }
    // Dials the number through the service with dialling rules asked for; true once the call to
    // the answering sipp is up, which is then ended from our side.
    static bool Dial(const std::string& number)
    {
        const size_t from = W().service.heard.size();
        W().locator.userAgent()->placeAudioCallWithAddress(AddressOfRecord::addressOfRecordWithExtension(number, ""), true);
        if (!Heard("kCallEstablished", from))
            return false;
        const size_t ended = W().service.heard.size();
        W().locator.userAgent()->endCall(W().service.lastCall);
        return Heard("kCallEnded", ended);
    }

    Client::View::HeadlessViewFactory views;
    std::unique_ptr<Client::PreferencesController> controller;
};

// A user of the call server whose calls reach the answering sipp.
void Register(const std::string& user, const peertest::Sipp& answering)
{
    std::string log;
    ASSERT_TRUE(peertest::RegisterContact(user, user + "pw", answering.port, g_World->service.core.kamailio.port, &log)) << log;
}

std::string Scenario(const char* folder, const char* name)
{
    return std::string(ORSAVEL_SOURCE_DIR) + "/tests/" + folder + "/" + name;
}

TEST_F(DialingPaneOnService, TheTypedOutsideLineCodeRewritesTheNextNumberDialled)
{
    Choose(2);
    auto& enable = Find<ICheckBox>("Use dialing rules");
    if (!enable.state())
        enable.click();
    ASSERT_TRUE(enable.state());
    TypeAndTab("Outside line code", " 8 ");
    EXPECT_EQ(Param(Config::eDialPlanOutsideLineAccessCode), "8");
    EXPECT_EQ(Find<ITextField>("Outside line code").text(), "8");

    peertest::Sipp answerer;
    answerer.calls = 1;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("85550123", answerer);
    ASSERT_TRUE(Dial("5550123")) << ::testing::PrintToString(W().service.heard) << " last call to "
                                 << (W().service.lastCall && W().service.lastCall->remoteAddress() ? W().service.lastCall->remoteAddress()->extension() : std::string("(none)")) << "\n"
                                 << answerer.Log();
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
    EXPECT_NE(answerer.Messages().find("INVITE sip:85550123@127.0.0.1"), std::string::npos) << answerer.Messages();
}

TEST_F(DialingPaneOnService, TheEmergencyNumberIsStoredAsTypedAndDialledUntouched)
{
    Choose(5);
    TypeAndTab("Emergency number", "112");
    EXPECT_EQ(Param(Config::eEmergencyNumber), "112");

    // Dialling rules stay on with an outside-line code, which the emergency number never gets.
    Choose(2);
    auto& enable = Find<ICheckBox>("Use dialing rules");
    if (!enable.state())
        enable.click();
    TypeAndTab("Outside line code", "8");
    peertest::Sipp answerer;
    answerer.calls = 1;
    ASSERT_TRUE(answerer.Start({"-sf", Scenario("signal/peers", "call-uas.xml")}));
    Register("112", answerer);
    ASSERT_TRUE(Dial("112")) << answerer.Log() << Core().kamailio.Log();
    EXPECT_EQ(answerer.Wait(10000), 0) << answerer.Log();
    EXPECT_NE(answerer.Messages().find("INVITE sip:112@127.0.0.1"), std::string::npos) << answerer.Messages();
}

// The location editor's preview of a stored phone is the number as the core's dialling rules would
// dial it: asked of the core over its bus, answered by the session layer with the outside-line code
// typed in the pane.
TEST_F(DialingPaneOnService, TheLocationEditorPreviewIsTheNumberAsTheCoreDialsIt)
{
    Choose(2);
    auto& enable = Find<ICheckBox>("Use dialing rules");
    if (!enable.state())
        enable.click();
    TypeAndTab("Outside line code", "8");
    ASSERT_EQ(Param(Config::eDialPlanOutsideLineAccessCode), "8");

    Client::LocationUserDefaultsGateway& gateway = W().locator.locationGateway();
    Client::LoginLocation home("5550123", "Home", 0, 0);
    gateway.create(home);
    Client::LocationEditor::Environment e;
    e.views = &views;
    e.parent = controller->window();
    e.agent = W().locator.userAgent();
    e.center = &W().service.center;
    e.texts = &W().locator.localizer();
    Client::LocationEditor editor(e, gateway);
    int ended = -1;
    editor.beginSheet([&ended](int code) { ended = code; });
    ASSERT_EQ(editor.phoneTableState(), Client::LocationEditor::kSelection);
    EXPECT_EQ(editor.layout().details.number->text(), "5550123");
    EXPECT_TRUE(W().service.loop.runUntil([&] { return !editor.layout().preview->text().empty(); }, 20));
    EXPECT_EQ(editor.layout().preview->text(), "Dialed as 85550123");
    editor.cancelPhoneInfoChanges();
    EXPECT_EQ(ended, 0);
    gateway.remove(home);
}

} // namespace
