/*
 * Apart from the in-progress query, every override goes through Note, which appends the call's
 * text under the mutex and hands back the answer passed to it. A test sets the result fields
 * first, lets the manager run, then reads copies of the record through Calls and Server. No
 * override calls back into the manager, so a Begin call ends with its return value.
 */
#pragma once
// A stand-in for the profile-server adaptor, for the managers that hold it through its interface:
// records each call by name, queues nothing, and answers what the test sets.

#include <cwchar>
#include <mutex>
#include <string>
#include <vector>

#include "config/ProfileServerAdaptor.h"

class FakeProfileServerAdaptor : public IProfileServerAdaptor {
public:
    eReturnCode Initialize(Utils::CAccount const&, Utils::CStringW const& address, int port, bool https, int, int, int,
                           Utils::CStringW, Utils::CStringW, Utils::CStringW, Utils::CStringW, int) override
    {
        {
            // The inner braces release the lock before Note takes the same mutex; std::mutex is
            // not recursive, so holding it across that call would hang.
            std::lock_guard<std::mutex> guard(m_mutex);
            // A null buffer counts as an empty host. Each wide character is narrowed on its own,
            // so ASCII addresses come through unchanged.
            const wchar_t* text = address.GetBuffer() != nullptr ? address.GetBuffer() : L"";
            m_server = (https ? "https://" : "http://") + std::string(text, text + std::wcslen(text)) + ":" +
                       std::to_string(port);
        }
        return Note("Initialize", initializeResult);
    }
    eReturnCode InitializeOnStandby(Utils::CAccount const&) override { return Note("InitializeOnStandby", eRC_SUCCESS); }
    eReturnCode Terminate() override { return Note("Terminate", eRC_SUCCESS); }
    int BeginGetHomeServer() override { return Note("BeginGetHomeServer", beginResult); }
    int BeginUpdateServerInfo() override { return Note("BeginUpdateServerInfo", beginResult); }
    int BeginUpdateEndpointConfiguration() override { return Note("BeginUpdateEndpointConfiguration", beginResult); }
    int BeginUpdateAccessControlList() override { return Note("BeginUpdateAccessControlList", beginResult); }
    int BeginGetMaintenanceData() override { return Note("BeginGetMaintenanceData", beginResult); }
    int BeginSetTerminalInfo() override { return Note("BeginSetTerminalInfo", beginResult); }
    void SetPrimary(bool primary) override { Note(primary ? "SetPrimary(true)" : "SetPrimary(false)", 0); }
    void SetServiceAvailabilityStatus(bool) override { Note("SetServiceAvailabilityStatus", 0); }
    void SetPushClearAllContacts(bool) override { Note("SetPushClearAllContacts", 0); }
    void CloseHttpConnection() override { Note("CloseHttpConnection", 0); }
    // Leaves no record: a const method cannot lock the non-mutable mutex that Note uses.
    bool IsHTTPRequestInProgress() const override { return false; }
    eReturnCode ReportStatus(Utils::CStringW, Utils::CStringW, Utils::CStringW, bool) override
    {
        return Note("ReportStatus", eRC_SUCCESS);
    }
    int SetRingerVolumeSettings(int) override { return Note("SetRingerVolumeSettings", volumeResult); }
    int SetSpeakerVolumeSettings(int) override { return Note("SetSpeakerVolumeSettings", volumeResult); }
    int SetReceiverVolumeSettings(int) override { return Note("SetReceiverVolumeSettings", volumeResult); }
    void SetContactCacheLoadRequired(bool) override { Note("SetContactCacheLoadRequired", 0); }
    void OnRDXTimerRunning(bool running) override { Note(running ? "OnRDXTimerRunning(true)" : "OnRDXTimerRunning(false)", 0); }
    void OnContactListUpdated() override { Note("OnContactListUpdated", 0); }

    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }

    // The server of the latest Initialize, "http://host:port" or "https://host:port".
    std::string Server()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_server;
    }

    // These are read before Note takes the lock, so set them before another thread starts calling.
    eReturnCode initializeResult = eRC_SUCCESS;
    int beginResult = 0;
    int volumeResult = 0;

private:
    // A template because the answers are eReturnCode or int; void overrides pass 0 and drop what
    // comes back.
    template <class R>
    R Note(const char* name, R result)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(name);
        return result;
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
    std::string m_server;
};
