#include "Client/Calls/PreferredDeviceWindow.h"

#include "Client/view/MenuItemLayoutViews.h"
#include "useragent/UserAgent.h"
#include "useragent/WJAudioDevice.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {

struct RoleWindowNames {
    const char* list;
    const char* label;
    const char* logLine;
};
// Microphone, speaker, ringer.
constexpr RoleWindowNames kRoleNames[] = {
    {"Preferred Microphone", "Microphone", "Preferred Microphone set: %s"},
    {"Preferred Speaker", "Speaker", "Preferred Speaker set: %s"},
    {"Preferred Ringer", "Ringer", "Preferred Ringer set: %s"},
};

bool SameName(const WJAudioDeviceRef& a, const WJAudioDeviceRef& b) { return a && b && a->isEqualToPreferredAudioDevice(b.get()); }

} // namespace

std::vector<PreferredDeviceMenuBuilder::Item> PreferredDeviceMenuBuilder::buildMenu(const Localizer* texts) const
{
    std::vector<Item> items;
    for (const WJAudioDeviceRef& device : audioDeviceList)
        if (device)
            items.push_back({device->deviceName(), true, 0, device});
    // A stored preference that is not connected stays visible, so that it can stay the choice.
    if (!preferredAudioDeviceAvailable && preferredAudioDevice)
        items.insert(items.begin(), Item{preferredAudioDevice->deviceName(), false, 0, preferredAudioDevice});
    items.push_back({localizedAudioText(texts, "None"), true, kNonePreferredDeviceMenuItemTag, nullptr});
    return items;
}

PreferredDeviceWindowController::PreferredDeviceWindowController(Environment environment)
    : m_Env(std::move(environment)), m_Interactor(*m_Env.center, *m_Env.agent)
{
    m_Interactor.setDelegate(this);
}

PreferredDeviceWindowController::~PreferredDeviceWindowController() { m_Interactor.setDelegate(nullptr); }

std::string PreferredDeviceWindowController::Text(const char* key) const { return localizedAudioText(m_Env.texts, key); }

bool PreferredDeviceWindowController::isVisible() const { return m_pWindow && m_pWindow->isShown(); }

void PreferredDeviceWindowController::LoadWindow()
{
    if (m_pWindow)
        return;
    m_pWindow = m_Env.views->makeWindow(kPreferredDeviceWindowNibName);
    m_pWindow->setTitle(Text("Preferred Devices"));
    for (const AudioRoleOperations& role : kAudioRoleOperations) {
        const RoleWindowNames& names = kRoleNames[Index(role.role)];
        m_pWindow->addLabel(std::string(names.label) + " label").setText(Text(role.headingKey));
        View::IPopUp& popUp = m_pWindow->addPopUp(names.list);
        const AudioDeviceRole which = role.role;
        popUp.setAction([this, which] { ChangePreferred(which); });
        m_Lists[Index(role.role)].popUp = &popUp;
    }
    View::ICheckBox& box = m_pWindow->addCheckBox("Automatic Device Switch");
    box.setTitle(Text("kAutomaticDeviceSwitch"));
    box.setAction([this] { m_AutomaticSwitchState = m_pAutomaticSwitch->state(); });
    m_pAutomaticSwitch = &box;
    View::IButton& cancel = m_pWindow->addButton("Cancel");
    cancel.setTitle(Text("Cancel"));
    cancel.setAction([this] { cancelPreferredDeviceChanges(); });
    View::IButton& ok = m_pWindow->addButton("OK");
    ok.setTitle(Text("kOK"));
    ok.setAction([this] { confirmPreferredDeviceChanges(); });
    m_pWindow->setDefaultButton(ok);
    m_pWindow->setCancelButton(cancel);
}

void PreferredDeviceWindowController::SetPreferredDevice(AudioDeviceRole role)
{
    RoleList& list = m_Lists[Index(role)];
    list.pending = (m_Env.agent->*audioRoleOperations(role).preferred)();
    WJCoreLogger::logDebugInMethod(__PRETTY_FUNCTION__, kRoleNames[Index(role)].logLine,
                                   list.pending ? list.pending->deviceName().c_str() : "(null)");
}

void PreferredDeviceWindowController::displayWindow()
{
    for (const AudioRoleOperations& role : kAudioRoleOperations)
        SetPreferredDevice(role.role);
    m_AutomaticSwitchState = m_Env.agent->autoSelectPreferredDevices();
    LoadWindow();
    for (const AudioRoleOperations& role : kAudioRoleOperations)
        Populate(role.role);
    m_pAutomaticSwitch->setState(m_AutomaticSwitchState);
    UpdateSwitchEnabled();
    m_pWindow->show();
}

void PreferredDeviceWindowController::Populate(AudioDeviceRole role)
{
    RoleList& list = m_Lists[Index(role)];
    if (!list.popUp)
        return;
    const AudioRoleOperations& operations = audioRoleOperations(role);
    PreferredDeviceMenuBuilder builder;
    builder.audioDeviceList = (m_Env.agent->*operations.available)();
    builder.preferredAudioDevice = (m_Env.agent->*operations.preferred)();
    builder.preferredAudioDeviceAvailable = (m_Env.agent->*operations.isPreferredAvailable)();
    const std::vector<PreferredDeviceMenuBuilder::Item> items = builder.buildMenu(m_Env.texts);
    std::vector<std::string> titles;
    list.devices.clear();
    list.tags.clear();
    for (const auto& item : items) {
        titles.push_back(item.title);
        list.devices.push_back(item.device);
        list.tags.push_back(item.tag);
    }
    list.popUp->setItems(titles);
    for (size_t i = 0; i < items.size(); ++i)
        View::setPopUpItemEnabled(*list.popUp, static_cast<int>(i), items[i].enabled);
    MarkPending(list);
}

void PreferredDeviceWindowController::MarkPending(RoleList& list)
{
    for (size_t i = 0; i < list.devices.size(); ++i) {
        const WJAudioDeviceRef& device = list.devices[i];
        const bool match = list.pending ? device && (device == list.pending || SameName(device, list.pending)) : !device;
        if (match) {
            list.popUp->selectItem(static_cast<int>(i));
            return;
        }
    }
}

WJAudioDeviceRef PreferredDeviceWindowController::DeviceSelectedInPopup(const RoleList& list) const
{
    const int selected = list.popUp ? list.popUp->selectedIndex() : -1;
    if (selected < 0 || selected >= static_cast<int>(list.devices.size()) ||
        list.tags[selected] == kNonePreferredDeviceMenuItemTag)
        return nullptr;
    return list.devices[selected];
}

void PreferredDeviceWindowController::ChangePreferred(AudioDeviceRole role)
{
    RoleList& list = m_Lists[Index(role)];
    list.pending = DeviceSelectedInPopup(list);
    UpdateSwitchEnabled();
}

void PreferredDeviceWindowController::UpdateSwitchEnabled()
{
    bool any = false;
    for (const RoleList& list : m_Lists)
        any = any || list.pending != nullptr;
    m_pAutomaticSwitch->setEnabled(any);
}

void PreferredDeviceWindowController::Removed(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    if (SameName(device, m_Lists[Index(role)].pending))
        SetPreferredDevice(role);
    Populate(role);
}

void PreferredDeviceWindowController::SaveChanges()
{
    UserAgent& agent = *m_Env.agent;
    const bool state = m_pAutomaticSwitch->state();
    if (state != agent.autoSelectPreferredDevices())
        agent.setAutoSelectPreferredDevices(state);
    for (const AudioRoleOperations& role : kAudioRoleOperations) {
        const WJAudioDeviceRef device = DeviceSelectedInPopup(m_Lists[Index(role.role)]);
        // "None" is always stored, even over no stored preference.
        if (device && SameName(device, (agent.*role.preferred)()))
            continue;
        (agent.*role.setPreferred)(device);
    }
}

void PreferredDeviceWindowController::confirmPreferredDeviceChanges()
{
    SaveChanges();
    m_pWindow->close();
}

void PreferredDeviceWindowController::cancelPreferredDeviceChanges() { m_pWindow->close(); }

} // namespace Client::Calls
