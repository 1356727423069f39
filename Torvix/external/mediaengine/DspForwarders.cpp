// The libsrtp2 and spandsp functions that the engine calls, each defined here with the header's own
// declaration and forwarding to the library's function, looked up on its first call (AvLibraries.h):
// a start that makes no call never binds them, nor NSS and the image libraries they bring.
// Compiled with hidden visibility: they serve the engine's own calls only. A declaration that
// differs from the header's does not build; a function the engine calls but this file lacks
// leaves the link unresolved.

#include <spandsp.h>
#include <srtp2/srtp.h>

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

} // extern "C"
