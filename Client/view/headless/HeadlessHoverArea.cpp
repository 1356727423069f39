// The hover area on the headless backend: the pointer as the test moves it, the focus as the window
// moves it.

#include <algorithm>
#include <stdexcept>

#include "Client/view/HoverAreaViews.h"
#include "Client/view/headless/HeadlessControl.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HoverArea final : public headless::Control, public HoverAreaBase, public headless::FocusListener {
public:
    explicit HoverArea(std::string name) : Control(std::move(name), true) {}
    void setMembers(std::vector<IControl*> members) override { m_Members = std::move(members); }
    void FocusMoved(IControl* now) override
    {
        FocusInside(now != nullptr &&
                    (now == this || std::find(m_Members.begin(), m_Members.end(), now) != m_Members.end()));
    }

private:
    std::vector<IControl*> m_Members;
};

} // namespace

IHoverArea& HeadlessViewFactory::addHoverArea(IWindow& window, const std::string& accessibleName)
{
    auto* host = dynamic_cast<headless::ControlHost*>(&window);
    if (!host)
        throw std::invalid_argument("not a window of the headless backend");
    return dynamic_cast<HoverArea&>(host->Adopt(std::make_unique<HoverArea>(accessibleName)));
}

} // namespace Client::View
