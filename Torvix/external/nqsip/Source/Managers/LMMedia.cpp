/*
 * Converts between the application's fixed-array media record and vectors that the line owns, so
 * the caller's arrays are no longer needed once a line is built. The media type text decides which
 * format vector is in use, so it has to be set before formats are made, looked up or copied. The
 * getters fill a caller's record piece by piece and report by their result when a piece does not
 * fit. Format lookup walks a short line and uses a table on a long one, and that table has to be
 * made again after ids change.
 */
#include "external/nqsip/Source/Managers/LMMedia.h"

#include <cstring>
#include <string>

#include "core/Logger.h"

namespace {

constexpr int kSignalLogCategory = 51;

// The record's texts are fixed arrays the application filled: read at most their size.
void TakeText(NQSIP::CStr& out, const char* field, size_t size) {
    // strnlen stops at the array's end, so a field filled to its last byte without a terminator is
    // still read within bounds; the string then supplies the terminator.
    size_t n = strnlen(field, size);
    std::string text(field, n);
    out.Copy(text.c_str());
}

// Copies text into a fixed array when it fits with its terminator.
bool PutText(char* field, size_t size, const NQSIP::CStr& text) {
    const char* s = text.GetBuf() ? text.GetBuf() : "";
    size_t n = std::strlen(s);
    // The terminator needs a place too: a field of 16 takes 15 characters, and a text of 16 is
    // refused with the field left as it was.
    if (n >= size) return false;
    std::memcpy(field, s, n + 1);
    return true;
}

// Entries already in the target stay in front: {9} with {1, 2} appended becomes {9, 2, 1}. Crypto
// lines, which the SDP parser stores last first, come out in the order of the parsed list.
template <class T>
void AppendReversed(std::vector<T>& to, const std::vector<T>& from) {
    for (auto it = from.rbegin(); it != from.rend(); ++it) to.push_back(*it);
}

} // namespace

CMedia::CMedia() = default;
CMedia::~CMedia() = default;

CMedia::CMedia(const sLMMediaConn* conn) {
    if (!conn) return;
    TakeText(mMediaType, conn->szMediaType, sizeof conn->szMediaType);
    TakeText(mAddress, conn->szAddress, sizeof conn->szAddress);
    TakeText(mTransport, conn->szTransport, sizeof conn->szTransport);
    mPort = (int32_t)conn->nPort;
    mDirection = conn->nDirection;
    mBandwidthAttrs = conn->bandwidthAttrs;
    // A line without formats carries nothing further, whatever its type.
    if (conn->nFormats <= 0 || !conn->pFormats) return;
    int n = conn->nFormats;
    if (IsAudio()) {
        auto* formats = static_cast<const sLMAudioFormat*>(conn->pFormats);
        mAudioFormats.assign(formats, formats + n);
        mCapNeg = conn->bCapNegotiation;
        mCryptoParams = conn->cryptoParams;
        mCapTransports = conn->capTransports;
        mCapCfgs = conn->capConfigs;
    } else if (IsVideo()) {
        auto* formats = static_cast<const sLMVideoFormat*>(conn->pFormats);
        mVideoFormats.assign(formats, formats + n);
    } else {
        auto* formats = static_cast<const sLMFormatToken*>(conn->pFormats);
        mFormatTokens.assign(formats, formats + n);
        // The last byte of the line's own copy is zeroed, so that later text comparisons stop
        // inside the array even if the application left no terminator.
        for (auto& t : mFormatTokens) t.szToken[sizeof t.szToken - 1] = 0;
    }
    for (auto& f : mAudioFormats) {
        f.szId[sizeof f.szId - 1] = 0;
        f.szName[sizeof f.szName - 1] = 0;
    }
    for (auto& f : mVideoFormats) {
        f.szId[sizeof f.szId - 1] = 0;
        f.szName[sizeof f.szName - 1] = 0;
    }
    mFormatCount = n;
}

CMedia::CMedia(const CMedia& other) { CopyFrom(other); }

CMedia& CMedia::operator=(const CMedia& other) {
    if (this != &other) CopyFrom(other);
    return *this;
}

void CMedia::CopyFrom(const CMedia& other) {
    mMediaType = other.mMediaType;
    mAddress = other.mAddress;
    mPort = other.mPort;
    mDirection = other.mDirection;
    mTransport = other.mTransport;
    mFormatCount = other.mFormatCount;
    mCapNeg = other.mCapNeg;
    mBandwidthAttrs = other.mBandwidthAttrs;
    mAudioFormats = other.mAudioFormats;
    mVideoFormats = other.mVideoFormats;
    mFormatTokens = other.mFormatTokens;
    // The lookup table is not copied. FindFormat walks the copy's formats, with the same result,
    // until IndexFormats is called on it.
    mFormatIndex.clear();
    mIndexed = false;
    mCryptoParams.clear();
    mCapTransports.clear();
    mCapCfgs.clear();
    if (IsAudio()) {
        mCryptoParams = other.mCryptoParams;
        mCapTransports = other.mCapTransports;
        mCapCfgs = other.mCapCfgs;
    }
}

bool CMedia::IsAudio() const { return mMediaType.GetBuf() && std::strcmp(mMediaType.GetBuf(), "audio") == 0; }
bool CMedia::IsVideo() const { return mMediaType.GetBuf() && std::strcmp(mMediaType.GetBuf(), "video") == 0; }

// The media type must be set first, as it picks the vector that is resized. A negative count is
// taken as 0, and audio formats start with one channel.
void CMedia::ResetFormats(int count) {
    mFormatIndex.clear();
    mIndexed = false;
    mAudioFormats.clear();
    mVideoFormats.clear();
    mFormatTokens.clear();
    if (count < 0) count = 0;
    if (IsAudio()) {
        mAudioFormats.resize((size_t)count);
        for (auto& f : mAudioFormats) f.nChannels = 1;
    } else if (IsVideo()) {
        mVideoFormats.resize((size_t)count);
    } else {
        mFormatTokens.resize((size_t)count);
    }
    mFormatCount = count;
}

const char* CMedia::GetFormatId(int index) const {
    if (index < 0 || index >= mFormatCount) return "";
    if (IsAudio()) return mAudioFormats[(size_t)index].szId;
    if (IsVideo()) return mVideoFormats[(size_t)index].szId;
    return mFormatTokens[(size_t)index].szToken;
}

int CMedia::FindFormat(const char* id) const {
    if (!id) return -1;
    if (mIndexed) {
        auto it = mFormatIndex.find(id);
        return it == mFormatIndex.end() ? -1 : it->second;
    }
    for (int i = 0; i < mFormatCount; ++i)
        if (std::strcmp(GetFormatId(i), id) == 0) return i;
    return -1;
}

void CMedia::IndexFormats() {
    mFormatIndex.clear();
    // A short line is walked: the table costs more than it saves there.
    mIndexed = mFormatCount > 16;
    if (!mIndexed) return;
    mFormatIndex.reserve((size_t)mFormatCount);
    // emplace keeps the entry already there, so a payload type listed at 3 and again at 9 is found
    // at 3, just as the walk finds it.
    for (int i = 0; i < mFormatCount; ++i) mFormatIndex.emplace(GetFormatId(i), i);
}

// On a text that does not fit, the fields before it are already written. Bandwidth entries are
// appended, so a record used twice holds them twice.
int CMedia::GetConnectionParams(sLMMediaConn* conn) const {
    if (!conn) return 0;
    Utils::CLogger& log = Utils::CLogger::Instance();
    if (!PutText(conn->szMediaType, sizeof conn->szMediaType, mMediaType)) {
        log.ErrorSB(kSignalLogCategory, "GetConnectionParams: line %d oversize\n", 742);
        return 0;
    }
    if (!PutText(conn->szAddress, sizeof conn->szAddress, mAddress)) {
        log.ErrorSB(kSignalLogCategory, "GetConnectionParams: line %d oversize\n", 749);
        return 0;
    }
    conn->nPort = (uint32_t)mPort;
    conn->nDirection = mDirection;
    if (!PutText(conn->szTransport, sizeof conn->szTransport, mTransport)) {
        log.ErrorSB(kSignalLogCategory, "GetConnectionParams: line %d oversize\n", 758);
        return 0;
    }
    for (const auto& b : mBandwidthAttrs) conn->bandwidthAttrs.push_back(b);
    return 1;
}

bool CMedia::GetFormatParams(sLMMediaConn* conn) const {
    if (!conn) return false;
    // A caller can ask with nFormats 0 to learn the count, then call again with an array of that
    // size. The array's element type must match the line's kind, since pFormats is cast without a
    // check.
    bool fits = conn->nFormats >= mFormatCount && (mFormatCount == 0 || conn->pFormats);
    if (fits) {
        if (IsAudio()) {
            auto* out = static_cast<sLMAudioFormat*>(conn->pFormats);
            for (int i = 0; i < mFormatCount; ++i) out[i] = mAudioFormats[(size_t)i];
        } else if (IsVideo()) {
            auto* out = static_cast<sLMVideoFormat*>(conn->pFormats);
            for (int i = 0; i < mFormatCount; ++i) out[i] = mVideoFormats[(size_t)i];
        } else {
            auto* out = static_cast<sLMFormatToken*>(conn->pFormats);
            for (int i = 0; i < mFormatCount; ++i) out[i] = mFormatTokens[(size_t)i];
        }
    }
    conn->nFormats = mFormatCount;
    return fits;
}

int CMedia::GetSRTPParams(sLMMediaConn* conn) const {
    if (!conn) return 0;
    if (IsAudio()) {
        AppendReversed(conn->capTransports, mCapTransports);
        AppendReversed(conn->cryptoParams, mCryptoParams);
        AppendReversed(conn->capConfigs, mCapCfgs);
    }
    conn->bCapNegotiation = mCapNeg;
    return 1;
}

// A line that is not audio counts as success with nothing added; an audio line without crypto
// entries gives 0.
int CMedia::GetCryptoParams(sLMMediaConn* conn) const {
    if (!conn) return 0;
    if (!IsAudio()) return 1;
    if (mCryptoParams.empty()) return 0;
    AppendReversed(conn->cryptoParams, mCryptoParams);
    return 1;
}
