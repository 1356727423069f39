#pragma once
// The headless backend: plain objects that keep what controllers set and follow the same keyboard
// rules as the desktop's widgets, for tests without a display.

#include <functional>
#include <memory>

#include "Client/view/Views.h"

namespace Client::View {

class HeadlessViewFactory final : public IViewFactory {
public:
    // Answers a modal alert while runModal runs (keys sent or buttons clicked); without one, or
    // when it chooses nothing, runModal answers IAlert::kNoResponse.
    using AlertResponder = std::function<void(IAlert&)>;

    explicit HeadlessViewFactory(const IImageCatalog* images = nullptr) : m_pImages(images) {}
    void setAlertResponder(AlertResponder responder) { m_Responder = std::move(responder); }
    std::unique_ptr<IWindow> makeWindow(const std::string& accessibleName) override;
    std::unique_ptr<IWindow> makeSheet(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IPopover> makePopover(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IMenu> makeMenu(const std::string& accessibleName) override;
    std::unique_ptr<IPanel> makePanel(const std::string& accessibleName) override;
    std::unique_ptr<IAlert> makeAlert(IWindow* parent, const std::string& accessibleName) override;
    std::unique_ptr<IStatusIcon> makeStatusIcon(const std::string& accessibleName) override;
    // The video call window.
    std::unique_ptr<IVideoWindow> makeVideoWindow(const std::string& accessibleName) override;

private:
    const IImageCatalog* m_pImages;
    AlertResponder m_Responder;
    // The window last shown, which showing another makes end its editing.
    std::shared_ptr<IWindow*> m_pActive = std::make_shared<IWindow*>(nullptr);
};

} // namespace Client::View
