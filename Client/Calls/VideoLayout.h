#pragma once
// Where the video call window puts the far end's picture and the self view, in points of the
// window's content (origin at the top left), in 32-bit floats as the window's frames are.

#include <optional>

#include "Client/view/VideoViews.h"

namespace Client::Calls {

// Width over height; a picture without a height (none reported yet) counts as wide screen.
inline constexpr float kDefaultAspectRatio = 1.777f;
float AspectRatio(float width, float height);

// The far end's picture fitted into the content at the ratio and centred, edges rounded up; a
// ratio of 0 fills the content.
View::VideoRect RemoteViewFrame(float ratio, float contentWidth, float contentHeight);

// The self view: a third of the far end's picture's width at the camera's ratio, at most 20 points
// lower than that picture, 10 points from the content's right and bottom edges. None when the far
// end's picture is too low to leave it any height.
inline constexpr float kSelfViewMargin = 10;
std::optional<View::VideoRect> SelfViewFrame(float localRatio, float remoteWidth, float remoteHeight, float contentWidth,
                                        float contentHeight);

} // namespace Client::Calls
