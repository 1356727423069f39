// Scans one H.264 or H.264 SVC access unit given as an Annex B byte stream and describes its NAL
// units (start-code length, length, NRI, type, SVC extension header) and where its layers end.
#pragma once

#include <cstdint>
#include <vector>

namespace webrtc {

// Per-codec frame information that the RTP sender keeps from frame to frame.
class VideoCodecInformation {
public:
    virtual void Reset() = 0;
    virtual int Type() = 0; // RTP module type (RtpVideoCodecTypes)
    virtual ~VideoCodecInformation() = default;
};

constexpr int kMaxNalUnits = 128;
constexpr int kMaxLayers = 16;

struct H264SvcHeader {
    uint8_t r = 1;
    uint8_t idr_flag = 0;
    uint8_t priority_id = 0;
    uint8_t no_inter_layer_pred_flag = 0;
    uint8_t dependency_id = 0;
    uint8_t quality_id = 0;
    uint8_t temporal_id = 0;
    uint8_t use_ref_base_pic_flag = 0;
    uint8_t discardable_flag = 0;
    uint8_t output_flag = 0;
    uint8_t reserved_three_2bits = 3;
    uint8_t length = 3;
};

// Payload content scalability information of a NAL unit; only the layer marks and a captured
// scalability-information SEI message are filled.
struct H264Pacsi {
    uint32_t nalLength = 5;
    uint8_t nalType = 30;
    uint8_t S = 0; // a layer starts here
    uint8_t E = 0; // a layer ends here
    uint8_t seiMessageCount = 0;
    std::vector<uint8_t> seiMessage; // 0x06, the message, 0x80
};

struct H264Info {
    uint16_t nalCount = 0;
    uint8_t layerCount = 0;
    uint8_t startCodeLength[kMaxNalUnits] = {};
    uint32_t nalLength[kMaxNalUnits] = {};
    uint8_t nri[kMaxNalUnits] = {};
    uint8_t nalType[kMaxNalUnits] = {};
    H264SvcHeader svcHeader[kMaxNalUnits];
    H264Pacsi pacsi[kMaxNalUnits];
    int32_t layerEnd[kMaxLayers] = {};
};

class H264Information : public VideoCodecInformation {
public:
    explicit H264Information(bool svc);
    void Reset() override;
    int Type() override;
    // 0 and info pointing at the record (valid until the next Reset or GetInfo), or -1 for a
    // stream that does not scan. A second call with the same length returns the first result.
    int GetInfo(const uint8_t* data, uint32_t length, const H264Info*& info);

private:
    bool Scan();
    bool FindNalu(int n, bool& last);
    void ParseSei(int n);
    void ParseSvcExtension(int n);
    void SetLayerMarks(int n, bool last);
    bool ComputeLayers();

    const bool m_svc;
    const uint8_t* m_ptr = nullptr;
    uint32_t m_length = 0;
    uint32_t m_parsedLength = 0;
    uint32_t m_remainingLength = 0;
    H264Info m_info;
};

} // namespace webrtc
