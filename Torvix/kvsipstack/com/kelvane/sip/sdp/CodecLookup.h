// The codecs of the media section being read, by payload type: the rtpmap and fmtp lines of a
// section of thousands of formats find theirs in one look-up each, not in a walk of the list.
// It lives while one body is read; nothing of it is kept in the store.
#pragma once

#include <unordered_map>

#include "com/kelvane/sip/sdp/MediaDescription.h"

namespace com::kelvane::sip {

class CodecLookup {
public:
    // The first codec of the section with the payload type, as findCodecPayloadType gives it.
    Codec* find(MediaDescription& aMedia, long aPayloadType) {
        long const count = aMedia.getCodecCount();
        // A short list is walked: a table costs more than it saves there.
        if (count <= kWalked) return aMedia.findCodecPayloadType(aPayloadType);
        if (&aMedia != m_media || count != m_count) index(aMedia, count);
        auto const it = m_first.find(aPayloadType);
        return it == m_first.end() ? nullptr : it->second;
    }

private:
    static constexpr long kWalked = 16;

    void index(MediaDescription& aMedia, long aCount) {
        m_media = &aMedia;
        m_count = aCount;
        m_first.clear();
        m_first.reserve((size_t)aCount);
        for (long i = 0; i < aCount; ++i)
            if (Codec* c = aMedia.getCodec(i)) m_first.emplace(c->getPayloadType(), c);
    }

    MediaDescription* m_media = nullptr;
    long m_count = 0;
    std::unordered_map<long, Codec*> m_first;
};

} // namespace com::kelvane::sip
