#pragma once
// Turns the line library's line events into signal events for the adaptor.

#include "adaptor/signal/nqsip/UAAdaptorInterfaces.h"
#include "core/Array.h"
#include "core/StringW.h"

#include <string>
#include <vector>

namespace Msg {
class CSignalSessionEvent;
class CSignalBaseEvent;
class CSignalRemoteInfoEvent;
}
#include "external/nqsip/Source/APIs/LMRecords.h"
#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"
#include "message/signal/URLData.h"

class CUAEventHandler : public CLineAppEventHandler {
public:
    CUAEventHandler(IUAEventHandlerObserver* observer, IUAAdaptorHelper* helper, int signalMgrId);
    ~CUAEventHandler() override = default;

    int ProcessEvent(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRegisterResponse(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRegisterRedirect(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteAlert(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteConnect(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteConnectAck(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteDisconnect(char* eventName, int eventType, char* data, int dataLength) override;
    int OnLocalDisconnect(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteError(char* eventName, int eventType, char* data, int dataLength) override;
    virtual int OnInvite(char* eventName, int eventType, char* data, int dataLength);
    int OnRemoteMediaChange(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteMediaOffer(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteMediaQuery(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteUpdate(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteInfo(char* eventName, int eventType, char* data, int dataLength) override;
    int OnUnattendedXferRequest(char* eventName, int eventType, char* data, int dataLength) override;
    int OnAttendedXferRequest(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteRedirect(char* eventName, int eventType, char* data, int dataLength) override;
    int OnCallManagementScreening(char* eventName, int eventType, char* data, int dataLength) override;
    int OnReferResponse(char* eventName, int eventType, char* data, int dataLength) override;
    int OnInfoResponse(char* eventName, int eventType, char* data, int dataLength) override;
    // Subscriptions, notifications and publication.
    int OnRemoteSubscribe(char* eventName, int eventType, char* data, int dataLength) override;
    int OnSubscriberTerminated(char* eventName, int eventType, char* data, int dataLength) override;
    int OnSubscribeResponse(char* eventName, int eventType, char* data, int dataLength) override;
    virtual int OnPublishResponse(char* eventName, int eventType, char* data, int dataLength);
    int OnRemoteNotification(char* eventName, int eventType, char* data, int dataLength) override;
    int OnRemoteUnSolicitedNotification(char* eventName, int eventType, char* data, int dataLength) override;

    // ---- instant messages and remote call control ----
    int OnIncomingIMSession(char* eventName, int eventType, char* data, int dataLength) override;
    int OnSessionIM(char* eventName, int eventType, char* data, int dataLength);
    int OnPageIM(char* eventName, int eventType, char* data, int dataLength);
    int OnIMResponse(char* eventName, int eventType, char* data, int dataLength) override;
    int OnControlMakeCall(char* eventName, int eventType, char* data, int dataLength) override;
    int OnControlAnswerCall(char* eventName, int eventType, char* data, int dataLength) override;
    int OnControlHoldCall(char* eventName, int eventType, char* data, int dataLength) override;
    int OnControlResumeCall(char* eventName, int eventType, char* data, int dataLength) override;
    int OnControlSingleStepConference(char* eventName, int eventType, char* data, int dataLength) override;
    // Hands an INFO event to the observer; 1.
    virtual int SendData(Msg::CSignalRemoteInfoEvent* event);
    // A control request must come from the registered user or from a configured call server;
    // anything else is refused on its line (403) and not reported.
    bool IsAuthorisedController(const char* data, const char* lineSetName, int lineNumber);
    // With instant messages off the MESSAGE on that line is refused 405; true when it was.
    bool RefuseWhileIMOff(const char* lineSetName, int lineNumber, const char* handler);

    // ---- payload helpers ----
    // Appends the ","-separated values of text, empty pieces skipped; false for an empty text.
    static bool LoadStringArray(const char* text, Utils::CArray<Utils::CStringW>& values);
    // The elements of a run of "{n}" + n characters, in text order; false when malformed.
    static bool LoadArrayElements(const char* text, std::vector<std::string>& elements);
    static bool LoadURLDataList(const char* text, Msg::CURLDataList& list);
    static bool LoadURLData(Msg::CURLDataList& list, const char* element);
    // One address; with whole set (transfer targets) the URL keeps its scheme, port and URI
    // parameters, otherwise it is reduced to user@host.
    static bool LoadURLData(Msg::CURLData& record, const char* text, bool whole);
    static bool IsSipSecure(const char* contacts);
    static int GetNumAttachments(const char* summary);
    // The bodies named by an attachment summary ("type:id:length", comma-separated), fetched from
    // the line; false at the first malformed entry (what was read before stays).
    bool GetText(const char* lineSetName, int lineNumber, const char* summary, std::vector<std::string>& texts,
                 std::vector<std::string>* types);
    static int GetNumMediaConnections(const char* summary);
    static void GetMediaType(const char* summary, int index, std::string& type, int& count);
    sLMMediaConn* GetMedia(const char* lineSetName, int lineNumber, const char* summary, int& count, int retrieval);
    static void CleanupMedia(sLMMediaConn* records, int count);
    int GetRemoteSessionMaxBitRate(const char* lineSetName, int lineNumber, int retrieval);

    // Shared-control traffic: the marker in one of the addresses, and that address naming the
    // registered user of this adaptor's line set (a marker alone proves nothing).
    bool IsSharedControl(const NQSIP::CStr& first, const NQSIP::CStr* second = nullptr);

private:
    template <class Request>
    bool ParseControlRequest(Request& request, const char* handler, const char* eventName, int eventType, char* data);
    // Answer, hold and resume: control requests that name the controlled line and nothing more.
    template <class Request, class Signal>
    int OnControlledLineRequest(char* eventName, int eventType, char* data, const char* handler, const char* action);
    bool IsOwnSharedControlAddress(const NQSIP::CStr& address);
    void AddMedia(Msg::CSignalSessionEvent& event, const char* lineSetName, int lineNumber, const char* summary,
                  int retrieval, const char* errorLine);
    void Deliver(Msg::CSignalBaseEvent& event);
    // For an event built only to be posted: handed over, so the bus need not copy it.
    void Deliver(std::unique_ptr<Msg::CSignalBaseEvent> event);

    IUAEventHandlerObserver* m_pObserver;
    IUAAdaptorHelper* m_pHelper;
    int m_nSignalMgrId;
};
