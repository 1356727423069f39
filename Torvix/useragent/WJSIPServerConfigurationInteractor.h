#pragma once
// Reads and writes the controller list (SipControllerList), the user-preferred server
// (UserPreferredSipController) and the server in use (SipProxyServerInUse) in the configuration.

#include "useragent/SIPServerConfiguration.h"

namespace Config {
class CConfigurationManager;
}

class WJSIPServerConfigurationInteractor : public SIPServerConfigurationInteractor {
public:
    // Not owned; null: the process-wide configuration manager.
    explicit WJSIPServerConfigurationInteractor(Config::CConfigurationManager* configuration = nullptr);

    WJSIPProxyServerList sipControllerAggregateList() override;
    WJSIPProxyServerList sipControllerListFromRDX() override;
    WJSIPProxyServerList redirectedRDXControllerList() override;
    WJSIPProxyServerRef userPreferredSIPServer() override;
    void setUserPrefferedSIPServer(const WJSIPProxyServerRef& server) override;
    WJSIPProxyServerRef sipServerInUse() override;
    void setSIPServerInUse(const WJSIPProxyServerRef& server) override;
    void resetSIPControllerListToServer(const WJSIPProxyServerRef& server) override;
    void setFirstSIPController(const WJSIPProxyServerRef& server) override;
    WJSIPProxyServerRef firstSIPController() override;

private:
    Config::CConfigurationManager& Configuration();
    WJSIPProxyServerRef ReadServer(int parameter);
    void WriteServer(int parameter, const WJSIPProxyServerRef& server);

    Config::CConfigurationManager* m_pConfiguration;
};
