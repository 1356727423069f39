// Hand-written documents of the configuration, settings and profile messages, read as a receiver
// reads them and written back: defaults that are not zero, enumeration defaults given by name,
// optional records, repeated and wrapped lists.

#include <gtest/gtest.h>

#include "CatalogueWalk.h"
#include "message/catalogue/Settings.h"

namespace {

using CatalogueWalk::DocumentCase;
using CatalogueWalk::ExpectWrittenAfterReading;

#define SETTINGS_REQ L"clientId=0|requestId=0|targetId=-2|"
#define SETTINGS_RESP L"clientId=0|requestId=0|statusCode=0|reason="

TEST(CatalogueSettingsTest, RecordDocuments)
{
    const DocumentCase cases[] = {
        {L"<Value/>", L"stringValue="},
        {L"<Value><intValue/></Value>", L"intValue=-1|stringValue="},
        {L"<ConfigData><parameter><value>1</value><name>a</name></parameter><version>1</version>"
         L"<parameter><name>b</name></parameter></ConfigData>",
         L"version=1|parameter{name=a|alias=|value=1}|parameter{name=b|alias=|value=}"},
        {L"<DialingRules/>",
         L"outsideLinePrefix=|removeOutsideLinePrefix=false|countryCodePrefix=|areaCode=|longDistancePrefix=|"
         L"internationalPrefix=|localDialPrefixSet=false|localDialPrefix=|localDialAreaCodeSet=false|"
         L"internalExtLength=5|nationalNumberLength=10|convertLettersToDigits=false|requestConfirmation=true"},
        {L"<DialingRulesPattern><type>2</type></DialingRulesPattern>",
         L"type=2|pattern=|subString=|minLength=0|maxLength=0|deleteLength=0"},
        // The policy default is a name; wrapped user lists keep only "user" children.
        {L"<AccessControlSettings/>", L"defaultPolicy=allowAll|accessType=|allowedUsers=|blockedUsers="},
        {L"<AccessControlSettings><defaultPolicy>AllowAll</defaultPolicy><allowedUsers><user>a</user><x>b</x>"
         L"<user>c</user></allowedUsers></AccessControlSettings>",
         L"defaultPolicy=|accessType=|allowedUsers{user=a|user=c}|blockedUsers="},
        {L"<KelvaneAdminMenuFile><kelvaneadminmenudata>d1</kelvaneadminmenudata><kelvaneadminmenutype>t1"
         L"</kelvaneadminmenutype><kelvaneadminmenulabel>l1</kelvaneadminmenulabel><kelvaneadminmenutype>t2"
         L"</kelvaneadminmenutype></KelvaneAdminMenuFile>",
         L"kelvaneadminmenutype=t1|kelvaneadminmenutype=t2|kelvaneadminmenulabel=l1|kelvaneadminmenudata=d1"},
        {L"<QOSParameters/>", L"layer2Audio=-1|layer2Signaling=-1|layer3Audio=-1|layer3Signaling=-1"},
        {L"<UserProfile><qosParameters/></UserProfile>",
         L"name=|bandwidth=|qosParameters{layer2Audio=-1|layer2Signaling=-1|layer3Audio=-1|layer3Signaling=-1}"},
        {L"<PortRange/>", L"minPort=1024|maxPort=65535"},
        {L"<LoggerSettings><selectedLogLevel>DEBUGH</selectedLogLevel></LoggerSettings>",
         L"componentName=|selectedLogLevel=DEBUGH"},
        {L"<LoggerSettings><selectedLogLevel>debug</selectedLogLevel></LoggerSettings>",
         L"componentName=|selectedLogLevel="},
        {L"<SearchDirectory><bindOption>GSSBind</bindOption><type>Novel</type></SearchDirectory>",
         L"id=-1|name=|address=|port=389|userName=|userPassword=|searchRoot=|searchTimeout=100|"
         L"maxEntriesReturned=50|bindOption=GSSBind|type="},
        {L"<UserMode><devices><addresses><id>7</id></addresses></devices></UserMode>",
         L"id=|rowVersion=|modeType=|builtin=false|active=false|label=|note=|"
         L"devices{id=|modeid=|label=|state=|description=|type=|"
         L"addresses{id=7|rowVersion=|addressString=|qualifier=|type=|label=|description=}}"},
        {L"<VoiceMailIntegrationSettings/>",
         L"enableVoiceMessageIntegration=false|voiceMessageType=|voiceMessageNumber=|voiceMessageProgram=|voiceMessageURL="},
        {L"<UserAlert/>", L"alertType=|soundAlert=false|soundFile=|displayAlert=false|displayTimer=-1"},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueSettingsTest, MessageDocuments)
{
    const DocumentCase cases[] = {
        {L"<RegisterLoggerRequest/>", SETTINGS_REQ L"loggerSettings{componentName=|selectedLogLevel=}"},
        {L"<UserAddressDeletedEvent><userAddressId>7</userAddressId></UserAddressDeletedEvent>", L"userAddressId=7"},
        {L"<GetAllUserModesResponse/>", SETTINGS_RESP},
        {L"<BriskoPortalLoginStatusEvent/>", L"reason=|statusCode=-1|displayName="},
        // The request header in any case, own fields exactly.
        {L"<BriskoPortalLoginRequest><RequestId>9</RequestId><Username>u</Username><URL>x</URL></BriskoPortalLoginRequest>",
         L"clientId=0|requestId=9|targetId=-2|username=|password=|URL=x"},
        {L"<GetBriskoPortalListsResponse/>", SETTINGS_RESP},
        {L"<ConfigurationUpdatedEvent/>", L"type=|param=-1"},
        {L"<TuningRequiredEvent><audio>true</audio></TuningRequiredEvent>", L"audio=true"},
        {L"<GetSettingsResponse><failureInfo><name>x</name><error>7</error></failureInfo><data><name>SipDomain</name>"
         L"<value><stringValue>d</stringValue></value></data></GetSettingsResponse>",
         SETTINGS_RESP L"|data{name=SipDomain|value{stringValue=d}}|failureInfo{name=x|error=7}"},
        {L"<GetAccessControlSettingsResponse/>", SETTINGS_RESP},
        {L"<RemoteDataDownloadEndedEvent/>", L"type=|statusCode=-1|reason="},
        {L"<GetNetworkAdapterListResponse><adapters><adapter>eth0</adapter><x/><adapter>wl0</adapter></adapters>"
         L"</GetNetworkAdapterListResponse>",
         SETTINGS_RESP L"|adapters{adapter=eth0|adapter=wl0}"},
        {L"<TXTKelvaneAdminFileParsedEvent/>", L"kelvanAdminmenuFile=|index=0"},
        {L"<GetOneTouchButtonListResponse><list><oneTouchButtons><buttonId>1</buttonId></oneTouchButtons>"
         L"<oneTouchButton/><oneTouchButtons/></list></GetOneTouchButtonListResponse>",
         SETTINGS_RESP L"|list{oneTouchButtons{buttonId=1|buttonLocation=-1|address=|label=|readOnly=false}|"
              L"oneTouchButtons{buttonId=-1|buttonLocation=-1|address=|label=|readOnly=false}}"},
        {L"<OneTouchButtonListUpdatedEvent><list><oneTouchButtons/></list></OneTouchButtonListUpdatedEvent>",
         L"updatedOneTouchList="},
        // Variants written in declaration order whatever order they were read in.
        {L"<Favorite><feature/><contact/></Favorite>",
         L"id=-1|contact{contactId=-1|data{data=|type=|speedDial=false|fnKey=|favorite=|favPos=|shortForm=}|"
         L"lastName=|firstName=}|feature{id=-1|fnu=|address=|location=-1|attributeList=}|label="},
        {L"<Favorite><systemNumber/></Favorite>", L"id=-1|systemNumber=|label="},
        {L"<DeleteFavoriteRequest/>", SETTINGS_REQ L"id=-1|position=-1|updateRequested=true"},
        {L"<LoadPageRequest><method>post</method></LoadPageRequest>",
         SETTINGS_REQ L"operationId=-1|url=|username=|password=|method=|postData=|UseProxy=false|ProxyUrl=|"
             L"WebServerResponseCode=-1|RequestType="},
        {L"<ShowAppointmentPopUpRequest><EnableReminderTone>true</EnableReminderTone><AppointmentId>7</AppointmentId>"
         L"<AppointmentId/></ShowAppointmentPopUpRequest>",
         SETTINGS_REQ L"AppointmentId=7|AppointmentId=-1|Index=-1|ConcurrentAppointment=-1|EnableReminderTone=true"},
        {L"<CancelPageRequest/>", L"clientId=0|requestId=0|targetId=-2"},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueSettingsTest, DefaultsByNameAndOptionalRecords)
{
    Msg::CAccessControlSettings settings;
    EXPECT_EQ(settings.defaultPolicy, GetAccessControlPolicyTypeTypeFromName(L"allowAll"));
    EXPECT_EQ(settings.accessType, -1);

    // An absent optional record still takes part in the comparison.
    Msg::CUserProfile left;
    Msg::CUserProfile right;
    right.qosParameters.layer2Audio = 3;
    EXPECT_FALSE(left == right);

    Msg::CLogComponentNames names;
    EXPECT_EQ(CatalogueWalk::W(names.Briskocuitab), L"briskacuitab");
    EXPECT_EQ(CatalogueWalk::W(names.TorvixCoreLocal), L"Torvix::Core::Local");
}

} // namespace
