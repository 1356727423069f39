#pragma once
// Walks the candidate SIP servers one at a time on failover and starts again from the top when the
// list is exhausted; the chosen server is written to the configuration as the server in use.
// The list is the profile server's controllers, else every source's joined, else the
// user-preferred server. Main thread.

#include <memory>
#include <optional>

#include "useragent/SIPServerConfiguration.h"

class ServerSelectionManager : public ServerSelector {
public:
    explicit ServerSelectionManager(std::shared_ptr<SIPServerConfigurationInteractor> interactor);

    WJSIPProxyServerRef selectNextServer() override;
    WJSIPProxyServerRef currentServer() override { return m_pCurrentServer; }
    WJSIPProxyServerRef selectUserPreferredServer() override;
    void restartSelection() override;
    void reloadServerList() override;
    void clearServerList() override;
    void userLoggedOff() override { clearServerList(); }
    void userLoggedIn() override { UpdateNextServerIndex(); }
    void sipServerConfigUpdated() override { LoadSIPControllerList(); }
    void userRedirected() override { UpdateNextServerIndex(); }

    int nextServerIndex() const { return m_nNextServerIndex; }
    // Empty until first loaded and after a clear.
    const std::optional<WJSIPProxyServerList>& serverList() const { return m_ServerList; }

private:
    void LoadSIPControllerList();
    void UpdateNextServerIndex();
    void UseServer(const WJSIPProxyServerRef& server);

    int m_nNextServerIndex = 0;
    std::optional<WJSIPProxyServerList> m_ServerList;
    WJSIPProxyServerRef m_pCurrentServer;
    std::shared_ptr<SIPServerConfigurationInteractor> m_pInteractor;
};
