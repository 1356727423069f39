#pragma once
// Where interface components find the shared services: one locator for the process forwards every
// request to a finder, which makes each service on first request and keeps it until the process
// ends. Services that need others ask the finder for them, so asking for one may make several.
// Main thread only. The user agent, the registration machine and the licence record are made by
// factories that the program hands in (they live above this layer); without one the finder hands
// out none.

#include <functional>
#include <memory>
#include <string>

#include "Client/platform/CallServiceInteractor.h"
#include "Client/platform/Localizer.h"
#include "Client/platform/LoginLocations.h"
#include "Client/platform/NotificationCenter.h"
#include "Client/platform/StateMachine.h"
#include "Client/platform/StoreWorker.h"
#include "Client/platform/UndoManager.h"
#include "Client/platform/UserDefaults.h"
#include "Client/platform/UserPreferences.h"

class UserAgent;

namespace Client {

// The contact stores live above this layer; their factories hand them in as shared pointers, which
// carry their own deleters.
class FavoritesGateway;
class PreferredContactNumberGatway;
class LDAPCredentials;

class ServiceFinder {
public:
    struct Setup {
        std::string defaultsPath;  // UserDefaults::defaultPath() when empty
        std::string resourceDir;   // the string tables' folder
        std::string language = "en";
        std::function<std::unique_ptr<UserAgent>(ServiceFinder&)> userAgent;
        // The one favourites store and the one preferred-number store (with its delegate).
        std::function<std::shared_ptr<FavoritesGateway>(ServiceFinder&)> favoritesGateway;
        std::function<std::shared_ptr<PreferredContactNumberGatway>(ServiceFinder&)> preferredContactNumberGatway;
        // The one description of the directory server, over the finder's user defaults.
        std::function<std::shared_ptr<LDAPCredentials>(ServiceFinder&)> ldapCredentials;
        // The main window's undo manager; null (or no function) while there is no main window.
        std::function<UndoManager*()> mainWindowUndoManager;
        // Made with the finder's user agent.
        std::function<std::unique_ptr<StateMachine>(ServiceFinder&)> stateMachine;
        std::function<std::unique_ptr<IEula>(ServiceFinder&)> eula;
        // What the call services place calls through; the registration machine when not given.
        std::function<std::unique_ptr<ICallServiceBackend>(ServiceFinder&)> callBackend;
        // The thread that writes the stores' files and the user defaults; it outlives the finder.
        // Without one they are written on the caller's thread.
        StoreWorker* storeWorker = nullptr;
        // What the stores make and read of their files at start-up, done on the store worker
        // before they are asked for; runs `opened` on the main thread after it.
        std::function<void(ServiceFinder&, std::function<void()> opened)> openStores;
    };

    explicit ServiceFinder(Setup setup);
    ~ServiceFinder();

    NotificationCenter& notificationCenter();
    UserDefaults& userPreferences();
    // The same defaults through the typed accessors.
    UserPreferences& typedUserPreferences();
    Localizer& localizer();
    LocationUserDefaultsGateway& locationGateway();
    CallServiceInteractor& callServiceInteractor();
    // Null while no factory makes one.
    UserAgent* userAgent();
    FavoritesGateway* favoritesGateway();
    PreferredContactNumberGatway* preferredContactNumberGatway();
    LDAPCredentials* ldapCredentials();
    UndoManager* mainWindowUndoManager();
    StateMachine* stateMachine();
    IEula* eula();
    StoreWorker& storeWorker();
    // The set-up's openStores; `opened` at once without one.
    void openStores(std::function<void()> opened);

private:
    Setup m_Setup;
    StoreWorker m_InlineWorker;
    // Declared in the order they depend on each other, so they are freed in reverse.
    std::unique_ptr<NotificationCenter> m_pCenter;
    std::unique_ptr<UserDefaults> m_pDefaults;
    std::unique_ptr<UserPreferences> m_pPreferences;
    std::unique_ptr<Localizer> m_pLocalizer;
    std::unique_ptr<LocationUserDefaultsGateway> m_pLocations;
    std::unique_ptr<UserAgent> m_pUserAgent;
    std::unique_ptr<StateMachine> m_pStateMachine;
    std::unique_ptr<IEula> m_pEula;
    std::unique_ptr<ICallServiceBackend> m_pCallBackend;
    std::unique_ptr<CallServiceInteractor> m_pCallService;
    std::shared_ptr<FavoritesGateway> m_pFavorites;
    std::shared_ptr<PreferredContactNumberGatway> m_pPreferredNumbers;
    std::shared_ptr<LDAPCredentials> m_pLdapCredentials;
};

class ServiceLocator {
public:
    // The process's locator; its finder is installed once at start-up.
    static ServiceLocator& sharedLocator();

    explicit ServiceLocator(std::unique_ptr<ServiceFinder> finder = nullptr) : m_pFinder(std::move(finder)) {}
    void setServiceFinder(std::unique_ptr<ServiceFinder> finder) { m_pFinder = std::move(finder); }
    bool hasServiceFinder() const { return m_pFinder != nullptr; }
    ServiceFinder& serviceFinder() { return *m_pFinder; }

    NotificationCenter& notificationCenter() { return m_pFinder->notificationCenter(); }
    UserDefaults& userPreferences() { return m_pFinder->userPreferences(); }
    UserPreferences& typedUserPreferences() { return m_pFinder->typedUserPreferences(); }
    Localizer& localizer() { return m_pFinder->localizer(); }
    LocationUserDefaultsGateway& locationGateway() { return m_pFinder->locationGateway(); }
    CallServiceInteractor& callServiceInteractor() { return m_pFinder->callServiceInteractor(); }
    UserAgent* userAgent() { return m_pFinder->userAgent(); }
    FavoritesGateway* favoritesGateway() { return m_pFinder->favoritesGateway(); }
    PreferredContactNumberGatway* preferredContactNumberGatway() { return m_pFinder->preferredContactNumberGatway(); }
    LDAPCredentials* ldapCredentials() { return m_pFinder->ldapCredentials(); }
    UndoManager* mainWindowUndoManager() { return m_pFinder->mainWindowUndoManager(); }
    StateMachine* stateMachine() { return m_pFinder->stateMachine(); }
    IEula* eula() { return m_pFinder->eula(); }
    StoreWorker& storeWorker() { return m_pFinder->storeWorker(); }

private:
    std::unique_ptr<ServiceFinder> m_pFinder;
};

} // namespace Client
