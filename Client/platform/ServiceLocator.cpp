/*
 * Makes shared services on first request and hands out the same ones afterwards. Some are built
 * directly, others by the set-up's factories, which receive the finder so that they can ask it for
 * what they need. One request can therefore set off others: the call service asks for the
 * notification center and may ask for the state machine. The process-wide locator starts empty and
 * passes requests to the finder installed in it.
 */
#include "Client/platform/ServiceLocator.h"

#include "useragent/UserAgent.h"

namespace Client {

namespace {
// A finder without a registration machine cannot log in or place calls: requests wait as the
// pending call.
struct NoRegistration final : ICallServiceBackend {
    bool isNetworkAvailable() override { return true; }
    bool isConnected() override { return false; }
    bool hasValidAccount() override { return false; }
    void placeAudioCall(const std::string&, const std::string&) override {}
};
} // namespace

ServiceFinder::ServiceFinder(Setup setup) : m_Setup(std::move(setup)) {}
// The lookup is cleared only if this finder made a localizer and so set it. Members are freed
// after this body, so the tables still exist at that moment.
ServiceFinder::~ServiceFinder()
{
    // The user agent's message texts stop reading the tables that go with the finder.
    if (m_pLocalizer)
        WJMessages::setTextLookup(nullptr);
}

NotificationCenter& ServiceFinder::notificationCenter()
{
    if (!m_pCenter)
        m_pCenter = std::make_unique<NotificationCenter>();
    return *m_pCenter;
}

UserDefaults& ServiceFinder::userPreferences()
{
    if (!m_pDefaults) {
        m_pDefaults = std::make_unique<UserDefaults>(m_Setup.defaultsPath.empty() ? UserDefaults::defaultPath()
                                                                                   : m_Setup.defaultsPath);
        // Written with the stores' files, off the window's thread.
        m_pDefaults->setWriter(m_Setup.storeWorker);
    }
    return *m_pDefaults;
}

UserPreferences& ServiceFinder::typedUserPreferences()
{
    if (!m_pPreferences)
        m_pPreferences = std::make_unique<UserPreferences>(userPreferences());
    return *m_pPreferences;
}

Localizer& ServiceFinder::localizer()
{
    // The lookup is set on the first request, so the user agent's texts do not read these tables
    // until someone has asked for the localizer.
    if (!m_pLocalizer) {
        m_pLocalizer = std::make_unique<Localizer>(m_Setup.resourceDir, m_Setup.language);
        // The texts of the user agent's status and result codes come from the same tables.
        WJMessages::setTextLookup(m_pLocalizer.get());
    }
    return *m_pLocalizer;
}

LocationUserDefaultsGateway& ServiceFinder::locationGateway()
{
    if (!m_pLocations)
        m_pLocations = std::make_unique<LocationUserDefaultsGateway>(userPreferences());
    return *m_pLocations;
}

StoreWorker& ServiceFinder::storeWorker()
{
    return m_Setup.storeWorker != nullptr ? *m_Setup.storeWorker : m_InlineWorker;
}

void ServiceFinder::openStores(std::function<void()> opened)
{
    // A set-up function takes over the duty to run `opened`; without one it runs before this call
    // returns, and an empty one is skipped.
    if (m_Setup.openStores)
        m_Setup.openStores(*this, std::move(opened));
    else if (opened)
        opened();
}

UserAgent* ServiceFinder::userAgent()
{
    // The same pattern serves the other factories. A null result is not remembered, so the next
    // request calls the factory again. The member is still null while the factory runs, so a
    // factory must not ask the finder for the service it is making.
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

LDAPCredentials* ServiceFinder::ldapCredentials()
{
    if (!m_pLdapCredentials && m_Setup.ldapCredentials)
        m_pLdapCredentials = m_Setup.ldapCredentials(*this);
    return m_pLdapCredentials.get();
}

UndoManager* ServiceFinder::mainWindowUndoManager()
{
    // Asked anew each time and not kept, because the main window can come and go.
    return m_Setup.mainWindowUndoManager ? m_Setup.mainWindowUndoManager() : nullptr;
}

StateMachine* ServiceFinder::stateMachine()
{
    if (!m_pStateMachine && m_Setup.stateMachine)
        m_pStateMachine = m_Setup.stateMachine(*this);
    return m_pStateMachine.get();
}

IEula* ServiceFinder::eula()
{
    if (!m_pEula && m_Setup.eula)
        m_pEula = m_Setup.eula(*this);
    return m_pEula.get();
}

CallServiceInteractor& ServiceFinder::callServiceInteractor()
{
    // The backend is chosen once, in this order: the set-up's own, the state machine, then
    // NoRegistration. A factory that returns null falls through to the next choice, and a state
    // machine that appears later does not replace the one chosen.
    if (!m_pCallService) {
        ICallServiceBackend* backend = nullptr;
        if (m_Setup.callBackend)
            m_pCallBackend = m_Setup.callBackend(*this);
        // m_pCallBackend owns the first and last choices; the state machine stays owned by its own
        // member. Both are declared before m_pCallService, so the backend outlives the service
        // that refers to it.
        if (m_pCallBackend)
            backend = m_pCallBackend.get();
        else if (StateMachine* machine = stateMachine())
            backend = machine;
        else
            backend = (m_pCallBackend = std::make_unique<NoRegistration>()).get();
        m_pCallService = std::make_unique<CallServiceInteractor>(notificationCenter(), *backend);
    }
    return *m_pCallService;
}

ServiceLocator& ServiceLocator::sharedLocator()
{
    // Never freed: services are reached until the very end of the process.
    static ServiceLocator* locator = new ServiceLocator();
    // It has no finder yet: setServiceFinder must come before the first request for a service,
    // since the accessors go straight through that pointer.
    return *locator;
}

} // namespace Client
