#pragma once
// A part of a window made of some of its controls that hears the pointer and the keyboard focus
// arrive and leave. The area takes the keyboard focus itself, at its place in the window's keyboard
// path (where it was added), so the keyboard reaches it while its controls are hidden; the pointer
// or the focus moving between the area and its own controls neither leaves nor arrives.

#include <functional>
#include <vector>

#include "Client/view/ViewState.h"
#include "Client/view/Views.h"

namespace Client::View {

class IHoverArea : public virtual IControl {
public:
    // Controls of the same window; the pointer over one of them is over the area.
    virtual void setMembers(std::vector<IControl*> members) = 0;
    virtual void setPointerHandlers(std::function<void()> entered, std::function<void()> left) = 0;
    virtual void setFocusHandlers(std::function<void()> gained, std::function<void()> lost) = 0;
    virtual bool isPointerInside() const = 0;
    // The area or one of its controls has the window's keyboard focus.
    virtual bool hasFocusInside() const = 0;
    // As the pointer moving onto and off the area (the Qt backend hears the window system's too).
    virtual void pointerEnter() = 0;
    virtual void pointerLeave() = 0;
};

// The handlers and the two inside states every backend keeps; the backend reports the focus.
class HoverAreaBase : public IHoverArea {
public:
    void setPointerHandlers(std::function<void()> entered, std::function<void()> left) override
    {
        m_Pointer.setHandlers(std::move(entered), std::move(left));
    }
    void setFocusHandlers(std::function<void()> gained, std::function<void()> lost) override
    {
        m_Gained = std::move(gained);
        m_Lost = std::move(lost);
    }
    bool isPointerInside() const override { return m_Pointer.isInside(); }
    bool hasFocusInside() const override { return m_bFocus; }
    void pointerEnter() override { m_Pointer.enter(isHidden()); }
    void pointerLeave() override { m_Pointer.leave(); }

protected:
    // Where the focus is now: the handlers hear a change.
    void FocusInside(bool inside)
    {
        if (inside == m_bFocus)
            return;
        m_bFocus = inside;
        if (inside && m_Gained)
            m_Gained();
        else if (!inside && m_Lost)
            m_Lost();
    }

private:
    PointerPresence m_Pointer;
    std::function<void()> m_Gained, m_Lost;
    bool m_bFocus = false;
};

} // namespace Client::View
