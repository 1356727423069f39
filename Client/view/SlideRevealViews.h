#pragma once
// Controls of a window that open downward out of their top edge and close back up into it: each
// moves while its place in the window stays put and clips it (the search results sliding out from
// under the field). The first control's visibility is the reveal's state.

#include <functional>
#include <memory>

#include "Client/view/Views.h"

namespace Client::View {

class ISlideReveal {
public:
    virtual ~ISlideReveal() = default;
    // One whole opening or closing, while animations are on.
    static constexpr int kDurationMs = 250;
    // Shows the controls and slides them down into place, or slides them up and hides them. done
    // runs once, when they are in that state: at once with animations off, while the window does
    // not show, or when they are in that state already. A call while a
    // slide runs first ends that slide where it would have ended (its done runs), then starts.
    virtual void reveal(bool shown, std::function<void()> done = {}) = 0;
    // Ends a running slide where it would have ended; its done runs. Nothing without one.
    virtual void finishSlide() = 0;
    virtual bool isRevealed() const = 0;
    virtual bool isSliding() const = 0;
    virtual void setAnimates(bool animates) = 0;
};

} // namespace Client::View
