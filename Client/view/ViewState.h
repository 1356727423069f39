#pragma once
// What every backend keeps of a view's state apart from its drawing: a row's highlight and the
// pointer over it, a tab bar's images and open drop-down, and the lists of parts a view owns. The
// backends only draw it.

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Client/view/Views.h"

namespace Client::View {

// The parts a view owns, as the interface hands them out.
template <class Out, class Owned>
std::vector<Out*> OwnedParts(const std::vector<std::unique_ptr<Owned>>& owned)
{
    std::vector<Out*> out;
    out.reserve(owned.size());
    for (const auto& part : owned)
        out.push_back(part.get());
    return out;
}

// Whether the pointer is over a view, and who hears it arrive and leave: each is told once, and the
// pointer never arrives over a hidden view.
class PointerPresence {
public:
    void setHandlers(std::function<void()> entered, std::function<void()> left)
    {
        m_Entered = std::move(entered);
        m_Left = std::move(left);
    }
    bool isInside() const { return m_bInside; }
    void enter(bool hidden)
    {
        if (m_bInside || hidden)
            return;
        m_bInside = true;
        if (m_Entered)
            m_Entered();
    }
    void leave()
    {
        if (!m_bInside)
            return;
        m_bInside = false;
        if (m_Left)
            m_Left();
    }

private:
    std::function<void()> m_Entered, m_Left;
    bool m_bInside = false;
};

// A tool bar's items, at most one of them on; the backend makes them.
template <class ItemT>
class ToolBarBase : public IToolBar {
public:
    std::vector<IToolBarItem*> items() override { return OwnedParts<IToolBarItem>(m_Items); }
    IToolBarItem* checkedItem() override
    {
        for (auto& item : m_Items)
            if (item->isChecked())
                return item.get();
        return nullptr;
    }

protected:
    ItemT& Keep(std::unique_ptr<ItemT> item) { return *m_Items.emplace_back(std::move(item)); }
    const std::vector<std::unique_ptr<ItemT>>& Items() const { return m_Items; }

private:
    std::vector<std::unique_ptr<ItemT>> m_Items;
};

// A row's highlight and hover.
class RowBase : public IRow {
public:
    void setHighlighted(bool highlighted) override
    {
        m_bHighlighted = highlighted;
        DrawHighlight(highlighted);
    }
    bool isHighlighted() const override { return m_bHighlighted; }
    void setSelection(RowSelection selection) override
    {
        if (selection == m_Selection)
            return;
        m_Selection = selection;
        DrawSelection(selection);
    }
    RowSelection selection() const override { return m_Selection; }
    void setHoverControls(const std::vector<IControl*>& controls) override
    {
        m_HoverControls = controls;
        PlaceHoverControls(controls);
    }
    const std::vector<IControl*>& hoverControls() const { return m_HoverControls; }
    void setPointerHandlers(std::function<void()> entered, std::function<void()> left) override
    {
        m_Pointer.setHandlers(std::move(entered), std::move(left));
    }
    void pointerEnter() override { m_Pointer.enter(isHidden()); }
    void pointerLeave() override { m_Pointer.leave(); }
    bool isPointerInside() const override { return m_Pointer.isInside(); }

protected:
    // The backend shows the highlight as it now is.
    virtual void DrawHighlight(bool) {}
    virtual void DrawSelection(RowSelection) {}
    // The backend gives the row's actions their place.
    virtual void PlaceHoverControls(const std::vector<IControl*>&) {}

private:
    PointerPresence m_Pointer;
    bool m_bHighlighted = false;
    RowSelection m_Selection = RowSelection::None;
    std::vector<IControl*> m_HoverControls;
};

// What a field does when it ends editing: its handler's answer, which a handler that re-enters is
// not asked again for (the field lets go).
class EndEditing {
public:
    void SetHandler(std::function<bool()> handler) { m_Handler = std::move(handler); }
    // Whether the field lets go.
    bool End()
    {
        if (!m_Handler || m_bEnding)
            return true;
        m_bEnding = true;
        const bool ok = m_Handler();
        m_bEnding = false;
        return ok;
    }

private:
    std::function<bool()> m_Handler;
    bool m_bEnding = false;
};

// A range and a value held inside it: a range set upside down is empty at its low end.
template <class T>
struct BoundedValue {
    T minimum, maximum, value;
    void setRange(T lo, T hi)
    {
        minimum = lo;
        maximum = std::max(lo, hi);
        value = std::clamp(value, minimum, maximum);
    }
    void set(T v) { value = std::clamp(v, minimum, maximum); }
};

// A slider's range, value and action; an arrow key moves it a tenth of its range. The backend
// draws the value.
class SliderBase : public ISlider {
public:
    void setRange(float lo, float hi) override
    {
        m_Range.setRange(lo, hi);
        DrawValue();
    }
    float minimum() const override { return m_Range.minimum; }
    float maximum() const override { return m_Range.maximum; }
    void setValue(float v) override
    {
        m_Range.set(v);
        DrawValue();
    }
    float value() const override { return m_Range.value; }
    void setAction(std::function<void()> action) override { m_Action = std::move(action); }
    void slideTo(float v) override
    {
        if (!isEnabled() || isHidden())
            return;
        setValue(v);
        if (m_Action)
            m_Action();
    }

protected:
    virtual void DrawValue() {}
    // One arrow key's step, up (+1) or down (-1).
    void Step(int direction) { slideTo(m_Range.value + float(direction) * (m_Range.maximum - m_Range.minimum) / 10); }
    // The user moved it to a value of the range.
    void Moved(float v)
    {
        m_Range.value = v;
        if (m_Action)
            m_Action();
    }

private:
    BoundedValue<float> m_Range{0, 1, 0};
    std::function<void()> m_Action;
};

// A window's panels, top to bottom: a panel is in one window at a time, and never in itself. The
// backend places and shows them.
template <class PanelT>
class PanelStack {
public:
    const std::vector<PanelT*>& list() const { return m_Panels; }
    std::vector<IPanel*> panels() const { return {m_Panels.begin(), m_Panels.end()}; }
    // The panel leaves the window it was in; false when it is the window itself.
    bool Admit(const IWindow& window, PanelT& panel) const
    {
        if (static_cast<const IWindow*>(&panel) == &window)
            return false;
        if (IWindow* old = panel.container())
            old->removePanel(panel);
        return true;
    }
    void Add(IWindow& window, PanelT& panel)
    {
        m_Panels.push_back(&panel);
        panel.setContainer(&window);
    }
    bool Has(const PanelT& panel) const
    {
        return std::find(m_Panels.begin(), m_Panels.end(), &panel) != m_Panels.end();
    }
    // Out of the list (false when it was not in it); the caller lets go of it as its backend needs.
    bool Remove(PanelT& panel)
    {
        auto it = std::find(m_Panels.begin(), m_Panels.end(), &panel);
        if (it == m_Panels.end())
            return false;
        m_Panels.erase(it);
        return true;
    }

private:
    std::vector<PanelT*> m_Panels;
};

// What every window keeps beside its drawing: who hears it close, and the control a popover was
// shown beside (none once it is shown otherwise). Only a popover's interface declares the two
// accessors: they override there alone, so they cannot say override for every Base.
template <class Base>
class WindowState : public Base {
public:
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
    void setDidCloseHandler(std::function<void()> handler) { m_DidClose = std::move(handler); }
    void setDidResignHandler(std::function<void()> handler) { m_DidResign = std::move(handler); }
    const IControl* anchor() const { return m_pAnchor; }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif

protected:
    // Closed now: the handler hears it when the window was shown.
    void Closed(bool wasShown)
    {
        if (wasShown && m_DidClose)
            m_DidClose();
    }
    void SetAnchor(const IControl* control) { m_pAnchor = control; }
    // The user went elsewhere while it showed.
    void Resigned(bool shown)
    {
        if (shown && m_DidResign)
            m_DidResign();
    }

private:
    std::function<void()> m_DidClose;
    std::function<void()> m_DidResign;
    const IControl* m_pAnchor = nullptr;
};

// A tab bar's selected images and which tab's drop-down is open (-1: none); the backend draws the
// images and shows the menus.
class TabBarBase : public ITabBar {
public:
    bool isDropDownActive(int index) const override { return m_Open >= 0 && m_Open == index; }
    void setDropDownHandler(std::function<void(int, bool)> handler) override { m_DropDown = std::move(handler); }
    void setSelectedImageName(int index, const std::string& name) override
    {
        m_Images[index] = name;
        DrawImages();
    }
    std::string selectedImageName(int index) const override
    {
        auto it = m_Images.find(index);
        return it == m_Images.end() ? std::string() : it->second;
    }
    void setTabToolTip(int index, const std::string& text) override
    {
        if (text.empty())
            m_ToolTips.erase(index);
        else
            m_ToolTips[index] = text;
        DrawToolTips();
    }
    std::string tabToolTip(int index) const override
    {
        auto it = m_ToolTips.find(index);
        return it == m_ToolTips.end() ? std::string() : it->second;
    }

protected:
    virtual void DrawImages() {}
    virtual void DrawToolTips() {}
    int OpenDropDown() const { return m_Open; }
    // A drop-down opened or closed: the handler hears each change once.
    void DropDownChanged(int index, bool open)
    {
        if (open == (m_Open == index))
            return;
        m_Open = open ? index : -1;
        if (m_DropDown)
            m_DropDown(index, open);
    }
    // Nobody is told any more (the bar is going).
    void ForgetDropDownHandler() { m_DropDown = nullptr; }

private:
    std::map<int, std::string> m_Images;
    std::map<int, std::string> m_ToolTips;
    int m_Open = -1;
    std::function<void(int, bool)> m_DropDown;
};

} // namespace Client::View
