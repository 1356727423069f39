/*
 * The menu is built from the agent's lists and then kept current by delegate callbacks of three
 * weights: a changed list or default rebuilds it, a changed selection moves the check marks, a
 * changed preference rewrites the titles. The entries link these steps, since they hold pointers
 * to the menu's items and their positions are the indexes the item actions carry. Entries and
 * items must therefore be replaced together. Choosing a device only sends a request to the agent;
 * the check follows when the selection is reported back.
 */
#include "Client/Calls/AudioDeviceMenu.h"

#include "Client/view/MenuItemLayoutViews.h"
#include "useragent/UserAgent.h"
#include "useragent/WJAudioDevice.h"

namespace Client::Calls {

// Only device items get an entry. With two microphones, one speaker and no ringer the indexes are
// 0, 1 and 2, the speaker being 2, and the ringer heading is followed by the "No device found"
// line.
std::vector<AudioDeviceMenuEntry> AudioDeviceMenuBuilder::buildAudioDevicesMenu(
    View::IMenu& menu, UserAgent& agent, const Localizer* texts, const std::function<void(size_t)>& chooseDevice,
    const std::function<void()>& preferredDevices)
{
    std::vector<AudioDeviceMenuEntry> entries;
    for (const AudioRoleOperations& role : kAudioRoleOperations) {
        const std::string heading = localizedAudioText(texts, role.headingKey);
        // The item is named by the untranslated key and only its title is localized, so the name
        // does not vary with the language.
        View::IMenuItem& title = menu.addItem(role.headingKey);
        title.setTitle(heading);
        title.setEnabled(false);
        bool any = false;
        // Null devices are passed over before the role counts as filled, so a list holding nothing
        // else still gets the placeholder line.
        for (const WJAudioDeviceRef& device : (agent.*role.available)()) {
            if (!device)
                continue;
            any = true;
            // Named by role too: one device can be a speaker and a ringer.
            View::IMenuItem& item = menu.addItem(std::string(role.headingKey) + " " + device->deviceName());
            item.setTitle(device->deviceName());
            item.setEnabled(true);
            View::setIndentationLevel(item, 1);
            item.setChecked(device->selected());
            // Taken before the push, so it equals the position the new entry is about to get.
            const size_t index = entries.size();
            // The callback is captured by copy and so outlives this call's parameters.
            item.setAction([chooseDevice, index] { chooseDevice(index); });
            entries.push_back({&item, role.role, device});
        }
        // Said in place of the devices, so that an empty role is not taken for a broken menu.
        if (!any) {
            View::IMenuItem& none = menu.addItem(std::string(role.headingKey) + " none");
            none.setTitle(localizedAudioText(texts, "No device found"));
            none.setEnabled(false);
            View::setIndentationLevel(none, 1);
        }
        menu.addSeparator();
    }
    View::IMenuItem& preferred = menu.addItem("Preferred Devices");
    preferred.setTitle(localizedAudioText(texts, "Preferred Devices"));
    preferred.setEnabled(true);
    preferred.setAction(preferredDevices);
    return entries;
}

AudioDeviceMenuController::AudioDeviceMenuController(Environment environment, View::IMenu& menu)
    : m_Env(std::move(environment)), m_Menu(menu), m_Interactor(*m_Env.center, *m_Env.agent)
{
    m_Interactor.setDelegate(this);
}

AudioDeviceMenuController::~AudioDeviceMenuController() { m_Interactor.setDelegate(nullptr); }

std::string AudioDeviceMenuController::Text(const char* key) const { return localizedAudioText(m_Env.texts, key); }

void AudioDeviceMenuController::LoadDevicesMenu()
{
    // Cleared before the items are removed, so that no entry is left pointing at a removed item.
    m_Entries.clear();
    m_Menu.removeAllItems();
    m_Entries = AudioDeviceMenuBuilder::buildAudioDevicesMenu(
        m_Menu, *m_Env.agent, m_Env.texts, [this](size_t entry) { ChangeDevice(entry); },
        [this] { showPreferredDeviceWindow(); });
    // The builder writes bare device names; the tags are added in this second pass.
    UpdateAudioDeviceTag();
}

// Preferred wins over default, so a device that is both shows just the preferred tag. Titles are
// rebuilt from the device name each time, which keeps tags from piling up. Entries never hold a
// null device, as the builder skips those.
void AudioDeviceMenuController::UpdateAudioDeviceTag()
{
    for (const AudioDeviceMenuEntry& entry : m_Entries) {
        const WJAudioDevice& device = *entry.device;
        if (device.preferred())
            entry.item->setTitle(device.deviceName() + " " + Text("kPreferredDeviceTag"));
        else if (device.isDefault())
            entry.item->setTitle(device.deviceName() + " " + Text("kDefaultDeviceTag"));
        else
            entry.item->setTitle(device.deviceName());
    }
}

// Rereads the devices of all roles, so the old check disappears and the new one appears in the
// same pass.
void AudioDeviceMenuController::UpdateAudioDeviceSelection()
{
    for (const AudioDeviceMenuEntry& entry : m_Entries)
        entry.item->setChecked(entry.device->selected());
}

void AudioDeviceMenuController::ChangeDevice(size_t index)
{
    // An index beyond the present entries is ignored.
    if (index >= m_Entries.size())
        return;
    // Choosing the device already in use sends no request.
    if (m_Entries[index].item->isChecked())
        return;
    // Copies: a report of the new lists may rebuild the menu before the request returns.
    const AudioDeviceRole role = m_Entries[index].role;
    const WJAudioDeviceRef device = m_Entries[index].device;
    (m_Env.agent->*audioRoleOperations(role).select)(device);
}

// The window controller is created once and displayed again after it has been closed.
void AudioDeviceMenuController::showPreferredDeviceWindow()
{
    if (!m_pPreferredWindow) {
        m_pPreferredWindow = std::make_unique<PreferredDeviceWindowController>(m_Env);
    }
    // An open window keeps the user's unsaved choices.
    if (!m_pPreferredWindow->isVisible())
        m_pPreferredWindow->displayWindow();
}

} // namespace Client::Calls
