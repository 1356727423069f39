/*
 * Keeps a list of SIP servers, the index of the one to try next and the current choice. The list
 * is loaded on the first selection, and each load places the index anew, past the front entry when
 * that is already the current server. Each server chosen is also written to the configuration as
 * the one in use.
 */
#include "useragent/ServerSelectionManager.h"

#include "useragent/WJCoreLogger.h"

ServerSelectionManager::ServerSelectionManager(std::shared_ptr<SIPServerConfigurationInteractor> interactor)
    : m_pInteractor(std::move(interactor))
{
}

void ServerSelectionManager::UseServer(const WJSIPProxyServerRef& server)
{
    if (!server)
        return;
    const std::string text = server->sipProxyServerConfig();
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager selectNextServer]", "server selected in use [%s].\n",
                                   text.c_str());
    if (m_pInteractor)
        m_pInteractor->setSIPServerInUse(server);
}

WJSIPProxyServerRef ServerSelectionManager::selectNextServer()
{
    // Only a list that was never loaded or was cleared is loaded here. A loaded but empty list
    // stays empty until a reload.
    if (!m_ServerList)
        LoadSIPControllerList();
    WJSIPProxyServerRef choice;
    // The index moves on as the entry is taken. With servers A and B, successive calls give A, B,
    // null and then A again, because the null result resets the walk.
    if (m_ServerList && m_nNextServerIndex >= 0 && static_cast<size_t>(m_nNextServerIndex) < m_ServerList->size())
        choice = (*m_ServerList)[static_cast<size_t>(m_nNextServerIndex++)];
    m_pCurrentServer = choice;
    if (choice) {
        UseServer(choice);
        return choice;
    }
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager selectNextServer]", "%s",
                                   "No more server available returning nil.\n");
    restartSelection();
    return nullptr;
}

WJSIPProxyServerRef ServerSelectionManager::selectUserPreferredServer()
{
    // The current server is set before the list is loaded, so that the load can skip it when it
    // heads the list. With no preferred server the configured server in use stays as it was.
    m_pCurrentServer = m_pInteractor ? m_pInteractor->userPreferredSIPServer() : nullptr;
    UseServer(m_pCurrentServer);
    LoadSIPControllerList();
    return m_pCurrentServer;
}

void ServerSelectionManager::restartSelection()
{
    m_nNextServerIndex = 0;
    m_pCurrentServer = nullptr;
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager restartSelection]", "%s",
                                   "Restarting server selection selection from beginning.\n");
}

void ServerSelectionManager::reloadServerList()
{
    LoadSIPControllerList();
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager reloadServerList]", "%s", "Server list is reloaded.\n");
}

void ServerSelectionManager::clearServerList()
{
    // Dropping the list, rather than emptying it, makes the next selection load it again, which
    // also sets the index.
    m_ServerList.reset();
    m_pCurrentServer = nullptr;
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager clearServerList]", "%s", "Server list is cleared.\n");
}

void ServerSelectionManager::LoadSIPControllerList()
{
    WJSIPProxyServerList list;
    if (m_pInteractor) {
        list = m_pInteractor->sipControllerListFromRDX();
        if (list.empty())
            list = m_pInteractor->sipControllerAggregateList();
        if (list.empty()) {
            if (WJSIPProxyServerRef preferred = m_pInteractor->userPreferredSIPServer())
                list.push_back(std::move(preferred));
        }
    }
    m_ServerList = std::move(list);
    const std::string text = DescribeServers(*m_ServerList);
    WJCoreLogger::logDebugInMethod("-[ServerSelectionManager _loadSIPControllerList]", "Loaded new server list [%s].\n",
                                   text.c_str());
    UpdateNextServerIndex();
}

void ServerSelectionManager::UpdateNextServerIndex()
{
    // Only the front entry is compared. With the list A, B a current server A gives index 1, so A
    // is not tried twice; a current server B gives index 0 and the walk starts at A.
    if (m_ServerList && !m_ServerList->empty() && m_pCurrentServer &&
        m_pCurrentServer->isEqualToSipProxyServer(m_ServerList->front().get()))
        m_nNextServerIndex = 1;
    else
        m_nNextServerIndex = 0;
}
