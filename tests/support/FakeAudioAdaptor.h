/*
 * Turns each recorded call into one line of text, its name followed by chosen arguments, so a test
 * can compare what a media manager did as plain strings. Most overrides build that text and pass
 * it to a private helper that stores it under the lock and hands back a preset result or a fresh
 * play id. Sessions that are started or modified are also kept for inspection, and a counter
 * follows successful creates and ends. Plain getters, volume setters and device selection answer
 * with fixed or preset values and leave no entry. A test therefore sets the answers first, lets
 * the manager run, then reads the record.
 */
#pragma once
// An audio adaptor for tests of the media managers: it records every call made to it, in order,
// and answers as the test tells it. Its record and answers are guarded by one mutex, so threads
// may call it while the test reads.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "adaptor/audio/BaseAudioAdaptor.h"
#include "core/media/MediaMetrics.h"

namespace MediaTest {

// Keeps one char per wide character by a plain cast, so ASCII text comes through intact while
// characters beyond the char range are cut down. A null text pointer gives an empty string.
inline std::string Narrow(const Utils::CStringW& text)
{
    std::string out;
    for (const wchar_t* p = static_cast<const wchar_t*>(text); p != nullptr && *p != 0; ++p)
        out += static_cast<char>(*p);
    return out;
}

class CFakeAudioAdaptor : public Media::IBaseAudioAdaptor {
public:
    // Answers; the test sets them before the calls they concern.
    int createResult = 0;
    // A non-zero result does not stop the call from being recorded or its session from being kept.
    int startResult = 0;
    int modifyResult = 0;
    int endResult = 0;
    // Shared by MuteSession and UnMuteSession, so both give the same answer until the test changes
    // it.
    int muteResult = 0;
    int terminateResult = 0;
    bool available = true;
    // Atomic because the create, end and count methods touch it outside the mutex. A test may also
    // preset it to pretend that sessions already exist.
    std::atomic<int> sessionCount{0};
    Media::CAudioMediaMetrics metrics;
    bool metricsResult = true;
    // Counts up with each play call. Starting from 1, a tone and then a DTMF key get 1 and 2; set
    // to -1, the next play returns -1 and the one after it 0.
    int nextPlayId = 1;
    Utils::CStringW farEndAddress = L"192.0.2.7";
    int farEndPort = 40000;
    int nearEndPort = 30000;
    // Lets a test learn that the owner has destroyed the adaptor without touching the dead object.
    // The bool pointed to must outlive the adaptor.
    bool* deleted = nullptr; // set to true by the destructor when given

    CFakeAudioAdaptor()
    {
        // In each format the rate times the packet time gives the sample count: 16000 at 30 ms is
        // 480, 8000 at 20 ms is 160. G.722 carries 8000 because its RTP clock is 8000 Hz although
        // it samples at 16000 Hz.
        Utils::CAudioFormat isac(103, Utils::CODEC_ISAC, 16000, 30, 480, 1);
        Utils::CAudioFormat g722(9, Utils::CODEC_G722_64, 8000, 20, 160, 1);
        Utils::CAudioFormat pcma(8, Utils::CODEC_G711A_64, 8000, 20, 160, 1);
        Utils::CAudioFormat pcmu(0, Utils::CODEC_G711U_64, 8000, 20, 160, 1);
        // Both G.729 variants use payload type 18, so the number alone does not tell them apart.
        Utils::CAudioFormat g729a(18, Utils::CODEC_G729A, 8000, 20, 160, 1);
        Utils::CAudioFormat g729b(18, Utils::CODEC_G729B, 8000, 20, 160, 1);
        for (const Utils::CAudioFormat* f : {&isac, &g722, &pcma, &pcmu, &g729a, &g729b})
            m_MediaCapabilities.AddFormat(f);
        // Set directly on the base's member, not through the setter, so a new adaptor starts with
        // an empty record.
        m_bRFC2833DTMFSupported = true;
    }
    ~CFakeAudioAdaptor() override
    {
        if (deleted != nullptr)
            *deleted = true;
    }

    std::vector<std::string> Calls()
    {
        // The copy is made under the lock, so the test can walk through it while other threads go
        // on recording.
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.clear();
    }
    int Count(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        int n = 0;
        // The whole entry must match, arguments included: after SetRTCP(true), "SetRTCP 1" counts
        // once and "SetRTCP" not at all.
        for (const auto& c : m_Calls)
            n += c == call ? 1 : 0;
        return n;
    }
    // The keys of the last session started or modified, as the adaptor would receive them.
    Utils::CMediaSession LastSession()
    {
        // Holds a MEDIA_TYPE_NONE session until the first start or modify. CreateSession,
        // EndSession and the SRTP calls leave it unchanged.
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_LastSession;
    }

    int Initialize() override { return Record("Initialize", 0); }
    int Terminate() override { return Record("Terminate", terminateResult); }
    void SetLocalIPAddress(Utils::CStringW address) override
    {
        Record("SetLocalIPAddress " + Narrow(address), 0);
        // The base class still gets the address, so whatever it does with it goes on working
        // beneath the record.
        IBaseAudioAdaptor::SetLocalIPAddress(address);
    }
    void SetMediaPortRange(Utils::CPortRange range) override
    {
        Record("SetMediaPortRange " + std::to_string(range.GetLowPort()) + "-" + std::to_string(range.GetHighPort()),
               0);
    }
    void SetRTCP(bool enabled) override { Record(std::string("SetRTCP ") + (enabled ? "1" : "0"), 0); }
    void SetOverridingRTPPort(int port) override { Record("SetOverridingRTPPort " + std::to_string(port), 0); }
    void SetQoS(int vlan, int priority, int dscp) override
    {
        Record("SetQoS " + std::to_string(vlan) + " " + std::to_string(priority) + " " + std::to_string(dscp), 0);
    }
    // The third text is left out of the entry, so a test cannot check it here.
    void SetSDESParamValues(Utils::CStringW uri, Utils::CStringW user, Utils::CStringW) override
    {
        Record("SetSDESParamValues " + Narrow(uri) + " " + Narrow(user), 0);
    }
    void AddSRTPCapabilities(Utils::CMediaCapabilities&) override { Record("AddSRTPCapabilities", 0); }
    void InitializeSRTP(const Utils::CMediaSession&) override { Record("InitializeSRTP", 0); }
    void DeleteSRTP(const Utils::CMediaSession&) override { Record("DeleteSRTP", 0); }
    int CreateSession(Utils::CMediaSession&) override
    {
        const int r = Record("CreateSession", createResult);
        // Only a create answered with 0 counts. The entry is written first, so a thread that
        // already sees "CreateSession" in the record may still read the old count.
        if (r == 0)
            ++sessionCount;
        return r;
    }
    int ModifySession(const Utils::CMediaSession& session) override
    {
        // Kept before the call is recorded, so a test that waits for the entry finds this session,
        // or a later one, in LastSession. StartSession keeps the same order.
        Keep(session);
        return Record("ModifySession", modifyResult);
    }
    int StartSession(const Utils::CMediaSession& session) override
    {
        Keep(session);
        return Record("StartSession", startResult);
    }
    int EndSession(Utils::CMediaSession&, bool retain) override
    {
        const int r = Record(std::string("EndSession ") + (retain ? "1" : "0"), endResult);
        // A failed end leaves the count alone, and an end with no session open does not take it
        // below zero.
        if (r == 0 && sessionCount > 0)
            --sessionCount;
        return r;
    }
    int MuteSession(const Utils::CMediaSession&) override { return Record("MuteSession", muteResult); }
    int UnMuteSession(const Utils::CMediaSession&) override { return Record("UnMuteSession", muteResult); }
    // Per-session muting is only recorded, not tracked. The adaptor-wide state set by Mute and
    // Unmute is what IsAdaptorMuted reports.
    bool IsMuted(const Utils::CMediaSession&) override { return false; }
    int GetSessionCount() override { return sessionCount; }
    bool Mute() override
    {
        Record("Mute", 0);
        m_bMuted = true;
        return true;
    }
    bool Unmute() override
    {
        Record("Unmute", 0);
        m_bMuted = false;
        return true;
    }
    bool IsAdaptorMuted() override { return m_bMuted; }
    // Tones are recorded by their enum number and the flag is dropped. The overload below writes
    // the tone's name after the same "PlayTone" prefix.
    int PlayTone(Media::etTone tone, bool) override { return Play("PlayTone " + std::to_string(tone)); }
    int PlayTone(const Utils::CStringW& name, bool) override { return Play("PlayTone " + Narrow(name)); }
    // The id is written down but not checked against those handed out, so stopping an unknown or
    // already stopped one also returns 0.
    int StopPlay(unsigned int id) override { return Record("StopPlay " + std::to_string(id), 0); }
    int PlayAlertAdvanced(Media::etAlert alert, bool continuous, Media::etAlertIndex index, Media::etAlertPage page) override
    {
        return Play("PlayAlertAdvanced " + std::to_string(alert) + " " + (continuous ? "1" : "0") + " " +
                    std::to_string(static_cast<int>(index)) + " " + std::to_string(static_cast<int>(page)));
    }
    void SetAlertTable(unsigned int const (&)[3][13][8]) override {}
    void SetAlertTablePage(Media::etAlertPage) override {}
    void SetAlertTableIndex(Media::etAlertIndex) override {}
    int PlayFeedbackTone(Media::etTone tone, bool, int repeat) override
    {
        return Play("PlayFeedbackTone " + std::to_string(tone) + " " + std::to_string(repeat));
    }
    int PlayDTMF(Media::etDTMF key, int) override { return Play("PlayDTMF " + std::to_string(key)); }
    bool SendDTMF(Media::etDTMF key) override { return Record("SendDTMF " + std::to_string(key), 0) == 0; }
    // The device lists report success and leave the caller's array as it was passed.
    bool GetPlaybackDevices(Utils::CArray<Media::CAudioDevice>&) override { return true; }
    bool GetMicrophoneDevices(Utils::CArray<Media::CAudioDevice>&) override { return true; }
    bool GetRingerDevices(Utils::CArray<Media::CAudioDevice>&) override { return true; }
    bool SetPlaybackDevice(Utils::CStringW, Utils::CStringW) override { return true; }
    bool SetMicrophoneDevice(Utils::CStringW, Utils::CStringW) override { return true; }
    bool SetRingerDevice(Utils::CStringW, Utils::CStringW, bool) override { return true; }
    Utils::CStringW GetPlaybackDeviceName() override { return L""; }
    Utils::CStringW GetMicrophoneDeviceName() override { return L""; }
    Utils::CStringW GetRingerDeviceName() override { return L""; }
    Utils::CStringW GetPlaybackDeviceUID() override { return L""; }
    Utils::CStringW GetMicrophoneDeviceUID() override { return L""; }
    Utils::CStringW GetRingerDeviceUID() override { return L""; }
    // The volumes stay at 50 whatever is set, since the setters below do nothing.
    int GetPlaybackVolume() override { return 50; }
    int GetRingerVolume() override { return 50; }
    int GetMicrophoneVolume() override { return 50; }
    void SetPlaybackVolume(int, Utils::CStringW) override {}
    void SetRingerVolume(int, Utils::CStringW) override {}
    void SetMicrophoneVolume(int, Utils::CStringW) override {}
    bool ScalePlaybackVolume(float) override { return true; }
    bool SetDeviceAGC(Utils::CStringW path, bool on) override
    {
        return Record("SetDeviceAGC " + Narrow(path) + " " + (on ? "1" : "0"), 0) == 0;
    }
    void UpdateAudioEnvSettings(int a, int b, int c) override
    {
        Record("UpdateAudioEnvSettings " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c), 0);
    }
    int UpdateRtpAudioParameters(unsigned int own, unsigned int base, unsigned int range, unsigned int symmetric,
                                 int level) override
    {
        return Record("UpdateRtpAudioParameters " + std::to_string(own) + " " + std::to_string(base) + " " +
                          std::to_string(range) + " " + std::to_string(symmetric) + " " + std::to_string(level),
                      0);
    }
    void SetRFC2833DTMFSupported(bool on) override
    {
        Record(std::string("SetRFC2833DTMFSupported ") + (on ? "1" : "0"), 0);
        IBaseAudioAdaptor::SetRFC2833DTMFSupported(on);
    }
    void processAudioConfigurationChanges() override { Record("processAudioConfigurationChanges", 0); }
    bool GetCurrentSessionAudioMetrics(Media::CAudioMediaMetrics& out) override
    {
        // Takes the lock itself because the entry and the copy of the metrics belong under one
        // hold. Calling Record from here would lock the same non-recursive mutex twice.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back("GetCurrentSessionAudioMetrics");
        // On a false answer the caller's object is left untouched, though the call is still
        // recorded.
        if (metricsResult)
            out = metrics;
        return metricsResult;
    }
    bool IsAudioAvailable() override { return available; }
    void SetSRTP(bool) override {}
    int GetFarEndAudioPortNumber() override { return farEndPort; }
    int GetNearEndAudioPortNumber() override { return nearEndPort; }
    Utils::CStringW GetFarEndAudioIpAddress() override { return farEndAddress; }
    // The two directions name different codecs, so a caller that swaps transmit and receive shows
    // up in a test.
    Utils::CStringW GetTransmitAudioCodecName() const override { return L"PCMU"; }
    Utils::CStringW GetReceiveAudioCodecName() const override { return L"PCMA"; }
    int GetActiveVoIPSessions(int, bool) override { return sessionCount; }
    void SetRtcpMonitorParameters(Utils::CStringW, unsigned int, unsigned int) override
    {
        Record("SetRtcpMonitorParameters", 0);
    }
    void SetZXEProxyAddress(Utils::CIPAddress&) override { Record("SetZXEProxyAddress", 0); }
    void ProcessLayer2AndLayer3Header(int session, const char* header, int length) override
    {
        // The header is taken by length, not up to a terminating null, so embedded zero bytes
        // survive. A null pointer or a length of zero or less leaves just the session number and a
        // trailing space.
        Record("ProcessLayer2AndLayer3Header " + std::to_string(session) + " " +
                   (header != nullptr && length > 0 ? std::string(header, static_cast<size_t>(length)) : std::string()),
               0);
    }
    void TimerInfo(int queue, int timer) override
    {
        // The queue is reduced to whether it is positive, so the expected text need not know its
        // number: queue 7 with timer 3 gives "TimerInfo 1 3".
        Record("TimerInfo " + std::to_string(queue > 0 ? 1 : 0) + " " + std::to_string(timer), 0);
    }
    void ProcessTimerMessage() override { Record("ProcessTimerMessage", 0); }

private:
    // Returns the result it was given, so an override can record and answer in one expression.
    // Callers must not hold m_Mutex.
    int Record(const std::string& call, int result)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back(call);
        return result;
    }
    int Play(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back(call);
        // The id is read and advanced under the same lock as the entry, so concurrent plays get
        // distinct ids in the order of their entries.
        return nextPlayId++;
    }
    // Locks separately from Record, so keeping a session and recording its call are two steps and
    // another thread's call may fall between them.
    void Keep(const Utils::CMediaSession& session)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_LastSession = session;
    }

    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    Utils::CMediaSession m_LastSession{Utils::MEDIA_TYPE_NONE};
    // Atomic because Mute, Unmute and IsAdaptorMuted use it without the mutex.
    std::atomic<bool> m_bMuted{false};
};

} // namespace MediaTest
