#include "Client/view/RowDragViews.h"
#include "Client/view/headless/HeadlessViews.h"

namespace Client::View {

// No pointer here: a test drags with dragRow.
std::unique_ptr<IRowDrag> HeadlessViewFactory::makeRowDrag(IRowList& list) { return std::make_unique<RowDragBase>(list); }

} // namespace Client::View
