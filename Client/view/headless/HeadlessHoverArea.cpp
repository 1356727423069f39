// The hover area on the headless backend: the pointer as the test moves it, the focus as the window
// moves it.

#include <algorithm>
#include <stdexcept>

#include "Client/view/HoverAreaViews.h"
#include "Client/view/headless/HeadlessControl.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HoverArea final : public headless::Control, public IHoverArea, public headless::FocusListener {
public:
    explicit HoverArea(std::string name) : Control(std::move(name), true) {}
    void setMembers(std::vector<IControl*> members) override { m_Members = std::move(members); }
    void setPointerHandlers(std::function<void()> entered, std::function<void()> left) override
    {
        m_Entered = std::move(entered);
        m_Left = std::move(left);
    }
    void setFocusHandlers(std::function<void()> gained, std::function<void()> lost) override
    {
        m_Gained = std::move(gained);
        m_Lost = std::move(lost);
    }
    bool isPointerInside() const override { return m_bPointer; }
    bool hasFocusInside() const override { return m_bFocus; }
    void pointerEnter() override
    {
        if (m_bPointer || isHidden())
            return;
        m_bPointer = true;
        if (m_Entered)
            m_Entered();
    }
    void pointerLeave() override
    {
        if (!m_bPointer)
            return;
        m_bPointer = false;
        if (m_Left)
            m_Left();
    }
    void FocusMoved(IControl* now) override
    {
        const bool inside =
            now != nullptr && (now == this || std::find(m_Members.begin(), m_Members.end(), now) != m_Members.end());
        if (inside == m_bFocus)
            return;
        m_bFocus = inside;
        if (inside && m_Gained)
            m_Gained();
        else if (!inside && m_Lost)
            m_Lost();
    }

private:
    std::vector<IControl*> m_Members;
    std::function<void()> m_Entered, m_Left, m_Gained, m_Lost;
    bool m_bPointer = false;
    bool m_bFocus = false;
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
