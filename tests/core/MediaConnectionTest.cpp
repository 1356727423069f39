// Media state rules, connection predicates and copies, and the session's connection handling,
// bit-rate split and merge of the far end's media.

#include <gtest/gtest.h>

#include <memory>

#include "LogCapture.h"
#include "core/media/MediaConnection.h"
#include "core/media/MediaSession.h"
#include "core/media/MediaState.h"
#include "core/media/VideoFormat.h"

using namespace Utils;

namespace {

// These GoogleTest cases work upward from CMediaState alone, through a connection that holds one,
// to a CMediaSession that holds several connections. Many run as tables in which a row gives the
// input and the expected answers, so a new rule usually means a new row. The boolean passed to
// AddFormat picks the list: true adds to the far end's capabilities, which feed the transmit
// lookups, and false adds to the local ones, which feed the receive lookups. Where log text is
// part of the contract, a CaptureSink is attached through a LoggerScope before the calls under
// test, and cleared whenever setup has already logged.
constexpr etMediaState U = MEDIA_STATE_UNKNOWN;
constexpr etMediaState I = MEDIA_STATE_IDLE;
constexpr etMediaState A = MEDIA_STATE_ACTIVE;
constexpr etMediaState M = MEDIA_STATE_MUTED;

// Both directions are forced because the ordinary rules would not reach every pair: unknown to
// active is refused, and idle to muted stays idle. Each call also logs, so a test that counts
// lines has to clear its sink afterwards.
CMediaState StateOf(etMediaState tx, etMediaState rx)
{
    CMediaState state;
    state.SetTxState(tx, true);
    state.SetRxState(rx, true);
    return state;
}

// Only payload type and codec vary. The sample rate stays 8000 even for CODEC_CN_16000, which
// matters to the comfort noise lookups below.
CAudioFormat Audio(int pt, etCodecType codec) { return CAudioFormat(pt, codec, 8000, 50, 160, 1); }

} // namespace

// Each row runs once for transmit and once for receive, with the other direction parked at idle to
// show that it is not disturbed.
TEST(MediaStateTest, TransitionTable)
{
    struct Case {
        etMediaState from, to;
        bool forced;
        etMediaState result;
        // Separate from result, because a request can leave the state unchanged without being
        // refused.
        bool refused;
    };
    // Idle to muted unforced gives idle and still counts as a success. Unknown can be neither
    // entered nor left without force, while unknown to unknown passes. With force, the requested
    // state is taken as it is, so idle to muted does give muted.
    const Case cases[] = {
        {I, A, false, A, false}, {I, M, false, I, false}, {I, I, false, I, false},
        {A, I, false, I, false}, {A, M, false, M, false}, {A, A, false, A, false},
        {M, I, false, I, false}, {M, A, false, A, false}, {M, M, false, M, false},
        {U, A, false, U, true},  {U, I, false, U, true},  {U, M, false, U, true},
        {U, U, false, U, false}, {U, A, true, A, false},  {I, M, true, M, false},
        {A, U, false, A, true},  {M, U, false, M, true},  {A, U, true, U, false},
    };
    for (const Case& c : cases) {
        TestSupport::CaptureSink sink;
        // The scope is declared after the sink, so it is destroyed first and does not outlive the
        // sink it was given.
        TestSupport::LoggerScope scope(sink);
        for (int direction = 0; direction < 2; ++direction) {
            sink.Clear();
            CMediaState state = direction == 0 ? StateOf(c.from, I) : StateOf(I, c.from);
            // StateOf has just logged its own forced changes; without this clear the success count
            // below would include them.
            sink.Clear();
            etMediaState held = direction == 0 ? state.SetTxState(c.to, c.forced) : state.SetRxState(c.to, c.forced);
            EXPECT_EQ(held, c.result) << c.from << "->" << c.to << " forced " << c.forced;
            EXPECT_EQ(direction == 0 ? state.GetTxState() : state.GetRxState(), c.result);
            EXPECT_EQ(direction == 0 ? state.GetRxState() : state.GetTxState(), I) << "the other direction stays";
            // A refusal writes two lines, one with each wording, and no success line. An accepted
            // request writes the success line alone, even if the state did not move.
            EXPECT_EQ(sink.Count(L"Illegal State Transition"), c.refused ? 1 : 0);
            EXPECT_EQ(sink.Count(L"Invalid State Transition"), c.refused ? 1 : 0);
            EXPECT_EQ(sink.Count(L"State successfully changed"), c.refused ? 0 : 1);
        }
    }
}

// Pins the exact wording, including the forced flag as 0 or 1 and the state names.
TEST(MediaStateTest, RefusalAndSuccessLinesName)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CMediaState state = StateOf(U, U);
    sink.Clear();
    state.SetTxState(A, false);
    EXPECT_TRUE(sink.Contains(L"CMediaState::SetState(forced=0): Illegal State Transition from unknown to active\n"));
    EXPECT_TRUE(sink.Contains(L"CMediaState::SetTxState(forced=0): Invalid State Transition\n"));
    sink.Clear();
    // A value outside the named states is refused like any illegal move rather than stored.
    state.SetRxState(static_cast<etMediaState>(9), false);
    EXPECT_TRUE(sink.Contains(L"CMediaState::SetRxState(forced=0): Invalid State Transition\n"));
    sink.Clear();
    state.SetTxState(A, true);
    // The exact count shows that the setter adds no line of its own on success; the one line comes
    // from SetState.
    EXPECT_EQ(sink.Lines().size(), 1u);
    EXPECT_TRUE(sink.Contains(L"CMediaState::SetState(forced=1): State successfully changed from unknown to active\n"));

    EXPECT_EQ(std::wstring(StateOf(A, M).GetMediaStateString().GetBuffer()), L"Tx State: active, Rx State: muted\n");
    // A number without a name prints as unknown, so logging a bad value still yields text.
    EXPECT_EQ(std::wstring(CMediaState::GetetMediaStateString(static_cast<etMediaState>(7)).GetBuffer()), L"unknown");
}

TEST(MediaStateTest, CombinationsAndChanges)
{
    struct Case {
        etMediaState tx, rx;
        bool sendRecv, localSendOnly, localRecvOnly, inactive, idle, active;
    };
    // Both directions muted counts as inactive and yet as an active media state, because the
    // stream is still set up. In these rows only idle in both directions makes IsMediaStateActive
    // false.
    const Case cases[] = {
        {A, A, true, false, false, false, false, true},
        {A, M, false, true, false, false, false, true},
        {M, A, false, false, true, false, false, true},
        {M, M, false, false, false, true, false, true},
        {I, I, false, false, false, false, true, false},
        {I, A, false, false, false, false, false, true},
    };
    for (const Case& c : cases) {
        CMediaState s = StateOf(c.tx, c.rx);
        EXPECT_EQ(s.IsSendRecv(), c.sendRecv);
        EXPECT_EQ(s.IsLocalSendOnly(), c.localSendOnly);
        // The remote predicates mirror the local ones: if we only send, the far end only receives.
        // They therefore share a column.
        EXPECT_EQ(s.IsRemoteRecvOnly(), c.localSendOnly);
        EXPECT_EQ(s.IsLocalRecvOnly(), c.localRecvOnly);
        EXPECT_EQ(s.IsRemoteSendOnly(), c.localRecvOnly);
        EXPECT_EQ(s.IsInactive(), c.inactive);
        EXPECT_EQ(s.IsIdle(), c.idle);
        EXPECT_EQ(s.IsMediaStateActive(), c.active);
    }
    EXPECT_TRUE(StateOf(A, A).HasMediaStateChanged(StateOf(A, M)));
    EXPECT_FALSE(StateOf(A, M).HasMediaStateChanged(StateOf(A, M)));
}

// A direction is read from the side that states it, so the same value has opposite effects. From
// active/active, value 1 given as remote mutes transmit, and given as local mutes receive.
TEST(MediaConnectionTest, DirectionsMoveTheState)
{
    struct Case {
        CMediaState start;
        int direction;
        bool remote;
        etMediaState tx, rx;
    };
    // Directions switch only between active and muted here. Value 4 mutes both ways when the
    // stream is active, but an idle stream stays idle because idle to muted is not a move the
    // state makes without force. Values 3 and 5 bring a muted stream back to active in both
    // directions.
    const Case cases[] = {
        {StateOf(A, A), 1, true, M, A},  {StateOf(A, A), 2, true, A, M},  {StateOf(A, A), 6, true, A, A},
        {StateOf(A, A), 1, false, A, M}, {StateOf(A, A), 2, false, M, A}, {StateOf(A, A), 4, false, M, M},
        {StateOf(M, M), 3, false, A, A}, {StateOf(M, M), 5, true, A, A},  {StateOf(I, I), 4, true, I, I},
        {StateOf(I, I), 0, false, I, I},
    };
    for (const Case& c : cases) {
        CAudioConnection connection;
        connection.SetMediaState(c.start);
        if (c.remote)
            connection.SetRemoteMediaState(static_cast<etMediaDirection>(c.direction), false);
        else
            connection.SetMediaState(static_cast<etMediaDirection>(c.direction), false);
        EXPECT_EQ(connection.GetMediaState().GetTxState(), c.tx) << c.direction << (c.remote ? " remote" : " local");
        EXPECT_EQ(connection.GetMediaState().GetRxState(), c.rx) << c.direction << (c.remote ? " remote" : " local");
    }
}

// The mute flag and the transmit state are separate: the flag is remembered even though an idle
// stream has nothing to mute.
TEST(MediaConnectionTest, MutingAnIdleStreamLeavesItIdle)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CAudioConnection connection;
    connection.SetMuteState(true);
    EXPECT_TRUE(connection.IsMuted());
    EXPECT_EQ(connection.GetMediaState().GetTxState(), I);
    // The request for muted ends as idle to idle and is logged as a success, in line with the
    // transition table.
    EXPECT_TRUE(sink.Contains(L"State successfully changed from idle to idle"));
    connection.GetMediaState();
    CMediaState state = connection.GetMediaState();
    // The argument does not switch send-receive off, as both directions end up active. The change
    // is made on a local copy, so it reaches the connection only through the SetMediaState call
    // that follows.
    state.SetSendRecv(false);
    connection.SetMediaState(state);
    EXPECT_TRUE(connection.GetMediaState().IsSendRecv());
    connection.SetMediaUserStartMode(MEDIA_USER_START_MUTED);
    EXPECT_TRUE(connection.IsUserMuted());
}

// These predicates combine state, addresses and ports in different ways, so none can be derived by
// negating another.
TEST(MediaConnectionTest, Predicates)
{
    struct Case {
        CMediaState state;
        const wchar_t* remote;
        unsigned short remotePort;
        const wchar_t* local;
        unsigned short localPort;
        bool valid, active, inActive, quadZero, disabled;
    };
    const Case cases[] = {
        {StateOf(A, A), L"", 5004, L"10.0.0.1", 4000, false, true, true, false, false},
        {StateOf(A, A), L"0.0.0.0", 5004, L"10.0.0.1", 4000, false, false, true, false, false},
        {StateOf(A, A), L"10.0.0.2", 5004, L"10.0.0.1", 4000, true, true, false, false, false},
        {StateOf(A, A), L"10.0.0.2", 0, L"10.0.0.1", 4000, true, false, false, false, true},
        {StateOf(I, I), L"10.0.0.2", 5004, L"10.0.0.1", 4000, true, false, true, false, false},
        {StateOf(M, M), L"0.0.0.0", 5004, L"10.0.0.1", 4000, false, false, true, true, false},
        {StateOf(M, M), L"10.0.0.2", 5004, L"10.0.0.1", 0, true, true, true, false, true},
        {StateOf(A, M), L"pbx.example", 5004, L"0.0.0.0", 4000, false, true, false, false, false},
    };
    for (const Case& c : cases) {
        CVideoConnection connection;
        connection.SetMediaState(c.state);
        connection.SetRemoteAddress(CTransportAddress(CStringW(c.remote), c.remotePort));
        // For the empty row, the address is replaced by a default one on which only the port was
        // set, so the host part is truly unset.
        if (c.remote[0] == 0) {
            CTransportAddress portOnly;
            portOnly.SetPort(c.remotePort);
            connection.SetRemoteAddress(portOnly);
        }
        connection.SetLocalAddress(CTransportAddress(CStringW(c.local), c.localPort));
        std::wstring label = c.remote;
        EXPECT_EQ(connection.IsValid(), c.valid) << label.size();
        EXPECT_EQ(connection.IsMediaActive(), c.active) << label.size();
        EXPECT_EQ(connection.IsMediaInActive(), c.inActive) << label.size();
        EXPECT_EQ(connection.IsMediaQuadZeroInActive(), c.quadZero) << label.size();
        EXPECT_EQ(connection.IsConnectionDisabled(), c.disabled) << label.size();
    }
}

TEST(MediaConnectionTest, SrtpCapNegAndDisable)
{
    CAudioConnection audio;
    EXPECT_EQ(audio.GetProtocol(), MEDIA_PROTOCOL_RTP_AVP);
    // One call changes three things: the protocol, the far end's capabilities and the local ones.
    // The received far-end capabilities stay as they were, since they record what the other side
    // sent.
    EXPECT_TRUE(audio.EnableSRTP(true));
    EXPECT_EQ(audio.GetProtocol(), MEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_TRUE(audio.GetFarEndCapabilities().IsSRTPEnabled());
    EXPECT_TRUE(audio.GetLocalCapabilities().IsSRTPEnabled());
    EXPECT_FALSE(audio.GetReceivedFarEndCapabilities().IsSRTPEnabled());
    audio.EnableSRTP(false);
    EXPECT_EQ(audio.GetProtocol(), MEDIA_PROTOCOL_RTP_AVP);

    CApplicationConnection application;
    // An application connection ignores the request, so both its protocol and its capabilities
    // stay plain.
    application.EnableSRTP(true);
    EXPECT_EQ(application.GetProtocol(), MEDIA_PROTOCOL_RTP_AVP);
    EXPECT_FALSE(application.GetLocalCapabilities().IsSRTPEnabled());

    audio.SetCapNeg(true);
    EXPECT_TRUE(audio.GetFarEndCapabilities().IsCapNegEnabled());
    // The configuration is stored with the far end's capabilities, which is where the count is
    // read back.
    audio.AddSRTPCapCfg(CCapabilityCfg());
    EXPECT_EQ(audio.GetFarEndCapabilities().GetSRTPCapCfgs().GetSize(), 1u);

    audio.AddFormat(Audio(0, CODEC_G711U_64), true);
    audio.SetMaxBitRate(64);
    audio.SetMediaState(StateOf(A, A));
    // Disabling empties both capability lists, resets the bit rate to -1, meaning no limit set,
    // and returns the state to idle from active.
    audio.DisableConnection();
    EXPECT_EQ(audio.GetFarEndCapabilities().GetSize(), 0u);
    EXPECT_EQ(audio.GetLocalCapabilities().GetSize(), 0u);
    EXPECT_EQ(audio.GetMaxBitRate(), -1);
    EXPECT_TRUE(audio.GetMediaState().IsIdle());

    CVideoConnection video;
    // Video differs from audio here: it keeps one local H.261 format, payload type 31, instead of
    // an empty list.
    video.DisableConnection();
    ASSERT_EQ(video.GetLocalCapabilities().GetSize(), 1u);
    const CMediaFormat* h261 = video.GetLocalCapabilities().GetFormat(0);
    // typeid on the dereferenced pointer gives the dynamic type, so this fails if the format were
    // stored as a plain CMediaFormat.
    EXPECT_EQ(typeid(*h261), typeid(CH261Format));
    EXPECT_EQ(h261->GetPayloadType(), 31);
    EXPECT_TRUE(*h261 == CH261Format());
    // Repeating the call must not pile up formats; the list is rebuilt to the same single entry.
    video.DisableConnection();
    EXPECT_EQ(video.GetLocalCapabilities().GetSize(), 1u);
}

// The far-end list deliberately starts with DTMF and comfort noise. The transmit lookup has to
// step over payload types 101 and 13 and return 8, the first voice format, not the later 0.
TEST(MediaConnectionTest, AudioFormatLookups)
{
    CAudioConnection audio;
    audio.AddFormat(Audio(101, CODEC_DTMF), true);
    audio.AddFormat(Audio(13, CODEC_CN_8000), true);
    audio.AddFormat(Audio(8, CODEC_G711A_64), true);
    audio.AddFormat(Audio(0, CODEC_G711U_64), true);
    // Built as a plain CMediaFormat, not a CAudioFormat. It is the first local voice format, so
    // the receive lookup ends in null instead of moving on to the G.711 entry behind it.
    audio.AddFormat(CMediaFormat(9, CODEC_G722_64), false);
    audio.AddFormat(Audio(0, CODEC_G711U_64), false);
    audio.AddFormat(Audio(98, CODEC_CN_16000), false);

    ASSERT_NE(audio.GetTxAudioFormat(), nullptr);
    EXPECT_EQ(audio.GetTxAudioFormat()->GetCodec(), CODEC_G711A_64);
    EXPECT_EQ(audio.GetRxAudioFormat(), nullptr) << "the first voice format is no audio format";
    ASSERT_NE(audio.GetTxDTMFFormat(), nullptr);
    EXPECT_EQ(audio.GetTxDTMFFormat()->GetPayloadType(), 101);
    EXPECT_EQ(audio.GetRxDTMFFormat(), nullptr);
    ASSERT_NE(audio.GetComfortNoiseInfo(8000, true), nullptr);
    EXPECT_EQ(audio.GetComfortNoiseInfo(8000, true)->GetPayloadType(), 13);
    EXPECT_EQ(audio.GetComfortNoiseInfo(8000, false), nullptr);
    // This entry was built with a sample rate of 8000, yet it is found for 16000 and not for 8000.
    // The match therefore goes by the codec, not by the rate field.
    ASSERT_NE(audio.GetComfortNoiseInfo(16000, false), nullptr);
    EXPECT_EQ(audio.GetComfortNoiseInfo(48000, true), nullptr);

    audio.SetChannelID(3);
    // A negative id such as -2 is ignored and the earlier channel stays.
    audio.SetChannelID(-2);
    EXPECT_EQ(audio.GetChannelID(), 3);
}

// Channel and started flag belong to one running stream, so a copy must not claim them, while mute
// flag, limits, addresses, formats and state travel along.
TEST(MediaConnectionTest, CopiesAreDeepAndLeaveChannelAndStartedBehind)
{
    CAudioConnection audio;
    audio.SetChannelID(5);
    audio.SetMediaStarted(true);
    audio.SetMuteState(true);
    audio.SetMaxBitRate(80);
    audio.SetRemoteAddress(CTransportAddress(CStringW(L"10.0.0.2:5004")));
    audio.AddFormat(Audio(0, CODEC_G711U_64), false);
    audio.AddFormat(Audio(8, CODEC_G711A_64), true);
    audio.SetMediaState(StateOf(A, M));

    // Clone hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<CBaseMediaConnection> clone(audio.Clone());
    auto* copy = dynamic_cast<CAudioConnection*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetChannelID(), -1);
    EXPECT_FALSE(copy->HasMediaStarted());
    EXPECT_TRUE(copy->IsMuted());
    EXPECT_EQ(copy->GetMaxBitRate(), 80);
    EXPECT_TRUE(copy->GetRemoteAddress() == audio.GetRemoteAddress());
    EXPECT_TRUE(copy->GetLocalCapabilities() == audio.GetLocalCapabilities());
    EXPECT_TRUE(copy->GetMediaState().IsLocalSendOnly());

    // Edits the clone's format and empties its far-end list; if the lists shared format objects,
    // the source checks below would see payload type 96.
    copy->GetLocalCapabilities().GetFormat(0)->SetPayloadType(96);
    copy->GetFarEndCapabilities().RemoveAllFormats();
    EXPECT_EQ(audio.GetLocalCapabilities().GetFormat(0)->GetPayloadType(), 0);
    EXPECT_EQ(audio.GetFarEndCapabilities().GetSize(), 1u);

    CAudioConnection target;
    target.SetChannelID(9);
    target.SetMediaStarted(true);
    // A clone starts with channel -1 and not started, but an assignment target keeps its own
    // values, here 9 and true.
    target = audio;
    EXPECT_EQ(target.GetChannelID(), 9) << "assignment leaves the channel alone";
    EXPECT_TRUE(target.HasMediaStarted()) << "and the started flag";
}

TEST(MediaSessionTest, ConstructionAndLookups)
{
    struct Case {
        int type;
        bool audio, video;
    };
    // The type works as a bit mask: 1 gives audio, 2 video and 3 both. Types 4 and 0 create no
    // connection at all, yet the session still starts with a bit rate of 64.
    const Case cases[] = {{1, true, false}, {2, false, true}, {3, true, true}, {4, false, false}, {0, false, false}};
    for (const Case& c : cases) {
        CMediaSession session(static_cast<etMediaType>(c.type));
        EXPECT_EQ(session.GetAudioConnection() != nullptr, c.audio) << c.type;
        EXPECT_EQ(session.GetVideoConnection() != nullptr, c.video) << c.type;
        EXPECT_EQ(session.GetMediaConnections().GetSize(), (c.audio ? 1u : 0u) + (c.video ? 1u : 0u));
        EXPECT_EQ(session.GetMaxBitRate(), 64);
        EXPECT_EQ(session.GetMediaResourceId(), -1);
    }
    CMediaSession session(MEDIA_TYPE_AUDIO_VIDEO);
    EXPECT_EQ(session.FindConnectionIndex(MEDIA_TYPE_VIDEO), 1);
    session.EnableSRTP(true, MEDIA_TYPE_VIDEO);
    // With a protocol given, both type and protocol must match; video has moved to SAVP, so the
    // AVP search returns -1.
    EXPECT_EQ(session.FindConnectionIndex(MEDIA_TYPE_VIDEO, MEDIA_PROTOCOL_RTP_AVP), -1);
    EXPECT_EQ(session.FindConnectionIndex(MEDIA_TYPE_VIDEO, MEDIA_PROTOCOL_RTP_SAVP), 1);
    EXPECT_EQ(session.GetAudioConnection()->GetProtocol(), MEDIA_PROTOCOL_RTP_AVP);
    session.EnableSRTP(true, MEDIA_TYPE_AUDIO_VIDEO);
    EXPECT_EQ(session.GetAudioConnection()->GetProtocol(), MEDIA_PROTOCOL_RTP_SAVP);

    CTransportAddress address(CStringW(L"10.0.0.9:6000"));
    // The boolean selects the local address when true and the remote one when false; the type mask
    // limits which connections are touched.
    session.SetAddress(address, true, MEDIA_TYPE_AUDIO);
    EXPECT_TRUE(session.GetAudioConnection()->GetLocalAddress() == address);
    EXPECT_EQ(session.GetVideoConnection()->GetLocalAddress().GetPort(), 0);
    session.SetAddress(address, false, MEDIA_TYPE_AUDIO_VIDEO);
    EXPECT_TRUE(session.GetVideoConnection()->GetRemoteAddress() == address);

    CApplicationConnection application;
    session.AddMediaConnection(&application);
    EXPECT_NE(session.GetApplicationConnection(), nullptr);
    // The session stores a copy, so the caller keeps ownership of the object passed in, which may
    // live on the stack.
    EXPECT_NE(session.GetApplicationConnection(), &application);
    EXPECT_EQ(session.GetControlConnection(), nullptr);
}

TEST(MediaSessionTest, RemovingConnections)
{
    CMediaSession session(MEDIA_TYPE_AUDIO_VIDEO);
    CAudioConnection stranger;
    // RemoveMediaConnection takes the pointer by reference. It is set to null only when the
    // connection was found in this session, so a failed call leaves it usable.
    CBaseMediaConnection* pointer = &stranger;
    EXPECT_FALSE(session.RemoveMediaConnection(pointer));
    EXPECT_EQ(pointer, &stranger);
    EXPECT_EQ(session.GetMediaConnections().GetSize(), 2u);
    CBaseMediaConnection* null = nullptr;
    EXPECT_FALSE(session.RemoveMediaConnection(null));

    CBaseMediaConnection* held = session.GetAudioConnection();
    EXPECT_TRUE(session.RemoveMediaConnection(held));
    EXPECT_EQ(held, nullptr);
    EXPECT_EQ(session.GetAudioConnection(), nullptr);

    // The session now holds two video connections. Removal by type takes out both, which is why
    // the count drops to 0.
    CVideoConnection extra;
    session.AddMediaConnection(&extra);
    EXPECT_TRUE(session.RemoveMediaConnection(MEDIA_TYPE_VIDEO));
    EXPECT_EQ(session.GetMediaConnections().GetSize(), 0u);

    CMediaSession replace(MEDIA_TYPE_AUDIO);
    CAudioConnection fresh;
    fresh.SetMaxBitRate(32);
    // Replaces the existing audio connection instead of adding a second one.
    replace.SetAudioConnection(fresh);
    ASSERT_EQ(replace.GetMediaConnections().GetSize(), 1u);
    EXPECT_EQ(replace.GetAudioConnection()->GetMaxBitRate(), 32);

    replace.GetAudioConnection()->AddFormat(Audio(0, CODEC_G711U_64), false);
    // Clearing keeps the connection in the session and empties it, unlike removing.
    replace.ClearMediaConnection(MEDIA_TYPE_AUDIO);
    EXPECT_EQ(replace.GetAudioConnection()->GetLocalCapabilities().GetSize(), 0u);
}

TEST(MediaSessionTest, BitRateSplitTable)
{
    struct Case {
        int type;
        int32_t total, audio, video;
        int32_t audioLimit, videoLimit, session;
    };
    // Audio is served first and video gets what is left, up to its own limit: 256 minus 64 leaves
    // 192 of the 512 asked for. A total of -1 falls back to 64, which caps audio at 64 and leaves
    // 0 for video. A video request of 0 or -1 sets the video limit to -1 and lowers the session to
    // the audio share, 64, or to 0 without audio.
    const Case cases[] = {
        {3, -1, 80, 512, 64, 0, 64},     {3, 768, 64, 512, 64, 512, 768}, {3, 768, 64, 0, 64, -1, 64},
        {3, 256, 64, 512, 64, 192, 256}, {3, 256, -1, -1, 64, -1, 64},    {1, 768, 900, 512, 768, -1, 768},
        {2, 768, 64, 512, -1, 512, 768}, {2, 768, 64, 0, -1, -1, 0},
    };
    for (const Case& c : cases) {
        CMediaSession session(static_cast<etMediaType>(c.type));
        session.InitializeMaxBitRateValues(c.total, c.audio, c.video);
        // A connection the session lacks is not checked, so its column in the row is only a
        // filler.
        if (session.GetAudioConnection() != nullptr) {
            EXPECT_EQ(session.GetAudioConnection()->GetMaxBitRate(), c.audioLimit) << c.total << "/" << c.audio;
        }
        if (session.GetVideoConnection() != nullptr) {
            EXPECT_EQ(session.GetVideoConnection()->GetMaxBitRate(), c.videoLimit) << c.total << "/" << c.video;
        }
        EXPECT_EQ(session.GetMaxBitRate(), c.session) << c.type << ": " << c.total << "/" << c.audio << "/" << c.video;
    }
}

TEST(MediaSessionTest, ReceivedMediaInformation)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);

    CAudioConnection farAudio;
    farAudio.AddFormat(Audio(8, CODEC_G711A_64), true);
    farAudio.SetRemoteAddress(CTransportAddress(CStringW(L"10.0.0.2:5004")));
    // After the merge, the session's own connection reports this transport as its protocol.
    farAudio.SetActualTransport(MEDIA_PROTOCOL_RTP_SAVP);
    CVideoConnection farVideo;
    CH264Format h264(Msg::H264_LEVEL_3_0);
    farVideo.AddFormat(h264, true);
    CApplicationConnection farApplication;

    CArray<CBaseMediaConnection*> received;
    // The array holds plain pointers to objects on the stack, so the session may read them but
    // must not delete them.
    received.Add(&farVideo);
    CMediaSession audioOnly(MEDIA_TYPE_AUDIO);
    audioOnly.SetMediaResourceId(7);
    // Video offered to a session without a video connection is logged and dropped, and does not
    // appear in the returned mask.
    EXPECT_EQ(audioOnly.SetReceivedMediaInformation(received), MEDIA_TYPE_NONE);
    EXPECT_TRUE(sink.Contains(L"CALL[7]: CMediaSession::SetReceivedMediaInformation(): Processing Remote Video "
                              L"Capabilities, when local VideoConnection has not been initialized\n"));

    received.RemoveAll();
    received.Add(&farAudio);
    received.Add(&farApplication);
    audioOnly.GetAudioConnection()->AddFormat(Audio(0, CODEC_G711U_64), false);
    EXPECT_EQ(audioOnly.SetReceivedMediaInformation(received), MEDIA_TYPE_AUDIO | MEDIA_TYPE_APPLICATION);
    CAudioConnection* own = audioOnly.GetAudioConnection();
    EXPECT_TRUE(own->GetFarEndCapabilities() == farAudio.GetFarEndCapabilities());
    // The far end's list lands in two places, the working far-end capabilities and the record of
    // what was received.
    EXPECT_TRUE(own->GetReceivedFarEndCapabilities() == farAudio.GetFarEndCapabilities());
    EXPECT_EQ(own->GetLocalCapabilities().GetSize(), 1u) << "local formats stay";
    EXPECT_TRUE(own->GetRemoteAddress() == farAudio.GetRemoteAddress());
    EXPECT_EQ(own->GetProtocol(), MEDIA_PROTOCOL_RTP_SAVP);
    EXPECT_EQ(audioOnly.GetApplicationConnection(), nullptr) << "application media is only reported";
    EXPECT_TRUE(sink.Contains(L"Media connection info=\n{\n"));
    EXPECT_TRUE(sink.Contains(L"\tremote address= 10.0.0.2:5004.\n"));
    EXPECT_TRUE(sink.Contains(L"\tTransmit audio formats= {\n"));

    // The far end's objects stay theirs.
    farAudio.GetFarEndCapabilities().RemoveAllFormats();
    EXPECT_EQ(own->GetFarEndCapabilities().GetSize(), 1u);

    CMediaSession videoOnly(MEDIA_TYPE_VIDEO);
    received.RemoveAll();
    received.Add(&farAudio);
    received.Add(&farVideo);
    // Missing audio is treated differently from missing video: the session creates a connection
    // for it and reports both types.
    EXPECT_EQ(videoOnly.SetReceivedMediaInformation(received), MEDIA_TYPE_AUDIO_VIDEO);
    ASSERT_NE(videoOnly.GetAudioConnection(), nullptr) << "an audio stream the session lacked is added";
    EXPECT_NE(videoOnly.GetAudioConnection(), &farAudio);
    EXPECT_EQ(videoOnly.GetVideoConnection()->GetFarEndCapabilities().GetSize(), 1u);
}

TEST(MediaSessionTest, CopiesAreDeepAndKeepTheTargetsFlags)
{
    CMediaSession source(MEDIA_TYPE_AUDIO_VIDEO);
    source.SetMediaResourceId(4);
    source.SetCallId(12);
    source.SetMaxBitRate(768);
    source.SetAuxValue1(1);
    source.SetAuxValue2(2);
    source.SetAuxFlag(true);
    // This flag and the preserved-call flag describe the source call only; neither assignment nor
    // the copy constructor carries them over.
    source.SetRemoteConference(true);
    source.SetPreservedCall(true);
    source.GetAudioConnection()->SetChannelID(3);
    source.GetAudioConnection()->AddFormat(Audio(0, CODEC_G711U_64), false);
    CControlConnection control;
    source.AddMediaConnection(&control);

    CMediaSession target(MEDIA_TYPE_NONE);
    target = source;
    EXPECT_EQ(target.GetMediaResourceId(), 4);
    EXPECT_EQ(target.GetCallId(), 12);
    EXPECT_EQ(target.GetMaxBitRate(), 768);
    EXPECT_EQ(target.GetAuxValue1(), 1);
    EXPECT_EQ(target.GetAuxValue2(), 2);
    EXPECT_TRUE(target.GetAuxFlag());
    EXPECT_FALSE(target.IsRemoteConference());
    EXPECT_FALSE(target.IsPreservedCall());
    ASSERT_EQ(target.GetMediaConnections().GetSize(), 3u);
    EXPECT_NE(target.GetControlConnection(), nullptr);
    // The connections are copied under the same rule as a cloned connection, so channel 3 is not
    // taken along.
    EXPECT_EQ(target.GetAudioConnection()->GetChannelID(), -1);
    EXPECT_NE(target.GetAudioConnection(), source.GetAudioConnection());

    target.GetAudioConnection()->GetLocalCapabilities().GetFormat(0)->SetPayloadType(99);
    EXPECT_EQ(source.GetAudioConnection()->GetLocalCapabilities().GetFormat(0)->GetPayloadType(), 0);

    CMediaSession copy(source);
    EXPECT_EQ(copy.GetMediaConnections().GetSize(), 3u);
    EXPECT_FALSE(copy.IsRemoteConference());
    // Self-assignment must keep all three connections; releasing the target's list before reading
    // the source would lose them.
    copy = copy;
    EXPECT_EQ(copy.GetMediaConnections().GetSize(), 3u);
}

TEST(MediaSessionTest, CapabilityLogs)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CMediaSession session(MEDIA_TYPE_AUDIO_VIDEO);
    session.SetMediaResourceId(3);
    CAudioConnection* audio = session.GetAudioConnection();
    audio->AddFormat(Audio(0, CODEC_G711U_64), false);
    audio->AddFormat(Audio(8, CODEC_G711A_64), true);
    audio->SetRemoteAddress(CTransportAddress(CStringW(L"10.0.0.2:5004")));
    CVideoConnection* video = session.GetVideoConnection();
    video->AddFormat(CH261Format(), false);
    video->AddFormat(CH261Format(), true);
    video->SetRemoteAddress(CTransportAddress(CStringW(L"10.0.0.2:5006")));
    // The selected video line prints the state, so it has to be active for the last check to
    // match.
    video->SetMediaState(StateOf(A, A));

    session.LogLocalCapabilities(6);
    EXPECT_TRUE(sink.Contains(L"CAL - [3] Local Audio Codecs:\n"));
    EXPECT_TRUE(sink.Contains(L"CAL - \t[0] Audio - PCMU"));
    EXPECT_TRUE(sink.Contains(L"CAL - [3] Local Video Codecs:\n"));
    session.LogRemoteCapabilities(6);
    EXPECT_TRUE(sink.Contains(L"CAL - [3] Far End Audio Codecs:\n"));
    EXPECT_TRUE(sink.Contains(L"CAL - \t[0] Audio - PCMA"));
    session.LogSelectedCapabilities(6);
    // The transmit line is built from the far end's format, PCMA with payload type 8, not from the
    // local PCMU. The destination is printed without its port.
    EXPECT_TRUE(sink.Contains(L"CAL -   Audio Transmit: Audio - PCMA, Codec ID: 2, Max Bitrate: 64Kbps, Payload Type: "
                              L"8, Sample Rate: 8000 to 10.0.0.2\n"));
    EXPECT_TRUE(sink.Contains(L"CAL -   Video Transmit: H.261"));
    EXPECT_TRUE(sink.Contains(L" active to 10.0.0.2\n"));
}

// Runs the logging calls of connection and session with a real key loaded, then searches all
// captured output.
TEST(MediaConnectionTest, LogsNeverCarryKeyMaterial)
{
    TestSupport::CaptureSink sink;
    TestSupport::LoggerScope scope(sink);
    CCryptoParam crypto;
    // An SDP crypto value: tag, suite, then the key after the inline prefix. Parsing must succeed,
    // or the test would pass with no key present to leak.
    ASSERT_TRUE(crypto.ParseAttributeValue(
        "1 AES_CM_128_HMAC_SHA1_80 inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR|2^20|1:32"));
    CCapabilityCfg cfg;
    cfg.SetMediaProtocol(MEDIA_PROTOCOL_RTP_SAVP);
    cfg.AddCryptoParam(crypto);
    CMediaSession session(MEDIA_TYPE_AUDIO_VIDEO);
    CAudioConnection* audio = session.GetAudioConnection();
    audio->AddSRTPCapCfg(cfg);
    audio->EnableSRTP(true);
    audio->AddFormat(Audio(0, CODEC_G711U_64), true);
    audio->AddFormat(Audio(0, CODEC_G711U_64), false);
    audio->Log();
    session.GetVideoConnection()->Log();
    session.LogLocalCapabilities(6);
    session.LogRemoteCapabilities(6);
    session.LogSelectedCapabilities(6);
    CArray<CBaseMediaConnection*> received;
    // The session's own audio connection is fed back as received media, so the merge also logs a
    // connection that carries the crypto configuration.
    received.Add(audio);
    session.SetReceivedMediaInformation(received);
    // Guards against an empty pass: without captured lines, the two searches below would prove
    // nothing.
    EXPECT_FALSE(sink.Lines().empty());
    EXPECT_FALSE(sink.Contains(L"PS1uQCVe"));
    EXPECT_FALSE(sink.Contains(L"inline:"));
}
