#!/usr/bin/python3
"""The other SRTP end for the peer tests: libsrtp through pylibsrtp, configured for a crypto
suite and session parameters, protects and unprotects the packets of a request file.

  srtp_peer.py SUITE PARAMS KEYHEX SALTHEX REQUESTS ANSWERS

SUITE is 1 (AES_CM_128_HMAC_SHA1_80) or 2 (AES_CM_128_HMAC_SHA1_32); PARAMS the session
parameter bits (1 unencrypted SRTP, 2 unencrypted SRTCP, 4 unauthenticated SRTP). Each request
line is "protect_rtp|protect_rtcp|unprotect_rtp|unprotect_rtcp HEX"; each answer line is the
resulting packet in hex or "error TEXT".
"""
import sys

import pylibsrtp
from pylibsrtp._binding import ffi

SEC_SERV_NONE, SEC_SERV_CONF, SEC_SERV_AUTH, SEC_SERV_CONF_AND_AUTH = 0, 1, 2, 3


def set_services(crypto_policy, services):
    # pylibsrtp leaves the security services of a crypto policy out of its interface; they are
    # the sixth int of the struct, after cipher type, cipher key length, auth type, auth key
    # length and tag length.
    assert ffi.sizeof("srtp_crypto_policy_t") == 24
    ffi.cast("int *", ffi.addressof(crypto_policy))[5] = services


def policy(suite, params, key, ssrc_type):
    profile = {1: pylibsrtp.Policy.SRTP_PROFILE_AES128_CM_SHA1_80,
               2: pylibsrtp.Policy.SRTP_PROFILE_AES128_CM_SHA1_32}[suite]
    p = pylibsrtp.Policy(key=key, ssrc_type=ssrc_type, srtp_profile=profile)
    conf = not params & 1
    auth = not params & 4
    set_services(p._policy.rtp, (SEC_SERV_CONF if conf else 0) | (SEC_SERV_AUTH if auth else 0))
    if not auth:
        # No tag: the null authentication function with no key and tag length 0.
        fields = ffi.cast("int *", ffi.addressof(p._policy.rtp))
        fields[2], fields[3], fields[4] = 0, 0, 0
    set_services(p._policy.rtcp, SEC_SERV_AUTH if params & 2 else SEC_SERV_CONF_AND_AUTH)
    return p


def main():
    suite, params = int(sys.argv[1]), int(sys.argv[2])
    key = bytes.fromhex(sys.argv[3]) + bytes.fromhex(sys.argv[4])
    tx = pylibsrtp.Session(policy(suite, params, key, pylibsrtp.Policy.SSRC_ANY_OUTBOUND))
    rx = pylibsrtp.Session(policy(suite, params, key, pylibsrtp.Policy.SSRC_ANY_INBOUND))
    ops = {"protect_rtp": tx.protect, "protect_rtcp": tx.protect_rtcp,
           "unprotect_rtp": rx.unprotect, "unprotect_rtcp": rx.unprotect_rtcp}
    with open(sys.argv[5]) as requests, open(sys.argv[6], "w") as answers:
        for line in requests:
            op, data = line.split()
            try:
                answers.write(ops[op](bytes.fromhex(data)).hex() + "\n")
            except pylibsrtp.Error as e:
                answers.write("error %s\n" % str(e).replace(" ", "_"))


if __name__ == "__main__":
    main()
