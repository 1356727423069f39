#pragma once
// Rows of a row list coming and going with a movement, once the list has been filled anew: rows
// put in open downward from nothing, pushing the rows below down, and the places of rows taken out
// close up. The list itself is in its end state at once (its rows, their order, every control);
// only the drawing moves. Backends that draw nothing have nothing to move.

#include <vector>

namespace Client::View {

class IRowList;

enum class RowAnimation { SlideDown };

class IRowAnimator {
public:
    virtual ~IRowAnimator() = default;
    // One whole movement.
    static constexpr int kDurationMs = 200;
    // After the list was filled anew: removed holds the indexes the rows taken out had before,
    // inserted the indexes the rows put in have now. A call while a movement runs ends it first.
    virtual void rowsChanged(const std::vector<int>& removed, const std::vector<int>& inserted,
                             RowAnimation animation) = 0;
    // Ends a running movement where it would have ended.
    virtual void finish() = 0;
    virtual bool isAnimating() const = 0;
};

} // namespace Client::View
