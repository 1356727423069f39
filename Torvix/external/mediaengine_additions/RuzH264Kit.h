// The H.264/AVC and SVC codec kit that the H.264 adapters call: encoder settings, input pictures,
// NAL samples and a decoder, in the kit's own records. Implemented over openh264; the settings the
// adapters make are mapped to openh264's equivalents, and what has none is kept and ignored (see
// the notes at each field).
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruzkit {

constexpr int kMaxSvcLayerSlots = 15;

struct v4e_slice_t {
    int mode;  // 2 = at most `param` bytes a slice
    int param;
};

struct v4e_svc_layer_t {
    int profile_idc;
    int level_idc;
    int extend; // 0, 1, 2 (spatial), 15, 100
    int kbps;
    int max_kbps;
    int frame_width;
    int frame_height;
    int sym_mode;
    int flags_i, flags_p, flags_b;
    v4e_slice_t slice;
};

struct v4e_settings_t {
    uint32_t size; // sizeof(v4e_settings_t), written by whoever fills the record
    struct {
        int width, height;
        int colorspace; // 0 = I420
        int significant_bits;
        int preproc_enable; // the switch after significant_bits
    } input;
    struct {
        int type, param0, param1; // type 64 = scale to param0 × param1
    } preproc_step[4];
    int frame_width, frame_height; // SVC base layer size
    int sym_mode, constrained_intra_pred, chroma_qp_offset, poc_type, interlace_mode, interlace_flags;
    int direct_mode, cpu_disable, weighted_pred_flag;
    int profile_idc; // 66 baseline, 77 main, 100 high
    int level_idc;
    struct {
        uint32_t num_units, time_scale; // a frame lasts 2 × num_units / time_scale s
        int keyframes;                  // IDR interval in frames, 0 = first only
        int idr_period, bframes, min_bframes, aud, emulate_b, min_intra_period;
    } gop;
    struct {
        int type; // 2 = constant bit rate
        int kbps, auto_qp, qp_intra, qp_delta_p, qp_delta_b, qp_min, qp_max, mb_update, qp_modulation;
        int scene_detect, vbv_length, max_kbps, look_ahead;
    } rc;
    struct {
        int subdiv, max_refs, use_idr_long_term, flags, search_range;
    } me;
    struct {
        int flag, disable, alpha_c0, beta_c0;
    } deblock;
    struct {
        int disable;
    } mt;
    struct {
        int transform_8x8, second_qp_offset, scaling_matrix;
    } frext;
    int speed; // 0 slowest .. 7 fastest
    v4e_slice_t slice;
    struct {
        int enable, initial_expected_loss_percent, intra_update_method, full_motion_update_period;
        int fast_motion_update_period, cir_start_offset, cir_explicit_period, total_intra_update_period;
    } er;
    struct {
        int multistream_mode, flags, key_picture_period, num_temporal_layers;
        int num_layers; // enhancement layers in `layer`
        v4e_svc_layer_t layer[kMaxSvcLayerSlots];
    } svc;
};

// One input picture: I420 in one buffer.
struct vp_raw_frame_t {
    int width, height;
    uint8_t* data[3];
    int stride[3];
    int sample_size;
    int bit_depth_luma, bit_depth_chroma;
    int64_t pts, dts;
    const uint8_t* control; // null, or a frame-control record (second byte 1 = force a key picture)
};

// One NAL unit the encoder produced, without start code.
struct media_sample_t {
    media_sample_t* next;
    int64_t pts;
    uint8_t* data;
    size_t length;
    int position; // 3 = last NAL unit of its picture
    int key;      // part of a key picture
};

typedef void (*v4e_nal_callback_t)(void* context, media_sample_t* samples);
struct v4e_nal_callback_pair_t {
    void* context;
    v4e_nal_callback_t callback;
};

struct v4e_encoder;
typedef v4e_encoder* v4e_handle_t;

int v4e_default_settings(v4e_settings_t* settings);
int v4e_check_settings(const v4e_settings_t* settings); // 0 acceptable
int v4e_read_config_file(v4e_settings_t* settings, const char* path);
// The NAL callback runs inside v4e_set_vp_frame (this kit encodes synchronously) and at flush.
int v4e_open_ex(v4e_handle_t* handle, const v4e_settings_t* settings, void* reserved,
                const v4e_nal_callback_pair_t* callback);
int v4e_set_vp_frame(v4e_handle_t handle, const vp_raw_frame_t* frame, int count);
int v4e_change_bitrate_and_framerate(v4e_handle_t handle, int kbps, uint32_t timeScale, uint32_t numUnits);
int v4e_change_svc_bitrate_and_framerate(v4e_handle_t handle, int layer, int kbps, uint32_t timeScale,
                                         uint32_t numUnits);
int v4e_set_current_loss_percents(v4e_handle_t handle, int percent);
int v4e_set_flush(v4e_handle_t handle);
int v4e_get_picture_nal_list_and_mbs_data(v4e_handle_t handle, media_sample_t** nals, void** mbs, int flags);
int v4e_close(v4e_handle_t handle);
// Loss level and applied rates as the encoder last heard them (for tests).
int v4e_get_current_loss_percents(v4e_handle_t handle);
int v4e_get_current_kbps(v4e_handle_t handle);

void* v4_malloc(size_t size);
void v4_free(void* memory);
void v4_media_samples_release(media_sample_t* samples);

struct v4d_settings_t {
    uint32_t size;
    uint32_t flags;
    uint32_t words[8];
};

struct v4d_picture_t {
    int width, height;
    const uint8_t* plane[3];
    int stride[3];
    int64_t timestamp;
};

struct v4d_info_t {
    int error; // openh264's decoding state of the last access unit, 0 = clean
};

struct v4d_decoder;
typedef v4d_decoder* v4d_handle_t;

int v4d_default_settings(v4d_settings_t* settings, int reserved);
int v4d_open(v4d_handle_t* handle, const v4d_settings_t* settings);
int v4d_feed_data(v4d_handle_t handle, const uint8_t* data, size_t length, int mode, int64_t timestamp, int flags,
                  void* reserved);
int v4d_set_end_of_access_unit(v4d_handle_t handle);
// 0 and a picture while one is ready (valid until the next call); 1 when none is ready.
int v4d_get_frame(v4d_handle_t handle, v4d_picture_t* picture, v4d_info_t* info);
int v4d_set_flush(v4d_handle_t handle);
int v4d_close(v4d_handle_t handle);

} // namespace ruzkit
