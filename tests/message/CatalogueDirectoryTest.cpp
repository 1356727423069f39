// Hand-written documents of the directory, history, contact, presence and instant-messaging
// messages, read as a receiver reads them and written back; and the secret fields of the four
// catalogues, which trace text masks.

#include <gtest/gtest.h>

#include "CatalogueWalk.h"
#include "message/catalogue/Devices.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Settings.h"

namespace {

using CatalogueWalk::DocumentCase;
using CatalogueWalk::ExpectWrittenAfterReading;
using CatalogueWalk::W;

#define DIRECTORY_REQ L"clientId=0|requestId=0|targetId=-2"
#define DIRECTORY_RESP L"clientId=0|requestId=0|statusCode=0|reason="
#define PERSON L"person{entity=|modeIcon=|modeLabel=|modeType=|note=|status=|isCalculated=false|systemMessage=|userId=}"
#define CONTACT_TAIL L"|ringToneFilePath=|imageFilePath=|notes=|primary=|shortForm=|properties=|searchRequestId=-1|resultCount=-1"

TEST(CatalogueDirectoryTest, PresenceHistoryAndSearchDocuments)
{
    const DocumentCase cases[] = {
        {L"<PresenceData><contactId>0</contactId><channelData><state>Busy</state><channel>Voice</channel>"
         L"</channelData><channelData><state>busy</state></channelData></PresenceData>",
         L"userId=|contactId=0|channelData{state=Busy|channel=Voice|message=|priority=80}|"
         L"channelData{state=|channel=|message=|priority=80}"},
        {L"<UserPresentity/>", PERSON},
        {L"<PersonPresence><isCalculated>True</isCalculated></PersonPresence>",
         L"entity=|modeIcon=|modeLabel=|modeType=|note=|status=|isCalculated=false|systemMessage=|userId="},
        {L"<CallHistoryData><events><event><parameters><parameter>p</parameter><x/></parameters></event></events>"
         L"</CallHistoryData>",
         L"callHistoryId=-1|remoteUsers=|startTime=0|duration=0|type=|incoming=false|missed=false|isConference=false|"
         L"lineAppearanceOwner=|properties=|events{event{timestamp=|context=|action=|parameters{parameter=p}}}"},
        {L"<DeleteCallHistoryEntriesRequest><historyId>4</historyId><historyId>9</historyId></DeleteCallHistoryEntriesRequest>",
         DIRECTORY_REQ L"|historyId=4|historyId=9"},
        {L"<GetIMMessageRequest/>", DIRECTORY_REQ L"|filter="},
        {L"<SearchResponse><searchResults><directoryName>corp</directoryName><data><name>n</name><attribute>"
         L"<fieldName>cn</fieldName></attribute></data></searchResults></SearchResponse>",
         DIRECTORY_RESP L"|searchResults{directoryType=|directoryName=corp|data{name=n|attribute{fieldName=cn|fieldValue=}}}"},
        {L"<GetLdapAttributeListResponse/>", DIRECTORY_RESP L"|data{ldapName=}"},
        {L"<SearchCompleteResponse><data/></SearchCompleteResponse>", DIRECTORY_RESP},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueDirectoryTest, ContactDocuments)
{
    const DocumentCase cases[] = {
        {L"<Contact/>",
         L"id=-1|stringId=|userId=|lastName=|firstName=|displayName=|group=|isBuddy=false|URI=|numberList=" CONTACT_TAIL},
        {L"<Contact><dataSource>rdx</dataSource><details/><numberList><number><type>mobile</type></number></numberList>"
         L"</Contact>",
         L"id=-1|stringId=|userId=|lastName=|firstName=|displayName=|group=|isBuddy=false|URI=|"
         L"numberList{number{data=|type=mobile|speedDial=false|fnKey=|favorite=|favPos=|shortForm=}}|"
         L"ringToneFilePath=|imageFilePath=|notes=|primary=|shortForm=|properties=|"
         L"details{nickName=|middleInitials=|company=|street=|city=|state=|zipCode=|country=}|dataSource=rdx|"
         L"searchRequestId=-1|resultCount=-1"},
        {L"<SearchContactsRequest/>",
         DIRECTORY_REQ L"|searchRequestId=-1|directoryType=all|name=|lastName=|firstName=|number="},
        {L"<RDXCacheTimerEvent/>", L"enableSoftkey=true|timerState=stopped"},
        {L"<ContactListUpdatedEvent><addedContacts><ID>3</ID><id>4</id></addedContacts></ContactListUpdatedEvent>",
         L"deletedContacts=|addedContacts{ID=3}|updatedContacts=|contactid=-1"},
        {L"<GetContactListResponse/>", DIRECTORY_RESP L"|list="},
        {L"<FetchContactDetailsRequest><ids>a</ids><ids>b</ids></FetchContactDetailsRequest>", DIRECTORY_REQ L"|ids=a|ids=b"},
        {L"<RefreshContactsEvent><x/></RefreshContactsEvent>", L""},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

TEST(CatalogueDirectoryTest, PresenceMessageAndInstantMessageDocuments)
{
    const DocumentCase cases[] = {
        {L"<GetPresenceRequest/>", DIRECTORY_REQ L"|userId="},
        {L"<GetPresenceRequest><contactId/></GetPresenceRequest>", DIRECTORY_REQ L"|contactId=-1|userId="},
        {L"<SubscribePresenceRequest><userIds>a</userIds><userIds>b</userIds><duration/><detail>false</detail>"
         L"</SubscribePresenceRequest>",
         DIRECTORY_REQ L"|userIds=a|userIds=b|level=|detail=false|duration=0|identifier="},
        {L"<PresenceEvent><presData><userId>a</userId></presData><other/><presData/></PresenceEvent>",
         L"presData{userId=a}|presData{userId=}"},
        {L"<GetPresenceListResponse/>", DIRECTORY_RESP},
        {L"<UserACLUpdatedEvent/>",
         L"acl{watcherUserId=|watcherUserURI=|watcherDisplayName=|accessLevel=|accessName=|id=|rowVersion=}|action="},
        {L"<InstantMessageLoginStatusEvent><contactList><Contact><id>1</id></Contact><contact/><Contact/>"
         L"</contactList></InstantMessageLoginStatusEvent>",
         L"userId=|registered=false|contactList{Contact{id=1|name=}|Contact{id=|name=}}|statusCode=-1|reason="},
        {L"<GetInstantMessageContactsResponse/>", DIRECTORY_RESP L"|contactList="},
        {L"<InstantMessageSessionCreatedEvent><contactId/></InstantMessageSessionCreatedEvent>",
         L"incoming=false|session{sessionId=|from=|to=|remoteUser=}|contactId=-1"},
        {L"<SetInstantMessageSessionStateRequest><sessionState>Active</sessionState><UserId>x</UserId>"
         L"</SetInstantMessageSessionStateRequest>",
         DIRECTORY_REQ L"|sessionId=|from=|sessionState="},
        {L"<InstantMessage><type>x</type></InstantMessage>",
         L"sessionId=|sessionState=|type=|from=|to=|body=|formattedBody=|isOffline=false|timestamp="},
        {L"<GetACLListResponse><aclList><id>1</id></aclList></GetACLListResponse>",
         DIRECTORY_RESP L"|aclList{watcherUserId=|watcherUserURI=|watcherDisplayName=|accessLevel=|accessName=|id=1|rowVersion=}"},
        {L"<InstantMessageContact/>", L"id=|name="},
    };
    for (const DocumentCase& c : cases)
        ExpectWrittenAfterReading(c);
}

// Passwords and PINs travel in the XML that must carry them, and never in trace text.
TEST(CatalogueSecretsTest, TraceTextMasksEverySecretField)
{
    const wchar_t* const secret = L"s3cr&t";
    Msg::CChangeInstantMessagePasswordRequest im;
    im.oldPassword = secret;
    im.newPassword = L"n3w";
    Msg::CSearchDirectory directory;
    directory.userPassword = secret;
    Msg::CAddSearchDirectoryRequest add;
    add.searchDir.userPassword = secret;
    Msg::CBriskoPortalLoginRequest portal;
    portal.password = secret;
    Msg::CSetPermissionLevelRequest permission;
    permission.password = secret;
    Msg::CLoadPageRequest page;
    page.password = secret;
    Msg::CVMMLoginRequest voicemail;
    voicemail.password = secret;
    Msg::CDot1xCredentialsResponse dot1x;
    dot1x.password = secret;

    Msg::CBaseMessage* const messages[] = {&im, &directory, &add, &portal, &permission, &page, &voicemail, &dot1x};
    for (Msg::CBaseMessage* message : messages) {
        const std::wstring trace = W(message->SerializeForTrace());
        const std::wstring document = W(message->Serialize());
        EXPECT_EQ(trace.find(L"s3cr"), std::wstring::npos) << trace;
        EXPECT_NE(trace.find(L"********"), std::wstring::npos) << trace;
        EXPECT_NE(document.find(L"s3cr&amp;t"), std::wstring::npos) << document;
        // The masked form is only for the trace: the next document carries the secret again.
        EXPECT_EQ(W(message->Serialize()), document);
    }
    EXPECT_EQ(W(im.SerializeForTrace()).find(L"n3w"), std::wstring::npos);
}

} // namespace
