#include "Client/view/RowListInputViews.h"
#include "Client/view/headless/HeadlessControl.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

namespace {

// No pointer here: a test presses with pressRow. Characters typed into the window while the list
// has the focus reach it, as they do on a real display; the list may outlive the input.
class Input final : public RowListInputBase {
public:
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);
};

} // namespace

std::unique_ptr<IRowListInput> HeadlessViewFactory::makeRowListInput(IRowList& list)
{
    auto input = std::make_unique<Input>();
    if (auto* taker = dynamic_cast<headless::CharacterTaker*>(&list))
        taker->SetCharacterHook([alive = std::weak_ptr<bool>(input->alive), raw = input.get()](char32_t c, unsigned m) {
            return !alive.expired() && raw->typeCharacter(c, m);
        });
    return input;
}

} // namespace Client::View
