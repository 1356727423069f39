#pragma once
// The headless backend's indentation of menu items and disabled pop-up items: plain state.

#include <vector>

#include "Client/view/MenuItemLayoutViews.h"

namespace Client::View::headless {

class IndentedMenuItem : public IIndentedMenuItem {
public:
    void setIndentationLevel(int level) override { m_Level = level < 0 ? 0 : level; }
    int indentationLevel() const override { return m_Level; }

private:
    int m_Level = 0;
};

class PopUpItemStates : public IPopUpItemStates {
public:
    void setItemEnabled(int index, bool enabled) override
    {
        if (index >= 0 && index < static_cast<int>(m_Enabled.size()))
            m_Enabled[index] = enabled;
    }
    bool isItemEnabled(int index) const override
    {
        return index >= 0 && index < static_cast<int>(m_Enabled.size()) && m_Enabled[index];
    }

protected:
    // setItems starts every item enabled.
    void resetItemStates(size_t count) { m_Enabled.assign(count, true); }

private:
    std::vector<bool> m_Enabled;
};

} // namespace Client::View::headless
