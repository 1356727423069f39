// Nearest-neighbour scaling of I420 pictures. The source row and column of every output row and
// column are worked out once per size pair, so a picture costs table look-ups instead of a
// division per pixel; rows that repeat a source row are copied whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mediaengine {

class I420Scaler {
public:
    // Both pictures are I420 with even sizes; out holds outW × outH × 3/2 bytes.
    void Scale(const uint8_t* in, int inW, int inH, uint8_t* out, int outW, int outH);

private:
    struct Plane {
        std::vector<uint32_t> columns; // source column of each output column
        std::vector<uint32_t> rows;    // source row of each output row
    };
    void Prepare(int inW, int inH, int outW, int outH);
    static void ScalePlane(const Plane& plane, const uint8_t* src, int sw, uint8_t* dst, int dw);

    int m_inW = 0, m_inH = 0, m_outW = 0, m_outH = 0;
    Plane m_luma, m_chroma;
};

} // namespace mediaengine
