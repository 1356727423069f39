#pragma once
// How the facade creates its SIP adaptor without linking the adaptor's library: the adaptor's
// library installs its creation function (CNQSIPAdaptor::Install), tests install a fake.

#include <functional>
#include <memory>

#include "adaptor/signalapi/ISignalAdaptor.h"

using SipSignalAdaptorFactory =
    std::function<std::unique_ptr<ISipSignalAdaptor>(ISipSignalObserver*, ISipSignalHelper*, int signalingManagerId)>;

// Replaces the installed creation function; an empty one removes it. Safe from any thread.
void SetSipSignalAdaptorFactory(SipSignalAdaptorFactory factory);
// A new adaptor from the installed function, or null when none is installed.
std::unique_ptr<ISipSignalAdaptor> CreateSipSignalAdaptor(ISipSignalObserver* observer, ISipSignalHelper* helper,
                                                          int signalingManagerId);
