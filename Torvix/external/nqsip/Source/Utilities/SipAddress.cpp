#include "external/nqsip/Source/Utilities/SipAddress.h"

#include <cctype>
#include <cstring>
#include <string>

#include "core/Logger.h"
#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"

using NQSIP::kSuccess;

namespace {

const char* Buf(const NQSIP::CStr& s) { return s.GetBuf() ? s.GetBuf() : ""; }

std::string Lower(std::string s) {
    for (char& c : s) c = (char)std::tolower((unsigned char)c);
    return s;
}

bool Blank(const std::string& s) { return NQSIP::IsBlank(s.c_str()); }

// Ports outside the 16-bit range name no port.
int ReadPort(const std::string& text) {
    int port = NQSIP::StrToInt(text.c_str());
    return (port < 0 || port > 65535) ? 0 : port;
}

struct Split {
    int type = 0;
    std::string user, host, params;
    int port = 0;
};

Split SplitAddress(const char* address) {
    Split out;
    if (NQSIP::IsBlank(address)) return out;
    std::string whole(address);
    std::string rest = whole;
    size_t colon = whole.find(':');
    out.type = LM_URL_SIP;
    if (colon != std::string::npos) {
        std::string word = Lower(whole.substr(0, colon));
        if (word == "sip" || word == "sips") {
            out.type = word == "sip" ? LM_URL_SIP : LM_URL_SIPS;
            rest = whole.substr(colon + 1);
        } else if (word == "http") {
            out.type = LM_URL_HTTP;
        } else if (word == "https") {
            out.type = LM_URL_HTTPS;
        } else if (word == "tel") {
            out.type = LM_URL_TEL;
        } else if (word == "vorkl") {
            out.type = LM_URL_VORKL;
        } else if (word == "mailto") {
            out.type = LM_URL_MAILTO;
        }
    }
    if (out.type != LM_URL_SIP && out.type != LM_URL_SIPS) return out;
    size_t at = rest.find('@');
    if (at != std::string::npos) {
        out.user = rest.substr(0, at);
        rest = rest.substr(at + 1);
    }
    size_t semi = rest.find(';');
    if (semi != std::string::npos) {
        out.params = rest.substr(semi + 1);
        rest.resize(semi);
    }
    size_t space = rest.find(' ');
    if (space != std::string::npos) rest.resize(space);
    // An IPv6 reference keeps its colons: the port's colon is the one after its bracket.
    const size_t close = rest.empty() || rest[0] != '[' ? std::string::npos : rest.find(']');
    size_t pc = rest.find(':', close == std::string::npos ? 0 : close);
    if (pc != std::string::npos) {
        out.port = ReadPort(rest.substr(pc + 1));
        rest.resize(pc);
    }
    out.host = rest;
    return out;
}

} // namespace

CSipAddress::CSipAddress() { mParams.SetDelimiters('=', ';'); }

CSipAddress::~CSipAddress() = default;

void CSipAddress::SetHost(const char* host) {
    std::string h = Lower(host ? host : "");
    mHost.Copy(h.c_str());
}

int32_t CSipAddress::Initialize(const char* address) {
    mParams.Clear();
    mPort = 0;
    mUser.Copy("");
    mHost.Copy("");
    mUrlType = 0;
    if (NQSIP::IsBlank(address)) return 1;
    Split s = SplitAddress(address);
    mUrlType = s.type;
    if (s.type == LM_URL_SIP || s.type == LM_URL_SIPS) {
        mUser.Copy(s.user.c_str());
        mPort = s.port;
        if (!Blank(s.params)) {
            std::string uriParams = s.params.substr(0, s.params.find('?'));
            if (!uriParams.empty()) mParams.ParseNVPairs(uriParams.c_str());
        }
        SetHost(s.host.c_str());
        return mUrlType;
    }
    mAddressText.Copy(address);
    return mUrlType;
}

int32_t CSipAddress::Initialize(const char* user, const char* host) {
    mPort = 0;
    mParams.Clear();
    if (NQSIP::IsBlank(user) && NQSIP::IsBlank(host)) {
        mUser.Copy("");
        mHost.Copy("");
        return 0;
    }
    if (!NQSIP::IsBlank(host)) {
        Split s = SplitAddress(host);
        mUrlType = s.type;
        if (s.type != LM_URL_SIP && s.type != LM_URL_SIPS) {
            mUser.Copy("");
            mHost.Copy("");
            mAddressText.Copy(host);
            return mUrlType;
        }
        mHost.Copy(s.host.c_str());
        mPort = s.port;
    }
    mUser.Copy(user ? user : "");
    SetHost(Buf(mHost));
    return mUrlType;
}

int32_t CSipAddress::GetUrl(NQSIP::CStr& out, int detail) {
    out.Copy("");
    if (mUrlType != LM_URL_SIP && mUrlType != LM_URL_SIPS) {
        out.Copy(Buf(mAddressText));
        return NQSIP::IsBlank(mAddressText.GetBuf()) ? 0 : 1;
    }
    bool blankUser = NQSIP::IsBlank(mUser.GetBuf());
    bool blankHost = NQSIP::IsBlank(mHost.GetBuf());
    if (blankUser && blankHost) return 0;
    out.Copy(mUrlType == LM_URL_SIP ? "sip:" : "sips:");
    if (blankUser) {
        out.Append(Buf(mHost));
    } else {
        out.Append(Buf(mUser));
        if (!blankHost) {
            out.Append("@");
            out.Append(Buf(mHost));
        }
    }
    if (mPort > 0 && detail > 0) {
        out.Append(":");
        out.AppendInt(mPort);
    }
    if (detail > 1) {
        NQSIP::CStr name, value;
        for (int i = 0; i < mParams.GetNumPairs(); ++i) {
            if (mParams.GetPairAtIndex(i, name, value) != kSuccess) break;
            out.Append(";");
            out.Append(Buf(name));
            if (!NQSIP::IsBlank(value.GetBuf())) {
                out.Append("=");
                out.Append(Buf(value));
            }
        }
    }
    return 1;
}

int32_t CSipAddress::GetIPAddress(NQSIP::CStr& out) {
    NQSIP::CStr maddr;
    if (mParams.GetValue("maddr", maddr) == kSuccess && !NQSIP::IsBlank(maddr.GetBuf())) {
        out = maddr;
        return 1;
    }
    out.Copy(Buf(mHost));
    return NQSIP::IsBlank(mHost.GetBuf()) ? 0 : 1;
}

int32_t CSipAddress::SetIPAddress(const char* address) {
    if (NQSIP::IsBlank(address)) {
        NQSIP::CStr old;
        return RemoveParam("maddr", old);
    }
    return SetParam("maddr", address);
}

int32_t CSipAddress::GetParam(const char* name, NQSIP::CStr& value) {
    value.Copy("");
    if (NQSIP::IsBlank(name)) return 0;
    std::string key = Lower(name);
    if (mParams.GetValue(key.c_str(), value) != kSuccess) {
        value.Copy("");
        return 0;
    }
    if (!value.GetBuf()) value.Copy("");
    return 1;
}

int32_t CSipAddress::SetParam(const char* name, const char* value) {
    return SetParamAsWritten(name, Lower(value ? value : "").c_str());
}

int32_t CSipAddress::SetParamAsWritten(const char* name, const char* value) {
    if (NQSIP::IsBlank(name)) return 0;
    std::string key = Lower(name);
    std::string val = value ? value : "";
    if (mParams.AddNVPair(key.c_str(), val.c_str()) == kSuccess) return 1;
    mParams.ChangeValue(key.data(), val.data());
    return 0;
}

int32_t CSipAddress::RemoveParam(const char* name, NQSIP::CStr& value) {
    value.Copy("");
    if (NQSIP::IsBlank(name)) return 0;
    std::string key = Lower(name);
    return mParams.RemoveNVPair(key.c_str(), value) == kSuccess ? 1 : 0;
}

int32_t CSipAddress::GetParamAtIndex(int index, NQSIP::CStr& name, NQSIP::CStr& value) {
    if (index < 0 || index >= mParams.GetNumPairs()) return 0;
    return mParams.GetPairAtIndex(index, name, value) == kSuccess ? 1 : 0;
}

int32_t CSipAddress::RemoveFirstParam(NQSIP::CStr& name, NQSIP::CStr& value) {
    return mParams.RemoveFirstNVPair(name, value) == kSuccess ? 1 : 0;
}

int32_t CSipAddress::SetHeaderParam(const char* name, const char* value) {
    if (NQSIP::IsBlank(name)) return 0;
    std::string key = Lower(name);
    std::string val = Lower(value ? value : "");
    if (mHeaderParams.AddNVPair(key.c_str(), val.c_str()) == kSuccess) return 1;
    mHeaderParams.ChangeValue(key.data(), val.data());
    return 0;
}

int32_t CSipAddress::GetHeaderParam(const char* name, NQSIP::CStr& value) {
    value.Copy("");
    if (NQSIP::IsBlank(name)) return 0;
    std::string key = Lower(name);
    if (mHeaderParams.GetValue(key.c_str(), value) != kSuccess) {
        value.Copy("");
        return 0;
    }
    return 1;
}

int32_t CSipAddress::SetHeader(const char* header) {
    if (!header) {
        Utils::CLogger::Instance().ErrorSB(
            kNQSIPLogCategory, "CSipAddress::SetHeader. Something wrong with upper layers. headerString is NULL ");
        return 0;
    }
    mHeaders.emplace_front(header);
    return 1;
}

int32_t CSipAddress::RemoveHeader(NQSIP::CStr& out) {
    out.Copy("");
    if (mHeaders.empty()) return 0;
    out.Copy(mHeaders.front().c_str());
    mHeaders.pop_front();
    return NQSIP::IsBlank(out.GetBuf()) ? 0 : 1;
}

int32_t CSipAddress::SetTransport(int transport) {
    switch (transport) {
    case 515:
        return SetParam("transport", "tls");
    case 414:
        return SetParam("transport", "udp");
    case 313:
        return SetParam("transport", "tcp");
    default: {
        NQSIP::CStr old;
        return RemoveParam("transport", old);
    }
    }
}

int32_t CSipAddress::GetTransport() {
    NQSIP::CStr value;
    if (!GetParam("transport", value)) return 0;
    const char* v = Buf(value);
    if (std::strcmp(v, "tcp") == 0) return 313;
    if (std::strcmp(v, "tls") == 0) return 515;
    if (std::strcmp(v, "udp") == 0) return 414;
    return 0;
}

int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host, int& port,
                          NQSIP::CStr& params) {
    Split s = SplitAddress(address);
    user.Copy(s.user.c_str());
    host.Copy(s.host.c_str());
    params.Copy(s.params.c_str());
    port = s.port;
    return s.type;
}

int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host, int& port) {
    NQSIP::CStr params;
    return DeconstructSipURL(address, user, host, port, params);
}

int32_t DeconstructSipURL(const char* address, NQSIP::CStr& user, NQSIP::CStr& host) {
    int port = 0;
    return DeconstructSipURL(address, user, host, port);
}

int32_t NormalizeURL(NQSIP::CStr& url, const char* host, int port, const char* scheme) {
    if (NQSIP::IsBlank(url.GetBuf())) return 0;
    std::string text(url.GetBuf());
    size_t first = text.find_first_not_of(' ');
    size_t colon = text.find(':', first);
    if (colon != std::string::npos && colon - first < 7) return 1;
    Split s = SplitAddress(text.c_str());
    if (Blank(s.host)) return 0;
    std::string out = scheme ? scheme : "sip:";
    if (!s.user.empty()) {
        out += s.user + "@" + Lower(s.host);
    } else if (!NQSIP::IsBlank(host) && s.port == 0) {
        out += s.host + "@" + Lower(host);
        if (port > 0) out += ":" + std::to_string(port);
        url.Copy(out.c_str());
        return 1;
    } else {
        out += Lower(s.host);
    }
    if (s.port > 0)
        out += ":" + std::to_string(s.port);
    else if (port > 0)
        out += ":" + std::to_string(port);
    url.Copy(out.c_str());
    return 1;
}

int32_t UrlMatch(const char* first, const char* second) {
    if (NQSIP::IsBlank(first) || NQSIP::IsBlank(second)) return 0;
    auto canonical = [](const char* text, std::string& out) {
        Split s = SplitAddress(text);
        if (s.type != LM_URL_SIP && s.type != LM_URL_SIPS) return false;
        out = s.type == LM_URL_SIP ? "sip:" : "sips:";
        if (!Blank(s.user)) out += s.user + "@";
        out += Lower(s.host);
        int port = s.port > 0 ? s.port : (s.type == LM_URL_SIPS ? 5061 : 5060);
        out += ":" + std::to_string(port);
        return true;
    };
    std::string a, b;
    if (!canonical(first, a) || !canonical(second, b)) return 0;
    return a == b ? 1 : 0;
}

int32_t IsIPAddress(const char* text) {
    if (!text) return 0;
    int dots = 0;
    int digits = 0;
    for (const char* p = text; *p && *p != ':'; ++p) {
        if (*p >= '0' && *p <= '9') {
            if (++digits > 3) return 0;
        } else if (*p == '.') {
            if (digits == 0 || ++dots > 3) return 0;
            digits = 0;
        } else {
            return 0;
        }
    }
    return (dots == 3 && digits >= 1) ? 1 : 0;
}

bool ValidateSentByHeader(const char* sentBy) {
    if (!sentBy) return false;
    for (const char* p = sentBy; *p; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                  c == ':' || c == '-' || c == '[' || c == ']';
        if (!ok) return false;
    }
    return true;
}

int32_t GetAddressAndPort(const char* text, NQSIP::CStr& host, int& port) {
    host.Copy("");
    port = 0;
    if (NQSIP::IsBlank(text)) return 0;
    std::string rest(text);
    size_t at = rest.find("sip:");
    if (at != std::string::npos)
        rest = rest.substr(at + 4);
    else if ((at = rest.find("sips:")) != std::string::npos)
        rest = rest.substr(at + 5);
    size_t colon = rest.find(':');
    if (colon != std::string::npos) {
        host.Copy(rest.substr(0, colon).c_str());
        port = ReadPort(rest.substr(colon + 1));
    } else {
        host.Copy(rest.c_str());
    }
    return 1;
}
