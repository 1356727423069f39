// The slide reveal on the headless backend: nothing moves on screen here, so each opening and
// closing is complete at once.

#include "Client/view/SlideRevealViews.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HeadlessSlideReveal final : public ISlideReveal {
public:
    explicit HeadlessSlideReveal(std::vector<IControl*> controls) : m_Controls(std::move(controls)) {}
    void reveal(bool shown, std::function<void()> done) override
    {
        for (IControl* c : m_Controls)
            c->setHidden(!shown);
        if (done)
            done();
    }
    void finishSlide() override {}
    bool isRevealed() const override { return !m_Controls.empty() && !m_Controls.front()->isHidden(); }
    bool isSliding() const override { return false; }
    void setAnimates(bool) override {}

private:
    std::vector<IControl*> m_Controls;
};

} // namespace

std::unique_ptr<ISlideReveal> HeadlessViewFactory::makeSlideReveal(IWindow&, std::vector<IControl*> controls)
{
    return std::make_unique<HeadlessSlideReveal>(std::move(controls));
}

} // namespace Client::View
