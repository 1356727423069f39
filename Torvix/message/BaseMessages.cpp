#include "message/BaseMessages.h"

#include "core/Markup.h"

namespace Msg {

CBaseMessage::CBaseMessage()
    : messageKind(eMessageKindEvent), messageType(0), messageCategory(ctREG), sourceQueueId(0),
      clientId(0), targetId(eTargetAllManagers)
{
}

// Member by member: every clone on the bus goes through here, and building empty strings only to
// overwrite them would double the work.
CBaseMessage::CBaseMessage(const CBaseMessage& other)
    : Utils::CSerializable(other), messageKind(other.messageKind), messageType(other.messageType),
      messageCategory(other.messageCategory), sourceQueueId(other.sourceQueueId), clientId(other.clientId),
      targetId(other.targetId), messageName(other.messageName)
{
}

CBaseMessage::~CBaseMessage() = default;

CBaseMessage& CBaseMessage::operator=(const CBaseMessage& other)
{
    if (this == &other)
        return *this;
    messageKind = other.messageKind;
    messageType = other.messageType;
    messageCategory = other.messageCategory;
    sourceQueueId = other.sourceQueueId;
    clientId = other.clientId;
    targetId = other.targetId;
    elementName = other.elementName;
    messageName = other.messageName;
    return *this;
}

bool CBaseMessage::operator==(const CBaseMessage& other) const
{
    if (this == &other)
        return true;
    return messageKind == other.messageKind && messageType == other.messageType &&
           messageCategory == other.messageCategory && sourceQueueId == other.sourceQueueId &&
           clientId == other.clientId && targetId == other.targetId &&
           elementName.GetLength() == other.elementName.GetLength() &&
           (elementName.IsEmpty() || elementName == other.elementName);
}

bool CBaseMessage::operator!=(const CBaseMessage& other) const
{
    return !(*this == other);
}

CBaseMessage* CBaseMessage::Clone() const
{
    return new CBaseMessage(*this);
}

// ---------------------------------------------------------------------------------------------

namespace {

// Integers in the header read like every other integer element: empty text is -1.
void ReadHeaderInt(XML::CMarkup& document, int32_t& field)
{
    field = document.GetDataAsInt();
}

} // namespace

CBaseRequest::CBaseRequest() : requestId(0)
{
    messageKind = eMessageKindRequest;
}

CBaseRequest::CBaseRequest(const CBaseRequest& other) : CBaseRequest()
{
    CBaseRequest::operator=(other);
}

CBaseRequest::~CBaseRequest() = default;

CBaseRequest& CBaseRequest::operator=(const CBaseRequest& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    requestId = other.requestId;
    return *this;
}

bool CBaseRequest::operator==(const CBaseMessage& other) const
{
    if (const CBaseRequest* request = dynamic_cast<const CBaseRequest*>(&other))
        return CBaseRequest::operator==(*request);
    return CBaseMessage::operator==(other);
}

bool CBaseRequest::operator==(const CBaseRequest& other) const
{
    if (this == &other)
        return true;
    return CBaseMessage::operator==(static_cast<const CBaseMessage&>(other)) &&
           requestId == other.requestId;
}

bool CBaseRequest::operator!=(const CBaseRequest& other) const
{
    return !(*this == other);
}

CBaseRequest* CBaseRequest::Clone() const
{
    return new CBaseRequest(*this);
}

void CBaseRequest::SerializeProperties(XML::CMarkup& document)
{
    CBaseMessage::SerializeProperties(document);
    document.AddElem(L"clientId", static_cast<int>(clientId));
    document.AddElem(L"requestId", static_cast<int>(requestId));
    document.AddElem(L"targetId", static_cast<int>(targetId));
}

void CBaseRequest::DeserializeProperties(XML::CMarkup& document)
{
    CBaseMessage::DeserializeProperties(document);
    document.ResetMainPos();
    while (document.FindElem(nullptr)) {
        // Requests come from outside applications that do not agree on letter case.
        Utils::CStringW tag = document.GetTagName();
        tag.MakeLower();
        if (tag == L"clientid")
            ReadHeaderInt(document, clientId);
        else if (tag == L"requestid")
            ReadHeaderInt(document, requestId);
        else if (tag == L"targetid")
            ReadHeaderInt(document, targetId);
    }
}

// ---------------------------------------------------------------------------------------------

CBaseResponse::CBaseResponse() : requestId(0), statusCode(0)
{
    messageKind = eMessageKindResponse;
}

CBaseResponse::CBaseResponse(const CBaseResponse& other) : CBaseResponse()
{
    CBaseResponse::operator=(other);
}

CBaseResponse::~CBaseResponse() = default;

CBaseResponse& CBaseResponse::operator=(const CBaseResponse& other)
{
    if (this == &other)
        return *this;
    CBaseMessage::operator=(other);
    requestId = other.requestId;
    statusCode = other.statusCode;
    reason = other.reason;
    return *this;
}

bool CBaseResponse::operator==(const CBaseMessage& other) const
{
    if (const CBaseResponse* response = dynamic_cast<const CBaseResponse*>(&other))
        return CBaseResponse::operator==(*response);
    return CBaseMessage::operator==(other);
}

bool CBaseResponse::operator==(const CBaseResponse& other) const
{
    if (this == &other)
        return true;
    return CBaseMessage::operator==(static_cast<const CBaseMessage&>(other)) &&
           requestId == other.requestId && statusCode == other.statusCode &&
           reason.GetLength() == other.reason.GetLength() &&
           (reason.IsEmpty() || reason == other.reason);
}

bool CBaseResponse::operator!=(const CBaseResponse& other) const
{
    return !(*this == other);
}

CBaseResponse* CBaseResponse::Clone() const
{
    return new CBaseResponse(*this);
}

void CBaseResponse::SerializeProperties(XML::CMarkup& document)
{
    CBaseMessage::SerializeProperties(document);
    document.AddElem(L"clientId", static_cast<int>(clientId));
    document.AddElem(L"requestId", static_cast<int>(requestId));
    document.AddElem(L"statusCode", static_cast<int>(statusCode));
    document.AddElem(L"reason", reason);
}

void CBaseResponse::DeserializeProperties(XML::CMarkup& document)
{
    CBaseMessage::DeserializeProperties(document);
    document.ResetMainPos();
    while (document.FindElem(nullptr)) {
        Utils::CStringW tag = document.GetTagName();
        if (tag == L"clientId")
            ReadHeaderInt(document, clientId);
        else if (tag == L"requestId")
            ReadHeaderInt(document, requestId);
        else if (tag == L"statusCode")
            ReadHeaderInt(document, statusCode);
        else if (tag == L"reason")
            reason = document.GetData();
    }
}

void CBaseResponse::PrepareResponse(const CBaseRequest* request)
{
    if (request == nullptr)
        return;
    clientId = request->clientId;
    sourceQueueId = request->sourceQueueId;
    requestId = request->requestId;
}

} // namespace Msg

IMessageListenerObserver::~IMessageListenerObserver() = default;
