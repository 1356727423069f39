#include "adaptor/signalapi/SignalAdaptorFactory.h"

#include <mutex>

namespace {

std::mutex& FactoryLock()
{
    static std::mutex lock;
    return lock;
}

SipSignalAdaptorFactory& Factory()
{
    static SipSignalAdaptorFactory factory;
    return factory;
}

} // namespace

void SetSipSignalAdaptorFactory(SipSignalAdaptorFactory factory)
{
    std::lock_guard<std::mutex> guard(FactoryLock());
    Factory() = std::move(factory);
}

std::unique_ptr<ISipSignalAdaptor> CreateSipSignalAdaptor(ISipSignalObserver* observer, ISipSignalHelper* helper,
                                                          int signalingManagerId)
{
    SipSignalAdaptorFactory factory;
    {
        // A copy, so that the adaptor is built outside the lock and a concurrent Set cannot free it.
        std::lock_guard<std::mutex> guard(FactoryLock());
        factory = Factory();
    }
    if (!factory)
        return nullptr;
    return factory(observer, helper, signalingManagerId);
}
