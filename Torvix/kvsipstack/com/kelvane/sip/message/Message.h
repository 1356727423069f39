// One SIP request or response held in one relocatable store block, and the
// reference-counted handles (Message, Request, Response) through which it is used.
#pragma once

#include <atomic>

#include <cstdint>

#include "com/kelvane/sip/base/RStore.h"
#include "com/kelvane/sip/base/Types.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/headers/URI.h"
#include "com/kelvane/sip/message/Content.h"
#include "com/kelvane/sip/parser/Parser.h"

namespace com::kelvane::sip {

class MIMEContent;
class SipFragContent;
class QSIGContent;
class SipMsgSummaryContent;
class SessionDescription;

enum StatusCodeType { SC_NONE = 0 };

class _Message : public RStore {
public:
    enum { DEFAULT_SIZE = 20480, SLOT_COUNT = 77, GROWTH_STEP = 4 };
    // Bodies nest (a part may itself be multipart) at most this deep.
    enum { MAX_BODY_DEPTH = 8 };

    static std::atomic<int> mObjectCount;  // messages alive, for the traces

    // A block for a message with that buffer size; a negative size makes the whole
    // block DEFAULT_SIZE bytes. Null when the block cannot be allocated.
    static _Message* Create(long aBufferSize, long aSlotCount);
    _Message(long aBufferSize, long aStep, long aSlotCount);
    ~_Message() override {}

    void Free();
    void Clear();
    _Message* clone();

    // Parsing: 2 for a complete message, 0 for failure.
    int Parse(char const* aText, long aLength);
    int Parse(char const* aText);
    // Parsing of a message as it came from the network: a request's header that cannot be read is
    // passed over and named (getUnreadableHeader), so that the request can still be answered,
    // unless it is one the answer is made of or the length of its body.
    int ParseReceived(char const* aText, long aLength);
    // Building: 1 when the whole message was appended, 0 when the builder could not
    // take it (nothing is appended then).
    int Build(Builder* aBuilder);

    // Start line.
    Method getMethod() const { return m_method; }
    void setMethod(Method aMethod);
    // The method text as written: the table name, or an extension method's own token.
    string8 getMethodName() const;
    // An extension method (outside the table): method 0 with its own text.
    int setExtensionMethod(char const* aName);
    URI* getRequestURI() { return &m_requestURI; }
    int setRequestURI(URI const* aURI);
    long getStatusCode() const { return m_statusCode; }
    int setStatusCode(long aCode, string8 aReason);
    int setReasonPhrase(char const* aReason);
    string8 getReasonPhrase() const { return string8(m_reason); }
    bool isResponse() const { return m_statusCode != 0; }
    bool isRequest() const { return m_request != 0; }
    long getVersion() const { return m_version == 0 ? 2 : m_version; }
    bool isEmpty() const { return getItemCount() == 0; }
    // The name of the first header of a received request that could not be read (its line was
    // passed over); null when every header was read.
    char const* getUnreadableHeader() const { return m_unreadable.c_str(); }

    // Headers.
    Header* getHeader(Header::Type aType, long aIndex) const;
    long getHeaderCount(Header::Type aType) const { return ItemInstanceCount(aType); }
    int removeHeader(Header::Type aType, long aIndex);
    Header* createHeader(Header::Type aType);
    ExtensionHeader* createExtensionHeader(char const* aName);
    ExtensionHeader* getExtensionHeader(char const* aName, long aIndex) const;
    int removeExtensionHeader(char const* aName);
    Header* copyHeader(_Message* aSource, Header::Type aType, long aIndex);
    Header* replaceHeader(_Message* aSource, Header::Type aType, long aIndex);
    // The next element of a comma list: a new header of the type, in the message's list,
    // or in the part-header collection while a multipart part's headers are read.
    Header* createListHeader(Header::Type aType);

#define KV_HEADER(id, Enum, longName, compact, Class, writtenAs)                                 \
    Class* get##Class(long aIndex = 0) const { return (Class*)getHeader(Header::Enum, aIndex); } \
    Class* create##Class();
#include "com/kelvane/sip/headers/HeaderTable.def"
#undef KV_HEADER
    UserAgentHeader* createUserAgentHeader(char const* aProduct);

    // Body.
    Content* getContent() const { return m_body.getPtr(); }
    long getContentLength() const { return m_contentLength; }
    void setContentLength(long aLength);
    Media& getMedia() { return m_media; }
    SessionDescription* getSessionDescription() const;
    QSIGContent* getQSIGContent() const;
    SipFragContent* getSipFragContent() const;
    UnknownContent* getUnknownContent() const;
    Content* getOtherContent(ContentType aType) const;
    MIMEContent* getMIMEContent() const;
    SipMsgSummaryContent* getSipMsgSummaryContent() const;
    SessionDescription* createSessionDescription();
    SipFragContent* createSipFragContent();
    SipFragContent* createSipFragContent(long aCode, char const* aReason);
    QSIGContent* createQSIGContent(long aLength, void const* aData);
    UnknownContent* createUnknownContent(char const* aType, long aLength, void const* aData);
    MIMEContent* createMIMEContent(int aSecure);
    int addContent(Content* aContent);
    Content* copyContent(_Message* aSource);

    template <class T>
    T* AllocateContent() {
        void* p = Allocate((long)sizeof(T));
        return p ? ::new (p) T(this) : nullptr;
    }

    // Chooses, allocates and prepares the body for a received description and length
    // (a part's own description for a multipart part).
    Content* createBody(Media const* aMedia, char const* aBoundary, long aLength);

    // Dialog identifier: Call-ID, then the local and the remote tag.
    string8 getDialogId(int aSide);
    unsigned long getDialogIdHash(int aSide);

    RStoreBase* getStore() { return this; }
    Parser& getParser() { return m_parser; }

    // While the headers of a multipart part are read, new headers go to this collection
    // instead of the message's lists.
    bool isParsingPart() const { return m_partCollector != nullptr; }
    void setPartCollector(RStoreVector<Header>* aCollector) { m_partCollector = aCollector; }
    // A header of the given type placed in the store outside the message's lists.
    Header* newDetachedHeader(Header::Type aType);
    int getBodyDepth() const { return m_bodyDepth; }
    void enterBody() { ++m_bodyDepth; }
    void leaveBody() { --m_bodyDepth; }

    VBase* FromWire() override;
    VBase* ToWire() override;

    // Steps of Parse.
    int parseRequest();
    int parseResponse();
    int parseRequestLine();
    int parseStatusLine();
    int parseStatusCode();
    int parseReasonPhrase();
    // 1 for a header line read, 0 at the empty line, -1 for a line that fails the message.
    int parseText(char const* aText, long aLength);
    int parseHeader();
    // One line of a message's head read as parseHeader reads it, for a reader that frames a
    // stream ahead of the parse: the line from its name to its end, folded lines included and its
    // last line break left out. 1 with the size for a Content-Length (its name in any case or
    // compact, blanks before the colon), 0 for any other line, -1 for a Content-Length that the
    // parse refuses.
    static int readContentLength(char const* aLine, long aLength, long& aSize);
    // Every header line up to the empty line: 0 there, -1 for a line that fails the message.
    int parseHeaders();
    int checkRepeated(Header::Type aType);
    bool passOverUnreadable(Header* aHeader);
    Header* parseCreateHeader();
    int parseBody();

private:
    template <class T>
    T* createFirstOnly(Header::Type aType);
    Header* copyInto(Header* aDest, Header* aSource);
    int buildStartLine(Builder& aOut);

    URI m_requestURI;
    rstring m_reason;
    RPtr<Content> m_body;
    Method m_method;
    StatusCodeType m_statusKind = SC_NONE;
    int16_t m_statusCode = 0;
    int8_t m_version = 0;
    int8_t m_request = 0;
    rstring m_methodText;
    rstring m_unreadable;
    Parser m_parser;
    // The dialog id of each side (0 server, 1 client), computed on first use.
    FastHash m_dialogId[2];
    Media m_media;
    int32_t m_contentLength = 0;
    RStoreVector<Header>* m_partCollector = nullptr;
    int m_bodyDepth = 0;
    bool m_folded = false;  // the last parse stepped over a folded header line
    bool m_passOver = false;  // while ParseReceived reads
};

// A reference-counted handle to a message; every handle that holds one owns a reference.
class Message {
public:
    Message() = default;
    explicit Message(_Message* aMessage);
    Message(Message const& aOther);
    Message& operator=(Message const& aOther);
    ~Message() { Delete(); }
    void Delete();

    static _Message* createNew(long aBufferSize, long aSlotCount);
    static Message Create(long aBufferSize, long aSlotCount);

    _Message* operator->();
    _Message* get() const { return m_message; }
    bool isNull() const { return m_message == nullptr; }
    bool isRequest() const { return m_message && m_message->isRequest(); }
    bool isResponse() const { return m_message && m_message->isResponse(); }
    bool isEmpty() const { return !m_message || m_message->isEmpty(); }
    int Parse(char const* aText, long aLength);
    int ParseReceived(char const* aText, long aLength);
    int getTransactionKey(string8& aKey) const;

protected:
    _Message* m_message = nullptr;
};

class Request : public Message {
public:
    Request() = default;
    explicit Request(_Message* aMessage) : Message(aMessage) {}
    Request(Message const& aOther) : Message(aOther) {}
    Request& operator=(Message const& aOther) {
        Message::operator=(aOther);
        return *this;
    }
};

class Response : public Message {
public:
    Response() = default;
    explicit Response(_Message* aMessage) : Message(aMessage) {}
    Response(Message const& aOther) : Message(aOther) {}
    Response& operator=(Message const& aOther) {
        Message::operator=(aOther);
        return *this;
    }
};

} // namespace com::kelvane::sip
