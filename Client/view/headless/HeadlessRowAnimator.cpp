// Row animations on the headless backend: nothing is drawn, so the rows are in place at once.

#include "Client/view/RowAnimationViews.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HeadlessRowAnimator final : public IRowAnimator {
public:
    void rowsChanged(const std::vector<int>&, const std::vector<int>&, RowAnimation) override {}
    void finish() override {}
    bool isAnimating() const override { return false; }
};

} // namespace

std::unique_ptr<IRowAnimator> HeadlessViewFactory::makeRowAnimator(IRowList&)
{
    return std::make_unique<HeadlessRowAnimator>();
}

} // namespace Client::View
