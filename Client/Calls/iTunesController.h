#pragma once
// The music courtesy during calls: every media player on the session bus that plays when a call
// starts is paused, and only those are played again, with a short fade-in of their volume, once the
// last call has gone. Switched by the user default "kPauseITunes". Main thread only: the fade-in runs
// as 100 ms timer steps on the loop, since the bus connection belongs to that thread. No step waits
// for the bus: each call's reply is handled when it comes, and a pause or a resume asked while
// another is still waiting for its replies runs after it (the latest of those asked meanwhile).

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "Client/platform/BusCalls.h"

#include "Client/platform/RunLoop.h"
#include "Client/platform/SessionBus.h"
#include "Client/platform/UserDefaults.h"

class UserAgent;

namespace Client::Calls {

class iTunesController {
public:
    static constexpr const char* kPlayerPrefix = "org.mpris.MediaPlayer2.";
    static constexpr const char* kPlayerPath = "/org/mpris/MediaPlayer2";
    static constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";
    static constexpr double kFadeStep = 0.1;
    static constexpr int kFadeSteps = 16;

    struct Environment {
        SessionBus* bus = nullptr;
        RunLoop* loop = nullptr;
        UserAgent* agent = nullptr;
        UserDefaults* preferences = nullptr;
    };

    explicit iTunesController(Environment environment)
        : m_Env(environment), m_Requests(environment.bus ? environment.bus->handle() : nullptr)
    {
    }
    ~iTunesController();
    iTunesController(const iTunesController&) = delete;
    iTunesController& operator=(const iTunesController&) = delete;

    void pauseITunes();
    // Resumes what this paused once no call is active any more.
    void resumeITunesIfNeeded();
    // The same without the test for active calls.
    void forceResumeITunesIfNeeded();

    bool didPauseITunes() const { return !m_Paused.empty(); }
    // The players this paused and has not resumed yet, by bus name.
    const std::vector<std::string>& pausedPlayers() const { return m_Paused; }
    bool isFading() const { return !m_Fades.empty(); }
    // No pause or resume is waiting for the bus.
    bool isIdle() const { return !m_bRunning && m_Queue.empty(); }

    // The volumes a fade-in sets, 0 to 100, after the first 0 and before the saved one itself.
    static std::vector<int> fadeLevels(int savedVolume);

private:
    struct Fade {
        std::string player;
        double saved = 0;
        int target = 0;
        int level = 0;
        RunLoop::TimerId timer = 0;
    };
    using Done = std::function<void()>;
    // Runs the step once the one running has called its done, in place of any still waiting.
    void Enqueue(std::function<void(Done)> step);
    void RunNext();
    // The players on the bus; none, with a log line, when none runs.
    void RunningPlayers(std::function<void(std::vector<std::string>)> found);
    void Resume(bool checkCalls);
    void ExecuteResume(const std::string& player, Done done);
    void Step(const std::string& player);
    void EndFade(const std::string& player, bool restore);
    bool Enabled() const;

    Environment m_Env;
    std::vector<std::string> m_Paused;
    std::vector<Fade> m_Fades;
    std::deque<std::function<void(Done)>> m_Queue;
    bool m_bRunning = false;
    // Last: its end drops every reply still due, before the rest goes.
    BusRequests m_Requests;
};

} // namespace Client::Calls
