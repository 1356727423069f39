// The message header: defaults, copies and comparison, response preparation, and the XML form
// of the request and response headers.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Markup.h"
#include "message/BaseMessages.h"
#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace {

// Checks the fields shared by events, requests and responses, first as objects and then as XML.
// CPingRequest stands in for a concrete message: its constructor names the root element, and its
// two overrides call the base before handling their own field. Root supplies the start of the
// expected XML, and the expected strings fix element order, line ends and escaping exactly. The
// reading tests show that requests and responses treat element names differently.
std::wstring Root(const wchar_t* name)
{
    // The tag is left open, so the caller adds ">" before children or "/>" for an empty element.
    return std::wstring(L"<") + name + L" xmlns=\"" + Utils::CSerializable::kEndpointApiNamespace + L"\"";
}

// A request with one field of its own, written after the header as derived classes do.
class CPingRequest : public Msg::CBaseRequest {
public:
    CPingRequest()
    {
        elementName = L"PingRequest";
        messageType = 999;
        messageCategory = Msg::ctAPP;
    }
    void SerializeProperties(XML::CMarkup& document) override
    {
        // The base goes first so that the header elements precede count in the output.
        Msg::CBaseRequest::SerializeProperties(document);
        document.AddElem(L"count", count);
    }
    void DeserializeProperties(XML::CMarkup& document) override
    {
        Msg::CBaseRequest::DeserializeProperties(document);
        // The base has already searched the same children, so the search must restart or a count
        // placed before the header elements could be passed over.
        document.ResetMainPos();
        // A null name matches any element. Unknown names are skipped, and a repeated count would
        // keep its last value.
        while (document.FindElem(nullptr)) {
            if (document.GetTagName() == L"count")
                count = document.GetDataAsInt();
        }
    }
    int count = 0;
};

} // namespace

TEST(BaseMessages, Defaults)
{
    Msg::CBaseMessage event;
    Msg::CBaseRequest request;
    Msg::CBaseResponse response;
    // All three kinds must start from the same shared values, with -2 and not 0 as the target;
    // only messageKind tells them apart, as 0, 1 and 2.
    const Msg::CBaseMessage* all[] = {&event, &request, &response};
    for (const Msg::CBaseMessage* m : all) {
        EXPECT_EQ(m->messageType, 0);
        EXPECT_EQ(m->messageCategory, Msg::ctREG);
        EXPECT_EQ(m->sourceQueueId, 0);
        EXPECT_EQ(m->clientId, 0);
        EXPECT_EQ(m->targetId, -2);
        EXPECT_TRUE(m->elementName.IsEmpty());
        EXPECT_TRUE(m->messageName.IsEmpty());
    }
    EXPECT_EQ(event.messageKind, 0);
    EXPECT_EQ(request.messageKind, 1);
    EXPECT_EQ(request.requestId, 0);
    EXPECT_EQ(response.messageKind, 2);
    EXPECT_EQ(response.requestId, 0);
    EXPECT_EQ(response.statusCode, 0);
    EXPECT_TRUE(response.reason.IsEmpty());
}

TEST(BaseMessages, CloneCopiesAndComparisonIgnoresOnlyTheName)
{
    CPingRequest request;
    request.requestId = 41;
    request.sourceQueueId = 7;
    request.clientId = 3;
    request.targetId = 1;
    request.messageName = L"Ping";
    // CPingRequest has neither a Clone nor an operator== of its own, so the base versions run, and
    // they know nothing of count. The caller owns the returned object.
    std::unique_ptr<Msg::CBaseRequest> clone(request.Clone());
    EXPECT_TRUE(*clone == request);
    EXPECT_FALSE(*clone != request);
    EXPECT_EQ(clone->requestId, 41);
    EXPECT_EQ(clone->sourceQueueId, 7);
    EXPECT_EQ(clone->clientId, 3);
    EXPECT_EQ(clone->targetId, 1);
    EXPECT_EQ(W(clone->messageName), L"Ping");
    EXPECT_EQ(W(clone->elementName), L"PingRequest");

    // Names now differ while the objects still compare equal; the change of requestId that follows
    // is therefore the only cause of the inequality.
    clone->messageName = L"Other";
    EXPECT_TRUE(*clone == request);
    clone->requestId = 42;
    EXPECT_TRUE(*clone != request);
    // Through a base reference the request id still counts.
    const Msg::CBaseMessage& base = *clone;
    // The static types have no requestId, so the comparison must go by the actual type of the
    // objects: 42 against 41.
    EXPECT_FALSE(base == static_cast<const Msg::CBaseMessage&>(request));

    Msg::CBaseMessage a, b;
    EXPECT_TRUE(a == b);
    b.sourceQueueId = 2;
    EXPECT_FALSE(a == b);
    // Restored so that elementName is the only difference left.
    b.sourceQueueId = 0;
    b.elementName = L"X";
    EXPECT_FALSE(a == b);

    Msg::CBaseResponse r1, r2;
    r2.reason = L"busy";
    EXPECT_TRUE(r1 != r2);
    r1.reason = L"busy";
    EXPECT_TRUE(r1 == r2);
    r2.statusCode = 1;
    EXPECT_TRUE(r1 != r2);

    // Assigning an object to itself changes nothing.
    Msg::CBaseRequest& self = request;
    self = static_cast<const Msg::CBaseRequest&>(request);
    EXPECT_EQ(request.requestId, 41);
}

TEST(BaseMessages, PrepareResponseRoutesBackToTheRequester)
{
    Msg::CBaseRequest request;
    request.clientId = 9;
    request.sourceQueueId = 5;
    request.requestId = 77;
    request.targetId = 3;
    Msg::CBaseResponse response;
    response.statusCode = 4;
    response.reason = L"why";
    // Status and reason are set before this call to show that it keeps them. The request's target
    // 3 is not copied either: the response stays at -2.
    response.PrepareResponse(&request);
    EXPECT_EQ(response.clientId, 9);
    EXPECT_EQ(response.sourceQueueId, 5);
    EXPECT_EQ(response.requestId, 77);
    EXPECT_EQ(response.targetId, -2);
    EXPECT_EQ(response.statusCode, 4);
    EXPECT_EQ(W(response.reason), L"why");

    Msg::CBaseResponse untouched;
    // A null request is accepted and leaves the response at its defaults.
    untouched.PrepareResponse(nullptr);
    EXPECT_TRUE(untouched == Msg::CBaseResponse());
}

TEST(BaseMessagesXml, HeadersAreWrittenFirstAndInOrder)
{
    CPingRequest request;
    request.requestId = 5;
    request.count = 8;
    // Header elements appear even at their default values, such as clientId 0 and targetId -2, and
    // the derived field comes last.
    EXPECT_EQ(W(request.Serialize()), Root(L"PingRequest") + L">\r\n<clientId>0</clientId>\r\n"
                                          L"<requestId>5</requestId>\r\n<targetId>-2</targetId>\r\n"
                                          L"<count>8</count>\r\n</PingRequest>\r\n");

    Msg::CBaseResponse response;
    response.elementName = L"PingResponse";
    response.clientId = 2;
    response.requestId = 5;
    response.statusCode = 7;
    response.reason = L"a<b & c";
    // A response writes statusCode and reason where a request writes targetId. Markup characters
    // in the reason are escaped.
    EXPECT_EQ(W(response.Serialize()),
              Root(L"PingResponse") + L">\r\n<clientId>2</clientId>\r\n<requestId>5</requestId>\r\n"
                                      L"<statusCode>7</statusCode>\r\n<reason>a&lt;b &amp; c</reason>\r\n"
                                      L"</PingResponse>\r\n");

    // Events and records carry no header in XML.
    Msg::CBaseMessage event;
    event.elementName = L"SomethingEvent";
    event.clientId = 4;
    // With nothing to write the root closes itself, although clientId was set to 4.
    EXPECT_EQ(W(event.Serialize()), Root(L"SomethingEvent") + L"/>\r\n");
}

TEST(BaseMessagesXml, RequestHeaderIsReadInAnyCase)
{
    CPingRequest request;
    // The header names match in any letter case and may follow the derived field; the unknown
    // element is ignored.
    request.Deserialize(Utils::CStringW(
        L"<PingRequest><count>3</count><CLIENTID>4</CLIENTID><RequestId>12</RequestId>"
        L"<targetid>1</targetid><other>9</other></PingRequest>"));
    EXPECT_EQ(request.clientId, 4);
    EXPECT_EQ(request.requestId, 12);
    EXPECT_EQ(request.targetId, 1);
    EXPECT_EQ(request.count, 3);

    // Round trip of everything the request writes.
    CPingRequest copy;
    copy.Deserialize(request.Serialize());
    // Equality covers only the base fields, so count needs its own check.
    EXPECT_TRUE(copy == request);
    EXPECT_EQ(copy.count, 3);
}

TEST(BaseMessagesXml, ResponseHeaderNeedsExactNames)
{
    // Expected values after reading the body inside a root element; members without an element
    // keep 0 or an empty reason.
    struct Case {
        const wchar_t* body;
        int clientId, requestId, statusCode;
        const wchar_t* reason;
    };
    // An absent statusCode stays 0, an empty one reads as -1, and text that is no number reads as
    // 0.
    const Case cases[] = {
        // A client element in another letter case is not the client element.
        {L"<clientid>5</clientid><requestId>6</requestId>", 0, 6, 0, L""},
        {L"<statusCode></statusCode>", 0, 0, -1, L""},
        {L"<statusCode>abc</statusCode>", 0, 0, 0, L""},
        // The later of two occurrences wins.
        {L"<requestId>1</requestId><requestId>2</requestId>", 0, 2, 0, L""},
        {L"<reason>x &amp; y</reason><clientId>3</clientId>", 3, 0, 0, L"x & y"},
    };
    for (const Case& c : cases) {
        Msg::CBaseResponse response;
        response.Deserialize(Utils::CStringW((std::wstring(L"<R>") + c.body + L"</R>").c_str()));
        EXPECT_EQ(response.clientId, c.clientId) << c.body;
        EXPECT_EQ(response.requestId, c.requestId) << c.body;
        EXPECT_EQ(response.statusCode, c.statusCode) << c.body;
        EXPECT_EQ(W(response.reason), c.reason) << c.body;
    }
}
