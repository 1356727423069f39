// Hand-written documents of the device, feature and voice-mail messages, read as a receiver reads
// them and written back: defaults of -1 and by name, flat and wrapped lists, byte lists, element
// names with unusual spellings, and the member names that the feature model uses.

#include <gtest/gtest.h>

#include "CatalogueWalk.h"
#include "message/catalogue/Devices.h"

namespace {

using CatalogueWalk::DocumentCase;
using CatalogueWalk::ExpectWrittenAfterReading;

// Reads small XML documents into message objects and compares what they write back with a compact
// text form, where '|' separates fields and braces enclose children. Two tables of cases cover
// records, events, requests and responses; the last test works on the members directly. Expected
// texts list the fields in the order of writing, not of the input, and include the defaults of
// elements the document left out. The two macros hold the header with its default values, which
// comes before a message's own fields.
#define DEVICES_REQ L"clientId=0|requestId=0|targetId=-2"
// Responses have statusCode and reason in place of targetId. Both macros end without a separator,
// so a text appended to them starts with '|', while a message that writes nothing more uses the
// macro alone.
#define DEVICES_RESP L"clientId=0|requestId=0|statusCode=0|reason="

// Covers records that carry no request or response header, and one response that writes nothing
// beyond its header. Elements missing from the input are still written in most cases: numbers
// often as -1, but startTime as 0, and flags with their own default, such as outgoing and
// isDefaultLabel as true.
TEST(CatalogueDevicesTest, RecordAndFeatureDocuments)
{
    // The type TLS is not a value this record accepts, so it is written back empty. The name
    // aut-msg-wt, in contrast, is read as featureSource 0, while a feature without that element
    // has -1. In the feature list, state comes first in the input but last in the output, because
    // writing follows the message's own order.
    const DocumentCase cases[] = {
        {L"<LineAppearance><location>5</location><id>2</id></LineAppearance>", L"id=2|owner=|label=|location=5"},
        {L"<TransportTypeInfo><type>TLS</type></TransportTypeInfo>", L"type=|port=-1"},
        {L"<NumberFormatRule><extLength>4</extLength></NumberFormatRule>", L"extLength=4|interLocation=|intraLocation="},
        {L"<CallSessionInformation/>",
         L"connectionId=-1|mediaType=|remoteAddress=|remoteUserExtension=|remoteUserName=|isConferenceSession=false|"
         L"connectionState=-1|startTime=0|lineAppearanceOwner=|lineAppearanceOwnerLabel=|remoteSession=false|outgoing=true"},
        // Only "name" children inside the required list, only "attribute" children in the other.
        {L"<ZTFFeature><featureSource>aut-msg-wt</featureSource><requiredAttributeList><name>a</name><x>b</x>"
         L"</requiredAttributeList><attributeList><attribute><name>n</name></attribute><name>z</name></attributeList>"
         L"</ZTFFeature>",
         L"fnu=|state=|type=|category=|createsSession=false|orderPriority=-1|requiredAttributeList{name=a}|"
         L"attributeList{attribute{name=n|value=}}|label=|address=|featureSource=0"},
        {L"<ZTFFeatureButton/>",
         L"type=|FNUType=|address=|label=|defLabel=|FNUData=|isDefaultLabel=true"},
        {L"<ZTFFeatureList><state>full</state><feature><fnu>f</fnu></feature></ZTFFeatureList>",
         L"feature{fnu=f|state=|type=|category=|createsSession=false|orderPriority=-1|requiredAttributeList=|"
         L"attributeList=|label=|address=|featureSource=-1}|state=full"},
        {L"<ZTFFeaturesListResponse/>", DEVICES_RESP},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

// Adds messages with headers, lists and enumerated values. Some events have clientId and requestId
// fields of their own; these default to -1, unlike the 0 in the request and response headers.
TEST(CatalogueDevicesTest, EventAndRequestDocuments)
{
    // Repeated containers are merged: two apps elements with one app each give a single list of a
    // and b, and eventData does the same. Flat lists repeat the element itself, as contacts does,
    // and keep their order. Byte values keep the low 8 bits, so 300 becomes 300 - 256 = 44. An
    // empty byte element gives 0, whereas an empty progress gives -1. The flag texts "yes" and
    // "True" both end up as false, and unaccepted names such as OK or maybe are written back
    // empty.
    const DocumentCase cases[] = {
        {L"<ApplyDialingRulesRequest><lastName>l</lastName></ApplyDialingRulesRequest>",
         DEVICES_REQ L"|number=|firstName=|lastName=l"},
        {L"<MessageWaitingIndicationEvent/>", L"message-waiting=false|IsPrimaryMWIaddress=-1|MsgWtAddress="},
        {L"<GetMessageWaitingIndicationRequest/>", DEVICES_REQ},
        {L"<RingerOnOffListUpdatedEvent><ringerOnOffList><other/><ringerOnOffData><onOffSet>On</onOffSet>"
         L"</ringerOnOffData></ringerOnOffList></RingerOnOffListUpdatedEvent>",
         L"ringerOnOffList{ringerOnOffData{onOffSet=On|address=|buttonNumber=-1}}"},
        // Container and items differ only in letter case; an item in the other case is skipped.
        {L"<NumberFormatListUpdatedEvent><numberformatList><numberformatList><intraLocation>x</intraLocation>"
         L"</numberformatList><NumberFormatList><intraLocation>y</intraLocation></NumberFormatList></numberformatList>"
         L"</NumberFormatListUpdatedEvent>",
         L"numberformatList{NumberFormatList{interLocation=|intraLocation=y}}"},
        {L"<VersionInformationResponse><moduleList><module><name>core</name></module></moduleList>"
         L"</VersionInformationResponse>",
         DEVICES_RESP L"|applicationVersion=|callServerVersion=|callServerAddress=|callServerUserId=|registrationState=false|"
              L"operationMode=|sipContact=|moduleList{module{name=core|version=}}"},
        {L"<MessageBoxRequest><type>OK</type><priority>5</priority></MessageBoxRequest>",
         DEVICES_REQ L"|text=|titleText=|subTitleText=|infoTitleText=|promptText=|type=|priority=5|locked=false|"
             L"category=local|EnhancedCategory=|textAlignment=alignCenter"},
        {L"<GetHelperAppsResponse><apps><app>a</app></apps><apps><app>b</app></apps></GetHelperAppsResponse>",
         DEVICES_RESP L"|apps{app=a|app=b}"},
        {L"<GetEndpointInfoResponse/>", DEVICES_RESP},
        {L"<RestartRequest><forcedRestart>yes</forcedRestart></RestartRequest>", DEVICES_REQ L"|forcedRestart=false"},
        {L"<VMMDeleteMessageRequest><VMMMessageId>1</VMMMessageId><VMMMessageId>2</VMMMessageId></VMMDeleteMessageRequest>",
         DEVICES_REQ L"|VMMMessageId=1|VMMMessageId=2"},
        {L"<VMMMessageSetFlagRequest><flag>urgent</flag></VMMMessageSetFlagRequest>",
         DEVICES_REQ L"|VMMMessageId=|flag=urgent|value=false"},
        {L"<VMMLoginRequest/>", DEVICES_REQ L"|profileId=-1|username=|password="},
        {L"<ShutdownRequest/>", DEVICES_REQ L"|forceLogoff=true|waitUntilIdle=false|reboot=true|clear=false"},
        {L"<UpgradeStatusEvent><progress/></UpgradeStatusEvent>", L"state=|progress=-1|file="},
        {L"<EmergencyCallingEvent/>", L"requestor=|audioDevice=speaker"},
        {L"<NetworkStatusEvent><type>t</type></NetworkStatusEvent>",
         L"type=t|clientId=-1|requestId=-1|statusCode=-1|timeOut=-1|data="},
        {L"<DateTimeInfoEvent><dateTime/></DateTimeInfoEvent>", L"dateTime=0|isGMT=false|sourceInfo="},
        {L"<PushStateRequest><PushMessageType>display</PushMessageType></PushStateRequest>",
         DEVICES_REQ L"|PushMessageType=|PushPriority="},
        {L"<PushStateResponse><propertyList><property><name>n</name></property><x/></propertyList></PushStateResponse>",
         DEVICES_RESP L"|phoneInPushableState=false|propertyList{property{name=n|value=}}"},
        {L"<SMRedirectRequest><contacts>a</contacts><contacts>b</contacts><contacts>c</contacts></SMRedirectRequest>",
         DEVICES_REQ L"|userId=|returnCode=-1|contacts=a|contacts=b|contacts=c|registrar="},
        {L"<LoginCompleteRequest><fatalError>True</fatalError></LoginCompleteRequest>",
         DEVICES_REQ L"|userId=|returnCode=-1|fatalError=false"},
        // Bytes: the low 8 bits, an empty element 0, a flat list in order.
        {L"<MsgModuleL3InfoEvent><ModuleID>300</ModuleID><L3Info>1</L3Info><L3Info>0</L3Info><L3Info>255</L3Info>"
         L"<L3Info/></MsgModuleL3InfoEvent>",
         L"ModuleID=44|L3Info=1|L3Info=0|L3Info=255|L3Info=0"},
        {L"<TQXButtonPressEvent/>", L"MailBox=-1|TqxButtonNr=-1"},
        {L"<CapabilitiesUpdatedEvent><minPortRange>22</minPortRange><lineAppearance><id>1</id></lineAppearance>"
         L"</CapabilitiesUpdatedEvent>",
         L"conferenceServerAddress=|lineAppearance{id=1|owner=|label=|location=-1}|minPortRange=22|dialPlan=|"
         L"ztfFeatureButtons=|ztfFNUFeatures=|proxyServices=|listOfNumberFormatRules=|longFormUserID=|"
         L"shortFormUserID=|e164UserID="},
        {L"<MsgPowerManagerConnectRequestEvent><power_cons/><power_save>300</power_save><power_save>2</power_save>"
         L"</MsgPowerManagerConnectRequestEvent>",
         L"addr=-1|power_cons=0|power_save=44|power_save=2|state=-1"},
        {L"<PMShowScreenRequest/>", DEVICES_REQ L"|titleID=-1|promptID=-1|applicationID=-1|type=ok"},
        {L"<PMShowScreenResponse><result>maybe</result></PMShowScreenResponse>", DEVICES_RESP L"|result="},
        {L"<CallSessionInfoListResponse><callSessions/><callList><x/></callList></CallSessionInfoListResponse>",
         DEVICES_RESP L"|callList=|confList="},
        {L"<ThrowCustomEventRequest><eventData><property><name>a</name></property></eventData><eventData><p/>"
         L"<property><name>b</name></property></eventData></ThrowCustomEventRequest>",
         DEVICES_REQ L"|eventName=|eventData{property{name=a|value=}|property{name=b|value=}}"},
        {L"<InterruptScreenEvent><type>audioPushReceive</type><action>x</action></InterruptScreenEvent>",
         L"clientId=-1|requestId=-1|type=audioPushReceive|action="},
        {L"<VideoSignalingIdleEvent><videoidleReason>NoBandwidth</videoidleReason></VideoSignalingIdleEvent>",
         L"connectionId=-1|videoidleReason=NoBandwidth"},
    };
    // Each row starts from its own document, so rows can be added or reordered without affecting
    // others.
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

// Compares objects instead of written text, which also brings in the flags that record whether an
// optional value was given.
TEST(CatalogueDevicesTest, FeatureMembersAndOptionalFlags)
{
    // The feature model reaches the feature record by these member names.
    Msg::CZTFFeature feature;
    feature.m_sFnu = L"call-pickup";
    feature.m_nLocation = 3;
    // Set together with the value, as an optional member consists of both. The feature documents
    // above, which give no location, show none in their output either.
    feature.m_bLocationSpecified = true;
    feature.m_sRequiredAttributeList.Add(L"dest");
    // The reader gets only the text, so the message type must follow from its root element. The
    // temporary string lives until the end of this statement, long enough for the call to use its
    // buffer.
    std::unique_ptr<Msg::CBaseMessage> read = CatalogueWalk::ReadDocument(feature.Serialize().GetBuffer());
    ASSERT_NE(read, nullptr);
    // The cast is unchecked and relies on the root element having produced this very type.
    // Equality here means that the location, its flag and the list entry all survived writing and
    // reading.
    EXPECT_TRUE(static_cast<Msg::CZTFFeature&>(*read) == feature);

    // A value read from its element differs from the same default value without its flag.
    read = CatalogueWalk::ReadDocument(L"<ShutdownRequest><priority>100</priority></ShutdownRequest>");
    // The assignment above released the feature read earlier, so this null check guards a new
    // object before it is dereferenced.
    ASSERT_NE(read, nullptr);
    Msg::CShutdownRequest fresh;
    // The document gives 100, which is also the default, so the values match and cannot explain
    // the difference checked next.
    EXPECT_EQ(static_cast<Msg::CShutdownRequest&>(*read).priority, fresh.priority);
    // Only the flag separates the two objects: one was given a priority, the other merely holds
    // the default. Code that compares messages must therefore not expect equal values to mean
    // equal objects.
    EXPECT_FALSE(static_cast<Msg::CShutdownRequest&>(*read) == fresh);
}

} // namespace
