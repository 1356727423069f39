#pragma once
// The headless backend: plain objects that keep what controllers set and follow the same keyboard
// rules as the desktop's widgets, for tests without a display.

#include "Client/view/Views.h"

namespace Client::View {

class HeadlessViewFactory final : public IViewFactory {
public:
    explicit HeadlessViewFactory(const IImageCatalog* images = nullptr) : m_pImages(images) {}
    std::unique_ptr<IWindow> makeWindow(const std::string& accessibleName) override;
    std::unique_ptr<IWindow> makeSheet(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IPopover> makePopover(IWindow& parent, const std::string& accessibleName) override;
    std::unique_ptr<IMenu> makeMenu(const std::string& accessibleName) override;

private:
    const IImageCatalog* m_pImages;
};

} // namespace Client::View
