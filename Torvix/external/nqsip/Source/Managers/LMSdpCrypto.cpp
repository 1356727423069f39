#include "external/nqsip/Source/Managers/LMSdpCrypto.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/Logger.h"
#include "external/nqsip/Source/Digest/md5c.h"

namespace {

constexpr int kSignalLogCategory = 51;
constexpr size_t kKeySaltLength = 30;

std::vector<std::string> SplitOn(const std::string& text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    while (true) {
        size_t at = text.find(sep, start);
        out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return out;
}

bool Digits(const std::string& s, size_t maxLength) {
    if (s.empty() || s.size() > maxLength) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A lifetime is a decimal count or 2^n; SRTP keys live at most 2^48 packets.
bool LifetimeOk(const std::string& s) {
    if (s.size() > 31) return false;
    if (s.compare(0, 2, "2^") == 0) {
        std::string n = s.substr(2);
        return Digits(n, 2) && std::stoi(n) >= 1 && std::stoi(n) <= 48;
    }
    return Digits(s, 15) && std::stoull(s) >= 1 && std::stoull(s) <= (1ULL << 48);
}

bool ParseKeyParam(const std::string& text, CLMKeyParam& key) {
    size_t colon = text.find(':');
    if (colon == std::string::npos) return false;
    std::string method = text.substr(0, colon);
    if (method == "inline") std::strcpy(key.keyMethod, "inline");
    std::vector<std::string> parts = SplitOn(text.substr(colon + 1), '|');
    if (parts[0].empty()) return false;
    std::vector<uint8_t> decoded;
    // The key must be exactly master key and salt: anything else is refused, never padded.
    if (!NQSIP::Base64Decode(parts[0], decoded) || decoded.size() != kKeySaltLength) return false;
    std::memcpy(key.keySalt, decoded.data(), kKeySaltLength);
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        size_t mc = p.find(':');
        if (mc != std::string::npos) {
            std::string value = p.substr(0, mc), length = p.substr(mc + 1);
            // RFC 4568: MKI length 1 to 128 bytes; the value must fit in that many bytes.
            if (!Digits(value, 31) || !Digits(length, 3)) return false;
            int len = std::stoi(length);
            if (len < 1 || len > 128) return false;
            std::strcpy(key.mkiValue, value.c_str());
            key.mkiLength = len;
        } else {
            if (p.size() > 31) {
                Utils::CLogger::Instance().ErrorSB(kSignalLogCategory, "ParseCryptoAttrs: line %d oversize\n", 3600);
                return false;
            }
            if (!LifetimeOk(p)) return false;
            std::strcpy(key.lifetime, p.c_str());
        }
    }
    return true;
}

void AppendKey(NQSIP::CStr& out, const CLMKeyParam& key) {
    out.Append(key.keyMethod[0] ? key.keyMethod : "inline");
    out.Append(":");
    char* b64 = DoBase64Encode(reinterpret_cast<const char*>(key.keySalt), (int)kKeySaltLength);
    out.Append(b64 ? b64 : "");
    delete[] b64;
    if (key.lifetime[0]) {
        out.Append("|");
        out.Append(key.lifetime);
    }
    if (key.mkiValue[0]) {
        out.Append("|");
        out.Append(key.mkiValue);
        out.Append(":");
        out.AppendInt(key.mkiLength);
    }
}

} // namespace

int BuildCryptoAttrValue(NQSIP::CStr& out, const CLMCryptoParam& param) {
    out.Copy("");
    if (NQSIP::IsBlank(param.suite)) return 0;
    out.Append(std::to_string(param.tag).c_str());
    out.Append(" ");
    out.Append(param.suite);
    for (size_t i = 0; i < param.keys.size(); ++i) {
        out.Append(i == 0 ? " " : ";");
        AppendKey(out, param.keys[i]);
    }
    if (param.kdr != -1) {
        out.Append(" KDR=");
        out.AppendInt(param.kdr);
    }
    if (param.sessionFlags & LM_UNENCRYPTED_SRTP) out.Append(" UNENCRYPTED_SRTP");
    if (param.sessionFlags & LM_UNENCRYPTED_SRTCP) out.Append(" UNENCRYPTED_SRTCP");
    if (param.sessionFlags & LM_UNAUTHENTICATED_SRTP) out.Append(" UNAUTHENTICATED_SRTP");
    if (param.fecOrder == 2) out.Append(" FEC_ORDER=SRTP_FEC");
    if (param.fecOrder == 1) out.Append(" FEC_ORDER=FEC_SRTP");
    if (param.fecKey) {
        out.Append(" FEC_KEY=");
        AppendKey(out, *param.fecKey);
    }
    if (param.wsh != 0) {
        out.Append(" WSH=");
        out.AppendInt(param.wsh);
    }
    return 1;
}

int ParseCryptoAttrValue(const char* value, CLMCryptoParam& param) {
    if (!value) return 0;
    std::vector<std::string> tokens;
    for (const std::string& t : SplitOn(value, ' '))
        if (!t.empty()) tokens.push_back(t);
    if (tokens.size() < 3 || !Digits(tokens[0], 10)) return 0;
    unsigned long long tag = std::stoull(tokens[0]);
    if (tag == 0 || tag > 999999999ULL) return 0;  // RFC 4568: at most nine digits
    if (tokens[1] != "AES_CM_128_HMAC_SHA1_80" && tokens[1] != "AES_CM_128_HMAC_SHA1_32") return 0;
    CLMCryptoParam parsed;
    parsed.tag = (uint32_t)tag;
    std::strcpy(parsed.suite, tokens[1].c_str());
    for (size_t i = 2; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t.find("inline") != std::string::npos) {
            for (const std::string& kp : SplitOn(t, ';')) {
                bool fec = kp.compare(0, 7, "FEC_KEY") == 0;
                std::string body = fec ? kp.substr(kp.find('=') == std::string::npos ? 7 : kp.find('=') + 1) : kp;
                CLMKeyParam key;
                if (!ParseKeyParam(body, key)) return 0;
                if (fec)
                    parsed.fecKey = std::make_unique<CLMKeyParam>(key);
                else
                    parsed.keys.push_back(key);
            }
        } else if (t.compare(0, 4, "KDR=") == 0) {
            // RFC 4568: KDR is a power of two exponent from 0 to 24.
            if (!Digits(t.substr(4), 2) || std::stoi(t.substr(4)) > 24) return 0;
            parsed.kdr = std::stoi(t.substr(4));
        } else if (t == "UNENCRYPTED_SRTP") {
            parsed.sessionFlags |= LM_UNENCRYPTED_SRTP;
        } else if (t == "UNENCRYPTED_SRTCP") {
            parsed.sessionFlags |= LM_UNENCRYPTED_SRTCP;
        } else if (t == "UNAUTHENTICATED_SRTP") {
            parsed.sessionFlags |= LM_UNAUTHENTICATED_SRTP;
        } else if (t.find("FEC_ORDER") != std::string::npos) {
            if (t.find("FEC_SRTP") != std::string::npos)
                parsed.fecOrder = 1;
            else if (t.find("SRTP_FEC") != std::string::npos)
                parsed.fecOrder = 2;
        } else if (t.compare(0, 4, "WSH=") == 0) {
            if (!Digits(t.substr(4), 9)) return 0;
            parsed.wsh = std::stoi(t.substr(4));
        }
    }
    if (parsed.keys.empty()) return 0;
    parsed.capIndex = param.capIndex;
    param = parsed;
    return 1;
}

char* DoBase64Encode(const char* data, int length) {
    if (!data || length <= 0) return nullptr;
    std::string text = NQSIP::Base64Encode(reinterpret_cast<const uint8_t*>(data), (size_t)length);
    if (text.empty()) return nullptr;
    char* out = new char[text.size() + 1];
    std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

char* DoBase64Decode(const char* text, int length, int* decodedLength) {
    if (decodedLength) *decodedLength = 0;
    if (!text || length <= 0) return nullptr;
    std::vector<uint8_t> bytes;
    if (!NQSIP::Base64Decode(std::string(text, (size_t)length), bytes) || bytes.empty()) return nullptr;
    char* out = new char[bytes.size() + 1];
    std::memcpy(out, bytes.data(), bytes.size());
    out[bytes.size()] = '\0';
    if (decodedLength) *decodedLength = (int)bytes.size();
    return out;
}
