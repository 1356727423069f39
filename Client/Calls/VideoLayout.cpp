#include "Client/Calls/VideoLayout.h"

#include <cmath>

namespace Client::Calls {

float AspectRatio(float width, float height) { return height > 0 ? width / height : kDefaultAspectRatio; }

View::VideoRect RemoteViewFrame(float r, float cw, float ch)
{
    if (r == 0)
        return {0, 0, cw, ch};
    float w = std::ceil(cw);
    float h = std::ceil(w / r);
    if (h > ch) {
        h = std::ceil(ch);
        w = std::ceil(r * h);
    }
    return {std::ceil(cw - w) * 0.5f, std::ceil(ch - h) * 0.5f, w, h};
}

std::optional<View::VideoRect> SelfViewFrame(float r, float bw, float bh, float cw, float ch)
{
    float w = std::floor(bw * 0.33f);
    float h = std::floor(w / r);
    if (h > bh - 20) {
        h = std::ceil(bh - 20);
        w = std::ceil(h * r);
    }
    if (h <= 0 || w <= 0)
        return std::nullopt;
    return View::VideoRect{std::ceil(cw - w - kSelfViewMargin), ch - h - kSelfViewMargin, w, h};
}

} // namespace Client::Calls
