/*
 * Turns a snapshot of a call into the ordered operations that set up its controls.
 * CallAppearanceUpdater::execute reads the call's facts and the user agent's settings once,
 * createCallStateFactory chooses the video or audio rules, and createState maps the facts to one
 * state. operationsFor then walks a constant table from the state's root base down to the state
 * itself, keeps the steps whose condition holds, and the delegate performs them in that order.
 * Order carries meaning throughout: a more specific state corrects its base by sending a later
 * operation for the same control.
 */
#include "Client/Calls/CallAppearance.h"

#include <array>

#include "useragent/UserAgent.h"

namespace Client::Calls {

namespace {

using Op = CallAppearanceOp;
using St = CallAppearanceState;

// Conditions are evaluated by Holds when the steps are collected, not when the table is built. The
// three mute conditions split on telecommuter mode first, so exactly one of them holds for a given
// call. The conference, video-allowed and local-video conditions are complementary pairs, so a row
// that lists both halves sends exactly one. OnHold and HoldInProgress are read separately, and
// neither excludes the other here.
enum class When {
    Always,
    Telecommuter,
    MutedNotTelecommuter,
    UnmutedNotTelecommuter,
    ConferenceAllowed,
    ConferenceNotAllowed,
    VideoAllowed,
    VideoNotAllowed,
    LocalVideoPaused,
    LocalVideoRunning,
    OnHold,
    HoldInProgress,
    OwnerTakesPauseState,
};

// A step given without a condition defaults to Always, which is why most table entries name just
// the operation.
struct Step {
    Op op;
    When when = When::Always;
};

// A row holds only what its state adds to or changes in its base, so an edit to a root row reaches
// every state derived from it.
struct StateRow {
    St state;
    St base; // None for a root
    std::vector<Step> steps;
};

// The mute and conference lines every active and preserved state shares.
#define MUTE_STEPS                                                                                                     \
    {Op::disableMuteAudio, When::Telecommuter}, {Op::enableUnMuteAudio, When::MutedNotTelecommuter},                  \
        {Op::enableMuteAudio, When::UnmutedNotTelecommuter}

// The steps within a row, and a base relative to its derived rows, must keep their order because
// the last operation on a control wins. For an active audio conference, ActiveCall sends
// enableTransferCall, ActiveAudioCall adds the video controls, and ActiveAudioConferenceCall ends
// with disableTransferCall, so transfer finishes disabled.
const std::vector<StateRow>& Table()
{
    // Being a function-local static, the table is built on the first call and then lives until the
    // program exits. Row can therefore hand out pointers into it, and no other static object's
    // initialisation order matters.
    static const std::vector<StateRow> rows = {
        {St::ActiveCall,
         St::None,
         {{Op::hideAnswerCall},
          {Op::hideAnswerCallWithVideo},
          {Op::hideRejectCall},
          {Op::enableEndCall},
          {Op::enableFeatures},
          {Op::enableHoldCall},
          {Op::enableTransferCall},
          MUTE_STEPS,
          {Op::enableConference, When::ConferenceAllowed},
          {Op::disableConference, When::ConferenceNotAllowed}}},
        {St::ActiveAudioCall,
         St::ActiveCall,
         {{Op::disableUnPauseVideo},
          {Op::setPauseState, When::OwnerTakesPauseState},
          {Op::disablePauseVideo},
          {Op::hideDeescalateToAudioCall},
          {Op::enableEscalateToVideoCall, When::VideoAllowed},
          {Op::disableEscalateToVideoCall, When::VideoNotAllowed}}},
        {St::ActiveAudioConferenceCall,
         St::ActiveAudioCall,
         {{Op::disableTransferCall}, {Op::enableHoldConference}, {Op::enableEndConference}}},
        {St::ActiveAudioConferenceLegCall, St::ActiveAudioCall, {{Op::disableTransferCall}}},
        {St::ActiveVideoCall,
         St::ActiveCall,
         {{Op::hideEscalateToVideoCall},
          {Op::enableDeescalateToAudioCall},
          {Op::enableUnPauseVideo, When::LocalVideoPaused},
          {Op::enablePauseVideo, When::LocalVideoRunning}}},
        {St::ActiveVideoConferenceCall,
         St::ActiveVideoCall,
         {{Op::disableTransferCall}, {Op::enableHoldConference}, {Op::enableEndConference}}},
        {St::ActiveVideoConferenceLegCall, St::ActiveVideoCall, {{Op::disableTransferCall}}},
        {St::AlertingCall,
         St::None,
         {{Op::hideConference},
          {Op::hideEndCall},
          {Op::hideEscalateToVideoCall},
          {Op::hideDeescalateToAudioCall},
          {Op::hideFeatures},
          {Op::hideHoldCall},
          {Op::hideMuteAudio},
          {Op::hideTransferCall},
          {Op::hidePauseVideo},
          {Op::enableRejectCall},
          {Op::enableAnswerCall}}},
        {St::AlertingAudioCall, St::AlertingCall, {{Op::hideAnswerCallWithVideo}}},
        {St::AlertingVideoCall, St::AlertingCall, {{Op::enableAnswerCallWithVideo}}},
        {St::RingingCall,
         St::None,
         {{Op::hideAnswerCall},
          {Op::hideAnswerCallWithVideo},
          {Op::hideRejectCall},
          {Op::disableUnMuteAudio},
          {Op::disableMuteAudio},
          {Op::disableUnPauseVideo},
          {Op::disablePauseVideo},
          {Op::disableConference},
          {Op::disableResumeCall},
          {Op::disableHoldCall},
          {Op::disableTransferCall},
          {Op::enableFeatures},
          {Op::enableEndCall}}},
        {St::RingingAudioCall, St::RingingCall, {{Op::hideDeescalateToAudioCall}, {Op::disableEscalateToVideoCall}}},
        {St::RingingVideoCall, St::RingingCall, {{Op::hideEscalateToVideoCall}, {Op::disableDeescalateToAudioCall}}},
        {St::HeldCall,
         St::None,
         {{Op::hideAnswerCall},
          {Op::hideAnswerCallWithVideo},
          {Op::hideConference},
          {Op::hideEscalateToVideoCall},
          {Op::hideDeescalateToAudioCall},
          {Op::hideFeatures},
          {Op::hideMuteAudio},
          {Op::hidePauseVideo},
          {Op::hideRejectCall},
          {Op::hideTransferCall},
          {Op::enableResumeCall, When::OnHold},
          {Op::disableHoldCall, When::HoldInProgress},
          {Op::disableResumeCall, When::HoldInProgress},
          {Op::enableEndCall}}},
        {St::HeldConferenceCall, St::HeldCall, {{Op::enableResumeConference, When::OnHold}, {Op::enableEndConference}}},
        {St::CallEnded,
         St::None,
         {{Op::hideAnswerCall},
          {Op::hideAnswerCallWithVideo},
          {Op::hideConference},
          {Op::hideEndCall},
          {Op::hideEscalateToVideoCall},
          {Op::hideDeescalateToAudioCall},
          {Op::hideFeatures},
          {Op::hideHoldCall},
          {Op::hideMuteAudio},
          {Op::hidePauseVideo},
          {Op::hideRejectCall},
          {Op::hideTransferCall}}},
        {St::BridgedCall,
         St::None,
         {{Op::hideConference},
          {Op::hideEndCall},
          {Op::hideEscalateToVideoCall},
          {Op::hideDeescalateToAudioCall},
          {Op::hideFeatures},
          {Op::hideHoldCall},
          {Op::hideMuteAudio},
          {Op::hideTransferCall},
          {Op::hidePauseVideo},
          {Op::hideRejectCall},
          {Op::hideAnswerCallWithVideo},
          {Op::enableJoinCall}}},
        // An answered call kept up while the server connection is lost.
        {St::PreservedCall,
         St::None,
         {{Op::hideAnswerCall},
          {Op::hideAnswerCallWithVideo},
          {Op::hideRejectCall},
          {Op::disableFeatures},
          {Op::disableResumeCall},
          {Op::disableHoldCall},
          {Op::disableTransferCall},
          MUTE_STEPS,
          {Op::disableConference},
          {Op::disableUnPauseVideo},
          {Op::disablePauseVideo},
          {Op::enableEndCall}}},
        {St::PreservedAudioCall, St::PreservedCall, {{Op::hideDeescalateToAudioCall}, {Op::disableEscalateToVideoCall}}},
        {St::PreservedVideoCall, St::PreservedCall, {{Op::hideEscalateToVideoCall}, {Op::disableDeescalateToAudioCall}}},
    };
    return rows;
}
#undef MUTE_STEPS

// Finds a state's row by a linear scan, which is short with twenty rows. The first match is
// returned, so a second row for the same state would have no effect. The row order in the table is
// otherwise free, since bases are looked up by state and not by position.
const StateRow* Row(St state)
{
    for (const auto& row : Table())
        if (row.state == state)
            return &row;
    // St::None has no row and ends here, which is why Collect tests the result before using it.
    return nullptr;
}

// Decides whether one step is sent. Mute, pause and hold conditions come from the call, while
// telecommuter, conference and video permission come from the context, and takesPause is the
// delegate's own answer.
bool Holds(When when, const CallFacts& call, const CallAppearanceContext& context, bool takesPause)
{
    switch (when) {
    case When::Always: return true;
    case When::Telecommuter: return context.telecommuterMode;
    // Telecommuter mode outranks the mute state: a muted call in that mode gets disableMuteAudio
    // and neither of the enable operations.
    case When::MutedNotTelecommuter: return !context.telecommuterMode && call.muted();
    case When::UnmutedNotTelecommuter: return !context.telecommuterMode && !call.muted();
    case When::ConferenceAllowed: return context.allowConference;
    case When::ConferenceNotAllowed: return !context.allowConference;
    case When::VideoAllowed: return context.videoAllowed;
    case When::VideoNotAllowed: return !context.videoAllowed;
    case When::LocalVideoPaused: return call.isLocalVideoPaused();
    case When::LocalVideoRunning: return !call.isLocalVideoPaused();
    case When::OnHold: return call.isOnHold();
    case When::HoldInProgress: return call.isHoldInProgress();
    case When::OwnerTakesPauseState: return takesPause;
    }
    // Reached only for a value outside the enumerators. The switch has no default, so compilers
    // that check enum switches can point out a new condition that was not handled.
    return false;
}

// Appends the operations of a state to out, its ancestors' first, by recursing before it adds its
// own. The deepest chain is three rows, such as ActiveVideoConferenceLegCall, ActiveVideoCall,
// ActiveCall. Each chain of bases must end in None, because a cycle would recurse without end.
void Collect(St state, const CallFacts& call, const CallAppearanceContext& context, bool takesPause,
             std::vector<Op>& out)
{
    const StateRow* row = Row(state);
    if (!row)
        return;
    // The base must be collected before this row's steps. In the reverse order the general
    // enableTransferCall would follow, and so undo, a conference's disableTransferCall.
    if (row->base != St::None)
        Collect(row->base, call, context, takesPause, out);
    for (const Step& step : row->steps)
        if (Holds(step.when, call, context, takesPause))
            out.push_back(step.op);
}

} // namespace

// The name list expands the same .def file as the enum, so both keep the same order and a new
// operation gets its name without an edit here. The value indexes the array directly with no range
// check, so only real enumerators may be passed.
const char* callAppearanceOpName(CallAppearanceOp op)
{
    static constexpr const char* names[] = {
#define CALL_APPEARANCE_OP(name) #name,
#include "Client/Calls/CallAppearanceOperations.def"
#undef CALL_APPEARANCE_OP
    };
    return names[size_t(op)];
}

// Unlike the operation names, these are written by hand and must follow the order of
// CallAppearanceState exactly, with "none" last for None. A state inserted into the enum needs its
// name at the same position, or every later state reports its neighbour's name.
const char* callAppearanceStateName(CallAppearanceState state)
{
    static constexpr const char* names[] = {
        "ActiveCallState",        "ActiveAudioCallState",        "ActiveAudioConferenceCallState",
        "ActiveAudioConferenceLegCallState", "ActiveVideoCallState", "ActiveVideoConferenceCallState",
        "ActiveVideoConferenceLegCallState", "AlertingCallState", "AlertingAudioCallState",
        "AlertingVideoCallState", "RingingCallState",            "RingingAudioCallState",
        "RingingVideoCallState",  "HeldCallState",               "HeldConferenceCallState",
        "CallEndedState",         "BridgedCallState",            "PreservedCallState",
        "PreservedAudioCallState", "PreservedVideoCallState",    "none",
    };
    return names[size_t(state)];
}

// Copies the three settings out of the agent so that one refresh works from the same answers
// throughout, even though several steps test the same setting.
CallAppearanceContext CallAppearanceContext::from(UserAgent& agent)
{
    CallAppearanceContext context;
    context.telecommuterMode = agent.isInTelecommuterMode();
    context.allowConference = agent.allowConference();
    context.videoAllowed = agent.isVideoAllowed();
    return context;
}

// Both conditions are needed: a call that has video still follows the audio rules while the agent
// does not allow video. The audio rules then lead to rows that disable or hide the video controls.
CallStateFactoryKind createCallStateFactory(const CallFacts& call, const CallAppearanceContext& context)
{
    return context.videoAllowed && call.hasVideo ? CallStateFactoryKind::Video : CallStateFactoryKind::Audio;
}

// Picks the state by the first rule that fits, so the order of the tests is the priority: bridged,
// hold, ended, answered, alerting, ringing. A call that is on hold and also answered is therefore
// held, not active. The shared root states such as ActiveCall or RingingCall are never returned;
// they serve only as bases.
CallAppearanceState createState(CallStateFactoryKind kind, const CallFacts& call)
{
    const bool video = kind == CallStateFactoryKind::Video;
    // A bridged call offers joining only until it is answered here; after that it falls through to
    // the ordinary rules.
    if (call.bridged && !call.isAnswered())
        return St::BridgedCall;
    // A hold still in progress already counts as held, and the HeldCall row then disables both
    // hold and resume. The conference variant belongs to the audio rules alone: a held conference
    // under the video rules gets the plain HeldCall.
    if (call.isOnHold() || call.isHoldInProgress())
        return !video && call.conference() ? St::HeldConferenceCall : St::HeldCall;
    // Tested before the answered branch, so a finished call that still counts as answered does not
    // keep its active controls. Under the video rules an end date alone is enough; under the audio
    // rules the call state decides.
    if (call.stateCall == CallFacts::kStateEnded || (video && call.endDate))
        return St::CallEnded;
    if (call.isAnswered()) {
        // Preservation is tested before the on-call state, so a preserved call gets its reduced
        // controls even if it also reports being on call.
        if (call.isPreservedCall())
            return video ? St::PreservedVideoCall : St::PreservedAudioCall;
        if (call.isStateOnCall()) {
            // The conference test comes before the leg test, so a call that is both is shown as
            // the conference, with its hold and end conference operations.
            if (call.conference())
                return video ? St::ActiveVideoConferenceCall : St::ActiveAudioConferenceCall;
            if (call.isConferenceLeg())
                return video ? St::ActiveVideoConferenceLegCall : St::ActiveAudioConferenceLegCall;
            return video ? St::ActiveVideoCall : St::ActiveAudioCall;
        }
        // Answered, but neither preserved nor on call: no state applies, and execute sends
        // nothing, leaving the controls as they were.
        return St::None;
    }
    if (call.isAlerting())
        return video ? St::AlertingVideoCall : St::AlertingAudioCall;
    if (call.isRinging())
        return video ? St::RingingVideoCall : St::RingingAudioCall;
    return St::None;
}

// For an unmuted ActiveAudioCall with conferences allowed, no telecommuter mode, no video allowed
// and no setPauseState, the base gives seven unconditional operations, one for mute and one for
// conference, and the state itself adds four, making thirteen. None gives an empty list.
std::vector<CallAppearanceOp> operationsFor(CallAppearanceState state, const CallFacts& call,
                                            const CallAppearanceContext& context, bool respondsToSetPauseState)
{
    std::vector<Op> out;
    Collect(state, call, context, respondsToSetPauseState, out);
    return out;
}

// Keeps no record of the previous state, so each run sends the full list even when nothing has
// changed, and the owner must accept repeated operations.
void CallAppearanceUpdater::execute()
{
    const CallFacts call = m_Model.facts(m_pCall);
    const CallAppearanceContext context = CallAppearanceContext::from(m_Agent);
    const CallAppearanceState state = createState(createCallStateFactory(call, context), call);
    if (state == St::None || !m_pDelegate)
        return;
    // The whole list is built before the first perform, so a change to the call caused by one
    // operation shows up in the next execute and not halfway through this one.
    for (Op op : operationsFor(state, call, context, m_pDelegate->respondsToSetPauseState()))
        m_pDelegate->perform(op);
}

} // namespace Client::Calls
