#include "Client/Calls/iTunesController.h"

#include <algorithm>
#include <cmath>

#include "Client/Calls/BusCalls.h"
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

std::vector<std::string> iTunesController::RunningPlayers() const
{
    std::vector<std::string> players = BusCalls(m_Env.bus ? m_Env.bus->handle() : nullptr).namesWithPrefix(kPlayerPrefix);
    if (players.empty())
        Log("iTunes is not running.\n");
    return players;
}

void iTunesController::pauseITunes()
{
    if (!Enabled())
        return;
    const std::vector<std::string> players = RunningPlayers();
    if (players.empty()) {
        m_Paused.clear();
        return;
    }
    const BusCalls bus(m_Env.bus->handle());
    for (const std::string& player : players) {
        // A fade-in still running for it first puts its volume back, or the next fade would save
        // the lowered one.
        EndFade(player, true);
        if (bus.stringProperty(player, kPlayerPath, kPlayerInterface, "PlaybackStatus") != "Playing")
            continue;
        if (!bus.call(player, kPlayerPath, kPlayerInterface, "Pause"))
            continue;
        Log("iTunes was paused.\n");
        if (std::find(m_Paused.begin(), m_Paused.end(), player) == m_Paused.end())
            m_Paused.push_back(player);
    }
}

void iTunesController::resumeITunesIfNeeded() { Resume(true); }

void iTunesController::forceResumeITunesIfNeeded() { Resume(false); }

void iTunesController::Resume(bool checkCalls)
{
    if (!Enabled())
        return;
    const std::vector<std::string> players = RunningPlayers();
    if (players.empty())
        return;
    if (checkCalls && m_Env.agent && m_Env.agent->hasActiveCalls()) {
        Log("Torvix active calls remain; not resuming iTunes yet.\n");
        return;
    }
    if (m_Paused.empty()) {
        Log("Did not pause iTunes; not resuming.\n");
        return;
    }
    for (const std::string& player : m_Paused)
        if (std::find(players.begin(), players.end(), player) != players.end())
            ExecuteResume(player);
    m_Paused.clear();
}

void iTunesController::ExecuteResume(const std::string& player)
{
    Log("iTunes will be resumed.\n");
    const BusCalls bus(m_Env.bus->handle());
    // The user started, stopped or closed it meanwhile: left as it is.
    if (bus.stringProperty(player, kPlayerPath, kPlayerInterface, "PlaybackStatus") != "Paused")
        return;
    const std::optional<double> volume = bus.doubleProperty(player, kPlayerPath, kPlayerInterface, "Volume");
    if (volume)
        bus.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", 0.0);
    bus.call(player, kPlayerPath, kPlayerInterface, "Play");
    if (!volume)
        return;
    Fade fade;
    fade.player = player;
    fade.saved = *volume;
    fade.target = int(std::lround(std::clamp(*volume, 0.0, 1.0) * 100));
    if (fade.target <= 0 || !m_Env.loop) {
        bus.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", fade.saved);
        return;
    }
    fade.timer = m_Env.loop->scheduleTimer(kFadeStep, true, [this, player] { Step(player); });
    m_Fades.push_back(fade);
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
    const BusCalls bus(m_Env.bus->handle());
    // A player that went away ends its fade.
    if (!bus.setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", it->level / 100.0))
        EndFade(player, false);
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
        BusCalls(m_Env.bus->handle()).setDoubleProperty(player, kPlayerPath, kPlayerInterface, "Volume", fade.saved);
}

} // namespace Client::Calls
