#pragma once
// A panel taller than the place that shows it scrolls there: the wheel and a scroll bar move it,
// the control that takes the keyboard focus is brought into sight, and the controls pinned to its
// top (a header) stay at the top of the place while the rest moves under them.

#include <memory>
#include <vector>

#include "Client/view/Views.h"

namespace Client::View {

class IPanelScroller {
public:
    virtual ~IPanelScroller() = default;
    // Points of the panel above the top of the place that shows it; 0 at the top.
    virtual int scrollOffset() const = 0;
    // Bounded by what there is to scroll.
    virtual void scrollTo(int offset) = 0;
    // These keep their place at the top; a focused control is brought below their height.
    virtual void setPinnedControls(std::vector<IControl*> controls, int height) = 0;
};

} // namespace Client::View
