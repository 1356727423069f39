#include "Client/Calls/VideoDeviceMenuController.h"

#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/UserAgentTypes.h"

namespace Client::Calls {

VideoDeviceMenuController::VideoDeviceMenuController(const CallsEnvironment& env, View::IMenu& videoMenu)
    : m_Env(env), m_Menu(videoMenu)
{
    m_Observers.push_back(observe<Note::VideoDevicesUpdatedEvent>(
        *m_Env.center, [this](const Note::VideoDevicesUpdatedEvent::Payload& p) { LoadDevices(p); }));
    m_Observers.push_back(observe<Note::CamerSelectionEvent>(
        *m_Env.center, [this](const Note::CamerSelectionEvent::Payload& p) { CameraChanged(p); }));
    // Until the core reports a camera there is none: the menu says so rather than open empty.
    ShowNoCamera();
}

void VideoDeviceMenuController::ShowNoCamera()
{
    m_Menu.removeAllItems();
    View::IMenuItem& none = m_Menu.addItem(m_Env.text("kNoCameraConnected"));
    none.setTitle(m_Env.text("kNoCameraConnected"));
    none.setEnabled(false);
}

VideoDeviceMenuController::~VideoDeviceMenuController() = default;

void VideoDeviceMenuController::LoadDevices(const Note::VideoDevicesUpdatedEvent::Payload& note)
{
    m_Menu.removeAllItems();
    const WJCameraList* list = note.kCameraList ? &*note.kCameraList : nullptr;
    if (!list || list->empty()) {
        ShowNoCamera();
        return;
    }
    for (const auto& camera : *list) {
        View::IMenuItem& item = m_Menu.addItem(camera.first);
        item.setTitle(camera.first);
        item.setAction([this, &item] { ChangeCamera(item); });
    }
    UpdatePreferredCamera();
}

void VideoDeviceMenuController::UpdatePreferredCamera()
{
    const std::string preferred = m_Env.agent->preferredCamera();
    bool matched = false;
    for (View::IMenuItem* item : m_Menu.items()) {
        const bool on = item->title() == preferred;
        item->setChecked(on);
        matched = matched || on;
    }
    // "AUTO", or a camera no longer attached, makes the first camera the chosen one.
    if (auto items = m_Menu.items(); !matched && !items.empty() && items.front()->isEnabled())
        ChangeCamera(*items.front());
}

void VideoDeviceMenuController::ChangeCamera(View::IMenuItem& item)
{
    if (item.isChecked())
        return;
    m_Env.agent->changeCamera(item.title());
    for (View::IMenuItem* other : m_Menu.items())
        other->setChecked(false);
    item.setChecked(true);
}

void VideoDeviceMenuController::CameraChanged(const Note::CamerSelectionEvent::Payload& note)
{
    const std::string name = note.kCameraName.value_or(std::string());
    const bool acquire = note.kAcquireCameraMode.value_or(false);
    if (RemoveCharacters::trim(name).empty() && acquire) {
        m_pAlert = m_Env.views->makeAlert(m_Env.mainWindow, "Camera not available");
        m_pAlert->setTitle(m_Env.text("Info"));
        // Shown as it stands: the text is never a format.
        m_pAlert->setMessageText(
            m_Env.text(AlternativeCamera() ? "kPreferredCameraNotAvaibleWithAlternative" : "kPreferredCameraNotAvaible"));
        m_pAlert->addButton(m_Env.text("kOK"));
        m_pAlert->beginSheet();
        SetSelectedCamera(name);
        return;
    }
    UpdatePreferredCamera();
}

void VideoDeviceMenuController::SetSelectedCamera(const std::string& name)
{
    for (View::IMenuItem* item : m_Menu.items())
        item->setChecked(item->title() == name);
}

bool VideoDeviceMenuController::AlternativeCamera() const
{
    const std::string preferred = m_Env.agent->preferredCamera();
    const std::string none = m_Env.text("kNoCameraConnected");
    for (View::IMenuItem* item : const_cast<View::IMenu&>(m_Menu).items())
        if (item->title() != preferred && item->title() != none)
            return true;
    return false;
}

} // namespace Client::Calls
