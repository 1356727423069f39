#include "Client/Calls/iTunesController.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "Client/platform/BusCalls.h"
#include "Client/platform/UserPreferences.h"
#include "useragent/UserAgent.h"
#include "useragent/WJCoreLogger.h"

namespace Client::Calls {

namespace {
constexpr const char* kClass = "iTunesController";

void Log(const char* text) { WJCoreLogger::logTraceInMethod(kClass, "%s", text); }
} // namespace

iTunesController::~iTunesController()
{
    for (const Fade& f : m_Fades)
        if (m_Env.loop)
            m_Env.loop->invalidateTimer(f.timer);
}

std::vector<int> iTunesController::fadeLevels(int savedVolume)
{
    // One sixteenth of the volume a step; a volume below 16 rises by 1 so that it still ends.
    std::vector<int> levels;
    const int step = std::max(1, savedVolume / kFadeSteps);
    for (int level = step; level < savedVolume; level += step)
        levels.push_back(level);
    return levels;
}

bool iTunesController::Enabled() const
{
    if (m_Env.preferences && UserPreferences(*m_Env.preferences).pauseiTunes())
        return true;
    Log("User selected not to pause iTunes.\n");
    return false;
}

void iTunesController::Enqueue(std::function<void(Done)> step)
{
    // The latest wish replaces one still waiting: a resume asked after a pause that never ran finds
    // nothing paused, and a pause asked after a waiting resume keeps the players paused. So a slow
    // bus under many calls keeps one step waiting, not one for each call.
    m_Queue.clear();
    m_Queue.push_back(std::move(step));
    if (!m_bRunning)
        RunNext();
}

void iTunesController::RunNext()
{
    if (m_Queue.empty())
        return;
    m_bRunning = true;
    auto step = std::move(m_Queue.front());
    m_Queue.pop_front();
    step([this] {
        m_bRunning = false;
        RunNext();
    });
}

void iTunesController::RunningPlayers(std::function<void(std::vector<std::string>)> found)
{
    m_Requests.namesWithPrefix(kPlayerPrefix, [found = std::move(found)](std::vector<std::string> players) {
        if (players.empty())
            Log("iTunes is not running.\n");
        found(std::move(players));
    });
}

void iTunesController::pauseITunes()
{
    Enqueue([this](Done done) {
        if (!Enabled())
            return done();
        RunningPlayers([this, done](std::vector<std::string> players) {
            if (players.empty()) {
                m_Paused.clear();
                return done();
            }
            // Done once every player has answered.
            auto left = std::make_shared<size_t>(players.size());
            const auto answered = [left, done] {
                if (--*left == 0)
                    done();
            };
            for (const std::string& player : players) {
                // A fade-in still running for it first puts its volume back, or the next fade would
                // save the lowered one.
                EndFade(player, true);
                m_Requests.stringProperty(
                    player, kPlayerPath, kPlayerInterface, "PlaybackStatus",
                    [this, player, answered](std::optional<std::string> status) {
                        if (status != "Playing")
                            return answered();
                        m_Requests.call(player, kPlayerPath, kPlayerInterface, "Pause", [this, player, answered](bool ok) {
                            if (ok) {
                                Log("iTunes was paused.\n");
                                if (std::find(m_Paused.begin(), m_Paused.end(), player) == m_Paused.end())
                                    m_Paused.push_back(player);
                            }
                            answered();
                        });
                    });
            }
        });
    });
}

void iTunesController::resumeITunesIfNeeded() { Resume(true); }

void iTunesController::forceResumeITunesIfNeeded() { Resume(false); }

void iTunesController::Resume(bool checkCalls)
{
    Enqueue([this, checkCalls](Done done) {
        if (!Enabled())
            return done();
        RunningPlayers([this, checkCalls, done](std::vector<std::string> players) {
            if (players.empty())
                return done();
            if (checkCalls && m_Env.agent && m_Env.agent->hasActiveCalls()) {
                Log("Torvix active calls remain; not resuming iTunes yet.\n");
                return done();
            }
            if (m_Paused.empty()) {
                Log("Did not pause iTunes; not resuming.\n");
                return done();
            }
            std::vector<std::string> resumed;
            for (const std::string& player : m_Paused)
                if (std::find(players.begin(), players.end(), player) != players.end())
                    resumed.push_back(player);
            m_Paused.clear();
            if (resumed.empty())
                return done();
            auto left = std::make_shared<size_t>(resumed.size());
            for (const std::string& player : resumed)
                ExecuteResume(player, [left, done] {
                    if (--*left == 0)
                        done();
                });
        });
    });
}

void iTunesController::ExecuteResume(const std::string& player, Done done)
{
    Log("iTunes will be resumed.\n");
    m_Requests.stringProperty(player, kPlayerPath, kPlayerInterface, "PlaybackStatus", [this, player, done](
                                                                                          std::optional<std::string> status) {
        // The user started, stopped or closed it meanwhile: left as it is.
        if (status != "Paused")
            return done();
        m_Requests.doubleProperty(player, kPlayerPath, kPlayerInterface, "Volume",
                                  [this, player, done](std::optional<double> volume) {
            // Sent in this order on the one connection, so the player takes them in it.
            if (volume)
                m_Requests.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", 0.0);
            m_Requests.call(player, kPlayerPath, kPlayerInterface, "Play");
            if (!volume)
                return done();
            Fade fade;
            fade.player = player;
            fade.saved = *volume;
            fade.target = int(std::lround(std::clamp(*volume, 0.0, 1.0) * 100));
            if (fade.target <= 0 || !m_Env.loop) {
                m_Requests.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", fade.saved);
                return done();
            }
            fade.timer = m_Env.loop->scheduleTimer(kFadeStep, true, [this, player] { Step(player); });
            m_Fades.push_back(fade);
            done();
        });
    });
}

void iTunesController::Step(const std::string& player)
{
    auto it = std::find_if(m_Fades.begin(), m_Fades.end(), [&](const Fade& f) { return f.player == player; });
    if (it == m_Fades.end())
        return;
    it->level += std::max(1, it->target / kFadeSteps);
    if (it->level >= it->target) {
        EndFade(player, true);
        return;
    }
    // A player that went away ends its fade.
    m_Requests.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", it->level / 100.0,
                                 [this, player](bool ok) {
                                     if (!ok)
                                         EndFade(player, false);
                                 });
}

void iTunesController::EndFade(const std::string& player, bool restore)
{
    auto it = std::find_if(m_Fades.begin(), m_Fades.end(), [&](const Fade& f) { return f.player == player; });
    if (it == m_Fades.end())
        return;
    const Fade fade = *it;
    m_Fades.erase(it);
    m_Env.loop->invalidateTimer(fade.timer);
    if (restore)
        m_Requests.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", fade.saved);
}

} // namespace Client::Calls
