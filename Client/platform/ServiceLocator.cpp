#include "Client/platform/ServiceLocator.h"

#include "useragent/UserAgent.h"

namespace Client {

namespace {
// No network check, login or call until the registration machine is part of the program: requests
// wait as the pending call.
struct NoRegistrationYet final : ICallServiceBackend {
    bool isNetworkAvailable() override { return true; }
    bool isConnected() override { return false; }
    bool hasValidAccount() override { return false; }
    void placeAudioCall(const std::string&, const std::string&) override {}
};
} // namespace

ServiceFinder::ServiceFinder(Setup setup) : m_Setup(std::move(setup)) {}
ServiceFinder::~ServiceFinder() = default;

NotificationCenter& ServiceFinder::notificationCenter()
{
    if (!m_pCenter)
        m_pCenter = std::make_unique<NotificationCenter>();
    return *m_pCenter;
}

UserDefaults& ServiceFinder::userPreferences()
{
    if (!m_pDefaults)
        m_pDefaults = std::make_unique<UserDefaults>(m_Setup.defaultsPath.empty() ? UserDefaults::defaultPath()
                                                                                   : m_Setup.defaultsPath);
    return *m_pDefaults;
}

Localizer& ServiceFinder::localizer()
{
    if (!m_pLocalizer)
        m_pLocalizer = std::make_unique<Localizer>(m_Setup.resourceDir, m_Setup.language);
    return *m_pLocalizer;
}

LocationUserDefaultsGateway& ServiceFinder::locationGateway()
{
    if (!m_pLocations)
        m_pLocations = std::make_unique<LocationUserDefaultsGateway>(userPreferences());
    return *m_pLocations;
}

UserAgent* ServiceFinder::userAgent()
{
    if (!m_pUserAgent && m_Setup.userAgent)
        m_pUserAgent = m_Setup.userAgent(*this);
    return m_pUserAgent.get();
}

FavoritesGateway* ServiceFinder::favoritesGateway()
{
    if (!m_pFavorites && m_Setup.favoritesGateway)
        m_pFavorites = m_Setup.favoritesGateway(*this);
    return m_pFavorites.get();
}

PreferredContactNumberGatway* ServiceFinder::preferredContactNumberGatway()
{
    if (!m_pPreferredNumbers && m_Setup.preferredContactNumberGatway)
        m_pPreferredNumbers = m_Setup.preferredContactNumberGatway(*this);
    return m_pPreferredNumbers.get();
}

UndoManager* ServiceFinder::mainWindowUndoManager()
{
    return m_Setup.mainWindowUndoManager ? m_Setup.mainWindowUndoManager() : nullptr;
}

CallServiceInteractor& ServiceFinder::callServiceInteractor()
{
    if (!m_pCallService) {
        m_pCallBackend = m_Setup.callBackend ? m_Setup.callBackend(*this) : nullptr;
        if (!m_pCallBackend)
            m_pCallBackend = std::make_unique<NoRegistrationYet>();
        m_pCallService = std::make_unique<CallServiceInteractor>(notificationCenter(), *m_pCallBackend);
    }
    return *m_pCallService;
}

ServiceLocator& ServiceLocator::sharedLocator()
{
    // Never freed: services are reached until the very end of the process.
    static ServiceLocator* locator = new ServiceLocator();
    return *locator;
}

} // namespace Client
