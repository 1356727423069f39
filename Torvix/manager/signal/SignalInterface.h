#pragma once
// The facade of one SIP controller: creates and owns the SIP adaptor, forwards the signalling
// operations to it, posts its signal events on the bus, answers its configuration questions and
// writes the SIP message trace.

#include <memory>

#include "adaptor/signalapi/ISignalAdaptor.h"
#include "manager/signal/ISignalInterface.h"

namespace Control {
class CSipMessageTrace;
}

class CSignalInterface : public ISignalInterface, public ISipSignalObserver, public ISipSignalHelper {
public:
    static constexpr const wchar_t* kTraceFileName = L"SIPMessages.txt";

    CSignalInterface();
    // The owner calls Terminate first; what is left then is only the texts.
    ~CSignalInterface() override;
    CSignalInterface(const CSignalInterface&) = delete;
    CSignalInterface& operator=(const CSignalInterface&) = delete;

    int InitializeSip(const Utils::CStringW& userName, const Utils::CStringW& password, const Utils::CStringW& userId,
                      etAdaptorType adaptorType, int signalingManagerId, const Utils::CStringW& serverAddress,
                      etTransportType transport, int serverPort, bool sipMode, int queueId) override;
    int InitializeH323(etAdaptorType adaptorType) override;
    int Terminate() override;

#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) result name params override;
#define SIGNAL_FACADE_OP(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override;
#include "adaptor/signalapi/SignalOperations.def"

    void Activate();
    void DeActivate();
    void ClearDialogs();
    void StopSIPPingTimer();
    void BackupSIPMessageLogs();
    void StartSIPMessageLogging();
    void StopSIPMessageLogging();
    // The owned adaptor, or null; the caller does not own it.
    ISipSignalAdaptor* GetSignalAdaptor();

    // ISipSignalObserver
    void OnSipSignalEvent(Msg::CSignalBaseEvent* event) override;
    void HandOverSipSignalEvent(std::unique_ptr<Msg::CSignalBaseEvent> event) override;
    void OnRawSipMessageSent(const char* text, int length, const char* address, unsigned short port) override;
    void OnRawSipMessageReceived(const char* text, int length, const char* address, unsigned short port) override;

    // ISipSignalHelper
    bool GetConfigInformation(CSipSignalConfigData& data) override;
    bool GetCurrentUserSIPURI(Utils::CStringW& uri) override;

    // The trace sink, or null; for the owner's logging switch and tests.
    Control::CSipMessageTrace* GetSipMessageTrace() { return m_pTrace.get(); }

private:
    std::unique_ptr<Control::CSipMessageTrace> m_pTrace;
    Utils::CStringW m_sUserName;
    Utils::CStringW m_sPassword;
    Utils::CStringW m_sUserId;
    std::unique_ptr<ISipSignalAdaptor> m_pAdaptor;
    Utils::CStringW m_sServerAddress;
    etTransportType m_eTransport;
    int m_nServerPort;
    bool m_bSipMode;
};
