#pragma once
// One SIP stack message with its transaction context and, for received messages, the
// transport address it came from.

#include <cstdint>
#include <string>

#include "external/nqsip/Source/APIs/LMTypes.h"
#include "external/nqsip/Source/Managers/LMMessageBody.h"
#include "external/nqsip/Source/Managers/LMSdp.h"
#include "external/nqsip/Source/Utilities/DataStructUtils.h"
#include "external/nqsip/Source/Utilities/SipAddress.h"
#include "com/kelvane/sip/message/Message.h"

namespace com::kelvane::sip {
class TransactionContext;
}

class CLineSet;

// The address-bearing parts of a message by number.
enum eLMHeaderType {
    LMHDR_REQUEST_URI = 1,
    LMHDR_FROM = 2,
    LMHDR_TO = 3,
    LMHDR_CONTACT = 4,
    LMHDR_ROUTE = 5,
    LMHDR_RECORD_ROUTE = 6,
    LMHDR_REFER_TO = 7,
    LMHDR_REFERRED_BY = 8,
    LMHDR_P_ASSERTED_IDENTITY = 9
};

// The digest state a line set keeps: the challenge last accepted and the credentials last
// written. The password is never kept here.
struct sAuthenticate {
    NQSIP::CStr userName;
    NQSIP::CStr response;
    NQSIP::CStr realm;
    NQSIP::CStr digestUri;
    NQSIP::CStr algorithm;
    NQSIP::CStr qop;
    NQSIP::CStr nonce;
    NQSIP::CStr cnonce;
    NQSIP::CStr opaque;
    NQSIP::CStr nonceCountText;
    NQSIP::CStr stale;
    int32_t nonceCount = 0;
    int32_t fromWWWAuthenticate = 0;
    // The realm the line set was configured with; empty accepts any realm.
    NQSIP::CStr expectedRealm;
    // Stale challenges answered in a row for the current credentials.
    int32_t staleRetries = 0;
    // Whether the challenge named its algorithm, so the answer names it back.
    int32_t algorithmGiven = 0;
};

namespace com::kelvane::sip {
class NetAddress;
}

// Hands whole received bytes to the SIP stack's transaction layer: 1 when the first message
// was parsed and taken, 0 otherwise.
using SipMessageDecoder = int (*)(const char* bytes, unsigned long length, com::kelvane::sip::NetAddress& source);

class CSipMessage {
public:
    // Limit on stale challenges answered in a row before the challenge is refused.
    static constexpr int kMaxStaleRetries = 3;

    CSipMessage();
    explicit CSipMessage(com::kelvane::sip::Message* message);
    ~CSipMessage();
    CSipMessage(const CSipMessage&) = delete;
    CSipMessage& operator=(const CSipMessage&) = delete;

    static void FreeMessage(com::kelvane::sip::Message* message);

    com::kelvane::sip::_Message* GetSipMessage() const;
    void SetSipMessage(com::kelvane::sip::Message* message);
    com::kelvane::sip::TransactionContext* GetTransactionContext() const { return mTransactionContext; }
    void SetTransactionContext(com::kelvane::sip::TransactionContext* context) { mTransactionContext = context; }
    void SetReceiveContext(const sLMTranspAddr* addr);
    const sLMTranspAddr& GetReceiveContext() const { return mReceiveContext; }
    // A final response to an INVITE that came after its transaction had ended: a repeat, with no
    // transaction of its own to answer through.
    void MarkAsRepeatedFinal() { mRepeatedFinal = true; }
    bool IsRepeatedFinal() const { return mRepeatedFinal; }
    // A received response's client transaction: the line set and line that sent its request, noted
    // while the transaction was still known; null and -1 when it came through none of ours.
    void SetClientTransactionLine(CLineSet* lineSet, int lineId)
    {
        mClientLineSet = lineSet;
        mClientLineId = lineId;
    }
    CLineSet* GetClientTransactionLineSet() const { return mClientLineSet; }
    int GetClientTransactionLineId() const { return mClientLineId; }

    int AllocateSipMessage();
    void CloneCSipMessage(CSipMessage* other);
    static com::kelvane::sip::Method::Type GetKVSMethod(const char* methodName);

    // Received bytes: reassembly and framing.
    static void SetMessageDecoder(SipMessageDecoder decoder);
    // -1 bad framing (or too large, or no source), 0 incomplete, 1 a message decoded, 2 keep-alive
    // line breaks skipped, 3 a whole message of a stream that the stack refused; nextOffset, for
    // 1 to 3, is where the next message begins in these bytes (below 1 when nothing follows).
    // The size bound holds for each message: a read that carries several (a peer that writes faster
    // than it is read) is framed message by message.
    int ParseSipBuffer(char* bytes, int length, int maxSize, int& nextOffset, sLMTranspAddr* recvContext);
    // messageSize, when given, is a whole message's own length (its headers and declared body), 0
    // when the scan does not know it. A Content-Length that is no plain decimal size is bad
    // framing (-1).
    int ScanBuffer(char* bytes, int length, int& endOffset, long* messageSize = nullptr);

    // Where the framing scan of the bytes held so far stopped: the next read goes on from there, so
    // that each byte of a message is looked at once whatever the size of the reads.
    struct sFrameScan {
        int position = 0;        // bytes examined
        bool inHeaders = false;  // past the leading line breaks
        bool startLine = false;  // the line being read is the start line
        int lineStart = 0;       // of the line being read, folded lines and all
        int lineEnd = -1;        // its last line break so far
        int breaks = 0;          // 1 right after a line break
        long contentLength = -1;
        long bodyStart = -1;     // after the blank line, once it came
    };
    // A stream's message has begun and its head has not come whole yet.
    bool IsHeadIncomplete() const { return mFrameScan.inHeaders && mFrameScan.bodyStart < 0; }

    // Building.
    int CreateRequest(const char* method, const char* requestUri, const char* callId, const char* from,
                      const char* to, const char* viaHost, int viaPort, int viaTransport, int cseq);
    int CreateRequest(CSipMessage* dialog, const char* requestUri, const char* method, const char* viaHost,
                      int viaPort, int viaTransport, int cseq, int swap);
    int CreateRequest(CSipMessage* stored, const char* method, const char* viaHost, int viaPort, int viaTransport,
                      int cseq);
    int CreateResponse(int statusCode, const char* reason, CSipMessage* request);
    int SetStatLine(int statusCode, const char* reason);

    // First line and identity.
    bool IsMessageRequest() const;
    bool IsMessageResponse() const;
    const char* GetMethodNameFromRequestLine() const;
    const char* GetMethodNameFromCSeqHdr() const;
    int GetResponseCode(int& code) const;
    void GetResponseReason(NQSIP::CStr& reason) const;
    bool GetResponseStatusLine(NQSIP::CStr& line) const;
    void GetCallHandle(NQSIP::CStr& callId) const;

    // Elementary headers.
    void SetRequestURI(const char* uri);
    void SetCallId(const char* callId);
    int SetCSeqHdr(unsigned int number, com::kelvane::sip::Method::Type method);
    int GetCSeqNum() const;
    int SetCSeqNum(int number);
    int SetMaxForwardsHdr(unsigned int hops);
    void SetViaInfo(int index, const char* host, int port, int transport);
    void GetViaInfo(int index, NQSIP::CStr& host, int& port, int& transport) const;
    int SetViaParam(int index, const char* name, const char* value);
    void GetViaParam(int index, const char* name, NQSIP::CStr& value) const;
    void RemoveViaHeader(int index);
    int GetTagFromFromHeader(NQSIP::CStr& tag) const;
    int GetTagFromToHeader(NQSIP::CStr& tag) const;
    void AddTagToFromHeader(const char* tag);
    void AddTagToToHeader(const char* tag);
    void DeleteFromTags();
    void DeleteToTags();
    void ExchangeFromAndTo();
    void CopyToInfo(CSipMessage* other);

    // Address headers.
    int SetURLInHeader(eLMHeaderType type, int index, CSipAddress& address);
    int GetURLFromHeader(eLMHeaderType type, int index, CSipAddress& address) const;
    int GetHeaderCount(eLMHeaderType type) const;
    int SetRouteHdrsFromOtherMsg(const CSipMessage* other);
    int SetRecordRouteHdrsFromOtherMsg(const CSipMessage* other);

    // Checks of received messages: 1 accepts, 0 rejects.
    int32_t CheckContentLengthHeader() const;
    int32_t ViaHeaderProtocolCheck() const;
    int32_t CheckSentByHeaderField() const;
    int32_t CheckUriSchemaInHeader(eLMHeaderType type) const;
    int32_t CheckMaxForwardValue() const;
    int32_t CheckVersionInRequestLine() const;

    // The checks of a received request in the order the line manager applies them: 0 when
    // the request passes, 1 with the status code and reason to answer, -1 when it is dropped
    // without an answer (an ACK).
    int CheckReceivedRequest(int& statusCode, const char*& reason) const;

    // Contact, routing and dialog headers.
    void SetContactInfo(int index, const char* uri, int port, int transport);
    // The registration Contact: also expires, q-value, and the device's instance id with the
    // registration id.
    void SetContactInfo(int index, const char* uri, int port, int transport, int expires, const char* qValue,
                        unsigned long regId);
    int SetContactRawParam(int index, const char* param);
    int SetContactExpirationAndQ(int index, int expires, const char* qValue);
    int SetContactIsfocusParam(unsigned int index);
    int SetContactIsfocusParam();
    int SetContactConferenceData(const char* displayName);
    void AddDisplayNameToContactHeader(const char* name);
    void GetDisplayNameFromContactHeader(NQSIP::CStr& name) const;
    void RemoveContactInfo();
    void SetRecordRouteInfo(int index, const char* host, int port, int transport, int looseRouting,
                            const char* maddr);
    void AddRoute(char* host, int port, int transport, bool endpointPhase, bool looseRouting, int index);
    bool IsLooseRoutingRoute(int inOrder) const;
    int GetNumRecordRoute(unsigned int* count) const;
    void SetRouteFromRecordRoute(CSipMessage* other, int inOrder);
    int SetFirstRouteFromContact(CSipMessage* other);
    int CopyRecordRouteToRoute(CSipMessage* other, int index);
    int SetRequestUriFromContact(CSipMessage* other);
    int PrackSetRequestUriFromContact(CSipMessage* other);
    int PrackCopyRecordRouteToRoute(CSipMessage* other, int index);
    int SetRequestUriFromTopmostRoute();
    int RemoveRouteInfo();
    int RemoveRecordRouteInfo();
    void RemoveRouteHeader(int index);
    void RemoveRecordRouteHeader(int index);
    int SetReferToInfo(const char* uri);
    int SetReferToInfoWithReplaces(const char* uri, const char* replaces);
    int SetReferToInfoWithJoin(const char* uri, const char* join);
    // With a display name when given (the one a REFER's Referred-By had, for the INVITE it asks for).
    int SetReferredByInfo(const char* uri, const char* displayName = nullptr);
    int SetReplacesInfo(const char* callId, const char* toTag, const char* fromTag);
    int SetJoinInfo(const char* callId, const char* toTag, const char* fromTag);
    int GetReplacesInfo(NQSIP::CStr& callId, NQSIP::CStr& toTag, NQSIP::CStr& fromTag) const;
    void AddDisplayNameToFromHeader(const char* name);
    void AddDisplayNameToToHeader(const char* name);
    void GetDisplayNameFromFromHeader(NQSIP::CStr& name) const;
    void GetDisplayNameFromToHeader(NQSIP::CStr& name) const;
    int CreateRSeqHeader(int number);
    int GetRSeqNum() const;
    int CreateRAckHeader(int cseq, int responseNumber, const char* method);
    int GetRAckRespNum() const;
    int GetRAckSeqNum() const;
    bool IsSupportedValue(const char* tag) const;
    bool IsRequireValue(const char* tag) const;
    void SetSupportedValues(const char* tags);
    void SetRequireValues(const char* tags);
    // The option tags of the Require headers that the list given does not name, as written and
    // comma-separated; empty when every one is supported.
    std::string UnsupportedRequireTags(const char* supported) const;
    // An Unsupported header naming those tags; false when it cannot be added.
    bool SetUnsupportedValues(const char* tags);

    // Further headers and address serialisation for events.
    int SetReasonHeader(int protocol);
    int SetReasonParam(int index, const char* name, const char* value);
    // The first Reason header's protocol ("sip", "q.850", ...) and cause; false without one that
    // carries a cause.
    bool GetReasonCause(NQSIP::CStr& protocol, int& cause) const;
    int SetAllowedHeaders(uint32_t methods);
    int AddMethodToAllowHdr(uint32_t methods);
    int GetNumContacts() const;
    int GetContactExpirationAndQ(const char* contactUri, int defaultPort, int& expires, NQSIP::CStr& q) const;
    int GetContactExpirationAndQ(int index, int& expires, NQSIP::CStr& q, bool& isFocus) const;
    bool SerializeURLHeaderData(eLMHeaderType type, NQSIP::CStr& payload) const;
    static int SerializeURLElementData(CSipAddress& address, NQSIP::CStr& element);
    int InsertUnknownHdrAtIndex(const char* name, const char* value, int index);
    int GetUnknownHeader(const char* name, NQSIP::CStr& value) const;
    int GetUnknownHeaderCount() const;
    int SetAutoAnswer() { return InsertUnknownHdrAtIndex("Answer-Mode", "Auto", 0); }
    int GetAutoAnswer(NQSIP::CStr& value) const { return GetUnknownHeader("Answer-Mode", value); }
    int GetHistoryInfo(NQSIP::CStr& value) const { return GetUnknownHeader("History-Info", value); }
    int SetTargetDialogInfo(const char* text) { return text ? InsertUnknownHdrAtIndex("Target-Dialog", text, 0) : 0; }
    int GetTargetDialogInfo(NQSIP::CStr& value) const { return GetUnknownHeader("Target-Dialog", value); }
    int SetPrivacyID();
    bool GetPrivacyID() const;
    int AddLanguageHeader(const char* language);
    int AddPreferenceHeaders(const sLMPreferenceHeaderData* data);
    // Gives this message the Accept headers of another, in their order; 1 on success.
    int CopyAcceptHeaders(const CSipMessage& from);

    // Call-server parameters, subscription and informational headers.
    int SetZJLineIdParam(unsigned int index, const char* param, int unused);
    int SetKeepMProParam(unsigned int index, const char* param, int unused);
    void AddAdjunctOriginationToContactHeader();
    int GetAcceptContactExtendedParameterData(NQSIP::CStr& out) const;
    int GetAlertInfoParameterData(NQSIP::CStr& out) const;
    void GetEventName(NQSIP::CStr& name) const;
    void SetEventName(const char* name);
    int GetExpiresInfo(int& seconds) const;
    void SetExpiresInfo(int seconds);
    int GetMinExpiresInfo(int& seconds) const;
    // The delta seconds of the Retry-After header; 0 (seconds 0) without one.
    int GetRetryAfterInfo(int& seconds) const;
    int GetSubscriptionState() const;
    int GetSubscriptionStateParamValue(const char* name, NQSIP::CStr& value) const;
    int GetSubscriptionStateExpiresParamValue(int& value) const;
    int GetSubscriptionStateRetryAfterParamValue(int& value) const;
    int GetSubscriptionStateReasonParamValue() const;
    int SetSubscriptionState(const char* state, int expires, const char* reason);
    int GetAcceptMediaValues(NQSIP::CStr& out) const;
    int GetUriFromErrorInfoHdr(NQSIP::CStr& uri) const;
    void GetInfoFromServerHeader(NQSIP::CStr& product) const;
    // The first Date header's fields; -1 for each one the text does not give.
    void GetInfoFromDateHeader(char& day, char& month, short& year, char& hour, char& minute, char& second) const;
    void SetUserAgentInfo(const char* product);
    void GetDisplayNameFromPAIHeader(NQSIP::CStr& name) const;
    int RemoveAuthorizationInfo();

    // Bodies.
    CMessageBody* ExtractBody();
    // The body's media type as "type/subtype" in lower case, without parameters; empty without a
    // Content-Type.
    std::string BodyMediaType() const;
    // The length of the body received, 0 without one.
    long BodyLength() const;
    bool ExtractSingleBody(CMessageBody* body);
    bool ExtractBodyPart(CMessageBody* body, int index);
    bool IncludesSDP() const;
    // Empties sdp, sets its type (1 offer, 2 answer) and reads the message's SDP into it.
    bool ExtractSDP(CSdp& sdp, int sdpType);
    // Whether a media line of the message's SDP names more formats than a call can use.
    bool NamesTooManyFormats() const;
    // Writes sdp as the message's SDP body; nothing for a null sdp.
    void AddSdpMessage(CSdp* sdp, int sdpType);
    bool ExtractSipFragResponseCode(int& code) const;
    // The reason phrase of the message/sipfrag status line; false without a message.
    bool ExtractSipFragReasonPhrase(NQSIP::CStr& phrase) const;
    bool SetBodyContentType(const char* contentType, const char* boundary);
    bool AddSingleBody(const sLMContent* content);
    bool AddMultipartBody(const sLMContent* contents, int count);
    void ShowMessage() const {}

    // Digest authentication. GetAuthInfoFromChallenge returns 1 when the challenge was
    // taken into the record and 0 when it is refused (the record then keeps its state).
    int GetAuthInfoFromChallenge(sAuthenticate* auth, bool fromWWW);
    bool IncludesAuthenticateHeader(bool fromWWW) const;
    void SetAuthenticateInfo(sAuthenticate* auth, const char* digestUri, const char* userName,
                             const char* password, const char* method);

    // The digest fields of the first Authorization header; false when there is none.
    bool GetDigestCredentials(struct sDigestCredentials& out) const;
    // A WWW-Authenticate digest challenge (MD5, qop auth) with the given realm and nonce.
    bool SetDigestChallenge(const char* realm, const char* nonce, bool stale);

    // The message as wire text; false when there is none or it cannot be written.
    bool ToText(std::string& out) const;

private:
    void ReleaseMessage() { SetSipMessage(nullptr); }
    void FreeReassembly();
    // The framing scan from where the state says, over bytes of which only the given count is read.
    static int Frame(const char* bytes, int length, sFrameScan& scan, int& endOffset, long* messageSize);
    int CopyAllHeaders(const CSipMessage* other, int type, const char* failure);
    int SetReferTo(const char* uri, const char* embedded);
    bool HasOptionTag(int type, const char* tag, const char* who) const;

    sLMTranspAddr mReceiveContext{};
    com::kelvane::sip::Message* mSipMessage = nullptr;
    com::kelvane::sip::TransactionContext* mTransactionContext = nullptr;
    bool mRepeatedFinal = false;
    CLineSet* mClientLineSet = nullptr;
    int mClientLineId = -1;
    char* mReassemblyBuffer = nullptr;
    uint32_t mReassemblyLength = 0;
    // Grown with what arrives (up to the size limit), so that a connection holds only what it sent.
    uint32_t mReassemblyCapacity = 0;
    sFrameScan mFrameScan;
};
