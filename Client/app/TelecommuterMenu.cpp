/*
 * Builds a menu of login locations from the stored ones and keeps its enabled and checked states
 * in step with the login, the calls and the user agent. Notifications lead either to a full
 * rebuild or to a change of the enabled state alone. A rebuild drops the marks, so marking the
 * current entry follows each one.
 */
#include "Client/app/TelecommuterMenu.h"

#include "Client/RegistrationStateMachine.h"
#include "useragent/UserAgent.h"

namespace Client {

void LocationMenuBuilder::addEditorItem(View::IMenu& menu, const Localizer& texts, std::function<void()> action)
{
    View::IMenuItem& item = menu.addItem("Edit Locations");
    item.setTitle(texts.localizedString("kEditLocations", Localizer::kMainTable));
    item.setKeyEquivalent(kLocationKeyEquivalent);
    item.setAction(std::move(action));
}

std::string LocationMenuBuilder::imageFor(const LoginLocation& location)
{
    // The mode wins over the type: mode 1 with type 0 gives the PC image, not the home one.
    if (location.locationMode == 1)
        return "mode_pc_BT";
    switch (location.locationType) {
    case 0: return "mode_home_BT";
    case 1: return "mode_office_BT";
    case 2: return "mode_mobile_BT";
    default: return {};
    }
}

void LocationMenuBuilder::addLocationItems(View::IMenu& menu, const std::vector<LoginLocation>& locations, bool enabled,
                                           std::function<void(const LoginLocation&)> choose)
{
    std::vector<LoginLocation> entries{LoginLocation::myComputer()};
    entries.insert(entries.end(), locations.begin(), locations.end());
    for (size_t i = 0; i < entries.size(); ++i) {
        const LoginLocation& location = entries[i];
        // Named by position: two locations may share a title.
        View::IMenuItem& item = menu.addItem(i == 0 ? std::string("My Computer") : "Location " + std::to_string(i));
        item.setTitle(location.displayDescription());
        item.setImageName(imageFor(location));
        item.setTag(int(i));
        item.setEnabled(enabled);
        // Both are captured by value, because entries is gone by the time the user picks an item.
        item.setAction([choose, location] { choose(location); });
    }
}

// center, defaults and texts must be set, as they are used without a check; agent, machine and
// editLocations may be empty. The gateway is made from m_Env, which is declared before it and so
// initialised first.
TelecommuterMenuController::TelecommuterMenuController(Environment environment, View::IMenu& menu)
    : m_Env(std::move(environment)), m_Menu(menu),
      m_pGateway(std::make_unique<LocationUserDefaultsGateway>(*m_Env.defaults))
{
    NotificationCenter& center = *m_Env.center;
    observeEach<Note::UserAgentDidInitialize, Note::UserDidConnect, Note::UserDidDisconnect>(
        center, m_Observers, [this] { ReloadLoginLocations(); });
    observeEach<Note::CallInitiated, Note::CallEstablished, Note::CallIncoming>(center, m_Observers,
                                                                                [this] { SetAllEnabled(false); });
    // One call may end while another goes on, so the entries come back only when the agent has
    // none left.
    m_Observers.push_back(observe<Note::CallEnded>(center, [this] {
        if (!m_Env.agent || !m_Env.agent->hasCalls())
            SetAllEnabled(true);
    }));
    // Made after the user agent reported its start: the entries are there at once.
    if (m_Env.agent && m_Env.agent->isInitialized())
        ReloadLoginLocations();
}

void TelecommuterMenuController::SetAllEnabled(bool enabled)
{
    for (View::IMenuItem* item : m_Menu.items())
        if (!item->isSeparator())
            item->setEnabled(enabled);
}

void TelecommuterMenuController::ReloadLoginLocations()
{
    LoadLoginLocations();
    SelectMenuItemForCurrentLocation();
}

void TelecommuterMenuController::LoadLoginLocations()
{
    m_Menu.removeAllItems();
    LocationMenuBuilder::addEditorItem(m_Menu, *m_Env.texts, [this] { editLocations(); });
    m_Menu.addSeparator();
    // A null machine counts as not connected. The result goes to the location entries only, not to
    // the editor's.
    const bool connected = m_Env.machine && m_Env.machine->isConnected();
    LocationMenuBuilder::addLocationItems(m_Menu, m_pGateway->findAllLocations(), connected,
                                          [this](const LoginLocation& l) { changeLocation(l); });
}

void TelecommuterMenuController::SelectMenuItemForCurrentLocation()
{
    // This computer stands as the answer when there is no agent or it is not in telecommuter mode.
    std::string current = LoginLocation::myComputer().displayDescription();
    if (m_Env.agent && m_Env.agent->isInTelecommuterMode()) {
        const LoginLocation* found = m_pGateway->findLocationByNumber(m_Env.agent->telecommuterModeNumber());
        // A number in no stored location marks nothing.
        current = found ? found->displayDescription() : std::string();
    }
    // Without the test for an empty title, an entry whose own title is empty would be marked when
    // no location was found.
    for (View::IMenuItem* item : m_Menu.items())
        if (!item->isSeparator())
            item->setChecked(!current.empty() && item->title() == current);
}

void TelecommuterMenuController::changeLocation(const LoginLocation& location)
{
    if (m_Env.agent) {
        // Mode 1 returns to this computer; a location of another mode that has no phone hands over
        // an empty number.
        if (location.locationMode != 1)
            m_Env.agent->setTelecommuterModeNumber(location.locationPhone.value_or(""));
        else
            m_Env.agent->setRoadWarriorMode();
    }
    // The mark is worked out from the agent's state, not from the entry chosen, so it has to come
    // after the switch.
    SelectMenuItemForCurrentLocation();
}

void TelecommuterMenuController::editLocations()
{
    // The editor gets the same gateway that the rebuild in sheetDidEnd reads from.
    if (m_Env.editLocations)
        m_Env.editLocations(*m_pGateway, [this] { sheetDidEnd(); });
}

void TelecommuterMenuController::sheetDidEnd()
{
    LoadLoginLocations();
    SelectMenuItemForCurrentLocation();
    // Posted last, so that observers find the menu already rebuilt and marked.
    Note::LoginLocationChanged::post(*m_Env.center);
}

} // namespace Client
