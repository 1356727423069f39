// The libavcodec, libavutil and openh264 functions that the engine calls, each defined here with the
// header's own declaration and forwarding to the library's function, looked up on its first call
// (AvLibraries.h). Compiled with hidden visibility: they serve the program's own calls, never
// those of a library that binds the real ones. A declaration that differs from the header's does not build; a function the
// engine calls but this file lacks leaves the link unresolved.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <wels/codec_api.h>

#include "AvLibraries.h"

extern "C" {

ORS_LAZY_FORWARD(kCodec, const AVCodec*, avcodec_find_encoder, (enum AVCodecID id), (id))
ORS_LAZY_FORWARD(kCodec, const AVCodec*, avcodec_find_decoder, (enum AVCodecID id), (id))
ORS_LAZY_FORWARD(kCodec, AVCodecContext*, avcodec_alloc_context3, (const AVCodec* codec), (codec))
ORS_LAZY_FORWARD(kCodec, void, avcodec_free_context, (AVCodecContext * *context), (context))
ORS_LAZY_FORWARD(kCodec, int, avcodec_open2, (AVCodecContext * context, const AVCodec* codec, AVDictionary** options),
               (context, codec, options))
ORS_LAZY_FORWARD(kCodec, int, avcodec_send_frame, (AVCodecContext * context, const AVFrame* frame), (context, frame))
ORS_LAZY_FORWARD(kCodec, int, avcodec_receive_packet, (AVCodecContext * context, AVPacket* packet), (context, packet))
ORS_LAZY_FORWARD(kCodec, int, avcodec_send_packet, (AVCodecContext * context, const AVPacket* packet),
               (context, packet))
ORS_LAZY_FORWARD(kCodec, int, avcodec_receive_frame, (AVCodecContext * context, AVFrame* frame), (context, frame))
ORS_LAZY_FORWARD(kCodec, AVPacket*, av_packet_alloc, (void), ())
ORS_LAZY_FORWARD(kCodec, void, av_packet_free, (AVPacket * *packet), (packet))
ORS_LAZY_FORWARD(kCodec, void, av_packet_unref, (AVPacket * packet), (packet))
ORS_LAZY_FORWARD(kCodec, uint8_t*, av_packet_get_side_data,
               (const AVPacket* packet, enum AVPacketSideDataType type, size_t* size), (packet, type, size))
ORS_LAZY_FORWARD(kUtil, AVFrame*, av_frame_alloc, (void), ())
ORS_LAZY_FORWARD(kUtil, void, av_frame_free, (AVFrame * *frame), (frame))
ORS_LAZY_FORWARD(kUtil, void, av_frame_unref, (AVFrame * frame), (frame))
ORS_LAZY_FORWARD(kUtil, int, av_frame_get_buffer, (AVFrame * frame, int align), (frame, align))
ORS_LAZY_FORWARD(kUtil, int, av_frame_make_writable, (AVFrame * frame), (frame))
ORS_LAZY_FORWARD(kUtil, void, av_log_set_level, (int level), (level))
ORS_LAZY_FORWARD(kUtil, int, av_opt_set_int, (void* object, const char* name, int64_t value, int searchFlags),
               (object, name, value, searchFlags))
ORS_LAZY_FORWARD(kUtil, void, av_channel_layout_default, (AVChannelLayout * layout, int channels), (layout, channels))
ORS_LAZY_FORWARD(kUtil, int, av_channel_layout_copy, (AVChannelLayout * destination, const AVChannelLayout* source),
               (destination, source))

ORS_LAZY_FORWARD(kOpenH264, int, WelsCreateSVCEncoder, (ISVCEncoder * *encoder), (encoder))
ORS_LAZY_FORWARD(kOpenH264, void, WelsDestroySVCEncoder, (ISVCEncoder * encoder), (encoder))
ORS_LAZY_FORWARD(kOpenH264, long, WelsCreateDecoder, (ISVCDecoder * *decoder), (decoder))
ORS_LAZY_FORWARD(kOpenH264, void, WelsDestroyDecoder, (ISVCDecoder * decoder), (decoder))

} // extern "C"
