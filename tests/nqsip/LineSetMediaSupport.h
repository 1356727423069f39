// A line set with an established call, either way, for the tests of what runs inside a call.
#pragma once

#include <sstream>
#include <string>

#include "LineSetSupport.h"
#include "external/nqsip/Source/APIs/EventControl.h"

namespace nqsiptest {

// A body part over the caller's text, which must outlive it.
inline sLMContent Content(const char* type, const char* text)
{
    sLMContent c{};
    std::snprintf(c.contentType, sizeof c.contentType, "%s", type);
    c.data = const_cast<char*>(text);
    c.length = (int32_t)std::strlen(text);
    return c;
}

// The origin's session version of an SDP body.
inline std::string OriginVersion(const std::string& message)
{
    const std::string body = Body(message);
    const size_t o = body.find("o=");
    if (o == std::string::npos)
        return "";
    std::istringstream in(body.substr(o + 2, body.find('\n', o) - o - 2));
    std::string user, id, version;
    in >> user >> id >> version;
    return version;
}

inline std::string Sdp(const std::string& version, const std::string& direction, const std::string& address = "10.0.0.9",
                const std::string& media = "m=audio 40000 RTP/AVP 0 8\n")
{
    return "v=0\no=bob 42 " + version + " IN IP4 10.0.0.9\ns=-\nc=IN IP4 " + address + "\nt=0 0\n" + media +
           "a=rtpmap:0 PCMU/8000\na=rtpmap:8 PCMA/8000\n" + (direction.empty() ? "" : "a=" + direction + "\n");
}

// One H.264 video line: media the audio calls here do not have.
struct VideoOffer {
    sLMVideoFormat formats[1];
    sLMMediaConn media;
    VideoOffer()
    {
        std::strcpy(formats[0].szId, "96");
        std::strcpy(formats[0].szName, "H264");
        formats[0].nClockRate = 90000;
        std::strcpy(media.szMediaType, "video");
        std::strcpy(media.szAddress, "10.0.0.5");
        media.nPort = 30002;
        std::strcpy(media.szTransport, "RTP/AVP");
        media.nFormats = 1;
        media.pFormats = formats;
    }
};

class InCallTest : public LineSetTest {
protected:
    // An incoming call answered and acknowledged; the line's own tag is kept.
    int ConnectIncoming()
    {
        auto invite = Receive(std::string("INVITE sip:alice@example.com SIP/2.0\n"
                                          "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bKinv1\n"
                                          "From: \"Bob\" <sip:bob@example.com>;tag=bob1\n"
                                          "To: <sip:alice@example.com>\n"
                                          "Call-ID: call-1@10.0.0.9\n"
                                          "CSeq: 1 INVITE\n"
                                          "Contact: <sip:bob@10.0.0.9:5060>\n"
                                          "Content-Type: application/sdp\n") +
                              "Content-Length: " + std::to_string(Crlf(Sdp("42", "")).size()) + "\n\n" +
                              Sdp("42", ""));
        EXPECT_TRUE(invite);
        EXPECT_EQ(set->RequestNewInvite("call-1@10.0.0.9", invite.get()), NQSIP::kSuccess);
        const int id = set->IdentifyRequestTarget("call-1@10.0.0.9", "", "bob1");
        AudioOffer answer;
        EXPECT_EQ(set->Answer(id, "Alice", &answer.media, 1, nullptr, nullptr, false), NQSIP::kSuccess);
        tag = Param(Header(transport.sent.back().text, "To"), "tag");
        auto ack = Receive(PeerRequest("ACK", 1, ""));
        EXPECT_EQ(set->RequestAck(id, ack.get()), NQSIP::kSuccess);
        EXPECT_EQ(set->GetSessionContext(id)->mLineState, LINESTATE_CONNECTED);
        Events();
        return id;
    }

    // A line reserved for requests through the proxy.
    int Reserve()
    {
        set->SetDefaultProxy("example.com", "sip:proxy.example.com:5062");
        transport.names["proxy.example.com"] = "10.0.0.1";
        int id = -1;
        EXPECT_EQ(set->Reserve(id, nullptr, "Alice"), NQSIP::kSuccess);
        return id;
    }

    // An outgoing call through the proxy, answered with audio.
    int ConnectOutgoing()
    {
        const int id = Reserve();
        AudioOffer offer;
        EXPECT_EQ(set->NewOutgoingCall(id, "bob", &offer.media, 1, nullptr, 0, -1, nullptr, nullptr, nullptr, 0, 0,
                                       false, false, nullptr, false, false),
                  NQSIP::kSuccess);
        Respond(id, 200, "OK", Sdp("42", ""), "Contact: <sip:bob@10.0.0.9:5064>\n");
        EXPECT_EQ(set->GetSessionContext(id)->mLineState, LINESTATE_CONNECTED);
        Events();
        return id;
    }

    // A request of the peer inside the incoming call's dialog.
    std::string PeerRequest(const std::string& method, int cseq, const std::string& body,
                            const std::string& extra = "", const std::string& contentType = "application/sdp")
    {
        std::string t = method + " sip:alice@10.0.0.5:5070 SIP/2.0\n"
                                 "Via: SIP/2.0/UDP 10.0.0.9:5060;branch=z9hG4bK" + method + std::to_string(cseq) + "\n"
                                 "From: \"Bob\" <sip:bob@example.com>;tag=bob1\n"
                                 "To: <sip:alice@example.com>;tag=" + tag + "\n"
                                 "Call-ID: call-1@10.0.0.9\n"
                                 "CSeq: " + std::to_string(cseq) + " " + method + "\n"
                                 "Contact: <sip:bob@10.0.0.9:5060>\n" + extra;
        if (!body.empty())
            t += "Content-Type: " + contentType + "\n";
        return t + "Content-Length: " + std::to_string(Crlf(body).size()) + "\n\n" + body;
    }

    // The peer's response to the last INVITE this side sent.
    void Respond(int lineId, int code, const std::string& reason, const std::string& body = "",
                 const std::string& extra = "")
    {
        auto r = Receive(Reply(LastMethod("INVITE"), code, reason, "bobtag", extra, body));
        ASSERT_TRUE(r);
        set->InviteResponse(r.get(), lineId, code, reason.c_str());
    }

    std::string LastSent() { return transport.sent.empty() ? "" : transport.sent.back().text; }
    // The last request of that method this side sent, empty when none.
    std::string LastMethod(const std::string& method)
    {
        for (auto it = transport.sent.rbegin(); it != transport.sent.rend(); ++it)
            if (FirstLine(it->text).rfind(method + " ", 0) == 0)
                return it->text;
        return "";
    }
    CSessionContext* Line(int id) { return set->GetSessionContext(id); }

    // Runs the back-off timer of the line as the line manager would when it expires.
    void ExpireBackOff(int id)
    {
        STimeoutContext* context = Line(id)->mTimeoutContext;
        ASSERT_NE(context, nullptr);
        CancelTimeoutEvent(context->timerId);
        set->ReinviteRequestPendingTimeoutExpired(context);
        delete context;
    }

    std::string tag;
};

} // namespace nqsiptest
