#include "I420Scaler.h"

#include <cstring>

namespace mediaengine {

namespace {
// Output index i takes source index i * from / to (rounded down), as a per-pixel division would.
std::vector<uint32_t> SourceIndices(int from, int to)
{
    std::vector<uint32_t> indices(static_cast<size_t>(to));
    for (int i = 0; i < to; ++i)
        indices[static_cast<size_t>(i)] = static_cast<uint32_t>(static_cast<int64_t>(i) * from / to);
    return indices;
}
} // namespace

void I420Scaler::Prepare(int inW, int inH, int outW, int outH)
{
    if (inW == m_inW && inH == m_inH && outW == m_outW && outH == m_outH)
        return;
    m_luma = {SourceIndices(inW, outW), SourceIndices(inH, outH)};
    m_chroma = {SourceIndices(inW / 2, outW / 2), SourceIndices(inH / 2, outH / 2)};
    m_inW = inW;
    m_inH = inH;
    m_outW = outW;
    m_outH = outH;
}

void I420Scaler::ScalePlane(const Plane& plane, const uint8_t* src, int sw, uint8_t* dst, int dw)
{
    const uint32_t* columns = plane.columns.data();
    const size_t width = static_cast<size_t>(dw);
    for (size_t y = 0; y < plane.rows.size(); ++y) {
        uint8_t* out = dst + y * width;
        if (y > 0 && plane.rows[y] == plane.rows[y - 1]) {
            std::memcpy(out, out - width, width);
            continue;
        }
        const uint8_t* row = src + static_cast<size_t>(plane.rows[y]) * static_cast<size_t>(sw);
        for (size_t x = 0; x < width; ++x)
            out[x] = row[columns[x]];
    }
}

void I420Scaler::Scale(const uint8_t* in, int inW, int inH, uint8_t* out, int outW, int outH)
{
    Prepare(inW, inH, outW, outH);
    ScalePlane(m_luma, in, inW, out, outW);
    const uint8_t* inU = in + static_cast<size_t>(inW) * inH;
    const uint8_t* inV = inU + static_cast<size_t>(inW / 2) * (inH / 2);
    uint8_t* outU = out + static_cast<size_t>(outW) * outH;
    uint8_t* outV = outU + static_cast<size_t>(outW / 2) * (outH / 2);
    ScalePlane(m_chroma, inU, inW / 2, outU, outW / 2);
    ScalePlane(m_chroma, inV, inW / 2, outV, outW / 2);
}

} // namespace mediaengine
