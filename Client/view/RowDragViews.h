#pragma once
// Reordering a row list by dragging a row within it: the user presses on a row, moves and lets go
// over another row, either on it or on the gap above it. The controller first sees the proposed
// drop and may retarget it, then accepts or refuses it; the list itself moves nothing (the
// controller reloads its rows). Nothing happens while dragging is off, the default.

#include <functional>
#include <memory>

namespace Client::View {

class IRowList;

enum class DropOperation { On, Above };

struct RowDrop {
    int row = 0;                           // 0 to the row count (above the end)
    DropOperation operation = DropOperation::Above;
};

class IRowDrag {
public:
    virtual ~IRowDrag() = default;
    virtual void setDragEnabled(bool enabled) = 0;
    virtual bool isDragEnabled() const = 0;
    // Sees the drop proposed for a dragged row and may change it; false refuses it.
    virtual void setValidateHandler(std::function<bool(int source, RowDrop& drop)> handler) = 0;
    // The drop made (after validation): true when the controller took it.
    virtual void setAcceptHandler(std::function<bool(int source, const RowDrop& drop)> handler) = 0;
    // As the user dragging the source row and dropping it: false while dragging is off, for a row
    // outside the list, or when the drop was refused.
    virtual bool dragRow(int source, RowDrop drop) = 0;
};

// The drop the pointer gives over a row of a given height: the top and bottom quarters are the
// gaps above the row and above the next one, the middle is on the row.
RowDrop dropForPosition(int row, int y, int rowHeight);

// The rules every backend shares: the handlers, the checks and the validation order.
class RowDragBase : public IRowDrag {
public:
    explicit RowDragBase(IRowList& list) : m_List(list) {}
    void setDragEnabled(bool enabled) override { m_Enabled = enabled; }
    bool isDragEnabled() const override { return m_Enabled; }
    void setValidateHandler(std::function<bool(int, RowDrop&)> h) override { m_Validate = std::move(h); }
    void setAcceptHandler(std::function<bool(int, const RowDrop&)> h) override { m_Accept = std::move(h); }
    bool dragRow(int source, RowDrop drop) override;

protected:
    IRowList& m_List;

private:
    bool m_Enabled = false;
    std::function<bool(int, RowDrop&)> m_Validate;
    std::function<bool(int, const RowDrop&)> m_Accept;
};

} // namespace Client::View
