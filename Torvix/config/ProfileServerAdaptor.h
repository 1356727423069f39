#pragma once
// What the profile-server data manager asks of the profile-server adaptor. The adaptor lives
// above the managers, so the managers hold it through this interface (and tests through a fake).

#include "core/Address.h"
#include "core/StringW.h"
#include "config/ConfigTypes.h"

class IProfileServerAdaptor {
public:
    virtual ~IProfileServerAdaptor() = default;

    // Results: 0 success, 1 the update thread did not start, 5001 no SOAP client.
    virtual eReturnCode Initialize(Utils::CAccount const& account, Utils::CStringW const& server, int port, bool https,
                                   int retryAttempts, int initialRetryTime, int maxRetryTime,
                                   Utils::CStringW logDirectory, Utils::CStringW userAgent,
                                   Utils::CStringW applicationTitle, Utils::CStringW phoneModel, int group) = 0;
    virtual eReturnCode InitializeOnStandby(Utils::CAccount const& account) = 0;
    // Ends a running exchange and a retry wait at once and waits for the update thread.
    virtual eReturnCode Terminate() = 0;

    // Queue a download or upload for the update thread: 0 queued, 1 not initialised.
    virtual int BeginGetHomeServer() = 0;
    virtual int BeginUpdateServerInfo() = 0;
    virtual int BeginUpdateEndpointConfiguration() = 0;
    virtual int BeginUpdateAccessControlList() = 0;
    virtual int BeginGetMaintenanceData() = 0;
    virtual int BeginSetTerminalInfo() = 0;

    virtual void SetPrimary(bool primary) = 0;
    virtual void SetServiceAvailabilityStatus(bool available) = 0;
    virtual void SetPushClearAllContacts(bool push) = 0;
    virtual void CloseHttpConnection() = 0;
    virtual bool IsHTTPRequestInProgress() const = 0;

    // One attempt with a short time-out; safe to call on the signalling thread.
    virtual eReturnCode ReportStatus(Utils::CStringW ipAddress, Utils::CStringW hostName, Utils::CStringW presence,
                                     bool switchHook) = 0;
    // 0 queued or unchanged, 17 the server's settings not known yet, 9 no ringer volume, 1 not
    // initialised.
    virtual int SetRingerVolumeSettings(int volume) = 0;
    virtual int SetSpeakerVolumeSettings(int volume) = 0;
    virtual int SetReceiverVolumeSettings(int volume) = 0;

    // The contact cache's hooks, for the profile-server data manager; no-ops until the adaptor
    // keeps a contact cache.
    virtual void SetContactCacheLoadRequired(bool) {}
    virtual void OnRDXTimerRunning(bool) {}
    virtual void OnContactListUpdated() {}
};
