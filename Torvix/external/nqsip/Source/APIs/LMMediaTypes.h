#pragma once
// SRTP security descriptions and capability negotiation records of a media line.

#include <cstdint>
#include <memory>
#include <vector>

#include "external/nqsip/Source/Utilities/DataStructUtils.h"

// One key parameter: method, 16-byte master key followed by the 14-byte master salt,
// lifetime as received, MKI value and length.
struct CLMKeyParam {
    char keyMethod[32] = {0};
    uint8_t keySalt[30] = {0};
    char lifetime[32] = {0};
    int32_t mkiLength = 0;
    char mkiValue[32] = {0};
};

enum {
    LM_UNENCRYPTED_SRTP = 1,
    LM_UNENCRYPTED_SRTCP = 2,
    LM_UNAUTHENTICATED_SRTP = 4
};

// One crypto attribute.
class CLMCryptoParam {
public:
    CLMCryptoParam() = default;
    CLMCryptoParam(const CLMCryptoParam& other) { *this = other; }
    CLMCryptoParam& operator=(const CLMCryptoParam& other) {
        if (this == &other) return *this;
        tag = other.tag;
        for (size_t i = 0; i < sizeof suite; ++i) suite[i] = other.suite[i];
        kdr = other.kdr;
        sessionFlags = other.sessionFlags;
        fecOrder = other.fecOrder;
        wsh = other.wsh;
        fecKey = other.fecKey ? std::make_unique<CLMKeyParam>(*other.fecKey) : nullptr;
        keys = other.keys;
        capIndex = other.capIndex;
        return *this;
    }

    uint32_t tag = 0;
    char suite[32] = {0};
    int32_t kdr = -1;
    int32_t sessionFlags = 0;
    int32_t fecOrder = 0;  // 1 FEC_SRTP, 2 SRTP_FEC
    int32_t wsh = 0;
    std::unique_ptr<CLMKeyParam> fecKey;
    std::vector<CLMKeyParam> keys;
    int32_t capIndex = 0;
};

// One transport capability ("tcap"): number (0 the line's own transport) and protocol.
struct CLMCapTransport {
    int32_t capIndex = 0;
    NQSIP::CStr transport;
    CLMCapTransport() { transport.Copy(""); }
    CLMCapTransport(const CLMCapTransport& o) : capIndex(o.capIndex) { transport = o.transport; }
    CLMCapTransport& operator=(const CLMCapTransport& o) {
        capIndex = o.capIndex;
        transport = o.transport;
        return *this;
    }
};

// One configuration ("pcfg"/"acfg").
struct CLMCapCfg {
    int32_t cfgIndex = 0;
    int32_t transportIndex = 0;
    std::vector<int32_t> attrIndexes;
    CLMCapCfg() = default;
    CLMCapCfg(int transport, int attr) : transportIndex(transport) { attrIndexes.push_back(attr); }
    void AddAttrIndex(int index) { attrIndexes.push_back(index); }
};
