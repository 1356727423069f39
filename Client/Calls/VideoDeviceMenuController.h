#pragma once
// The camera menu: one item per camera the core reports, the one in use ticked, a choice changing
// the camera (stored as the preferred camera while no call exists). A camera that cannot be had
// while it is to be acquired is explained in a sheet on the main window. Main thread only.

#include <memory>
#include <vector>

#include "Client/Calls/CallsEnvironment.h"

namespace Client::Calls {

class VideoDeviceMenuController {
public:
    VideoDeviceMenuController(const CallsEnvironment& env, View::IMenu& videoMenu);
    ~VideoDeviceMenuController();
    VideoDeviceMenuController(const VideoDeviceMenuController&) = delete;
    VideoDeviceMenuController& operator=(const VideoDeviceMenuController&) = delete;
    View::IMenu& videoMenu() { return m_Menu; }
    View::IAlert* alert() { return m_pAlert.get(); }

private:
    void LoadDevices(const Note::VideoDevicesUpdatedEvent::Payload& note);
    void ShowNoCamera();
    void UpdatePreferredCamera();
    void ChangeCamera(View::IMenuItem& item);
    void CameraChanged(const Note::CamerSelectionEvent::Payload& note);
    void SetSelectedCamera(const std::string& name);
    bool AlternativeCamera() const;

    CallsEnvironment m_Env;
    View::IMenu& m_Menu;
    std::unique_ptr<View::IAlert> m_pAlert;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client::Calls
