#include "Client/view/RowListInputViews.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

// No pointer or keyboard here: a test presses and types with pressRow and typeCharacter.
std::unique_ptr<IRowListInput> HeadlessViewFactory::makeRowListInput(IRowList&) { return std::make_unique<RowListInputBase>(); }

} // namespace Client::View
