#pragma once
// The call quality window: the live media statistics of the current call, an audio and a video
// tab and a button that mails the logs. While the window is shown and a call is active it keeps a
// metric subscription open; each metric event (XML text) is read back into the catalogue's event
// and fills the fields, whichever call it belongs to. Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/CallsEnvironment.h"

namespace Msg {
class CAudioMediaMetrics;
class CVideoMediaMetrics;
} // namespace Msg

namespace Client::Calls {

// printf-like: each conversion of format ("%d", "%@", "%.2f", "%1$@" ...) takes the next (or the
// numbered) text of args as it stands; "%%" is "%". Texts are never read as formats.
std::string substituteArguments(const std::string& format, const std::vector<std::string>& args);

class CallQualityMetricsWindowController {
public:
    // composeLogs packs and mails the logs and answers what failed, in words (empty when a mail
    // program took them); none fails.
    CallQualityMetricsWindowController(CallsEnvironment environment, std::function<std::string()> composeLogs = {});
    ~CallQualityMetricsWindowController();

    void showWindow();
    void startMetricSubscription();
    void endMetricSubscription();
    void updateAudioMetric(const Msg::CAudioMediaMetrics& metrics);
    void updateVideoMetric(const Msg::CVideoMediaMetrics& metrics);
    std::string getTrafficTypeBySending(bool sending, bool receiving) const;
    std::string getPaketLossByPacketLossTotal(int total, int fraction) const;
    void showAudioMetrics();
    void showVideoMetrics();
    void sendLogs();

    bool subscriptionStarted() const { return m_bSubscriptionStarted; }
    View::IWindow* window() { return m_pWindow.get(); }
    View::IAlert* alert() { return m_pAlert.get(); }
    // The fourteen fields: six audio, then eight video.
    enum Field {
        Quality,
        PrereceivedDelay,
        Jitter,
        Codec,
        Traffic,
        PacketLoss,
        VideoPrereceivedDelay,
        VideoJitter,
        VideoCodec,
        VideoTraffic,
        VideoPacketLoss,
        VideoFrameRate,
        VideoResolution,
        VideoBitRate,
        FieldCount
    };
    std::string fieldText(Field field) const;
    int selectedTab() const;

private:
    void WindowDidLoad();
    void WindowWillClose();
    // Shows the fields of one page (0 audio, 1 video) and hides the other's.
    void ShowPage(int page);
    void MetricUpdated(const std::optional<std::string>& xml);
    void Set(Field field, const std::string& text);
    void Clear(int from, int to);
    std::string Format(const char* key, const std::vector<std::string>& args) const;
    template <class N, class F>
    void Observe(F handler)
    {
        m_Observers.push_back(observe<N>(*m_Env.center, std::move(handler)));
    }

    CallsEnvironment m_Env;
    std::function<std::string()> m_ComposeLogs;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::ITabBar* m_pTabs = nullptr;
    View::ILabel* m_pFields[FieldCount] = {};
    View::IToggleButton* m_pAudioButton = nullptr;
    View::IToggleButton* m_pVideoButton = nullptr;
    View::IButton* m_pSendLogs = nullptr;
    View::IButton* m_pClose = nullptr;
    std::unique_ptr<View::IAlert> m_pAlert;
    bool m_bSubscriptionStarted = false;
    std::vector<ObserverToken> m_Observers;
};

} // namespace Client::Calls
