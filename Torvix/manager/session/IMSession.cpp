#include "manager/session/IMSession.h"

#include <atomic>

#include "core/Logger.h"
#include "config/ConfigUtils.h"
#include "manager/session/SessionObservers.h"
#include "manager/session/SessionState.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

namespace {

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }
void Trace(const wchar_t* format, int a) { Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, format, a); }

} // namespace

CIMSession::CIMSession(ISessionHelper* helper)
{
    m_nSessionType = eSK_OUTGOING_IM;
    if (helper != nullptr)
        m_pSignalInterface = helper->GetSignalingInterface();
}

CIMSession::CIMSession(ISessionHelper* helper, Utils::CStringW remoteUrl, Utils::CStringW displayName)
    : CBaseSession(remoteUrl, displayName, false)
{
    m_nSessionType = eSK_OUTGOING_IM;
    if (helper != nullptr)
        m_pSignalInterface = helper->GetSignalingInterface();
}

CIMSession::CIMSession(ISessionHelper* helper, Utils::CStringW localUrl, Utils::CStringW remoteUrl, int lineId,
                       Utils::CStringW displayName)
    : CBaseSession(localUrl, remoteUrl, lineId, displayName)
{
    m_nSessionType = eSK_INCOMING_IM;
    if (helper != nullptr)
        m_pSignalInterface = helper->GetSignalingInterface();
}

void CIMSession::MarkActive()
{
    static std::atomic<unsigned long long> s_nActivity{0};
    m_nLastActivity = ++s_nActivity;
}

int CIMSession::Start()
{
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"IMS : Start().\n");
    const int result = CBaseSession::Start();
    return result < 0 ? result : m_nSessionID;
}

bool CIMSession::Send(Utils::CStringW text)
{
    Trace(L"IMS : CIMSession::Send(). Line number= %d.\n", m_nUALineID);
    if (!IsActive()) {
        Log().Error(kSessionLogCategory, L"IMS : CIMSession::Send(): CIMSession::Start should be called before a "
                                         L"message can be sent. Discarding the message.\n");
        return false;
    }
    return m_pSignalInterface != nullptr &&
           m_pSignalInterface->SendMsg(text, m_strDestinationURL, static_cast<unsigned int>(m_nUALineID), false) == 0;
}

CIMPagerModeSession::CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper) : CIMSession(helper)
{
    m_pSessionObserver = observer;
}

CIMPagerModeSession::CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW remoteUrl,
                                         Utils::CStringW displayName)
    : CIMSession(helper, remoteUrl, displayName)
{
    m_pSessionObserver = observer;
}

CIMPagerModeSession::CIMPagerModeSession(ISessionObserver* observer, ISessionHelper* helper, Utils::CStringW localUrl,
                                         Utils::CStringW remoteUrl, int lineId, Utils::CStringW displayName)
    : CIMSession(helper, localUrl, remoteUrl, lineId, displayName)
{
    m_pSessionObserver = observer;
    ReleaseSessionID(m_nSessionID);
    m_nSessionID = GenerateSessionID();
    m_nUALineID = lineId;
}

int CIMPagerModeSession::Start()
{
    Trace(L"IM[%d]: Start().\n", m_nSessionID);
    if (m_pSessionObserver == nullptr) {
        Log().Error(kSessionLogCategory, L"IM[%d]: Observer was not set. Unable to start the session.\n", m_nSessionID);
        return -1;
    }
    return m_nSessionID;
}

bool CIMPagerModeSession::End()
{
    Trace(L"IMPAGER : End(Session line number= %d).\n", m_nUALineID);
    return true;
}

bool CIMPagerModeSession::UpdateLineNumber(int line)
{
    m_nUALineID = line;
    return true;
}

bool CIMPagerModeSession::Send(Utils::CStringW text)
{
    const int previous = m_nUALineID;
    if (m_pSignalInterface == nullptr)
        return false;
    m_nUALineID = m_pSignalInterface->StartSession(false);
    Trace(L"Send: Line # %d is reserved for the IM message.\n", m_nUALineID);
    if (m_nUALineID < 0) {
        m_nUALineID = previous;
        Log().Error(kSessionLogCategory, L"Send: Line reservation failed.\n");
        return false;
    }
    const unsigned int line = static_cast<unsigned int>(m_nUALineID);
    if (m_pSignalInterface->SendMsg(text, m_strDestinationURL, line, true) != 0) {
        // Nothing will answer on this line: it is released here, not left reserved.
        m_pSignalInterface->EndSession(line, false);
        return false;
    }
    m_MessageQueue.Add(CQueuedIMMessage(text, m_nUALineID));
    return true;
}

bool CIMPagerModeSession::HasTheMessage(int messageId)
{
    Utils::CSyncAutoLock guard(m_MessageQueue.Lock());
    for (unsigned int i = 0; i < m_MessageQueue.GetSize(); ++i)
        if (m_MessageQueue[i].m_nMessageId == messageId)
            return true;
    return false;
}

void CIMPagerModeSession::TakeMessages(int messageId, int failureCode, const wchar_t* trace)
{
    for (unsigned int i = 0; i < m_MessageQueue.GetSize();) {
        if (m_MessageQueue[i].m_nMessageId != messageId) {
            ++i;
            continue;
        }
        Trace(trace, messageId);
        m_MessageQueue.RemoveAt(i);
        if (failureCode != 0 && m_pSessionObserver != nullptr)
            m_pSessionObserver->MessageFailed(*this, failureCode);
    }
}

void CIMPagerModeSession::ProcessIMResponse(Msg::CSignalIMResponseEvent* event)
{
    if (event == nullptr)
        return;
    Log().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"IM: OnSignalIMResponse: Message Id= %d, SIP Return Code= %d.\n",
                event->lineId, event->responseCode);
    const int code = event->responseCode == 200 ? 0 : Config::GetReturnCodeFromSignalCode(event->responseCode);
    TakeMessages(event->lineId, code, L"IM: ProcessIMResponse: Located the message= %d.\n");
}

void CIMPagerModeSession::OnTimeoutIMMessage(int messageId)
{
    Trace(L"IM: OnTimeoutIMMessage: Message Id= %d.\n", messageId);
    TakeMessages(messageId, kTimedOutCode, L"IM: OnTimeoutIMMessage: Located the message= %d.\n");
}

} // namespace Control
