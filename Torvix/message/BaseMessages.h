#pragma once
// Roots of every bus message: the header that all messages carry, the request and response
// bases with their XML header, and the observer through which a component receives messages.

#include <cstddef>
#include <cstdint>
#include <new>

#include "core/Serializable.h"
#include "core/StringW.h"
#include "message/MessageCategory.h"

namespace XML {
class CMarkup;
}

namespace Msg {

// messageKind values.
enum { eMessageKindEvent = 0, eMessageKindRequest = 1, eMessageKindResponse = 2 };

// targetId values below 0.
enum { eTargetAllManagers = -2, eTargetActiveManager = -1 };

// Events and data records. Its header is never written to XML; the bus moves copies made by
// Clone, so a message is never shared between two threads.
class CBaseMessage : public Utils::CSerializable {
public:
    CBaseMessage();
    CBaseMessage(const CBaseMessage& other);
    ~CBaseMessage() override;

    using Utils::CSerializable::operator=;
    using Utils::CSerializable::operator==;
    using Utils::CSerializable::operator!=;

    // Copies the header, elementName and messageName.
    virtual CBaseMessage& operator=(const CBaseMessage& other);
    // Compares the header and elementName; messageName does not count.
    virtual bool operator==(const CBaseMessage& other) const;
    virtual bool operator!=(const CBaseMessage& other) const;
    // A new heap copy of the object's own class; the caller owns it.
    virtual CBaseMessage* Clone() const;

    // The XML text of the message for log lines and traces: like Serialize, but every secret
    // field (passwords and the like) is written masked.
    Utils::CStringW SerializeForTrace();

    // Every message of every class: the bus clones one for each receiver on the poster's thread
    // and the receiver frees it on its own, so their memory is recycled between threads in
    // batches instead of meeting on the heap's lock once per message.
    static void* operator new(std::size_t size);
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t size, std::align_val_t alignment);
    static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept;
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}

    int32_t messageKind;
    int32_t messageType;
    etMessageCategory messageCategory;
    int32_t sourceQueueId;
    int32_t clientId;
    int32_t targetId;
    Utils::CStringW messageName;
};

class CBaseRequest : public CBaseMessage {
public:
    CBaseRequest();
    CBaseRequest(const CBaseRequest& other);
    ~CBaseRequest() override;

    using CBaseMessage::operator=;
    virtual CBaseRequest& operator=(const CBaseRequest& other);
    // Through a base reference a request compares its request id too when the other is a request.
    bool operator==(const CBaseMessage& other) const override;
    virtual bool operator==(const CBaseRequest& other) const;
    virtual bool operator!=(const CBaseRequest& other) const;
    using CBaseMessage::operator!=;
    CBaseRequest* Clone() const override;

    // Writes "clientId", "requestId", "targetId"; reads them with any letter case.
    void SerializeProperties(XML::CMarkup& document) override;
    void DeserializeProperties(XML::CMarkup& document) override;

    int32_t requestId;
};

class CBaseResponse : public CBaseMessage {
public:
    CBaseResponse();
    CBaseResponse(const CBaseResponse& other);
    ~CBaseResponse() override;

    using CBaseMessage::operator=;
    virtual CBaseResponse& operator=(const CBaseResponse& other);
    bool operator==(const CBaseMessage& other) const override;
    virtual bool operator==(const CBaseResponse& other) const;
    virtual bool operator!=(const CBaseResponse& other) const;
    using CBaseMessage::operator!=;
    CBaseResponse* Clone() const override;

    // Writes "clientId", "requestId", "statusCode", "reason"; reads them with exact names.
    void SerializeProperties(XML::CMarkup& document) override;
    void DeserializeProperties(XML::CMarkup& document) override;

    // Takes clientId, sourceQueueId and requestId from the request, so that the response is routed
    // back to the requester's queue; a null request changes nothing.
    virtual void PrepareResponse(const CBaseRequest* request);

    int32_t requestId;
    int32_t statusCode;
    Utils::CStringW reason;
};

} // namespace Msg

// Implemented by every component that owns a bus queue. Called on the queue's listener thread
// once per message, in queue order; the listener frees the message when the call returns.
class IMessageListenerObserver {
public:
    virtual void OnMessageReceived(Msg::CBaseMessage* message) = 0;
    virtual ~IMessageListenerObserver();
};
