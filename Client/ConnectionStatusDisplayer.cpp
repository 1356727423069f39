/*
 * Turns notifications about registration, features, login errors, audio devices and the user
 * agent's start and end into the strip's pop-up, progress indicator and message button. On a state
 * change the old interface state clears its traces before the new one is made, gets this object as
 * its delegate and paints. The message tag is set together with the button's text and decides what
 * a click opens. The pop-up has an online and an offline item, and a passing text such as "Signing
 * in..." is kept as a third one until the strip is set online or offline.
 */
#include "Client/ConnectionStatusDisplayer.h"

#include "Client/UIConnectionStates/UIConnectionStateFactory/UIConnectionStateFactory.h"
#include "useragent/MessageMapper/WJMessages.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

ConnectionStatusDisplayer::ConnectionStatusDisplayer(Environment environment)
    : m_Env(environment), m_pPopUpStatus(environment.strip.status), m_pProgressIndicator(environment.strip.progress),
      m_pMessageButton(environment.strip.message)
{
    // The tag is read at the click, not here, so this one action serves whichever message is up at
    // that time.
    m_pMessageButton->setAction([this] { ShowDetailedMessage(m_nMessageTag); });
    NotificationCenter& c = *m_Env.center;
    m_Observers.push_back(observe<Note::StateMachineStateDidChange>(
        c, [this](const Note::StateMachineStateDidChange::Payload& p) { HandleStateChanged(p.object.value_or(nullptr)); }));
    m_Observers.push_back(observe<Note::ZTFFeaturesUnAvailable>(c, [this] {
        StateMachine* machine = m_Env.services.stateMachine;
        // Unavailable features are reported while a connection exists or is being made; in other
        // states the notification changes nothing.
        if (machine && (machine->isConnected() || machine->isConnecting())) {
            showAlertIcon();
            setStatusMessageUsingCode(3003);
        }
    }));
    m_Observers.push_back(observe<Note::ZTFFeaturesAvailable>(c, [this] { clearStatusMessage(); }));
    m_Observers.push_back(observe<Note::UserLoginDidFailedWithCredentialError>(c, [this] {
        showAlertIcon();
        // The refusal in the server's own words when the core passed them on.
        const std::optional<WJLoginFailure> failure = lastLoginFailure(m_Env.services.stateMachine);
        // Without a recorded failure, or without texts to phrase it, the general message of code
        // 1003 stands in.
        if (failure && m_Env.services.texts)
            setLoginFailureMessage(loginFailureSentence(*failure, *m_Env.services.texts));
        else
            setStatusMessageUsingCode(1003);
    }));
    // A missing microphone or speaker is said on the strip until one comes; the registration's own
    // messages take the strip back meanwhile and the note returns after them.
    observeEach<Note::AudioDevicesListInitialized, Note::AudioDeviceListChanged>(c, m_Observers,
                                                                                 [this] { UpdateAudioNote(); });
    m_Observers.push_back(observe<Note::UserAgentWillInitialize>(c, [this] { displayInitializingStatus(); }));
    m_Observers.push_back(observe<Note::UserAgentWillTerminate>(c, [this] { displayTerminatingStatus(); }));
}

ConnectionStatusDisplayer::~ConnectionStatusDisplayer()
{
    // The handlers capture this object, so they go first. The button is not owned here and may
    // live on, so its action, which captures this object too, is replaced by an empty one.
    m_Observers.clear();
    m_pConnectionUIState.reset();
    m_pMessageButton->setAction({});
}

std::string ConnectionStatusDisplayer::Text(const char* key) const
{
    // Without texts the key itself is shown. Titles are compared with the result of this same
    // method, so those comparisons hold in that case too.
    return m_Env.services.texts ? m_Env.services.texts->localizedString(key, Localizer::kMainTable) : key;
}

void ConnectionStatusDisplayer::setConnectionUIState(std::unique_ptr<UIConnectionState> state)
{
    m_pConnectionUIState = std::move(state);
}

void ConnectionStatusDisplayer::HandleStateChanged(RegistrationState* state)
{
    // The old state must clear before the new one paints, or it would wipe what the new one has
    // just shown.
    if (m_pConnectionUIState)
        m_pConnectionUIState->clearUI();
    m_pConnectionUIState = UIConnectionStateFactory::getUIConnectionStateUsing(state, m_Env.services);
    // The factory may give no state; the strip then stays as the old state's clearUI() left it.
    if (m_pConnectionUIState) {
        m_pConnectionUIState->setDelegate(this);
        m_pConnectionUIState->updateUI();
    }
    // Checked after the new state has painted: a hidden button means it left no message, so the
    // audio note may return.
    if (m_bAudioNote && m_pMessageButton->isHidden())
        ShowAudioNote();
}

void ConnectionStatusDisplayer::UpdateAudioNote()
{
    StateMachine* machine = m_Env.services.stateMachine;
    UserAgent* agent = machine ? machine->userAgent() : nullptr;
    // Without a user agent there are no lists to judge by, and the last finding is kept.
    if (!agent)
        return;
    // One empty list is enough: two microphones and no speaker still count as missing.
    const bool missing = agent->availableMicrophones().empty() || agent->availableSpeakers().empty();
    if (missing == m_bAudioNote)
        return;
    m_bAudioNote = missing;
    // When the devices are back, the strip is cleared only if the note itself is up, known by its
    // plain tag and its title. A registration message stays.
    if (missing)
        ShowAudioNote();
    else if (m_nMessageTag == kPlainMessage && m_pMessageButton->title() == Text("No audio device found"))
        clearStatusMessage();
}

void ConnectionStatusDisplayer::ShowAudioNote()
{
    // Only over an empty strip or an earlier note of its own: a registration message stays.
    if (!m_pMessageButton->isHidden() && m_pMessageButton->title() != Text("No audio device found"))
        return;
    setStatusMessage(Text("No audio device found"));
    showAlertIcon();
}

void ConnectionStatusDisplayer::startProgressIndicator()
{
    m_pProgressIndicator->setIndeterminate(true);
    m_pProgressIndicator->setHidden(false);
}

void ConnectionStatusDisplayer::stopProgressIndicator() { m_pProgressIndicator->setHidden(true); }

void ConnectionStatusDisplayer::SetItems(std::vector<std::string> items, int selected)
{
    // The list is replaced first, since the index counts in the new items.
    m_pPopUpStatus->setItems(items);
    m_pPopUpStatus->selectItem(selected);
}

void ConnectionStatusDisplayer::setExtensionLabel(const std::string& extension)
{
    m_sExtension = extension;
    std::vector<std::string> items = m_pPopUpStatus->items();
    // A pop-up with fewer than two items is padded with blank ones, so that the online item exists
    // before it is titled.
    if (items.size() < 2) {
        items.resize(2);
        SetItems(items, m_pPopUpStatus->selectedIndex());
    }
    TitleOnlineItem();
}

void ConnectionStatusDisplayer::TitleOnlineItem()
{
    std::vector<std::string> items = m_pPopUpStatus->items();
    // Until an extension is known, the online item keeps the title it has.
    if (m_sExtension.empty() || items.size() < 2)
        return;
    const bool online = m_pPopUpStatus->selectedIndex() == View::kOnlineItem;
    // The wording follows the selection, so this has to run after each change of it. With
    // extension 204, a text like "Signed in as %@" becomes "Signed in as 204"; a text without the
    // placeholder is used as it stands.
    std::string title = Text(online ? "kSignedInAs" : "kSignInAs");
    if (const size_t at = title.find("%@"); at != std::string::npos)
        title.replace(at, 2, m_sExtension);
    if (items[View::kOnlineItem] == title)
        return;
    items[View::kOnlineItem] = title;
    SetItems(items, m_pPopUpStatus->selectedIndex());
}

void ConnectionStatusDisplayer::RemoveLastItem()
{
    std::vector<std::string> items = m_pPopUpStatus->items();
    // With fewer than three items there is no passing item to remove.
    if (items.size() < 3)
        return;
    const int selected = m_pPopUpStatus->selectedIndex();
    items.pop_back();
    // If the removed item was the selected one, the offline item takes over: with three items and
    // index 2 selected, two remain and 2 no longer fits. A lower index is kept.
    SetItems(items, selected < int(items.size()) ? selected : View::kOfflineItem);
}

void ConnectionStatusDisplayer::setConnectionStatusOnline()
{
    // Selecting comes first so that the removal keeps this choice, and titling comes last because
    // its wording depends on the selection.
    m_pPopUpStatus->selectItem(View::kOnlineItem);
    RemoveLastItem();
    TitleOnlineItem();
}

void ConnectionStatusDisplayer::setConnectionStatusOffline()
{
    m_pPopUpStatus->selectItem(View::kOfflineItem);
    RemoveLastItem();
    TitleOnlineItem();
}

void ConnectionStatusDisplayer::setConnectionStatus(const std::string& text)
{
    std::vector<std::string> items = m_pPopUpStatus->items();
    // The passing item exists once: a new passing text retitles it.
    if (items.size() >= 3)
        items.back() = text;
    else
        items.push_back(text);
    // The passing item is the last one and becomes the selection: with two items before, it is
    // added at index 2. The online item then changes back to its "Sign in as" form.
    SetItems(items, int(items.size()) - 1);
    TitleOnlineItem();
}

void ConnectionStatusDisplayer::enableConnectionStatusChange() { m_pPopUpStatus->setEnabled(true); }
void ConnectionStatusDisplayer::disableConnectionStatusChange() { m_pPopUpStatus->setEnabled(false); }

void ConnectionStatusDisplayer::setStatusMessage(const std::string& text)
{
    // A plain message has no details, so the button serves as a label and cannot be clicked. The
    // icon is left as it was; callers that want the alert call showAlertIcon() themselves.
    m_pMessageButton->setEnabled(false);
    m_pMessageButton->setHidden(false);
    m_pMessageButton->setTitle(text);
    m_nMessageTag = kPlainMessage;
    m_pMessageButton->setToolTip("");
}

void ConnectionStatusDisplayer::setStatusMessageUsingCode(int code)
{
    const std::optional<std::string> message = WJMessages::messageWithCode(code);
    // An unknown code leaves the button's text, tag and visibility as they were.
    if (!message) {
        WJCoreLogger::logWarnInMethod("ConnectionStatusDisplayer::setStatusMessageUsingCode", " No message to display\n");
        return;
    }
    WJCoreLogger::logDebugInMethod("ConnectionStatusDisplayer::setStatusMessageUsingCode", "Will display: %s\n",
                                   message->c_str());
    m_pMessageButton->setEnabled(true);
    m_pMessageButton->setHidden(false);
    // The code is kept as the tag, so that a click can look up the detailed text that belongs to
    // it.
    m_nMessageTag = code;
    m_pMessageButton->setTitle(*message);
    m_pMessageButton->setToolTip(Text("kToopTipErrorButton"));
}

void ConnectionStatusDisplayer::setLoginFailureMessage(const std::string& text)
{
    m_pMessageButton->setEnabled(true);
    m_pMessageButton->setHidden(false);
    // This tag sends the click to the recorded login failure instead of the table of message
    // codes.
    m_nMessageTag = kLoginFailure;
    m_pMessageButton->setTitle(text);
    m_pMessageButton->setToolTip(Text("kToopTipErrorButton"));
}

void ConnectionStatusDisplayer::clearStatusMessage()
{
    m_pMessageButton->setEnabled(false);
    m_pMessageButton->setHidden(true);
    m_nMessageTag = kPlainMessage;
    m_pMessageButton->setTitle("");
    m_pMessageButton->setToolTip("");
    hideAlertIcon();
}

void ConnectionStatusDisplayer::showAlertIcon() { m_pMessageButton->setImageName(kAlertImage); }
void ConnectionStatusDisplayer::hideAlertIcon() { m_pMessageButton->setImageName(""); }

void ConnectionStatusDisplayer::showDetailedMessage() { ShowDetailedMessage(m_nMessageTag); }

void ConnectionStatusDisplayer::ShowDetailedMessage(int code)
{
    if (code == kLoginFailure) {
        // The server, the transport and its last answer, as the user agent recorded the failure.
        const std::optional<WJLoginFailure> failure = lastLoginFailure(m_Env.services.stateMachine);
        if (!failure || !m_Env.services.texts || !m_Env.views || !m_Env.window)
            return;
        // The sheet is held in a member so that it outlives this call; assigning it destroys the
        // sheet opened before.
        m_pDetailSheet = m_Env.views->makeAlert(m_Env.window, "Status details");
        m_pDetailSheet->setTitle(Text("kSignInProblem"));
        m_pDetailSheet->setMessageText(loginFailureDetails(*failure, *m_Env.services.texts));
        m_pDetailSheet->addButton(Text("kOK"));
        m_pDetailSheet->beginSheet();
        return;
    }
    // A code without a detailed text opens nothing.
    const std::optional<std::string> detail = WJMessages::detailedMessageWithCode(code);
    if (!detail || !m_Env.views || !m_Env.window)
        return;
    m_pDetailSheet = m_Env.views->makeAlert(m_Env.window, "Status details");
    m_pDetailSheet->setTitle(WJMessages::infoMessageWithCode(code));
    m_pDetailSheet->setMessageText(*detail);
    m_pDetailSheet->addButton(Text("kOK"));
    m_pDetailSheet->beginSheet();
}

void ConnectionStatusDisplayer::displayInitializingStatus()
{
    // Like the two methods after it, this leaves the pop-up disabled and the indicator running
    // until enableConnectionStatusChange() and stopProgressIndicator() are called.
    setConnectionStatus(Text("Initializing..."));
    disableConnectionStatusChange();
    clearStatusMessage();
    startProgressIndicator();
}

void ConnectionStatusDisplayer::displaySigningInStatus()
{
    setConnectionStatus(Text("Signing in..."));
    disableConnectionStatusChange();
    clearStatusMessage();
    startProgressIndicator();
}

void ConnectionStatusDisplayer::displayTerminatingStatus()
{
    setConnectionStatus(Text("Finishing..."));
    disableConnectionStatusChange();
    clearStatusMessage();
    startProgressIndicator();
}

std::string ConnectionStatusDisplayer::initializingMenuString(const Localizer& texts)
{
    // The same key as in displayInitializingStatus(), so the menu and the strip agree; change both
    // together.
    return texts.localizedString("Initializing...", Localizer::kMainTable);
}

std::string ConnectionStatusDisplayer::terminatingMenuString(const Localizer& texts)
{
    return texts.localizedString("Finishing...", Localizer::kMainTable);
}

} // namespace Client
