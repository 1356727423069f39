#pragma once
// The preference panes over the started core's own configuration manager and the real user agent
// service, with a service locator owning the service as the program has it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "../../calls/peers/ServiceOnCallServer.h"
#include "Client/app/Preferences.h"
#include "Client/platform/ServiceLocator.h"
#include "config/ConfigurationManager.h"

namespace PrefsTest {

struct PanesWorld {
    peertest::ServiceOnCallServer service;
    Client::ServiceLocator locator;

    // Once the core and the service have started: the locator takes the service over.
    UserAgent* HandServiceToLocator()
    {
        Client::ServiceFinder::Setup setup;
        setup.defaultsPath = service.core.home + "/userdefaults.xml";
        setup.resourceDir = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
        setup.userAgent = [this](Client::ServiceFinder&) { return std::move(service.core.agent); };
        locator.setServiceFinder(std::make_unique<Client::ServiceFinder>(std::move(setup)));
        return locator.userAgent();
    }
    // The service ended and gone with its finder before the core's own teardown; a failed suite's
    // home stays for its reader.
    void Stop()
    {
        if (locator.hasServiceFinder() && locator.userAgent() != nullptr) {
            locator.userAgent()->terminate();
            service.loop.runPending();
        }
        locator.setServiceFinder(nullptr);
        service.Stop(!::testing::UnitTest::GetInstance()->Passed());
    }
    // The preferences window shown over the core's configuration.
    std::unique_ptr<Client::PreferencesController> OpenPreferences(Client::View::IViewFactory& views)
    {
        Client::PreferencesEnvironment e;
        e.views = &views;
        e.locator = &locator;
        e.configuration = Config::CConfigurationManager::Instance();
        auto controller = std::make_unique<Client::PreferencesController>(std::move(e));
        controller->showWindow();
        return controller;
    }
};

} // namespace PrefsTest
