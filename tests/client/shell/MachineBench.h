#pragma once
// One registration machine over a scripted user agent, fake interfaces and a virtual clock, with
// its log lines captured and a way to bring it into any state along the ordinary road.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Client/RegistrationStateMachine.h"
#include "ScriptedUserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace ShellTest {

using Id = Client::RegistrationStateId;

inline std::vector<std::string>*& LogLines()
{
    static std::vector<std::string>* lines = nullptr;
    return lines;
}
inline void CaptureLog(WJCoreLogger::Level, const char* text)
{
    if (LogLines())
        LogLines()->push_back(text);
}

inline const char* const kAddress = "192.0.2.10";
inline const char* const kOtherAddress = "198.51.100.7";

// One machine over a scripted user agent, fake interfaces and a virtual clock; log lines captured.
class Bench {
public:
    Bench()
    {
        WJCoreLogger::resetForTesting();
        LogLines() = &logLines;
        WJCoreLogger::setSystemLogWriter(&CaptureLog);
    }
    ~Bench()
    {
        machine.reset();
        WJCoreLogger::setSystemLogWriter(nullptr);
        LogLines() = nullptr;
        WJCoreLogger::resetForTesting();
    }
    void Make()
    {
        Client::RegistrationStateMachine::Environment environment;
        environment.center = &center;
        environment.workspace = &workspace;
        environment.loop = &loop;
        environment.networkChecker = std::make_unique<FakeInterfaces>(interfaces);
        machine = std::make_unique<Client::RegistrationStateMachine>(&ua, std::move(environment));
    }
    // Runs the loop for that long in virtual time: timers, polls and delayed moves that fall due.
    void Run(double seconds) { loop.runUntil([] { return false; }, seconds); }
    std::string Current() { return machine->currentState()->name(); }
    Journal Take() { return std::exchange(journal, {}); }
    bool Logged(const std::string& text)
    {
        for (const auto& line : logLines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Fail(unsigned reason) { recorder.hear("kLoginFailed", {{"kUserLogiFailReason", reason}}); }

    // Brings a new machine into the state along the ordinary road, and forgets the journal;
    // made() runs as soon as the machine exists.
    void Reach(Id id, const std::function<void()>& made = {})
    {
        Make();
        if (made)
            made();
        switch (id) {
        case Id::Init: break;
        case Id::NetworkUnavailable:
            interfaces->clear();
            recorder.hear("kUserRequestToLogin");
            break;
        case Id::ServerSelection: // failing over: the next server was not reachable and the list is done
            Login();
            Fail(1);
            break;
        case Id::LoggingIn: Login(); break;
        case Id::LoggedIn: LoggedIn(); break;
        case Id::LoggingOff:
            LoggedIn();
            recorder.hear("kUserRequestToLogoff");
            break;
        case Id::ServerDeactivating:
            LoggedIn();
            recorder.hear("kSIPServerConnectionLost");
            break;
        case Id::CallPreservation:
            LoggedIn();
            ua.activeNonHeldCalls = true;
            ua.calls = 1;
            recorder.hear("kSIPServerConnectionLost");
            break;
        case Id::LoggedInElseWhere:
            LoggedIn();
            ua.presentCalls = 1;
            recorder.hear("kUserLoggedInElsewhere");
            Run(0.02);
            break;
        case Id::LoginProbation:
            LoggedIn();
            ua.activeNonHeldCalls = true;
            ua.presentCalls = 1;
            recorder.hear("kUserLoginProbationStarted");
            break;
        case Id::SystemSleep:
            LoggedIn();
            workspace.post(Client::kSystemWillSleep);
            recorder.hear("kUserLogoffSuccessful");
            break;
        }
        ASSERT_EQ(machine->currentState()->stateId(), id) << Current();
        Take();
        logLines.clear();
    }
    void Login()
    {
        recorder.hear("kUserRequestToLogin");
        Run(0.02);
    }
    void LoggedIn()
    {
        Login();
        recorder.hear("kLoginSuccess");
    }

    Journal journal;
    std::vector<std::string> logLines;
    Client::VirtualClock clock;
    Client::RunLoop loop{clock};
    Client::NotificationCenter center, workspace;
    NotificationRecorder recorder{center, journal};
    ScriptedUserAgent ua{journal};
    std::shared_ptr<std::vector<std::string>> interfaces = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{kAddress});
    std::unique_ptr<Client::RegistrationStateMachine> machine;
};

} // namespace ShellTest
