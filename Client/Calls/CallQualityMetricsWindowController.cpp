#include "Client/Calls/CallQualityMetricsWindowController.h"

#include <cmath>
#include <cctype>
#include <cstdio>
#include <optional>
#include <string_view>

#include "message/catalogue/Media.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"

namespace Client::Calls {

namespace {

// The previous packet counts of the whole process: audio and video, receive and transmit. They
// carry over from one call to the next.
struct PacketCounts {
    int32_t rx = 0;
    int32_t tx = 0;
};
PacketCounts g_AudioCounts, g_VideoCounts;

const char* const kFieldNames[] = {
    "Audio quality", "Audio delay",  "Audio jitter",      "Audio codec",      "Audio traffic",
    "Audio packet loss", "Video delay", "Video jitter",   "Video codec",      "Video traffic",
    "Video packet loss", "Video frame rate", "Video resolution", "Video bit rate",
};

std::string Text(const Utils::CStringW& text) { return CString::stringWithSCString(text); }
std::string Int(long long v) { return std::to_string(v); }

// Traffic of one medium from its two directions (each may be missing); empty when neither count
// is usable.
template <class Rx, class Tx>
std::optional<std::pair<bool, bool>> TrafficOf(const Rx* rx, const Tx* tx, PacketCounts& previous)
{
    bool receiving = false, sending = false, rxUsable = false, txUsable = false;
    if (rx && rx->commonRxTx.packetCount >= 0) {
        rxUsable = true;
        receiving = int64_t(rx->commonRxTx.packetCount) - previous.rx > 0;
        previous.rx = rx->commonRxTx.packetCount;
    }
    if (tx && tx->commonRxTx.packetCount >= 0) {
        txUsable = true;
        sending = int64_t(tx->commonRxTx.packetCount) - previous.tx > 0;
        previous.tx = tx->commonRxTx.packetCount;
    }
    if (txUsable)
        return std::make_pair(sending, receiving);
    if (rxUsable)
        return std::make_pair(false, receiving);
    return std::nullopt;
}

} // namespace

std::string substituteArguments(const std::string& format, const std::vector<std::string>& args)
{
    std::string out;
    size_t next = 0;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            ++i;
            continue;
        }
        size_t j = i + 1;
        size_t index = next;
        size_t digits = j;
        while (digits < format.size() && std::isdigit(static_cast<unsigned char>(format[digits])))
            ++digits;
        if (digits > j && digits < format.size() && format[digits] == '$') {
            index = size_t(std::stoul(format.substr(j, digits - j))) - 1;
            j = digits + 1;
        } else {
            ++next;
        }
        // Flags, width, precision and length, then the conversion character.
        while (j < format.size() && std::string_view("-+ #0123456789.hlqLjzt").find(format[j]) != std::string_view::npos)
            ++j;
        if (j >= format.size())
            break;
        if (index < args.size())
            out += args[index];
        i = j;
    }
    return out;
}

CallQualityMetricsWindowController::CallQualityMetricsWindowController(CallsEnvironment environment,
                                                                       std::function<std::string()> composeLogs)
    : m_Env(std::move(environment)), m_ComposeLogs(std::move(composeLogs))
{
}

CallQualityMetricsWindowController::~CallQualityMetricsWindowController() = default;

void CallQualityMetricsWindowController::showWindow()
{
    if (m_Env.agent->hasActiveCalls())
        startMetricSubscription();
    if (!m_pWindow)
        WindowDidLoad();
    m_pWindow->show();
}

void CallQualityMetricsWindowController::WindowDidLoad()
{
    m_pWindow = m_Env.views->makeWindow("Call quality");
    m_pWindow->setTitle(m_Env.text("kCallQualityMetricsTitle"));
    m_pAudioButton = &m_pWindow->addToggleButton("Audio metrics");
    m_pVideoButton = &m_pWindow->addToggleButton("Video metrics");
    m_pAudioButton->setTitle(m_Env.text("kAudioMetrics"));
    m_pVideoButton->setTitle(m_Env.text("kVideoMetrics"));
    m_pAudioButton->setAction([this] { showAudioMetrics(); });
    m_pVideoButton->setAction([this] { showVideoMetrics(); });
    m_pTabs = &m_pWindow->addTabBar("Metrics");
    m_pTabs->setTabs({m_Env.text("kAudioMetrics"), m_Env.text("kVideoMetrics")});
    // The two buttons above switch the pages; the tab bar only keeps which one shows.
    m_pTabs->setHidden(true);
    m_pTabs->setSelectionAction([this](int index) {
        if (index == 0)
            showAudioMetrics();
        else
            showVideoMetrics();
    });
    for (int f = 0; f < FieldCount; ++f)
        m_pFields[f] = &m_pWindow->addLabel(kFieldNames[f]);
    m_pSendLogs = &m_pWindow->addButton("Send logs");
    m_pSendLogs->setTitle(m_Env.text("kSendLogs"));
    m_pSendLogs->setAction([this] { sendLogs(); });
    m_pClose = &m_pWindow->addButton("Close");
    m_pClose->setTitle(m_Env.text("Close"));
    m_pClose->setAction([this] { WindowWillClose(); });
    m_pWindow->setCancelButton(*m_pClose);
    // Closed from its frame as by Close: the metrics stop coming.
    m_pWindow->setCloseHandler([this] { WindowWillClose(); });
    Clear(0, FieldCount);
    showAudioMetrics();
    Observe<Note::CallEstablished>([this] {
        if (m_pWindow->isShown())
            startMetricSubscription();
    });
    Observe<Note::CallEnded>([this] {
        if (m_pWindow->isShown() && !m_Env.agent->hasActiveCalls())
            endMetricSubscription();
    });
    Observe<Note::MediaMetricUpdated>([this](const Note::MediaMetricUpdated::Payload& p) { MetricUpdated(p.kMediaMetric); });
}

void CallQualityMetricsWindowController::WindowWillClose()
{
    endMetricSubscription();
    m_pWindow->close();
}

void CallQualityMetricsWindowController::startMetricSubscription()
{
    if (m_bSubscriptionStarted)
        return;
    m_bSubscriptionStarted = true;
    m_Env.agent->startAudioVideoMetricSubscription();
}

void CallQualityMetricsWindowController::endMetricSubscription()
{
    if (!m_bSubscriptionStarted)
        return;
    m_bSubscriptionStarted = false;
    m_Env.agent->endAudioVideoMetricSubscription();
    Clear(0, FieldCount);
}

void CallQualityMetricsWindowController::ShowPage(int page)
{
    for (int f = 0; f < FieldCount; ++f)
        m_pFields[f]->setHidden((f >= VideoPrereceivedDelay) != (page == 1));
}

void CallQualityMetricsWindowController::showAudioMetrics()
{
    if (m_pTabs->selectedIndex() != 0)
        m_pTabs->selectTab(0);
    ShowPage(0);
    m_pAudioButton->setState(true);
    m_pVideoButton->setState(false);
}

void CallQualityMetricsWindowController::showVideoMetrics()
{
    if (m_pTabs->selectedIndex() != 1)
        m_pTabs->selectTab(1);
    ShowPage(1);
    m_pAudioButton->setState(false);
    m_pVideoButton->setState(true);
}

int CallQualityMetricsWindowController::selectedTab() const { return m_pTabs ? m_pTabs->selectedIndex() : -1; }

std::string CallQualityMetricsWindowController::fieldText(Field field) const
{
    return m_pFields[field] ? m_pFields[field]->text() : std::string();
}

void CallQualityMetricsWindowController::Set(Field field, const std::string& text) { m_pFields[field]->setText(text); }

void CallQualityMetricsWindowController::Clear(int from, int to)
{
    for (int f = from; f < to; ++f)
        m_pFields[f]->setText("");
}

std::string CallQualityMetricsWindowController::Format(const char* key, const std::vector<std::string>& args) const
{
    return substituteArguments(m_Env.texts->formatString(key), args);
}

void CallQualityMetricsWindowController::MetricUpdated(const std::optional<std::string>& xml)
{
    Msg::CMediaMetricEvent event;
    if (xml)
        if (auto text = CString::CStringWithNSString(std::string_view(*xml)))
            // A text that does not read leaves the event without metrics.
            if (!event.Deserialize(*text))
                event = Msg::CMediaMetricEvent();
    if (event.hasAudioMediaMetrics)
        updateAudioMetric(event.audioMediaMetrics);
    else
        Clear(Quality, PacketLoss + 1);
    if (event.hasVideoMediaMetrics)
        updateVideoMetric(event.videoMediaMetrics);
    else
        Clear(VideoPrereceivedDelay, FieldCount);
}

std::string CallQualityMetricsWindowController::getTrafficTypeBySending(bool sending, bool receiving) const
{
    if (sending)
        return m_Env.text(receiving ? "kTrafficStateReceivingAndTransmitting" : "kTrafficStateTransmitting");
    return m_Env.text(receiving ? "kTrafficStateReceiving" : "kTrafficStateNone");
}

std::string CallQualityMetricsWindowController::getPaketLossByPacketLossTotal(int total, int fraction) const
{
    // The lost fraction is carried in 256ths: as a percentage, rounded to two decimals.
    const double percent = std::round(double(fraction) * 0.00390625 * 10000.0) / 100.0;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", percent);
    return Format("kPaketLossValue", {Int(total), text});
}

void CallQualityMetricsWindowController::updateAudioMetric(const Msg::CAudioMediaMetrics& metrics)
{
    const Msg::CAudioRxMediaMetrics* rx = metrics.hasRxMetrics ? &metrics.rxMetrics : nullptr;
    const Msg::CAudioTxMediaMetrics* tx = metrics.hasTxMetrics ? &metrics.txMetrics : nullptr;
    if (rx) {
        static const char* const qualities[] = {"kAudioQualityCritical", "kAudioQualityPoor", "kAudioQualityAverage",
                                                "kAudioQualityGood"};
        const int q = int(rx->recvNetworkQuality);
        Set(Quality, q == -1 ? std::string() : m_Env.text(q >= 0 && q <= 3 ? qualities[q] : "kAudioQualityUndefined"));
        const int delay = rx->commonRx.oneWayNetworkDelay;
        Set(PrereceivedDelay, delay >= 0 ? Format("kPrereceivedDelayValue", {Int(delay)}) : std::string());
        const int jitter = rx->commonRxTx.jitter;
        Set(Jitter, jitter >= 0 ? Format("kJitterValue", {Int(jitter)}) : std::string());
        const int fraction = rx->commonRxTx.packetLossFraction;
        Set(PacketLoss, fraction >= 0 ? getPaketLossByPacketLossTotal(rx->commonRxTx.packetLossTotal, fraction)
                                      : std::string());
    } else {
        Set(Quality, "");
        Set(PrereceivedDelay, "");
        Set(Jitter, "");
        Set(PacketLoss, "");
    }
    auto codec = [](const auto* direction) {
        return direction ? Text(direction->commonRxTx.mediaFormat.codecString) : std::string();
    };
    auto rate = [this](const auto* direction) {
        if (!direction || !direction->commonRxTx.mediaFormat.hasAudioFormat ||
            direction->commonRxTx.mediaFormat.audioFormat.sampleRate <= 0)
            return std::string();
        return Format("kAudioCodecBitRateValue", {Int(direction->commonRxTx.mediaFormat.audioFormat.sampleRate / 1000)});
    };
    const std::string rxCodec = codec(rx), txCodec = codec(tx);
    Set(Codec, rxCodec.empty() && txCodec.empty()
                   ? std::string()
                   : substituteArguments("%@%@ / %@%@", {txCodec, rate(tx), rxCodec, rate(rx)}));
    auto traffic = TrafficOf(rx, tx, g_AudioCounts);
    Set(Traffic, traffic ? getTrafficTypeBySending(traffic->first, traffic->second) : std::string());
}

void CallQualityMetricsWindowController::updateVideoMetric(const Msg::CVideoMediaMetrics& metrics)
{
    const Msg::CVideoRxMediaMetrics* rx = metrics.hasRxMetrics ? &metrics.rxMetrics : nullptr;
    const Msg::CVideoTxMediaMetrics* tx = metrics.hasTxMetrics ? &metrics.txMetrics : nullptr;
    const int delay = rx ? rx->commonRx.oneWayNetworkDelay : -1;
    Set(VideoPrereceivedDelay, delay >= 0 ? Format("kPrereceivedDelayValue", {Int(delay)}) : std::string());
    const int jitter = rx ? rx->commonRxTx.jitter : -1;
    Set(VideoJitter, jitter >= 0 ? Format("kJitterValue", {Int(jitter)}) : std::string());
    const std::string rxCodec = rx ? Text(rx->commonRxTx.mediaFormat.codecString) : std::string();
    const std::string txCodec = tx ? Text(tx->commonRxTx.mediaFormat.codecString) : std::string();
    Set(VideoCodec, rxCodec.empty() && txCodec.empty() ? std::string()
                                                       : substituteArguments("%@ / %@", {txCodec, rxCodec}));
    auto traffic = TrafficOf(rx, tx, g_VideoCounts);
    Set(VideoTraffic, traffic ? getTrafficTypeBySending(traffic->first, traffic->second) : std::string());
    const int fraction = rx ? rx->commonRxTx.packetLossFraction : -1;
    Set(VideoPacketLoss,
        fraction >= 0 ? getPaketLossByPacketLossTotal(rx->commonRxTx.packetLossTotal, fraction) : std::string());

    auto nonNegative = [](const auto* direction, auto read) {
        return direction && read(*direction) >= 0 ? read(*direction) : 0;
    };
    auto frameRate = [](const auto& d) { return d.videoOnlyRxTx.actualFrameRate; };
    auto bitRate = [](const auto& d) { return d.commonRxTx.actualBitRate; };
    const bool anyFrameRate = (rx && rx->videoOnlyRxTx.actualFrameRate >= 0) || (tx && tx->videoOnlyRxTx.actualFrameRate >= 0);
    Set(VideoFrameRate, anyFrameRate ? Format("kFrameRateValue", {Int(nonNegative(tx, frameRate)),
                                                                   Int(nonNegative(rx, frameRate))})
                                     : std::string());
    const bool anyWidth = (rx && rx->videoOnlyRxTx.resolutionWidth != 0) || (tx && tx->videoOnlyRxTx.resolutionWidth != 0);
    auto width = [](const auto* d) { return d && d->videoOnlyRxTx.resolutionWidth != 0 ? d->videoOnlyRxTx.resolutionWidth : 0u; };
    auto height = [](const auto* d) { return d && d->videoOnlyRxTx.resolutionWidth != 0 ? d->videoOnlyRxTx.resolutionHeight : 0u; };
    Set(VideoResolution, anyWidth ? Format("kResolutionValue", {Int(width(tx)), Int(height(tx)), Int(width(rx)),
                                                                 Int(height(rx))})
                                  : std::string());
    const bool anyBitRate = (rx && rx->commonRxTx.actualBitRate >= 0) || (tx && tx->commonRxTx.actualBitRate >= 0);
    Set(VideoBitRate, anyBitRate ? Format("kBitRateValue", {Int(nonNegative(tx, bitRate)), Int(nonNegative(rx, bitRate))})
                                 : std::string());
}

void CallQualityMetricsWindowController::sendLogs()
{
    std::string error;
    if (m_Env.agent->isApplicationLoggingEnabled()) {
        if (!m_ComposeLogs)
            error = m_Env.text("kMailFileNotCreated");
        else if (error = m_ComposeLogs(); error.empty())
            return;
    } else {
        error = m_Env.text("kApplicationLoggingNotEnabled");
    }
    m_pAlert = m_Env.views->makeAlert(m_pWindow.get(), "Error");
    m_pAlert->setTitle(m_Env.text("Error"));
    m_pAlert->setMessageText(error);
    m_pAlert->addButton(m_Env.text("kOK"));
    m_pAlert->beginSheet();
}

} // namespace Client::Calls
