// The panel scroller on the headless backend: no place has a size here, so the offset is only what
// the controller sets, bounded by the panel's height.

#include <algorithm>

#include "Client/view/PanelScrollViews.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HeadlessPanelScroller final : public IPanelScroller {
public:
    explicit HeadlessPanelScroller(IPanel& panel) : m_Panel(panel) {}
    int scrollOffset() const override { return m_Offset; }
    void scrollTo(int offset) override { m_Offset = std::clamp(offset, 0, std::max(0, m_Panel.height())); }
    void setPinnedControls(std::vector<IControl*>, int) override {}

private:
    IPanel& m_Panel;
    int m_Offset = 0;
};

} // namespace

std::unique_ptr<IPanelScroller> HeadlessViewFactory::makePanelScroller(IPanel& panel)
{
    return std::make_unique<HeadlessPanelScroller>(panel);
}

} // namespace Client::View
