#pragma once
// A signalling adaptor for the upper layers' tests: keeps every call (operation name and its
// arguments as texts, in order) in a log that outlives the adaptor, and answers what the log is
// told to answer. Install it with SetSipSignalAdaptorFactory(CRecordingSignalAdaptor::Factory(log)).

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "adaptor/signalapi/ISignalAdaptor.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "core/TextConversion.h"

namespace SignalTesting {

struct CRecordedCall {
    std::string operation;
    std::vector<std::string> arguments;
};

// The text under which an argument is recorded: numbers in decimal, bools as true/false, texts as
// UTF-8, a media list as "media@" its address (the list is passed on, never copied), pointers in hex.
inline std::string ArgumentText(bool value) { return value ? "true" : "false"; }
inline std::string ArgumentText(const Utils::CStringW& value)
{
    const Utils::CStringA text = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(value));
    return text.GetBuffer() != nullptr ? std::string(text.GetBuffer()) : std::string();
}
inline std::string ArgumentText(const CMediaConnectionList& media)
{
    char text[48];
    std::snprintf(text, sizeof text, "media@%p", static_cast<const void*>(&media));
    return text;
}
inline std::string ArgumentText(const void* pointer)
{
    char text[48];
    std::snprintf(text, sizeof text, "ptr@%p", pointer);
    return text;
}
template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
std::string ArgumentText(T value)
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return std::to_string(value);
}

// Shared between the test and every adaptor created from it; safe from any thread.
class CSignalCallLog {
public:
    void Add(CRecordedCall call)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.push_back(std::move(call));
    }
    std::vector<CRecordedCall> Calls() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.clear();
    }
    // The answer of the integer operations: per operation where set, else the common one.
    void SetResult(int result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nResult = result;
    }
    void SetResult(const std::string& operation, int result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Results[operation] = result;
    }
    int Result(const std::string& operation) const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto found = m_Results.find(operation);
        return found != m_Results.end() ? found->second : m_nResult;
    }
    // What the text and address getters answer; the line id written to out-arguments.
    void SetText(const Utils::CStringW& text)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Text = text;
    }
    Utils::CStringW Text() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Text;
    }
    void SetAddress(const Utils::CTransportAddress& address)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Address = address;
    }
    Utils::CTransportAddress Address() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Address;
    }
    void SetOutLineId(int lineId)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nOutLineId = lineId;
    }
    int OutLineId() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nOutLineId;
    }

    // What the last adaptor was created with; adaptors alive now.
    void Created(ISipSignalObserver* observer, ISipSignalHelper* helper, int signalingManagerId)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_pObserver = observer;
        m_pHelper = helper;
        m_nSignalingManagerId = signalingManagerId;
        ++m_nAlive;
    }
    void Destroyed()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        --m_nAlive;
    }
    ISipSignalObserver* Observer() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_pObserver;
    }
    ISipSignalHelper* Helper() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_pHelper;
    }
    int SignalingManagerId() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nSignalingManagerId;
    }
    int Alive() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nAlive;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<CRecordedCall> m_Calls;
    std::map<std::string, int> m_Results;
    int m_nResult = 0;
    Utils::CStringW m_Text;
    Utils::CTransportAddress m_Address;
    int m_nOutLineId = -1;
    ISipSignalObserver* m_pObserver = nullptr;
    ISipSignalHelper* m_pHelper = nullptr;
    int m_nSignalingManagerId = -1;
    int m_nAlive = 0;
};

class CRecordingSignalAdaptor : public ISipSignalAdaptor {
public:
    CRecordingSignalAdaptor(std::shared_ptr<CSignalCallLog> log, ISipSignalObserver* observer,
                            ISipSignalHelper* helper, int signalingManagerId)
        : m_Log(std::move(log))
    {
        m_Log->Created(observer, helper, signalingManagerId);
    }
    ~CRecordingSignalAdaptor() override { m_Log->Destroyed(); }
    CRecordingSignalAdaptor(const CRecordingSignalAdaptor&) = delete;
    CRecordingSignalAdaptor& operator=(const CRecordingSignalAdaptor&) = delete;

    static SipSignalAdaptorFactory Factory(std::shared_ptr<CSignalCallLog> log)
    {
        return [log](ISipSignalObserver* observer, ISipSignalHelper* helper, int signalingManagerId) {
            return std::unique_ptr<ISipSignalAdaptor>(
                new CRecordingSignalAdaptor(log, observer, helper, signalingManagerId));
        };
    }

// One override per operation: records the call, then answers from the log.
#define ORSAVEL_RECORD(name, ...) Record(#name, ##__VA_ARGS__)
#define ORSAVEL_RECORD_INT(name, params, ...)                                                                   \
    int name params override                                                                                    \
    {                                                                                                           \
        ORSAVEL_RECORD(name, ##__VA_ARGS__);                                                                    \
        return m_Log->Result(#name);                                                                            \
    }
#define ORSAVEL_RECORD_VOID(name, params, ...)                                                                  \
    void name params override { ORSAVEL_RECORD(name, ##__VA_ARGS__); }

    ORSAVEL_RECORD_INT(Discover, ())
    ORSAVEL_RECORD_INT(StartRegistration, ())
    ORSAVEL_RECORD_INT(StartUnregistration, ())
    ORSAVEL_RECORD_VOID(Activate, ())
    ORSAVEL_RECORD_VOID(DeActivate, ())
    ORSAVEL_RECORD_VOID(ClearDialogs, ())
    ORSAVEL_RECORD_INT(Initialize, (int queueId), queueId)
    ORSAVEL_RECORD_INT(Terminate, ())
    ORSAVEL_RECORD_INT(StartSession, (bool anonymous), anonymous)
    ORSAVEL_RECORD_INT(ReserveLineAppearance, (int a, Utils::CStringW b, int c, int d), a, b, c, d)
    ORSAVEL_RECORD_INT(CancelLineReservation, (int a), a)
    ORSAVEL_RECORD_INT(StartCallSession,
                       (Utils::CStringW a, unsigned int b, int c, const CMediaConnectionList& d, bool e, int f, bool g,
                        bool h, bool i, bool j),
                       a, b, c, d, e, f, g, h, i, j)
    ORSAVEL_RECORD_INT(EndSession, (unsigned int a, bool b), a, b)
    ORSAVEL_RECORD_INT(SetSessionObserver, (unsigned int a, unsigned int b), a, b)
    ORSAVEL_RECORD_INT(AcceptControlRequest, (unsigned int a, bool b, int c), a, b, c)
    ORSAVEL_RECORD_INT(NotifyController, (unsigned int a, int b, Utils::CStringW c), a, b, c)
    ORSAVEL_RECORD_INT(CallHold, (unsigned int a, int b, const CMediaConnectionList& c, bool d), a, b, c, d)
    ORSAVEL_RECORD_INT(CallUnhold, (unsigned int a, int b, const CMediaConnectionList& c, bool d), a, b, c, d)
    ORSAVEL_RECORD_INT(AnswerCallSession, (unsigned int a, int b, const CMediaConnectionList& c, bool d), a, b, c,
                       d)
    ORSAVEL_RECORD_INT(JoinCallSession,
                       (Utils::CStringW a, Utils::CStringW b, int c, Utils::CStringW d, Utils::CStringW e,
                        Utils::CStringW f, int g, Utils::CStringW h, int i, const CMediaConnectionList& j, bool k),
                       a, b, c, d, e, f, g, h, i, j, k)
    ORSAVEL_RECORD_INT(AnswerCallSession,
                       (Utils::CStringW a, Utils::CStringW b, int c, Utils::CStringW d, Utils::CStringW e,
                        Utils::CStringW f, int g, Utils::CStringW h, int i, const CMediaConnectionList& j),
                       a, b, c, d, e, f, g, h, i, j)
    ORSAVEL_RECORD_INT(AcceptSubscription, (unsigned int a, int b, bool c), a, b, c)
    ORSAVEL_RECORD_INT(DenySubscription, (unsigned int a), a)
    int StartSubscription(const Utils::CStringW& a, const Utils::CStringW& b, int c, unsigned int& d) override
    {
        ORSAVEL_RECORD(StartSubscription, a, b, c, d);
        if (m_Log->OutLineId() >= 0)
            d = static_cast<unsigned int>(m_Log->OutLineId());
        return m_Log->Result("StartSubscription");
    }
    ORSAVEL_RECORD_INT(StartUnsubscription, (const Utils::CStringW& a, const Utils::CStringW& b, unsigned int c),
                       a, b, c)
    ORSAVEL_RECORD_INT(RefreshSubscription, (const Utils::CStringW& a, const Utils::CStringW& b, int c, int d), a,
                       b, c, d)
    ORSAVEL_RECORD_INT(CancelPresenceSubscription, (int a), a)
    ORSAVEL_RECORD_INT(RemoveOutboundSubscriptionLine, (int a), a)
    ORSAVEL_RECORD_INT(SendPresenceNotification,
                       (int a, etSubscriptionState b, Utils::CStringW c, Utils::CStringW d, Msg::etPRESENCE_STATE e),
                       a, b, c, d, e)
    int SendPublish(const Utils::CStringW& a, const Utils::CStringW& b, int c, const Utils::CStringW& d,
                    const Utils::CStringW& e, int& f) override
    {
        ORSAVEL_RECORD(SendPublish, a, b, c, d, e, f);
        if (m_Log->OutLineId() >= 0)
            f = m_Log->OutLineId();
        return m_Log->Result("SendPublish");
    }
    ORSAVEL_RECORD_INT(InvokeFeature, (Utils::CStringW a), a)
    ORSAVEL_RECORD_INT(StartSCSession, (Utils::CStringW a), a)
    ORSAVEL_RECORD_INT(SendMsg, (Utils::CStringW text, Utils::CStringW remoteUser, unsigned int c, bool d), text,
                       remoteUser, c, d)
    ORSAVEL_RECORD_INT(UnattendedTransfer, (unsigned int a, Utils::CStringW b), a, b)
    ORSAVEL_RECORD_INT(LocalCallForwarding, (unsigned int a, Utils::CStringW b), a, b)
    ORSAVEL_RECORD_INT(AttendedTransfer, (unsigned int a, unsigned int b, bool c), a, b, c)
    ORSAVEL_RECORD_INT(CallRinging, (unsigned int a), a)
    ORSAVEL_RECORD_INT(CallRinging, (unsigned int a, const CMediaConnectionList& b), a, b)
    ORSAVEL_RECORD_INT(Refer, (unsigned int a, Utils::CStringW b, Utils::CStringW c, Utils::CStringW d), a, b, c, d)
    ORSAVEL_RECORD_INT(MediaAccept, (unsigned int a, int b, const CMediaConnectionList& c, bool d, bool e), a, b, c,
                       d, e)
    ORSAVEL_RECORD_INT(GetCurrentTransportType, ())
    ORSAVEL_RECORD_INT(AcceptUnattendedTransfer,
                       (Utils::CStringW a, unsigned int b, unsigned int c, int d, const CMediaConnectionList& e), a,
                       b, c, d, e)
    ORSAVEL_RECORD_INT(AcceptRedirect, (Utils::CStringW a, unsigned int b, int c, const CMediaConnectionList& d), a,
                       b, c, d)
    ORSAVEL_RECORD_INT(AcceptAttendedTransfer,
                       (Utils::CStringW a, unsigned int b, unsigned int c, Utils::CStringW d, int e,
                        const CMediaConnectionList& f),
                       a, b, c, d, e, f)
    ORSAVEL_RECORD_INT(AcceptCallManagementScreening,
                       (Utils::CStringW a, unsigned int b, int c, const CMediaConnectionList& d), a, b, c, d)
    ORSAVEL_RECORD_INT(RenegotiateMedia, (unsigned int a, int b, const CMediaConnectionList& c, bool d), a, b, c, d)
    ORSAVEL_RECORD_INT(InviteToLocalConference, (unsigned int a, int b, const CMediaConnectionList& c), a, b, c)
    ORSAVEL_RECORD_INT(SendData, (unsigned int a, const Utils::CStringW& b, etInfoDataType c), a, b, c)
    ORSAVEL_RECORD_INT(DenySession, (unsigned int a, unsigned int b, const Utils::CStringW& c), a, b, c)
    ORSAVEL_RECORD_INT(ProcessRegistrationUpdate, (Msg::CSignalRegisterResponseEvent * a), a)
    ORSAVEL_RECORD_INT(PostUnregistration, ())
    ORSAVEL_RECORD_INT(GetSignalingManagerID, ())
    ORSAVEL_RECORD_INT(StopOutboundNetworkServices, ())
    ORSAVEL_RECORD_VOID(OnMessageReceived, (Msg::CBaseMessage * a), a)
    ORSAVEL_RECORD_INT(StopSIPPingTimer, ())

#undef ORSAVEL_RECORD_VOID
#undef ORSAVEL_RECORD_INT

    Utils::CIPAddress GetVirtualLocalIPAddress() override
    {
        ORSAVEL_RECORD(GetVirtualLocalIPAddress);
        return m_Log->Address().GetAddress();
    }
    Utils::CIPAddress GetNativeLocalIPAddress() override
    {
        ORSAVEL_RECORD(GetNativeLocalIPAddress);
        return m_Log->Address().GetAddress();
    }
    Utils::CTransportAddress GetCurrentServerAddress() override
    {
        ORSAVEL_RECORD(GetCurrentServerAddress);
        return m_Log->Address();
    }
    bool HasUntriedServer() override
    {
        ORSAVEL_RECORD(HasUntriedServer);
        return m_Log->Result("HasUntriedServer") != 0;
    }
    Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool keepParameters) override
    {
        ORSAVEL_RECORD(GetURLFromSIPURL, url, keepParameters);
        return m_Log->Text();
    }
    Utils::CStringW GetCurrentContactAddress() override
    {
        ORSAVEL_RECORD(GetCurrentContactAddress);
        return m_Log->Text();
    }
    Utils::CStringW GetUAVersion() override
    {
        ORSAVEL_RECORD(GetUAVersion);
        return m_Log->Text();
    }
    Utils::CStringW GetContactURL(int index) override
    {
        ORSAVEL_RECORD(GetContactURL, index);
        return m_Log->Text();
    }
#undef ORSAVEL_RECORD

private:
    template <typename... Args>
    void Record(const char* operation, const Args&... args)
    {
        CRecordedCall call{operation, {}};
        (call.arguments.push_back(ArgumentText(args)), ...);
        m_Log->Add(std::move(call));
    }

    std::shared_ptr<CSignalCallLog> m_Log;
};

} // namespace SignalTesting
