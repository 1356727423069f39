// SDP text of a line: summaries, versions and the media lines written from the records.

#include "external/nqsip/Source/Managers/LMLineSetSdp.h"

#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include "external/nqsip/Source/Managers/LMLineSetRecords.h"
#include "external/nqsip/Source/Managers/LMSipMessage.h"

namespace LineSetSdp {
namespace {

std::vector<std::string> Lines(const char* sdp)
{
    std::vector<std::string> out;
    if (!sdp)
        return out;
    std::string line;
    for (const char* p = sdp;; ++p) {
        if (*p == '\n' || *p == '\0') {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                out.push_back(line);
            line.clear();
            if (*p == '\0')
                break;
        } else {
            line.push_back(*p);
        }
    }
    return out;
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string w;
    while (in >> w)
        out.push_back(w);
    return out;
}

// Bounded copy of a fixed-size record text.
std::string Field(const char* text, size_t size)
{
    size_t n = 0;
    while (n < size && text[n] != '\0')
        ++n;
    return std::string(text, n);
}

bool Clean(const std::string& text)
{
    for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0')
            return false;
    return true;
}

} // namespace

std::string MediaSummary(const char* sdp, bool withCounts)
{
    std::string summary;
    for (const std::string& line : Lines(sdp)) {
        if (line.rfind("m=", 0) != 0)
            continue;
        std::vector<std::string> w = Words(line.substr(2));
        if (w.empty())
            continue;
        if (!summary.empty())
            summary += ",";
        summary += w[0];
        if (withCounts)
            summary += ":" + std::to_string(w.size() > 3 ? w.size() - 3 : 0);
    }
    return summary;
}

long SessionVersion(const char* sdp)
{
    for (const std::string& line : Lines(sdp)) {
        if (line.rfind("o=", 0) != 0)
            continue;
        std::vector<std::string> w = Words(line.substr(2));
        if (w.size() < 3)
            return -1;
        char* end = nullptr;
        long v = std::strtol(w[2].c_str(), &end, 10);
        return (end && *end == '\0') ? v : -1;
    }
    return -1;
}

std::string ConnectionAddress(const char* sdp)
{
    for (const std::string& line : Lines(sdp)) {
        if (line.rfind("c=", 0) != 0)
            continue;
        std::vector<std::string> w = Words(line.substr(2));
        if (w.size() >= 3)
            return w[2].substr(0, w[2].find('/'));
    }
    return std::string();
}

bool ReadBody(const CSipMessage* message, std::string& sdp)
{
    sdp.clear();
    if (!message || !message->GetSipMessage() || !message->IncludesSDP())
        return false;
    std::string text;
    if (!message->ToText(text))
        return false;
    const size_t head = text.find("\r\n\r\n");
    if (head == std::string::npos)
        return false;
    sdp = text.substr(head + 4);
    return !sdp.empty();
}

bool WriteBody(CSipMessage* message, const std::string& sdp)
{
    if (!message || sdp.empty())
        return false;
    sLMContent content{};
    std::snprintf(content.contentType, sizeof content.contentType, "%s", "application/sdp");
    content.data = const_cast<char*>(sdp.data());
    content.length = (int32_t)sdp.size();
    return message->AddSingleBody(&content);
}

std::string Build(const sLMMediaConn* media, int count, const char* userName, const char* address, long version)
{
    if (!media || count <= 0 || !address || !*address)
        return std::string();
    std::string user = userName && *userName ? userName : "-";
    for (char& c : user)
        if (c == ' ')
            c = '_';
    const std::string host = address;
    if (!Clean(user) || !Clean(host))
        return std::string();
    const char* ipv = std::strchr(address, ':') ? "IP6" : "IP4";
    std::string out = "v=0\r\n";
    out += "o=" + user + " " + std::to_string(version) + " " + std::to_string(version) + " IN " + ipv + " " + host + "\r\n";
    out += "s=" + user + "\r\n";
    out += std::string("c=IN ") + ipv + " " + host + "\r\n";
    out += "t=0 0\r\n";
    for (int i = 0; i < count; ++i) {
        const sLMMediaConn& m = media[i];
        const std::string type = Field(m.szMediaType, sizeof m.szMediaType);
        const std::string proto = Field(m.szTransport, sizeof m.szTransport);
        if (type.empty() || proto.empty() || !Clean(type) || !Clean(proto) || m.nFormats < 0 || m.nFormats > 64)
            return std::string();
        std::string fmts, attrs;
        for (int f = 0; f < m.nFormats && m.pFormats; ++f) {
            std::string pt, name, params;
            long rate = 0;
            int channels = 0;
            if (type == "audio") {
                const sLMAudioFormat& a = static_cast<const sLMAudioFormat*>(m.pFormats)[f];
                pt = Field(a.szPayloadType, sizeof a.szPayloadType);
                name = Field(a.szEncodingName, sizeof a.szEncodingName);
                rate = a.nClockRate;
                channels = a.nChannels;
                for (int p = 0; p < a.nParams && a.pParams && p < 32; ++p) {
                    if (!params.empty())
                        params += ";";
                    params += Field(a.pParams[p].szName, sizeof a.pParams[p].szName) + "=" +
                              Field(a.pParams[p].szValue, sizeof a.pParams[p].szValue);
                }
            } else if (type == "video") {
                const sLMVideoFormat& v = static_cast<const sLMVideoFormat*>(m.pFormats)[f];
                pt = Field(v.szPayloadType, sizeof v.szPayloadType);
                name = Field(v.szEncodingName, sizeof v.szEncodingName);
                rate = v.nClockRate;
                for (int p = 0; p < v.nParams && v.pParams && p < 32; ++p) {
                    if (!params.empty())
                        params += ";";
                    params += Field(v.pParams[p].szName, sizeof v.pParams[p].szName) + "=" +
                              Field(v.pParams[p].szValue, sizeof v.pParams[p].szValue);
                }
            } else {
                pt = Field(static_cast<const char*>(m.pFormats) + 32 * f, 32);
            }
            if (pt.empty() || !Clean(pt) || !Clean(name) || !Clean(params) || pt.find(' ') != std::string::npos)
                return std::string();
            fmts += " " + pt;
            if (!name.empty() && rate > 0) {
                attrs += "a=rtpmap:" + pt + " " + name + "/" + std::to_string(rate);
                if (channels > 1)
                    attrs += "/" + std::to_string(channels);
                attrs += "\r\n";
            }
            if (!params.empty())
                attrs += "a=fmtp:" + pt + " " + params + "\r\n";
        }
        out += "m=" + type + " " + std::to_string(m.nPort) + " " + proto + fmts + "\r\n";
        const std::string connection = Field(m.szAddress, sizeof m.szAddress);
        if (!connection.empty() && connection != host && Clean(connection))
            out += std::string("c=IN ") + (connection.find(':') != std::string::npos ? "IP6" : "IP4") + " " +
                   connection + "\r\n";
        switch (m.nDirection) {
        case 401: out += "a=sendonly\r\n"; break;
        case 402: out += "a=recvonly\r\n"; break;
        case 404: out += "a=inactive\r\n"; break;
        case 405: out += "a=sendrecv\r\n"; break;
        default: break;
        }
        out += attrs;
    }
    return out;
}

} // namespace LineSetSdp
