// The codec kit over openh264. openh264 encodes synchronously: the NAL callback runs inside
// v4e_set_vp_frame with the whole picture. Settings without an openh264 equivalent (cyclic intra
// refresh, the expected loss level, B-frame emulation, quantiser deltas) are kept and ignored.
#include "RuzH264Kit.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace ruzkit {

// The encoder pointer has no destructor behind it: v4e_close uninitialises and destroys it before
// deleting this record, and v4e_open_ex does the same by hand when opening fails halfway.
struct v4e_encoder {
    ISVCEncoder* encoder = nullptr;
    v4e_settings_t settings{};
    v4e_nal_callback_pair_t callback{};
    int lossPercent = 0;
    int kbps = 0;
    // spatial layer of each enhancement layer slot; -1 when merged into the one below
    int spatialOfLayer[kMaxSvcLayerSlots] = {};
};

// Collects the bytes of one access unit and holds at most one decoded picture. The planes in
// picture point into openh264's own buffers, so they last only until the decoder runs again.
struct v4d_decoder {
    ISVCDecoder* decoder = nullptr;
    std::vector<uint8_t> accessUnit;
    int64_t timestamp = 0;
    bool ready = false;
    v4d_picture_t picture{};
    int error = 0;
};

namespace {

EProfileIdc Profile(int idc)
{
    // Profiles other than Main and High, 66 included, are opened as baseline.
    switch (idc) {
    case 77: return PRO_MAIN;
    case 100: return PRO_HIGH;
    default: return PRO_BASELINE;
    }
}

float FrameRate(const v4e_settings_t& s)
{
    // A zero in either field counts as unset and gives 30 fps, which also keeps the division below
    // away from zero.
    if (s.gop.num_units == 0 || s.gop.time_scale == 0)
        return 30.0f;
    // The time scale counts fields, two to a frame, hence the factor 2: the defaults 60000 and
    // 1000 give 60000 / (2 × 1000) = 30 fps.
    return static_cast<float>(s.gop.time_scale) / (2.0f * static_cast<float>(s.gop.num_units));
}

void LayerSlices(SSpatialLayerConfig& layer, const v4e_slice_t& slice)
{
    // A size limit needs both mode 2 and a positive byte count; any other combination puts the
    // whole picture in one slice.
    if (slice.mode == 2 && slice.param > 0) {
        layer.sSliceArgument.uiSliceMode = SM_SIZELIMITED_SLICE;
        layer.sSliceArgument.uiSliceSizeConstraint = static_cast<unsigned>(slice.param);
    } else {
        layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
    }
}

// Fills openh264's parameters; false when the settings cannot be expressed.
bool Translate(const v4e_settings_t& s, SEncParamExt& p, int spatialOfLayer[kMaxSvcLayerSlots])
{
    // Only I420 input (colorspace 0) with a positive size and rate is accepted. The input size
    // must be positive even with SVC layers, although the coded sizes then come from frame_width
    // and the layer records.
    if (s.input.width <= 0 || s.input.height <= 0 || s.input.colorspace != 0 || s.rc.kbps <= 0)
        return false;
    p.iUsageType = CAMERA_VIDEO_REAL_TIME;
    p.fMaxFrameRate = FrameRate(s);
    p.iRCMode = RC_BITRATE_MODE;
    p.bEnableFrameSkip = false;
    // Zero or a negative value means no limit was set, so the full H.264 quantiser range 0 to 51
    // applies.
    p.iMaxQp = s.rc.qp_max > 0 ? s.rc.qp_max : 51;
    p.iMinQp = s.rc.qp_min > 0 ? s.rc.qp_min : 0;
    p.uiIntraPeriod = s.gop.keyframes > 0 ? static_cast<unsigned>(s.gop.keyframes) : 0;
    p.iNumRefFrame = std::max(1, s.me.max_refs);
    p.iComplexityMode = s.speed <= 2 ? HIGH_COMPLEXITY : s.speed <= 5 ? MEDIUM_COMPLEXITY : LOW_COMPLEXITY;
    p.eSpsPpsIdStrategy = CONSTANT_ID;
    // Baseline profile has no CABAC, so 66 selects CAVLC.
    p.iEntropyCodingModeFlag = s.profile_idc == 66 ? 0 : 1;
    p.iLoopFilterDisableIdc = s.deblock.disable ? 1 : 0;
    // H.264 codes both filter offsets in half steps from -6 to 6; values beyond that are pulled to
    // the nearest end.
    p.iLoopFilterAlphaC0Offset = std::clamp(s.deblock.alpha_c0, -6, 6);
    p.iLoopFilterBetaOffset = std::clamp(s.deblock.beta_c0, -6, 6);
    p.bEnableSceneChangeDetect = s.rc.scene_detect != 0;
    p.bEnableAdaptiveQuant = s.rc.qp_modulation != 0;
    p.bEnableDenoise = false;
    p.iMultipleThreadIdc = 1; // size-limited slices need one thread; keeps the output deterministic
    p.uiMaxNalSize = s.slice.mode == 2 && s.slice.param > 0 ? static_cast<unsigned>(s.slice.param) : 0;
    p.iTemporalLayerNum = 1;

    struct Layer {
        int width, height, kbps;
        v4e_slice_t slice;
        int level;
    };
    // Index 0 is the base layer. With a base of 320×180 at 200 kbps and slots of 320×180 at 300,
    // 640×360 at 800 and 480×270 at 500, the list ends as 320×180 at 300 and 640×360 at 800, and
    // spatialOfLayer starts 0, 1, -1.
    std::vector<Layer> layers;
    for (int i = 0; i < kMaxSvcLayerSlots; ++i)
        spatialOfLayer[i] = -1;
    // Without enhancement layers or a base size the stream is plain AVC: a single layer at the
    // input size, and each slot stays at -1.
    if (s.svc.num_layers > 0 && s.frame_width > 0 && s.frame_height > 0) {
        layers.push_back({s.frame_width, s.frame_height, s.rc.kbps, s.slice, s.level_idc});
        // openh264 has spatial layers only: a layer of the size below refines it and takes its
        // place (its rate includes the one below); a smaller one cannot follow.
        for (int i = 0; i < std::min(s.svc.num_layers, kMaxSvcLayerSlots); ++i) {
            const v4e_svc_layer_t& l = s.svc.layer[i];
            // One incomplete enhancement layer refuses the whole configuration, whereas a complete
            // one that does not fit is merely dropped below.
            if (l.frame_width <= 0 || l.frame_height <= 0 || l.kbps <= 0)
                return false;
            Layer& below = layers.back();
            // A layer of equal size adds no spatial layer. It raises the rate of the one below to
            // the larger of the two, and its slot then maps to that same spatial layer.
            if (l.frame_width == below.width && l.frame_height == below.height) {
                below.kbps = std::max(below.kbps, l.kbps);
            } else if (l.frame_width >= below.width && l.frame_height >= below.height &&
                       layers.size() < MAX_SPATIAL_LAYER_NUM) {
                // The size check before this keeps the list within openh264's sSpatialLayers
                // array. A level of 0 in the layer inherits the level of the whole stream.
                layers.push_back({l.frame_width, l.frame_height, l.kbps, l.slice,
                                  l.level_idc ? l.level_idc : s.level_idc});
            } else {
                continue; // dropped: no equivalent
            }
            // Later rate changes arrive by slot number, so the slot must remember which openh264
            // layer it ended up in.
            spatialOfLayer[i] = static_cast<int>(layers.size()) - 1;
        }
        // Prefix NAL units carry the SVC header data for the base layer, whose own NAL units stay
        // readable for a plain AVC decoder.
        p.bPrefixNalAddingCtrl = true;
    } else {
        layers.push_back({s.input.width, s.input.height, s.rc.kbps, s.slice, s.level_idc});
    }
    p.iSpatialLayerNum = static_cast<int>(layers.size());
    int total = 0;
    for (size_t i = 0; i < layers.size(); ++i) {
        SSpatialLayerConfig& l = p.sSpatialLayers[i];
        l.iVideoWidth = layers[i].width;
        l.iVideoHeight = layers[i].height;
        l.fFrameRate = p.fMaxFrameRate;
        // The kit counts in kbps and openh264 in bits per second, here and in the rate changes
        // further down.
        l.iSpatialBitrate = layers[i].kbps * 1000;
        l.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        // The requested profile applies to the base layer; for the layers above it the choice is
        // left to openh264.
        l.uiProfileIdc = i == 0 ? Profile(s.profile_idc) : PRO_UNKNOWN;
        l.uiLevelIdc = static_cast<ELevelIdc>(layers[i].level);
        LayerSlices(l, layers[i].slice);
        total += layers[i].kbps * 1000;
    }
    // openh264 takes its input at the size of the top layer and scales it down for the lower ones,
    // so layers must be ordered from smallest to largest.
    p.iPicWidth = layers.back().width;
    p.iPicHeight = layers.back().height;
    // The target is the sum over the layers: 300 and 800 kbps give 1,100,000 bits per second.
    // v4e_open_ex derives its stored kbps from this value.
    p.iTargetBitrate = total;
    p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
    return true;
}

media_sample_t* NewSample(const uint8_t* nal, size_t length, int64_t pts, bool key)
{
    // Header and payload share one block, with the bytes starting right behind the record. One
    // free of the sample therefore releases both, and data must never be freed by itself.
    void* block = std::malloc(sizeof(media_sample_t) + length);
    if (!block)
        return nullptr;
    auto* sample = static_cast<media_sample_t*>(block);
    sample->next = nullptr;
    sample->pts = pts;
    sample->data = reinterpret_cast<uint8_t*>(sample + 1);
    std::memcpy(sample->data, nal, length);
    sample->length = length;
    // Position stays 0 here; v4e_set_vp_frame marks the last sample once the list is complete.
    sample->position = 0;
    sample->key = key ? 1 : 0;
    return sample;
}

} // namespace

int v4e_default_settings(v4e_settings_t* s)
{
    if (!s)
        return -1;
    // The size is read before the record is cleared, so the caller must have set it, to zero or to
    // its own sizeof. A nonzero value is kept, which lets v4e_check_settings detect a record of
    // another layout.
    const uint32_t size = s->size;
    std::memset(s, 0, sizeof *s);
    s->size = size ? size : sizeof *s;
    s->input.significant_bits = 8;
    s->profile_idc = 66;
    s->level_idc = 40;
    s->gop.num_units = 1000;
    s->gop.time_scale = 60000;
    s->rc.type = 2;
    s->rc.kbps = 500;
    s->rc.qp_min = 0;
    s->rc.qp_max = 51;
    s->me.max_refs = 1;
    s->me.search_range = 16;
    s->speed = 4;
    s->slice.mode = 2;
    s->slice.param = 1400;
    for (v4e_svc_layer_t& l : s->svc.layer)
        l.slice = {2, 1400};
    return 0;
}

int v4e_check_settings(const v4e_settings_t* s)
{
    if (!s || s->size != sizeof *s)
        return -1;
    // Runs the same translation as opening does, into throwaway parameters and without creating an
    // encoder. A pass means the settings can be expressed; openh264 may still refuse them in
    // InitializeExt.
    SEncParamExt p{};
    int spatial[kMaxSvcLayerSlots];
    return Translate(*s, p, spatial) ? 0 : -1;
}

int v4e_read_config_file(v4e_settings_t* s, const char* path)
{
    // "name=value" lines for the numeric fields the adapters use.
    if (!s || !path)
        return -1;
    FILE* f = std::fopen(path, "r");
    if (!f)
        return -1;
    char name[64];
    int value = 0;
    // The width 63 leaves room for the terminator in name. Reading ends at the first entry that
    // does not match, such as one with a space before the equals sign; values read up to there
    // stay set and the result is still 0. Unknown names are skipped, and a repeated name takes its
    // last value.
    while (std::fscanf(f, " %63[^= \n]=%d", name, &value) == 2) {
        const std::string key = name;
        if (key == "kbps") s->rc.kbps = value;
        else if (key == "qp_min") s->rc.qp_min = value;
        else if (key == "qp_max") s->rc.qp_max = value;
        else if (key == "keyframes") s->gop.keyframes = value;
        else if (key == "speed") s->speed = value;
        else if (key == "slice_param") s->slice.param = value;
        else if (key == "profile_idc") s->profile_idc = value;
        else if (key == "level_idc") s->level_idc = value;
    }
    std::fclose(f);
    return 0;
}

int v4e_open_ex(v4e_handle_t* handle, const v4e_settings_t* s, void*, const v4e_nal_callback_pair_t* callback)
{
    if (!handle || !s || !callback || !callback->callback)
        return -1;
    *handle = nullptr;
    auto encoder = std::make_unique<v4e_encoder>();
    encoder->settings = *s;
    encoder->callback = *callback;
    if (WelsCreateSVCEncoder(&encoder->encoder) != 0 || !encoder->encoder)
        return -1;
    int quiet = WELS_LOG_QUIET;
    // Set before InitializeExt so that openh264's messages during initialisation are silenced too.
    encoder->encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
    SEncParamExt p{};
    // Translate writes only the fields it maps, so openh264's defaults must be loaded first to
    // fill the others.
    encoder->encoder->GetDefaultParams(&p);
    // On failure the openh264 encoder has to be destroyed explicitly; the unique_ptr frees only
    // the record around it, and the caller's handle remains null.
    if (!Translate(*s, p, encoder->spatialOfLayer) || encoder->encoder->InitializeExt(&p) != cmResultSuccess) {
        WelsDestroySVCEncoder(encoder->encoder);
        return -1;
    }
    int format = videoFormatI420;
    encoder->encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
    encoder->kbps = p.iTargetBitrate / 1000;
    *handle = encoder.release();
    return 0;
}

int v4e_set_vp_frame(v4e_handle_t e, const vp_raw_frame_t* frame, int)
{
    if (!e || !frame || !frame->data[0])
        return -1;
    // The request must come before EncodeFrame so that it applies to this very picture.
    if (frame->control && frame->control[1] == 1)
        e->encoder->ForceIntraFrame(true);
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = frame->width;
    pic.iPicHeight = frame->height;
    for (int i = 0; i < 3; ++i) {
        pic.pData[i] = frame->data[i];
        pic.iStride[i] = frame->stride[i];
    }
    // Timestamps arrive in 90 kHz units: a pts of 9000 becomes 100 ms. The samples below carry the
    // original pts, not this rounded value.
    pic.uiTimeStamp = frame->pts / 90; // ms, for the rate control
    SFrameBSInfo info{};
    if (e->encoder->EncodeFrame(&pic, &info) != cmResultSuccess)
        return -1;
    media_sample_t* head = nullptr;
    // Points at the link to fill next, so that samples are appended in bitstream order without a
    // special case for the first.
    media_sample_t** tail = &head;
    const bool key = info.eFrameType == videoFrameTypeIDR || info.eFrameType == videoFrameTypeI;
    if (info.eFrameType != videoFrameTypeSkip) {
        for (int l = 0; l < info.iLayerNum; ++l) {
            const SLayerBSInfo& layer = info.sLayerInfo[l];
            const uint8_t* p = layer.pBsBuf;
            for (int n = 0; n < layer.iNalCount; ++n) {
                const size_t length = static_cast<size_t>(layer.pNalLengthInByte[n]);
                size_t skip = 0;
                // openh264 puts an Annex B start code before each NAL unit and counts it in the
                // length. The samples go out without it: a 12-byte unit beginning 0 0 0 1 yields 8
                // bytes.
                if (length >= 4 && p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1)
                    skip = 4;
                else if (length >= 3 && p[0] == 0 && p[1] == 0 && p[2] == 1)
                    skip = 3;
                if (length > skip) {
                    media_sample_t* sample = NewSample(p + skip, length - skip, frame->pts, key);
                    if (!sample) {
                        // Nothing has reached the callback yet, so the partial list is still owned
                        // here and is released as a whole.
                        v4_media_samples_release(head);
                        return -1;
                    }
                    *tail = sample;
                    tail = &sample->next;
                }
                // The NAL units of a layer lie back to back in its buffer. The step is the full
                // length including the start code, even when no sample was made.
                p += length;
            }
        }
    }
    if (!head) {
        // A picture without output still triggers the callback, with a null list, so callbacks
        // must accept null here as well as at flush.
        e->callback.callback(e->callback.context, nullptr);
        return 0;
    }
    media_sample_t* last = head;
    while (last->next)
        last = last->next;
    last->position = 3;
    // The list passes to the callback, since nothing here frees it afterwards;
    // v4_media_samples_release is the matching release.
    e->callback.callback(e->callback.context, head);
    return 0;
}

int v4e_change_bitrate_and_framerate(v4e_handle_t e, int kbps, uint32_t timeScale, uint32_t numUnits)
{
    if (!e || kbps <= 0 || numUnits == 0)
        return -1;
    SBitrateInfo rate{};
    // With SVC, this call sets the base layer alone and the layers above are set through
    // v4e_change_svc_bitrate_and_framerate. Without SVC the rate covers the whole stream.
    rate.iLayer = e->settings.svc.num_layers > 0 ? SPATIAL_LAYER_0 : SPATIAL_LAYER_ALL; // SVC: the base
    rate.iBitrate = kbps * 1000;
    float fps = static_cast<float>(timeScale) / (2.0f * static_cast<float>(numUnits));
    if (e->encoder->SetOption(ENCODER_OPTION_BITRATE, &rate) != cmResultSuccess ||
        e->encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &fps) != cmResultSuccess)
        return -1;
    e->kbps = kbps;
    return 0;
}

int v4e_change_svc_bitrate_and_framerate(v4e_handle_t e, int layer, int kbps, uint32_t timeScale, uint32_t numUnits)
{
    if (!e || layer < 0 || layer >= kMaxSvcLayerSlots || kbps <= 0 || numUnits == 0)
        return -1;
    // The caller's slot number is not openh264's layer number: merged slots share one spatial
    // layer, so setting either of them changes the same rate.
    const int spatial = e->spatialOfLayer[layer];
    if (spatial < 0)
        return 0; // a layer openh264 has no place for
    SBitrateInfo rate{};
    rate.iLayer = static_cast<LAYER_NUM>(spatial);
    rate.iBitrate = kbps * 1000;
    // The frame rate belongs to the encoder as a whole, so a change made for one layer affects the
    // others.
    float fps = static_cast<float>(timeScale) / (2.0f * static_cast<float>(numUnits));
    if (e->encoder->SetOption(ENCODER_OPTION_BITRATE, &rate) != cmResultSuccess ||
        e->encoder->SetOption(ENCODER_OPTION_FRAME_RATE, &fps) != cmResultSuccess)
        return -1;
    return 0;
}

int v4e_set_current_loss_percents(v4e_handle_t e, int percent)
{
    if (!e)
        return -1;
    e->lossPercent = percent; // openh264 has no loss setting; kept for the caller to read back
    return 0;
}

int v4e_get_current_loss_percents(v4e_handle_t e) { return e ? e->lossPercent : -1; }
int v4e_get_current_kbps(v4e_handle_t e) { return e ? e->kbps : -1; }

int v4e_set_flush(v4e_handle_t e)
{
    if (!e)
        return -1;
    e->callback.callback(e->callback.context, nullptr); // nothing is held back
    return 0;
}

// NAL units are delivered through the callback alone, so both outputs are cleared and a valid
// handle gets 1 rather than 0.
int v4e_get_picture_nal_list_and_mbs_data(v4e_handle_t e, media_sample_t** nals, void** mbs, int)
{
    if (nals)
        *nals = nullptr;
    if (mbs)
        *mbs = nullptr;
    return e ? 1 : -1;
}

int v4e_close(v4e_handle_t e)
{
    if (!e)
        return -1;
    e->encoder->Uninitialize();
    WelsDestroySVCEncoder(e->encoder);
    delete e;
    return 0;
}

void* v4_malloc(size_t size) { return std::malloc(size); }
void v4_free(void* memory) { std::free(memory); }

void v4_media_samples_release(media_sample_t* samples)
{
    while (samples) {
        // The link lies inside the block being freed, so it has to be read first. A null list is
        // accepted and does nothing.
        media_sample_t* next = samples->next;
        std::free(samples);
        samples = next;
    }
}

int v4d_default_settings(v4d_settings_t* s, int)
{
    if (!s)
        return -1;
    std::memset(s, 0, sizeof *s);
    s->size = sizeof *s;
    return 0;
}

int v4d_open(v4d_handle_t* handle, const v4d_settings_t* s)
{
    if (!handle || !s)
        return -1;
    *handle = nullptr;
    auto d = std::make_unique<v4d_decoder>();
    if (WelsCreateDecoder(&d->decoder) != 0 || !d->decoder)
        return -1;
    int quiet = WELS_LOG_QUIET;
    d->decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &quiet);
    SDecodingParam param{};
    // Bit 0 of the flags selects an SVC stream; otherwise the decoder expects plain AVC.
    param.sVideoProperty.eVideoBsType = (s->flags & 0x0001) ? VIDEO_BITSTREAM_SVC : VIDEO_BITSTREAM_AVC;
    param.eEcActiveIdc = ERROR_CON_DISABLE; // a damaged picture is not shown; a key frame is asked for
    if (d->decoder->Initialize(&param) != cmResultSuccess) {
        WelsDestroyDecoder(d->decoder);
        return -1;
    }
    *handle = d.release();
    return 0;
}

int v4d_feed_data(v4d_handle_t d, const uint8_t* data, size_t length, int, int64_t timestamp, int, void*)
{
    if (!d || !data || length == 0)
        return -1;
    // Nothing is decoded yet: pieces accumulate until v4d_set_end_of_access_unit. Bytes are
    // appended unchanged, so they must already hold the Annex B start codes openh264 looks for.
    // The timestamp of the last piece becomes that of the picture.
    d->accessUnit.insert(d->accessUnit.end(), data, data + length);
    d->timestamp = timestamp;
    return 0;
}

int v4d_set_end_of_access_unit(v4d_handle_t d)
{
    if (!d)
        return -1;
    uint8_t* planes[3] = {};
    SBufferInfo info{};
    d->ready = false;
    const DECODING_STATE state = d->decoder->DecodeFrameNoDelay(
        d->accessUnit.data(), static_cast<int>(d->accessUnit.size()), planes, &info);
    // Cleared whatever the outcome, so that a damaged access unit is not decoded again in front of
    // the next one.
    d->accessUnit.clear();
    d->error = static_cast<int>(state);
    // A picture is available only when the status is 1; planes and sizes mean nothing otherwise.
    // This is judged separately from the decoding state, which alone decides the return value.
    if (info.iBufferStatus == 1 && planes[0]) {
        d->picture.width = info.UsrData.sSystemBuffer.iWidth;
        d->picture.height = info.UsrData.sSystemBuffer.iHeight;
        d->picture.plane[0] = planes[0];
        d->picture.plane[1] = planes[1];
        d->picture.plane[2] = planes[2];
        d->picture.stride[0] = info.UsrData.sSystemBuffer.iStride[0];
        // openh264 reports one stride for luma and one shared by both chroma planes.
        d->picture.stride[1] = d->picture.stride[2] = info.UsrData.sSystemBuffer.iStride[1];
        d->picture.timestamp = d->timestamp;
        d->ready = true;
    }
    return state == dsErrorFree ? 0 : -1;
}

int v4d_get_frame(v4d_handle_t d, v4d_picture_t* picture, v4d_info_t* info)
{
    if (!d || !picture)
        return -1;
    // The error is reported even when no picture is ready, so a caller that receives 1 can still
    // tell a failed unit from one without output.
    if (info)
        info->error = d->error;
    if (!d->ready)
        return 1;
    *picture = d->picture;
    // Each picture is handed out once; a second call before the next access unit returns 1.
    d->ready = false;
    return 0;
}

int v4d_set_flush(v4d_handle_t d)
{
    if (!d)
        return -1;
    // Drops collected bytes and an unfetched picture; openh264's own decoding state is not
    // touched.
    d->accessUnit.clear();
    d->ready = false;
    return 0;
}

int v4d_close(v4d_handle_t d)
{
    if (!d)
        return -1;
    d->decoder->Uninitialize();
    WelsDestroyDecoder(d->decoder);
    delete d;
    return 0;
}

} // namespace ruzkit
