// The H.263 codec kit that the H.263 adapters call, implemented over libavcodec: "h263" for
// H.263 (RFC 2190 pictures: the five standard sizes) and "h263p" for H.263-1998.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ruzkit {

struct ruz_frame_data_t {
    uint32_t length;
    uint32_t buffer_size;
    int width, height;
    int64_t timestamp;
    uint8_t* data;
    int intra;            // encoded: an intra picture; to encode: make it one
    const uint8_t* mb_info; // encoded: 12-byte macroblock records for splitting (RFC 2190 mode B)
    uint32_t mb_info_size;
};

typedef void (*ruz_h263_callback_t)(void* context, const ruz_frame_data_t* frame);

struct ruz_h263_enc_settings_t {
    ruz_h263_callback_t callback;
    void* context;
    int width, height;
    int kbps;
    int fps1000;
    int num_threads;
    int gop_size;     // pictures between intra pictures
    int qp_start;
    int coding_time;
    int percentIMBs;
    int cir_period;
    int h263plus;     // 1: H.263-1998 (any size divisible by 16)
    int mb_info_bytes; // > 0: macroblock records every so many bytes
};

struct ruz_h263_dec_settings_t {
    ruz_h263_callback_t callback;
    void* context;
    int h263plus;
};

struct ruz_h263_encoder;
struct ruz_h263_decoder;

int ruz_h263_enc_get_default_settings(ruz_h263_enc_settings_t* settings);
int ruz_h263_check_settings(const ruz_h263_enc_settings_t* settings); // negative: refused
int ruz_h263_enc_open(ruz_h263_encoder** handle, const ruz_h263_enc_settings_t* settings); // 0 success
// The callback runs inside this call with the encoded picture; a null frame flushes.
int ruz_h263_enc_set_frame(ruz_h263_encoder* handle, const ruz_frame_data_t* frame, int flags);
int ruz_h263_enc_set_rates(ruz_h263_encoder* handle, int kbps, int fps1000);
int ruz_h263_enc_close(ruz_h263_encoder* handle);

int ruz_h263_dec_get_default_settings(ruz_h263_dec_settings_t* settings);
int ruz_h263_dec_open(ruz_h263_decoder** handle, const ruz_h263_dec_settings_t* settings); // negative: failure
// The callback runs inside this call with each decoded I420 picture; a null frame flushes.
int ruz_h263_dec_set_compressed_frame(ruz_h263_decoder* handle, const ruz_frame_data_t* frame);
int ruz_h263_dec_close(ruz_h263_decoder* handle);

} // namespace ruzkit
