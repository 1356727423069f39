/*
 * Most overrides build a text from the call's name and telling arguments and pass it with a preset
 * result to Record, which stores the text and returns the result. Session calls also move a
 * counter, and the capability and camera setters keep their argument for the test to read back.
 * Plain state queries answer from fields without leaving a record. The test sets the answers,
 * drives the video manager, then checks the texts, the formats and the selection.
 */
#pragma once
// A video adaptor for tests of the video manager: it records every call made to it, in order,
// keeps the codec formats and camera selection it is given, and answers as the test tells it.
// Its record and answers are guarded by one mutex, so threads may call it while the test reads.

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "adaptor/video/BaseVideoAdaptor.h"
#include "core/media/MediaMetrics.h"
#include "core/media/VideoFormat.h"
#include "FakeAudioAdaptor.h"

namespace MediaTest {

class CFakeVideoAdaptor : public Media::IBaseVideoAdaptor {
public:
    // Answers; the test sets them before the calls they concern.
    int createResult = 0;
    int startResult = 0;
    int modifyResult = 0;
    int updateResult = 0;
    int stopResult = 0;
    int endResult = 0;
    int muteResult = 0;
    int terminateResult = 0;
    int keyFrameResult = 0;
    int captureDevicesResult = 0;
    int setCaptureResult = 0;
    // Answers IsMuted alone; MuteSession and UnMuteSession do not change it.
    bool sessionMuted = false;
    bool autoAcquire = false;
    bool capabilityResult = true;
    int localWindowResult = 0;
    int remoteWindowResult = 0;
    Utils::CMediaSession* activeSession = nullptr; // what GetActiveSession answers
    std::vector<std::wstring> cameras{L"AUTO", L"NONE", L"Test Pattern"};
    // Atomic because it changes outside the mutex. A successful CreateSession raises it and a
    // successful EndSession lowers it.
    std::atomic<int> sessionCount{0};
    // Lets a test see that the adaptor's owner destroyed it; the bool must outlive the adaptor.
    bool* deleted = nullptr; // set to true by the destructor when given

    // Fills the capabilities in the order H.264, H.263-1998, H.263, H.261. Both H.263 formats get
    // a CIF picture interval of 1, while H.261 keeps its defaults.
    CFakeVideoAdaptor()
    {
        Utils::CH264Format h264(Msg::H264_LEVEL_3_1);
        Utils::CH263Format h2631998(Utils::CODEC_H263_1998);
        h2631998.SetCIFMPI(1);
        Utils::CH263Format h263;
        h263.SetCIFMPI(1);
        Utils::CH261Format h261;
        // The list type is spelled out because pointers to different format classes cannot be
        // deduced to one element type.
        for (const Utils::CMediaFormat* f : std::initializer_list<const Utils::CMediaFormat*>{&h264, &h2631998, &h263, &h261})
            m_MediaCapabilities.AddFormat(f);
    }
    ~CFakeVideoAdaptor() override
    {
        if (deleted != nullptr)
            *deleted = true;
    }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return m_Calls;
    }
    void ClearCalls()
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.clear();
    }
    // Compares the whole text, arguments included: after "StopSession 1" was recorded,
    // Count("StopSession") is 0 and Count("StopSession 1") is 1.
    int Count(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        int n = 0;
        for (const auto& c : m_Calls)
            n += c == call ? 1 : 0;
        return n;
    }
    // The codec formats last given by the video manager.
    Utils::CH264Format H264() { std::lock_guard<std::mutex> g(m_Mutex); return m_H264 ? *m_H264 : Utils::CH264Format(); }
    // A default-built format comes back until the matching setter has been called, so compare a
    // value that differs from the default.
    Utils::CH263Format H2631998() { std::lock_guard<std::mutex> g(m_Mutex); return m_H2631998 ? *m_H2631998 : Utils::CH263Format(); }
    Utils::CH263Format H263() { std::lock_guard<std::mutex> g(m_Mutex); return m_H263 ? *m_H263 : Utils::CH263Format(); }
    std::wstring SelectedCamera() { std::lock_guard<std::mutex> g(m_Mutex); return m_Selected; }
    // Presets the selection without a record and regardless of setCaptureResult.
    void SelectCamera(const std::wstring& name) { std::lock_guard<std::mutex> g(m_Mutex); m_Selected = name; }

    int Initialize() override { return Record("Initialize", 0); }
    int Initialize(Media::IBaseAudioAdaptor*) override { return Record("Initialize audio", 0); }
    int Terminate() override { return Record("Terminate", terminateResult); }
    // Recorded here, then passed to the base class so that its own handling still takes place.
    void SetLocalIPAddress(Utils::CStringW address) override
    {
        Record("SetLocalIPAddress " + Narrow(address), 0);
        IBaseVideoAdaptor::SetLocalIPAddress(address);
    }
    // Low port 5000 and high port 5010 are recorded as "SetMediaPortRange 5000-5010".
    void SetMediaPortRange(Utils::CPortRange range) override
    {
        Record("SetMediaPortRange " + std::to_string(range.GetLowPort()) + "-" + std::to_string(range.GetHighPort()), 0);
        IBaseVideoAdaptor::SetMediaPortRange(range);
    }
    void SetRTCP(bool enabled) override { Record(std::string("SetRTCP ") + (enabled ? "1" : "0"), 0); }
    void SetOverridingRTPPort(int port) override { Record("SetOverridingRTPPort " + std::to_string(port), 0); }
    void SetQoS(int vlan, int priority, int dscp) override
    {
        Record("SetQoS " + std::to_string(vlan) + " " + std::to_string(priority) + " " + std::to_string(dscp), 0);
    }
    // The third argument is deliberately absent from the record; only the first two appear in it.
    void SetSDESParamValues(Utils::CStringW uri, Utils::CStringW user, Utils::CStringW) override
    {
        Record("SetSDESParamValues " + Narrow(uri) + " " + Narrow(user), 0);
    }
    void AddSRTPCapabilities(Utils::CMediaCapabilities&) override { Record("AddSRTPCapabilities", 0); }
    void InitializeSRTP(const Utils::CMediaSession&) override { Record("InitializeSRTP", 0); }
    void DeleteSRTP(const Utils::CMediaSession&) override { Record("DeleteSRTP", 0); }
    // Only a result of 0 counts as a session; with createResult at 1 the call is recorded but the
    // count stays as it was.
    int CreateSession(Utils::CMediaSession&) override
    {
        const int r = Record("CreateSession", createResult);
        if (r == 0)
            ++sessionCount;
        return r;
    }
    int ModifySession(const Utils::CMediaSession&) override { return Record("ModifySession", modifyResult); }
    int StartSession(const Utils::CMediaSession&) override { return Record("StartSession", startResult); }
    int UpdateSession(const Utils::CMediaSession&) override { return Record("UpdateSession", updateResult); }
    // The direction is recorded as its enum number. Stopping leaves sessionCount alone; only
    // EndSession lowers it.
    int StopSession(Utils::CMediaSession&, Utils::etStopDirection direction) override
    {
        return Record("StopSession " + std::to_string(static_cast<int>(direction)), stopResult);
    }
    // A failed end keeps the session counted, and an extra end at 0 leaves the count at 0.
    int EndSession(Utils::CMediaSession&, bool retain) override
    {
        const int r = Record(std::string("EndSession ") + (retain ? "1" : "0"), endResult);
        if (r == 0 && sessionCount > 0)
            --sessionCount;
        return r;
    }
    int MuteSession(const Utils::CMediaSession&) override { return Record("MuteSession", muteResult); }
    int UnMuteSession(const Utils::CMediaSession&) override { return Record("UnMuteSession", muteResult); }
    bool IsMuted(const Utils::CMediaSession&) override { return sessionMuted; }
    bool IsInAutoAcquireCameraMode(const Utils::CVideoConnection*) override { return autoAcquire; }
    int GetSessionCount() override { return sessionCount; }
    // Switches the adaptor-wide state that IsAdaptorMuted reports, which is separate from
    // muteResult and sessionMuted.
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
    int SendVideoKeyFrame(const Utils::CMediaSession&) override { return Record("SendVideoKeyFrame", keyFrameResult); }
    // Reports success but leaves the metrics object as the caller passed it.
    bool GetCurrentSessionVideoMetrics(Media::CVideoMediaMetrics&) override
    {
        return Record("GetCurrentSessionVideoMetrics", 0) == 0;
    }
    bool SetH264Capability(const Utils::CH264Format& format) override
    {
        // Locks directly instead of calling Record, which would lock the same mutex again. Text
        // and format go in under one lock, so a reader who sees the call also finds its format.
        // The format is kept even when capabilityResult is false.
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back("SetH264Capability");
        m_H264.emplace(format);
        return capabilityResult;
    }
    bool SetH2631998Capability(const Utils::CH263Format& format) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back("SetH2631998Capability");
        m_H2631998.emplace(format);
        return capabilityResult;
    }
    bool SetH263Capability(const Utils::CH263Format& format) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back("SetH263Capability");
        m_H263.emplace(format);
        return capabilityResult;
    }
    int SetLocalWindow(void* view, int z, float l, float t, float r, float b) override
    {
        return Record("SetLocalWindow " + Window(view, z, l, t, r, b), localWindowResult);
    }
    int SetRemoteWindow(void* view, int z, float l, float t, float r, float b) override
    {
        return Record("SetRemoteWindow " + Window(view, z, l, t, r, b), remoteWindowResult);
    }
    // Appends the cameras to whatever the array already holds, and does so even when
    // captureDevicesResult reports a failure. The call is not recorded.
    int GetCaptureDevices(Utils::CArray<Utils::CStringW>& devices) override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        for (const auto& c : cameras)
            devices.Add(Utils::CStringW(c.c_str()));
        return captureDevicesResult;
    }
    int SetCaptureDevice(const Utils::CStringW& device) override
    {
        const int r = Record("SetCaptureDevice " + Narrow(device), setCaptureResult);
        if (r == 0) {
            // Taken only after Record has released the mutex. A refused device leaves the former
            // selection in place, and a null string selects the empty name.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Selected = static_cast<const wchar_t*>(device) != nullptr ? static_cast<const wchar_t*>(device) : L"";
        }
        return r;
    }
    Utils::CStringW GetSelectedCaptureDevice() override
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        return Utils::CStringW(m_Selected.c_str());
    }
    bool IsTxInProgress() override { return false; }
    // Const, so it reads the field without the mutex; set activeSession before other threads call.
    Utils::CMediaSession* GetActiveSession() const override { return activeSession; }

private:
    // Builds the text that window tests compare: a view pointer of 16, z 1 and the edges 0, 0, 1,
    // 0.5 give "16 1 0.00 0.00 1.00 0.50". A null view shows as 0 on the usual platforms, and
    // snprintf cuts text that would overrun the buffer.
    static std::string Window(void* view, int z, float l, float t, float r, float b)
    {
        char text[96];
        std::snprintf(text, sizeof text, "%lu %d %.2f %.2f %.2f %.2f",
                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(view)), z, l, t, r, b);
        return text;
    }
    // Takes the mutex itself, so no caller may hold it. The result is passed by value, read before
    // the lock is taken.
    int Record(const std::string& call, int result)
    {
        std::lock_guard<std::mutex> guard(m_Mutex);
        m_Calls.push_back(call);
        return result;
    }

    std::mutex m_Mutex;
    std::vector<std::string> m_Calls;
    // Copied in, never assigned: the formats have no copy assignment.
    std::optional<Utils::CH264Format> m_H264;
    std::optional<Utils::CH263Format> m_H2631998;
    std::optional<Utils::CH263Format> m_H263;
    // Empty until SelectCamera or a successful SetCaptureDevice sets it.
    std::wstring m_Selected;
    // Atomic since Mute, Unmute and IsAdaptorMuted use it outside the mutex.
    std::atomic<bool> m_bMuted{false};
};

} // namespace MediaTest
