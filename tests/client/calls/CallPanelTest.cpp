// The call panel, the transfer sheet, the volume popover, the quality window and the feature menus
// on the headless backend with a scripted agent; the same windows on Qt offscreen by accessible name
// and keys.

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QMenu>
#include <QWindow>
#include <QScreen>
#include <QWidget>
#include <set>

#include "../views/QtOffscreen.h"
#include "CallsTestSupport.h"
#include "Client/Calls/CallController.h"
#include "Client/Calls/CallQualityMetricsWindowController.h"
#include "Client/view/qt/QtControlHost.h"
#include "Client/view/qt/QtViews.h"
#include "message/catalogue/Media.h"
#include "useragent/StringExtensions.h"

using namespace Client::Calls;
using namespace CallsTest;

namespace {
// The starting point of most tests: an answered call with Alice, from which a test changes what it
// needs. The id comes back in the agent's record, as in "ua:holdCall 7", and the extension 2001 is
// the one a transfer must refuse as its own target.
CallFacts Active(int id = 7)
{
    CallFacts c;
    c.callId = id;
    c.stateCall = CallFacts::kStateOnCall;
    c.answered = true;
    c.remoteExtension = "2001";
    c.remoteDialedNumber = "2001";
    c.remoteDisplayName = "Alice";
    return c;
}
} // namespace

class CallPanel : public CallsBench {};

TEST_F(CallPanel, ActionsReachTheAgentAndControlsFollowTheCall)
{
    CallFacts alerting = Active();
    // New, unanswered and incoming together make the panel offer Answer and keep End hidden.
    alerting.stateCall = CallFacts::kStateNew;
    alerting.answered = false;
    alerting.incoming = true;
    WJCallRef call = model.make(alerting);
    CallController panel(call, env);
    panel.awakeFromNib();
    const CallPanelLayout& l = panel.layout();
    EXPECT_FALSE(l.btAnswerCallWithAudio->isHidden());
    EXPECT_TRUE(l.btEndCall->isHidden());
    l.btAnswerCallWithAudio->click();
    // Took hands over what the agent was asked since the last Took and empties the record, so each
    // check sees the new actions alone.
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:answerCallWithAudio 7"});
    // The call is changed first and the notification posted after, so that the panel finds the new
    // state when it is told to look.
    Apply(call, Active());
    // The start is taken from the bench's own clock, the one Advance moves, so 61 seconds later
    // the duration is exactly "01:01".
    call->setStartDate(env.now());
    Post("kCallEstablished", call);
    EXPECT_TRUE(l.btAnswerCallWithAudio->isHidden());
    EXPECT_FALSE(l.btEndCall->isHidden());
    EXPECT_EQ(l.btHoldCall->toolTip(), "Hold Call");
    // The duration runs on the run loop's clock.
    Advance(61);
    EXPECT_EQ(panel.bdCallTimer(), "01:01");
    l.btHoldCall->click(); // flips on, then the action holds
    // Disabled after the click, the button cannot send a second hold while the first is still on
    // its way.
    EXPECT_FALSE(l.btHoldCall->isEnabled());
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:holdCall 7"});
    // On its way to held and held, the panel names the party without its number or duration, and
    // Hold shows itself as Resume; the duration counts on unseen.
    call->setStateCall(CallFacts::kStateHoldInProgress);
    Post("kCallWillHold", call);
    EXPECT_TRUE(l.lbRemoteAddress->isHidden());
    EXPECT_TRUE(l.lbCallTimer->isHidden());
    call->setStateCall(CallFacts::kStateOnHold);
    Post("kCallOnHold", call);
    EXPECT_TRUE(l.lbCallTimer->isHidden());
    EXPECT_TRUE(l.lbRemoteAddress->isHidden());
    EXPECT_FALSE(l.lbRemoteUserName->isHidden());
    EXPECT_EQ(l.lbRemoteUserName->text(), "Alice");
    EXPECT_EQ(panel.callStatusString(), "On Hold...");
    Advance(2);
    // 61 and 2 seconds make 63. The text is read from the panel because the label that would show
    // it is hidden.
    EXPECT_EQ(panel.bdCallTimer(), "01:03");
    Post("kCallUpdated", call); // a refresh while held keeps them hidden
    EXPECT_TRUE(l.lbRemoteAddress->isHidden());
    EXPECT_TRUE(l.lbCallTimer->isHidden());
    EXPECT_TRUE(l.btHoldCall->state());
    EXPECT_EQ(l.btHoldCall->toolTip(), "Resume Call");
    EXPECT_EQ(l.btHoldCall->alternateImageName(), "call_appearance_resume_BT");
    // With the same picture for on and off, the user could not see that the button now resumes.
    EXPECT_NE(l.btHoldCall->alternateImageName(), l.btHoldCall->imageName());
    l.btMuteUnMuteAudio->click();
    EXPECT_TRUE(Took().empty()) << "mute is hidden while held";

    // Resumed, both show again, the duration counted from the call's start.
    l.btHoldCall->click();
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:resumeCall 7"});
    call->setStateCall(CallFacts::kStateOnCall);
    Post("kCallResume", call);
    EXPECT_FALSE(l.lbRemoteAddress->isHidden());
    EXPECT_EQ(l.lbRemoteAddress->text(), "2001");
    EXPECT_FALSE(l.lbCallTimer->isHidden());
    Advance(1);
    EXPECT_EQ(panel.bdCallTimer(), "01:04");
    EXPECT_EQ(l.lbCallTimer->text(), "01:04");
}

// An outgoing call's status follows the far end: dialled, then ringing once it says so, then
// nothing once answered; held by the other party and back.
TEST_F(CallPanel, TheStatusFollowsTheFarEndAsItRingsAndHolds)
{
    // Neither incoming nor answered, so this call is one the user has dialled.
    CallFacts dialled = Active();
    dialled.answered = false;
    dialled.stateCall = CallFacts::kStateNew;
    WJCallRef call = model.make(dialled);
    CallController panel(call, env);
    panel.awakeFromNib();
    EXPECT_EQ(panel.callStatusString(), "Dialing...");
    // The state stays New; the delivered flag alone turns "Dialing..." into "Ringing...".
    call->setDelivered(true);
    Post("kCallUpdated", call);
    EXPECT_EQ(panel.callStatusString(), "Ringing...");
    EXPECT_FALSE(panel.layout().callStatusLabel->isHidden());
    Apply(call, Active());
    Post("kCallEstablished", call);
    EXPECT_TRUE(panel.layout().callStatusLabel->isHidden());
    // Being held by the far end is a flag beside the state: the call still counts as on, which is
    // why the user's own Hold stays available.
    call->setHeldByOther(true);
    Post("kCallUpdated", call);
    EXPECT_EQ(panel.callStatusString(), "Held by the other party");
    EXPECT_FALSE(panel.layout().callStatusLabel->isHidden());
    EXPECT_FALSE(panel.layout().btHoldCall->isHidden()) << "the user may hold it too";
    call->setHeldByOther(false);
    Post("kCallUpdated", call);
    EXPECT_TRUE(panel.layout().callStatusLabel->isHidden());
}

// A failure's reason takes the row of the call's controls, shown as it stands, End alone left for the
// call that goes on, and goes by itself; the panel then shows the call's status and controls again.
TEST_F(CallPanel, AFailureReasonIsSaidInThePanelAndGoesByItself)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    Post("kCallEstablished", call);
    const CallPanelLayout& l = panel.layout();
    ASSERT_FALSE(l.btHoldCall->isHidden());
    int gone = 0;
    // The percent signs would show at once if the reason were ever used as a format. The callback
    // counts how often the notice goes, which has to be exactly once.
    panel.showFailureReason("100% %s declined", [&] { ++gone; });
    EXPECT_EQ(l.callFailure->text(), "100% %s declined");
    EXPECT_FALSE(l.callFailure->isHidden());
    EXPECT_TRUE(l.callStatusLabel->isHidden());
    // Gathers the visible buttons by accessible name, afresh at each call. Labels fail the cast
    // and are left out, so the failure text itself does not appear in the list.
    auto shown = [&] {
        std::vector<std::string> names;
        for (auto* c : panel.view().controls())
            if (dynamic_cast<Client::View::IButton*>(c) && !c->isHidden())
                names.push_back(c->accessibleName());
        return names;
    };
    EXPECT_EQ(shown(), std::vector<std::string>{"End call"});
    // Refreshes and the state's own operations bring nothing back while the reason is said.
    Post("kCallUpdated", call);
    // A refresh, a change in other calls and a mute are three separate occasions on which the
    // panel could set its controls again, so each is tried while the reason stands.
    panel.otherCallsStateChanged();
    Post("kCallAudioMuted", call);
    EXPECT_EQ(shown(), std::vector<std::string>{"End call"});
    EXPECT_EQ(l.callFailure->text(), "100% %s declined");
    // The reason is said inside the panel, so no sheet may open for it as well.
    EXPECT_EQ(panel.failureSheet(), nullptr);
    // Stops half a second short of the notice's time; the next full second then ends half a second
    // past it. The pair pins the time from both sides without depending on the exact moment.
    Advance(CallController::kFailureNoticeTime - 0.5);
    EXPECT_EQ(gone, 0);
    EXPECT_TRUE(panel.showsFailureReason());
    Advance(1);
    EXPECT_EQ(gone, 1);
    EXPECT_FALSE(panel.showsFailureReason());
    EXPECT_TRUE(l.callFailure->isHidden());
    EXPECT_FALSE(l.btHoldCall->isHidden());
    EXPECT_FALSE(l.btMuteUnMuteAudio->isHidden());
}

TEST_F(CallPanel, FailureSheetsShowTheTextLiterallyAndRestoreTheAppearance)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    // The notification's own description is shown when it carries one. The failed resume further
    // down carries none and gets the panel's standard text.
    Post("kCallOnHoldFailed", call, {{Client::kWJLocalizedErrorDescriptionKey, std::string("%s%n 100%")}});
    ASSERT_TRUE(panel.failureSheet());
    EXPECT_EQ(panel.failureSheet()->messageText(), "%s%n 100%");
    EXPECT_EQ(panel.failureSheet()->title(), "Information");
    // A click flips the button before the agent has answered, so after a failure it has to be set
    // from the call again: off here, as the call is still on, and on after the failed resume, as
    // it is still held.
    EXPECT_FALSE(panel.layout().btHoldCall->state());
    call->setStateCall(CallFacts::kStateOnHold);
    Post("kCallResumeFailed", call);
    // The first sheet has not been dismissed, and the second failure must still be the one that is
    // read.
    EXPECT_EQ(panel.failureSheet()->messageText(), "The call could not be resumed.");
    EXPECT_TRUE(panel.layout().btHoldCall->state());
}

TEST_F(CallPanel, ClosingStopsTheTimersAndDisablesEveryControl)
{
    CallFacts poor = Active();
    // Quality 0 gives the red indicator, and the flag in the notification opens the popover with
    // it, so that there is a second timer to stop besides the duration's.
    poor.quality = 0;
    WJCallRef call = model.make(poor);
    CallController panel(call, env);
    panel.awakeFromNib();
    Post("kCallEstablished", call);
    Post("kCallQualityUpdated", call, {{"kShowQualityPopUP", true}});
    EXPECT_EQ(panel.layout().btQualityIndicator->imageName(), "callQuality_red");
    EXPECT_TRUE(panel.qualityPopover().isShown());
    Advance(1);
    ASSERT_TRUE(panel.callTimerRunning());
    // Both timers have to stop here, or they could still fire for a panel that is being closed.
    panel.prepareForClose();
    EXPECT_FALSE(panel.callTimerRunning());
    EXPECT_FALSE(panel.qualityPopoverTimerRunning());
    for (auto* c : panel.view().controls()) {
        if (dynamic_cast<Client::View::IButton*>(c)) {
            EXPECT_FALSE(c->isEnabled()) << c->accessibleName();
        }
    }
}

// Every image the panel names through a call's life is one of the tree's, and a disabled button
// control image shows its grey variant, there too, when disabled.
TEST_F(CallPanel, EveryImageItShowsIsInTheTreeWithItsGreyVariant)
{
    // The names are looked up in the source tree's image directory, so a misspelt or forgotten
    // picture fails here and not as a blank button on the screen.
    Client::View::ImageDirectoryCatalog images(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images");
    Client::View::HeadlessViewFactory drawn(&images);
    // Set before the first panel is made, because a panel builds its controls from the factory in
    // env.
    env.views = &drawn;
    std::set<std::string> missing;
    // Gathers the names of the images each control can show. The casts are independent, not
    // alternatives: a toggle button is a button too and contributes both its normal and its
    // alternate image. Controls without an image give an empty name, which is passed over.
    auto check = [&](CallController& panel) {
        for (auto* c : panel.view().controls()) {
            std::vector<std::string> names;
            if (auto* b = dynamic_cast<Client::View::IButton*>(c))
                names.push_back(b->imageName());
            if (auto* t = dynamic_cast<Client::View::IToggleButton*>(c))
                names.push_back(t->alternateImageName());
            if (auto* v = dynamic_cast<Client::View::IImageView*>(c))
                names.push_back(v->imageName());
            for (const std::string& n : names)
                if (!n.empty() && !images.hasImage(n))
                    missing.insert(n);
        }
    };
    // Four kinds of call, each taken through alerting, established with two qualities, held and
    // closed, with the images checked at every stop.
    for (bool incoming : {true, false}) {
        for (bool video : {false, true}) {
            CallFacts facts = Active();
            facts.incoming = incoming;
            facts.hasVideo = video;
            facts.answered = false;
            facts.stateCall = CallFacts::kStateNew;
            WJCallRef call = model.make(facts);
            CallController panel(call, env);
            panel.awakeFromNib();
            check(panel);
            for (int quality : {0, 1}) {
                Apply(call, Active());
                call->setQuality(quality);
                Post("kCallEstablished", call);
                // False, so the indicator changes without opening the popover.
                Post("kCallQualityUpdated", call, {{"kShowQualityPopUP", false}});
                check(panel);
            }
            call->setStateCall(CallFacts::kStateOnHold);
            Post("kCallOnHold", call);
            check(panel);
            panel.prepareForClose();
            check(panel);
            for (auto* c : panel.view().controls()) {
                // Closing has disabled the buttons, so each of these images must have changed to
                // its variant ending in GY. Images from other families, such as the quality
                // indicator's, are not held to that. The prefix also makes the name long enough
                // for taking its last two characters.
                if (auto* b = dynamic_cast<Client::View::IButton*>(c); b && b->imageName().starts_with("call_appearance_")) {
                    EXPECT_EQ(b->imageName().substr(b->imageName().size() - 2), "GY") << b->accessibleName();
                }
            }
        }
    }
    // Checked once at the end, so that a single run lists all the missing images instead of
    // stopping at the first.
    EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
}

TEST_F(CallPanel, DigitsShowOnlyWhileTheCallIsOn)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    // The digit is posted without a call, so the panel has to decide from its own call's state
    // whether to show it. The 6 comes while the call is held and leaves the 5 as it was.
    center.post("kDTMFDialed", {}, {{"kDigit", std::string("5")}});
    call->setStateCall(CallFacts::kStateOnHold);
    center.post("kDTMFDialed", {}, {{"kDigit", std::string("6")}});
    EXPECT_EQ(panel.layout().dtmfDigitField->text(), "5");
}

class Transfer : public CallsBench {};

TEST_F(Transfer, OtherNumberHoldsTheCallAndATypedNumberBlindTransfers)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    // No held call: the plain button, not the pop-up.
    EXPECT_FALSE(panel.layout().btTransfer->isHidden());
    EXPECT_TRUE(panel.layout().transferPopUpMenu->isHidden());
    panel.layout().btTransfer->click();
    ASSERT_TRUE(panel.transferTargetInputWindowController());
    TransferWindowController& sheet = *panel.transferTargetInputWindowController();
    // Opening the sheet already puts the call on hold, before a target is chosen.
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:holdCall 7"});
    // Transferring a call to the party it is with makes no sense, so the sheet stays open and the
    // agent is asked nothing.
    sheet.searchField().typeText("2001"); // the call's own extension
    sheet.transferButton().click();
    EXPECT_TRUE(sheet.window().isShown());
    EXPECT_TRUE(Took().empty());
    // Emptied first, so that the sheet gets 3003 alone and not both numbers.
    sheet.searchField().setText("");
    sheet.searchField().typeText("3003");
    Advance(1); // typing takes longer than a double click
    sheet.window().sendKey(Client::View::Key::Return);
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:transferCallToExtension 7 3003"});
    EXPECT_FALSE(sheet.window().isShown());
}

TEST_F(Transfer, HeldCallsMakeAMenuAndEscapeResumes)
{
    WJCallRef call = model.make(Active());
    // Built by a function called on the spot, which changes a copy of the active call. The number
    // stays 2001, hence "Bob (2001)" below.
    WJCallRef held = model.make([] {
        CallFacts c = Active(9);
        c.stateCall = CallFacts::kStateOnHold;
        c.remoteDisplayName = "Bob";
        return c;
    }());
    // The agent has to know the held call, in its list and by id, before the panel is woken and
    // its menu is read.
    agent.held = {held};
    agent.byId[9] = held;
    CallController panel(call, env);
    panel.awakeFromNib();
    Client::View::IMenu* menu = panel.layout().transferPopUpMenu->menu();
    ASSERT_TRUE(menu);
    // The held call, a separator, and the entry for another number, which is therefore index 2.
    ASSERT_EQ(menu->items().size(), 3u);
    EXPECT_EQ(menu->items()[0]->title(), "Bob (2001)");
    EXPECT_TRUE(menu->items()[1]->isSeparator());
    EXPECT_FALSE(panel.layout().transferPopUpMenu->isHidden());
    menu->items()[0]->activate();
    // The held call's id comes first and the id of the call being transferred second; swapping
    // them would name the wrong call as the target.
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:transferCallToExistingCall 9 7"});
    menu->items()[2]->activate();
    // Drops what opening the sheet asked of the agent, so that the check after Escape sees the
    // resume alone.
    Took();
    panel.transferTargetInputWindowController()->window().sendKey(Client::View::Key::Escape);
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:resumeCall 7"});
}

TEST_F(Transfer, CompletionsComeAfterTheDelayAndTheDirectoryGetsTheTextWhole)
{
    ContactRecord john;
    john.firstName = "John";
    john.lastName = "Smith";
    john.phones = {{"mobile", "(555) 123-4567"}};
    addressBook.people = {john};
    ContactRecord dir;
    dir.firstName = "Dora";
    dir.note = "Directory";
    dir.phones = {{"work", "4000"}};
    directory.people = {dir};
    WJCallRef call = model.make(Active());
    TransferWindowController sheet(call, env);
    sheet.openSheet();
    sheet.searchField().typeText("555");
    // 1.9 seconds are too short and 2.1 in all are enough, so the search starts about two seconds
    // after the typing and not at every key.
    Advance(1.9);
    EXPECT_TRUE(sheet.searchField().completions().empty());
    Advance(0.2);
    const auto entries = sheet.searchField().completions();
    // ASSERT, because the next checks index the first two entries.
    ASSERT_GE(entries.size(), 2u);
    EXPECT_EQ(entries[0], "555 1234567 (John Smith) [mobile] - Local");
    // "555" is not at the start of "John Smith": last name first.
    EXPECT_EQ(entries[1], "Smith John <(555) 123-4567> [mobile] - Local");
    EXPECT_TRUE(directory.names.empty()) << "a leading digit skips the directory";
    // A name that would change a directory filter arrives as typed.
    sheet.searchField().setText("");
    sheet.searchField().typeText("a*)(uid=*");
    Advance(2.1);
    ASSERT_EQ(directory.names.size(), 1u);
    EXPECT_EQ(directory.names[0], RemoveCharacters::removeSpecialCharacters("a*)(uid=*"));
    // The directory's entry comes last, so the highest index picks it.
    sheet.searchField().chooseCompletion(int(sheet.searchField().completions().size()) - 1);
    EXPECT_EQ(sheet.searchField().text(), "Dora <4000> [work] - Directory");
    sheet.transferButton().click();
    // Only the number between the angle brackets is sent: "Dora <4000> [work] - Directory" gives
    // 4000. The last action is enough here, whatever opening the sheet asked before it.
    EXPECT_EQ(Took().back(), "ua:transferCallToExtension 7 4000");
}

// The parser undoes what the completions build: a name with the number in angle brackets, or a
// number with the name in round ones. A bare number serves as its own name, and an empty text
// gives an empty number.
TEST(TransferParsing, EntriesAndTypedText)
{
    EXPECT_EQ(translateToContactInfo("Jane Doe <2345> [work] - Local").number, "2345");
    EXPECT_EQ(translateToContactInfo("Jane Doe <2345> [work] - Local").name, "Jane Doe");
    EXPECT_EQ(translateToContactInfo("2345 (Jane Doe) [work] - Local").name, "Jane Doe");
    EXPECT_EQ(translateToContactInfo("2345").name, "2345");
    EXPECT_EQ(translateToContactInfo("").number, "");
}

TEST_F(CallPanel, VolumeSliderArrowsAndTheMutedImage)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    panel.layout().speakerVolumeButton->click();
    auto& popover = panel.callVolumePopOver().speakerVolumePopOver();
    EXPECT_TRUE(popover.isShown());
    EXPECT_EQ(popover.anchor(), panel.layout().speakerVolumeButton);
    auto& slider = panel.callVolumePopOver().controllerResponder();
    // slideTo is the user's drag and reaches the agent; setValue only places the knob. That is why
    // 0.5 is in the agent's list and 0.05 is not.
    slider.slideTo(0.5f);
    slider.setValue(0.05f);
    popover.sendKey(Client::View::Key::Down);
    popover.sendKey(Client::View::Key::Down);
    // The first Down would go below zero from 0.05 and stops at 0.0. The second finds the slider
    // at its end and sends nothing, so there are two volumes and not three.
    EXPECT_EQ(agent.volumes, (std::vector<float>{0.5f, 0.0f}));
    EXPECT_EQ(panel.layout().speakerVolumeButton->imageName(), "call_appearance_speaker_mute_BT");
    slider.setValue(0.95f);
    popover.sendKey(Client::View::Key::Up);
    popover.sendKey(Client::View::Key::Right);
    EXPECT_EQ(agent.volumes.back(), 1.0f);
    // Up from 0.95 stops at 1.0, and Right, already at the top, adds nothing: 0.5, 0.0 and 1.0
    // make three.
    EXPECT_EQ(agent.volumes.size(), 3u);
    // Escape closes the popover and turns the speaker button off.
    ASSERT_TRUE(panel.layout().speakerVolumeButton->state());
    popover.sendKey(Client::View::Key::Escape);
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(panel.layout().speakerVolumeButton->state());
    // A click elsewhere closes it the same way, and the button opens it again.
    panel.layout().speakerVolumeButton->click();
    ASSERT_TRUE(popover.isShown());
    Client::View::HeadlessViewFactory::clickElsewhere(popover);
    EXPECT_FALSE(popover.isShown());
    // The button must go off however the popover closes. Left on, its next click would turn it off
    // instead of opening the popover again.
    EXPECT_FALSE(panel.layout().speakerVolumeButton->state());
    panel.layout().speakerVolumeButton->click();
    EXPECT_TRUE(popover.isShown());
}

TEST_F(CallPanel, EndIgnoresTheClicksOfADoubleClick)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    Post("kCallEstablished", call);
    // Empties the record, so that only the clicks on End are counted.
    Took();
    panel.layout().btEndCall->click();
    Advance(0.2);
    panel.layout().btEndCall->click();
    Advance(0.2);
    panel.layout().btEndCall->click(); // a triple click: still within the time of the one before
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:endCall 7"});
    // A full second without a click ends the series, and the next click counts as a new one. The
    // call has not ended meanwhile, so End works again.
    Advance(1);
    panel.layout().btEndCall->click();
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:endCall 7"});
}

TEST_F(CallPanel, QualityWindowReadsMetricEventsAndPairsItsSubscription)
{
    CallQualityMetricsWindowController quality(env);
    quality.showWindow();
    // Opening the window without a call asks for no metrics; the subscription waits until a call
    // is established.
    EXPECT_TRUE(Took().empty());
    // One page at a time: its fields show, the other's are hidden.
    auto hidden = [&](const char* name) { return quality.window()->findByAccessibleName(name)->isHidden(); };
    EXPECT_FALSE(hidden("Audio codec"));
    EXPECT_TRUE(hidden("Video codec"));
    dynamic_cast<Client::View::IButton*>(quality.window()->findByAccessibleName("Video metrics"))->click();
    EXPECT_EQ(quality.selectedTab(), 1);
    EXPECT_TRUE(hidden("Audio codec"));
    EXPECT_FALSE(hidden("Video bit rate"));
    quality.showAudioMetrics();
    EXPECT_FALSE(hidden("Audio packet loss"));
    EXPECT_TRUE(hidden("Video bit rate"));
    // Set before the notification, because the window asks the agent whether calls are active. The
    // second call established must not subscribe again: one start, to be matched by one end.
    agent.activeCalls = true;
    center.post("kCallEstablished");
    center.post("kCallEstablished");
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:startMetrics"});
    Msg::CMediaMetricEvent event;
    // The event's flags say which parts it carries. Both this one and the one for the receiving
    // side are set, so that the values below are there to be read.
    event.hasAudioMediaMetrics = true;
    event.audioMediaMetrics.hasRxMetrics = true;
    auto& rx = event.audioMediaMetrics.rxMetrics;
    rx.recvNetworkQuality = static_cast<decltype(rx.recvNetworkQuality)>(3);
    rx.commonRx.oneWayNetworkDelay = 20;
    rx.commonRxTx.jitter = 4;
    // The fraction counts in 256ths: 64 / 256 is 25.00 %. It is independent of the totals, where 3
    // lost beside 100 counted would give a very different share.
    rx.commonRxTx.packetLossFraction = 64;
    rx.commonRxTx.packetLossTotal = 3;
    rx.commonRxTx.packetCount = 100;
    // Sent as XML text, the form the notification carries, so the window's reading of it is tested
    // along with the display.
    const std::string xml = CString::stringWithSCString(event.Serialize());
    center.post("kMediaMetricUpdated", {}, {{"kMediaMetric", xml}});
    using F = CallQualityMetricsWindowController;
    EXPECT_EQ(quality.fieldText(F::Quality), "Good");
    EXPECT_EQ(quality.fieldText(F::PrereceivedDelay), "20 ms");
    EXPECT_EQ(quality.fieldText(F::PacketLoss), "3 packets (25.00 %)");
    EXPECT_EQ(quality.fieldText(F::Traffic), "Receiving");
    center.post("kMediaMetricUpdated", {}, {{"kMediaMetric", std::string("<not xml")}});
    // An event that cannot be read empties the fields, so that old values do not pass for current
    // ones.
    EXPECT_EQ(quality.fieldText(F::Quality), "");
    // With no active call left, the end of the call gives the subscription back.
    agent.activeCalls = false;
    center.post("kCallEnded");
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:endMetrics"});
}

TEST_F(CallPanel, FeaturesOfTheCallAndAComplexOneAsksForItsInput)
{
    // The last argument marks "forward" as a feature that needs an input; "call-park" goes to the
    // agent directly.
    agent.features[1] = {MakeFeature("call-park", 1, 1), MakeFeature("forward", 1, 1, true)};
    Client::InputWindowController input(center, agent, texts, views, *mainWindow);
    // The panel hands a feature that needs input to this window, so it has to be in env before the
    // panel is used.
    env.inputWindow = &input;
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    Client::View::IMenu* menu = panel.layout().featuresPopUpMenu->menu();
    ASSERT_TRUE(menu);
    ASSERT_EQ(menu->items().size(), 2u);
    EXPECT_TRUE(panel.layout().featuresPopUpMenu->isEnabled());
    menu->items()[0]->activate();
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:invokeFeature call-park"});
    menu->items()[1]->activate();
    // Choosing the feature only opens the input window. The agent hears of it when Return
    // confirms, and then gets the typed value with it.
    EXPECT_TRUE(Took().empty());
    ASSERT_TRUE(input.inputFeatureWindow() && input.inputFeatureWindow()->isShown());
    input.inputValue()->setText("4711");
    input.inputFeatureWindow()->sendKey(Client::View::Key::Return);
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:invokeFeatureWithInput forward 4711"});
}

// The same windows on Qt: every control found by its accessible name, the keys.
class QtCallWindows : public CallsBench {
protected:
    // Puts the Qt factory and a Qt main window in place of the bench's headless ones. This has to
    // be done before a test makes a panel, which takes its views from env.
    QtCallWindows()
    {
        env.views = &qt;
        qtMain = qt.makeWindow("Orsavel");
        env.mainWindow = qtMain.get();
    }
    // Declared before the window, so that it is destroyed after it: the factory outlives what it
    // made.
    Client::View::QtViewFactory qt;
    std::unique_ptr<Client::View::IWindow> qtMain;
};

// The volume popover opens just above its button, centred on it; with no room above (the window at
// the top of the screen), just below it.
TEST_F(QtCallWindows, TheVolumePopoverOpensBesideItsButton)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    // The panel must sit in a real window, because the button's place on the screen is measured
    // below.
    qtMain->addPanel(panel.view());
    QWidget* window = Client::View::qt::WindowWidget(*qtMain);
    QWidget* button = Client::View::qt::WidgetOfControl(panel.view(), *panel.layout().speakerVolumeButton);
    auto& popover = panel.callVolumePopOver().speakerVolumePopOver();
    QWidget* shown = Client::View::qt::WindowWidget(popover);
    ASSERT_TRUE(window && button && shown);
    // At 300 there is room above the button; at 0 the window touches the top of the screen and the
    // popover may have to go below.
    for (const int top : {300, 0}) {
        window->move(100, top);
        qtMain->show();
        // Lets Qt carry out the move and the layout before positions are read.
        QApplication::processEvents();
        panel.layout().speakerVolumeButton->click();
        ASSERT_TRUE(popover.isShown());
        EXPECT_EQ(popover.anchor(), panel.layout().speakerVolumeButton);
        // The button's place is turned into screen coordinates, as the popover is a window of its
        // own and gives its frame in those.
        const QRect b(button->mapToGlobal(QPoint(0, 0)), button->size());
        const QRect p = shown->frameGeometry();
        // One pixel is allowed, because the centres of an odd and an even width cannot coincide
        // exactly.
        EXPECT_LE(std::abs(p.center().x() - b.center().x()), 1) << "centred on the button";
        if (top > 0) {
            EXPECT_LE(p.bottom(), b.top()) << "above the button";
            EXPECT_LE(b.top() - p.bottom(), 8);
        } else if (b.top() - p.height() < shown->screen()->availableGeometry().top()) {
            // Checked only if the popover really does not fit above. With the button's top at 40
            // and a popover 120 high, it would begin at -80, above the screen's usable area.
            EXPECT_GE(p.top(), b.bottom()) << "below the button";
            EXPECT_LE(p.top() - b.bottom(), 8);
        }
        EXPECT_FALSE(p.intersects(b));
        // Closes it again, so that the next position starts from a closed popover and a button
        // that is off.
        panel.layout().speakerVolumeButton->click();
        EXPECT_FALSE(popover.isShown());
    }
}

// Muted, the button shows its blue picture, also after the panel greyed it for a while.
TEST_F(QtCallWindows, MuteShowsItsOnPictureWhileMuted)
{
    Client::View::ImageDirectoryCatalog images(std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources/images");
    Client::View::QtViewFactory pictured(&images);
    // A window and factory with pictures take the place of the fixture's, whose factory was given
    // no images.
    auto main = pictured.makeWindow("Orsavel");
    env.views = &pictured;
    env.mainWindow = main.get();
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    main->addPanel(panel.view());
    main->show();
    QWidget* mute = Client::View::qt::WidgetOfControl(panel.view(), *panel.layout().btMuteUnMuteAudio);
    ASSERT_TRUE(mute);
    // The widget's property names the picture now shown: ending in BT while off, in AT while on.
    EXPECT_EQ(mute->property("imageName").toString(), "call_appearance_mute_BT");
    panel.layout().btMuteUnMuteAudio->setState(true);
    EXPECT_EQ(mute->property("imageName").toString(), "call_appearance_mute_AT");
    panel.layout().btMuteUnMuteAudio->setEnabled(false);
    // Enabling must choose the picture by the button's state again. Returning simply to the normal
    // one would show a muted call as not muted.
    panel.layout().btMuteUnMuteAudio->setEnabled(true);
    EXPECT_EQ(mute->property("imageName").toString(), "call_appearance_mute_AT");
}

// The chooser of a call with another held: a pop-up menu of the panel's window (so the window
// manager and the display treat it as the menu bar's menus), that paints its choices and gives them
// to a screen reader under the names they read, each held call by its name and number.
TEST_F(QtCallWindows, TheTransferChooserIsAPopUpMenuOfItsWindowThatPaintsAndNamesItsChoices)
{
    WJCallRef call = model.make(Active());
    WJCallRef held = model.make([] {
        CallFacts c = Active(9);
        c.stateCall = CallFacts::kStateOnHold;
        c.remoteDisplayName = "Bob";
        // A number of its own, different from the active call's 2001, so that the menu's text
        // proves whose number it shows.
        c.remoteExtension = "2009";
        return c;
    }());
    agent.held = {held};
    agent.byId[9] = held;
    CallController panel(call, env);
    panel.awakeFromNib();
    qtMain->addPanel(panel.view());
    qtMain->show();
    QApplication::processEvents();
    Client::View::IMenuButton& button = *panel.layout().transferPopUpMenu;
    ASSERT_FALSE(button.isHidden());
    button.openMenu();
    QApplication::processEvents();
    ASSERT_TRUE(button.isMenuOpen());
    QMenu* chooser = nullptr;
    // The menu button's interface does not give the Qt menu, so it is looked for among the
    // application's top-level widgets as the one that is visible.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* m = qobject_cast<QMenu*>(w); m && m->isVisible())
            chooser = m;
    ASSERT_NE(chooser, nullptr);
    EXPECT_TRUE(chooser->testAttribute(Qt::WA_X11NetWmWindowTypePopupMenu));
    ASSERT_NE(chooser->windowHandle(), nullptr);
    // The menu has to belong to the panel's window; without that tie the window manager would see
    // it as a window on its own.
    EXPECT_EQ(chooser->windowHandle()->transientParent(), Client::View::qt::WindowWidget(*qtMain)->windowHandle());
    QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(chooser);
    ASSERT_NE(a11y, nullptr);
    std::vector<std::string> names;
    // Children with another role, such as the separator, are passed over, so two names are
    // expected.
    for (int i = 0; i < a11y->childCount(); ++i)
        if (QAccessibleInterface* child = a11y->child(i); child && child->role() == QAccessible::MenuItem)
            names.push_back(child->text(QAccessible::Name).toStdString());
    EXPECT_EQ(names, (std::vector<std::string>{"Bob (2009)", "Other Number..."}));
    const QImage picture = chooser->grab().toImage();
    ASSERT_FALSE(picture.isNull());
    // Counts the distinct colours in the picture. A blank menu would have one, or two with a
    // frame, so more than two means that something was drawn inside.
    std::set<QRgb> colours;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            colours.insert(picture.pixel(x, y));
    EXPECT_GT(colours.size(), 2u) << "the chooser paints nothing";
    button.closeMenu();
    EXPECT_FALSE(button.isMenuOpen());
}

TEST_F(QtCallWindows, PanelTransferAndVolumeByNameAndKeys)
{
    WJCallRef call = model.make(Active());
    CallController panel(call, env);
    panel.awakeFromNib();
    qtMain->addPanel(panel.view());
    qtMain->show();
    ASSERT_TRUE(panel.view().isShown());
    EXPECT_GT(panel.view().height(), 0);
    // Only the presence of the controls is asked here, not whether they show: Answer and Reject
    // belong to the panel also while the call is already on.
    for (const char* name : {"Answer", "Reject", "Mute", "Hold", "End call", "Transfer", "Features", "Speaker volume",
                             "Call quality", "Caller name", "Call duration"})
        EXPECT_TRUE(panel.view().findByAccessibleName(name)) << name;
    panel.layout().speakerVolumeButton->click();
    auto& popover = panel.callVolumePopOver().speakerVolumePopOver();
    popover.sendKey(Client::View::Key::Down);
    ASSERT_FALSE(agent.volumes.empty());
    // Compared with a tolerance, as the step is worked out in floating point.
    EXPECT_NEAR(agent.volumes.back(), 0.9f, 1e-4);
    popover.sendKey(Client::View::Key::Escape);
    EXPECT_FALSE(popover.isShown());
    EXPECT_FALSE(panel.layout().speakerVolumeButton->state());
    panel.layout().btTransfer->click();
    TransferWindowController& sheet = *panel.transferTargetInputWindowController();
    EXPECT_TRUE(sheet.window().findByAccessibleName("Transfer target"));
    // The focus starts in the search field, so the user can type a target at once, and Tab leads
    // from there to Cancel.
    EXPECT_EQ(sheet.window().focusedControl(), &sheet.searchField());
    sheet.window().sendKey(Client::View::Key::Tab);
    EXPECT_EQ(sheet.window().focusedControl(), &sheet.cancelButton());
    Took();
    // Sent while Cancel has the focus: Escape must close the sheet and resume the call from there
    // too, not only from the search field.
    sheet.window().sendKey(Client::View::Key::Escape);
    EXPECT_EQ(Took(), std::vector<std::string>{"ua:resumeCall 7"});
    EXPECT_FALSE(sheet.window().isShown());
}
