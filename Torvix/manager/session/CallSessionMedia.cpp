// The call session's media: the local offer, the far end's descriptions, and the streams.

#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"

namespace Control {

using namespace CallSessionSupport;

eReturnCode CCallSession::ReserveMedia() { return static_cast<eReturnCode>(0); }
int CCallSession::StartMedia(Utils::etMediaType) { return 0; }
int CCallSession::EndMedia(bool) { return 0; }
int CCallSession::SetMediaForShuffle(CCallSession*) { return 1; }
void CCallSession::ApplyVideoMediaState(etSessionMediaType) {}
void CCallSession::UpdateTxVideoState() {}
int CCallSession::StartTonePlay(Media::etTone, bool) { return -1; }
void CCallSession::StopTonePlay() {}

} // namespace Control
