#include "Client/view/RowDragViews.h"

#include "Client/view/Views.h"

namespace Client::View {

RowDrop dropForPosition(int row, int y, int rowHeight)
{
    if (rowHeight <= 0)
        return {row, DropOperation::Above};
    if (y < rowHeight / 4)
        return {row, DropOperation::Above};
    if (y >= rowHeight - rowHeight / 4)
        return {row + 1, DropOperation::Above};
    return {row, DropOperation::On};
}

bool RowDragBase::dragRow(int source, RowDrop drop)
{
    const int count = int(m_List.rows().size());
    if (!m_Enabled || source < 0 || source >= count)
        return false;
    if (drop.row < 0 || drop.row > count || (drop.operation == DropOperation::On && drop.row == count))
        return false;
    if (m_Validate && !m_Validate(source, drop))
        return false;
    // A retargeted drop still lies within the list.
    if (drop.row < 0 || drop.row > count)
        return false;
    return m_Accept && m_Accept(source, drop);
}

} // namespace Client::View
