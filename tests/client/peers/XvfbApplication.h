#pragma once
// Xvfb on a display number it picks itself, and a QApplication on it for the whole test program,
// kept away from the user's session bus. Add it once per program as a global test environment.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>
#include <string>

#include "PrivateDisplay.h"

class XvfbApplication final : public ::testing::Environment {
public:
    explicit XvfbApplication(std::string programName) : m_Name(std::move(programName)) {}
    void SetUp() override
    {
        m_Server = std::make_unique<PrivateDisplay>();
        if (m_Server->display().empty())
            return;
        ::setenv("DISPLAY", m_Server->display().c_str(), 1);
        ::setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Qt's desktop integration looks for the session bus; the test keeps it away from the user's.
        ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orsavel-test-bus", 1);
        static int argc = 1;
        m_Argv[0] = m_Name.data();
        m_App = std::make_unique<QApplication>(argc, m_Argv);
    }
    void TearDown() override
    {
        m_App.reset();
        m_Server.reset();
    }
    bool ready() const { return m_App != nullptr; }

private:
    std::string m_Name;
    char* m_Argv[2] = {nullptr, nullptr};
    std::unique_ptr<PrivateDisplay> m_Server;
    std::unique_ptr<QApplication> m_App;
};
