// Hand-written documents of the audio, media and video messages, read as a receiver reads them
// and written back: element names and order, the defaults of what a document leaves out, the
// list forms, optional elements, and the number forms of this catalogue.

#include <gtest/gtest.h>

#include "CatalogueWalk.h"
#include "message/catalogue/Media.h"

namespace {

using CatalogueWalk::Children;
using CatalogueWalk::DocumentCase;
using CatalogueWalk::ExpectWrittenAfterReading;

#define MEDIA_REQ L"clientId=0|requestId=0|targetId=-2|"
#define MEDIA_RESP L"clientId=0|requestId=0|statusCode=0|reason=|"
#define DEVICE(name, uid) L"device{type=|name=" name L"|deviceUId=" uid L"|state=false|selected=false}"

TEST(CatalogueMediaTest, ButtonsVolumeAndDeviceDocuments)
{
    const DocumentCase cases[] = {
        // Repeated enumeration names, in order, directly under the root; a name not in the list
        // reads as -1 and writes an empty element.
        {L"<PressButtonRequest><clientId>4</clientId><requestId>5</requestId><button>up</button>"
         L"<button>down</button><button>select</button><button>Up</button></PressButtonRequest>",
         L"clientId=4|requestId=5|targetId=-2|button=up|button=down|button=select|button="},
        {L"<ButtonPressedEvent/>", L"button="},
        // Wrapped device lists: only "device" children count; the optional flag is set by its
        // element even when it holds false.
        {L"<GetAudioDevicesResponse><playbackList><device><name>Spk</name><deviceUId>u1</deviceUId>"
         L"</device><speaker><name>x</name></speaker></playbackList>"
         L"<enableRingerDevice>false</enableRingerDevice></GetAudioDevicesResponse>",
         MEDIA_RESP L"playbackList{" DEVICE(L"Spk", L"u1") L"}|ringerList=|microphoneList=|enableRingerDevice=false"},
        {L"<GetAudioDevicesResponse/>", MEDIA_RESP L"playbackList=|ringerList=|microphoneList="},
        // "phone" stays when the document has no requestorName.
        {L"<SetVolumeRequest><deviceType>ringer</deviceType><volume>40</volume></SetVolumeRequest>",
         MEDIA_REQ L"requestorName=phone|deviceType=ringer|deviceName=|volume=40"},
        {L"<ScalePlaybackVolumeRequest><volume>0.5</volume></ScalePlaybackVolumeRequest>", MEDIA_REQ L"volume=0.500000"},
        {L"<ScalePlaybackVolumeRequest><volume/></ScalePlaybackVolumeRequest>", MEDIA_REQ L"volume=0.000000"},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueMediaTest, AudioEventsFilesAndRingToneDocuments)
{
    const DocumentCase cases[] = {
        // A second wrapper appends to the first; foreign children are skipped.
        {L"<DefaultOutputAudioDeviceChangedEvent><playbackList><device><name>a</name></device></playbackList>"
         L"<playbackList><x/><device><name>b</name></device></playbackList></DefaultOutputAudioDeviceChangedEvent>",
         L"playbackList{" DEVICE(L"a", L"") L"|" DEVICE(L"b", L"") L"}|ringerList=|microphoneList="},
        // An optional element sets its flag even holding -1; unset ones are not written.
        {L"<VoIPStatisticsEvent><conferenceId>-1</conferenceId></VoIPStatisticsEvent>",
         L"conferenceId=-1|discardedPackets=-1|droppedPackets=-1|jitterBuffer=-1|receiveDelay=-1|direction=|"
         L"silenceSuppressionApplied=false|validData=false|codecName=|packetLoss=-1|packetizationDelay=-1"},
        {L"<BackgroundNoiseTestEndedEvent/>", L"statusCode=-1|reason="},
        {L"<ReceiveClarityTestEndedEvent><receiveClarity>3</receiveClarity></ReceiveClarityTestEndedEvent>",
         L"statusCode=-1|reason=|receiveClarity=3"},
        // "Priority" is matched in its own case; a lower-case element is ignored.
        {L"<AudioPushStatusEvent><priority>3</priority><Priority>4</Priority><status>nope</status></AudioPushStatusEvent>",
         L"clientId=-1|requestId=-1|status=|isTransmit=false|information=|Priority=4"},
        // The nested ring tone is always written; the largest unsigned value survives.
        {L"<XmlRingToneParsedEvent><index>4294967295</index></XmlRingToneParsedEvent>",
         L"ringTone{name=|waveType=0|activeFrequency=0|loopCount=0|timeout=0|noOfNotes=0}|index=4294967295"},
        {L"<RingTone><freq>1</freq><freq>2</freq><freq>3</freq><amplitude>7</amplitude><amplitude>8</amplitude>"
         L"<noOfNotes>5</noOfNotes><notes><PulseTime>9</PulseTime></notes><notes/><note><PulseTime>1</PulseTime></note>"
         L"</RingTone>",
         L"name=|waveType=0|activeFrequency=0|freq=1|freq=2|freq=3|amplitude=7|amplitude=8|loopCount=0|timeout=0|"
         L"noOfNotes=5|notes{PulseType=0|PulseNextState=0|PulseFreqMask=0|PulseTime=9}|"
         L"notes{PulseType=0|PulseNextState=0|PulseFreqMask=0|PulseTime=0}"},
        {L"<DeviceStatus><name>n</name><deviceUId>u</deviceUId></DeviceStatus>",
         L"type=|name=n|deviceUId=u|state=false|selected=false"},
        {L"<DeviceStatus><volume>0</volume><Name>n</Name></DeviceStatus>",
         L"type=|name=|deviceUId=|state=false|selected=false|volume=0"},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueMediaTest, MetricSessionVideoAndToneDocuments)
{
    const DocumentCase cases[] = {
        {L"<AudioMediaMetrics/>", L"echoCancellation=|echoReturnLoss=-1|playRecordRate=-1"},
        {L"<AudioRealTimeMediaMetrics><localVAD>true</localVAD></AudioRealTimeMediaMetrics>", L"localVAD=true"},
        {L"<SpecificVideoRxTxMetrics/>",
         L"targetFrameRate=-1|actualFrameRate=-1|fastUpdateCount=-1|octetCount=-1|resolutionWidth=0|resolutionHeight=0"},
        {L"<MuteMediaRequest><video>true</video></MuteMediaRequest>", MEDIA_REQ L"video=true"},
        {L"<VideoWindow><zOrder>2</zOrder></VideoWindow>", L"handle=0|zOrder=2|left=0|top=0|right=1.0|bottom=1.0"},
        {L"<SetVideoWindowRequest/>",
         MEDIA_REQ L"localWindow{handle=0|zOrder=0|left=0|top=0|right=1.0|bottom=1.0}|"
             L"remoteWindow{handle=0|zOrder=0|left=0|top=0|right=1.0|bottom=1.0}"},
        {L"<MuteStateEvent><sessionId>7</sessionId><audioMuted>false</audioMuted><connectionId>3</connectionId>"
         L"</MuteStateEvent>",
         L"connectionId=3|sessionId=7|audioMuted=false"},
        {L"<PlayToneRequest><tone>busy</tone></PlayToneRequest>", MEDIA_REQ L"tone=busy|audio=false|video=false|repeat=1"},
        // An empty or unknown frequency name reads as -1.
        {L"<StartMetricMonitorRequest><eventFrequency/></StartMetricMonitorRequest>", MEDIA_REQ L"XPathQuery=|eventFrequency="},
        // Repeated records: all receive entries are written before all transmit entries.
        {L"<StartMediaSessionRequest><mediaInfoTx><protocol>t</protocol></mediaInfoTx><mediaInfoRx><protocol>r"
         L"</protocol></mediaInfoRx></StartMediaSessionRequest>",
         MEDIA_REQ L"connectionId=-1|sessionId=-1|"
             L"mediaInfoRx{mediaType=|localIPAddress=|localRtpPort=-1|remoteIPAddress=|remoteRtpPort=-1|"
             L"remoteRTCPAddress=|remoteRTCPPort=-1|mediaState=|protocol=r|mediaMaxBitRate=-1}|"
             L"mediaInfoTx{mediaType=|localIPAddress=|localRtpPort=-1|remoteIPAddress=|remoteRtpPort=-1|"
             L"remoteRTCPAddress=|remoteRTCPPort=-1|mediaState=|protocol=t|mediaMaxBitRate=-1}"},
        {L"<GetMediaCapabilitiesRequest><mediaType>video</mediaType><mediaType>audio</mediaType>"
         L"<mediaType>Audio</mediaType></GetMediaCapabilitiesRequest>",
         MEDIA_REQ L"mediaType=video|mediaType=audio|mediaType="},
        {L"<MuteMediaResponse/>", L"clientId=0|requestId=0|statusCode=0|reason="},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueMediaTest, OptionalFlagsAloneMakeRecordsUnequal)
{
    Msg::CAudioRealTimeMediaMetrics left;
    Msg::CAudioRealTimeMediaMetrics right;
    right.hasRecordPower = true;
    EXPECT_FALSE(left == right);
    right.hasRecordPower = false;
    right.recordPower = 5;
    EXPECT_FALSE(left == right);

    // Integers of this catalogue read as the markup reads them: a sign or blank in front gives 0.
    std::unique_ptr<Msg::CBaseMessage> read = CatalogueWalk::ReadDocument(
        L"<DigitPressedEvent><digit>+5</digit></DigitPressedEvent>");
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(static_cast<Msg::CDigitPressedEvent&>(*read).digit, 0);
    read = CatalogueWalk::ReadDocument(L"<DigitPressedEvent><digit>-12x</digit></DigitPressedEvent>");
    EXPECT_EQ(static_cast<Msg::CDigitPressedEvent&>(*read).digit, -12);
}

} // namespace
