// The call session's media: the local offer, the far end's descriptions, the directions that
// follow from them, and the streams run through the media manager. No SDP is read or written
// here: the signalling layer turns it into media connections and back.

#include <algorithm>

#include "config/ConfigUtils.h"
#include "manager/session/CallSession.h"
#include "manager/session/CallSessionSupport.h"
#include "manager/session/SessionObservers.h"
#include "manager/signal/ISignalInterface.h"
#include "message/signal/SignalMessages.h"

namespace Control {

using namespace CallSessionSupport;

namespace {


// Secure media over TLS signalling, also where clear media is allowed besides ("9,1"): then SRTP is
// offered and accepted, and a refused offer is made again in clear.
bool UseSrtp(ISignalInterface* signal)
{
    // Two separate questions are answered here: whether the configuration permits SRTP, and
    // whether signalling runs over TLS right now. The configuration says yes either directly
    // through IsSRTPCapable or, with TLS as the configured transport, through its list of crypto
    // choices.
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    bool suite = config->IsSRTPCapable();
    if (!suite && config->GetIntParameter(Config::eSipSignalTransportType, -1) == eTransportTLS) {
        // The scan stops at the first choice from 1 to 8. With "9,1" the 9 is passed over and the
        // 1 turns SRTP on; with "9" alone, or an empty list, it stays off.
        Utils::CArray<int> choices;
        config->GetSRTPCrypto(Config::eMediaEncryptionParameters, choices);
        for (unsigned int i = 0; i < choices.GetSize() && !suite; ++i)
            suite = choices[i] >= 1 && choices[i] <= 8;
    }
    // The transport in use has the last word. A configuration that asks for SRTP still yields
    // false while there is no signalling interface or its current transport is of another type, so
    // the answer can change during a call and is asked for afresh at each use.
    return suite && signal != nullptr && signal->GetCurrentTransportType() == 2;
}

Utils::CAudioConnection* AudioOf(Utils::CArray<Utils::CBaseMediaConnection*>& list)
{
    // A dynamic_cast of a null pointer gives null, so a list without audio and an entry of another
    // class look the same to the caller, who needs just one null test.
    return dynamic_cast<Utils::CAudioConnection*>(getConnectionTypeFromList(list, Utils::MEDIA_TYPE_AUDIO));
}

Utils::CVideoConnection* VideoOf(Utils::CArray<Utils::CBaseMediaConnection*>& list)
{
    return dynamic_cast<Utils::CVideoConnection*>(getConnectionTypeFromList(list, Utils::MEDIA_TYPE_VIDEO));
}

} // namespace

// ---- the local description -------------------------------------------------------------------------

bool CCallSession::PrepareMediaCapabilities(Utils::CIPAddress localAddress, Utils::etMediaDirection direction,
                                            bool forced, etSessionMediaType mediaType)
{
    // With a linked session the addresses are left alone here, because SetMediaForShuffle, reached
    // at the end of this method, puts the linked party's remote address into the audio connection
    // instead.
    if (m_pLinkedSession == nullptr) {
        Utils::CArray<Utils::CBaseMediaConnection*>& connections = m_MediaSession.GetMediaConnections();
        // Just the host part is replaced. A connection that already has local port 5004 keeps 5004
        // under the new host, and null entries are passed over.
        for (unsigned int i = 0; i < connections.GetSize(); ++i)
            if (connections[i] != nullptr)
                connections[i]->SetLocalAddress(
                    Utils::CTransportAddress(localAddress.GetHostText(), connections[i]->GetLocalAddress().GetPort()));
    }
    // The audio connection is adjusted if there is one and is not created here. Plain RTP/AVP is
    // the starting transport; whether SRTP is enabled is settled later in PrepareInitialMediaCaps.
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection()) {
        audio->SetMediaState(direction, forced);
        audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
        audio->SetMediaUserStartMode(Utils::MEDIA_USER_START_RUN);
    }
    // An outgoing call passes true and an incoming call false, which travels through
    // PrepareInitialMediaCaps to the media manager's GetMediaCapabilities. Any other session type
    // ends the preparation before media is reserved.
    bool useOffered;
    if (m_nSessionType == eSK_OUTGOING_CALL) {
        useOffered = true;
    } else if (m_nSessionType == eSK_INCOMING_CALL) {
        useOffered = false;
    } else {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession::PrepareMediaCapabilitie - unknown session type", m_nSessionID);
        return false;
    }
    // An explicit media type decides by itself: audio means no video, another explicit type means
    // video. The video manager's enabled setting is consulted for the unspecified type alone, and
    // having no manager then counts as disabled.
    bool videoWanted = mediaType != eSessionMediaAudio;
    if (mediaType == eSessionMediaUnspecified) {
        Media::IVideoManager* video = m_pMediaManager != nullptr ? m_pMediaManager->GetVideoManager() : nullptr;
        videoWanted = video != nullptr && video->IsEnabled();
    }
    if (!videoWanted) {
        // Video that is not wanted must go before ReserveMedia, since the session is handed to the
        // media manager there with whatever connections it still holds.
        m_MediaSession.RemoveMediaConnection(Utils::MEDIA_TYPE_VIDEO);
    } else if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection()) {
        video->SetMediaState(direction, forced);
        video->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_AVP);
        ApplyVideoMediaState(mediaType);
    }
    // The resource is reserved once the set of connections is settled and before capabilities are
    // asked for. If the session already has a resource id it is used again, so preparing the same
    // session twice does not create a second one.
    ReserveMedia();
    // A new call offers, or answers with, secure media wherever the configuration and the TLS
    // signalling allow it; without keys of its own neither could ever be accepted.
    return PrepareInitialMediaCaps(true, useOffered);
}

bool CCallSession::PrepareInitialMediaCaps(bool useSrtp, bool useOfferedFormats)
{
    // The parameter is the caller's wish and UseSrtp tells whether it can be met; both must hold.
    // A caller passing false gets clear media whatever the configuration says.
    const bool srtp = useSrtp && UseSrtp(m_pSignalInterface);
    // The order of the two EnableSRTP calls matters: this one covers audio and video together and
    // the next takes video out again. Swapped, this call would switch video back to SRTP.
    m_MediaSession.EnableSRTP(srtp, Utils::MEDIA_TYPE_AUDIO_VIDEO);
    // Video has no SRTP: where SRTP is optional its stream goes in clear (RTP/AVP, also the
    // transport an offered video stream is matched on); where SRTP is required the video manager
    // leaves video out.
    m_MediaSession.EnableSRTP(false, Utils::MEDIA_TYPE_VIDEO);
    PrepareInitialMaxBitRates(m_MediaSession);
    if (m_pMediaManager != nullptr)
        m_pMediaManager->GetMediaCapabilities(m_MediaSession, useOfferedFormats, Utils::MEDIA_TYPE_AUDIO_VIDEO);
    // Until the far end has described itself, its audio list starts out as our own.
    // SetAudioWideBandCapabilities edits this same list, so a wideband change made before the far
    // end answers works on a filled list.
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection())
        audio->GetFarEndCapabilities() = audio->GetLocalCapabilities();
    // This comes last because it replaces the local audio capabilities just obtained from the
    // media manager with those of the linked party. Done earlier, the manager's call could
    // overwrite them.
    if (m_pLinkedSession != nullptr)
        SetMediaForShuffle(m_pLinkedSession);
    return true;
}

int CCallSession::PrepareInitialMaxBitRates(Utils::CMediaSession& session)
{
    // The session limit comes from the configuration's own getter, while the audio and video
    // limits fall back to 64 and 0 where the parameter is not set.
    // ProcessRemoteBandwidthInformation later narrows these values against the far end's.
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    session.InitializeMaxBitRateValues(config->GetSessionMaxBitRate(),
                                       IntParameter(Config::eMediaMaxBitRateAudio, 64),
                                       IntParameter(Config::eMediaMaxBitRateVideo, 0));
    return 0;
}

// ---- the media resource and the streams --------------------------------------------------------------

eReturnCode CCallSession::ReserveMedia()
{
    // Audio is the condition for a resource: a session that holds video alone reserves nothing and
    // gets 1. Otherwise 0 means a resource is held, and 528 that there is no media manager or that
    // it could not create the session.
    if (m_MediaSession.GetAudioConnection() == nullptr)
        return static_cast<eReturnCode>(1);
    // An id of zero or more means a resource is held, and -1 that there is none. Zero is therefore
    // a valid id, and EndMedia must write -1 when it gives the resource up, or this test would
    // reuse one that is gone.
    if (m_MediaSession.GetMediaResourceId() >= 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ReserveMedia(). VoIP resource (id= %d) has been previously reserved. Re-using it.\n",
                       m_nSessionID, static_cast<int>(m_MediaSession.GetMediaResourceId()));
        return static_cast<eReturnCode>(0);
    }
    if (m_pMediaManager == nullptr ||
        m_pMediaManager->CreateSession(m_MediaSession, false, Utils::MEDIA_TYPE_AUDIO_VIDEO, false) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: Unable to reserve VoIP resources.\n", m_nSessionID);
        return static_cast<eReturnCode>(528);
    }
    return static_cast<eReturnCode>(0);
}

int CCallSession::StartMedia(Utils::etMediaType mediaType)
{
    // Both conditions are needed: in login mode 3 a session without a linked one still runs its
    // media from here. The early end counts as success, so the caller sees 0 as it would after a
    // real start.
    if (IntParameter(Config::eLoginMode, 1) == 3 && m_pLinkedSession != nullptr) {
        Logger().Error(kSessionLogCategory, L"Call[%d]: StartMedia: Telecommuter Mode is active no need to start Media.\n",
                       m_nSessionID);
        return 0;
    }
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    Utils::CAudioFormat* tx = audio != nullptr ? audio->GetTxAudioFormat() : nullptr;
    Utils::CAudioFormat* rx = audio != nullptr ? audio->GetRxAudioFormat() : nullptr;
    // Streams can start only after negotiation has chosen a format for each direction. One of them
    // missing is enough to refuse with 1.
    if (tx == nullptr || rx == nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"Call[%d]: StartMedia: Invalid VoIP information.\n",
                       m_nSessionID);
        return 1;
    }
    Utils::CAudioFormat* txDtmf = audio->GetTxDTMFFormat();
    Utils::CAudioFormat* rxDtmf = audio->GetRxDTMFFormat();
    // The DTMF payload types are traced as a pair. If the sending format has type 101 but there is
    // no receiving format, both are written as 0.
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"Call[%d]: StartMedia: VoIP id= %d, codec= %d, frame rate= %d, DTMF payload tx= %d rx= %d.\n",
                   m_nSessionID, static_cast<int>(m_MediaSession.GetMediaResourceId()), static_cast<int>(tx->GetCodec()),
                   static_cast<int>(tx->GetFrameRate()),
                   txDtmf != nullptr && rxDtmf != nullptr ? static_cast<int>(txDtmf->GetPayloadType()) : 0,
                   txDtmf != nullptr && rxDtmf != nullptr ? static_cast<int>(rxDtmf->GetPayloadType()) : 0);
    // A linked session starts no streams of its own, since its description carries the linked
    // party's address. The format check above has still been made, so a linked session without a
    // chosen codec returns 1 and not 0.
    if (m_pLinkedSession != nullptr)
        return 0;
    if (m_pMediaManager == nullptr)
        return 1;
    return m_pMediaManager->StartSession(m_MediaSession, mediaType);
}

int CCallSession::EndMedia(bool retainLocalResources)
{
    // With no resource held there is nothing to end and the result is 0. This also makes a second
    // EndMedia harmless after a first one that did not retain the resource.
    if (m_MediaSession.GetMediaResourceId() < 0 || m_pMediaManager == nullptr)
        return 0;
    const int result = m_pMediaManager->EndSession(m_MediaSession, retainLocalResources, Utils::MEDIA_TYPE_AUDIO_VIDEO);
    // The id is dropped whatever EndSession returned, so the next ReserveMedia creates a new
    // resource. When the resources are retained the id stays, and ReserveMedia then takes the same
    // one up again.
    if (!retainLocalResources)
        m_MediaSession.SetMediaResourceId(-1);
    return result;
}

bool CCallSession::MediaAccept()
{
    // The session's connections go out as they stand, so directions, formats and bit rates must be
    // settled before this is called. No signalling interface and a refused request both end in
    // false.
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->MediaAccept(static_cast<unsigned int>(m_nUALineID), m_MediaSession.GetMaxBitRate(),
                                        m_MediaSession.GetMediaConnections(), m_bUseAnonymousLineSet, false) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: MediaAccept: Unable to accept media: session id= %d.\n",
                       m_nSessionID, m_nUALineID);
        return false;
    }
    return true;
}

bool CCallSession::RenegotiateMedia(Utils::etMediaType mediaType, bool, bool shuffle)
{
    // The request is given its own list rather than the session's, so the set of connections it
    // names does not change if the session's list does while the call is under way.
    const Utils::CArray<Utils::CBaseMediaConnection*> connections(m_MediaSession.GetMediaConnections());
    if (m_pSignalInterface == nullptr ||
        m_pSignalInterface->RenegotiateMedia(static_cast<unsigned int>(m_nUALineID), mediaType,
                                             m_MediaSession.GetMaxBitRate(), connections, shuffle) != 0) {
        Logger().Error(kSessionLogCategory, L"CALL[%d]: RenegotiateMedia: Unable to re-negotiate media: session id= %d.\n",
                       m_nSessionID, m_nUALineID);
        return false;
    }
    return true;
}

// ---- the far end's descriptions -----------------------------------------------------------------------

Utils::etMediaType CCallSession::ProcessRemoteMediaInformation(int remoteBandwidth,
                                                               Utils::CArray<Utils::CBaseMediaConnection*>& received,
                                                               const etRemoteCapabilityContext& context)
{
    // Events about video are raised before anything else, because the steps below change the very
    // state they depend on: ProcessRemoteConnectionInformation removes our video connection when
    // the received list has none, and the comparison could then no longer be made.
    if (Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection()) {
        Utils::CVideoConnection* offered = VideoOf(received);
        // No video in the description means our video was not accepted. The failure is reported
        // only if our side had it enabled and the user had not stopped it; otherwise there is
        // nothing the user was waiting for.
        if (offered == nullptr) {
            if (!video->IsLocalConnectionDisabled() &&
                video->GetMediaUserStartMode() != Utils::MEDIA_USER_START_STOPPED)
                GenerateAddMediaToSessionFailedEvent(Utils::MEDIA_TYPE_VIDEO);
        } else if (offered->IsRemoteConnectionDisabled()) {
            // If video was already off on either side, a disabled stream is no news, except while
            // video is being added, when it is the refusal of that request. If it was on at both
            // ends, the far end has now removed it.
            if (video->IsLocalConnectionDisabled() || video->IsRemoteConnectionDisabled()) {
                if (!video->IsLocalConnectionDisabled() && m_State == eSS_ADDING_VIDEO)
                    GenerateAddMediaToSessionFailedEvent(Utils::MEDIA_TYPE_VIDEO);
            } else if (m_State != eSS_HOLDING && m_State != eSS_UNHOLDING) {
                // Holding and resuming are left out because a disabled video stream during those
                // exchanges is not treated as a removal; the same two states are spared again
                // further down, where video would be disabled.
                GenerateMediaRemovedFromSessionEvent(Utils::MEDIA_TYPE_VIDEO);
            }
        }
    }
    // Audio is deliberately not among these types: the session's audio connection is neither added
    // nor removed on account of a received description. These calls must come before
    // SetReceivedMediaInformation, so that each received stream finds a connection of its own.
    ProcessRemoteConnectionInformation(received, context, Utils::MEDIA_TYPE_VIDEO);
    ProcessRemoteConnectionInformation(received, context, Utils::MEDIA_TYPE_APPLICATION);
    ProcessRemoteConnectionInformation(received, context, Utils::MEDIA_TYPE_CONTROL);

    // The mask names the media types still usable, and each later step may only take bits away. If
    // this step gives audio and video and the media manager gives audio alone, audio is left.
    int mask = m_MediaSession.SetReceivedMediaInformation(received);
    if ((mask & Utils::MEDIA_TYPE_AUDIO) == 0) {
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: ProcessMediaInformation: Error Setting Remote Media Information - No Valid Audio "
                       L"Capabilities Found.\n",
                       m_nSessionID);
        // Other bits may still be set in this result. A caller must therefore test the audio bit
        // and not merely compare the value with none.
        return static_cast<Utils::etMediaType>(mask);
    }
    mask &= ProcessRemoteBandwidthInformation(remoteBandwidth, received);
    // Payload numbers are settled before the media manager matches capabilities below, so that the
    // matching works with the numbers this exchange is going to use.
    UpdateLocalPayloadInformation(m_MediaSession, context);
    // In mid-call the local capabilities are asked for again before the match, for audio and video
    // alike; for a new call PrepareInitialMediaCaps has already done that.
    if (context == eRCC_MID_CALL && m_pMediaManager != nullptr)
        m_pMediaManager->GetMediaCapabilities(m_MediaSession, false, Utils::MEDIA_TYPE_AUDIO_VIDEO);
    // Without a media manager nothing can be matched. The mask becomes empty and the audio test
    // below ends the processing.
    if (m_pMediaManager != nullptr)
        mask &= m_pMediaManager->ProcessMediaCapabilities(m_MediaSession, UseSrtp(m_pSignalInterface), context);
    else
        mask = Utils::MEDIA_TYPE_NONE;
    if ((mask & Utils::MEDIA_TYPE_AUDIO) == 0) {
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: ProcessMediaInformation: Error Processing Audio Capabilities - No Valid Audio "
                       L"Capabilities Found.\n",
                       m_nSessionID);
        return static_cast<Utils::etMediaType>(mask);
    }
    // Video can survive the matching although the far end disabled it. It is then switched off and
    // the mask is set to audio alone, unless a hold or resume is in progress, when the stream is
    // left for later.
    if ((mask & Utils::MEDIA_TYPE_VIDEO) != 0) {
        Utils::CVideoConnection* offered = VideoOf(received);
        if (offered != nullptr && offered->IsRemoteConnectionDisabled() && m_State != eSS_HOLDING &&
            m_State != eSS_UNHOLDING) {
            DisableVideoFromSession();
            mask = Utils::MEDIA_TYPE_AUDIO;
        }
    }

    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    if (audio == nullptr)
        return Utils::MEDIA_TYPE_NONE;
    const Utils::CMediaCapabilities& farEnd = audio->GetFarEndCapabilities();
    // An empty list after matching means no common format. The tone in progress is stopped, as the
    // call will not go on to streams, and the caller gets none.
    if (farEnd.GetSize() == 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessMediaInformation: Unable to find a matching codec. No formats. Will not start "
                       L"the VoIP call.\n",
                       m_nSessionID);
        StopTonePlay();
        return Utils::MEDIA_TYPE_NONE;
    }
    // A single format must be a real audio codec, since DTMF events alone carry no speech. A list
    // of just DTMF ends here, a list of one speech codec passes, and a speech codec with DTMF
    // takes the other branch.
    if (farEnd.GetSize() == 1) {
        const Utils::CMediaFormat* only = farEnd.GetFormat(0);
        if (only == nullptr || only->GetCodec() == Utils::CODEC_DTMF || only->GetCodec() == Utils::CODEC_NONE) {
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessMediaInformation: Unable to find a matching codec. DTMF only. Will not "
                           L"start the VoIP call.\n",
                           m_nSessionID);
            StopTonePlay();
            return Utils::MEDIA_TYPE_NONE;
        }
    } else {
        // With several formats the two directions could have been given different codecs, which is
        // refused. If either direction has no format yet, there is nothing to compare and
        // processing goes on.
        Utils::CAudioFormat* tx = audio->GetTxAudioFormat();
        Utils::CAudioFormat* rx = audio->GetRxAudioFormat();
        if (tx != nullptr && rx != nullptr && tx->GetCodec() != rx->GetCodec()) {
            Logger().Error(kSessionLogCategory,
                           L"CALL[%d]: ProcessMediaInformation: Asymmetric formats not supported. Will not start the "
                           L"VoIP call.\n",
                           m_nSessionID);
            return Utils::MEDIA_TYPE_NONE;
        }
    }
    const Utils::CStringW remote = Utils::CBaseMediaConnection::AddressText(audio->GetRemoteAddress());
    if (Utils::CAudioFormat* tx = audio->GetTxAudioFormat())
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessMediaInformation: Selected codec: %ls. Remote address= %ls.\n", m_nSessionID,
                       W(tx->GetCodecString()), W(remote));
    else
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessMediaInformation: No Selected codec. Remote address= %ls.\n", m_nSessionID,
                       W(remote));
    return static_cast<Utils::etMediaType>(mask);
}

int CCallSession::ProcessRemoteConnectionInformation(Utils::CArray<Utils::CBaseMediaConnection*>& received,
                                                     const etRemoteCapabilityContext&, Utils::etMediaType type)
{
    // Our connections of one type are made to match the received ones by protocol, adding first
    // and removing afterwards. If we have video on protocol A and the far end describes it on B,
    // this loop adds B and the second removes A.
    for (unsigned int i = 0; i < received.GetSize(); ++i) {
        Utils::CBaseMediaConnection* connection = received[i];
        if (connection == nullptr || connection->MediaType() != type)
            continue;
        // A connection that already fits is kept with its state. It also means that two received
        // entries of the same type and protocol share one connection, because the second finds
        // what the first added.
        if (m_MediaSession.GetConnection(type, connection->GetProtocol()) != nullptr)
            continue;
        bool added = false;
        AddNewMediaToSession(type, connection->GetProtocol(), added);
        if (!added)
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: ProcessMediaInformation: Error handling remote end adding media (Type:%d) to a "
                           L"session.\n",
                           m_nSessionID, static_cast<int>(type));
    }
    Utils::CArray<Utils::CBaseMediaConnection*>& own = m_MediaSession.GetMediaConnections();
    // The index moves on only past an entry that is kept. After a removal the next entry has slid
    // into the same place, and advancing would skip it.
    for (unsigned int i = 0; i < own.GetSize();) {
        Utils::CBaseMediaConnection* connection = own[i];
        // Null entries and other media types count as carried from the start, so this pass leaves
        // them alone and never compares protocols through a null pointer.
        bool carried = connection == nullptr || connection->MediaType() != type;
        for (unsigned int j = 0; !carried && j < received.GetSize(); ++j)
            carried = received[j] != nullptr && received[j]->MediaType() == type &&
                      received[j]->GetProtocol() == connection->GetProtocol();
        if (carried) {
            ++i;
            continue;
        }
        m_MediaSession.RemoveMediaConnection(connection);
    }
    return 0;
}

Utils::etMediaType CCallSession::ProcessRemoteBandwidthInformation(int remoteBandwidth,
                                                                   Utils::CArray<Utils::CBaseMediaConnection*>& received)
{
    // In these figures -1 stands for a connection that is absent. A negative limit from the far
    // end is read as no limit given, while zero is a real limit.
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    Utils::CAudioConnection* remoteAudio = AudioOf(received);
    Utils::CVideoConnection* remoteVideo = VideoOf(received);
    int session = m_MediaSession.GetMaxBitRate();
    const int la = audio != nullptr ? audio->GetMaxBitRate() : -1;
    const int lv = video != nullptr ? video->GetMaxBitRate() : -1;
    const int ra = remoteAudio != nullptr ? remoteAudio->GetMaxBitRate() : -1;
    const int rv = remoteVideo != nullptr ? remoteVideo->GetMaxBitRate() : -1;
    // The far end can only lower the session limit. With 512 here and 384 received it becomes 384;
    // with 1000 received it stays 512, and a negative value leaves it untouched.
    if (remoteBandwidth >= 0) {
        session = std::min(session, remoteBandwidth);
        m_MediaSession.SetMaxBitRate(session);
    }
    int a;
    // An audio limit from the far end wins: 64 here and 48 there give 48. Failing that, audio gets
    // what the far end's video leaves. In a session of 384 with video at 350 that is 34; with
    // video at 320 or less our own 64 holds.
    if (ra >= 0) {
        a = std::min(la, ra);
    } else if (rv > 0) {
        a = session - rv;
        // A remainder of zero or below, such as 300 less 320, says nothing useful about audio, so
        // our own limit is used, as it is when the remainder exceeds it.
        if (a <= 0 || a > la)
            a = la;
    } else {
        a = la;
    }
    // Audio and video are each capped by the session limit on their own. An audio limit of 64 in a
    // session limited to 48 ends up as 48.
    a = std::min(a, session);
    // Zero from the far end counts here, unlike in the audio calculation above: it brings video
    // down to 0. A negative value keeps our own video limit.
    int v = rv < 0 ? lv : std::min(lv, rv);
    v = std::min(v, session);
    // The mask reports which of our own connections exist, not whether the far end's limits are
    // workable. Its caller combines it by AND, so it can drop a type that has no connection but
    // not add one.
    int mask = Utils::MEDIA_TYPE_NONE;
    if (audio != nullptr) {
        audio->SetMaxBitRate(a);
        mask |= Utils::MEDIA_TYPE_AUDIO;
    }
    if (video != nullptr) {
        video->SetMaxBitRate(v);
        mask |= Utils::MEDIA_TYPE_VIDEO;
    }
    return static_cast<Utils::etMediaType>(mask);
}

bool CCallSession::UpdateLocalPayloadInformation(Utils::CMediaSession& session, const etRemoteCapabilityContext& context)
{
    Utils::CArray<Utils::CBaseMediaConnection*>& connections = session.GetMediaConnections();
    if (connections.GetSize() == 0) {
        Logger().Error(kSessionLogCategory,
                       L"CALL[%d]: UpdateLocalPayloadInformation(): Failed - No Media Connections for this session.\n",
                       m_nSessionID);
        return false;
    }
    // Payload numbers are taken over only when the far end makes an offer or changes a running
    // call. In other contexts the numbers stay as they are, and that counts as success.
    if (context != eRCC_INCOMING_OFFER && context != eRCC_MID_CALL)
        return true;
    // The parameter is a set of media type bits. A type whose bit is set keeps clear of the far
    // end's payload numbers; for the others those numbers are brought in below.
    const int forceLocal = IntParameter(Config::eForceLocalPayload, 3);
    for (unsigned int i = 0; i < connections.GetSize(); ++i) {
        Utils::CBaseMediaConnection* connection = connections[i];
        if (connection == nullptr)
            continue;
        Utils::CPayloadTypeCodecMapping mapping;
        if (context == eRCC_MID_CALL) {
            // In mid-call the mapping begins with the numbers already in use, so that codecs the
            // far end does not mention keep theirs. For a first offer it begins empty.
            connection->GetLocalCapabilities().UpdatePayloadTypeCodecMapping();
            mapping = connection->GetLocalCapabilities().GetCodecPayloadTypeMappings();
        }
        if ((forceLocal & static_cast<int>(connection->MediaType())) == 0) {
            // The far end's mapping is rebuilt on a copy, since clearing it on the connection's
            // own list would lose the mappings held there.
            Utils::CMediaCapabilities farEnd = connection->GetFarEndCapabilities();
            farEnd.ClearPayloadTypeCodecMappings();
            farEnd.UpdatePayloadTypeCodecMapping();
            // The far end's numbers go ahead of ours. If a codec is at 96 here and the far end
            // puts it at 110, the mapping lists 110 first and 96 after it.
            mapping.InsertFront(farEnd.GetCodecPayloadTypeMappings());
        }
        mapping.ApplyMapping(connection->GetLocalCapabilities());
    }
    return true;
}

Utils::etMediaType CCallSession::ProcessNewCallMediaState(Utils::CArray<Utils::CBaseMediaConnection*>& offered,
                                                          Utils::etMediaType mask)
{
    // The result holds the types the new call can start with, and a type must be in the given
    // mask, in our session and in the offer. Audio needs no more than that, while video is also
    // judged by its direction.
    int result = Utils::MEDIA_TYPE_NONE;
    if ((mask & Utils::MEDIA_TYPE_AUDIO) != 0 && m_MediaSession.GetAudioConnection() != nullptr &&
        AudioOf(offered) != nullptr)
        result |= Utils::MEDIA_TYPE_AUDIO;
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    Utils::CVideoConnection* offeredVideo = VideoOf(offered);
    if ((mask & Utils::MEDIA_TYPE_VIDEO) != 0 && video != nullptr && offeredVideo != nullptr &&
        !video->GetMediaState().IsIdle()) {
        // Directions are mirrored: what the far end only receives we only send, and the other way
        // round. Both one-way cases still count as video, whereas idle and inactive leave the
        // video bit out.
        const Utils::CMediaState far = offeredVideo->GetMediaState();
        if (far.IsSendRecv()) {
            result |= Utils::MEDIA_TYPE_VIDEO;
        } else if (far.IsIdle()) {
            video->SetMediaState(far);
        } else if (far.IsInactive()) {
            DisableVideoFromSession();
        } else if (far.IsRemoteRecvOnly()) {
            video->SetMediaState(Utils::MEDIA_DIRECTION_SENDONLY, false);
            result |= Utils::MEDIA_TYPE_VIDEO;
        } else if (far.IsRemoteSendOnly()) {
            video->SetMediaState(Utils::MEDIA_DIRECTION_RECVONLY, false);
            result |= Utils::MEDIA_TYPE_VIDEO;
        }
    }
    return static_cast<Utils::etMediaType>(result);
}

void CCallSession::ProcessMidCallAudioOfferState(Utils::CAudioConnection* current, Utils::CAudioConnection* offered,
                                                 Utils::CAudioConnection* previous)
{
    // Without both connections there is nothing to decide, and state and hold flag stay as they
    // were.
    if (current == nullptr || offered == nullptr)
        return;
    const Utils::CMediaState far = offered->GetMediaState();
    // Our hold stands while a transfer of the held call waits for its outcome.
    const bool locallyHeld = m_State == eSS_HELD || m_State == eSS_HOLDING || IsHeldForTransfer();
    // A hold may be signalled with a zero address in place of the real one. The address known
    // before is then put back, so that the connection still has a destination while it is held.
    const auto keepAddress = [&] {
        if (IsZeroAddress(current->GetRemoteAddress()) && previous != nullptr)
            current->SetRemoteAddress(previous->GetRemoteAddress());
    };
    // The far end sending only is its way of holding us. We answer receive-only, or inactive if we
    // hold the call too, because with both sides holding no audio flows either way.
    if (far.IsRemoteSendOnly()) {
        current->SetMediaState(locallyHeld ? Utils::MEDIA_DIRECTION_INACTIVE : Utils::MEDIA_DIRECTION_RECVONLY, false);
        // The flag remembers whose hold this is. It is what lets a later offer to send and receive
        // be recognised as a resume, and it makes ApplyVideoAnswer end the video streams instead
        // of updating them.
        m_bHeldByFarEnd = true;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: ProcessMidCallAudioOfferState: Local user is put on hold by the far-end.\n",
                       m_nSessionID);
        keepAddress();
    } else if (far.IsInactive()) {
        current->SetMediaState(Utils::MEDIA_DIRECTION_INACTIVE, false);
        m_bHeldByFarEnd = true;
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: ProcessMidCallAudioOfferState: Remote is inactive.\n",
                       m_nSessionID);
        keepAddress();
    } else if (far.IsSendRecv()) {
        // The resume is tested first, so it also applies during our own hold or transfer. It lifts
        // the far end's hold only: m_State is left alone, and if we hold the call ourselves the
        // answer is send-only.
        if (m_bHeldByFarEnd) {
            m_bHeldByFarEnd = false;
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Far-end resumed the call.\n", m_nSessionID);
            if (locallyHeld) {
                current->SetMediaState(Utils::MEDIA_DIRECTION_SENDONLY, false);
                Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                               L"CALL[%d]: Call is also locally held. Send 200 OK with 'sendonly'.\n", m_nSessionID);
            } else {
                current->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
                Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: Call is not locally held. Send 200 OK.\n",
                               m_nSessionID);
            }
        } else if (m_State == eSS_UNHOLDING) {
            // Both sides have sent a re-INVITE at about the same time. Ours asked to resume, so
            // their offer is answered with send and receive, and the state stays at unholding
            // until our own request is settled.
            current->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                           L"CALL[%d]: Re-INVITE is received after re-INVITE to resume the call was sent. Send 200 OK.\n",
                           m_nSessionID);
        } else if (locallyHeld) {
            // We hold the call: an offer to send and receive is answered keeping our hold.
            current->SetMediaState(Utils::MEDIA_DIRECTION_SENDONLY, false);
            Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: re-INVITE is received while call is on hold.\n",
                           m_nSessionID);
        } else if (m_State == eSS_TRANSFERRING) {
            // An active call being transferred stays so until the transfer's outcome.
            current->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
        } else {
            current->SetMediaState(Utils::MEDIA_DIRECTION_SENDRECV, false);
            // This is the one branch that changes the session state. The cases above must be
            // tested before it, or an offer arriving during a hold, resume or transfer would mark
            // the call active too early.
            m_State = eSS_ACTIVE;
        }
    }
}

void CCallSession::ProcessVideoOfferState(Utils::CVideoConnection* current, Utils::CVideoConnection* offered,
                                          Utils::CVideoConnection* previous, const Utils::CMediaState& audioState)
{
    if (current == nullptr || offered == nullptr)
        return;
    // In login mode 3 video is not run from here, so each offer of it is answered with a disabled
    // connection and a stopped start mode.
    if (IntParameter(Config::eLoginMode, 1) == 3) {
        current->DisableConnection();
        current->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
        return;
    }
    const Utils::CMediaState far = offered->GetMediaState();
    Utils::etMediaUserStartMode mode;
    // The user's earlier choice carries over from the previous connection, but a stopped video
    // comes back muted: the far end's offer can open it again without our picture being sent.
    // Video new to the call also starts muted.
    if (previous != nullptr) {
        mode = previous->GetMediaUserStartMode();
        if (mode == Utils::MEDIA_USER_START_STOPPED)
            mode = Utils::MEDIA_USER_START_MUTED;
    } else if (far.IsInactive()) {
        // Video that is new and inactive at once has nothing to show, so the connection is
        // disabled instead of being kept for later.
        current->DisableConnection();
        current->SetMediaUserStartMode(Utils::MEDIA_USER_START_STOPPED);
        return;
    } else {
        mode = Utils::MEDIA_USER_START_MUTED;
    }
    current->SetMediaUserStartMode(mode);
    if (previous != nullptr && IsZeroAddress(current->GetRemoteAddress()))
        current->SetRemoteAddress(previous->GetRemoteAddress());

    // Two kinds of mute are joined here: the adaptor's, which applies to video as a whole, and the
    // user's on this connection. Either one keeps our picture back.
    const bool adaptorMuted = m_pMediaManager != nullptr && m_pMediaManager->IsAdaptorMuted(Utils::MEDIA_TYPE_VIDEO);
    const bool muted = adaptorMuted || current->IsUserMuted();
    const bool running = current->IsMediaActive();
    const Utils::CMediaState old = current->GetMediaState();
    Utils::CMediaState next;
    // Idle is the starting point, so a combination that none of the branches below deals with
    // leaves video idle.
    next.SetIdle(true);
    // The branches only note which indication the media manager should get; it is sent once, after
    // the direction is known.
    enum { eNone, eUnmute, eUnmuteIfResumed, eMute } call = eNone;
    if (audioState.IsSendRecv()) {
        // For running video the mute state decides whether we send. An offer to send and receive
        // gives receive-only when muted; an offer to receive only gives inactive when muted,
        // because then neither side would be sending.
        if (running) {
            if (far.IsSendRecv()) {
                muted ? next.SetRecvOnly(true) : next.SetSendRecv(true);
                call = eUnmuteIfResumed;
            } else if (far.IsRemoteRecvOnly()) {
                muted ? next.SetInactive(true) : next.SetSendOnly(true);
                call = eMute;
            } else if (far.IsRemoteSendOnly()) {
                next.SetRecvOnly(true);
            } else if (far.IsInactive()) {
                next.SetInactive(true);
            }
        } else {
            // Video that is not running yet goes by its start mode instead. A first offer to send
            // and receive has mode muted and gives receive-only: the far end's picture is shown,
            // and ours waits for the user.
            if (far.IsSendRecv()) {
                if (mode == Utils::MEDIA_USER_START_STOPPED)
                    next.SetIdle(true);
                else if (mode == Utils::MEDIA_USER_START_MUTED || adaptorMuted)
                    next.SetRecvOnly(true);
                else
                    next.SetSendRecv(true);
                call = eUnmuteIfResumed;
            } else if (far.IsRemoteRecvOnly()) {
                if (mode == Utils::MEDIA_USER_START_STOPPED)
                    next.SetIdle(true);
                else if (mode == Utils::MEDIA_USER_START_MUTED || adaptorMuted)
                    next.SetInactive(true);
                else
                    next.SetSendOnly(true);
                call = mode == Utils::MEDIA_USER_START_STOPPED ? eNone : eMute;
            } else if (far.IsRemoteSendOnly()) {
                // A picture that only the far end sends is accepted just when the start mode is
                // run and the adaptor is not muted. In the other cases the stream is kept but
                // inactive.
                if (mode != Utils::MEDIA_USER_START_RUN || adaptorMuted)
                    next.SetInactive(true);
                else
                    next.SetRecvOnly(true);
                call = eMute;
            } else {
                next = far;
            }
        }
    } else if (audioState.IsLocalSendOnly()) {
        // Audio is send-only, so we hold the call and video goes along with it. Running video
        // takes the audio's direction, while a stream that is idle or not running becomes idle.
        if (far.IsInactive())
            next.SetInactive(true);
        else if (far.IsIdle() || !running)
            next.SetIdle(true);
        else
            next = audioState;
    } else if (running) {
        // For the remaining audio states, such as receive-only, running video follows audio as
        // well. If the far end has stopped video or given a zero address, its own state is used.
        if (far.IsIdle() || far.IsInactive() || IsZeroAddress(offered->GetRemoteAddress()))
            next = far;
        else
            next = audioState;
    }
    // The unmute for a resume needs a previous connection that was not receiving. If video was
    // already being received, or is new to the call, no indication is sent.
    if (m_pMediaManager != nullptr) {
        if (call == eMute)
            m_pMediaManager->RemoteMuteIndication(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
        else if (call == eUnmute ||
                 (call == eUnmuteIfResumed && previous != nullptr &&
                  previous->GetMediaState().GetRxState() != Utils::MEDIA_STATE_ACTIVE))
            m_pMediaManager->RemoteUnMuteIndication(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
    }
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                   L"CALL[%d]: CCallSession:::ProcessVideoOfferState() video states: \nnew = %lsold = %lsremote = %ls",
                   m_nSessionID, W(next.GetMediaStateString()), W(old.GetMediaStateString()),
                   W(far.GetMediaStateString()));
    current->SetMediaState(next);
    // The user is told that video has stopped, with one exception: if the far end only receives
    // and our side is muted, the stream is inactive merely because we are not sending, and nobody
    // stopped it.
    if (next.IsIdle() || next.IsInactive()) {
        if (!(next.IsInactive() && far.IsRemoteRecvOnly() && mode == Utils::MEDIA_USER_START_MUTED))
            NotifyVideoIdleState(mode == Utils::MEDIA_USER_START_STOPPED ? L"LocalStop" : L"RemoteStop");
    }
    // In SIP, isfocus marks a conference focus. When its video is receive-only on our side, the
    // start mode is set to muted and the mute event is raised, so that the user's view agrees with
    // what is sent.
    if (next.IsLocalRecvOnly() && IsPropertyInSession(L"isfocus")) {
        current->SetMediaUserStartMode(Utils::MEDIA_USER_START_MUTED);
        GenerateVideoMuteStateEvent(true);
    }
}

void CCallSession::ProcessVideoAnswerState(Utils::CVideoConnection* current, Utils::CVideoConnection* answered,
                                           const Utils::CMediaState& audioState)
{
    if (current == nullptr || answered == nullptr)
        return;
    // The direction we offered is the starting value, and the answer can only confirm or narrow
    // it. If we offered send and receive and the far end only receives, the result is send-only
    // with a mute indication.
    const Utils::CMediaState local = current->GetMediaState();
    const Utils::CMediaState far = answered->GetMediaState();
    Utils::CMediaState next = local;
    enum { eNone, eUnmute, eMute } call = eNone;
    if (audioState.IsSendRecv()) {
        // We offered to receive only. An active answer leaves that as it is but still sends the
        // unmute indication, since the far end's picture is now to be expected.
        if (local.IsLocalRecvOnly()) {
            if (far.IsInactive()) {
                next.SetInactive(true);
                call = eMute;
            } else if (far.IsIdle()) {
                next.SetIdle(true);
            } else {
                call = eUnmute;
            }
        } else if (local.IsSendRecv()) {
            if (far.IsRemoteRecvOnly()) {
                next.SetSendOnly(true);
                call = eMute;
            } else if (far.IsInactive()) {
                next.SetInactive(true);
            } else if (far.IsRemoteSendOnly()) {
                next.SetRecvOnly(true);
            } else if (far.IsIdle()) {
                next.SetIdle(true);
            }
        }
    } else if (audioState.IsLocalSendOnly() || audioState.IsLocalRecvOnly()) {
        // During a hold by either side, video that is still active takes the audio's direction. An
        // inactive or idle answer goes before that, because the far end has then given up the
        // stream itself.
        if (far.IsInactive())
            next.SetInactive(true);
        else if (far.IsIdle())
            next.SetIdle(true);
        else if (current->IsMediaActive())
            next = audioState;
    } else {
        // Audio is neither flowing nor held one way, so video takes over its state unchanged. That
        // includes the default state ApplyVideoAnswer passes when the session has no audio
        // connection.
        next = audioState;
    }
    if (m_pMediaManager != nullptr) {
        if (call == eMute)
            m_pMediaManager->RemoteMuteIndication(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
        else if (call == eUnmute)
            m_pMediaManager->RemoteUnMuteIndication(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
    }
    current->SetMediaState(next);
    // The notice gives the side that ended video: a start mode of stopped means the local user,
    // anything else the far end. None is given when both ends are inactive and our side is muted,
    // since that is a pause.
    const Utils::etMediaUserStartMode mode = current->GetMediaUserStartMode();
    if ((next.IsIdle() || next.IsInactive()) &&
        !(next.IsInactive() && far.IsInactive() && mode == Utils::MEDIA_USER_START_MUTED))
        NotifyVideoIdleState(mode == Utils::MEDIA_USER_START_STOPPED ? L"LocalStop" : L"RemoteStop");
    if (next.IsLocalRecvOnly() && IsPropertyInSession(L"isfocus")) {
        current->SetMediaUserStartMode(Utils::MEDIA_USER_START_MUTED);
        GenerateVideoMuteStateEvent(true);
    }
}

Utils::etMediaType CCallSession::ApplyVideoAnswer(Msg::CSignalRemoteConnectEvent* event,
                                                  const Utils::CMediaSession& before, etSessionState previous,
                                                  Utils::etMediaType mask)
{
    // The event must not be null, as it is read without a test. The session given as before is the
    // state ahead of this answer, which the media manager needs in order to see what has changed.
    Utils::CVideoConnection* video = m_MediaSession.GetVideoConnection();
    Utils::CVideoConnection* answered = event->GetVideoConnection();
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    // The new direction must be set first, because the branches below ask the connection whether
    // its media is active and would otherwise judge by the direction we offered.
    ProcessVideoAnswerState(video, answered, audio != nullptr ? audio->GetMediaState() : Utils::CMediaState());
    // The media type recorded for the call is what the mask falls back to. If none has been
    // recorded, audio is assumed.
    const Utils::etMediaType established = m_eMediaType != 0 ? m_eMediaType : Utils::MEDIA_TYPE_AUDIO;
    // When we are removing video the answer's own video state no longer matters: the connection is
    // disabled and audio is what remains.
    if (previous == eSS_REMOVING_VIDEO) {
        DisableVideoFromSession();
        mask = Utils::MEDIA_TYPE_AUDIO;
    } else if (video != nullptr && video->IsMediaActive()) {
        if (m_pMediaManager != nullptr) {
            // Three cases for active video: held by the far end, its streams end but the resources
            // are kept for the resume; present before, the running streams are updated; new, they
            // are started. The mask stays as the caller gave it.
            if (m_bHeldByFarEnd)
                m_pMediaManager->EndSession(m_MediaSession, true, Utils::MEDIA_TYPE_VIDEO);
            else if (before.GetVideoConnection() != nullptr)
                m_pMediaManager->UpdateMediaSession(before, m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
            else
                m_pMediaManager->StartSession(m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
        }
    } else if (answered != nullptr && answered->IsMediaQuadZeroInActive() && answered->GetRemoteAddress().GetPort() != 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: CCallSession:::ProcessRemoteConnectionEvent() detected remote hold for video media "
                       L"session.\n",
                       m_nSessionID);
        if (m_pMediaManager != nullptr)
            m_pMediaManager->UpdateMediaSession(before, m_MediaSession, Utils::MEDIA_TYPE_VIDEO);
        // The far end has accepted video but holds it with a zero address and a port other than 0.
        // A call that was ringing goes on as audio, while a request to add video still counts as
        // video.
        if (previous == eSS_RINGING || previous == eSS_ADDING_VIDEO) {
            mask = previous == eSS_RINGING ? Utils::MEDIA_TYPE_AUDIO : Utils::MEDIA_TYPE_VIDEO;
            if (IsPropertyInSession(L"isfocus")) {
                if (video != nullptr)
                    video->SetMediaUserStartMode(Utils::MEDIA_USER_START_MUTED);
            } else {
                // Outside a conference the flag is armed, as video has been agreed but is not
                // flowing yet. In a conference the start mode is set to muted instead.
                m_bActiveVideoConfirmationArmed = true;
            }
        } else {
            mask = established;
        }
    } else {
        mask = established;
        // The comparison is with video exactly. If that was the established type but no active
        // video came back, a resume arms the flag and waits, while any other exchange disables
        // video and continues with audio.
        if (mask == Utils::MEDIA_TYPE_VIDEO) {
            if (previous == eSS_UNHOLDING) {
                m_bActiveVideoConfirmationArmed = true;
            } else {
                DisableVideoFromSession();
                mask = Utils::MEDIA_TYPE_AUDIO;
            }
        }
    }
    // All the branches meet here, so the sending side is brought into line whether video was
    // started, updated, held or disabled.
    UpdateTxVideoState();
    return mask;
}

bool CCallSession::SetAudioWideBandCapabilities(bool wideBand)
{
    // A repeated request changes nothing. The wish is recorded before audio is looked for, so it
    // is remembered even while the session has no audio connection.
    if (wideBand == m_bWideBandAudio)
        return true;
    m_bWideBandAudio = wideBand;
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    if (audio == nullptr)
        return true;
    Utils::CMediaCapabilities& farEnd = audio->GetFarEndCapabilities();
    // This becomes the place of the first wideband format, with -1 for none. Place 0 is a valid
    // result, hence the tests for zero or more below.
    int wide = -1;
    for (unsigned int i = 0; i < farEnd.GetSize() && wide < 0; ++i)
        if (const Utils::CMediaFormat* format = farEnd.GetFormat(static_cast<int>(i));
            format != nullptr && Config::IsCodecWideBand(format->GetCodec()))
            wide = static_cast<int>(i);
    const bool g722 = IntParameter(Config::eEnableG722, 1) == 1;
    // The format goes if wideband is not wanted or G.722 is switched off, and is added only if
    // both allow it and none is listed, so repeated changes make no duplicates. RTP gives G.722
    // payload type 9 and a clock of 8000, although it samples at twice that rate.
    if ((!wideBand || !g722) && wide >= 0)
        farEnd.RemoveFormat(wide);
    else if (wideBand && g722 && wide < 0)
        farEnd.AddFormat(Utils::CAudioFormat(9, Utils::CODEC_G722_64, 8000, 1, 160, 1));
    ReserveMedia();
    return true;
}

int CCallSession::SetMediaForShuffle(CCallSession* linked)
{
    Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG, L"CALL[%d]: SetMediaForShuffle: Current state= %ls.\n",
                   m_nSessionID, m_State.GetetSessionStateString());
    if (linked == nullptr)
        return 1;
    // These record what the linked session could supply. One of the two is enough for a result of
    // 0; 1 means that there was nothing to pass on.
    bool audioTaken = false;
    bool videoTaken = false;
    Utils::CAudioConnection* theirAudio = linked->m_MediaSession.GetAudioConnection();
    Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection();
    // Audio is taken only if the linked far end has really sent its capabilities. The received
    // list is used because the ordinary far-end list is seeded with our own formats and is filled
    // even before an answer.
    if (theirAudio != nullptr && theirAudio->GetReceivedFarEndCapabilities().GetSize() > 0 && audio != nullptr) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: SetMediaForShuffle: Remote SessionID=%d Has Audio Caps.\n", m_nSessionID,
                       linked->GetSessionID());
        // The other party's formats and remote address become our local description. Our far end
        // is thereby told to send its media straight to that party and not to us.
        audio->GetLocalCapabilities() = theirAudio->GetReceivedFarEndCapabilities();
        audio->SetLocalAddress(theirAudio->GetRemoteAddress());
        audioTaken = true;
    }
    if (theirAudio != nullptr && audio != nullptr) {
        audio->SetActualTransport(theirAudio->GetProtocol());
        audio->SetMaxBitRate(theirAudio->GetMaxBitRate());
    }
    // Without capabilities from the linked side there is no audio we could describe on its behalf,
    // and keeping the connection would offer our own address in its place.
    if (!audioTaken)
        m_MediaSession.RemoveMediaConnection(Utils::MEDIA_TYPE_AUDIO);
    Utils::CVideoConnection* theirVideo = linked->m_MediaSession.GetVideoConnection();
    if (theirVideo != nullptr && theirVideo->GetFarEndCapabilities().GetSize() > 0) {
        Logger().Trace(kSessionLogCategory, Utils::eLOG_DEBUG,
                       L"CALL[%d]: SetMediaForShuffle: Remote SessionID=%d Has Video Caps.\n", m_nSessionID,
                       linked->GetSessionID());
        videoTaken = true;
        // A video connection that already exists is left as it is, and still counts as video
        // taken. Only a missing one is built from the linked party's formats, address, transport
        // and bit rate.
        if (m_MediaSession.GetVideoConnection() == nullptr) {
            // This object lives only to the end of the block, so nothing may rely on its address
            // after AddMediaConnection has returned.
            Utils::CVideoConnection video;
            video.GetLocalCapabilities() = theirVideo->GetFarEndCapabilities();
            video.SetLocalAddress(theirVideo->GetRemoteAddress());
            video.SetActualTransport(theirVideo->GetProtocol());
            video.SetMaxBitRate(theirVideo->GetMaxBitRate());
            m_MediaSession.AddMediaConnection(&video);
        }
    }
    return audioTaken || videoTaken ? 0 : 1;
}

void CCallSession::AddNewMediaToSession(Utils::etMediaType type, Utils::etMediaProtocol protocol, bool& added)
{
    // The flag is cleared first so that the early return for other types reports failure. Audio is
    // among those: it cannot be added to a session this way.
    added = false;
    Utils::CBaseMediaConnection* connection = nullptr;
    // One object of each kind is built and the switch points at the one needed. They end with the
    // method, so the session must not be left depending on their addresses.
    Utils::CVideoConnection video;
    Utils::CApplicationConnection application;
    Utils::CControlConnection control;
    switch (type) {
    case Utils::MEDIA_TYPE_VIDEO:
        connection = &video;
        break;
    case Utils::MEDIA_TYPE_APPLICATION:
        connection = &application;
        break;
    case Utils::MEDIA_TYPE_CONTROL:
        connection = &control;
        break;
    default:
        return;
    }
    connection->SetActualTransport(protocol);
    // The new stream uses the same local host as audio. Port 0 shows that no port has been
    // assigned to it yet; without audio the local address stays at its default.
    if (Utils::CAudioConnection* audio = m_MediaSession.GetAudioConnection())
        connection->SetLocalAddress(Utils::CTransportAddress(audio->GetLocalAddress().GetAddress().GetHostText(), 0));
    m_MediaSession.AddMediaConnection(connection);
    // Only video gets its capabilities from the media manager, and this has to follow the adding,
    // since the manager works on the session's connections.
    if (type == Utils::MEDIA_TYPE_VIDEO && m_pMediaManager != nullptr)
        m_pMediaManager->GetMediaCapabilities(m_MediaSession, false, Utils::MEDIA_TYPE_VIDEO);
    added = true;
}

// ---- tones and buffered digits ---------------------------------------------------------------------

int CCallSession::StartTonePlay(Media::etTone tone, bool repeat)
{
    // The result of PlayTone is passed on but not stored here. The caller must put it in
    // m_nToneId, or StopTonePlay will not find the tone; -1 fits that field's meaning of no tone.
    if (m_pMediaManager == nullptr)
        return -1;
    return m_pMediaManager->PlayTone(tone, repeat, Utils::MEDIA_TYPE_AUDIO);
}

void CCallSession::StopTonePlay()
{
    // Zero is a valid tone id. The field is reset even if there is no media manager, so calling
    // this again, or with no tone playing, does nothing.
    if (m_nToneId >= 0 && m_pMediaManager != nullptr)
        m_pMediaManager->StopPlay(static_cast<unsigned int>(m_nToneId), Utils::MEDIA_TYPE_AUDIO);
    m_nToneId = -1;
}

// ---- features of the call server that the call carries ----------------------------------------------

void CCallSession::UpdateFeatureState(Utils::CStringW state)
{
    if (!m_bGenerateEvents || m_pSessionObserver == nullptr)
        return;
    // A copy: the observer may change the call's properties while it is told.
    const CSessionPropertyList properties = m_PropertyList;
    for (unsigned int i = 0; i < properties.GetSize(); ++i) {
        const Utils::CStringW& name = properties[i].m_strName;
        // The same state is reported once for each matching property. A call carrying
        // whisper-page, mct and an unrelated property leads to two updates; one with none of the
        // three names leads to no update.
        if (name == L"whisper-page" || name == L"mct" || name == L"one-touch-recording")
            m_pSessionObserver->FeatureStateUpdate(*this, name, state);
    }
}

} // namespace Control
