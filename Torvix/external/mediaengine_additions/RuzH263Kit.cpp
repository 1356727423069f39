/*
 * Wraps libavcodec's H.263 encoder and decoder behind open, set-frame and close calls that work on
 * opaque handles. Each input is sent to the codec, and whatever output is ready is delivered
 * through the settings' callback before the call returns. Pictures are tightly packed planar 4:2:0
 * on both sides and are copied row by row to or from libavcodec's padded frames. A null input
 * flushes the codec. Data passed to a callback belongs to the handle, so the callback must copy
 * what it wants to keep.
 */
#include "RuzH263Kit.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

#include <cstring>
#include <vector>

namespace ruzkit {

// One frame and one packet are allocated at open and reused for every picture.
struct ruz_h263_encoder {
    ruz_h263_enc_settings_t settings{};
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
};

struct ruz_h263_decoder {
    ruz_h263_dec_settings_t settings{};
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    // Holds the packed copy handed to the callback; the next decoded picture overwrites it.
    std::vector<uint8_t> picture;
    std::vector<uint8_t> input;
    int64_t timestamp = 0;
};

namespace {

// The five picture sizes of baseline H.263, from sub-QCIF to 16CIF.
bool StandardSize(int w, int h)
{
    static const int kSizes[][2] = {{128, 96}, {176, 144}, {352, 288}, {704, 576}, {1408, 1152}};
    for (const auto& s : kSizes)
        if (s[0] == w && s[1] == h)
            return true;
    return false;
}

// The log level is global to the process, so this also silences other users of libavutil. The
// static initializer runs once, even with several threads opening codecs.
void Quiet()
{
    static const bool once = [] {
        av_log_set_level(AV_LOG_QUIET);
        return true;
    }();
    (void)once;
}

void Drain(ruz_h263_encoder* e)
{
    // One picture may yield no packet or several, so this reads until the encoder reports that it
    // has no more for now.
    while (avcodec_receive_packet(e->context, e->packet) == 0) {
        ruz_frame_data_t out{};
        out.length = static_cast<uint32_t>(e->packet->size);
        out.buffer_size = out.length;
        out.width = e->settings.width;
        out.height = e->settings.height;
        out.timestamp = e->packet->pts;
        out.data = e->packet->data;
        out.intra = (e->packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
        size_t infoSize = 0;
        // The side data lives inside the packet, so it goes away with the unref below, as the
        // bitstream does. Without such data info is null and the size 0.
        const uint8_t* info = av_packet_get_side_data(e->packet, AV_PKT_DATA_H263_MB_INFO, &infoSize);
        out.mb_info = info;
        out.mb_info_size = static_cast<uint32_t>(infoSize);
        if (e->settings.callback)
            e->settings.callback(e->settings.context, &out);
        av_packet_unref(e->packet);
    }
}

} // namespace

int ruz_h263_enc_get_default_settings(ruz_h263_enc_settings_t* s)
{
    if (!s)
        return -1;
    std::memset(s, 0, sizeof *s);
    s->width = 352;
    s->height = 288;
    s->kbps = 360;
    s->fps1000 = 30000;
    s->num_threads = 1;
    s->gop_size = 300;
    s->qp_start = 8;
    s->mb_info_bytes = 1000;
    return 0;
}

// Returns -1 for a missing struct or a rate or size out of range, and -2 for a size the chosen
// variant cannot code. 640x480 passes with h263plus, being a multiple of 16 both ways, and gives
// -2 without it.
int ruz_h263_check_settings(const ruz_h263_enc_settings_t* s)
{
    if (!s || s->kbps <= 0 || s->fps1000 < 1000 || s->fps1000 > 60000 || s->width <= 0 || s->height <= 0)
        return -1;
    if (s->h263plus ? (s->width % 16 != 0 || s->height % 16 != 0 || s->width > 2048 || s->height > 1152)
                    : !StandardSize(s->width, s->height))
        return -2;
    return 0;
}

int ruz_h263_enc_open(ruz_h263_encoder** handle, const ruz_h263_enc_settings_t* s)
{
    if (!handle || ruz_h263_check_settings(s) < 0)
        return -1;
    *handle = nullptr;
    Quiet();
    const AVCodec* codec = avcodec_find_encoder(s->h263plus ? AV_CODEC_ID_H263P : AV_CODEC_ID_H263);
    if (!codec)
        return -1;
    auto* e = new ruz_h263_encoder;
    e->settings = *s;
    e->context = avcodec_alloc_context3(codec);
    e->frame = av_frame_alloc();
    e->packet = av_packet_alloc();
    AVCodecContext* c = e->context;
    c->width = s->width;
    c->height = s->height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // fps1000 is frames per 1000 seconds, so one tick lasts one picture: 15000 gives 1000/15000 s.
    c->time_base = AVRational{1000, s->fps1000};
    c->framerate = AVRational{s->fps1000, 1000};
    c->bit_rate = static_cast<int64_t>(s->kbps) * 1000;
    c->rc_max_rate = c->bit_rate;
    c->rc_buffer_size = static_cast<int>(c->bit_rate); // a second's worth
    c->gop_size = s->gop_size > 0 ? s->gop_size : 300;
    c->max_b_frames = 0;
    c->thread_count = 1;
    c->qmin = 2;
    c->qmax = 31;
    // Has to be set before avcodec_open2. The result is ignored, so an encoder that lacks the
    // option still opens.
    if (s->mb_info_bytes > 0)
        av_opt_set_int(c->priv_data, "mb_info", s->mb_info_bytes, 0);
    if (avcodec_open2(c, codec, nullptr) < 0) {
        // Close copes with a half-built handle, because the libav free functions accept null
        // members. The caller's handle stays null.
        ruz_h263_enc_close(e);
        return -1;
    }
    e->frame->format = AV_PIX_FMT_YUV420P;
    e->frame->width = s->width;
    e->frame->height = s->height;
    // Format and dimensions must be set first, as the buffer is sized from them.
    if (av_frame_get_buffer(e->frame, 0) < 0) {
        ruz_h263_enc_close(e);
        return -1;
    }
    *handle = e;
    return 0;
}

int ruz_h263_enc_set_frame(ruz_h263_encoder* e, const ruz_frame_data_t* in, int)
{
    if (!e)
        return -1;
    // Flushing hands out what the encoder still holds. It accepts no further pictures afterwards.
    if (!in) {
        if (avcodec_send_frame(e->context, nullptr) == 0)
            Drain(e);
        return 0;
    }
    const int w = e->settings.width, h = e->settings.height;
    // A longer buffer is accepted, a shorter one is not: 352x288 needs 152064 bytes.
    if (!in->data || in->width != w || in->height != h ||
        in->length < static_cast<uint32_t>(w) * static_cast<uint32_t>(h) * 3 / 2)
        return -1;
    // The encoder may still hold a reference to the previous picture's buffer. This switches to a
    // new buffer in that case, so the copy below cannot alter a picture in use.
    if (av_frame_make_writable(e->frame) < 0)
        return -1;
    // For 352x288 the chroma planes start at 101376 and 126720.
    const uint8_t* planes[3] = {in->data, in->data + w * h, in->data + w * h + (w / 2) * (h / 2)};
    const int strides[3] = {w, w / 2, w / 2};
    for (int p = 0; p < 3; ++p) {
        const int rows = p == 0 ? h : h / 2;
        const int bytes = p == 0 ? w : w / 2;
        // Copied by rows, since linesize may be larger than the picture width.
        for (int y = 0; y < rows; ++y)
            std::memcpy(e->frame->data[p] + y * e->frame->linesize[p], planes[p] + y * strides[p], bytes);
    }
    e->frame->pts = in->timestamp;
    // Written for each picture because the frame is reused; otherwise one intra request would
    // stick. NONE leaves the choice to the encoder.
    e->frame->pict_type = in->intra ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(e->context, e->frame) < 0)
        return -1;
    // Emptying the encoder after each send keeps the next send from being refused for unread
    // output.
    Drain(e);
    return 0;
}

int ruz_h263_enc_set_rates(ruz_h263_encoder* e, int kbps, int fps1000)
{
    if (!e || kbps <= 0 || fps1000 < 1000)
        return -1;
    // libavcodec's rate control takes the new rate for the pictures to come; the clock stays.
    e->context->bit_rate = static_cast<int64_t>(kbps) * 1000;
    e->context->rc_max_rate = e->context->bit_rate;
    e->settings.kbps = kbps;
    e->settings.fps1000 = fps1000;
    return 0;
}

// Does not flush: pictures still inside the encoder are lost unless a null frame was sent first.
// The handle is invalid afterwards.
int ruz_h263_enc_close(ruz_h263_encoder* e)
{
    if (!e)
        return -1;
    avcodec_free_context(&e->context);
    av_frame_free(&e->frame);
    av_packet_free(&e->packet);
    delete e;
    return 0;
}

int ruz_h263_dec_get_default_settings(ruz_h263_dec_settings_t* s)
{
    if (!s)
        return -1;
    std::memset(s, 0, sizeof *s);
    return 0;
}

int ruz_h263_dec_open(ruz_h263_decoder** handle, const ruz_h263_dec_settings_t* s)
{
    if (!handle || !s)
        return -1;
    *handle = nullptr;
    Quiet();
    // One decoder reads both: H.263-1998 pictures announce themselves in their header.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
    if (!codec)
        return -1;
    auto* d = new ruz_h263_decoder;
    d->settings = *s;
    d->context = avcodec_alloc_context3(codec);
    d->context->thread_count = 1;
    d->frame = av_frame_alloc();
    d->packet = av_packet_alloc();
    if (avcodec_open2(d->context, codec, nullptr) < 0) {
        ruz_h263_dec_close(d);
        // Tells a codec that fails to open from the -1 of bad arguments or a missing decoder.
        return -2;
    }
    *handle = d;
    return 0;
}

int ruz_h263_dec_set_compressed_frame(ruz_h263_decoder* d, const ruz_frame_data_t* in)
{
    if (!d)
        return -1;
    int rc = 0;
    if (in) {
        if (!in->data || in->length == 0)
            return -1;
        // libavcodec reads a little past the end of its input: padded copy
        d->input.assign(in->data, in->data + in->length);
        d->input.resize(in->length + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        d->packet->data = d->input.data();
        // The size leaves out the padding, which is there only for reading ahead.
        d->packet->size = static_cast<int>(in->length);
        d->packet->pts = in->timestamp;
        rc = avcodec_send_packet(d->context, d->packet);
        // The packet merely borrows the memory of input, so the pointer is dropped before the
        // vector can change.
        d->packet->data = nullptr;
        d->packet->size = 0;
    } else {
        rc = avcodec_send_packet(d->context, nullptr);
    }
    if (rc < 0)
        return -1;
    while (avcodec_receive_frame(d->context, d->frame) == 0) {
        // The size comes from the stream and may differ from one picture to the next, so the
        // output is resized each time.
        const int w = d->frame->width, h = d->frame->height;
        d->picture.resize(static_cast<size_t>(w) * h * 3 / 2);
        uint8_t* out = d->picture.data();
        for (int p = 0; p < 3; ++p) {
            const int rows = p == 0 ? h : h / 2;
            const int bytes = p == 0 ? w : w / 2;
            for (int y = 0; y < rows; ++y, out += bytes)
                std::memcpy(out, d->frame->data[p] + y * d->frame->linesize[p], bytes);
        }
        ruz_frame_data_t picture{};
        picture.length = static_cast<uint32_t>(d->picture.size());
        picture.buffer_size = picture.length;
        picture.width = w;
        picture.height = h;
        // Pictures without a time stamp are reported as 0.
        picture.timestamp = d->frame->pts == AV_NOPTS_VALUE ? 0 : d->frame->pts;
        picture.data = d->picture.data();
        picture.intra = d->frame->key_frame;
        if (d->settings.callback)
            d->settings.callback(d->settings.context, &picture);
        av_frame_unref(d->frame);
    }
    return 0;
}

int ruz_h263_dec_close(ruz_h263_decoder* d)
{
    if (!d)
        return -1;
    avcodec_free_context(&d->context);
    av_frame_free(&d->frame);
    av_packet_free(&d->packet);
    delete d;
    return 0;
}

} // namespace ruzkit
