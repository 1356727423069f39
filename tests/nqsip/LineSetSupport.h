// A line set driven through a recording transport: what it sends is kept as wire text, what
// the test feeds it is parsed from text, and the events it posts are read from a queue.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "NqsipTestSupport.h"
#include "SipTextSupport.h"
#include "external/nqsip/Source/Managers/LMLineSet.h"

namespace nqsiptest {

// An error word of the line set's own module.
inline uint32_t LMError(int code) { return NQSIP::ConstructError(8, 0, (uint32_t)code); }
inline bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

constexpr int kLineEventType = 3002;
constexpr int kLineClient = 7;

class RecordingTransport : public ILineSetTransport {
public:
    struct Sent {
        std::string text;
        std::string host;
        int port = 0;
        int transport = 0;
        int kind = 0;
        int lineId = 0;
        std::string method;
    };

    void* OpenConnection(const char* host, int port, int, int) override
    {
        if (failOpen)
            return nullptr;
        ++opened;
        lastOpened = std::string(host ? host : "") + ":" + std::to_string(port);
        return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + opened));
    }
    void CloseConnection(void*) override { ++closed; }
    int ResolveDNSName(NQSIP::CStr& host, int&) override
    {
        const std::string name = host.GetBuf() ? host.GetBuf() : "";
        if (name == "unresolvable.invalid")
            return 0;
        auto it = names.find(name);
        if (it != names.end())
            host.Copy(it->second.c_str());
        return 1;
    }
    int SendMessage(CSipMessage* message, const char* host, int port, int transport, const sLineSetMessageInfo& info,
                    int) override
    {
        if (failSend || (failMethod.size() && failMethod == info.method))
            return -1;
        Sent s;
        message->ToText(s.text);
        s.host = host ? host : "";
        s.port = port;
        s.transport = transport;
        s.kind = info.kind;
        s.lineId = info.lineId;
        s.method = info.method;
        sent.push_back(s);
        return 0;
    }
    int SendRawMessage(const char* bytes, const char*, int, int, void*) override
    {
        raw.push_back(bytes);
        return 0;
    }

    std::vector<Sent> sent;
    std::vector<std::string> raw;
    std::map<std::string, std::string> names;
    bool failOpen = false;
    bool failSend = false;
    std::string failMethod;
    int opened = 0;
    int closed = 0;
    std::string lastOpened;
};

// The value of the first header of that name (case-insensitive), without the name.
inline std::string Header(const std::string& text, const std::string& name)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            break;
        if (line.size() > name.size() && line[name.size()] == ':' && strncasecmp(line.c_str(), name.c_str(), name.size()) == 0) {
            std::string v = line.substr(name.size() + 1);
            while (!v.empty() && v.front() == ' ')
                v.erase(v.begin());
            return v;
        }
    }
    return "";
}

inline std::string FirstLine(const std::string& text) { return text.substr(0, text.find("\r\n")); }

inline std::string Param(const std::string& header, const std::string& name)
{
    const size_t at = header.find(";" + name + "=");
    if (at == std::string::npos)
        return "";
    const size_t start = at + name.size() + 2;
    const size_t end = header.find_first_of(";>, \r", start);
    return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

inline std::string Body(const std::string& text)
{
    const size_t at = text.find("\r\n\r\n");
    return at == std::string::npos ? "" : text.substr(at + 4);
}

constexpr const char* kOfferSdp = "v=0\n"
                                  "o=bob 42 42 IN IP4 10.0.0.9\n"
                                  "s=-\n"
                                  "c=IN IP4 10.0.0.9\n"
                                  "t=0 0\n"
                                  "m=audio 40000 RTP/AVP 0 8\n"
                                  "a=rtpmap:0 PCMU/8000\n"
                                  "a=rtpmap:8 PCMA/8000\n";

class LineSetTest : public ServicesTest {
protected:
    void SetUp() override
    {
        ServicesTest::SetUp();
        int types[] = {kLineEventType};
        ASSERT_EQ(CreateEventQueue(kLineClient, types, 1, 512, &m_queue), NQSIP::kSuccess);
        set = std::make_unique<CLineSet>(kLineClient);
        set->Initialize("10.0.0.5", "sip:alice@example.com", 414, "Orsavel/1", kLineEventType, &transport, 5070, 8, 0);
    }
    void TearDown() override
    {
        set.reset();
        DestroyEventQueue(m_queue);
        ServicesTest::TearDown();
    }

    struct Event {
        std::string name;
        std::string payload;
    };
    // Every event posted since the last call.
    std::vector<Event> Events()
    {
        std::vector<Event> out;
        sAPIevent e;
        while (Pending(m_queue) > 0 && GetEvent(m_queue, &e) == NQSIP::kSuccess) {
            char buffer[CDataManager::kMaxDataLength];
            int length = sizeof(buffer);
            std::string payload;
            if (e.dataId != 0 && ConsumeDataTuple(e.dataId, buffer, &length) == NQSIP::kSuccess && length > 0)
                payload.assign(buffer, (size_t)length - 1);
            out.push_back({e.eventName, payload});
        }
        return out;
    }
    std::vector<std::string> EventNames()
    {
        std::vector<std::string> names;
        for (auto& e : Events())
            names.push_back(e.name);
        return names;
    }

    // A received message as the stack hands it over, from 10.0.0.9:5060 over UDP.
    static std::unique_ptr<CSipMessage> Receive(const std::string& text) { return FromPeer(ParseSip(text)); }
    static std::unique_ptr<CSipMessage> ReceiveWire(const std::string& wire) { return FromPeer(ParseWire(wire)); }
    static std::unique_ptr<CSipMessage> FromPeer(std::unique_ptr<CSipMessage> m)
    {
        if (m) {
            sLMTranspAddr from{};
            std::strcpy(from.addr, "10.0.0.9");
            from.port = 5060;
            from.transport = 414;
            m->SetReceiveContext(&from);
        }
        return m;
    }

    // A response to a request this side sent, with the given To tag and extra header lines.
    static std::string Reply(const std::string& request, int code, const std::string& reason,
                             const std::string& toTag, const std::string& extra = "", const std::string& body = "")
    {
        std::string to = Header(request, "To");
        if (!toTag.empty() && to.find(";tag=") == std::string::npos)
            to += ";tag=" + toTag;
        std::string r = "SIP/2.0 " + std::to_string(code) + " " + reason + "\n";
        r += "Via: " + Header(request, "Via") + "\n";
        r += "From: " + Header(request, "From") + "\n";
        r += "To: " + to + "\n";
        r += "Call-ID: " + Header(request, "Call-ID") + "\n";
        r += "CSeq: " + Header(request, "CSeq") + "\n";
        r += extra;
        if (!body.empty())
            r += "Content-Type: application/sdp\n";
        r += "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
        return r;
    }

    void* m_queue = nullptr;
    RecordingTransport transport;
    std::unique_ptr<CLineSet> set;
};

// One audio line of PCMU and PCMA at the given address and port.
struct AudioOffer {
    sLMAudioFormat formats[2];
    sLMMediaConn media;
    AudioOffer(const char* address = "10.0.0.5", int port = 30000)
    {
        std::strcpy(formats[0].szId, "0");
        std::strcpy(formats[0].szName, "PCMU");
        formats[0].nClockRate = 8000;
        std::strcpy(formats[1].szId, "8");
        std::strcpy(formats[1].szName, "PCMA");
        formats[1].nClockRate = 8000;
        std::strcpy(media.szMediaType, "audio");
        std::strcpy(media.szAddress, address);
        media.nPort = (uint32_t)port;
        media.nDirection = 403;
        std::strcpy(media.szTransport, "RTP/AVP");
        media.nFormats = 2;
        media.pFormats = formats;
    }
};

} // namespace nqsiptest
