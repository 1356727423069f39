// Row motions on the headless backend: nothing is drawn, so every movement is over at once. The
// slid offsets are kept for whoever asks where a row stands.

#include <map>

#include "Client/view/RowMotionViews.h"
#include "Client/view/Views.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

class HeadlessRowMotion final : public IRowMotion {
public:
    void slideRow(IRow& row, int offset, int, bool, std::function<void()> done) override
    {
        m_Offsets[&row] = offset;
        if (done)
            done();
    }
    int rowOffset(IRow& row) const override
    {
        const auto it = m_Offsets.find(&row);
        return it == m_Offsets.end() ? 0 : it->second;
    }
    void fadeOutRow(int, std::function<void()> done) override
    {
        if (done)
            done();
    }
    void finish() override {}
    bool isAnimating() const override { return false; }

private:
    // Keyed by address, never followed (the rows belong to the list).
    std::map<const IRow*, int> m_Offsets;
};

} // namespace

std::unique_ptr<IRowMotion> HeadlessViewFactory::makeRowMotion(IRowList&)
{
    return std::make_unique<HeadlessRowMotion>();
}

} // namespace Client::View
