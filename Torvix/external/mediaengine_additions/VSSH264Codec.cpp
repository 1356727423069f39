/*
 * Adapts the H.264 kits to the engine's encoder and decoder interfaces. Encode copies a picture
 * into the raw frame, hands it to the kit and waits up to a second. Meanwhile the kit's callback
 * gathers NAL units in m_pendingNals, and ProcessFrame joins them and delivers the coded picture.
 * The decoder has no such wait: Decode feeds one image and passes on the finished pictures before
 * it returns. In the encoder m_lock guards the pending units and the callback, m_doneLock the done
 * flag; where both are needed, m_lock is taken first.
 */
#include "VSSH264Codec.h"

#include "H264RateTables.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace webrtc {

using namespace ruzkit;

namespace {
// Answer of the settings methods to a null pointer.
constexpr int32_t kSettingsNull = -169;
// Answer of SetSettings while an encoder is open.
constexpr int32_t kSettingsBusy = -42;
constexpr int32_t kVersionLength = sizeof kH264VersionText - 1;
} // namespace

VSSH264Encoder* VSSH264Encoder::Create(bool svc) { return new VSSH264Encoder(svc); }

VSSH264Encoder::VSSH264Encoder(bool svc) : m_svc(svc)
{
    // Set once, before any open. Each v4e_open_ex gets the address of this member, so it has to
    // live as long as the encoder handle.
    m_nalCallback.context = this;
    m_nalCallback.callback = &VSSH264Encoder::NalCallback;
    // Gives GetSettings and Reset usable values even before the first InitEncode.
    InitDefaultAVC();
}

VSSH264Encoder::~VSSH264Encoder() { Release(); }

int32_t VSSH264Encoder::VersionStatic(char* version, int32_t length)
{
    if (!version || length < kVersionLength)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    std::memcpy(version, kH264VersionText, kVersionLength);
    if (length > kVersionLength)
        version[kVersionLength] = '\0';
    return kVersionLength;
}

int32_t VSSH264Encoder::Version(char* version, int32_t length) const { return VersionStatic(version, length); }

void VSSH264Encoder::InitDefaultAVC()
{
    v4e_settings_t& s = m_settings;
    // Clearing first leaves no field from an earlier codec behind. The size is filled in before
    // the kit writes its defaults, and the assignments below then override those.
    std::memset(&s, 0, sizeof s);
    s.size = sizeof s;
    v4e_default_settings(&s);
    s.input.colorspace = 0;
    s.sym_mode = 1;
    s.constrained_intra_pred = 0;
    s.chroma_qp_offset = s.poc_type = s.interlace_mode = s.interlace_flags = s.direct_mode = 0;
    s.cpu_disable = s.weighted_pred_flag = 0;
    // The numbers are the standard's profile_idc values: 66 is Baseline, 77 Main and 100 High.
    s.profile_idc = 66;
    s.level_idc = 40;
    // Only a starting value: InitAVC and InitSVC replace both numbers with ones worked out from
    // the codec's frame rate.
    s.gop.num_units = 1000;
    s.gop.time_scale = 60000;
    s.gop.keyframes = 0;
    s.gop.idr_period = 1;
    s.gop.bframes = s.gop.min_bframes = s.gop.aud = 0;
    s.gop.emulate_b = 1;
    s.gop.min_intra_period = 4;
    s.rc.type = 2;
    s.rc.kbps = 250;
    s.rc.auto_qp = 1;
    s.rc.qp_intra = 25;
    s.rc.qp_delta_p = 2;
    s.rc.qp_delta_b = 4;
    s.rc.qp_min = 15;
    s.rc.qp_max = 32;
    s.rc.mb_update = 1;
    s.rc.qp_modulation = 0;
    s.rc.scene_detect = 0;
    s.rc.vbv_length = 1000;
    s.rc.max_kbps = s.rc.look_ahead = 0;
    s.me.subdiv = 15;
    s.me.max_refs = 1;
    s.me.use_idr_long_term = s.me.flags = 0;
    s.me.search_range = 16;
    s.deblock.flag = 1;
    s.deblock.disable = s.deblock.alpha_c0 = s.deblock.beta_c0 = 0;
    s.mt.disable = s.frext.transform_8x8 = s.frext.second_qp_offset = s.frext.scaling_matrix = 0;
    s.speed = 4;
    s.slice = {2, 1400};
    s.er.enable = 1;
    s.er.initial_expected_loss_percent = 2;
    s.er.intra_update_method = 2;
    s.er.full_motion_update_period = 30;
    s.er.fast_motion_update_period = 3;
    s.er.cir_start_offset = 1;
    s.er.cir_explicit_period = 0;
}

// Builds on the AVC defaults and changes only what differs, so an edit in InitDefaultAVC reaches
// the scalable encoder too.
void VSSH264Encoder::InitDefaultSVC()
{
    InitDefaultAVC();
    v4e_settings_t& s = m_settings;
    s.constrained_intra_pred = 1;
    s.gop.keyframes = 30;
    s.gop.emulate_b = 0;
    s.rc.kbps = 500;
    s.rc.qp_intra = 30;
    s.rc.qp_min = 8;
    s.rc.qp_max = 35;
    s.rc.qp_modulation = 1;
    s.rc.scene_detect = 30;
    s.er.initial_expected_loss_percent = 5;
    s.er.total_intra_update_period = 0;
}

// Rates outside 1 to 60 become 30, so 0 and 90 both give 30 while 60 stays.
int VSSH264Encoder::FrameRate(const VideoCodec& codec) const
{
    return codec.maxFramerate >= 1 && codec.maxFramerate <= 60 ? codec.maxFramerate : 30;
}

int32_t VSSH264Encoder::InitEncode(const VideoCodec* codec, int32_t, uint32_t)
{
    // Runs before the parameters are checked, so after a refusal no encoder is open.
    Release();
    if (!codec || codec->width == 0 || codec->height == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    m_encodedBuffer.assign(static_cast<size_t>(codec->width) * codec->height * 3 / 2, 0);
    m_maxRate = codec->maxBitrate;
    m_minRate = codec->minBitrate;
    m_startRate = codec->startBitrate;
    // Gaps are filled from the bottom up, then the maximum is capped at twice the table's rate for
    // this picture size. With a start of 300, no maximum and a table rate of 400, the maximum
    // becomes 900 and is then cut to 800.
    if (m_minRate == 0)
        m_minRate = 30;
    if (m_startRate < m_minRate)
        m_startRate = m_minRate;
    if (m_maxRate < m_startRate)
        m_maxRate = 3 * m_startRate;
    m_tableRate = FindLayerBitrate(codec->width, codec->height, 60);
    if (m_maxRate > 2 * m_tableRate)
        m_maxRate = 2 * m_tableRate;
    // The kind of encoder is fixed by Create, so the codec type has to match it.
    if ((codec->codecType == kVideoCodecH264SVC && !m_svc) || (codec->codecType == kVideoCodecH264 && m_svc) ||
        (codec->codecType != kVideoCodecH264 && codec->codecType != kVideoCodecH264SVC))
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    const int32_t rc = m_svc ? InitSVC(*codec) : InitAVC(*codec);
    // Read after the set-up because InitSVC may have raised the start rate.
    m_currentRate = m_startRate;
    m_currentFps = codec->maxFramerate;
    return rc;
}

int32_t VSSH264Encoder::InitAVC(const VideoCodec& codec)
{
    InitDefaultAVC();
    v4e_settings_t& s = m_settings;
    const VideoCodecH264& h = codec.codecSpecific.H264;
    s.input.width = codec.width;
    s.input.height = codec.height;
    s.input.colorspace = 0;
    s.rc.kbps = static_cast<int>(m_startRate);
    // 1 gives Main, 0 Baseline and every other value High.
    s.profile_idc = h.profile == 1 ? 77 : h.profile == 0 ? 66 : 100;
    // Level 0 means not stated and keeps the default. InitSVC does the same.
    if (h.level != 0)
        s.level_idc = static_cast<unsigned char>(h.level);
    // Higher complexity picks a lower speed number: 1, 2 and 3 give 5, 3 and 0. Anything else, 0
    // included, gives 7, whereas InitSVC turns 0 into 4.
    s.speed = h.complexity == 3 ? 0 : h.complexity == 2 ? 3 : h.complexity == 1 ? 5 : 7;
    s.gop.keyframes = h.keyFrameInterval;
    const int fps = FrameRate(codec);
    GetTimeScaleAndNumUnitsByFPS(fps, s.gop.time_scale, s.gop.num_units);
    s.er.total_intra_update_period = 0;
    // Periodic key frames make the cyclic refresh unnecessary, so it runs only when no interval is
    // set. At 15 frames per second the period is then 45 frames.
    if (h.keyFrameInterval != 0) {
        s.er.cir_start_offset = 0;
        s.er.cir_explicit_period = 0;
    } else {
        s.er.cir_start_offset = 1;
        s.er.cir_explicit_period = 3 * fps; // cyclic intra refresh over three seconds
    }
    if (h.configFile[0] != '\0') {
        // The codec's field may be filled to its last byte without a terminator. The extra zero
        // byte here always ends the path.
        char path[kConfigFileSize + 1] = {};
        std::memcpy(path, h.configFile, kConfigFileSize);
        // Read after the fields above, so the file can override them, and before the check, so its
        // values are checked too.
        v4e_read_config_file(&s, path);
    }
    if (v4e_check_settings(&s) != 0)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (v4e_open_ex(&m_encoderHandle, &s, nullptr, &m_nalCallback) != 0 || !m_encoderHandle) {
        m_encoderHandle = nullptr;
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    // Without a raw frame Encode has nowhere to put the picture, so the handle just opened is
    // closed again rather than left half ready.
    if (InitVPRawFrame() <= 0) {
        Close();
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Encoder::InitSVC(const VideoCodec& codec)
{
    InitDefaultSVC();
    v4e_settings_t& s = m_settings;
    const VideoCodecH264SVC& h = codec.codecSpecific.H264SVC;
    // Scalable coding needs more: the minimum is raised to at least 70, and the start rate
    // follows. The maximum is lifted to at least the table rate, which InitDefaultLayers relies on
    // for its top layers.
    if (m_minRate < 70)
        m_minRate = 70;
    if (m_startRate < m_minRate)
        m_startRate = m_minRate;
    if (m_maxRate < m_tableRate)
        m_maxRate = m_tableRate;
    s.input.width = codec.width;
    s.input.height = codec.height;
    s.input.colorspace = 0;
    s.rc.type = 2;
    // The base stream and the layers have separate profiles. 2 selects High with 86 for the
    // layers, 1 leaves both at their defaults, and anything else selects Baseline with 83.
    if (h.profile == 2) {
        s.profile_idc = 100;
        for (v4e_svc_layer_t& l : s.svc.layer)
            l.profile_idc = 86;
    } else if (h.profile != 1) {
        s.profile_idc = 66;
        for (v4e_svc_layer_t& l : s.svc.layer)
            l.profile_idc = 83;
    }
    if (h.level != 0)
        s.level_idc = static_cast<unsigned char>(h.level);
    s.speed = h.complexity == 0 ? 4 : h.complexity == 1 ? 5 : h.complexity == 2 ? 3 : h.complexity == 3 ? 0 : 7;
    // The interval goes into the IDR period here, while InitAVC puts it into gop.keyframes.
    s.gop.idr_period = h.keyFrameInterval;
    const int fps = FrameRate(codec);
    GetTimeScaleAndNumUnitsByFPS(fps, s.gop.time_scale, s.gop.num_units);
    // InitLayers refuses a bad list before it changes any setting, so the default layers start
    // from a clean state. Both copy level_idc into the layers, so the level has to be set before
    // this point.
    if (h.svcLayerCount == 0 || !InitLayers(h))
        InitDefaultLayers(codec.width, codec.height, m_minRate, m_maxRate);
    if (h.keyFrameInterval != 0) {
        s.er.cir_start_offset = 0;
        s.er.cir_explicit_period = 0;
    } else {
        s.er.cir_start_offset = 1;
        s.er.cir_explicit_period = 3 * fps;
    }
    if (h.configFile[0] != '\0') {
        char path[kConfigFileSize + 1] = {};
        std::memcpy(path, h.configFile, kConfigFileSize);
        v4e_read_config_file(&s, path);
    }
    if (v4e_check_settings(&s) != 0)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (v4e_open_ex(&m_encoderHandle, &s, nullptr, &m_nalCallback) != 0 || !m_encoderHandle) {
        m_encoderHandle = nullptr;
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    const int32_t raw = InitVPRawFrame();
    if (raw < 0) {
        Close();
        return raw;
    }
    return WEBRTC_VIDEO_CODEC_OK;
}

// Puts a base picture of half the width and height under two or three layers of full size. The
// layers climb from midway between the two table rates to the full-size rate and, if there is
// room, to maxRate. With lo 200, hi 600 and maxRate 1000 the base gets 200 and the layers 400, 600
// and 1000.
void VSSH264Encoder::InitDefaultLayers(int width, int height, uint32_t minRate, uint32_t maxRate)
{
    v4e_settings_t& s = m_settings;
    s.input.width = width;
    s.input.height = height;
    s.svc.multistream_mode = s.svc.flags = s.svc.key_picture_period = s.svc.num_temporal_layers = 0;
    s.rc.type = 2;
    const uint32_t lo = std::max(minRate, FindLayerBitrate(width / 2, height / 2, 60));
    const uint32_t hi = FindLayerBitrate(width, height, 60);
    s.frame_width = width / 2;
    s.frame_height = height / 2;
    s.rc.kbps = static_cast<int>(lo);
    s.slice = {2, 1400};
    const int kbps[3] = {static_cast<int>(lo + (hi - lo) / 2), static_cast<int>(hi), static_cast<int>(maxRate)};
    const int extend[3] = {0, 2, 2};
    // The third layer exists only when the maximum lies above the table rate; otherwise it would
    // add no bits over the second.
    s.svc.num_layers = hi < maxRate ? 3 : 2;
    for (int i = 0; i < s.svc.num_layers; ++i) {
        v4e_svc_layer_t& l = s.svc.layer[i];
        l.level_idc = s.level_idc;
        l.extend = extend[i];
        l.kbps = kbps[i];
        l.max_kbps = 0;
        l.frame_width = width;
        l.frame_height = height;
        l.sym_mode = 0;
        l.flags_i = l.flags_p = l.flags_b = 0;
        l.slice = {2, 1400};
    }
    s.input.preproc_enable = 0;
}

// Takes the layers from the codec. The first entry must be the base, type 0, and no later one may
// be. On false the settings are unchanged and the caller uses the default layers.
bool VSSH264Encoder::InitLayers(const VideoCodecH264SVC& h)
{
    if (h.svcLayerCount == 0 || h.svcLayers[0].layerType != 0)
        return false;
    v4e_settings_t& s = m_settings;
    // Entries beyond kMaxSvcLayers are ignored, not refused.
    const int count = std::min<int>(h.svcLayerCount, kMaxSvcLayers);
    for (int i = 1; i < count; ++i)
        if (h.svcLayers[i].layerType == 0)
            return false;
    // The base is described by the main settings and not counted as a layer, so entry i of the
    // list lands in svc.layer[i - 1]. Three entries give num_layers 2.
    s.svc.num_layers = count - 1;
    s.svc.multistream_mode = s.svc.flags = s.svc.key_picture_period = s.svc.num_temporal_layers = 0;
    s.frame_width = h.svcLayers[0].width;
    s.frame_height = h.svcLayers[0].height;
    s.rc.kbps = static_cast<int>(h.svcLayers[0].bitrate);
    s.rc.max_kbps = 0;
    s.rc.type = 2;
    s.slice = {2, 1400};
    int largestWidth = h.svcLayers[0].width, largestHeight = h.svcLayers[0].height;
    for (int i = 1; i < count; ++i) {
        v4e_svc_layer_t& l = s.svc.layer[i - 1];
        const SvcLayer& in = h.svcLayers[i];
        l.level_idc = s.level_idc;
        switch (in.layerType) {
        case 1: l.extend = 0; break;
        case 2: l.extend = 1; break;
        case 3: l.extend = 2; break;
        case 15: l.extend = 15; break;
        case 100: l.extend = 100; break;
        // An unknown type keeps the extend value the defaults gave.
        default: break;
        }
        l.kbps = static_cast<int>(in.bitrate);
        l.max_kbps = 0;
        l.frame_width = in.width;
        l.frame_height = in.height;
        l.slice = {2, 1400};
        l.sym_mode = 0;
        l.flags_i = l.flags_p = l.flags_b = 0;
        largestWidth = std::max<int>(largestWidth, in.width);
        largestHeight = std::max<int>(largestHeight, in.height);
    }
    // When the largest layer is not the size of the input, a preprocessing step is switched on
    // with the layer's size as its target. An input of 1280 x 720 with a largest layer of 640 x
    // 360 takes this path.
    if (largestWidth != s.input.width || largestHeight != s.input.height) {
        s.input.preproc_enable = 1;
        s.preproc_step[0] = {64, largestWidth, largestHeight};
    } else {
        s.input.preproc_enable = 0;
    }
    return true;
}

// Allocates the picture that Encode fills and lays the three planes out one after the other. For
// 176 x 144 the second plane starts at byte 25344, the third at 31680, and the whole takes 38016
// bytes. Returns that size, or an error code when memory runs out. The buffer comes from the kit's
// allocator, so Close returns it with v4_free.
int32_t VSSH264Encoder::InitVPRawFrame()
{
    const int w = m_settings.input.width, h = m_settings.input.height;
    const uint32_t size = static_cast<uint32_t>(w) * h * 3 / 2;
    m_rawBuffer = static_cast<uint8_t*>(v4_malloc(size));
    if (!m_rawBuffer)
        return WEBRTC_VIDEO_CODEC_MEMORY;
    m_rawSize = size;
    m_rawFrame = vp_raw_frame_t{};
    m_rawFrame.width = w;
    m_rawFrame.height = h;
    m_rawFrame.data[0] = m_rawBuffer;
    m_rawFrame.data[1] = m_rawBuffer + w * h;
    m_rawFrame.data[2] = m_rawBuffer + w * h + (w / 2) * (h / 2);
    m_rawFrame.stride[0] = w;
    m_rawFrame.stride[1] = m_rawFrame.stride[2] = w / 2;
    m_rawFrame.sample_size = 1;
    m_rawFrame.bit_depth_luma = m_rawFrame.bit_depth_chroma = 8;
    return static_cast<int32_t>(size);
}

int32_t VSSH264Encoder::Encode(const RawImage& image, const void*, const VideoFrameType* frameTypes)
{
    if (!m_encoderHandle)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    const bool keyRequested = frameTypes && frameTypes[0] == kKeyFrame;
    // A request without a picture is only remembered, and the next picture carries it out.
    if (keyRequested && image._length == 0) {
        m_keyFrameRequested = true;
        return WEBRTC_VIDEO_CODEC_OK;
    }
    // A picture of another size would be read past its end.
    if (!image._buffer || image._length < m_rawSize)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    std::memcpy(m_rawBuffer, image._buffer, m_rawSize);
    // The stamp comes back as the pts of the coded samples. OnNALUnit tells pictures apart by it,
    // and ProcessFrame returns it to the receiver.
    m_rawFrame.pts = m_rawFrame.dts = image._timeStamp;
    m_rawFrame.control = nullptr;
    // A request that comes with the picture forces a key picture too.
    if (m_keyFrameRequested || keyRequested) {
        std::memset(m_frameControl, 0xFF, sizeof m_frameControl);
        m_frameControl[1] = 1;
        // Points to a member, not to a local, so it stays valid if the kit reads it after this
        // call. Pictures without a request have no control block.
        m_rawFrame.control = m_frameControl;
        m_keyFrameRequested = false;
    }
    {
        // Cleared before the kit gets the picture, or a quick completion would be wiped out and
        // the wait below would run its full second. The lock is released before the kit call
        // because the callback takes it in SignalFrameDone.
        std::lock_guard<std::mutex> lock(m_doneLock);
        m_frameDone = false;
    }
    if (v4e_set_vp_frame(m_encoderHandle, &m_rawFrame, 1) != 0)
        return WEBRTC_VIDEO_CODEC_ERROR;
    std::unique_lock<std::mutex> lock(m_doneLock);
    // The condition is tested before sleeping, so a picture finished during the kit call costs no
    // wait. Running out of time is not an error: the method still returns OK and the picture can
    // be delivered later.
    m_doneSignal.wait_for(lock, std::chrono::milliseconds(1000), [this] { return m_frameDone; });
    return WEBRTC_VIDEO_CODEC_OK;
}

void VSSH264Encoder::NalCallback(void* context, media_sample_t* samples)
{
    if (context)
        static_cast<VSSH264Encoder*>(context)->OnNALUnit(samples);
}

// Takes over the sample list, which ends in v4_media_samples_release through ProcessFrame or
// Close. Units are collected until the picture is complete, since one picture can arrive in
// several calls.
void VSSH264Encoder::OnNALUnit(media_sample_t* samples)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!samples) {
        // flush: whatever is pending goes; the kit is done with the frame either way
        media_sample_t* pending = m_pendingNals;
        m_pendingNals = nullptr;
        if (pending)
            ProcessFrame(pending);
        // Signalled even with nothing pending, so that Encode does not sit out its full second for
        // a picture without output.
        SignalFrameDone();
        return;
    }
    media_sample_t* last = samples;
    while (last->next)
        last = last->next;
    // A new stamp shows that the pending picture is complete even if its end was never marked.
    // With units of 3000 waiting and some of 6000 arriving, 3000 is delivered and 6000 waits.
    if (m_pendingNals && m_pendingNals->pts != samples->pts) {
        ProcessFrame(m_pendingNals);
        m_pendingNals = samples;
    } else if (m_pendingNals) {
        media_sample_t* tail = m_pendingNals;
        while (tail->next)
            tail = tail->next;
        tail->next = samples;
    } else {
        m_pendingNals = samples;
    }
    // Position 3 on the last sample is taken as the end of the picture, which goes out without
    // waiting for the next one.
    if (last->position == 3) {
        media_sample_t* pending = m_pendingNals;
        // Detached before ProcessFrame releases the list, so Close cannot release it a second
        // time.
        m_pendingNals = nullptr;
        ProcessFrame(pending);
    }
}

void VSSH264Encoder::SignalFrameDone()
{
    std::lock_guard<std::mutex> lock(m_doneLock);
    m_frameDone = true;
    m_doneSignal.notify_all();
}

// Joins the samples into one buffer, each behind a four-byte start code, and delivers it. Called
// with m_lock held. It releases the list on both of its paths, so the caller must not touch it
// afterwards.
int32_t VSSH264Encoder::ProcessFrame(media_sample_t* samples)
{
    size_t total = 0;
    bool key = false;
    for (media_sample_t* s = samples; s; s = s->next) {
        // Leaves room for the start codes: units of 10 and 200 bytes need 218.
        total += s->length + 4;
        key = s->key != 0;
    }
    // Each sample adds at least four, so zero means an empty list, and the code below can read
    // samples->pts.
    if (total == 0) {
        v4_media_samples_release(samples);
        return WEBRTC_VIDEO_CODEC_OK;
    }
    if (m_encodedBuffer.size() < total)
        m_encodedBuffer.resize(total);
    size_t at = 0;
    // Read now because the list is released before the stamp is used.
    const int64_t pts = samples->pts;
    for (media_sample_t* s = samples; s; s = s->next) {
        static const uint8_t kStartCode[4] = {0, 0, 0, 1};
        std::memcpy(m_encodedBuffer.data() + at, kStartCode, 4);
        std::memcpy(m_encodedBuffer.data() + at + 4, s->data, s->length);
        at += s->length + 4;
    }
    v4_media_samples_release(samples);
    m_encodedImage._buffer = m_encodedBuffer.data();
    m_encodedImage._size = static_cast<uint32_t>(m_encodedBuffer.size());
    m_encodedImage._length = static_cast<uint32_t>(total);
    m_encodedImage._completeFrame = true;
    m_encodedImage._frameType = key ? kKeyFrame : kDeltaFrame;
    m_encodedImage._timeStamp = static_cast<uint32_t>(pts);
    // Runs under m_lock, so the callback must not register another callback or close the encoder.
    // The bytes stay valid only until the next picture.
    if (m_encodeCallback)
        m_encodeCallback->Encoded(m_encodedImage);
    // Comes after the delivery: when Encode wakes up, the receiver has already had the picture.
    SignalFrameDone();
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Encoder::RegisterEncodeCompleteCallback(EncodedImageCallback* callback)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_encodeCallback = callback;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Encoder::SetRates(uint32_t newBitRate, uint32_t frameRate)
{
    if (!m_encoderHandle)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (frameRate < 1 || frameRate > 60)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    uint32_t oldScale = 0, oldUnits = 0, newScale = 0, newUnits = 0;
    // Frame rates are compared through the clock values they produce, so the kit is called only
    // when its clock or the bit rate would really change.
    GetTimeScaleAndNumUnitsByFPS(m_currentFps, oldScale, oldUnits);
    GetTimeScaleAndNumUnitsByFPS(frameRate, newScale, newUnits);
    bool rateChanged = false;
    // A bit rate outside the limits falls back to the current one instead of failing the call, so
    // a new frame rate still takes effect.
    if (newBitRate < m_minRate || newBitRate > m_maxRate)
        newBitRate = m_currentRate;
    else
        rateChanged = newBitRate != m_currentRate;
    const bool clockChanged = oldScale != newScale || oldUnits != newUnits;
    if (!rateChanged && !clockChanged)
        return WEBRTC_VIDEO_CODEC_OK;
    int rc = 0;
    if (!m_svc) {
        rc = v4e_change_bitrate_and_framerate(m_encoderHandle, static_cast<int>(newBitRate), newScale, newUnits);
    } else {
        // The base and each layer are scaled by the same share of the table rate. With a table
        // rate of 1000, asking for 500 halves them: 200 becomes 100 and 600 becomes 300.
        // m_settings itself is not changed, so repeated calls always scale from the configured
        // rates and do not add up.
        const double ratio = m_tableRate ? static_cast<double>(newBitRate) / m_tableRate : 1.0;
        if (rateChanged) {
            v4e_change_bitrate_and_framerate(m_encoderHandle, static_cast<int>(m_settings.rc.kbps * ratio), newScale,
                                             newUnits);
            for (int i = 0; i < m_settings.svc.num_layers; ++i)
                v4e_change_svc_bitrate_and_framerate(m_encoderHandle, i,
                                                     static_cast<int>(m_settings.svc.layer[i].kbps * ratio), newScale,
                                                     newUnits);
        } else {
            for (int i = 0; i < m_settings.svc.num_layers; ++i)
                v4e_change_svc_bitrate_and_framerate(m_encoderHandle, i, m_settings.svc.layer[i].kbps, newScale,
                                                     newUnits);
        }
    }
    m_currentRate = newBitRate;
    m_currentFps = frameRate;
    return rc != 0 ? WEBRTC_VIDEO_CODEC_ERROR : WEBRTC_VIDEO_CODEC_OK;
}

// Without an open encoder the loss is dropped and the call still succeeds.
int32_t VSSH264Encoder::SetChannelParameters(uint32_t packetLoss, int)
{
    if (m_encoderHandle)
        v4e_set_current_loss_percents(m_encoderHandle, LossPercentFromFraction(packetLoss));
    return WEBRTC_VIDEO_CODEC_OK;
}

// Ends the kit's encoder and frees what belongs to it, and does nothing harmful when called twice.
// The settings and the callback stay, which lets Reset open again from them.
void VSSH264Encoder::Close()
{
    if (m_encoderHandle) {
        v4e_set_flush(m_encoderHandle);
        media_sample_t* nals = nullptr;
        // Each list fetched here belongs to this code and has to be released before the next one
        // is asked for.
        while (v4e_get_picture_nal_list_and_mbs_data(m_encoderHandle, &nals, nullptr, 0) == 0 && nals)
            v4_media_samples_release(nals);
        v4e_close(m_encoderHandle);
        m_encoderHandle = nullptr;
    }
    {
        // Taken only after the kit is closed, because OnNALUnit needs the same lock if the flush
        // delivers units.
        std::lock_guard<std::mutex> lock(m_lock);
        v4_media_samples_release(m_pendingNals);
        m_pendingNals = nullptr;
    }
    // Freed after the encoder is closed, since the raw frame given to the kit points into this
    // memory.
    v4_free(m_rawBuffer);
    m_rawBuffer = nullptr;
    m_rawSize = 0;
}

// Opens a new encoder from m_settings as they stand, so whatever the codec and its configuration
// file set at InitEncode is kept without reading either again.
int32_t VSSH264Encoder::Reset()
{
    {
        std::lock_guard<std::mutex> lock(m_doneLock);
        m_frameDone = false;
    }
    if (m_encoderHandle)
        Close();
    v4e_check_settings(&m_settings);
    if (v4e_open_ex(&m_encoderHandle, &m_settings, nullptr, &m_nalCallback) != 0 || !m_encoderHandle) {
        m_encoderHandle = nullptr;
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    }
    const int32_t raw = InitVPRawFrame();
    return raw <= 0 ? raw : WEBRTC_VIDEO_CODEC_OK;
}

// Keeps the registered callback, so InitEncode, which starts with this call, needs no new
// registration.
int32_t VSSH264Encoder::Release()
{
    m_encodedBuffer.clear();
    m_encodedBuffer.shrink_to_fit();
    m_encodedImage._buffer = nullptr;
    m_encodedImage._size = 0;
    Close();
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Encoder::CodecConfigParameters(uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_OK; }

// Returns the kit's own defaults, without the changes InitDefaultAVC makes.
int32_t VSSH264Encoder::GetDefaultSettings(v4e_settings_t* settings)
{
    if (!settings)
        return kSettingsNull;
    std::memset(settings, 0, sizeof *settings);
    settings->size = sizeof *settings;
    v4e_default_settings(settings);
    return 0;
}

int32_t VSSH264Encoder::ValidateSettings(v4e_settings_t* settings)
{
    return settings ? v4e_check_settings(settings) : kSettingsNull;
}

int32_t VSSH264Encoder::GetSettings(v4e_settings_t* settings)
{
    if (!settings)
        return kSettingsNull;
    *settings = m_settings;
    return 0;
}

// Replaces the settings as a whole, and only while no encoder is open. Reset opens with them;
// InitEncode starts again from the defaults and overwrites them.
int32_t VSSH264Encoder::SetSettings(const v4e_settings_t* settings)
{
    if (!settings)
        return kSettingsNull;
    if (m_encoderHandle)
        return kSettingsBusy;
    m_settings = *settings;
    return 0;
}

// The caller owns the decoder. Both kinds are the same class, and the flag only records which one
// was asked for.
VSSH264Decoder* VSSH264Decoder::CreateAVC() { return new VSSH264Decoder47(false); }
VSSH264Decoder* VSSH264Decoder::CreateSVC() { return new VSSH264Decoder47(true); }

int32_t VSSH264Decoder::InitDecode(const VideoCodec* codec, int32_t numberOfCores)
{
    if (m_decoderHandle)
        Release();
    if (!codec || codec->width == 0 || codec->height == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    m_numberOfCores = numberOfCores;
    // Stored before OpenDecoder, which reads its options from m_codec. Reset and Copy use it
    // later.
    m_codec = *codec;
    m_width = codec->width;
    m_height = codec->height;
    return OpenDecoder();
}

// Works on the caller's thread: the callback gets the pictures before this returns. It must be
// registered first, as ProcessDecoding calls it without a test.
int32_t VSSH264Decoder::Decode(const EncodedImage& image, bool, const void*, const void*, int64_t)
{
    if (!m_decodeCallback || !m_decoderHandle)
        return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
    if (!image._buffer || image._length == 0)
        return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
    FeedData(image);
    return ProcessDecoding();
}

int32_t VSSH264Decoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback)
{
    m_decodeCallback = callback;
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Decoder::Release()
{
    CloseDecoder();
    m_decodedBuffer.clear();
    m_decodedBuffer.shrink_to_fit();
    // The image pointed into the buffer freed above, so it is cleared too.
    m_decodedImage = RawImage();
    return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VSSH264Decoder::Reset()
{
    if (m_decoderHandle) {
        const VideoCodec codec = m_codec;
        return InitDecode(&codec, m_numberOfCores);
    }
    Release();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
}

int32_t VSSH264Decoder::SetCodecConfigParameters(const uint8_t*, int32_t) { return WEBRTC_VIDEO_CODEC_OK; }

// The copy has the same parameters but no callback and no decoding state. The caller owns it and
// registers a callback before decoding.
VideoDecoder* VSSH264Decoder::Copy()
{
    if (!m_decoderHandle)
        return nullptr;
    VSSH264Decoder* copy = m_svc ? CreateSVC() : CreateAVC();
    if (copy->InitDecode(&m_codec, m_numberOfCores) != WEBRTC_VIDEO_CODEC_OK) {
        delete copy;
        return nullptr;
    }
    return copy;
}

// The kit's handle is closed here too: a decoder deleted without Release leaks nothing.
VSSH264Decoder47::~VSSH264Decoder47() { CloseDecoder(); }

int32_t VSSH264Decoder47::OpenDecoder()
{
    v4d_default_settings(&m_decoderSettings, 0);
    m_decoderSettings.words[1] = 0;
    m_decoderSettings.words[4] = 0;
    m_decoderSettings.flags |= 0x2008;
    if (m_codec.codecType == kVideoCodecH264SVC) {
        m_decoderSettings.flags |= 0x0001;
        // The codec type can turn a decoder made by CreateAVC into a scalable one; Copy then
        // follows this flag.
        m_svc = true;
    }
    if (!m_codec.codecSpecific.H264.useFMO)
        m_decoderSettings.flags |= 0x0400;
    v4d_open(&m_decoderHandle, &m_decoderSettings);
    // The handle, not the return code, decides whether opening worked.
    return m_decoderHandle ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_UNINITIALIZED;
}

int32_t VSSH264Decoder47::FeedData(const EncodedImage& image)
{
    v4d_feed_data(m_decoderHandle, image._buffer, image._length, 2, image._timeStamp, 0, nullptr);
    // Each image is treated as a whole access unit. Marking its end tells the kit that no more
    // data follows for this picture.
    v4d_set_end_of_access_unit(m_decoderHandle);
    return WEBRTC_VIDEO_CODEC_OK;
}

// Fetches pictures until the kit has no more, packs each without row padding and delivers it.
// Result 0 brings a picture; 1 ends the loop, as an error if nothing was delivered. Other results
// end it with OK, and the kit's error stays in m_lastError.
int32_t VSSH264Decoder47::ProcessDecoding()
{
    bool delivered = false;
    v4d_picture_t picture{};
    v4d_info_t info{};
    for (;;) {
        const int rc = v4d_get_frame(m_decoderHandle, &picture, &info);
        m_lastError = info.error;
        if (rc == 1)
            return delivered ? WEBRTC_VIDEO_CODEC_OK : WEBRTC_VIDEO_CODEC_ERROR;
        if (rc != 0)
            return WEBRTC_VIDEO_CODEC_OK;
        const int w = picture.width, h = picture.height;
        // The chroma rows are w / 2 wide, so an odd width is rounded down for the two planes
        // together. For 175 x 144 that is 25200 + 174 * 72 = 37728 bytes, exactly what the loops
        // below write.
        const size_t size = static_cast<size_t>(w) * h + static_cast<size_t>(w & ~1) * (h / 2);
        if (m_decodedBuffer.size() < size)
            m_decodedBuffer.assign(size, 0);
        uint8_t* out = m_decodedBuffer.data();
        size_t at = 0;
        // Copied row by row because the kit's stride can be wider than the picture.
        for (int y = 0; y < h; ++y, at += w)
            std::memcpy(out + at, picture.plane[0] + y * picture.stride[0], w);
        for (int p = 1; p <= 2; ++p)
            for (int y = 0; y < h / 2; ++y, at += w / 2)
                std::memcpy(out + at, picture.plane[p] + y * picture.stride[p], w / 2);
        m_decodedImage._buffer = out;
        m_decodedImage._size = static_cast<uint32_t>(m_decodedBuffer.size());
        m_decodedImage._width = static_cast<uint16_t>(w);
        m_decodedImage._height = static_cast<uint16_t>(h);
        m_decodedImage._timeStamp = static_cast<uint32_t>(picture.timestamp);
        m_decodedImage._length = static_cast<uint32_t>(at);
        m_decodeCallback->Decoded(m_decodedImage);
        delivered = true;
    }
}

// Can be called again after Release, as the destructor does, because the handle is null by then.
// Pictures still in the kit are fetched and thrown away before it is closed.
void VSSH264Decoder47::CloseDecoder()
{
    if (!m_decoderHandle)
        return;
    v4d_set_flush(m_decoderHandle);
    v4d_picture_t picture{};
    while (v4d_get_frame(m_decoderHandle, &picture, nullptr) == 0) {
    }
    v4d_close(m_decoderHandle);
    m_decoderHandle = nullptr;
}

} // namespace webrtc
