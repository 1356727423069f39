#pragma once
// What the user agent service asks of the endpoint that starts and stops the core. The endpoint
// itself lives in a library above this one (it links the media adaptors, which link this
// library), so the service reaches it only through this face, handed in by whoever makes the
// service.

#include "core/StringW.h"

// Start-up settings handed to the endpoint before it starts. The service fills only the two
// folders; the overrides are applied when given.
struct CStartupInfo {
    int m_nXMLListenPort = -1;  // external-application listen port override
    int m_nUASListenPort = -1;  // SIP listen port override
    int m_nAudioRTPPort = -1;   // audio RTP port override
    int m_nVideoRTPPort = -1;   // carried, not applied
    Utils::CStringW m_LogDirectory;
    bool m_bFlag1 = false;      // carried, not applied
    bool m_bFlag2 = false;      // carried, not applied
    bool m_bDisableAutoLogin = false;
    Utils::CStringW m_UserName;
    Utils::CStringW m_Password; // handed to the configuration once, then wiped by the endpoint
    Utils::CStringW m_DataPath;
};

class IEndpointControl {
public:
    virtual ~IEndpointControl() = default;

    virtual void ClearApplicationData() = 0;
    virtual void SetStartupInfo(const CStartupInfo& info) = 0;
    // The two synchronous start steps, on the main thread; the rest completes on the endpoint's
    // own thread once the network is ready, announced by the start-up status "started".
    virtual bool Initialize() = 0;
    virtual bool Start() = 0;
    // Stops every manager and joins every thread of the core.
    virtual void Terminate() = 0;
};
