#pragma once
// Which of a call's controls are shown, enabled or hidden follows from the call model alone: each
// refresh picks the call's appearance state afresh (by the video or the audio rules) and sends its
// operations, in order, to the owner of the controls. A later operation on the same control wins.
// Main thread only.

#include <string>
#include <vector>

#include "Client/Calls/CallModelAccess.h"
#include "useragent/UserAgentTypes.h"

class UserAgent;

namespace Client::Calls {

enum class CallAppearanceOp {
#define CALL_APPEARANCE_OP(name) name,
#include "Client/Calls/CallAppearanceOperations.def"
#undef CALL_APPEARANCE_OP
};
inline constexpr int kCallAppearanceOpCount = 44; // setPauseState not counted
const char* callAppearanceOpName(CallAppearanceOp op);

class CallAppearance {
public:
    virtual ~CallAppearance() = default;
    virtual void perform(CallAppearanceOp op) = 0;
    // Whether setPauseState is sent.
    virtual bool respondsToSetPauseState() const { return false; }
};

enum class CallAppearanceState {
    ActiveCall,
    ActiveAudioCall,
    ActiveAudioConferenceCall,
    ActiveAudioConferenceLegCall,
    ActiveVideoCall,
    ActiveVideoConferenceCall,
    ActiveVideoConferenceLegCall,
    AlertingCall,
    AlertingAudioCall,
    AlertingVideoCall,
    RingingCall,
    RingingAudioCall,
    RingingVideoCall,
    HeldCall,
    HeldConferenceCall,
    CallEnded,
    BridgedCall,
    PreservedCall,
    PreservedAudioCall,
    PreservedVideoCall,
    None,
};
const char* callAppearanceStateName(CallAppearanceState state);

enum class CallStateFactoryKind { Audio, Video };

// What the states ask of the user agent at every refresh; never stored.
struct CallAppearanceContext {
    bool telecommuterMode = false;
    bool allowConference = false;
    bool videoAllowed = false;
    static CallAppearanceContext from(UserAgent& agent);
};

// The video rules when video is allowed and the call has video; the audio rules otherwise.
CallStateFactoryKind createCallStateFactory(const CallFacts& call, const CallAppearanceContext& context);
CallAppearanceState createState(CallStateFactoryKind kind, const CallFacts& call);
// The operations a state sends, its bases' first.
std::vector<CallAppearanceOp> operationsFor(CallAppearanceState state, const CallFacts& call,
                                            const CallAppearanceContext& context, bool respondsToSetPauseState);

class CallAppearanceUpdater {
public:
    // All kept by reference; the owner frees the updater before it goes itself.
    CallAppearanceUpdater(WJCallRef call, const ICallModel& model, UserAgent& agent)
        : m_pCall(std::move(call)), m_Model(model), m_Agent(agent)
    {
    }
    void setDelegate(CallAppearance* owner) { m_pDelegate = owner; }
    const WJCallRef& currentCall() const { return m_pCall; }
    // Picks the state and drives the owner; with no state nothing is sent.
    void execute();

private:
    WJCallRef m_pCall;
    const ICallModel& m_Model;
    UserAgent& m_Agent;
    CallAppearance* m_pDelegate = nullptr;
};

} // namespace Client::Calls
