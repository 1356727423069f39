// The libsrtp2, spandsp, bcg729 and libv4l2 functions that the engine calls, each defined here with
// the header's own declaration and forwarding to the library's function, looked up on its first
// call (AvLibraries.h): a start that makes no call and opens no camera never binds them, nor NSS,
// the image libraries and the picture converters they bring.
// Compiled with hidden visibility: they serve the engine's own calls only. A declaration that
// differs from the header's does not build; a function the engine calls but this file lacks
// leaves the link unresolved.

#include <spandsp.h>
// bcg729's headers declare C functions without saying so.
extern "C" {
#include <bcg729/decoder.h>
#include <bcg729/encoder.h>
}
#include <libv4l2.h>
#include <srtp2/srtp.h>

#include <fcntl.h>

#include <cstdarg>

#include "external/mediaengine_additions/AvLibraries.h"

extern "C" {

ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_init, (void), ())
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_create, (srtp_t * session, const srtp_policy_t* policy),
                 (session, policy))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_dealloc, (srtp_t session), (session))
ORS_LAZY_FORWARD(kSrtp, void, srtp_crypto_policy_set_rtp_default, (srtp_crypto_policy_t * policy), (policy))
ORS_LAZY_FORWARD(kSrtp, void, srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32, (srtp_crypto_policy_t * policy),
                 (policy))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_protect, (srtp_t session, void* header, int* length),
                 (session, header, length))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_protect_rtcp, (srtp_t session, void* header, int* length),
                 (session, header, length))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_unprotect, (srtp_t session, void* header, int* length),
                 (session, header, length))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_unprotect_rtcp, (srtp_t session, void* header, int* length),
                 (session, header, length))
ORS_LAZY_FORWARD(kSrtp, srtp_err_status_t, srtp_remove_stream, (srtp_t session, unsigned int ssrc), (session, ssrc))

ORS_LAZY_FORWARD(kSpanDsp, dtmf_tx_state_t*, dtmf_tx_init, (dtmf_tx_state_t * state), (state))
ORS_LAZY_FORWARD(kSpanDsp, int, dtmf_tx_free, (dtmf_tx_state_t * state), (state))
ORS_LAZY_FORWARD(kSpanDsp, int, dtmf_tx, (dtmf_tx_state_t * state, int16_t amp[], int maxSamples),
                 (state, amp, maxSamples))
ORS_LAZY_FORWARD(kSpanDsp, int, dtmf_tx_put, (dtmf_tx_state_t * state, const char* digits, int length),
                 (state, digits, length))
ORS_LAZY_FORWARD(kSpanDsp, void, dtmf_tx_set_level, (dtmf_tx_state_t * state, int level, int twist),
                 (state, level, twist))
ORS_LAZY_FORWARD(kSpanDsp, void, dtmf_tx_set_timing, (dtmf_tx_state_t * state, int onTime, int offTime),
                 (state, onTime, offTime))
ORS_LAZY_FORWARD(kSpanDsp, g722_decode_state_t*, g722_decode_init, (g722_decode_state_t * state, int rate, int options),
                 (state, rate, options))
ORS_LAZY_FORWARD(kSpanDsp, int, g722_decode_free, (g722_decode_state_t * state), (state))
ORS_LAZY_FORWARD(kSpanDsp, int, g722_decode,
                 (g722_decode_state_t * state, int16_t amp[], const uint8_t g722Data[], int length),
                 (state, amp, g722Data, length))
ORS_LAZY_FORWARD(kSpanDsp, plc_state_t*, plc_init, (plc_state_t * state), (state))
ORS_LAZY_FORWARD(kSpanDsp, int, plc_free, (plc_state_t * state), (state))
ORS_LAZY_FORWARD(kSpanDsp, int, plc_rx, (plc_state_t * state, int16_t amp[], int length), (state, amp, length))
ORS_LAZY_FORWARD(kSpanDsp, int, plc_fillin, (plc_state_t * state, int16_t amp[], int length), (state, amp, length))

ORS_LAZY_FORWARD(kBcg729, bcg729EncoderChannelContextStruct*, initBcg729EncoderChannel, (uint8_t enableVAD),
                 (enableVAD))
ORS_LAZY_FORWARD(kBcg729, void, closeBcg729EncoderChannel, (bcg729EncoderChannelContextStruct * context), (context))
ORS_LAZY_FORWARD(kBcg729, void, bcg729Encoder,
                 (bcg729EncoderChannelContextStruct * context, const int16_t inputFrame[], uint8_t bitStream[],
                  uint8_t* bitStreamLength),
                 (context, inputFrame, bitStream, bitStreamLength))
ORS_LAZY_FORWARD(kBcg729, bcg729DecoderChannelContextStruct*, initBcg729DecoderChannel, (void), ())
ORS_LAZY_FORWARD(kBcg729, void, closeBcg729DecoderChannel, (bcg729DecoderChannelContextStruct * context), (context))
ORS_LAZY_FORWARD(kBcg729, void, bcg729Decoder,
                 (bcg729DecoderChannelContextStruct * context, const uint8_t bitStream[], uint8_t bitStreamLength,
                  uint8_t frameErasureFlag, uint8_t SIDFrameFlag, uint8_t rfc3389PayloadFlag, int16_t signal[]),
                 (context, bitStream, bitStreamLength, frameErasureFlag, SIDFrameFlag, rfc3389PayloadFlag, signal))

ORS_LAZY_FORWARD(kV4l2, int, v4l2_close, (int fd), (fd))
ORS_LAZY_FORWARD(kV4l2, ssize_t, v4l2_read, (int fd, void* buffer, size_t n), (fd, buffer, n))

// The mode follows the flags only where they create a file, as open(2) reads it.
int v4l2_open(const char* file, int oflag, ...)
{
    static std::atomic<void*> slot{nullptr};
    auto* function = ::mediaengine::FoundAvFunction<decltype(&::v4l2_open)>(::mediaengine::AvLibrary::kV4l2,
                                                                            "v4l2_open", slot);
    if ((oflag & (O_CREAT | O_TMPFILE)) == 0)
        return function(file, oflag);
    va_list arguments;
    va_start(arguments, oflag);
    const mode_t mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
    return function(file, oflag, mode);
}

// Every request takes one pointer to its record, as the kernel's ioctl does for video devices.
int v4l2_ioctl(int fd, unsigned long int request, ...)
{
    static std::atomic<void*> slot{nullptr};
    auto* function = ::mediaengine::FoundAvFunction<decltype(&::v4l2_ioctl)>(::mediaengine::AvLibrary::kV4l2,
                                                                             "v4l2_ioctl", slot);
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    return function(fd, request, argument);
}

} // extern "C"
