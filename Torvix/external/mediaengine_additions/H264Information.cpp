/*
 * Splits an H.264 byte stream into its NAL units and groups them into layers for a packetizer.
 * GetInfo resets the state and runs Scan, which walks the stream unit by unit: FindNalu measures a
 * unit, its header and any SVC extension or SEI are read, and SetLayerMarks compares it with the
 * unit before. After the last unit ComputeLayers turns the marks into end offsets. m_ptr and
 * m_remainingLength describe the part still to scan, and m_parsedLength the part done. A failure
 * anywhere discards the whole result.
 */
#include "H264Information.h"

#include "VideoTypes.h"

namespace webrtc {

H264Information::H264Information(bool svc) : m_svc(svc) {}

int H264Information::Type() { return m_svc ? kRtpH264SvcVideo : kRtpH264Video; }

void H264Information::Reset()
{
    m_ptr = nullptr;
    m_length = m_parsedLength = m_remainingLength = 0;
    m_info.nalCount = 0;
    m_info.layerCount = 0;
    for (int i = 0; i < kMaxNalUnits; ++i) {
        m_info.startCodeLength[i] = 0;
        m_info.nalLength[i] = 0;
        m_info.nri[i] = 0;
        m_info.nalType[i] = 0;
        m_info.svcHeader[i] = H264SvcHeader();
        H264Pacsi& p = m_info.pacsi[i];
        p.nalLength = 5;
        p.nalType = 30;
        p.S = p.E = 0;
        p.seiMessageCount = 0; // the array stays allocated
    }
    // ComputeLayers adds onto the first entry, so it must start from zero.
    for (int32_t& end : m_info.layerEnd)
        end = 0;
}

int H264Information::GetInfo(const uint8_t* data, uint32_t length, const H264Info*& info)
{
    if (!data || length <= 3)
        return -1;
    // A completed result is handed out again when the length is the same. The data is not
    // compared, so this relies on Reset having been called before a different picture. The
    // returned pointer refers to this object's own record, which the next scan overwrites.
    if (m_info.nalCount != 0 && length == m_length) {
        info = &m_info;
        return 0;
    }
    Reset();
    m_ptr = data;
    m_length = m_remainingLength = length;
    m_parsedLength = 0;
    if (!Scan()) {
        Reset();
        return -1;
    }
    info = &m_info;
    return 0;
}

bool H264Information::Scan()
{
    for (int n = 0;;) {
        // A start code 00 00 01; any bytes before it count to this unit's start-code length.
        bool found = false;
        for (uint32_t i = 2; i < m_remainingLength; ++i) {
            if (m_ptr[i - 2] == 0 && m_ptr[i - 1] == 0 && m_ptr[i] == 1) {
                if (i + 1 > 255)
                    return false;
                // The stored length includes the bytes ahead of the code: 00 00 00 01 is found at
                // i = 3 and gives 4. It is kept in one byte, hence the limit of 255 above.
                m_info.startCodeLength[n] = static_cast<uint8_t>(i + 1);
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        bool last = false;
        if (!FindNalu(n, last))
            return false;
        if (m_parsedLength > m_length)
            return false;
        const uint8_t header = m_ptr[m_info.startCodeLength[n]];
        // The two bits stay in their place in the header byte: 0x65 gives 0x60 here and type 5
        // below.
        m_info.nri[n] = header & 0x60;
        m_info.nalType[n] = header & 0x1F;
        // This also catches an empty unit between two start codes, because the byte read as its
        // header is then the first zero of the next code.
        if (m_info.nalType[n] == 0)
            return false;
        switch (m_info.nalType[n]) {
        case 5:
            m_info.svcHeader[n].idr_flag = 1;
            break;
        case 6:
            ParseSei(n);
            break;
        case 14:
        case 20:
            // The extension parser reads the header byte and three more, which must lie within the
            // stream.
            if (m_remainingLength - m_info.startCodeLength[n] < 4)
                return false;
            ParseSvcExtension(n);
            break;
        default:
            break;
        }
        // Has to follow the parsing above, as it compares this unit's SVC header with the previous
        // one.
        SetLayerMarks(n, last);
        if (last) {
            if (m_parsedLength != m_length)
                return false;
            // The count is set once the end is reached, so GetInfo can take a non-zero count as a
            // completed scan.
            m_info.nalCount = static_cast<uint16_t>(n + 1);
            return ComputeLayers();
        }
        const uint32_t step = m_info.startCodeLength[n] + m_info.nalLength[n];
        m_ptr += step;
        m_remainingLength -= step;
        if (++n >= kMaxNalUnits)
            return false;
    }
}

// The unit ends where the zero run of the next start code begins, or at the end of the stream.
bool H264Information::FindNalu(int n, bool& last)
{
    const uint32_t start = m_info.startCodeLength[n];
    // Steps by two because a start code has two adjacent zeros and one of them falls on a tested
    // position; the two conditions cover either case. The length test prevents the unsigned
    // subtraction from wrapping.
    for (uint32_t i = start; m_remainingLength >= 2 && i < m_remainingLength - 2; i += 2) {
        if (m_ptr[i] != 0)
            continue;
        if ((m_ptr[i + 1] == 1 && m_ptr[i - 1] == 0) || (m_ptr[i + 2] == 1 && m_ptr[i + 1] == 0)) {
            // Backs up over the zero run so that it belongs to the next start code. With a unit 65
            // 88 at offset 4 followed by 00 00 00 01, the match is at 8, i moves back to 6 and the
            // length is 2.
            while (i > start && m_ptr[i - 1] == 0)
                --i;
            m_info.nalLength[n] = i - start;
            m_parsedLength += m_info.nalLength[n] + start;
            last = false;
            return true;
        }
    }
    m_info.nalLength[n] = m_remainingLength - start;
    if (m_info.nalLength[n] == 0)
        return false;
    m_parsedLength += m_info.nalLength[n] + start;
    last = true;
    return true;
}

// Type and size are each coded as a run of FF bytes plus a final byte, so FF 05 means 260. A
// malformed message ends the parsing but does not fail the scan.
void H264Information::ParseSei(int n)
{
    const uint8_t* nal = m_ptr + m_info.startCodeLength[n];
    const uint32_t size = m_info.nalLength[n];
    uint32_t pos = 1;
    while (pos < size) {
        if (nal[pos] == 0x80 && pos + 1 == size)
            return; // rbsp trailing bits
        const uint32_t messageStart = pos;
        uint32_t type = 0;
        while (pos < size && nal[pos] == 0xFF)
            type += nal[pos++];
        if (pos >= size)
            return;
        type += nal[pos++];
        uint32_t payload = 0;
        while (pos < size && nal[pos] == 0xFF)
            payload += nal[pos++];
        if (pos >= size)
            return;
        payload += nal[pos++];
        if (payload > size - pos)
            return;
        if (type == 24) {
            // The message goes to the first unit's record whichever unit held it, and a later one
            // replaces it. It is wrapped as a unit of its own: 06, the message with its type and
            // size bytes, then 80. A 3-byte payload gives 5 message bytes and 7 in total.
            H264Pacsi& first = m_info.pacsi[0];
            first.seiMessageCount = 1;
            const uint32_t message = pos + payload - messageStart;
            if (first.seiMessage.size() < message + 2)
                first.seiMessage.resize(message + 2);
            first.seiMessage[0] = 0x06;
            for (uint32_t k = 0; k < message; ++k)
                first.seiMessage[1 + k] = nal[messageStart + k];
            first.seiMessage[1 + message] = 0x80;
        }
        pos += payload;
    }
}

// The fields are packed into three bytes after the unit header: a second byte of 0x90 means no
// inter-layer prediction, dependency 1 and quality 0. The copy made for a prefix unit survives
// because Scan sets just idr_flag for a following type 5 unit.
void H264Information::ParseSvcExtension(int n)
{
    const uint8_t* ext = m_ptr + m_info.startCodeLength[n] + 1;
    H264SvcHeader& h = m_info.svcHeader[n];
    h.idr_flag = (ext[0] >> 6) & 1;
    h.priority_id = ext[0] & 0x3F;
    h.no_inter_layer_pred_flag = (ext[1] >> 7) & 1;
    h.dependency_id = (ext[1] >> 4) & 7;
    h.quality_id = ext[1] & 0x0F;
    h.temporal_id = (ext[2] >> 5) & 7;
    h.use_ref_base_pic_flag = (ext[2] >> 4) & 1;
    h.discardable_flag = (ext[2] >> 3) & 1;
    h.output_flag = (ext[2] >> 2) & 1;
    // The base-layer unit that follows a prefix unit carries the prefix's values.
    if (m_info.nalType[n] == 14 && n + 1 < kMaxNalUnits)
        m_info.svcHeader[n + 1] = h;
}

// A layer begins at a type 20 unit that follows another type or differs in its ids. Types 7, 8, 5,
// 20, 20 with equal ids on the last two give S on units 0 and 3, and E on units 2 and 4.
void H264Information::SetLayerMarks(int n, bool last)
{
    if (n == 0) {
        m_info.pacsi[0].S = 1;
    } else {
        const uint8_t type = m_info.nalType[n];
        const uint8_t before = m_info.nalType[n - 1];
        const H264SvcHeader& a = m_info.svcHeader[n - 1];
        const H264SvcHeader& b = m_info.svcHeader[n];
        const bool newLayer = (type != before && type == 20) ||
                              (type == 20 && before == 20 &&
                               (a.dependency_id != b.dependency_id || a.quality_id != b.quality_id ||
                                a.temporal_id != b.temporal_id));
        if (newLayer) {
            m_info.pacsi[n].S = 1;
            m_info.pacsi[n - 1].E = 1;
        }
    }
    if (last)
        m_info.pacsi[n].E = 1;
}

// End offsets are cumulative and include start codes. If those five units take 20, 8, 100, 60 and
// 40 bytes, the ends are 128 and 228.
bool H264Information::ComputeLayers()
{
    m_info.layerCount = 0;
    for (int j = 0; j < m_info.nalCount; ++j) {
        m_info.layerEnd[m_info.layerCount] += m_info.startCodeLength[j] + static_cast<int32_t>(m_info.nalLength[j]);
        if (m_info.pacsi[j].E) {
            ++m_info.layerCount;
            if (j + 1 < m_info.nalCount) {
                if (m_info.layerCount > kMaxLayers - 1)
                    return false;
                // The next layer continues from the previous end. This is done only when units
                // remain, so a full layer table is not indexed past its end.
                m_info.layerEnd[m_info.layerCount] = m_info.layerEnd[m_info.layerCount - 1];
            }
        }
    }
    return m_info.layerCount > 0 && m_info.layerEnd[m_info.layerCount - 1] == static_cast<int32_t>(m_length);
}

} // namespace webrtc
