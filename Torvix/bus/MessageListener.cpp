#include "bus/MessageListener.h"

#include "core/Logger.h"
#include "core/Platform.h"
#include "core/TextConversion.h"
#include "bus/BusLog.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageQueue.h"
#include "bus/ThreadRelease.h"
#include "message/BaseMessages.h"
#include "message/InternalMessages.h"

CMessageListener::CMessageListener()
    : m_bStopRequest(false), m_pObserver(nullptr), m_strListenerName(L"tMessageListener"),
      m_nQueueId(-1), m_pQueue(nullptr), m_nExitCode(0)
{
}

CMessageListener::~CMessageListener()
{
    End();
    Bus::WaitForThreadRelease(*this);
}

void CMessageListener::SetObserver(IMessageListenerObserver* observer)
{
    m_pObserver = observer;
}

void CMessageListener::SetMessageCategories(const Utils::CArray<int>& categories)
{
    m_Categories = categories;
}

void CMessageListener::SetName(const Utils::CStringW& name)
{
    m_strListenerName = name;
}

int CMessageListener::Run()
{
    Utils::CLogger& log = Utils::CLogger::Instance();
    if (m_Categories.GetSize() == 0) {
        log.Error(Bus::kLogCategory, L"Listener: %ls: There is no mesage category set.\n",
                  Bus::LogText(m_strListenerName));
        return -1;
    }
    if (m_pObserver == nullptr) {
        log.Error(Bus::kLogCategory, L"Listener: %ls: There is no observer set.\n",
                  Bus::LogText(m_strListenerName));
        return -1;
    }
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    int queueId = bus->CreateMessageQueue(m_Categories, m_strListenerName, m_BroadcastFilter);
    if (queueId == -1) {
        log.Error(Bus::kLogCategory, L"Listener: %ls: Unable to create a message queue.\n",
                  Bus::LogText(m_strListenerName));
        return -1;
    }
    m_nQueueId = queueId;
    m_pQueue = bus->GetQueue(queueId);
    // The thread's own reference: the queue outlives its reader even when someone else removes it.
    m_pReadQueue = bus->ShareQueue(queueId);
    m_bStopRequest = false;
    m_nExitCode = 0;
    m_bRoutineEntered = false;
    // The size it was given, not the last thread's (which has the creation's headroom added): a
    // listener run again after each end would otherwise ask for half as much again every time.
    Start(m_strListenerName, &CMessageListener::ThreadRoutine, this, GetPriority(), GetRequestedStackSize(), true);
    return 0;
}

void* CMessageListener::ThreadRoutine(void* listener)
{
    if (listener == nullptr)
        return reinterpret_cast<void*>(static_cast<intptr_t>(-1));
    CMessageListener* self = static_cast<CMessageListener*>(listener);
    int result = self->Routine();
    self->m_nExitCode = result;
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

int CMessageListener::Routine()
{
    Utils::CLogger& log = Utils::CLogger::Instance();
    // The thread keeps its own copy of its queue, so that it always removes the queue on its way
    // out, even when a second End has already cleared the fields.
    m_bRoutineEntered = true;
    const int queueId = m_nQueueId.load();
    const std::shared_ptr<CMessageQueue> queue = std::move(m_pReadQueue);
    const Utils::CStringA utf8Name = Utils::UnicodeToUTF8(Bus::LogText(m_strListenerName));

    auto removeQueue = [&]() {
        if (queueId >= 0 && !CCoreMsgManager::Current()->RemoveMessageQueue(queueId))
            log.Error(Bus::kLogCategory, L"Listener '%ls': Message queue could not be removed.\n",
                      Bus::LogText(m_strListenerName));
        m_nQueueId = -1;
        m_pQueue = nullptr;
    };

    for (;;) {
        if (m_bStopRequest) {
            removeQueue();
            log.DebugHSB(Bus::kLogCategory, "Listener '%s': Exiting the thread.\n\n", utf8Name.GetBuffer());
            return 0;
        }
        Msg::CBaseMessage* message =
            queue != nullptr ? queue->GetMessage() : CCoreMsgManager::Current()->GetMessage(queueId);
        if (message == nullptr) {
            if (m_bStopRequest)
                continue;
            log.Error(Bus::kLogCategory, L"Listener: %ls: A message pointer is invalid. Exiting the thread.\n",
                      Bus::LogText(m_strListenerName));
            removeQueue();
            m_bStopRequest = true;
            return -1;
        }
        if (message->messageCategory == Msg::ctINTERNAL &&
            message->messageType == Msg::eListenerShutdownEventType) {
            log.DebugHSB(Bus::kLogCategory, "Listener '%s' is signaled for termination.\n", utf8Name.GetBuffer());
            m_bStopRequest = true;
        } else if (m_pObserver != nullptr) {
            m_pObserver->OnMessageReceived(message);
        }
        delete message;
    }
}

int CMessageListener::End()
{
    Utils::CLogger& log = Utils::CLogger::Instance();
    int queueId = m_nQueueId.load();
    if (queueId < 0) {
        m_nQueueId = -1;
        m_pQueue = nullptr;
        return 0;
    }
    if (IsCurrentThread()) {
        // Its observer asks for the end: waiting here would wait for this very call to return.
        log.Error(Bus::kLogCategory, L"Listener '%ls': End called on its own thread; it ends after this message.\n",
                  Bus::LogText(m_strListenerName));
        m_bStopRequest = true;
        return Utils::CThread::eEndFailed;
    }
    if (m_bStopRequest) {
        log.DebugH(Bus::kLogCategory, L"Message Listener '%ls' has already been signaled for shutdown. Queue ID= %d\n",
                   Bus::LogText(m_strListenerName), queueId);
        CPlatform::DelayThread(50);
        m_nQueueId = -1;
        m_pQueue = nullptr;
        return 0;
    }
    log.DebugH(Bus::kLogCategory, L"Ending Message Listener '%ls'. Queue ID= %d\n", Bus::LogText(m_strListenerName),
               queueId);
    m_bStopRequest = true;
    Msg::CMessageListenerShutdownEvent shutdown;
    CCoreMsgManager::Current()->PutMessage(&shutdown, queueId);
    const int ended = Utils::CThread::End(kEndTimeoutMs);
    // A thread whose stop came before its first turn ends without running the routine, which
    // alone removes the queue: it goes here then, or it would take posts until the bus closes.
    if (ended == Utils::CThread::eEndOk && !m_bRoutineEntered.load()) {
        m_pReadQueue.reset();
        if (!CCoreMsgManager::Current()->RemoveMessageQueue(queueId))
            log.Error(Bus::kLogCategory, L"Listener '%ls': Message queue could not be removed.\n",
                      Bus::LogText(m_strListenerName));
        m_nQueueId = -1;
        m_pQueue = nullptr;
    }
    return ended;
}

bool CMessageListener::SendRequest(Msg::CBaseRequest* request)
{
    if (request == nullptr)
        return false;
    int queueId = m_nQueueId.load();
    if (request->sourceQueueId == 0 && queueId >= 1)
        request->sourceQueueId = queueId;
    if (request->requestId == 0)
        request->requestId = CCoreMsgManager::Current()->GetNextRequestId();
    return CCoreMsgManager::Current()->PutMessage(request, 0);
}

bool CMessageListener::SendResponse(Msg::CBaseRequest* request, Msg::CBaseResponse* response)
{
    if (request == nullptr || response == nullptr)
        return false;
    response->clientId = request->clientId;
    response->sourceQueueId = request->sourceQueueId;
    response->requestId = request->requestId;
    return CCoreMsgManager::Current()->PutResponse(response);
}

bool CMessageListener::SendEvent(Msg::CBaseMessage* message)
{
    if (message == nullptr)
        return false;
    return CCoreMsgManager::Current()->PutMessage(message, 0);
}
