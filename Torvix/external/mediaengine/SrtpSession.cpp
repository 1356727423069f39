/*
 * Wraps one libsrtp session that either protects outgoing packets or unprotects incoming ones, in
 * place. Init must succeed first: it turns the suite and session parameters into a libsrtp policy
 * and stores a context, whose presence is what marks the session ready. Packet calls check
 * readiness and direction, then the header and lengths, before libsrtp sees the buffer, and its
 * status is translated into a Result. On the receive side results also pass through the drop
 * counters, and accepted SSRCs go into a bounded list that decides which libsrtp stream is
 * removed.
 */
#include "external/mediaengine/SrtpSession.h"

#include <srtp2/crypto_types.h>
#include <srtp2/srtp.h>

#include <arpa/inet.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/media/CryptoParam.h"

namespace webrtc {

namespace {

// Init refuses parameters with a bit outside this mask, so a service cannot be requested and then
// silently ignored.
constexpr int32_t kKnownSessionParams = Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP | Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP |
                                        Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP;
constexpr size_t kRtpHeaderSize = 12;
constexpr size_t kRtcpMinSize = 8;
// SRTCP carries the E flag with the index and always an 80-bit tag.
constexpr size_t kSrtcpTrailer = 4 + 10;

// Initialises libsrtp once per process, even when several sessions start at the same time. The
// outcome is remembered, so a failed start is not retried and later Init calls fail too.
bool LibraryReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = srtp_init() == srtp_err_status_ok; });
    return ready;
}

// The size of the RTP header (fixed part, CSRCs, extension), or 0 when it runs past the packet.
size_t RtpHeaderSize(const uint8_t* p, size_t length) {
    if (length < kRtpHeaderSize || (p[0] >> 6) != 2) {
        return 0;
    }
    size_t offset = kRtpHeaderSize + static_cast<size_t>(p[0] & 0x0f) * 4;
    if (offset > length) {
        return 0;
    }
    if (p[0] & 0x10) {
        // Comparing what remains after the offset, instead of adding to the offset, keeps the
        // arithmetic from overflowing; the check above guarantees that the subtraction does not
        // wrap.
        if (length - offset < 4) {
            return 0;
        }
        const size_t ext = static_cast<size_t>((p[offset + 2] << 8) | p[offset + 3]) * 4;
        if (length - offset - 4 < ext) {
            return 0;
        }
        offset += 4 + ext;
    }
    return offset;
}

bool RtpHeaderFits(const uint8_t* p, size_t length) { return RtpHeaderSize(p, length) != 0; }

uint32_t ReadSsrc(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Eight bytes cover the common RTCP header and the sender's SSRC, which UnprotectRtcp reads at
// offset 4.
bool RtcpHeaderFits(const uint8_t* p, size_t length) { return length >= kRtcpMinSize && (p[0] >> 6) == 2; }

} // namespace

// Defined here so that the class declaration needs no libsrtp types. The session owns it through a
// raw pointer, and Reset releases it.
struct SrtpSession::Context {
    srtp_t session = nullptr;
    std::vector<uint32_t> ssrcs; // with a stream, oldest first
    // Zero when SRTP is unauthenticated, otherwise the suite's tag size; UnprotectRtp uses it for
    // its minimum length.
    size_t rtpTagLength = 0;
};

SrtpSession::SrtpSession() = default;

SrtpSession::~SrtpSession() { Reset(); }

// May be called repeatedly. The libsrtp session must be released before the context that holds its
// handle. The drop counters are kept, so they run on across a new Init.
void SrtpSession::Reset() {
    if (m_session != nullptr) {
        srtp_dealloc(m_session->session);
        delete m_session;
        m_session = nullptr;
    }
}

bool SrtpSession::Init(Direction direction, Utils::etCryptoSuite suite, int32_t sessionParams, const uint8_t* masterKey,
                       size_t keyLength, const uint8_t* masterSalt, size_t saltLength) {
    // Dropping the old session before any check means that a failed Init leaves nothing usable
    // behind, not the previous keys.
    Reset();
    if ((sessionParams & ~kKnownSessionParams) != 0 || masterKey == nullptr || masterSalt == nullptr ||
        keyLength != kMasterKeyLength || saltLength != kMasterSaltLength || !LibraryReady()) {
        return false;
    }
    srtp_policy_t policy;
    // Policy fields that are not set below reach srtp_create as zero.
    std::memset(&policy, 0, sizeof(policy));
    switch (suite) {
    case Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
        break;
    case Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_32:
        srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
        break;
    default:
        return false;
    }
    // SRTCP keeps the 80-bit tag with either suite (RFC 4568, section 6.2).
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
    // The session parameters take services away; the key derivation stays the suite's.
    const bool rtpConf = (sessionParams & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTP) == 0;
    const bool rtpAuth = (sessionParams & Utils::CRYPTO_SESSION_UNAUTHENTICATED_SRTP) == 0;
    // Encryption and authentication are switched independently: with only the unencrypted flag
    // set, packets stay readable but still carry a tag, giving sec_serv_auth.
    policy.rtp.sec_serv = rtpConf ? (rtpAuth ? sec_serv_conf_and_auth : sec_serv_conf)
                                  : (rtpAuth ? sec_serv_auth : sec_serv_none);
    if (!rtpAuth) {
        // Without authentication there is no tag at all: libsrtp's unprotect would otherwise
        // still cut the suite's tag length off every packet.
        policy.rtp.auth_type = SRTP_NULL_AUTH;
        policy.rtp.auth_key_len = 0;
        policy.rtp.auth_tag_len = 0;
    }
    // Authentication stays on for SRTCP whatever the parameters say, so the fixed trailer size
    // that UnprotectRtcp checks for holds in both cases.
    policy.rtcp.sec_serv =
        (sessionParams & Utils::CRYPTO_SESSION_UNENCRYPTED_SRTCP) ? sec_serv_auth : sec_serv_conf_and_auth;
    // A wildcard policy lets libsrtp create a stream when it meets a new SSRC, so callers need not
    // announce SSRCs beforehand.
    policy.ssrc.type = direction == Direction::kSend ? ssrc_any_outbound : ssrc_any_inbound;
    // libsrtp takes the key and salt as one run of bytes, key first: 16 + 14 = 30.
    uint8_t key[kMasterKeyLength + kMasterSaltLength];
    std::memcpy(key, masterKey, kMasterKeyLength);
    std::memcpy(key + kMasterKeyLength, masterSalt, kMasterSaltLength);
    policy.key = key;
    policy.window_size = 0; // libsrtp's default replay window
    // Protecting the same packet index twice is refused, because it would reuse the keystream; the
    // caller sees kReplay.
    policy.allow_repeat_tx = 0;
    policy.next = nullptr;
    auto* context = new Context;
    const srtp_err_status_t status = srtp_create(&context->session, &policy);
    // The policy points at this stack buffer, so it can be wiped only after srtp_create has
    // derived its keys. Wiping before the status check covers both outcomes, and explicit_bzero is
    // not optimised away as a plain memset could be.
    explicit_bzero(key, sizeof(key));
    if (status != srtp_err_status_ok) {
        delete context;
        return false;
    }
    context->rtpTagLength = static_cast<size_t>(rtpAuth ? policy.rtp.auth_tag_len : 0);
    m_session = context;
    m_direction = direction;
    return true;
}

bool SrtpSession::Init(Direction direction, const Utils::CCryptoParam& param) {
    if (param.GetKeyParams().GetSize() == 0) {
        // This path does not reach the other Init, so the earlier session has to be dropped here
        // as well.
        Reset();
        return false;
    }
    const Utils::CKeyParam& key = param.GetKeyParams()[0];
    return Init(direction, param.GetCryptoSuite(), param.GetSessionParams(), key.GetMasterKey(),
                Utils::CKeyParam::kMasterKeyLength, key.GetMasterSalt(), Utils::CKeyParam::kMasterSaltLength);
}

// Passes the result through unchanged, so that it can wrap a return value. Relaxed ordering is
// enough because the counters do not guard other data. kFailed and kNotReady are not counted.
SrtpSession::Result SrtpSession::Count(Result result) {
    switch (result) {
    case Result::kReplay:
        m_replays.fetch_add(1, std::memory_order_relaxed);
        break;
    case Result::kAuthFailed:
        m_authFailures.fetch_add(1, std::memory_order_relaxed);
        break;
    case Result::kMalformed:
        m_malformed.fetch_add(1, std::memory_order_relaxed);
        break;
    default:
        break;
    }
    return result;
}

namespace {

// A repeated index and one too old for the replay window both become kReplay; statuses not named
// here become kFailed.
SrtpSession::Result FromStatus(srtp_err_status_t status) {
    switch (status) {
    case srtp_err_status_ok:
        return SrtpSession::Result::kOk;
    case srtp_err_status_auth_fail:
        return SrtpSession::Result::kAuthFailed;
    case srtp_err_status_replay_fail:
    case srtp_err_status_replay_old:
        return SrtpSession::Result::kReplay;
    case srtp_err_status_bad_param:
    case srtp_err_status_parse_err:
        return SrtpSession::Result::kMalformed;
    default:
        return SrtpSession::Result::kFailed;
    }
}

} // namespace

SrtpSession::Result SrtpSession::ProtectRtp(uint8_t* packet, size_t length, size_t capacity, size_t* outLength) {
    if (m_session == nullptr || m_direction != Direction::kSend) {
        return Result::kNotReady;
    }
    // Capacity is compared with length first so that the subtraction cannot wrap. The overhead is
    // 148 bytes, so a 1000-byte packet needs a buffer of at least 1148. The INT_MAX bound exists
    // because libsrtp takes the length as an int.
    if (packet == nullptr || outLength == nullptr || !RtpHeaderFits(packet, length) || capacity < length ||
        capacity - length < kMaxOverhead || length > INT_MAX - kMaxOverhead) {
        return Result::kMalformed;
    }
    int len = static_cast<int>(length);
    const Result result = FromStatus(srtp_protect(m_session->session, packet, &len));
    if (result == Result::kOk) {
        *outLength = static_cast<size_t>(len);
    }
    return result;
}

SrtpSession::Result SrtpSession::ProtectRtcp(uint8_t* packet, size_t length, size_t capacity, size_t* outLength) {
    if (m_session == nullptr || m_direction != Direction::kSend) {
        return Result::kNotReady;
    }
    // The same room is demanded as for RTP, although the trailer here is the index and tag. A
    // refusal on the sending side does not touch the drop counters.
    if (packet == nullptr || outLength == nullptr || !RtcpHeaderFits(packet, length) || capacity < length ||
        capacity - length < kMaxOverhead || length > INT_MAX - kMaxOverhead) {
        return Result::kMalformed;
    }
    int len = static_cast<int>(length);
    const Result result = FromStatus(srtp_protect_rtcp(m_session->session, packet, &len));
    if (result == Result::kOk) {
        *outLength = static_cast<size_t>(len);
    }
    return result;
}

// Called after a successful unprotect, so packets that fail authentication cannot push a stream
// out. Order is by first acceptance, not by last use: a ninth SSRC evicts the first one even if it
// is still sending.
void SrtpSession::NoteStream(uint32_t ssrc) {
    std::vector<uint32_t>& ssrcs = m_session->ssrcs;
    if (std::find(ssrcs.begin(), ssrcs.end(), ssrc) != ssrcs.end()) {
        return;
    }
    ssrcs.push_back(ssrc);
    if (ssrcs.size() > kMaxStreams) {
        // The forgotten SSRC's replay window goes with it: its old packets would be taken again.
        srtp_remove_stream(m_session->session, htonl(ssrcs.front()));
        // One removal is enough, since each call adds at most one entry.
        ssrcs.erase(ssrcs.begin());
    }
}

size_t SrtpSession::StreamCount() const { return m_session != nullptr ? m_session->ssrcs.size() : 0; }

SrtpSession::Result SrtpSession::UnprotectRtp(uint8_t* packet, size_t length, size_t* outLength) {
    if (m_session == nullptr || m_direction != Direction::kReceive) {
        return Result::kNotReady;
    }
    // The tag must follow a whole header before libsrtp looks for it.
    const size_t header = packet != nullptr ? RtpHeaderSize(packet, length) : 0;
    // With a 12-byte header and a 10-byte tag, 22 bytes is the shortest packet accepted here, and
    // it has an empty payload. The header test comes before the subtraction, which relies on the
    // header lying within the packet.
    if (outLength == nullptr || header == 0 || length - header < m_session->rtpTagLength || length > INT_MAX) {
        return Count(Result::kMalformed);
    }
    int len = static_cast<int>(length);
    const uint32_t ssrc = ReadSsrc(packet + 8);
    const Result result = Count(FromStatus(srtp_unprotect(m_session->session, packet, &len)));
    if (result == Result::kOk) {
        NoteStream(ssrc);
        *outLength = static_cast<size_t>(len);
    }
    return result;
}

SrtpSession::Result SrtpSession::UnprotectRtcp(uint8_t* packet, size_t length, size_t* outLength) {
    if (m_session == nullptr || m_direction != Direction::kReceive) {
        return Result::kNotReady;
    }
    // The minimum is 8 + 14 = 22 bytes: header with SSRC, then index and tag.
    if (packet == nullptr || outLength == nullptr || !RtcpHeaderFits(packet, length) ||
        length < kRtcpMinSize + kSrtcpTrailer || length > INT_MAX) {
        return Count(Result::kMalformed);
    }
    int len = static_cast<int>(length);
    // The SSRC sits at offset 4 in RTCP but at 8 in RTP. Both kinds feed the same list, so a
    // sender using one SSRC for both takes a single slot.
    const uint32_t ssrc = ReadSsrc(packet + 4);
    const Result result = Count(FromStatus(srtp_unprotect_rtcp(m_session->session, packet, &len)));
    if (result == Result::kOk) {
        NoteStream(ssrc);
        *outLength = static_cast<size_t>(len);
    }
    return result;
}

const char* SrtpSession::ResultName(Result result) {
    switch (result) {
    case Result::kOk:
        return "ok";
    case Result::kNotReady:
        return "not ready";
    case Result::kMalformed:
        return "malformed packet";
    case Result::kAuthFailed:
        return "authentication failed";
    case Result::kReplay:
        return "replayed packet";
    case Result::kFailed:
        return "failed";
    }
    // Reached for a value outside the enumeration. The returned strings are literals and must not
    // be freed.
    return "failed";
}

} // namespace webrtc
