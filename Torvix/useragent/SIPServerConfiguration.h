#pragma once
// The server selection's view of the configuration, and the selection itself as the user agent
// service drives it. Main thread.

#include "useragent/WJSIPProxyServer.h"

class SIPServerConfigurationInteractor {
public:
    virtual ~SIPServerConfigurationInteractor() = default;

    // The controller list of every data source joined by precedence, duplicate hosts removed;
    // empty when there is none.
    virtual WJSIPProxyServerList sipControllerAggregateList() = 0;
    // The profile server's own controller list; empty when it holds none.
    virtual WJSIPProxyServerList sipControllerListFromRDX() = 0;
    virtual WJSIPProxyServerList redirectedRDXControllerList() = 0;
    // Null for none ("0.0.0.0", empty or unparsable).
    virtual WJSIPProxyServerRef userPreferredSIPServer() = 0;
    virtual void setUserPrefferedSIPServer(const WJSIPProxyServerRef& server) = 0;
    virtual WJSIPProxyServerRef sipServerInUse() = 0;
    virtual void setSIPServerInUse(const WJSIPProxyServerRef& server) = 0;
    virtual void resetSIPControllerListToServer(const WJSIPProxyServerRef& server) = 0;
    virtual void setFirstSIPController(const WJSIPProxyServerRef& server) = 0;
    virtual WJSIPProxyServerRef firstSIPController() = 0;
};

class ServerSelector {
public:
    virtual ~ServerSelector() = default;

    // The next server of the list, now current and in use; null when the list is exhausted, after
    // which the walk starts again at the top.
    virtual WJSIPProxyServerRef selectNextServer() = 0;
    virtual WJSIPProxyServerRef currentServer() = 0;
    virtual WJSIPProxyServerRef selectUserPreferredServer() = 0;
    virtual void restartSelection() = 0;
    virtual void reloadServerList() = 0;
    virtual void clearServerList() = 0;
    virtual void userLoggedOff() = 0;
    virtual void userLoggedIn() = 0;
    virtual void sipServerConfigUpdated() = 0;
    virtual void userRedirected() = 0;
};
