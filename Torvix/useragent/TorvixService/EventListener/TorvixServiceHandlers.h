#pragma once
// The handler groups of the user agent service, one per message category that the bridge's queue
// receives. Called on the main thread; the message is valid only while the handler runs.

namespace Msg {
class CBaseMessage;
}

class ITorvixServiceHandlers {
public:
    virtual ~ITorvixServiceHandlers() = default;

    virtual void processRegistrationMessages(Msg::CBaseMessage* message) = 0; // ctREG
    virtual void processApplicationMessage(Msg::CBaseMessage* message) = 0;   // ctAPP
    virtual void processNetworkEvents(Msg::CBaseMessage* message) = 0;        // ctNET
    virtual void processSignalEvents(Msg::CBaseMessage* message) = 0;         // ctSIG
    virtual void processSessionMessages(Msg::CBaseMessage* message) = 0;      // ctSESSION
    virtual void processConfigurationMessages(Msg::CBaseMessage* message) = 0; // ctCONFIG
    virtual void processAudioEvents(Msg::CBaseMessage* message) = 0;          // ctAUDIO
    virtual void processMediaMessages(Msg::CBaseMessage* message) = 0;        // ctMEDIA
    virtual void processVoiceMailMessage(Msg::CBaseMessage* message) = 0;     // ctVOICEMAIL
    virtual void processZTFMessage(Msg::CBaseMessage* message) = 0;           // ctFEATURE
    virtual void processVideoEvents(Msg::CBaseMessage* message) = 0;          // ctVIDEODISP
    virtual void processPresenceMessages(Msg::CBaseMessage*) {}               // ctPRESENCE
    virtual void processContactMessages(Msg::CBaseMessage*) {}                // ctCONTACTS
};
