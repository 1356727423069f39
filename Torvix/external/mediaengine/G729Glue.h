// The flat G.729 functions that the engine's G.729 codec wrapper calls: Annex A with the Annex B
// silence compression, on 10 ms frames of 80 samples, and the RTP payload layout of RFC 3551
// (10 octets a speech frame, 2 a comfort-noise frame). The coder is bcg729.
#pragma once

#include <cstdint>

struct G729EncInst;
struct G729DecInst;

int16_t WebRtcG729_CreateEnc(G729EncInst** inst);
int16_t WebRtcG729_CreateDec(G729DecInst** inst);
int16_t WebRtcG729_FreeEnc(G729EncInst* inst);
int16_t WebRtcG729_FreeDec(G729DecInst* inst);
int16_t WebRtcG729_EncoderInit(G729EncInst* inst, int16_t dtx);
int16_t WebRtcG729_DecoderInit(G729DecInst* inst);
// Returns 10 (speech), 2 (SID) or 0 (nothing to send, or a sample count other than 80).
int16_t WebRtcG729_Encode(G729EncInst* inst, const int16_t* speechIn, int16_t len, uint8_t* encoded);
// Returns 80; speechType 2 for comfort noise (an empty payload), else 1. A payload of another
// length than 0, 2 or 10 octets is concealed as a lost frame.
int16_t WebRtcG729_Decode(G729DecInst* inst, const uint8_t* encoded, int16_t len, int16_t* decoded,
                          int16_t* speechType);
int16_t WebRtcG729_DecodePlc(G729DecInst* inst, int16_t* decoded, int16_t frames);
int16_t WebRtcG729_Version(char* version, int16_t length);

// Pack and unpack the parameters (after the frame type) of a speech (1) or SID (2) frame, most
// significant bit first; they return the bit count, 0 for another frame type.
int16_t Store_Params(const int16_t* params, uint8_t* out, int16_t frameType);
int16_t Restore_Params(const uint8_t* in, int16_t* params, int16_t frameType);
