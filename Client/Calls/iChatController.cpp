#include "Client/Calls/iChatController.h"

#include "Client/platform/UserPreferences.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {
constexpr const char* kClass = "iChatController";
constexpr const char* kManagerInterface = "org.freedesktop.Telepathy.AccountManager";
constexpr const char* kPresenceProperty = "RequestedPresence";
} // namespace

iChatController::iChatController(Environment environment) : m_Env(environment)
{
    const BusCalls bus(m_Env.bus ? m_Env.bus->handle() : nullptr);
    if (!bus.isAvailable(kAccountManager)) {
        WJCoreLogger::logTraceInMethod(kClass, "Applicable chat application not detected.\n");
        return;
    }
    m_nType = 1;
    m_sDisplayName = "Chat";
    WJCoreLogger::logTraceInMethod(kClass, "Optionally managing chat application '%s'.\n", kAccountManager);
}

void iChatController::changeiChatStatus()
{
    if (m_nType == 0)
        return;
    if (!m_Env.preferences || !UserPreferences(*m_Env.preferences).changeiChatStatus()) {
        WJCoreLogger::logTraceInMethod(kClass, "Change iChat/Messages status is disabled.\n");
        m_bChanged = false;
        return;
    }
    if (m_bChanged) {
        WJCoreLogger::logTraceInMethod(kClass, "iChat/Messages status was already changed.\n");
        return;
    }
    const BusCalls bus(m_Env.bus->handle());
    const auto accounts = bus.objectPathsProperty(kAccountManager, kAccountManagerPath, kManagerInterface, "ValidAccounts");
    if (!accounts) {
        WJCoreLogger::logTraceInMethod(kClass, "iChat/Messages is not running.\n");
        m_bChanged = false;
        return;
    }
    const std::string message = UserPreferences(*m_Env.preferences).iChatStatusMessage();
    m_Saved.clear();
    for (const std::string& account : *accounts) {
        const auto before = bus.presenceProperty(kAccountManager, account, kAccountInterface, kPresenceProperty);
        if (!before)
            continue;
        if (!bus.setPresenceProperty(kAccountManager, account, kAccountInterface, kPresenceProperty,
                                     {kPresenceAway, "away", message}))
            continue;
        m_Saved[account] = *before;
        WJCoreLogger::logTraceInMethod(kClass, "Changed status message to: '%s' from '%s'\n", message.c_str(),
                                       std::get<2>(*before).c_str());
    }
    m_bChanged = !m_Saved.empty();
}

void iChatController::revertiChatStatusIfNeeded() { Revert(true); }

void iChatController::forceRevertiChatStatusIfNeeded() { Revert(false); }

void iChatController::Revert(bool checked)
{
    if (m_nType == 0)
        return;
    if (!m_bChanged) {
        WJCoreLogger::logTraceInMethod(kClass, "iChat/Messages status was not changed.\n");
        return;
    }
    if (checked && (!m_Env.preferences || !UserPreferences(*m_Env.preferences).changeiChatStatus())) {
        WJCoreLogger::logTraceInMethod(kClass, "Change iChat/Messages status is (now) disabled; no revert.\n");
        m_bChanged = false;
        m_Saved.clear();
        return;
    }
    const BusCalls bus(m_Env.bus->handle());
    if (!bus.objectPathsProperty(kAccountManager, kAccountManagerPath, kManagerInterface, "ValidAccounts")) {
        WJCoreLogger::logTraceInMethod(kClass, "iChat/Messages is no longer running; ignoring any status revert.\n");
        m_bChanged = false;
        m_Saved.clear();
        return;
    }
    // Only the accounts still away as this left them are put back; one the user changed is theirs.
    std::map<std::string, BusCalls::Presence> stillAway;
    for (const auto& [account, saved] : m_Saved) {
        const auto now = bus.presenceProperty(kAccountManager, account, kAccountInterface, kPresenceProperty);
        if (now && std::get<0>(*now) == kPresenceAway && std::get<1>(*now) == "away")
            stillAway.emplace(account, saved);
    }
    if (stillAway.empty()) {
        WJCoreLogger::logTraceInMethod(kClass, "iChat/Messages status is no longer 'away'; ignoring any status revert.\n");
        m_bChanged = false;
        m_Saved.clear();
        return;
    }
    if (checked && m_Env.agent && m_Env.agent->hasCalls()) {
        WJCoreLogger::logTraceInMethod(kClass, "No revert yet; active calls remain.\n");
        return;
    }
    for (const auto& [account, saved] : stillAway) {
        bus.setPresenceProperty(kAccountManager, account, kAccountInterface, kPresenceProperty, saved);
        WJCoreLogger::logTraceInMethod(kClass, "Reset iChat/Messages status message to: '%s'\n", std::get<2>(saved).c_str());
    }
    m_bChanged = false;
    m_Saved.clear();
}

} // namespace Client::Calls
