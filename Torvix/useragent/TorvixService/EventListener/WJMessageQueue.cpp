#include "useragent/TorvixService/EventListener/WJMessageQueue.h"

#include "useragent/WJCoreLogger.h"

void WJMessageReceiver::processWrappedMessage(WJMessageWrapper& wrapper)
{
    if (IMessageListenerObserver* observer = m_pObserver.load())
        observer->OnMessageReceived(wrapper.message());
}

WJMessageQueue::WJMessageQueue(IMessageListenerObserver* observer, IMainThread& mainThread)
    : m_MainThread(mainThread), m_pReceiver(std::make_shared<WJMessageReceiver>(observer))
{
}

WJMessageQueue::~WJMessageQueue() = default;

bool WJMessageQueue::AddMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr) {
        WJCoreLogger::logErrorInMethod("-[WJMessageQueue AddMessage]", "%s",
                                       "[WJMessageQueue-AddMessage] Null message received from Torvix.");
        return false;
    }
    m_MainThread.post([receiver = m_pReceiver, wrapper = std::make_unique<WJMessageWrapper>(message)]() mutable {
        receiver->processWrappedMessage(*wrapper);
    });
    return true;
}
