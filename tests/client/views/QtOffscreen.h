#pragma once
// One QApplication for a test program, on the offscreen platform; removed when the program ends.
// Include it in one source file of the program.

#include <gtest/gtest.h>

#include <QApplication>
#include <cstdlib>
#include <memory>

namespace ClientTest {

class QtOffscreenEnvironment final : public ::testing::Environment {
public:
    void SetUp() override
    {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "orsavel_client_test";
        static char* argv[] = {name, nullptr};
        m_App = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_App.reset(); }

private:
    std::unique_ptr<QApplication> m_App;
};

inline const auto* g_QtOffscreen = ::testing::AddGlobalTestEnvironment(new QtOffscreenEnvironment);

} // namespace ClientTest
