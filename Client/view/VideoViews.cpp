#include "Client/view/VideoViews.h"

#include <cstring>

namespace Client::View {

bool I420Picture::assign(const I420Planes& p)
{
    if (!p.y || !p.u || !p.v || p.width <= 0 || p.height <= 0 || p.width > kMaxSide || p.height > kMaxSide)
        return false;
    const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
    if (p.strideY < p.width || p.strideU < cw || p.strideV < cw)
        return false;
    width = p.width;
    height = p.height;
    data.resize(size_t(width) * size_t(height) + 2 * size_t(cw) * size_t(ch));
    uint8_t* out = data.data();
    auto copy = [&out](const uint8_t* plane, int stride, int w, int h) {
        for (int row = 0; row < h; ++row, out += w)
            std::memcpy(out, plane + size_t(row) * size_t(stride), size_t(w));
    };
    copy(p.y, p.strideY, width, height);
    copy(p.u, p.strideU, cw, ch);
    copy(p.v, p.strideV, cw, ch);
    return true;
}

bool LatestPictureBuffer::write(const I420Planes& planes)
{
    std::lock_guard lock(m_Writers);
    if (!m_Pictures[m_Back].assign(planes))
        return false;
    m_Sequence[m_Back] = m_Written.load() + 1;
    // Publishes the back buffer as the middle one and takes the old middle back for the next write.
    m_Back = m_Middle.exchange(m_Back | kFresh, std::memory_order_acq_rel) & ~kFresh;
    m_Written.fetch_add(1);
    return true;
}

const I420Picture* LatestPictureBuffer::take(bool* newPicture)
{
    bool fresh = false;
    if (m_Middle.load(std::memory_order_relaxed) & kFresh) {
        m_Front = m_Middle.exchange(m_Front, std::memory_order_acq_rel) & ~kFresh;
        if (m_Sequence[m_Front] > m_ClearedAt) {
            m_HasFront = true;
            fresh = true;
        }
    }
    if (newPicture)
        *newPicture = fresh;
    return m_HasFront ? &m_Pictures[m_Front] : nullptr;
}

void LatestPictureBuffer::clear()
{
    m_HasFront = false;
    m_ClearedAt = m_Written.load();
}

} // namespace Client::View
