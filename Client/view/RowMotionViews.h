#pragma once
// One row's own movements within a row list: its controls sliding sideways (a list being edited
// moves its rows right to make room for their edit controls), and a row leaving the list faded
// out over its place while that place closes up. Backends that draw nothing are in the end state
// at once.

#include <functional>
#include <memory>

namespace Client::View {

class IRow;

class IRowMotion {
public:
    // Destroying the motion ends every movement where it would have ended, without its done.
    virtual ~IRowMotion() = default;
    // One whole movement.
    static constexpr int kDurationMs = 200;
    // The row's controls slide to offset points right of their own place (0 slides them back).
    // Its first leading controls, while shown, stand in that space rather than past it. done runs
    // once the controls stand there: at once when not animated, while the list does not show, or
    // when they stand there already. A new slide of the same row ends the running one first.
    virtual void slideRow(IRow& row, int offset, int leading, bool animated, std::function<void()> done = {}) = 0;
    virtual int rowOffset(IRow& row) const = 0;
    // A picture of the row (by index) fades out over its place, which closes up; the row itself is
    // hidden meanwhile, so no press finds it. done runs once it is gone (at once while the list does
    // not show). The list's rows are not touched otherwise: the caller fills the list anew after done.
    virtual void fadeOutRow(int row, std::function<void()> done = {}) = 0;
    // Ends every running movement where it would have ended; their done run.
    virtual void finish() = 0;
    virtual bool isAnimating() const = 0;
};

} // namespace Client::View
