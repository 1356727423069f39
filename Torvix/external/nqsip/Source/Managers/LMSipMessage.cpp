/*
 * Holds one SIP message through the stack's handle and offers getters and setters over its
 * headers, digest credentials, routes and bodies. A message to send starts in CreateRequest or
 * CreateResponse, which release what was held and allocate anew; the setters then fill the held
 * message and do nothing, or report failure, when there is none. Received bytes go through
 * ParseSipBuffer, which cuts them into messages with Frame, keeps an incomplete stream fragment in
 * the object between reads, and hands each whole message to one decoder shared by the process. For
 * authentication, GetAuthInfoFromChallenge must first accept a challenge into an sAuthenticate
 * record; SetAuthenticateInfo then answers from that record.
 */
#include "external/nqsip/Source/Managers/LMSipMessage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <vector>
#include <strings.h>

#include "com/kelvane/sip/builder/Builder.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/message/Bodies.h"
#include "com/kelvane/sip/message/Content.h"
#include "com/kelvane/sip/parser/Parser.h"
#include "com/kelvane/sip/message/MIMEContent.h"
#include "com/kelvane/sip/parser/Parser.h"
#include "com/kelvane/sip/sdp/SessionDescription.h"
#include "core/Address.h"
#include "core/Logger.h"
#include "external/nqsip/Source/Digest/digcalc.h"
#include "external/nqsip/Source/Digest/md5c.h"
#include "external/nqsip/Source/Managers/LMControllerAuth.h"
#include "external/nqsip/Source/Utilities/GenericManager.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"

namespace kv = com::kelvane::sip;

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// Transport codes as callers pass them in addresses and receive contexts. The same numbers stand
// as plain literals in GetURLFromHeader and ScanBuffer, so a change here has to be made there too.
constexpr int kTransportUdp = 414;
constexpr int kTransportTcp = 313;
constexpr int kTransportTls = 515;

// Reads a string that may have no buffer as "". The pointer is the one GetBuf returns, not a copy,
// so take it again after the string has been changed.
const char* Text(const NQSIP::CStr& s) { return s.GetBuf() ? s.GetBuf() : ""; }

// Lets getters pass on a null from the stack: the target then becomes empty instead of keeping its
// earlier value.
void CopyText(NQSIP::CStr& to, const char* from) { to.Copy(from ? from : ""); }

// A URI carries bytes beyond ASCII (a UTF-8 user part) only escaped. In a name-addr only the
// part between the angle brackets is a URI: a display name keeps its UTF-8.
std::string EscapeBeyondAscii(const char* text)
{
    std::string escaped;
    if (text == nullptr)
        return escaped;
    // Without a '<' the whole text counts as URI. With a '<' but no '>' after it, everything
    // behind the '<' does.
    const char* open = std::strchr(text, '<');
    const char* close = open ? std::strchr(open, '>') : nullptr;
    for (const char* p = text; *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const bool inUri = open == nullptr || (p > open && (close == nullptr || p < close));
        // ASCII passes unchanged, '%' included, so a URI that already holds escapes is not escaped
        // a second time.
        if (c < 0x80 || !inUri) {
            escaped += static_cast<char>(c);
        } else {
            // Three characters and the terminator. A two-byte UTF-8 letter with the bytes C3 A9
            // comes out as "%C3%A9".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            escaped += hex;
        }
    }
    return escaped;
}

// Pairs a method's token on the wire with the stack's enum value.
struct MethodName {
    const char* name;
    kv::Method::Type type;
};
// The methods this class can create a request for. GetKVSMethod searches the table from the top,
// and a name that is not in it makes every CreateRequest overload fail.
const MethodName kMethods[] = {
    {"INVITE", kv::Method::INVITE},       {"ACK", kv::Method::ACK},         {"OPTIONS", kv::Method::OPTIONS},
    {"BYE", kv::Method::BYE},             {"REGISTER", kv::Method::REGISTER}, {"CANCEL", kv::Method::CANCEL},
    {"SUBSCRIBE", kv::Method::SUBSCRIBE}, {"NOTIFY", kv::Method::NOTIFY}, {"MESSAGE", kv::Method::MESSAGE},
    {"REFER", kv::Method::REFER},         {"INFO", kv::Method::INFO},       {"PRACK", kv::Method::PRACK},
    {"PUBLISH", kv::Method::PUBLISH},     {"UPDATE", kv::Method::UPDATE},
};

} // namespace

CSipMessage::CSipMessage() = default;

// Takes over the handle, which must come from new, because FreeMessage deletes it.
CSipMessage::CSipMessage(kv::Message* message) : mSipMessage(message) {}

CSipMessage::~CSipMessage() {
    FreeMessage(mSipMessage);
    mSipMessage = nullptr;
    FreeReassembly();
}

// Drops the held stream fragment together with its scan state. The two belong together: the scan's
// positions are offsets into that buffer and mean nothing once it is gone. Works as well when
// nothing is held.
void CSipMessage::FreeReassembly() {
    delete[] mReassemblyBuffer;
    mReassemblyBuffer = nullptr;
    mReassemblyLength = 0;
    mReassemblyCapacity = 0;
    mFrameScan = sFrameScan{};
}

// Delete() is a call on the handle, so it has to come before the handle object itself is deleted.
// Null is accepted.
void CSipMessage::FreeMessage(kv::Message* message) {
    if (!message) return;
    message->Delete();
    delete message;
}

// Lends the message behind the handle without giving up ownership. The pointer must not be used
// after SetSipMessage, which frees the old handle. Null means no handle is held, and callers test
// for it.
kv::_Message* CSipMessage::GetSipMessage() const {
    return mSipMessage ? mSipMessage->get() : nullptr;
}

// Takes ownership of the new handle and frees the old one. Setting the handle already held must
// return early, or the message would be freed and then kept. Null empties the object.
void CSipMessage::SetSipMessage(kv::Message* message) {
    if (message == mSipMessage) return;
    FreeMessage(mSipMessage);
    mSipMessage = message;
}

// Remembers where the last bytes came from; ScanBuffer reads the transport from here. A null
// address resets the record to its defaults.
void CSipMessage::SetReceiveContext(const sLMTranspAddr* addr) {
    if (!addr) {
        mReceiveContext = sLMTranspAddr{};
        return;
    }
    mReceiveContext.connection = addr->connection;
    mReceiveContext.port = addr->port;
    mReceiveContext.transport = addr->transport;
    // The length stops one byte short of the array, and the target is zeroed before the copy, so
    // the stored address stays terminated even when the source fills its whole array.
    size_t n = strnlen(addr->addr, sizeof addr->addr - 1);
    std::memset(mReceiveContext.addr, 0, sizeof mReceiveContext.addr);
    std::memcpy(mReceiveContext.addr, addr->addr, n);
}

// The held message is replaced only after the new one exists; on failure the old one stays and 0
// is returned. The local handle ends with this call, so a copy on the heap is what the object
// keeps.
int CSipMessage::AllocateSipMessage() {
    kv::Message created = kv::Message::Create(20480, 77);
    if (created.isNull()) {
        Log().ErrorSB(kNQSIPLogCategory, "AllocateSipMessage: cannot create SipMessage\n");
        return 0;
    }
    SetSipMessage(new kv::Message(created));
    return 1;
}

// Copies the message and its contexts from another object. With no source message nothing changes
// here; when the stack cannot clone, this object ends up with no message, and its contexts stay as
// they were.
void CSipMessage::CloneCSipMessage(CSipMessage* other) {
    if (!other || other == this) return;
    kv::_Message* source = other->GetSipMessage();
    if (!source) return;
    kv::_Message* copy = source->clone();
    if (!copy) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CloneCSipMessage:\t\t\t\t\t\tUnable to Clone\n");
        SetSipMessage(nullptr);
        return;
    }
    // The clone arrives with one reference; the handle takes its own, so drop the first.
    SetSipMessage(new kv::Message(copy));
    copy->Free();
    mTransactionContext = other->mTransactionContext;
    mReceiveContext = other->mReceiveContext;
}

// The comparison is exact because SIP method names are case-sensitive: "invite" gives UNKNOWN, as
// null does.
kv::Method::Type CSipMessage::GetKVSMethod(const char* methodName) {
    if (methodName)
        for (const MethodName& m : kMethods)
            if (std::strcmp(m.name, methodName) == 0) return m.type;
    Log().ErrorSB(kNQSIPLogCategory, "GetKVSMethod: unknown method <%s>\n", methodName ? methodName : "");
    return kv::Method::UNKNOWN;
}

bool CSipMessage::IsMessageRequest() const {
    kv::_Message* m = GetSipMessage();
    return m && m->isRequest();
}

bool CSipMessage::IsMessageResponse() const {
    kv::_Message* m = GetSipMessage();
    return m && m->isResponse();
}

// Returns null without a message, so the result needs a test before use; GetMethodNameFromCSeqHdr
// returns the text "UNKNOWN" instead.
const char* CSipMessage::GetMethodNameFromRequestLine() const {
    kv::_Message* m = GetSipMessage();
    if (!m) return nullptr;
    return m->getMethodName();
}

// A response has no method in its first line, but its CSeq repeats the method of the request it
// answers, so this one works for both kinds of message.
const char* CSipMessage::GetMethodNameFromCSeqHdr() const {
    kv::_Message* m = GetSipMessage();
    kv::CSeqHeader* cseq = m ? m->getCSeqHeader(0) : nullptr;
    if (!cseq) return "UNKNOWN";
    return cseq->getMethod().toString();
}

// The code is given both through the reference and as the result, and is 0 without a message. Only
// the low 16 bits are used, as SetStatLine writes them.
int CSipMessage::GetResponseCode(int& code) const {
    kv::_Message* m = GetSipMessage();
    code = m ? (int)(m->getStatusCode() & 0xffff) : 0;
    return code;
}

void CSipMessage::GetResponseReason(NQSIP::CStr& reason) const {
    kv::_Message* m = GetSipMessage();
    CopyText(reason, m ? m->getReasonPhrase().toString() : nullptr);
}

// Writes the first line of a response from its fields. Version 2, status 404 and the phrase "Not
// Found" give "SIP/2.0 404 Not Found"; the ".0" is fixed text, since the stack's version is one
// whole number.
bool CSipMessage::GetResponseStatusLine(NQSIP::CStr& line) const {
    line.Copy("");
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetResponseStatusLine:\t\t\t\t\t\tno Sipmessage\n");
        return false;
    }
    line.Append("SIP/");
    line.AppendInt((int)m->getVersion());
    line.Append(".0 ");
    line.AppendInt((int)(m->getStatusCode() & 0xffff));
    line.Append(" ");
    line.Append(m->getReasonPhrase().toString() ? m->getReasonPhrase().toString() : "");
    return true;
}

void CSipMessage::GetCallHandle(NQSIP::CStr& callId) const {
    kv::_Message* m = GetSipMessage();
    kv::CallIdHeader* h = m ? m->getCallIdHeader(0) : nullptr;
    CopyText(callId, h ? h->getCallId().toString() : nullptr);
}

// A URI that is blank or does not parse leaves the earlier request URI in place. The method
// returns nothing, so a caller such as CreateRequest does not learn of the refusal; only the log
// shows it.
void CSipMessage::SetRequestURI(const char* uri) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(uri)) return;
    kv::URI parsed(m->getStore());
    if (!parsed.setURI(EscapeBeyondAscii(uri).c_str())) {
        Log().ErrorSB(kNQSIPLogCategory, "SetRequestURI: cannot parse <%s>\n", uri);
        return;
    }
    m->setRequestURI(&parsed);
}

// Reuses the first Call-ID header if there is one, so calling this twice replaces the value and
// adds no second header. A blank id is ignored.
void CSipMessage::SetCallId(const char* callId) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(callId)) return;
    kv::CallIdHeader* h = m->getCallIdHeader(0);
    if (!h) h = m->createCallIdHeader();
    if (h) h->setCallId(callId);
}

// Sets number and method together. In a request the method must be that of the request line, which
// is why the CreateRequest overloads pass the same type to setMethod and to this call.
int CSipMessage::SetCSeqHdr(unsigned int number, kv::Method::Type method) {
    kv::_Message* m = GetSipMessage();
    kv::CSeqHeader* h = m ? m->getCSeqHeader(0) : nullptr;
    if (m && !h) h = m->createCSeqHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "SetCSeqHdr: cannot create CSeq header\n");
        return 0;
    }
    h->setSequenceNumber(number);
    h->setMethod(kv::Method(method));
    return 1;
}

// Three cases share the int: -1 for no message, 0 for a message without CSeq, otherwise the
// number. A CSeq of 0 therefore looks the same as a missing header.
int CSipMessage::GetCSeqNum() const {
    kv::_Message* m = GetSipMessage();
    if (!m) return -1;
    kv::CSeqHeader* h = m->getCSeqHeader(0);
    return h ? (int)h->getSequenceNumber() : 0;
}

// Changes the number alone. If the header has to be created here, no method is set on it;
// SetCSeqHdr sets both.
int CSipMessage::SetCSeqNum(int number) {
    kv::_Message* m = GetSipMessage();
    if (!m) return -1;
    kv::CSeqHeader* h = m->getCSeqHeader(0);
    if (!h) h = m->createCSeqHeader();
    if (!h) return 0;
    // The step through unsigned int keeps a negative value to 32 bits: -1 becomes 4294967295 and
    // is not sign-extended where unsigned long is wider.
    h->setSequenceNumber((unsigned long)(unsigned int)number);
    return 1;
}

int CSipMessage::SetMaxForwardsHdr(unsigned int hops) {
    kv::_Message* m = GetSipMessage();
    kv::MaxForwardsHeader* h = m ? m->getMaxForwardsHeader(0) : nullptr;
    if (m && !h) h = m->createMaxForwardsHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "SetMaxForwardsHdr: cannot create MaxForwards header\n");
        return 0;
    }
    h->setMaxForwards(hops);
    return 1;
}

// Adds a new Via on each call and moves it to the top, where the sender's own Via belongs; earlier
// ones move down. The index is only checked for being negative. A transport code that is neither
// TCP nor TLS is written as UDP.
void CSipMessage::SetViaInfo(int index, const char* host, int port, int transport) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || NQSIP::IsBlank(host)) return;
    kv::ViaHeader* via = m->createViaHeader();
    if (!via) {
        Log().ErrorSB(kNQSIPLogCategory, "SetViaInfo: cannot create Via header\n");
        return;
    }
    via->makeFirst();
    kv::Transport t = transport == kTransportTcp   ? kv::Transport::TCP
                      : transport == kTransportTls ? kv::Transport::TLS
                                                   : kv::Transport::UDP;
    kv::NetAddress sentBy(host, port, t, m->getStore());
    via->setSentBy(sentBy);
}

// Without a Via at the index the host is emptied, but port and transport keep the caller's values,
// so a caller tells failure by the empty host.
void CSipMessage::GetViaInfo(int index, NQSIP::CStr& host, int& port, int& transport) const {
    host.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ViaHeader* via = (m && index >= 0) ? m->getViaHeader(index) : nullptr;
    if (!via) return;
    CopyText(host, via->getHost().toString());
    kv::Transport t = via->getTransport();
    transport = t == kv::Transport::TCP ? kTransportTcp : t == kv::Transport::TLS ? kTransportTls : kTransportUdp;
    port = (int)via->getPort();
    // Port 0 stands for a Via that names none, and the default depends on the transport, so the
    // transport has to be set first: 5061 for TLS, 5060 otherwise.
    if (port == 0) port = transport == kTransportTls ? 5061 : 5060;
}

int CSipMessage::SetViaParam(int index, const char* name, const char* value) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || NQSIP::IsBlank(name)) return 0;
    kv::ViaHeader* via = m->getViaHeader(0);
    if (!via) return 0;
    Log().DebugSB(kNQSIPLogCategory, "SetViaParam(): Setting Via Param %s.\n", name);
    // These three names have setters of their own in the stack. Any other name is stored as a
    // general parameter, built in the message's store. Each comma expression calls the setter and
    // then returns 1.
    if (std::strcmp(name, "received") == 0) return via->setReceived(value), 1;
    if (std::strcmp(name, "branch") == 0) return via->setBranch(value), 1;
    if (std::strcmp(name, "reaction") == 0) return via->setReaction(value), 1;
    via->setParameter(name, value, m->getStore());
    return 1;
}

void CSipMessage::GetViaParam(int index, const char* name, NQSIP::CStr& value) const {
    value.Copy("");
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || NQSIP::IsBlank(name)) return;
    kv::ViaHeader* via = m->getViaHeader(index);
    if (!via) return;
    Log().DebugSB(kNQSIPLogCategory, "GetViaParam(): Via Param %s.\n", name);
    // The branch has its own getter; other names are looked up in the parameter list. A parameter
    // without a value gives the same empty text as a missing one.
    if (std::strcmp(name, "branch") == 0)
        CopyText(value, via->getBranch().toString());
    else
        CopyText(value, via->getParameter(name).toString());
}

// The index is checked on both sides. Negative values must not get through: -1 is what
// RemoveContactInfo and RemoveRouteInfo pass to removeHeader to clear a header type.
void CSipMessage::RemoveViaHeader(int index) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || index >= m->getHeaderCount(kv::Header::VIA)) return;
    m->removeHeader(kv::Header::VIA, index);
}

// The result tells whether there is a From header, not whether it has a tag: 1 with an empty tag
// is an untagged header, 0 is no header.
int CSipMessage::GetTagFromFromHeader(NQSIP::CStr& tag) const {
    tag.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::FromHeader* h = m ? m->getFromHeader(0) : nullptr;
    if (!h) return 0;
    CopyText(tag, h->getTag().toString());
    return 1;
}

int CSipMessage::GetTagFromToHeader(NQSIP::CStr& tag) const {
    tag.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ToHeader* h = m ? m->getToHeader(0) : nullptr;
    if (!h) return 0;
    CopyText(tag, h->getTag().toString());
    return 1;
}

// ---- checks of received messages ----

int32_t CSipMessage::CheckContentLengthHeader() const {
    // The checks in this group answer 1 for passed and 0 for failed, and a message without the
    // header fails. CheckReceivedRequest relies on this one failing first when there is no
    // message.
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CheckContentLengthHeader: \t\t\t\t\t\tNo mSipMessage\n");
        return 0;
    }
    kv::ContentLengthHeader* h = m->getContentLengthHeader(0);
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage:CheckContentLengthHeader: \t\t\t\t\t\tNo Content Length header\n");
        return 0;
    }
    // Lengths from 0 to 2147483646 pass, so the value fits the int lengths that the body methods
    // use.
    long length = h->getContentLength();
    return (length >= 0 && length < 2147483647L) ? 1 : 0;
}

// Looks only at the topmost Via, the one the last sender added. Transports other than UDP, TCP and
// TLS fail.
int32_t CSipMessage::ViaHeaderProtocolCheck() const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:ViaHeaderProtocolCheck: \t\t\t\t\t\tNo mSipMessage\n");
        return 0;
    }
    kv::ViaHeader* via = m->getViaHeader(0);
    if (!via) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:ViaHeaderProtocolCheck: \t\t\t\t\t\tNo Via header\n");
        return 0;
    }
    kv::Transport t = via->getTransport();
    return (t == kv::Transport::UDP || t == kv::Transport::TCP || t == kv::Transport::TLS) ? 1 : 0;
}

// Only the host of the topmost Via is examined; its port is not. A missing host is passed on as an
// empty string for ValidateSentByHeader to judge.
int32_t CSipMessage::CheckSentByHeaderField() const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::ViaHeader* via = m->getViaHeader(0);
    if (!via) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CheckSentByHeaderField: \t\t\t\t\t\tNo Via header\n");
        return 0;
    }
    const char* host = via->getHost().toString();
    return ValidateSentByHeader(host ? host : "") ? 1 : 0;
}

// Serves From and To only: another header type leaves the URI unset and fails. Every scheme but
// tel passes at once.
int32_t CSipMessage::CheckUriSchemaInHeader(eLMHeaderType type) const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::URI* uri = nullptr;
    if (type == LMHDR_FROM) {
        kv::FromHeader* h = m->getFromHeader(0);
        uri = h ? h->getAddress() : nullptr;
    } else if (type == LMHDR_TO) {
        kv::ToHeader* h = m->getToHeader(0);
        uri = h ? h->getAddress() : nullptr;
    }
    if (!uri) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CheckUriSchemaInHeader: \t\t\t\t\t\tNo header\n");
        return 0;
    }
    kv::Scheme scheme = uri->getSchemeType();
    if (scheme != kv::Scheme::TEL) return 1;
    // A tel URI passes only when it carries a SIP URI inside it.
    char text[257] = {0};
    uri->toString(text, sizeof text);
    return (std::strstr(text, "sip:") || std::strstr(text, "sips:")) ? 1 : 0;
}

// Fails both for a missing header and for a count of 0, when the request may not be passed on
// further.
int32_t CSipMessage::CheckMaxForwardValue() const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::MaxForwardsHeader* h = m->getMaxForwardsHeader(0);
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CheckMaxForwardValue: \t\t\t\t\t\tNo MaxForward header\n");
        return 0;
    }
    return h->getMaxForwards() != 0 ? 1 : 0;
}

// Compares the whole-number version that GetResponseStatusLine prints in front of ".0": 2 stands
// for SIP/2.0.
int32_t CSipMessage::CheckVersionInRequestLine() const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    return m->getVersion() == 2 ? 1 : 0;
}

// Runs the checks in a fixed order and stops at the first that fails, so the order decides which
// answer the sender gets. Returns 0 when all pass, 1 when the request is to be answered with
// statusCode and reason, and -1 when a failed ACK gets no answer. The reason points to a string
// literal and needs no freeing.
int CSipMessage::CheckReceivedRequest(int& statusCode, const char*& reason) const {
    statusCode = 0;
    reason = nullptr;
    kv::_Message* m = GetSipMessage();
    bool isAck = m && m->getMethod() == kv::Method::ACK;
    // An ACK never gets a response, whichever check it fails.
    auto answer = [&](int code, const char* text, bool) {
        statusCode = code;
        reason = text;
        return isAck ? -1 : 1;
    };
    // This check has to stay first: it also fails when there is no message, so the later
    // m->getMethod() is reached only with one.
    if (!CheckContentLengthHeader()) return answer(400, "Bad Request (Invalid Content Length)", true);
    kv::ViaHeader* via = m ? m->getViaHeader(0) : nullptr;
    const char* branch = via ? via->getBranch().toString() : nullptr;
    // The branch is tested before the two Via checks. Any of the three gives the same 400 answer,
    // since they all concern the topmost Via.
    if (NQSIP::IsBlank(branch) || !ViaHeaderProtocolCheck() || !CheckSentByHeaderField())
        return answer(400, "Bad Request (Invalid Via Header)", true);
    if (!CheckUriSchemaInHeader(LMHDR_FROM) || !CheckUriSchemaInHeader(LMHDR_TO))
        return answer(416, "Unsupported URI Scheme", true);
    kv::Method::Type method = m->getMethod();
    // ACK, CANCEL and BYE are let through without looking at their hop count; other methods with a
    // count of 0 or none at all are answered with 483.
    if (method != kv::Method::ACK && method != kv::Method::CANCEL && method != kv::Method::BYE &&
        !CheckMaxForwardValue())
        return answer(483, "Too many hops", false);
    if (!CheckVersionInRequestLine()) return answer(400, "Bad Request (Invalid SIP protocol version)", false);
    return 0;
}

// ---- digest authentication ----

namespace {

// One qop of a challenge's list that we answer: "auth" only (the body is not hashed).
bool PickQop(const char* list, NQSIP::CStr& chosen) {
    chosen.Copy("");
    // No list at all is a success with an empty choice: the challenge asks for the older form of
    // answer, and SetAuthenticateInfo then leaves out qop, cnonce and count. A list without "auth"
    // is a failure instead.
    if (NQSIP::IsBlank(list)) return true;
    std::string all(list);
    size_t start = 0;
    while (start <= all.size()) {
        size_t comma = all.find(',', start);
        std::string token = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // The list may still carry its outer quotes, so they are trimmed along with blanks.
        // "auth-int, auth" in quotes splits into "auth-int and auth" with a stray quote on either
        // side; trimming gives auth-int, which is passed over, and auth, which is chosen.
        size_t b = token.find_first_not_of(" \t\"");
        size_t e = token.find_last_not_of(" \t\"");
        token = b == std::string::npos ? std::string() : token.substr(b, e - b + 1);
        if (strcasecmp(token.c_str(), "auth") == 0) {
            chosen.Copy("auth");
            return true;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}

// Eight random bytes become 16 hex digits. There is no weaker source to fall back on: without
// random bytes the challenge is refused.
bool FreshCNonce(NQSIP::CStr& cnonce) {
    uint8_t bytes[8];
    if (!NQSIP::RandomBytes(bytes, sizeof bytes)) return false;
    char hex[2 * sizeof bytes + 1];
    // Each write puts down two digits and a terminator that the next write covers. The last
    // terminator lands on hex[16], the array's final byte.
    for (size_t i = 0; i < sizeof bytes; ++i) std::snprintf(hex + 2 * i, 3, "%02x", bytes[i]);
    cnonce.Copy(hex);
    return true;
}

} // namespace

// Checks a 401 or 407 challenge and, if it can be answered, fills the record for
// SetAuthenticateInfo. All tests and the cnonce come before the first write to the record, so a
// refused challenge leaves the earlier state untouched. Keep new checks above that point.
int CSipMessage::GetAuthInfoFromChallenge(sAuthenticate* auth, bool fromWWW) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge No mSipMessage\n");
        return 0;
    }
    if (!auth) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge NULL AuthInfo passed\n");
        return 0;
    }
    kv::AuthenticationHeader* h = nullptr;
    if (fromWWW)
        h = m->getWWWAuthenticateHeader(0);
    else
        h = m->getProxyAuthenticateHeader(0);
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, fromWWW ? "CSIPMESSAGE::GetAuthInfoFromChallenge No WWWAuthenticate header\n"
                                                 : "CSIPMESSAGE::GetAuthInfoFromChallenge No ProxyAuthenticate header\n");
        return 0;
    }
    const char* realm = h->getRealm().toString();
    const char* nonce = h->getNonce().toString();
    // A nonce is needed for any answer, and SetAuthenticateInfo takes a blank nonce in the record
    // to mean that no challenge was accepted.
    if (!h->isDigest() || NQSIP::IsBlank(nonce)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge not a digest challenge\n");
        return 0;
    }
    // Credentials go only to the realm this line set was given.
    if (!NQSIP::IsBlank(auth->expectedRealm.GetBuf()) &&
        std::strcmp(realm ? realm : "", Text(auth->expectedRealm)) != 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge refused realm <%s>\n",
                      realm ? realm : "");
        return 0;
    }
    const char* algorithm = h->getAlgorithm().toString();
    // MD5 is what digest assumes when the challenge names no algorithm. The name is matched
    // without regard to case and stored in the spelling used here, which DigestCalcHA1 receives.
    const char* useAlgorithm = "MD5";
    if (!NQSIP::IsBlank(algorithm)) {
        if (strcasecmp(algorithm, "MD5") == 0)
            useAlgorithm = "MD5";
        else if (strcasecmp(algorithm, "MD5-sess") == 0)
            useAlgorithm = "MD5-sess";
        else {
            Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge unsupported algorithm <%s>\n",
                          algorithm);
            return 0;
        }
    }
    NQSIP::CStr qop;
    if (!PickQop(h->getQop().toString(), qop)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge no supported qop in <%s>\n",
                      h->getQop().toString());
        return 0;
    }
    // A stale challenge says that only the nonce had run out, so the same password may be tried
    // again. The limit stops an endless exchange with a server that calls every answer stale.
    bool stale = h->getStale();
    if (stale && auth->staleRetries >= kMaxStaleRetries) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge too many stale challenges\n");
        return 0;
    }
    NQSIP::CStr cnonce;
    if (!FreshCNonce(cnonce)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSIPMESSAGE::GetAuthInfoFromChallenge no random source\n");
        return 0;
    }
    // Stale challenges in a row add up, while one that is not stale starts the count at zero
    // again.
    auth->staleRetries = stale ? auth->staleRetries + 1 : 0;
    // The nonce count is kept per nonce: a new nonce starts again from 1.
    if (std::strcmp(Text(auth->nonce), nonce) != 0) auth->nonceCount = 0;
    auth->fromWWWAuthenticate = fromWWW ? 1 : 0;
    CopyText(auth->realm, realm);
    auth->qop = qop;
    // Must stay below the comparison above it, which needs the nonce of the previous challenge to
    // tell whether this one is new.
    CopyText(auth->nonce, nonce);
    CopyText(auth->opaque, h->getOpaque().toString());
    auth->stale.Copy(stale ? "true" : "");
    auth->cnonce = cnonce;
    auth->algorithm.Copy(useAlgorithm);
    // Remembers whether the algorithm was named or assumed; SetAuthenticateInfo sends the
    // parameter back only when it was named.
    auth->algorithmGiven = NQSIP::IsBlank(algorithm) ? 0 : 1;
    return 1;
}

// Asks whether the request already carries credentials, in Authorization or Proxy-Authorization.
// It does not look at the challenge headers.
bool CSipMessage::IncludesAuthenticateHeader(bool fromWWW) const {
    kv::_Message* m = GetSipMessage();
    if (!m) return false;
    return fromWWW ? m->getAuthorizationHeader(0) != nullptr : m->getProxyAuthorizationHeader(0) != nullptr;
}

// Computes the digest answer for the accepted challenge and writes it into the held request. The
// record is updated as well: the user name, digest URI, count and response stay in it. The
// password is used for the computation only and is not stored in the record.
void CSipMessage::SetAuthenticateInfo(sAuthenticate* auth, const char* digestUri, const char* userName,
                                      const char* password, const char* method) {
    kv::_Message* m = GetSipMessage();
    if (!m || !auth) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetAuthenticateInfo no message or record\n");
        return;
    }
    if (NQSIP::IsBlank(auth->nonce.GetBuf())) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetAuthenticateInfo no challenge accepted\n");
        return;
    }
    CopyText(auth->digestUri, digestUri);
    const char* user = userName ? userName : "";
    // Only the scheme is cut off, so "sip:1001" becomes "1001" while a domain part, if given,
    // stays in the user name.
    if (std::strncmp(user, "sip:", 4) == 0) user += 4;
    auth->userName.Copy(user);

    // Counted up before use, so the first answer to a new nonce carries 1, written "00000001", and
    // the next one "00000002". Servers expect a higher count with each use of a nonce, so every
    // call uses one up, whether or not the request is sent.
    ++auth->nonceCount;
    // Eight hex digits and the terminator: a 32-bit count fills them exactly at most.
    char ncText[9];
    std::snprintf(ncText, sizeof ncText, "%08x", (unsigned)auth->nonceCount);
    auth->nonceCountText.Copy(ncText);

    bool withQop = !NQSIP::IsBlank(auth->qop.GetBuf());
    HASHHEX ha1;
    HASHHEX response;
    HASHHEX entity;
    // The hash of the body matters only for auth-int, which PickQop never chooses, so the field is
    // just filled with '0' characters.
    std::memset(entity, '0', HASHHEXLEN);
    entity[HASHHEXLEN] = '\0';
    DigestCalcHA1(Text(auth->algorithm), Text(auth->userName), Text(auth->realm), password ? password : "",
                  Text(auth->nonce), Text(auth->cnonce), ha1);
    DigestCalcResponse(ha1, Text(auth->nonce), Text(auth->nonceCountText), Text(auth->cnonce),
                       withQop ? Text(auth->qop) : nullptr, method ? method : "", Text(auth->digestUri), entity,
                       response);
    std::memset(ha1, 0, sizeof ha1);
    auth->response.Copy(response);

    Log().DebugSB(kNQSIPLogCategory, "CSipMessage::SetAuthenticateInfo:\n");
    Log().DebugSB(kNQSIPLogCategory, "user = %s\n", Text(auth->userName));
    // The response proves the password for this nonce: named, never shown.
    Log().DebugSB(kNQSIPLogCategory, "response = ***content not displayed for security purposes***\n");
    Log().DebugSB(kNQSIPLogCategory, "realm = %s\n", Text(auth->realm));
    Log().DebugSB(kNQSIPLogCategory, "uri = %s\n", Text(auth->digestUri));
    Log().DebugSB(kNQSIPLogCategory, "algorithm = %s\n", Text(auth->algorithm));
    Log().DebugSB(kNQSIPLogCategory, "qop = %s\n", Text(auth->qop));
    Log().DebugSB(kNQSIPLogCategory, "nonce = %s\n", Text(auth->nonce));
    Log().DebugSB(kNQSIPLogCategory, "cnonce = %s\n", Text(auth->cnonce));

    kv::AuthenticationHeader* h = nullptr;
    // A 401 is answered in Authorization and a 407 in Proxy-Authorization. A header already there
    // is written over, so a retry does not leave the rejected credentials beside the new ones.
    if (auth->fromWWWAuthenticate) {
        h = m->getAuthorizationHeader(0);
        if (!h) h = m->createAuthorizationHeader();
    } else {
        h = m->getProxyAuthorizationHeader(0);
        if (!h) h = m->createProxyAuthorizationHeader();
    }
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::SetAuthenticateInfo \t\t\t\t\t\t\t\t\tcannot create Authorization Header\n");
        return;
    }
    h->setIsDigest(1);
    h->setScheme("Digest");
    h->setUsername(Text(auth->userName));
    h->setRealm(Text(auth->realm));
    h->setNonce(Text(auth->nonce));
    h->setResponse(Text(auth->response));
    // Built from the same digestUri that went into the hash, because the server computes its own
    // hash from the value it finds in this header.
    kv::URI uri(m->getStore());
    uri.setURI(Text(auth->digestUri));
    h->setURI(uri);
    // Parameters the challenge did not have are not invented: the algorithm is repeated only if it
    // was named, and the opaque value only if there was one.
    if (auth->algorithmGiven) h->setAlgorithm(Text(auth->algorithm));
    if (!NQSIP::IsBlank(auth->opaque.GetBuf())) h->setOpaque(Text(auth->opaque));
    // cnonce, qop and count go together and only when the challenge offered a qop. They must match
    // what was hashed above, which used the same withQop decision.
    if (withQop) {
        h->setCNonce(Text(auth->cnonce));
        h->setQop(Text(auth->qop));
        h->setNonceCount(auth->nonceCount);
    }
}

// The receiving side of digest: copies the fields of an Authorization header into plain strings.
// Nothing is verified here, and Proxy-Authorization is not looked at. The result is reset first,
// so false leaves it at its defaults.
bool CSipMessage::GetDigestCredentials(sDigestCredentials& out) const {
    out = sDigestCredentials();
    kv::_Message* m = GetSipMessage();
    kv::AuthenticationHeader* h = m ? m->getAuthorizationHeader(0) : nullptr;
    if (!h) return false;
    auto text = [](const kv::string8& value) { return std::string(value.toString() ? value.toString() : ""); };
    out.scheme = h->isDigest() ? "Digest" : text(h->getScheme());
    out.userName = text(h->getUsername());
    out.realm = text(h->getRealm());
    out.nonce = text(h->getNonce());
    out.response = text(h->getResponse());
    out.algorithm = text(h->getAlgorithm());
    out.qop = text(h->getQop());
    out.cnonce = text(h->getCNonce());
    out.nonceCount = (uint32_t)h->getNonceCount();
    // The URI stays empty if it is not valid or if the stack cannot write it into the buffer.
    if (h->getURI().isValid()) {
        char uri[1024];
        if (h->getURI().toString(uri, sizeof uri)) out.uri = uri;
    }
    // Quoted values are taken without their quotes.
    for (std::string* v : {&out.qop, &out.algorithm})
        if (v->size() >= 2 && v->front() == '"' && v->back() == '"') *v = v->substr(1, v->size() - 2);
    return true;
}

// Puts a WWW-Authenticate header on a response this side sends. It adds a header on every call,
// and offers MD5 with qop auth only, which is also what GetAuthInfoFromChallenge can answer.
bool CSipMessage::SetDigestChallenge(const char* realm, const char* nonce, bool stale) {
    kv::_Message* m = GetSipMessage();
    kv::AuthenticationHeader* h = m ? m->createWWWAuthenticateHeader() : nullptr;
    if (!h) return false;
    h->setIsDigest(1);
    h->setScheme("Digest");
    h->setRealm(realm ? realm : "");
    h->setNonce(nonce ? nonce : "");
    h->setAlgorithm("MD5");
    // The quotes are part of the value handed over. The reading methods allow for quoted values:
    // PickQop trims them and GetDigestCredentials strips them.
    h->setQop("\"auth\"");
    h->setStale(stale);
    return true;
}

// Writes the message as it would go on the wire. The length comes from the builder rather than
// from a terminator, so a body with zero bytes is kept whole. On false the text is empty.
bool CSipMessage::ToText(std::string& out) const {
    out.clear();
    kv::_Message* m = GetSipMessage();
    if (!m) return false;
    kv::Builder b;
    if (!m->Build(&b)) return false;
    out.assign(b.getBuffer() ? b.getBuffer() : "", (size_t)b.getLength());
    return true;
}

// ---- tags and address headers ----

namespace {

kv::Header* FirstAddressHeader(kv::_Message* m, eLMHeaderType type, int index, bool create) {
    // Finds the header of a kind, or creates it on request. Contact and P-Asserted-Identity use
    // the index both ways. Route and Record-Route use it only for reading: when create is set they
    // refer to the first header. The remaining kinds occur once, so the index is ignored.
    kv::Header::Type t;
    bool indexed = false;
    switch (type) {
    case LMHDR_FROM: t = kv::Header::FROM; break;
    case LMHDR_TO: t = kv::Header::TO; break;
    case LMHDR_CONTACT: t = kv::Header::CONTACT; indexed = true; break;
    case LMHDR_ROUTE: t = kv::Header::ROUTE; indexed = !create; break;
    case LMHDR_RECORD_ROUTE: t = kv::Header::RECORD_ROUTE; indexed = !create; break;
    case LMHDR_REFER_TO: t = kv::Header::REFER_TO; break;
    case LMHDR_REFERRED_BY: t = kv::Header::REFERRED_BY; break;
    case LMHDR_P_ASSERTED_IDENTITY: t = kv::Header::P_ASSERTED_IDENTITY; indexed = true; break;
    // The request URI is not a header and ends up here; GetURLFromHeader handles it before
    // calling.
    default: return nullptr;
    }
    long at = indexed ? index : 0;
    kv::Header* h = at >= 0 ? m->getHeader(t, at) : nullptr;
    // Gaps are not filled: when the index is past the end, exactly one new header is made,
    // whatever the index was. A negative index also leads here if create is set.
    if (!h && create) h = m->createHeader(t);
    return h;
}

// Contact is reached through a different class than the other address headers. Nothing checks the
// casts, so the type must be the one the header was looked up with.
kv::Address* AddressOf(kv::Header* h, eLMHeaderType type) {
    if (type == LMHDR_CONTACT) return static_cast<kv::ContactHeader*>(h)->getAddress();
    return static_cast<kv::AddressHeader*>(h)->getAddress();
}

} // namespace

// A blank tag is ignored and cannot remove the one that is there; DeleteFromTags does that. The
// same holds for the To header.
void CSipMessage::AddTagToFromHeader(const char* tag) {
    kv::_Message* m = GetSipMessage();
    kv::FromHeader* h = m ? m->getFromHeader(0) : nullptr;
    if (h && !NQSIP::IsBlank(tag)) h->setTag(tag);
}

void CSipMessage::AddTagToToHeader(const char* tag) {
    kv::_Message* m = GetSipMessage();
    kv::ToHeader* h = m ? m->getToHeader(0) : nullptr;
    if (h && !NQSIP::IsBlank(tag)) h->setTag(tag);
}

// Setting a null tag takes it away, so a stored request can be used again for a new dialog. The
// header itself stays.
void CSipMessage::DeleteFromTags() {
    kv::_Message* m = GetSipMessage();
    kv::FromHeader* h = m ? m->getFromHeader(0) : nullptr;
    if (h) h->setTag(nullptr);
}

void CSipMessage::DeleteToTags() {
    kv::_Message* m = GetSipMessage();
    kv::ToHeader* h = m ? m->getToHeader(0) : nullptr;
    if (h) h->setTag(nullptr);
}

void CSipMessage::ExchangeFromAndTo() {
    if (!GetSipMessage()) return;
    CSipAddress from, to;
    NQSIP::CStr fromTag, toTag, fromName, toName;
    // Everything is read before anything is written, since the first write to From would destroy
    // the value To is to receive.
    GetURLFromHeader(LMHDR_FROM, 0, from);
    GetURLFromHeader(LMHDR_TO, 0, to);
    GetTagFromFromHeader(fromTag);
    GetTagFromToHeader(toTag);
    GetDisplayNameFromFromHeader(fromName);
    GetDisplayNameFromToHeader(toName);
    SetURLInHeader(LMHDR_FROM, 0, to);
    AddTagToFromHeader(toTag.GetBuf());
    // From and To keep their display name when SetURLInHeader changes the URI, so the names have
    // to be swapped on their own. Null is passed for an absent name so that the old one does not
    // stay with the new URI.
    AddDisplayNameToFromHeader(NQSIP::IsBlank(toName.GetBuf()) ? nullptr : toName.GetBuf());
    SetURLInHeader(LMHDR_TO, 0, from);
    AddTagToToHeader(fromTag.GetBuf());
    AddDisplayNameToToHeader(NQSIP::IsBlank(fromName.GetBuf()) ? nullptr : fromName.GetBuf());
}

// Takes over the other message's To header whole, tag included. An existing To is replaced,
// because a second one would make the message invalid; if the other has none, nothing changes.
void CSipMessage::CopyToInfo(CSipMessage* other) {
    kv::_Message* m = GetSipMessage();
    kv::_Message* o = other ? other->GetSipMessage() : nullptr;
    if (!m || !o || !o->getToHeader(0)) return;
    if (m->getToHeader(0))
        m->replaceHeader(o, kv::Header::TO, 0);
    else
        m->copyHeader(o, kv::Header::TO, 0);
}

// Adds the other message's headers of one type behind whatever is already here, in their order. No
// headers to copy counts as success. A failed copy stops the loop, and the headers copied up to
// then remain.
int CSipMessage::CopyAllHeaders(const CSipMessage* other, int type, const char* failure) {
    kv::_Message* m = GetSipMessage();
    kv::_Message* o = other ? other->GetSipMessage() : nullptr;
    if (!m || !o) return 0;
    long count = o->getHeaderCount((kv::Header::Type)type);
    for (long i = 0; i < count; ++i) {
        if (!m->copyHeader(o, (kv::Header::Type)type, i)) {
            Log().ErrorSB(kNQSIPLogCategory, "%s", failure);
            return 0;
        }
    }
    return 1;
}

int CSipMessage::SetRouteHdrsFromOtherMsg(const CSipMessage* other) {
    return CopyAllHeaders(other, kv::Header::ROUTE,
                          "SetRouteHdrsFromOtherMsg: \t\t\t\t\t\t\t\t\t\tcopy route hdr failed\n");
}

int CSipMessage::SetRecordRouteHdrsFromOtherMsg(const CSipMessage* other) {
    return CopyAllHeaders(other, kv::Header::RECORD_ROUTE,
                          "SetRecordRouteHdrsFromOtherMsg: \t\t\t\t\t\t\t\t\t\tcopy record route hdr failed\n");
}

// Writes an address into a header, creating the header if needed. The range test depends on the
// order of the enum: the request URI and P-Asserted-Identity lie outside it. The address is not
// const because its URI headers are taken out along the way.
int CSipMessage::SetURLInHeader(eLMHeaderType type, int index, CSipAddress& address) {
    kv::_Message* m = GetSipMessage();
    if (!m || type < LMHDR_FROM || type > LMHDR_REFERRED_BY) return 0;
    kv::Header* h = FirstAddressHeader(m, type, index, true);
    if (!h) return 0;

    kv::URI uri(m->getStore());
    int urlType = address.GetUrlType();
    // An unexpected type is logged but does not stop the call: the URI is then written with the
    // sip scheme.
    if (urlType != LM_URL_SIP && urlType != LM_URL_SIPS)
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetURLInHeader: Invalid URLType.\n");
    uri.setScheme(urlType == LM_URL_SIPS ? kv::Scheme::SIPS : kv::Scheme::SIP);
    if (!NQSIP::IsBlank(address.GetUser())) uri.setUser(address.GetUser());
    if (!NQSIP::IsBlank(address.GetHost())) uri.setHost(address.GetHost());
    // 5060 is left out, as is a missing port, so a reader of the URI has to apply the default
    // itself.
    if (address.GetPort() > 0 && address.GetPort() != 5060) uri.setPort(address.GetPort());
    NQSIP::CStr name, value;
    for (int i = 0; i < address.GetNumParams(); ++i) {
        if (!address.GetParamAtIndex(i, name, value)) break;
        const char* n = name.GetBuf() ? name.GetBuf() : "";
        const char* v = value.GetBuf() && *value.GetBuf() ? value.GetBuf() : nullptr;
        // transport and lr have their own setters in the stack. lr is a flag, so a value given
        // with it is dropped. A transport without a value goes in as an ordinary parameter.
        if (strcasecmp(n, "transport") == 0 && v)
            uri.setTransport(kv::Transport(v));
        else if (strcasecmp(n, "lr") == 0)
            uri.setLr(true);
        else
            uri.setParameter(n, v);
    }
    std::string headers;
    long headerCount = 0;
    NQSIP::CStr header;
    // Each call takes one header out of the address, so afterwards the address has none left, and
    // writing it a second time gives a URI without them. "Replaces=a" and "join=b" become
    // "Replaces=a&join=b" with a count of 2.
    while (address.RemoveHeader(header)) {
        if (!headers.empty()) headers += "&";
        headers += header.GetBuf();
        ++headerCount;
    }
    if (headerCount > 0) uri.setHeaders(headers.c_str(), headerCount);

    // Contact and the route headers get a complete new address with an empty display name. A name
    // for them has to be set after this call.
    if (type == LMHDR_CONTACT) {
        static_cast<kv::ContactHeader*>(h)->setAddress(&uri, "");
    } else if (type == LMHDR_ROUTE || type == LMHDR_RECORD_ROUTE) {
        static_cast<kv::AddressHeader*>(h)->setAddress(&uri, uri.getSchemeType(), "");
    } else {
        // The URI only: the header keeps its display name and parameters.
        AddressOf(h, type)->setURI(&uri);
    }
    return 1;
}

// Reads one address back into its parts. The result is cleared first, so 0 usually means an empty
// address; the type range again follows the order of the enum.
int CSipMessage::GetURLFromHeader(eLMHeaderType type, int index, CSipAddress& address) const {
    address.Initialize(nullptr);
    kv::_Message* m = GetSipMessage();
    if (!m || type < LMHDR_REQUEST_URI || type > LMHDR_P_ASSERTED_IDENTITY) return 0;
    kv::URI* uri = nullptr;
    const char* display = nullptr;
    if (type == LMHDR_REQUEST_URI) {
        uri = m->getRequestURI();
    } else {
        kv::Header* h = FirstAddressHeader(m, type, index, false);
        if (!h) return 0;
        // The stack's address is itself a URI with a display name, so it can be used from here on
        // like the request URI, which has no name.
        uri = AddressOf(h, type);
        display = AddressOf(h, type)->getDisplayName().toString();
        // Stored as "1" or "0" rather than left out, so SerializeURLElementData finds isfocus for
        // every Contact.
        if (type == LMHDR_CONTACT)
            address.SetHeaderParam("isfocus", static_cast<kv::ContactHeader*>(h)->getIsFocus() ? "1" : "0");
    }
    if (!uri) return 0;
    // A tel URI has no user and host to take apart, so its text is handed over whole. The steps
    // below, such as the display name, do not apply to it.
    if (uri->getSchemeType() == kv::Scheme::TEL) {
        char text[256] = {0};
        uri->toString(text, sizeof text);
        address.Initialize(text);
        return 1;
    }
    address.Initialize(uri->getUser().toString(), uri->getHost().toString());
    address.SetPort((int)uri->getPort());
    kv::Transport t = uri->getTransportType();
    // A URI that names none of the three transports leaves the address's transport as Initialize
    // set it.
    if (t == kv::Transport::UDP)
        address.SetTransport(414);
    else if (t == kv::Transport::TCP)
        address.SetTransport(313);
    else if (t == kv::Transport::TLS)
        address.SetTransport(515);
    address.SetUrlType(uri->getSchemeType() == kv::Scheme::SIPS ? LM_URL_SIPS : LM_URL_SIP);
    address.SetDisplayName(display);
    // lr, maddr, user and method are read through getters of their own; the loop below adds those
    // in the general parameter list.
    if (uri->hasLrParam()) address.SetParam("lr", nullptr);
    if (!NQSIP::IsBlank(uri->getMAddr().toString())) address.SetParam("maddr", uri->getMAddr().toString());
    // The text of the user parameter wins; the parsed type serves only when there is no text.
    if (!NQSIP::IsBlank(uri->getUserParam().toString()))
        address.SetParam("user", uri->getUserParam().toString());
    else if (uri->getUserType() == kv::User::PHONE)
        address.SetParam("user", "phone");
    // Method names are case-sensitive.
    if (!NQSIP::IsBlank(uri->getMethodParam().toString()))
        address.SetParamAsWritten("method", uri->getMethodParam().toString());
    for (long i = 0; i < uri->getCount(); ++i) {
        kv::Parameter* p = uri->getParameter(i);
        if (p && p->name()) address.SetParam(p->name(), p->value());
    }
    // The headers behind '?' come as one text and are split at '&': "a=1&b=2" gives two. If the
    // stack counts headers but yields no text, the result is 0 although the other parts have been
    // filled in.
    if (uri->getHeaderCount() > 0) {
        const char* text = uri->getHeaders().toString();
        if (NQSIP::IsBlank(text)) return 0;
        std::string all(text);
        size_t start = 0;
        while (true) {
            size_t amp = all.find('&', start);
            address.SetHeader(all.substr(start, amp == std::string::npos ? std::string::npos : amp - start).c_str());
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
    }
    return 1;
}

// Only kinds that may occur several times are counted. For other kinds the answer is 0 with a log
// entry, not a statement that the header is missing.
int CSipMessage::GetHeaderCount(eLMHeaderType type) const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    switch (type) {
    case LMHDR_CONTACT: return (int)m->getHeaderCount(kv::Header::CONTACT);
    case LMHDR_ROUTE: return (int)m->getHeaderCount(kv::Header::ROUTE);
    case LMHDR_RECORD_ROUTE: return (int)m->getHeaderCount(kv::Header::RECORD_ROUTE);
    case LMHDR_P_ASSERTED_IDENTITY: return (int)m->getHeaderCount(kv::Header::P_ASSERTED_IDENTITY);
    default:
        Log().ErrorSB(kNQSIPLogCategory, "GetHeaderCount(): Cannot get count of header type %d.\n", (int)type);
        return 0;
    }
}

// ---- building ----

int CSipMessage::CreateRequest(const char* method, const char* requestUri, const char* callId, const char* from,
                               const char* to, const char* viaHost, int viaPort, int viaTransport, int cseq) {
    // The old message goes first, so even a call refused for its arguments leaves the object
    // without it. Failures after the allocation leave a half-built message behind: after 0 the
    // held message must not be sent.
    ReleaseMessage();
    if (NQSIP::IsBlank(method) || NQSIP::IsBlank(requestUri) || NQSIP::IsBlank(callId) || NQSIP::IsBlank(from) ||
        NQSIP::IsBlank(to))
        return 0;
    if (!AllocateSipMessage()) {
        Log().ErrorSB(kNQSIPLogCategory, "CreateRequest(): sip message initialization failed\n");
        return 0;
    }
    kv::Method::Type type = GetKVSMethod(method);
    if (type == kv::Method::UNKNOWN) return 0;
    kv::_Message* m = GetSipMessage();
    m->setMethod(kv::Method(type));
    SetRequestURI(requestUri);
    CSipAddress fromAddress, toAddress;
    // Escaped before it is parsed, so a UTF-8 user part reaches the URI as ASCII, while a display
    // name in front of '<' is not touched.
    fromAddress.Initialize(EscapeBeyondAscii(from).c_str());
    if (!SetURLInHeader(LMHDR_FROM, 0, fromAddress)) return 0;
    toAddress.Initialize(EscapeBeyondAscii(to).c_str());
    if (!SetURLInHeader(LMHDR_TO, 0, toAddress)) return 0;
    SetCallId(callId);
    if (!SetCSeqHdr((unsigned)cseq, type)) return 0;
    // Adds the sender's own Via without a branch; the branch is set separately through
    // SetViaParam.
    SetViaInfo(0, viaHost, viaPort, viaTransport);
    // 70 is the usual starting hop count for a new request. The result of this last step is the
    // result of the whole call.
    return SetMaxForwardsHdr(70);
}

int CSipMessage::CreateRequest(CSipMessage* dialog, const char* requestUri, const char* method, const char* viaHost,
                               int viaPort, int viaTransport, int cseq, int swap) {
    // Builds a request inside a dialog from a message of that dialog. The dialog message must be a
    // different object, because this object's own message is released before the other is read.
    ReleaseMessage();
    if (!dialog || !dialog->GetSipMessage() || NQSIP::IsBlank(requestUri) || NQSIP::IsBlank(method)) return 0;
    if (!AllocateSipMessage()) return 0;
    kv::Method::Type type = GetKVSMethod(method);
    if (type == kv::Method::UNKNOWN) return 0;
    kv::_Message* m = GetSipMessage();
    m->setMethod(kv::Method(type));
    SetRequestURI(requestUri);
    CSipAddress from, to;
    NQSIP::CStr fromTag, toTag;
    dialog->GetURLFromHeader(LMHDR_FROM, 0, from);
    dialog->GetURLFromHeader(LMHDR_TO, 0, to);
    dialog->GetTagFromFromHeader(fromTag);
    dialog->GetTagFromToHeader(toTag);
    // With swap set, the two ends change places, for a stored message that the other side sent.
    // From A with tag 1 and To B with tag 2 then become From B with tag 2 and To A with tag 1. URI
    // and tag must follow the same choice, or the tags would name the wrong ends.
    SetURLInHeader(LMHDR_FROM, 0, swap ? to : from);
    AddTagToFromHeader(swap ? toTag.GetBuf() : fromTag.GetBuf());
    SetURLInHeader(LMHDR_TO, 0, swap ? from : to);
    AddTagToToHeader(swap ? fromTag.GetBuf() : toTag.GetBuf());
    // The Call-ID is copied unchanged, since it and the two tags identify the dialog.
    m->copyHeader(dialog->GetSipMessage(), kv::Header::CALL_ID, 0);
    if (!SetCSeqHdr((unsigned)cseq, type)) return 0;
    SetViaInfo(0, viaHost, viaPort, viaTransport);
    // The result is not looked at: a route that could not be copied is logged, and the request is
    // still completed.
    SetRouteHdrsFromOtherMsg(dialog);
    return SetMaxForwardsHdr(70);
}

int CSipMessage::CreateRequest(CSipMessage* stored, const char* method, const char* viaHost, int viaPort,
                               int viaTransport, int cseq) {
    // Builds a request that repeats the addressing of a stored one. From and To are copied as
    // whole headers, so tags, display names and parameters come along, which the overload above
    // has to carry over piece by piece. The stored message must be another object.
    ReleaseMessage();
    if (!stored || !stored->GetSipMessage() || NQSIP::IsBlank(method)) return 0;
    if (!AllocateSipMessage()) return 0;
    kv::Method::Type type = GetKVSMethod(method);
    if (type == kv::Method::UNKNOWN) return 0;
    kv::_Message* m = GetSipMessage();
    kv::_Message* o = stored->GetSipMessage();
    m->setMethod(kv::Method(type));
    m->setRequestURI(o->getRequestURI());
    m->copyHeader(o, kv::Header::FROM, 0);
    m->copyHeader(o, kv::Header::TO, 0);
    m->copyHeader(o, kv::Header::CALL_ID, 0);
    if (!SetCSeqHdr((unsigned)cseq, type)) return 0;
    SetViaInfo(0, viaHost, viaPort, viaTransport);
    SetRouteHdrsFromOtherMsg(stored);
    return SetMaxForwardsHdr(70);
}

// Makes the message a response. A missing reason is logged, but the code is still set.
int CSipMessage::SetStatLine(int statusCode, const char* reason) {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    if (!reason) Log().ErrorSB(kNQSIPLogCategory, "SetStatLine: response text  is 0!\n");
    m->setStatusCode(statusCode & 0xffff, kv::string8(reason));
    return 1;
}

// Builds the answer to a request. From, To, Call-ID, CSeq and the Vias are taken over as they are,
// because the sender matches the response to its request by them. No To tag is added here;
// AddTagToToHeader does that where one is needed.
int CSipMessage::CreateResponse(int statusCode, const char* reason, CSipMessage* request) {
    ReleaseMessage();
    if (!request || !request->GetSipMessage() || !AllocateSipMessage()) return 0;
    kv::_Message* m = GetSipMessage();
    kv::_Message* r = request->GetSipMessage();
    SetStatLine(statusCode, reason);
    m->copyHeader(r, kv::Header::FROM, 0);
    m->copyHeader(r, kv::Header::TO, 0);
    m->copyHeader(r, kv::Header::CALL_ID, 0);
    m->copyHeader(r, kv::Header::CSEQ, 0);
    // A response finds its way back along the Vias, so a request without one cannot be answered.
    // The message built so far stays in the object although 0 is returned.
    if (r->getHeaderCount(kv::Header::VIA) == 0) return 0;
    // -1 takes over the whole set instead of a single header: every hop on the way back needs its
    // own entry, in the same order.
    m->copyHeader(r, kv::Header::VIA, -1);
    if (r->getHeaderCount(kv::Header::RECORD_ROUTE) > 0 && !m->copyHeader(r, kv::Header::RECORD_ROUTE, -1))
        Log().ErrorSB(kNQSIPLogCategory, "CreateResponse: copy record route hdr failed\n");
    // Ties the response to the transaction the request arrived in.
    mTransactionContext = request->mTransactionContext;
    return 1;
}

// ---- received bytes ----

namespace {
// One decoder for the whole process, not one per object. It must be set before bytes are parsed:
// without it ParseSipBuffer refuses every complete message with -1.
SipMessageDecoder gDecoder = nullptr;
}

void CSipMessage::SetMessageDecoder(SipMessageDecoder decoder) { gDecoder = decoder; }

// Finds the end of the first message in a byte stream without parsing it. Returns 1 for a whole
// message, 2 for a blank line ahead of any message, 0 when more bytes are needed and -1 when the
// end cannot be determined. The scan keeps its place between calls, so the next call must pass the
// same bytes again, only with more behind them.
int CSipMessage::Frame(const char* bytes, int length, sFrameScan& scan, int& endOffset, long* messageSize) {
    endOffset = 0;
    if (messageSize) *messageSize = 0;
    int p = scan.position;
    if (!scan.inHeaders) {
        // Blanks before a message are skipped, and a line break among them ends the call: senders
        // use such blank lines to keep a connection open. "\r\nBYE" gives 2 with endOffset 2;
        // "\r\n" alone gives 2 with endOffset 0, as nothing follows. A lone '\r' gives 0 and waits
        // for its '\n'.
        for (; p < length && (bytes[p] == ' ' || bytes[p] == '\r' || bytes[p] == '\n'); ++p) {
            if (bytes[p] == '\n') {
                ++p;
                while (p < length && bytes[p] == ' ') ++p;
                if (p < length) endOffset = p;
                return 2;
            }
        }
        if (p < length) {
            scan.inHeaders = true;
            scan.lineStart = p;
            scan.startLine = true;
        }
    }
    if (scan.inHeaders && scan.bodyStart < 0) {
        // The loop works on copies that are written back after it. The error return inside the
        // loop skips that, so a scan that gave -1 must not be continued.
        int lineStart = scan.lineStart;
        int lineEnd = scan.lineEnd;
        int breaks = scan.breaks;
        bool startLine = scan.startLine;
        long contentLength = scan.contentLength;
        // A header line is whole once the byte after its line break is known to begin no folded
        // line: only then is it read, as the parse reads it. The start line names no header.
        auto lineRead = [&]() {
            if (startLine) {
                startLine = false;
                return true;
            }
            // Only a name that starts with c or l can be Content-Length's: the rest need no reading.
            const char first = (char)(bytes[lineStart] | 0x20);
            if (first != 'c' && first != 'l') return true;
            int end = lineEnd;
            // lineEnd is the position of '\n', so a '\r' before it still belongs to the line and
            // is cut off for the reading.
            if (end > lineStart && bytes[end - 1] == '\r') --end;
            long size = 0;
            const int r = kv::_Message::readContentLength(bytes + lineStart, end - lineStart, size);
            // A negative result means a Content-Length that cannot be read. 1 means a length was
            // found; any other value is a different header, which is passed over.
            if (r < 0) return false;
            // Two lengths that disagree leave the message's end unknown.
            if (r == 1 && contentLength >= 0 && size != contentLength) return false;
            if (r == 1) contentLength = size;
            return true;
        };
        while (p < length) {
            // A line break has been seen and this byte decides what it meant. In "l:
            // 5\r\n\r\nhello" the second '\r' is skipped, the second '\n' first has the line "l:
            // 5" read, giving 5, and then puts the body at the 'h'.
            if (breaks == 1) {
                const char c = bytes[p];
                // Not yet decisive: it may begin the blank line, so the next byte is awaited with
                // the break still open.
                if (c == '\r') {
                    ++p;
                    continue;
                }
                if (c == ' ' || c == '\t') {
                    // A folded line: part of the header above it (RFC 3261 7.3.1).
                    breaks = 0;
                    ++p;
                    continue;
                }
                // Has to run before the test for the blank line, because the last header is still
                // unread at that moment, and it may be the Content-Length.
                if (!lineRead()) return -1;
                if (c == '\n') {
                    scan.bodyStart = p + 1;
                    break;
                }
                lineStart = p;
                breaks = 0;
                ++p;
                continue;
            }
            // Jumps straight to the next line break. Without one, the position moves to the end,
            // so the next call goes on with the new bytes and does not search the old ones again.
            const void* lf = std::memchr(bytes + p, '\n', (size_t)(length - p));
            if (!lf) {
                p = length;
                break;
            }
            p = (int)(static_cast<const char*>(lf) - bytes);
            lineEnd = p;
            breaks = 1;
            ++p;
        }
        scan.lineStart = lineStart;
        scan.lineEnd = lineEnd;
        scan.breaks = breaks;
        scan.startLine = startLine;
        scan.contentLength = contentLength;
    }
    scan.position = p < length ? p : length;
    if (scan.bodyStart < 0) return 0;
    // The headers are complete but gave no length. Where the body ends is then unknown, so the
    // message is refused on every transport, datagrams included.
    if (scan.contentLength < 0) return -1;
    // Compared by subtraction: both operands lie within the buffer, so a huge Content-Length
    // cannot make the calculation overflow.
    if (length - scan.bodyStart < scan.contentLength) {
        scan.position = length;
        return 0;
    }
    // The size covers the message alone, while endOffset also skips line breaks, blanks and zero
    // bytes behind it. A message of 300 bytes followed by "\r\nBYE" gives size 300 and endOffset
    // 302; with nothing else behind it, endOffset stays 0.
    long end = scan.bodyStart + scan.contentLength;
    if (messageSize) *messageSize = end;
    while (end < length && (bytes[end] == '\r' || bytes[end] == '\n' || bytes[end] == ' ' || bytes[end] == '\0')) ++end;
    if (end < length) endOffset = (int)end;
    return 1;
}

// Frames a buffer in one go with a scan of its own and leaves the reassembly state alone. The byte
// at bytes[length] is read too, so the buffer must be one byte longer than length.
int CSipMessage::ScanBuffer(char* bytes, int length, int& endOffset, long* messageSize) {
    endOffset = 0;
    if (messageSize) *messageSize = 0;
    if (!bytes || length <= 0) return -1;
    if (bytes[length] != '\0')
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::ScanBuffer: String is not null terminated - call to strstr may fail. buf len= "
                      "%d, buf char at buflen= %d!\n",
                      length, (unsigned char)bytes[length]);
    sFrameScan scan;
    const int r = Frame(bytes, length, scan, endOffset, messageSize);
    // A datagram is never continued by the next one, so an incomplete message over UDP is a bad
    // one. The transport is that of the last receive context set on this object.
    return r == 0 && mReceiveContext.transport == 414 ? -1 : r;
}

// Takes one read from the network. Returns 1 for a decoded message, 2 for a blank line, 0 when the
// fragment was kept for the next read, 3 when the stack refused a complete message on a stream,
// and -1 for bad input. nextOffset says where in this read the next message starts, or -1 for
// nowhere; it is not written when recvContext is null. All reads of one connection must go to the
// same object.
int CSipMessage::ParseSipBuffer(char* bytes, int length, int maxSize, int& nextOffset, sLMTranspAddr* recvContext) {
    if (!recvContext) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::ParseSipBuffer: recvContext is NULL. Cannot determine source of SIP Message. "
                      "So, treating it as bad message. \n");
        FreeReassembly();
        return -1;
    }
    nextOffset = -1;
    if (!bytes || length < 0 || maxSize <= 0) {
        FreeReassembly();
        return -1;
    }
    SetReceiveContext(recvContext);
    const char* scanned = bytes;
    int total = length;
    // Noted before anything changes, because it decides later how offsets are converted and
    // whether the bytes still have to be stored.
    const bool buffered = mReassemblyBuffer != nullptr;
    if (buffered) {
        // The held fragment stays below the bound; the read may complete it and carry more.
        total = (int)mReassemblyLength + length;
        // Room for the bytes and a terminator. With 100 bytes held in 101 and 50 arriving, 151 are
        // needed; doubling gives 202, which is taken if the size bound allows it. If the read
        // needs more than the doubled size, it gets exactly what it needs.
        if ((uint32_t)total + 1 > mReassemblyCapacity) {
            // Doubled, but never past the largest message that may be held.
            const uint32_t capacity = std::max<uint32_t>(
                (uint32_t)total + 1, std::min<uint32_t>(mReassemblyCapacity * 2, (uint32_t)maxSize + 1));
            char* grown = new char[capacity];
            std::memcpy(grown, mReassemblyBuffer, mReassemblyLength);
            delete[] mReassemblyBuffer;
            mReassemblyBuffer = grown;
            mReassemblyCapacity = capacity;
        }
        std::memcpy(mReassemblyBuffer + mReassemblyLength, bytes, (size_t)length);
        mReassemblyLength = (uint32_t)total;
        mReassemblyBuffer[total] = '\0';
        scanned = mReassemblyBuffer;
    } else {
        // Nothing is held, so this read begins a new message, and positions from an earlier one
        // must not carry over.
        mFrameScan = sFrameScan{};
    }
    // Only the bytes given are read: a read of the caller's is not terminated.
    int end = 0;
    long size = 0;
    // mFrameScan remembers how far the held bytes were examined, so only the newly arrived part of
    // a long header block is searched.
    int r = total > 0 ? Frame(scanned, total, mFrameScan, end, &size) : -1;
    if (r == 0 && recvContext->transport == kTransportUdp) r = -1;
    // Turns an offset in the joined buffer into one in this read. With 350 bytes in all, 50 of
    // them new, offset 320 is 30 before the end and so lies at 20 in the read. The next message
    // starts within the new bytes, since the old ones did not complete this one.
    auto offsetInRead = [&](int e) { return buffered ? length - (total - e) : e; };
    // Too large: a whole message past the bound, or one that is still incomplete at it or whose
    // Content-Length already takes it there.
    long held = r == 1 ? size : r == 0 ? total : 0;
    // Lets an oversized message be refused before it has arrived. With the body starting at 400
    // and a Content-Length of 5000, held is 5400, which fails a bound of 4096 at once. While the
    // headers are still coming in, the bytes so far take the place of the body's start.
    if (r == 0 && mFrameScan.contentLength >= 0)
        held = std::max(held, (mFrameScan.bodyStart >= 0 ? mFrameScan.bodyStart : (long)total) + mFrameScan.contentLength);
    // The bound itself is already too large: the longest message accepted has maxSize - 1 bytes.
    // The rest of the read is given up too, as nextOffset stays -1.
    if (held >= maxSize) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::ParseSipBuffer: SIP msg too large. Message size= %ld. Max allowed= %d.\n", held,
                      maxSize);
        FreeReassembly();
        return -1;
    }
    switch (r) {
    case 2:
        if (end > 0) nextOffset = offsetInRead(end);
        FreeReassembly();
        return 2;
    case 1: {
        // Describes the sender for the stack. Unknown transport codes count as UDP, as in
        // SetViaInfo.
        kv::Transport t = recvContext->transport == kTransportTcp   ? kv::Transport::TCP
                          : recvContext->transport == kTransportTls ? kv::Transport::TLS
                                                                    : kv::Transport::UDP;
        kv::NetAddress source(recvContext->addr, (long)recvContext->port, t, nullptr);
        // Hands the connection along with the address, so the decoder's side can tell which
        // connection the message came in on.
        source.setApplicationData(recvContext->connection);
        // The message alone: its parse need not look at what follows it.
        int ok = gDecoder ? gDecoder(scanned, (unsigned long)size, source) : 0;
        if (!gDecoder) Log().ErrorSB(kNQSIPLogCategory, "CUASIPStack::decodeMessage stack not initialized\n");
        // Only after the decoder is done: scanned may point into this buffer.
        FreeReassembly();
        // Set before the refusal below returns, so a caller that gets 3 knows where to go on.
        if (end > 0) nextOffset = offsetInRead(end);
        if (ok != 1) {
            Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ParseSipBuffer: Bad SIP msg. \n");
            // Framed whole, refused by the stack: a stream goes on with the next message.
            return recvContext->transport == kTransportUdp || !gDecoder ? -1 : 3;
        }
        return 1;
    }
    case 0:
        // The caller's bytes are not kept after this call, so the first fragment is copied. A
        // later fragment was already added to the buffer above. The scan state stays as it is for
        // the next read.
        if (!buffered) {
            mReassemblyCapacity = (uint32_t)length + 1;
            mReassemblyBuffer = new char[mReassemblyCapacity];
            std::memcpy(mReassemblyBuffer, bytes, (size_t)length);
            mReassemblyLength = (uint32_t)length;
            mReassemblyBuffer[length] = '\0';
        }
        return 0;
    default:
        FreeReassembly();
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ParseSipBuffer: Bad SIP msg\n");
        return -1;
    }
}

// ---- bodies ----

namespace {

// The bytes of one body as they go on the wire.
bool ContentBytes(kv::Content* c, std::string& out) {
    out.clear();
    // A false result leaves the text empty, whether there was no body or the stack could not build
    // it.
    if (!c) return false;
    kv::Builder b;
    if (!c->Build(b)) return false;
    out.assign(b.getBuffer() ? b.getBuffer() : "", (size_t)b.getLength());
    return true;
}

// A received body's octets as they came; a body kept only as parsed fields is written out.
bool ReceivedBytes(kv::Content* c, std::string& out) {
    // Only a body the stack did not interpret still has its original octets. Empty ones take the
    // second way too and are built.
    auto* raw = dynamic_cast<kv::UnknownContent*>(c);
    if (raw && raw->getContentBuffer() && raw->getContentLength() > 0) {
        out.assign(raw->getContentBuffer(), (size_t)raw->getContentLength());
        return true;
    }
    return ContentBytes(c, out);
}

// "type/subtype" of a body, without parameters: the body summary separates parts by ':' and ','.
std::string MediaTypeText(const kv::Media& media) {
    // The subtype may be absent and is then written as nothing, which leaves a trailing slash.
    const kv::string8 subtype = media.getContentTypeName();
    return std::string(media.getMediaType().toString()) + "/" + (subtype.isNull() ? "" : subtype.toString());
}

} // namespace

// Lower case throughout, so callers can compare directly; media types do not depend on case. Empty
// when there is no Content-Type.
std::string CSipMessage::BodyMediaType() const {
    kv::_Message* m = GetSipMessage();
    kv::ContentTypeHeader* ct = m ? m->getContentTypeHeader(0) : nullptr;
    if (!ct || !ct->media()) return "";
    std::string type = MediaTypeText(*ct->media());
    for (char& c : type) c = (char)std::tolower((unsigned char)c);
    return type;
}

// A length the stack reports as negative is given as 0, so the result can be used as a size.
long CSipMessage::BodyLength() const {
    kv::_Message* m = GetSipMessage();
    const long length = m ? m->getContentLength() : 0;
    return length > 0 ? length : 0;
}

// Returns a body the caller owns, or null. multipart/mixed is taken apart into its parts; anything
// else goes to ExtractSingleBody as one piece.
CMessageBody* CSipMessage::ExtractBody() {
    kv::_Message* m = GetSipMessage();
    kv::ContentTypeHeader* ct = m ? m->getContentTypeHeader(0) : nullptr;
    if (!ct) return nullptr;
    auto body = std::make_unique<CMessageBody>();
    if (ct->getContentType() == kv::ContentType::MIXED) {
        kv::MIMEContent* mime = m->getMIMEContent();
        long count = mime ? mime->getSubContentCount(kv::ContentType(kv::ContentType::ANY)) : 0;
        for (long i = 0; i < count; ++i) {
            // All or nothing: one part that cannot be read discards the parts gathered so far, and
            // the unique_ptr frees them.
            if (!ExtractBodyPart(body.get(), (int)i)) {
                Log().DebugSB(kNQSIPLogCategory, "CSipMessage::ExtractBody --> ");
                Log().DebugSB(kNQSIPLogCategory, "Cannot extract body at index %d\n", (int)i);
                return nullptr;
            }
        }
        if (count == 0) return nullptr;
        return body.release();
    }
    if (!ExtractSingleBody(body.get())) return nullptr;
    return body.release();
}

bool CSipMessage::ExtractSingleBody(CMessageBody* body) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ExtractSingleBody No Sipmessage\n");
        return false;
    }
    if (!body) return false;
    if (m->getContentLength() <= 0) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ExtractSingleBody \t\t\tno Content Length header\n");
        return false;
    }
    kv::ContentTypeHeader* ct = m->getContentTypeHeader(0);
    if (!ct) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ExtractSingleBody no Content Type header\n");
        return false;
    }
    kv::ContentType sub = ct->getContentType();
    // SDP is not given out as raw text; ExtractSDP reads it. An SDP message therefore yields no
    // body from ExtractBody.
    if (sub == kv::ContentType::SDP) {
        Log().DebugSB(kNQSIPLogCategory, "CSipMessage::ExtractSingleBody should call ExtractSDP()\n");
        return false;
    }
    // The body goes to the application as it arrived: its readers need every line of it.
    const std::string type = MediaTypeText(*ct->media());
    std::string data;
    if (!ReceivedBytes(m->getContent(), data)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::ExtractSingleBody No content\n");
        return false;
    }
    return body->AddAttachment(type.c_str(), data.data(), (int32_t)data.size(), "", "") == 1;
}

bool CSipMessage::ExtractBodyPart(CMessageBody* body, int index) {
    kv::_Message* m = GetSipMessage();
    kv::MIMEContent* mime = m ? m->getMIMEContent() : nullptr;
    if (!body || !mime) return false;
    // The index counts parts of any type, matching the count that ExtractBody takes with the same
    // ANY filter.
    kv::Content* part = mime->getSubContent(kv::ContentType(kv::ContentType::ANY), index);
    std::string data;
    if (!part || !ReceivedBytes(part, data)) return false;
    return body->AddAttachment(MediaTypeText(*part).c_str(), data.data(), (int32_t)data.size(), "", "") == 1;
}

// True once the stack has a parsed session description for the message; the Content-Type itself is
// not examined.
bool CSipMessage::IncludesSDP() const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::IncludesSDP No Sipmessage\n");
        return false;
    }
    return m->getSessionDescription() != nullptr;
}

bool CSipMessage::NamesTooManyFormats() const {
    kv::_Message* m = GetSipMessage();
    return m && CSdp::NamesTooManyFormats(m->getSessionDescription());
}

bool CSipMessage::ExtractSDP(CSdp& sdp, int sdpType) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:ExtractSDP:\t\t\t\t\t\tno Sipmessage\n");
        return false;
    }
    // The target is emptied first, so nothing from an earlier offer mixes with this one, and the
    // type is set before the parse starts.
    sdp.Clear();
    sdp.SetSDPType(sdpType);
    return sdp.ParseSDP(m->getSessionDescription());
}

// Creates an empty session description inside the message and lets the CSdp write itself into it,
// so the message holds the result and not the CSdp.
void CSipMessage::AddSdpMessage(CSdp* sdp, int sdpType) {
    if (!sdp) return;
    kv::_Message* m = GetSipMessage();
    kv::SessionDescription* description = m ? m->createSessionDescription() : nullptr;
    if (!description) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:AddSdpMessage:\t\t\t\t\t\tcannot create session description\n");
        return;
    }
    sdp->SetSDPType(sdpType);
    sdp->GenerateSDP(description);
}

// True only says that a message was there. A message without a sipfrag body also gives true, with
// code 0, so callers have to test the code.
bool CSipMessage::ExtractSipFragResponseCode(int& code) const {
    code = 0;
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:ExtractSipFragResponseCode:\t\t\t\t\t\tno Sipmessage\n");
        return false;
    }
    kv::SipFragContent* frag = m->getSipFragContent();
    if (frag) code = (int)frag->getStatusCode();
    return true;
}

bool CSipMessage::ExtractSipFragReasonPhrase(NQSIP::CStr& phrase) const {
    phrase.Copy("");
    kv::_Message* m = GetSipMessage();
    if (!m) return false;
    kv::SipFragContent* frag = m->getSipFragContent();
    // Status 0 means the fragment has no status line, and so no phrase either.
    if (frag && frag->getStatusCode() != 0) {
        const char* text = frag->getReasonPhrase().toString();
        phrase.Copy(text ? text : "");
    }
    return true;
}

// Either argument may be null to leave that part alone. A boundary set here is picked up by
// AddMultipartBody, so this call has to come first.
bool CSipMessage::SetBodyContentType(const char* contentType, const char* boundary) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetBodyContentType No Sipmessage\n");
        return false;
    }
    kv::ContentTypeHeader* h = m->getContentTypeHeader(0);
    if (!h) h = m->createContentTypeHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::SetBodyContentType \t\t\t\t\t\t\t\t\tcannot create ContentType header\n");
        return false;
    }
    if (contentType) {
        std::string text(contentType);
        size_t slash = text.find('/');
        // "multipart/mixed" splits into multipart and mixed. Without a slash the whole text is the
        // type and the subtype is empty.
        std::string top = text.substr(0, slash);
        std::string sub = slash == std::string::npos ? std::string() : text.substr(slash + 1);
        h->setMediaType(kv::MediaType(top.c_str()), kv::ContentType(sub.c_str()));
    }
    if (boundary) h->setBoundary(boundary);
    return true;
}

bool CSipMessage::AddSingleBody(const sLMContent* content) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::AddSingleBody No Sipmessage\n");
        return false;
    }
    // An empty body is allowed and needs no data pointer; a length without data is not.
    if (!content || content->length < 0 || (content->length > 0 && !content->data)) return false;
    if (!m->createUnknownContent(content->contentType, content->length, content->data)) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::error setting buffer in message\n");
        return false;
    }
    return true;
}

bool CSipMessage::AddMultipartBody(const sLMContent* contents, int count) {
    kv::_Message* m = GetSipMessage();
    if (!m || !contents || count <= 0) return false;
    kv::MIMEContent* mime = m->createMIMEContent(0);
    if (!mime) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::error setting buffer in message\n");
        return false;
    }
    kv::ContentTypeHeader* ct = m->getContentTypeHeader(0);
    const char* boundary = ct ? ct->getBoundary().toString() : nullptr;
    // Takes the boundary from the Content-Type header if one was set, otherwise a fixed text. No
    // part may contain the boundary, as a reader would end the part there; this is not checked.
    mime->setBoundary(NQSIP::IsBlank(boundary) ? "z5x02y7f" : boundary);
    for (int i = 0; i < count; ++i) {
        const sLMContent& c = contents[i];
        // Parts are tested one at a time as they are added, so a bad one in the middle returns
        // false with the earlier ones already in the message.
        if (c.length < 0 || (c.length > 0 && !c.data)) return false;
        kv::UnknownContent* part = kv::UnknownContent::Create(m, c.contentType, c.length, c.data);
        if (!part || !mime->addSubContent(part)) {
            Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::error setting buffer in message\n");
            return false;
        }
    }
    return true;
}

// ---- contact, routing and dialog headers ----

namespace {

// An address from a URI text with the line library's port and transport rules.
void AddressFor(CSipAddress& a, const char* text, int port, int transport) {
    // Prepares an address for Contact and the route headers. A text without a SIP scheme is
    // treated as sip. Port 0 stands for none, and both 5060 and values below 1 become 0.
    a.Initialize(text);
    if (a.GetUrlType() != LM_URL_SIP && a.GetUrlType() != LM_URL_SIPS) a.SetUrlType(LM_URL_SIP);
    a.SetPort(port < 1 || port == 5060 ? 0 : port);
    a.SetTransport(transport);
}

} // namespace

// Writes the Contact at the index or creates one. A blank URI changes nothing, and the method
// gives no sign of it.
void CSipMessage::SetContactInfo(int index, const char* uri, int port, int transport) {
    Log().DebugSB(kNQSIPLogCategory, "CSipMessage::SetContactInfo()\n");
    if (!GetSipMessage() || index < 0 || NQSIP::IsBlank(uri)) return;
    CSipAddress a;
    AddressFor(a, uri, port, transport);
    SetURLInHeader(LMHDR_CONTACT, index, a);
}

// The form with registration details: it first writes the address through the shorter overload and
// then adds parameters to that Contact, so the address must come first. The guard is repeated
// because the shorter form returns nothing.
void CSipMessage::SetContactInfo(int index, const char* uri, int port, int transport, int expires,
                                 const char* qValue, unsigned long regId) {
    SetContactInfo(index, uri, port, transport);
    if (!GetSipMessage() || index < 0 || NQSIP::IsBlank(uri)) return;
    Utils::CStringW id;
    // Without the device's MAC address the identifier would not be unique: leave both out.
    if (Utils::CUUID::Get(id, Utils::CUUID::kInstanceIdForm) &&
        id.GetLength() > (int)std::wcslen(Utils::CUUID::kInstanceIdPrefix)) {
        // Builds the instance parameter in its full text form; SetContactRawParam splits it again
        // and removes the outer quotes. The identifier is plain ASCII, so keeping 7 bits of each
        // wide character loses nothing.
        std::string instance = "+sip.instance=\"<urn:uuid:";
        for (int i = 0; i < id.GetLength(); ++i) instance += (char)(id[i] & 0x7F);
        instance += ">\"";
        SetContactRawParam(index, instance.c_str());
        // reg-id tells apart several registrations of one device and has a meaning only beside the
        // instance identifier, so both are inside the same condition.
        SetContactRawParam(index, ("reg-id=" + std::to_string(regId)).c_str());
    }
    SetContactExpirationAndQ(index, expires, qValue);
}

// Accepts isfocus, sip.instance and reg-id, and refuses other parameters with 0. The Contact must
// exist already; none is created here.
int CSipMessage::SetContactRawParam(int index, const char* param) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || !param) return 0;
    kv::ContactHeader* c = m->getContactHeader(index);
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetContactRawParam: \t\t\t\t\tno Contact Header\n");
        return 0;
    }
    if (std::strcmp(param, "isfocus") == 0) {
        c->setIsFocus(1);
        return 1;
    }
    if (std::strstr(param, "sip.instance") || std::strstr(param, "reg-id")) {
        std::string text(param);
        // Split at the first '=' only, as the value may contain more of them.
        // +sip.instance="<urn:uuid:ab>" gives the name +sip.instance and, once the quotes are off,
        // the value <urn:uuid:ab>.
        size_t eq = text.find('=');
        std::string name = text.substr(0, eq);
        std::string value = eq == std::string::npos ? std::string() : text.substr(eq + 1);
        // The stack quotes a value that needs it; quotes given here would be written twice.
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        c->setParameter(name.c_str(), value.c_str(), m->getStore());
        return 1;
    }
    Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetContactRawParam(): unknown param %s.\n", param);
    return 0;
}

// A negative expiry refuses the whole call, the q value included. 0 is allowed: in a registration
// it asks for removal of the contact.
int CSipMessage::SetContactExpirationAndQ(int index, int expires, const char* qValue) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || expires < 0) return 0;
    kv::ContactHeader* c = m->getContactHeader(index);
    if (!c) return 0;
    c->setExpires(expires);
    if (qValue) {
        char* end = nullptr;
        float q = std::strtof(qValue, &end);
        // Text that does not start with a number leaves end at its beginning and is ignored, as is
        // a value outside 0 to 1 such as "1.5". The call still returns 1, since the expiry was
        // set.
        if (end != qValue && q >= 0.0f && q <= 1.0f) c->setQValue(q);
    }
    return 1;
}

int CSipMessage::SetContactIsfocusParam(unsigned int index) { return SetContactRawParam((int)index, "isfocus"); }

// Marks every Contact as a conference focus, unlike the form with an index. With no Contact there
// is nothing to do, and the result is still 1.
int CSipMessage::SetContactIsfocusParam() {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetContactIsfocusParam: \t\t\t\t\tno mSipmessage\n");
        return 0;
    }
    for (long i = 0; i < m->getHeaderCount(kv::Header::CONTACT); ++i) m->getContactHeader(i)->setIsFocus(1);
    return 1;
}

// Marks each Contact as a conference focus and names it. A blank name leaves the existing names
// alone.
int CSipMessage::SetContactConferenceData(const char* displayName) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetContactConferenceData: \t\t\t\t\tno mSipmessage\n");
        return 0;
    }
    for (long i = 0; i < m->getHeaderCount(kv::Header::CONTACT); ++i) {
        kv::ContactHeader* c = m->getContactHeader(i);
        c->setIsFocus(1);
        if (!NQSIP::IsBlank(displayName)) c->getAddress()->setDisplayName(displayName);
    }
    return 1;
}

// Acts on the first Contact and creates one if there is none. Such a new Contact has a name but no
// URI until SetContactInfo is called for index 0.
void CSipMessage::AddDisplayNameToContactHeader(const char* name) {
    kv::_Message* m = GetSipMessage();
    if (!m) return;
    kv::ContactHeader* c = m->getContactHeader(0);
    if (!c) {
        c = m->createContactHeader();
        if (!c) {
            Log().ErrorSB(kNQSIPLogCategory,
                          "CSipMessage:AddDisplayNameToContactHeader: \t\t\t\t\t\tcannot create Contact header\n");
            return;
        }
        c->makeFirst();
    }
    c->getAddress()->setDisplayName(name);
}

void CSipMessage::GetDisplayNameFromContactHeader(NQSIP::CStr& name) const {
    name.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ContactHeader* c = m ? m->getContactHeader(0) : nullptr;
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetDisplayNameFromContactHeader: \t\t\t\t\tno Contact header\n");
        return;
    }
    CopyText(name, c->getAddress()->getDisplayName().toString());
}

void CSipMessage::RemoveContactInfo() {
    kv::_Message* m = GetSipMessage();
    if (m) m->removeHeader(kv::Header::CONTACT, -1);
}

// The host is parsed as an address, so it may be a bare host or a whole URI. lr is a flag without
// a value; it tells later hops that this proxy keeps the request URI intact.
void CSipMessage::SetRecordRouteInfo(int index, const char* host, int port, int transport, int looseRouting,
                                     const char* maddr) {
    if (!GetSipMessage() || index < 0 || NQSIP::IsBlank(host)) return;
    CSipAddress a;
    AddressFor(a, host, port, transport);
    if (looseRouting) a.SetParam("lr", nullptr);
    if (!NQSIP::IsBlank(maddr)) a.SetParam("maddr", maddr);
    SetURLInHeader(LMHDR_RECORD_ROUTE, 0, a);
}

void CSipMessage::AddRoute(char* host, int port, int transport, bool endpointPhase, bool looseRouting, int index) {
    if (!GetSipMessage() || index < 0 || NQSIP::IsBlank(host)) return;
    CSipAddress a;
    AddressFor(a, host, port, transport);
    if (looseRouting) a.SetParam("lr", nullptr);
    // Written as an ordinary URI parameter, since SetURLInHeader has special handling only for
    // transport and lr.
    if (endpointPhase) a.SetParam("phase", "endpoint");
    SetURLInHeader(LMHDR_ROUTE, 0, a);
}

// Tells whether the first hop of a route built from these headers does loose routing. Which header
// that is depends on the direction: the first one in order, the last one when the list will be
// reversed. No Record-Route gives false.
bool CSipMessage::IsLooseRoutingRoute(int inOrder) const {
    kv::_Message* m = GetSipMessage();
    long n = m ? m->getHeaderCount(kv::Header::RECORD_ROUTE) : 0;
    if (n == 0) return false;
    kv::RecordRouteHeader* rr = m->getRecordRouteHeader(inOrder ? 0 : n - 1);
    return rr && rr->hasLrParam();
}

int CSipMessage::GetNumRecordRoute(unsigned int* count) const {
    kv::_Message* m = GetSipMessage();
    int n = m ? (int)m->getHeaderCount(kv::Header::RECORD_ROUTE) : 0;
    if (count) *count = (unsigned)n;
    return n;
}

// Builds the Route headers and request URI for a dialog from the other message's Record-Route and
// Contact. The side that received the request keeps the order; the side that sent it passes 0 and
// gets the reverse, so Record-Routes 1, 2, 3 are copied as 3, 2, 1.
void CSipMessage::SetRouteFromRecordRoute(CSipMessage* other, int inOrder) {
    if (!GetSipMessage() || !other || !other->GetSipMessage()) return;
    int n = other->GetNumRecordRoute(nullptr);
    bool loose = other->IsLooseRoutingRoute(inOrder);
    if (!loose) SetFirstRouteFromContact(other);
    for (int i = 0; i < n; ++i) CopyRecordRouteToRoute(other, inOrder ? i : n - 1 - i);
    if (loose) {
        SetRequestUriFromContact(other);
    } else {
        // Also the way for a message without Record-Route. If this message had no Route either,
        // the Contact was put in as the only one: it now becomes the request URI and is removed,
        // which leaves no Route. The URI must be read before the header goes.
        SetRequestUriFromTopmostRoute();
        RemoveRouteHeader(0);
    }
}

int CSipMessage::SetFirstRouteFromContact(CSipMessage* other) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetFirstRouteFromContact: no mSipmessage\n");
        return 0;
    }
    kv::_Message* o = other ? other->GetSipMessage() : nullptr;
    kv::ContactHeader* c = o ? o->getContactHeader(0) : nullptr;
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetFirstRouteFromContact: no Contact header\n");
        return 0;
    }
    // Writes over an existing first Route rather than adding one, so call this before the
    // Record-Routes are copied.
    kv::RouteHeader* r = m->getRouteHeader(0);
    if (!r) r = m->createRouteHeader();
    if (!r) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetFirstRouteFromContact: cannot create Route header\n");
        return 0;
    }
    kv::Address* a = c->getAddress();
    r->setAddress(a, a->getSchemeType(), a->getDisplayName());
    r->makeFirst();
    return 1;
}

// Adds one Route on each call and never replaces one. The order of the calls is therefore what
// shapes the route set, and repeating the sequence would double it.
int CSipMessage::CopyRecordRouteToRoute(CSipMessage* other, int index) {
    if (!other) return 0;
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CopyRecordRouteToRoute: no mSipmessage \n");
        return 0;
    }
    kv::_Message* o = other->GetSipMessage();
    kv::RecordRouteHeader* rr = (o && index >= 0) ? o->getRecordRouteHeader(index) : nullptr;
    if (!rr) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage:CopyRecordRouteToRoute:\t\t\t\t\t\tno record route header at index %d\n", index);
        return 0;
    }
    kv::RouteHeader* r = m->createRouteHeader();
    if (!r) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:CopyRecordRouteToRoute:\t\t\t\t\t\tcannot create route header\n");
        return 0;
    }
    r->setAddress(rr->getAddress(), rr->getSchemeType(), rr->getDisplayName());
    return 1;
}

// Both PRACK forms report 1 whatever the inner call returns; a missing Contact or Record-Route
// shows up only in the log.
int CSipMessage::PrackSetRequestUriFromContact(CSipMessage* other) {
    SetRequestUriFromContact(other);
    return 1;
}

int CSipMessage::PrackCopyRecordRouteToRoute(CSipMessage* other, int index) {
    CopyRecordRouteToRoute(other, index);
    return 1;
}

// The Contact of the other side is where further requests in the dialog go. Without one the
// request URI is left unchanged and 0 is returned.
int CSipMessage::SetRequestUriFromContact(CSipMessage* other) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetRequestUriFromContact: no mSipmessage\n");
        return 0;
    }
    kv::_Message* o = other ? other->GetSipMessage() : nullptr;
    kv::ContactHeader* c = o ? o->getContactHeader(0) : nullptr;
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetRequestUriFromContact: no Contact header\n");
        return 0;
    }
    m->setRequestURI(c->getAddress());
    return 1;
}

// Copies the address only and leaves the Route header in place; SetRouteFromRecordRoute removes it
// afterwards.
int CSipMessage::SetRequestUriFromTopmostRoute() {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetRequestUriFromTopmostRoute: no mSipmessage\n");
        return 0;
    }
    kv::RouteHeader* r = m->getRouteHeader(0);
    if (!r) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetRequestUriFromTopmostRoute: no Route Header\n");
        return 0;
    }
    m->setRequestURI(r->getAddress());
    return 1;
}

int CSipMessage::RemoveRouteInfo() {
    kv::_Message* m = GetSipMessage();
    return m ? m->removeHeader(kv::Header::ROUTE, -1) : 0;
}

int CSipMessage::RemoveRecordRouteInfo() {
    kv::_Message* m = GetSipMessage();
    return m ? m->removeHeader(kv::Header::RECORD_ROUTE, -1) : 0;
}

// Out-of-range values are ignored. A negative one must not reach removeHeader, where -1 is used by
// RemoveRouteInfo to clear them all.
void CSipMessage::RemoveRouteHeader(int index) {
    kv::_Message* m = GetSipMessage();
    if (m && index >= 0 && index < m->getHeaderCount(kv::Header::ROUTE)) m->removeHeader(kv::Header::ROUTE, index);
}

void CSipMessage::RemoveRecordRouteHeader(int index) {
    kv::_Message* m = GetSipMessage();
    if (m && index >= 0 && index < m->getHeaderCount(kv::Header::RECORD_ROUTE))
        m->removeHeader(kv::Header::RECORD_ROUTE, index);
}

int CSipMessage::SetReferTo(const char* uri, const char* embedded) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(uri)) return 0;
    // The target is written as given: its port, every URI parameter (method, transport, user,
    // gr) and its escaped headers tell the referee where and how to send.
    std::string text(uri);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    // A text with no colon at all has no scheme: "1001@host" becomes "sip:1001@host".
    if (text.find(':') == std::string::npos) text.insert(0, "sip:");
    // The first header follows '?', further ones '&', so "sip:1001@host" with "Replaces=x" gives
    // "sip:1001@host?Replaces=x". Characters with a meaning in a URI must already be escaped in
    // embedded, because only bytes beyond ASCII are escaped below.
    if (embedded) text += (text.find('?') == std::string::npos ? "?" : "&") + std::string(embedded);
    const std::string escaped = EscapeBeyondAscii(text.c_str());
    kv::URI whole(m->getStore());
    kv::Parser parser(escaped.c_str());
    // Accepted only if the parser used up the entire text. Otherwise the tail would be lost
    // without notice, so such input takes the way through CSipAddress below, which can also read
    // forms that are not a bare URI.
    if (whole.Parse(parser) > 0 && parser.left() == 0 && whole.isValid()) {
        kv::Header* h = FirstAddressHeader(m, LMHDR_REFER_TO, 0, true);
        if (!h) return 0;
        AddressOf(h, LMHDR_REFER_TO)->setURI(&whole);
        return 1;
    }
    CSipAddress a;
    a.Initialize(uri);
    if (embedded) a.SetHeader(embedded);
    return SetURLInHeader(LMHDR_REFER_TO, 0, a);
}

int CSipMessage::SetReferToInfo(const char* uri) { return SetReferTo(uri, nullptr); }

// Asks the referred party to take over an existing call. The value goes into the URI as it is, so
// the caller has to escape its semicolons and equals signs. The join form works the same way.
int CSipMessage::SetReferToInfoWithReplaces(const char* uri, const char* replaces) {
    return SetReferTo(uri, (std::string("Replaces=") + (replaces ? replaces : "")).c_str());
}

int CSipMessage::SetReferToInfoWithJoin(const char* uri, const char* join) {
    return SetReferTo(uri, (std::string("join=") + (join ? join : "")).c_str());
}

// The URI comes first because that call creates the header the name is then set on. Once the URI
// is in, the result is 1 even if no name was given.
int CSipMessage::SetReferredByInfo(const char* uri, const char* displayName) {
    if (!GetSipMessage() || NQSIP::IsBlank(uri)) return 0;
    CSipAddress a;
    a.Initialize(uri);
    if (!SetURLInHeader(LMHDR_REFERRED_BY, 0, a)) return 0;
    if (!NQSIP::IsBlank(displayName))
        if (kv::Header* h = FirstAddressHeader(GetSipMessage(), LMHDR_REFERRED_BY, 0, false))
            AddressOf(h, LMHDR_REFERRED_BY)->setDisplayName(displayName);
    return 1;
}

// All three parts are required, since together they identify the dialog to be replaced. An
// existing Replaces header is written over.
int CSipMessage::SetReplacesInfo(const char* callId, const char* toTag, const char* fromTag) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(callId) || NQSIP::IsBlank(toTag) || NQSIP::IsBlank(fromTag)) return 0;
    kv::ReplacesHeader* h = m->getReplacesHeader(0);
    if (!h) h = m->createReplacesHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetReplacesInfo: \t\t\t\t\t\t\tcannot create Replaces header\n");
        return 0;
    }
    h->setCallId(callId);
    h->setToTag(toTag);
    h->setFromTag(fromTag);
    return 1;
}

// Only the Call-ID is required here; blank tags are skipped, and on a reused header they leave the
// earlier tags in place.
int CSipMessage::SetJoinInfo(const char* callId, const char* toTag, const char* fromTag) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(callId)) return 0;
    kv::JoinHeader* h = m->getJoinHeader(0);
    if (!h) h = m->createJoinHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetJoinInfo: \t\t\t\t\t\t\tcannot create Join header\n");
        return 0;
    }
    h->setCallId(callId);
    if (!NQSIP::IsBlank(toTag)) h->setToTag(toTag);
    if (!NQSIP::IsBlank(fromTag)) h->setFromTag(fromTag);
    return 1;
}

// The outputs are not cleared: with no Replaces header they keep the caller's values, and only the
// 0 tells.
int CSipMessage::GetReplacesInfo(NQSIP::CStr& callId, NQSIP::CStr& toTag, NQSIP::CStr& fromTag) const {
    kv::_Message* m = GetSipMessage();
    kv::ReplacesHeader* h = m ? m->getReplacesHeader(0) : nullptr;
    if (!h) return 0;
    CopyText(callId, h->getCallId().toString());
    CopyText(toTag, h->getToTag().toString());
    CopyText(fromTag, h->getFromTag().toString());
    return 1;
}

// The From header must exist already. Null is handed on to the stack, which ExchangeFromAndTo uses
// when there is no name to carry over.
void CSipMessage::AddDisplayNameToFromHeader(const char* name) {
    kv::_Message* m = GetSipMessage();
    kv::FromHeader* h = m ? m->getFromHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:AddDisplayNameToFromHeader: \t\t\t\t\t\tNo header\n");
        return;
    }
    h->setDisplayName(name);
}

void CSipMessage::AddDisplayNameToToHeader(const char* name) {
    kv::_Message* m = GetSipMessage();
    kv::ToHeader* h = m ? m->getToHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:AddDisplayNameToToHeader: \t\t\t\t\t\tNo header\n");
        return;
    }
    h->setDisplayName(name);
}

void CSipMessage::GetDisplayNameFromFromHeader(NQSIP::CStr& name) const {
    name.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::FromHeader* h = m ? m->getFromHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetDisplayNameFromFromHeader: \t\t\t\t\t\tNo From header\n");
        return;
    }
    CopyText(name, h->getDisplayName().toString());
}

void CSipMessage::GetDisplayNameFromToHeader(NQSIP::CStr& name) const {
    name.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ToHeader* h = m ? m->getToHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetDisplayNameFromToHeader: \t\t\t\t\t\tNo To Header\n");
        return;
    }
    CopyText(name, h->getDisplayName().toString());
}

// Failure is -1 here and in CreateRAckHeader, not 0 as in most setters of this class, so the
// result must not be tested as a truth value.
int CSipMessage::CreateRSeqHeader(int number) {
    kv::_Message* m = GetSipMessage();
    if (!m) return -1;
    kv::RSeqHeader* h = m->getRSeqHeader(0);
    if (!h) h = m->createRSeqHeader();
    if (!h) return -1;
    h->setSequenceNumber((unsigned long)(unsigned)number);
    return 1;
}

int CSipMessage::GetRSeqNum() const {
    kv::_Message* m = GetSipMessage();
    kv::RSeqHeader* h = m ? m->getRSeqHeader(0) : nullptr;
    return h ? (int)h->getSequenceNumber() : -1;
}

// Names the provisional response a PRACK confirms: its RSeq number, then the CSeq number and
// method of the request it answered. cseq 1, responseNumber 4711 and INVITE stand for "4711 1
// INVITE". Mind the order of the two int arguments.
int CSipMessage::CreateRAckHeader(int cseq, int responseNumber, const char* method) {
    kv::_Message* m = GetSipMessage();
    if (!m) return -1;
    kv::RAckHeader* h = m->getRAckHeader(0);
    if (!h) h = m->createRAckHeader();
    if (!h) return -1;
    h->setCSeqNumber((unsigned long)(unsigned)cseq);
    h->setResponseNum((unsigned long)(unsigned)responseNumber);
    h->setMethod(kv::Method(GetKVSMethod(method)));
    return 1;
}

int CSipMessage::GetRAckRespNum() const {
    kv::_Message* m = GetSipMessage();
    kv::RAckHeader* h = m ? m->getRAckHeader(0) : nullptr;
    return h ? (int)h->getResponseNum() : -1;
}

int CSipMessage::GetRAckSeqNum() const {
    kv::_Message* m = GetSipMessage();
    kv::RAckHeader* h = m ? m->getRAckHeader(0) : nullptr;
    return h ? (int)h->getCSeqNumber() : -1;
}

// Looks for an option tag in all headers of one type, since a list may be spread over several. The
// stack keeps known tags as bits in a number, and 100rel is bit 0.
bool CSipMessage::HasOptionTag(int type, const char* tag, const char* who) const {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(tag)) return false;
    long n = m->getHeaderCount((kv::Header::Type)type);
    for (long i = 0; i < n; ++i) {
        auto* h = static_cast<kv::OptionTagHeader*>(m->getHeader((kv::Header::Type)type, i));
        if (!h) continue;
        kv::OptionTag tags = h->getOptionTag();
        if (std::strcmp(tag, "100rel") == 0) {
            if (tags.has(0)) return true;
            continue;
        }
        Log().ErrorSB(kNQSIPLogCategory, "%s(): Cannot verify option %s\n", who, tag);
        if (tags.getValue() & kv::OptionTag(tag).getValue()) return true;
    }
    return false;
}

bool CSipMessage::IsSupportedValue(const char* tag) const {
    return HasOptionTag(kv::Header::SUPPORTED, tag, "IsSupportedValue");
}

bool CSipMessage::IsRequireValue(const char* tag) const {
    return HasOptionTag(kv::Header::REQUIRE, tag, "IsRequireValue");
}

// A Supported header that is already there is left as it is, whereas SetRequireValues writes over
// an existing Require header.
void CSipMessage::SetSupportedValues(const char* tags) {
    kv::_Message* m = GetSipMessage();
    if (!m || m->getSupportedHeader(0)) return;
    kv::SupportedHeader* h = m->createSupportedHeader();
    if (h) h->setOptionTag(kv::OptionTag(tags ? tags : ""));
}

void CSipMessage::SetRequireValues(const char* tags) {
    kv::_Message* m = GetSipMessage();
    if (!m) return;
    kv::RequireHeader* h = m->getRequireHeader(0);
    if (!h) h = m->createRequireHeader();
    if (h) h->setOptionTag(kv::OptionTag(tags ? tags : ""));
}

// Lists what a request requires and this side does not support, separated by commas; empty means
// nothing stands in the way. The result has the form SetUnsupportedValues expects.
std::string CSipMessage::UnsupportedRequireTags(const char* supported) const {
    kv::_Message* m = GetSipMessage();
    std::string out;
    if (!m) return out;
    const uint32_t known = kv::OptionTag(supported ? supported : "").getValue();
    auto add = [&out](const char* tag) {
        if (NQSIP::IsBlank(tag)) return;
        if (!out.empty()) out += ',';
        out += tag;
    };
    // Known tags first, then the others as written: the order an Unsupported header is built in.
    uint32_t missing = 0;
    std::string unknown;
    const long n = m->getHeaderCount(kv::Header::REQUIRE);
    for (long i = 0; i < n; ++i) {
        auto* h = static_cast<kv::OptionTagHeader*>(m->getHeader(kv::Header::REQUIRE, i));
        if (!h) continue;
        // Keeps the bits that are required but not known. Required 1001 and known 0001 in binary
        // leave 1000, so only the tag of bit 3 is reported. Tags the stack has no bit for never
        // count as supported.
        missing |= h->getOptionTag().getValue() & ~known;
        const char* others = h->getUnknownTags();
        if (!NQSIP::IsBlank(others)) unknown += (unknown.empty() ? "" : ",") + std::string(others);
    }
    for (int bit = 0; bit < kv::OptionTag::COUNT; ++bit)
        if ((missing >> bit) & 1u) add(kv::OptionTag::mType[bit]);
    add(unknown.c_str());
    return out;
}

// Parses the list into a new Unsupported header; it is the counterpart of UnsupportedRequireTags.
// A blank list creates no header.
bool CSipMessage::SetUnsupportedValues(const char* tags) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(tags)) return false;
    auto* h = static_cast<kv::OptionTagHeader*>(m->createHeader(kv::Header::UNSUPPORTED));
    if (!h) return false;
    kv::Parser parser(tags);
    return h->Parse(parser) != 0;
}

// ---- further headers and event serialisation ----

int CSipMessage::SetReasonHeader(int protocol) {
    // The protocol is a number of the stack's own Reason enum and is cast without a range check.
    // Cause and text are added afterwards with SetReasonParam.
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::ReasonHeader* h = m->getReasonHeader(0);
    if (!h) h = m->createReasonHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetReasonHeader \t\t\t\t\t\t\t\t\t\tcannot create Reason Header\n");
        return 0;
    }
    h->getReasonInfo().setReasonProtocol(kv::Reason((kv::Reason::Type)protocol));
    return 1;
}

int CSipMessage::SetReasonParam(int index, const char* name, const char* value) {
    kv::_Message* m = GetSipMessage();
    if (!m || index < 0 || NQSIP::IsBlank(name)) return 0;
    kv::ReasonHeader* h = m->getReasonHeader(0);
    if (!h) h = m->createReasonHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetReasonParam \t\t\t\t\t\t\t\t\t\tcannot create Reason Header\n");
        return 0;
    }
    // Only cause and text are written. The header is created before this test if it was missing,
    // so the protocol has to be set through SetReasonHeader.
    if (std::strcmp(name, "cause") == 0)
        h->getReasonInfo().setCauseCode(NQSIP::StrToInt(value ? value : ""));
    else if (std::strcmp(name, "text") == 0)
        h->getReasonInfo().setText(value, m->getStore());
    else
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::SetReasonParam \t\t\t\t\t\t\tReason header param %s yet to be implemented\n", name);
    return 1;
}

// A negative cause marks a header without one and counts as not found. On false both outputs keep
// the caller's values.
bool CSipMessage::GetReasonCause(NQSIP::CStr& protocol, int& cause) const {
    kv::_Message* m = GetSipMessage();
    kv::ReasonHeader* h = m ? m->getReasonHeader(0) : nullptr;
    if (!h || h->getReasonInfo().getCauseCode() < 0) return false;
    protocol.Copy(h->getReasonInfo().getReasonProtocol().toString());
    cause = static_cast<int>(h->getReasonInfo().getCauseCode());
    return true;
}

// Sets the whole mask, so methods allowed earlier are dropped unless they are in it again.
// AddMethodToAllowHdr adds to the mask instead.
int CSipMessage::SetAllowedHeaders(uint32_t methods) {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::AllowHeader* h = m->getAllowHeader(0);
    if (!h) h = m->createAllowHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetAllowedHeaders \t\t\t\t\t\t\t\t\t\tcannot create Allow Header\n");
        return 0;
    }
    h->setMethods(methods);
    return 1;
}

int CSipMessage::AddMethodToAllowHdr(uint32_t methods) {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    kv::AllowHeader* h = m->getAllowHeader(0);
    if (!h) h = m->createAllowHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::SetAllowedHeaders \t\t\t\t\t\t\t\t\t\tcannot create Allow Header\n");
        return 0;
    }
    // Joined bit by bit: 0x1 already allowed and 0x4 added give 0x5, and adding a method twice
    // changes nothing.
    h->setMethods(h->getMethods() | methods);
    return 1;
}

int CSipMessage::GetNumContacts() const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::GetNumContacts no Sipmessage\n");
        return 0;
    }
    return (int)m->getHeaderCount(kv::Header::CONTACT);
}

namespace {
// One comparable text for a contact, in lower case as a whole, so the user part is matched without
// regard to case as well. Without a user there is no '@'.
std::string ContactKey(const char* user, const char* host) {
    std::string key = NQSIP::IsBlank(user) ? std::string() : std::string(user) + "@";
    key += host ? host : "";
    for (char& c : key) c = (char)std::tolower((unsigned char)c);
    return key;
}
// Six decimals always: 0.5 becomes "0.500000". Code that compares these texts has to expect that
// form.
std::string QText(float q) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%f", (double)q);
    return buf;
}
} // namespace

int CSipMessage::GetContactExpirationAndQ(const char* contactUri, int defaultPort, int& expires, NQSIP::CStr& q) const {
    // Finds what a registrar granted to one contact, as its answer lists every binding of the
    // user. Returns 1 whenever there is a Contact at all, so the result does not prove that the
    // wanted one was found.
    expires = 0;
    q.Copy("");
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::GetContactExpirationAndQ \t\t\t\t\t\t\t\t\tno Sipmessage\n");
        return 0;
    }
    if (NQSIP::IsBlank(contactUri)) return 0;
    NQSIP::CStr user, host;
    int port = 0;
    DeconstructSipURL(contactUri, user, host, port);
    // The port in the URI comes first, then the caller's default, then 5060. Contacts in the
    // message that name no port are taken as 5060 below, so both sides are compared with a port
    // filled in.
    int wantedPort = port > 0 ? port : defaultPort > 0 ? defaultPort : 5060;
    std::string wanted = ContactKey(user.GetBuf(), host.GetBuf());
    long n = m->getHeaderCount(kv::Header::CONTACT);
    if (n == 0) return 0;
    kv::ContactHeader* taken = nullptr;
    // Searches from the last Contact backwards and stops at the first match, so of two equal ones
    // the later counts.
    for (long i = n - 1; i >= 0 && !taken; --i) {
        kv::ContactHeader* c = m->getContactHeader(i);
        if (!c) {
            Log().ErrorSB(kNQSIPLogCategory,
                          "CSipMessage::GetContactExpirationAndQ \t\t\t\t\t\t\t\tno Contact Header at index %d\n", (int)i);
            return 0;
        }
        kv::Address* a = c->getAddress();
        int p = a->getPort() > 0 ? (int)a->getPort() : 5060;
        if (p == wantedPort && ContactKey(a->getUser(), a->getHost()) == wanted) taken = c;
    }
    // With no match the first Contact is used. n is not 0 at this point, so there is one.
    if (!taken) taken = m->getContactHeader(0);
    expires = (int)taken->getExpires();
    q.Copy(QText(taken->getQValue()).c_str());
    return 1;
}

// The form by position. On failure none of the three outputs is written.
int CSipMessage::GetContactExpirationAndQ(int index, int& expires, NQSIP::CStr& q, bool& isFocus) const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage::GetContactExpirationAndQ no Sipmessage\n");
        return 0;
    }
    kv::ContactHeader* c = index >= 0 ? m->getContactHeader(index) : nullptr;
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "CSipMessage::GetContactExpirationAndQ \t\t\t\t\t\t\t\t\t\t\t no Contact header at index %d\n",
                      index);
        return 0;
    }
    expires = (int)c->getExpires();
    q.Copy(QText(c->getQValue()).c_str());
    isFocus = c->getIsFocus() != 0;
    return 1;
}

// Appends four fields to the element in a fixed order: display text, URL, header parameters and
// URI parameters. The reader depends on that order and on which of them are written with a
// delimiter and which with an offset, so neither can be changed on one side alone.
int CSipMessage::SerializeURLElementData(CSipAddress& address, NQSIP::CStr& element) {
    NQSIP::CStr name, value, url, headerParams, params;
    name.Copy("displayText");
    value.Copy(address.GetDisplayName());
    serializeWithOffset(element, name, value);
    address.GetUrl(url, 1);
    if (!url.GetBuf()) url.Copy("");
    name.Copy("url");
    serializeWithDelimiter(element, name, url);
    headerParams.Copy("");
    NQSIP::CStr hv;
    if (address.GetHeaderParam("isfocus", hv)) {
        headerParams.Append("isfocus=");
        headerParams.Append(hv.GetBuf() ? hv.GetBuf() : "");
    }
    name.Copy("headerParams");
    serializeWithOffset(element, name, headerParams);
    params.Copy("");
    NQSIP::CStr pn, pv;
    // Writes "name=value" pairs with semicolons between them. A flag has an empty value but keeps
    // its equals sign: lr and user give "lr=;user=phone".
    for (int i = 0; i < address.GetNumParams(); ++i) {
        if (!address.GetParamAtIndex(i, pn, pv)) break;
        if (i > 0) params.Append(";");
        params.Append(pn.GetBuf() ? pn.GetBuf() : "");
        params.Append("=");
        params.Append(pv.GetBuf() ? pv.GetBuf() : "");
    }
    name.Copy("parameters");
    serializeWithOffset(element, name, params);
    return 1;
}

// Adds one address header to an event payload under its field name. A kind that has no field
// counts as success and adds nothing; false means the header is not in the message.
bool CSipMessage::SerializeURLHeaderData(eLMHeaderType type, NQSIP::CStr& payload) const {
    const char* field = nullptr;
    switch (type) {
    case LMHDR_FROM: field = "from"; break;
    case LMHDR_TO: field = "to"; break;
    case LMHDR_REFER_TO: field = "referto"; break;
    case LMHDR_REFERRED_BY: field = "referredby"; break;
    case LMHDR_CONTACT: field = "contacts"; break;
    case LMHDR_P_ASSERTED_IDENTITY: field = "pais"; break;
    default: return true;
    }
    NQSIP::CStr name(field), value;
    value.Copy("");
    if (type == LMHDR_CONTACT || type == LMHDR_P_ASSERTED_IDENTITY) {
        int n = GetHeaderCount(type);
        if (n <= 0) return false;
        // Array elements are added from the last header to the first.
        for (int i = n - 1; i >= 0; --i) {
            CSipAddress a;
            NQSIP::CStr element;
            element.Copy("");
            GetURLFromHeader(type, i, a);
            SerializeURLElementData(a, element);
            serializeForArrayElement(value, element);
        }
    } else {
        CSipAddress a;
        if (!GetURLFromHeader(type, 0, a)) return false;
        SerializeURLElementData(a, value);
    }
    serializeWithOffset(payload, name, value);
    return true;
}

// Adds a header the stack has no class for. The index in the signature is not used: a new header
// is created on each call, also when the name is already present.
int CSipMessage::InsertUnknownHdrAtIndex(const char* name, const char* value, int) {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    if (!name || !value) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "InsertUnknownHdrAtIndex: \t\t\t\t\t\t\t\theader name or header value was not passed\n");
        return 0;
    }
    kv::ExtensionHeader* h = m->createExtensionHeader(name);
    if (!h || !h->setValue(value)) {
        Log().ErrorSB(kNQSIPLogCategory, "InsertUnknownHdrAtIndex: \t\t\t\t\t\t\t\tcannot create Extension header\n");
        return 0;
    }
    return 1;
}

// Finds the first header of that name among those the stack has no class for; known headers are
// not found this way. The value is written only on success.
int CSipMessage::GetUnknownHeader(const char* name, NQSIP::CStr& value) const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetUnknownHeader: no Sipmessage\n");
        return 0;
    }
    if (!name || m->getHeaderCount(kv::Header::EXTENSION) == 0) return 0;
    kv::ExtensionHeader* h = m->getExtensionHeader(name, 0);
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "GetUnknownHeader: \t\t\t\t\t\t\t\terror getting header, index =%d.\n", 0);
        return 0;
    }
    CopyText(value, h->getValue().toString());
    return 1;
}

int CSipMessage::GetUnknownHeaderCount() const {
    kv::_Message* m = GetSipMessage();
    return m ? (int)m->getHeaderCount(kv::Header::EXTENSION) : 0;
}

// Asks the network not to reveal the caller's asserted identity. Other privacy values of an
// existing header are replaced.
int CSipMessage::SetPrivacyID() {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "SetPrivacyID: no Sipmessage\n");
        return 0;
    }
    kv::PrivacyHeader* h = m->getPrivacyHeader(0);
    if (!h) h = m->createPrivacyHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "SetPrivacyID: cannot create Privacy header\n");
        return 0;
    }
    h->setPrivacy(kv::Privacy(kv::Privacy::ID));
    return 1;
}

bool CSipMessage::GetPrivacyID() const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "GetPrivacyID: no Sipmessage\n");
        return false;
    }
    kv::PrivacyHeader* h = m->getPrivacyHeader(0);
    return h && h->getPrivacy() == kv::Privacy::ID;
}

int CSipMessage::AddLanguageHeader(const char* language) {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory, "AddLanguageHeader: no Sipmessage\n");
        return 0;
    }
    if (!language) {
        Log().ErrorSB(kNQSIPLogCategory, "AddLanguageHeader: language is 0!\n");
        return 0;
    }
    kv::AcceptLanguageHeader* h = m->getAcceptLanguageHeader(0);
    if (!h) h = m->createAcceptLanguageHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "AddLanguageHeader: cannot create header!\n");
        return 0;
    }
    h->setAcceptLanguage(language);
    return 1;
}

// The position in the table is the number callers pass in a preference entry, so entries may only
// be added at the end. AddPreferenceHeaders tests against the same count of 22 as a literal.
const char* const LMContentTypeStringTable[22] = {
    "UNKNOWN",
    "text/plain",
    "text/xml",
    "text/x-url",
    "text/html",
    "text/x-vcard",
    "application/sdp",
    "application/xml",
    "application/cpim-pidf+xml",
    "application/vorkl",
    "application/xpidf+xml",
    "application/pidf+xml",
    "application/watcherinfo+xml",
    "application/reginfo+xml",
    "multipart/mixed",
    "message/sipfrag",
    "application/kelvane-zj-feature-status+xml",
    "application/dialog-info+xml",
    "application/torvix+xml",
    "application/media_control+xml",
    "multipart/related",
    "application/rlmi+xml",
};

int CSipMessage::AddPreferenceHeaders(const sLMPreferenceHeaderData* data) {
    kv::_Message* m = GetSipMessage();
    if (!m || !data || (data->count > 0 && !data->entries)) return 0;
    for (int i = 0; i < data->count; ++i) {
        const sLMPreferenceHeaderEntry& e = data->entries[i];
        // Only entries of this kind become Accept headers; the others are passed over without a
        // message.
        if (e.kind != 2) continue;
        kv::AcceptHeader* h = m->createAcceptHeader();
        if (!h) {
            Log().ErrorSB(kNQSIPLogCategory,
                          "CSipMessage::AddPreferenceHeaders \t\t\t\t\t\t\t\t\tcannot create Accept Header\n");
            return 0;
        }
        // Values outside the table are treated like the table's "UNKNOWN" entry.
        const char* text = (e.value >= 0 && e.value < 22) ? LMContentTypeStringTable[e.value] : "UNKNOWN";
        std::string t(text);
        size_t slash = t.find('/');
        // Used when the table text has no slash, which is true only of "UNKNOWN": such an entry
        // still gives a header, namely "other/unknown".
        std::string top = "other", sub = "unknown";
        if (slash == std::string::npos) {
            Log().ErrorSB(kNQSIPLogCategory,
                          "CSipMessage::AddPreferenceHeaders \t\t\t\t\t\t\t\t\tMedia type value not found at index %d\n",
                          i);
        } else {
            top = t.substr(0, slash);
            sub = t.substr(slash + 1);
        }
        h->getMedia().setMediaType(kv::MediaType(top.c_str()), kv::ContentType(sub.c_str()));
    }
    return 1;
}

// Adds to the Accept headers already here and does not replace them. It carries over type and
// subtype only, not parameters. 0 can mean that part of the list was copied.
int CSipMessage::CopyAcceptHeaders(const CSipMessage& from) {
    kv::_Message* m = GetSipMessage();
    kv::_Message* source = from.GetSipMessage();
    if (!m || !source) return 0;
    const long count = source->getHeaderCount(kv::Header::ACCEPT);
    for (long i = 0; i < count; ++i) {
        kv::AcceptHeader* given = source->getAcceptHeader(i);
        kv::AcceptHeader* h = given ? m->createAcceptHeader() : nullptr;
        if (!h) return 0;
        h->getMedia().setMediaType(given->getMediaType(), given->getContentType());
    }
    return 1;
}

// ---- call-server parameters, subscription and informational headers ----

int CSipMessage::SetZJLineIdParam(unsigned int index, const char* param, int) {
    kv::_Message* m = GetSipMessage();
    if (!m || !param) return 0;
    kv::ContactHeader* c = m->getContactHeader((long)index);
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetZJLineIdParam: \t\t\t\t\tno Contact Header\n");
        return 0;
    }
    // The parameter comes as "name=value" and the name is found as a part of the text, so a prefix
    // such as '+' does no harm. "kelvane-zj-line=3" sets 3. A known name without '=' sets nothing
    // but still returns 1.
    const char* eq = std::strchr(param, '=');
    if (std::strstr(param, "kelvane-zj-line")) {
        if (eq) c->setKelvaneZJLine((unsigned long)NQSIP::StrToInt(eq + 1));
    } else if (std::strstr(param, "uri-user")) {
        if (eq) c->setUriUser(eq + 1);
    } else if (std::strstr(param, "uri-domain")) {
        if (eq) c->setUriDomain(eq + 1);
    } else {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetZJLineIdParam: unknown param %s.\n", param);
        return 0;
    }
    return 1;
}

// Sets a flag on the Contact. The text only has to be there; its content is not examined.
int CSipMessage::SetKeepMProParam(unsigned int index, const char* param, int) {
    kv::_Message* m = GetSipMessage();
    if (!m || !param) return 0;
    kv::ContactHeader* c = m->getContactHeader((long)index);
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetKeepMProParam: \t\t\t\t no Contact Header\n");
        return 0;
    }
    c->setKelvaneZJKeepMPro(1);
    return 1;
}

void CSipMessage::AddAdjunctOriginationToContactHeader() {
    kv::_Message* m = GetSipMessage();
    kv::ContactHeader* c = m ? m->getContactHeader(0) : nullptr;
    if (!c) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:AddAdjunctOriginationToContactHeader: no Contact header\n");
        return;
    }
    c->setAdjunctOrigination(1);
}

// Appends to the text and does not clear it, so the length returned includes what the caller had
// in it before. 0 means there is no such header, and nothing was added.
int CSipMessage::GetAcceptContactExtendedParameterData(NQSIP::CStr& out) const {
    kv::_Message* m = GetSipMessage();
    kv::AcceptContactHeader* h = m ? m->getAcceptContactHeader(0) : nullptr;
    if (!h) return 0;
    out.Append("kelvane-zj-term-reaction=");
    out.Append(h->getKelvaneZJTermReaction().toString() ? h->getKelvaneZJTermReaction().toString() : "");
    out.Append(";+kelvane-zj-line=");
    out.AppendInt(h->getKelvaneZJLine());
    out.Append(";explicit=");
    out.AppendInt(h->getExplicit() ? 1 : 0);
    out.Append(";require=");
    out.AppendInt(h->getRequire() ? 1 : 0);
    return out.GetLength();
}

// Appends as well, but returns 1 and not a length.
int CSipMessage::GetAlertInfoParameterData(NQSIP::CStr& out) const {
    kv::_Message* m = GetSipMessage();
    if (!m) {
        Log().ErrorSB(kNQSIPLogCategory,
                      "GetAlertInfoParameterData(): SIP Message is NULL. Unable to read the parameter data.\n");
        return 0;
    }
    kv::AlertInfoHeader* h = m->getAlertInfoHeader(0);
    if (!h) return 0;
    out.Append("kelvane-zj-alert-type=");
    out.Append(h->getKelvaneAlert().toString());
    return 1;
}

void CSipMessage::GetEventName(NQSIP::CStr& name) const {
    name.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::EventHeader* h = m ? m->getEventHeader(0) : nullptr;
    if (h) CopyText(name, h->getEventType().toString());
}

// Creates the Event header without looking for an existing one, so it should be called once per
// message.
void CSipMessage::SetEventName(const char* name) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(name)) return;
    kv::EventHeader* h = m->createEventHeader();
    if (h) h->setEventType(name);
}

// The result separates two kinds of 0 seconds: with 1 the header really says 0, which ends a
// subscription or registration; with 0 there is no header.
int CSipMessage::GetExpiresInfo(int& seconds) const {
    seconds = 0;
    kv::_Message* m = GetSipMessage();
    kv::ExpiresHeader* h = m ? m->getExpiresHeader(0) : nullptr;
    if (!h) return 0;
    seconds = (int)h->getDeltaSeconds();
    return 1;
}

void CSipMessage::SetExpiresInfo(int seconds) {
    kv::_Message* m = GetSipMessage();
    // Zero is a valid expiry and gets through; only negative values are refused, as they would
    // turn into huge ones in the unsigned cast below.
    if (!m || seconds < 0) return;
    kv::ExpiresHeader* h = m->getExpiresHeader(0);
    if (!h) h = m->createExpiresHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetExpiresInfo: \t\t\t\t\t\t\tcannot create Expires header\n");
        return;
    }
    h->setDeltaSeconds((unsigned long)seconds);
}

int CSipMessage::GetMinExpiresInfo(int& seconds) const {
    seconds = 0;
    kv::_Message* m = GetSipMessage();
    kv::MinExpiresHeader* h = m ? m->getMinExpiresHeader(0) : nullptr;
    if (!h) return 0;
    seconds = (int)h->getDeltaSeconds();
    return 1;
}

int CSipMessage::GetRetryAfterInfo(int& seconds) const {
    seconds = 0;
    kv::_Message* m = GetSipMessage();
    kv::RetryAfterHeader* h = m ? m->getRetryAfterHeader(0) : nullptr;
    if (!h) return 0;
    seconds = (int)h->getRetryTime();
    return 1;
}

// The stack's states as the numbers callers know: 1 active, 2 pending, 3 terminated. 0 covers both
// a missing header and any other state.
int CSipMessage::GetSubscriptionState() const {
    kv::_Message* m = GetSipMessage();
    kv::SubscriptionStateHeader* h = m ? m->getSubscriptionStateHeader(0) : nullptr;
    if (!h) return 0;
    kv::SubscriptionState st = h->getState();
    if (st == kv::SubscriptionState::ACTIVE) return 1;
    if (st == kv::SubscriptionState::PENDING) return 2;
    if (st == kv::SubscriptionState::TERMINATED) return 3;
    return 0;
}

// Gives the parameter as text, the two times as decimal numbers. Names other than expires,
// retry-after and reason are logged and return 0.
int CSipMessage::GetSubscriptionStateParamValue(const char* name, NQSIP::CStr& value) const {
    value.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::SubscriptionStateHeader* h = m ? m->getSubscriptionStateHeader(0) : nullptr;
    if (!h || !name) return 0;
    if (std::strcmp(name, "expires") == 0) {
        value.CopyInt((int)h->getExpires());
    } else if (std::strcmp(name, "retry-after") == 0) {
        value.CopyInt((int)h->getRetryAfter());
    } else if (std::strcmp(name, "reason") == 0) {
        CopyText(value, h->getReasonCode().toString());
    } else {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetSubscriptionStateParamValue: unknown param %s.\n", name);
        return 0;
    }
    return 1;
}

int CSipMessage::GetSubscriptionStateExpiresParamValue(int& value) const {
    value = 0;
    kv::_Message* m = GetSipMessage();
    kv::SubscriptionStateHeader* h = m ? m->getSubscriptionStateHeader(0) : nullptr;
    if (!h) return 0;
    // A missing or negative time is given as 0, so together with the result 1 it means that no
    // usable time was named.
    value = h->getExpires() > 0 ? (int)h->getExpires() : 0;
    return 1;
}

int CSipMessage::GetSubscriptionStateRetryAfterParamValue(int& value) const {
    value = 0;
    kv::_Message* m = GetSipMessage();
    kv::SubscriptionStateHeader* h = m ? m->getSubscriptionStateHeader(0) : nullptr;
    if (!h) return 0;
    value = h->getRetryAfter() > 0 ? (int)h->getRetryAfter() : 0;
    return 1;
}

// Turns the reason into a number: 0 for none, 1 to 6 for the known words, 7 for any other. Case is
// ignored, and a new word from a server still counts as a reason.
int CSipMessage::GetSubscriptionStateReasonParamValue() const {
    kv::_Message* m = GetSipMessage();
    kv::SubscriptionStateHeader* h = m ? m->getSubscriptionStateHeader(0) : nullptr;
    const char* reason = h ? h->getReasonCode().toString() : nullptr;
    if (NQSIP::IsBlank(reason)) return 0;
    std::string r(reason);
    for (char& c : r) c = (char)std::tolower((unsigned char)c);
    if (r == "deactivated") return 1;
    if (r == "probation") return 2;
    if (r == "rejected") return 3;
    if (r == "timeout") return 4;
    if (r == "giveup") return 5;
    if (r == "noresource") return 6;
    return 7;
}

// expires and reason exclude each other: a terminated subscription has no time left, so only its
// reason is written, and for the other states the reason is ignored. 0 means the header was not
// written.
int CSipMessage::SetSubscriptionState(const char* state, int expires, const char* reason) {
    kv::_Message* m = GetSipMessage();
    if (!m || NQSIP::IsBlank(state)) return 0;
    Log().DebugSB(kNQSIPLogCategory, "SetSubscriptionState: state=%s expires=%d reason=%s\n", state, expires,
                  reason ? reason : "");
    kv::SubscriptionStateHeader* h = m->getSubscriptionStateHeader(0);
    if (!h) h = m->createSubscriptionStateHeader();
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:SetSubscriptionStateHdr: \t\t\t\t\t\t\tcreate header failed\n");
        return 0;
    }
    bool terminated = std::strcmp(state, "terminated") == 0;
    if (std::strcmp(state, "active") == 0)
        h->setState(kv::SubscriptionState::ACTIVE);
    else if (std::strcmp(state, "pending") == 0)
        h->setState(kv::SubscriptionState::PENDING);
    else {
        if (!terminated) Log().ErrorSB(kNQSIPLogCategory, "SetSubscriptionState: unknown state %s\n", state);
        // A state word that is not known is written as terminated, after a log entry.
        h->setState(kv::SubscriptionState::TERMINATED);
    }
    if (!terminated)
        h->setExpires(expires);
    else if (!NQSIP::IsBlank(reason))
        h->setReasonCode(reason);
    return 1;
}

int CSipMessage::GetAcceptMediaValues(NQSIP::CStr& out) const {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    long n = m->getHeaderCount(kv::Header::ACCEPT);
    // No Accept header is a success that adds nothing, so the text may lack the "&accept=" part.
    if (n == 0) return 1;
    out.Append("&accept=");
    // Goes from the last header to the first, with a comma after each but the final one. Headers
    // a/b and c/d give "&accept=c/d,a/b".
    for (long i = n - 1; i >= 0; --i) {
        kv::AcceptHeader* h = m->getAcceptHeader(i);
        if (!h) return 0;
        out.Append(h->getMediaType().toString());
        out.Append("/");
        out.Append(h->getContentType().toString());
        if (i > 0) out.Append(",");
    }
    return 1;
}

int CSipMessage::GetUriFromErrorInfoHdr(NQSIP::CStr& uri) const {
    uri.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ErrorInfoHeader* h = m ? m->getErrorInfoHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetUriFromErrorInfoHdr: \t\t\t\t\t\tNo ErrorInfo Header\n");
        return 0;
    }
    char text[256] = {0};
    h->getErrorInfo().toString(text, sizeof text);
    uri.Copy(text);
    return 1;
}

void CSipMessage::GetInfoFromDateHeader(char& day, char& month, short& year, char& hour, char& minute,
                                        char& second) const {
    // -1 marks a field that could not be read. All are set first, so an early return leaves none
    // of them undefined, and a damaged date can still give its readable parts.
    day = month = hour = minute = second = -1;
    year = -1;
    kv::_Message* m = GetSipMessage();
    if (!m) return;
    kv::DateHeader* h = m->getDateHeader(0);
    if (!h || h->getDate().isNull()) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetInfoFromDateHeader: \t\t\t\t\tno Date header\n");
        return;
    }
    std::vector<std::string> tokens;
    std::string cur;
    for (const char* p = h->getDate().toString(); *p; ++p) {
        // Blanks, commas and colons all separate, and empty pieces are dropped. The positions are
        // then fixed: 0 weekday, 1 day, 2 month, 3 year, 4 to 6 the time, so "07:05:09" fills
        // three of them.
        if (*p == ' ' || *p == ',' || *p == ':') {
            if (!cur.empty()) tokens.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) tokens.push_back(cur);
    // Values out of a field's range read as absent rather than wrapping into it.
    auto number = [&](size_t i, long limit) -> long {
        if (i >= tokens.size()) return -1;
        const std::string& t = tokens[i];
        // Digits only, so a sign is refused, and at most five of them, so strtol cannot overflow
        // before the limit is tested.
        if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return -1;
        long v = std::strtol(t.c_str(), nullptr, 10);
        return v <= limit ? v : -1;
    };
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    day = (char)number(1, 31);
    // The month is searched by its English short name and counted from 1, so "Mar" gives 3. An
    // unknown name leaves -1.
    if (tokens.size() > 2)
        for (int i = 0; i < 12; ++i)
            if (tokens[2].find(kMonths[i]) != std::string::npos) {
                month = (char)(i + 1);
                break;
            }
    // 32767 is the largest year a short can hold; 99999 would pass the digit test and is stopped
    // by the limit.
    year = (short)number(3, 32767);
    hour = (char)number(4, 23);
    minute = (char)number(5, 59);
    // 60 is allowed for a leap second.
    second = (char)number(6, 60);
}

void CSipMessage::GetInfoFromServerHeader(NQSIP::CStr& product) const {
    product.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::ServerHeader* h = m ? m->getServerHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetInfoFromServerHeader: \t\t\t\t\tno Server header\n");
        return;
    }
    CopyText(product, h->getProduct().toString());
}

void CSipMessage::SetUserAgentInfo(const char* product) {
    kv::_Message* m = GetSipMessage();
    if (!m || !product) return;
    // The header is products and comments separated by blanks: a blank at either end is none of them.
    std::string text(product);
    const size_t first = text.find_first_not_of(" \t");
    const size_t last = text.find_last_not_of(" \t");
    // A text of blanks only has no first character to keep; it becomes empty, and the header is
    // then left as it was.
    text = first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
    if (text.empty()) return;
    kv::UserAgentHeader* h = m->getUserAgentHeader(0);
    // A User-Agent that is already there is written over, so the message never names two.
    if (!h) h = m->createUserAgentHeader(nullptr);
    if (h) h->setProduct(text.c_str());
}

// Reads the name the network vouches for, from the first such header only. Empty text can mean no
// header or a header without a name; only the first is logged.
void CSipMessage::GetDisplayNameFromPAIHeader(NQSIP::CStr& name) const {
    name.Copy("");
    kv::_Message* m = GetSipMessage();
    kv::PAssertedIdentityHeader* h = m ? m->getPAssertedIdentityHeader(0) : nullptr;
    if (!h) {
        Log().ErrorSB(kNQSIPLogCategory, "CSipMessage:GetDisplayNameFromPAIHeader: \t\t\t\t\t\tNo PAI Header\n");
        return;
    }
    CopyText(name, h->getDisplayName().toString());
}

// Removes credentials for servers and for proxies alike, so a stored request can be sent again
// without old answers. The value returned is that of the second removal.
int CSipMessage::RemoveAuthorizationInfo() {
    kv::_Message* m = GetSipMessage();
    if (!m) return 0;
    m->removeHeader(kv::Header::AUTHORIZATION, -1);
    return m->removeHeader(kv::Header::PROXY_AUTHORIZATION, -1);
}
