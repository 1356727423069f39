#include "useragent/TorvixService/EventListener/WJEventListener.h"

#include "core/Logger.h"
#include "bus/CoreMsgManager.h"
#include "message/MessageCategory.h"

namespace {
// The category of the listener's own null-message line.
constexpr int kAdaptorManagerCategory = 3;
} // namespace

WJEventListener::WJEventListener(ITorvixServiceHandlers* service, IMainThread& mainThread,
                                 CMessageQueue::BroadcastFilter filter)
    : m_pService(service), m_MainThread(mainThread), m_pFilter(filter)
{
}

WJEventListener::~WJEventListener()
{
    if (m_pReceiver)
        m_pReceiver->detach();
    if (m_pRegisteredQueue) {
        if (CCoreMsgManager* bus = CCoreMsgManager::InstanceIfExists())
            bus->RemoveMessageQueue(m_pRegisteredQueue->GetId());
        m_pRegisteredQueue.reset();
    }
}

bool WJEventListener::Initialize()
{
    if (m_pOwnedQueue || m_pRegisteredQueue)
        return true;
    Utils::CArray<int> categories;
    for (int category : kCategories)
        categories.Add(category);
    m_pOwnedQueue = std::make_unique<WJMessageQueue>(this, m_MainThread);
    m_pOwnedQueue->SetName(Utils::CStringW(kQueueName));
    m_pOwnedQueue->SetMessageCategories(categories);
    m_pOwnedQueue->SetBroadcastFilter(m_pFilter);
    m_pReceiver = m_pOwnedQueue->receiver();
    return true;
}

bool WJEventListener::Start()
{
    if (m_pRegisteredQueue)
        return true;
    if (!m_pOwnedQueue)
        return false;
    CCoreMsgManager* bus = CCoreMsgManager::Instance();
    // The bus owns the queue from here on, also when it refuses it (then it is gone).
    const int id = bus->CreateMessageQueue(m_pOwnedQueue.release());
    if (id == -1) {
        m_pReceiver.reset();
        return false;
    }
    m_pRegisteredQueue = bus->ShareQueue(id);
    return m_pRegisteredQueue != nullptr;
}

bool WJEventListener::End()
{
    if (m_pReceiver)
        m_pReceiver->detach();
    if (m_pRegisteredQueue) {
        CCoreMsgManager* bus = CCoreMsgManager::InstanceIfExists();
        if (bus != nullptr && bus->RemoveMessageQueue(m_pRegisteredQueue->GetId()))
            m_pRegisteredQueue.reset();
    }
    m_pOwnedQueue.reset();
    return true;
}

int WJEventListener::GetQueueId() const
{
    return m_pRegisteredQueue ? m_pRegisteredQueue->GetId() : -1;
}

void WJEventListener::OnMessageReceived(Msg::CBaseMessage* message)
{
    if (message == nullptr) {
        Utils::CLogger::Instance().ErrorSB(kAdaptorManagerCategory, "%s",
                                           "WJEventListener::OnMessageReceived() Unable to instantiate the message "
                                           "object (null message). Ignoring the message.\n");
        return;
    }
    ITorvixServiceHandlers* service = m_pService;
    if (service == nullptr)
        return;
    switch (message->messageCategory) {
    case Msg::ctREG:
        service->processRegistrationMessages(message);
        break;
    case Msg::ctAPP:
        service->processApplicationMessage(message);
        break;
    case Msg::ctNET:
        service->processNetworkEvents(message);
        break;
    case Msg::ctSIG:
        service->processSignalEvents(message);
        break;
    case Msg::ctSESSION:
        service->processSessionMessages(message);
        break;
    case Msg::ctCONFIG:
        service->processConfigurationMessages(message);
        break;
    case Msg::ctAUDIO:
        service->processAudioEvents(message);
        break;
    case Msg::ctMEDIA:
        service->processMediaMessages(message);
        break;
    case Msg::ctVOICEMAIL:
        service->processVoiceMailMessage(message);
        break;
    case Msg::ctFEATURE:
        service->processZTFMessage(message);
        break;
    case Msg::ctVIDEODISP:
        service->processVideoEvents(message);
        break;
    case Msg::ctPRESENCE:
        service->processPresenceMessages(message);
        break;
    case Msg::ctCONTACTS:
        service->processContactMessages(message);
        break;
    default:
        break;
    }
}
