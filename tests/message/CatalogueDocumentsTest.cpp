// Hand-written documents and defaults of the catalogue classes: element names, defaults that are
// not the usual ones, optional elements, wrapped and unwrapped lists, enumeration names, and
// what a reader skips.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Markup.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "message/catalogue/Signal.h"
#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace {

// The root's children as "tag=text" joined by "|"; an element holding elements shows as
// "tag{...}" with its own children inside.
std::wstring Walk(XML::CMarkup& document)
{
    std::wstring out;
    while (document.FindElem(nullptr)) {
        if (!out.empty())
            out += L"|";
        out += W(document.GetTagName());
        XML::CMarkup probe(document);
        if (probe.FindChildElem(nullptr)) {
            document.IntoElem();
            out += L"{" + Walk(document) + L"}";
            document.OutOfElem();
        } else {
            out += L"=" + W(document.GetData());
        }
    }
    return out;
}

std::wstring Children(Msg::CBaseMessage& message)
{
    XML::CMarkup document;
    EXPECT_TRUE(document.SetDoc(message.Serialize()));
    EXPECT_TRUE(document.FindElem(nullptr));
    document.IntoElem();
    return Walk(document);
}

template <class M>
M Read(const wchar_t* text)
{
    M message;
    EXPECT_TRUE(message.Deserialize(text)) << text;
    return message;
}

const std::wstring kRequestHeader = L"clientId=0|requestId=0|targetId=-2";
const std::wstring kResponseHeader = L"clientId=0|requestId=0|statusCode=0|reason=";

// ---- Shared records -------------------------------------------------------------------------

TEST(CatalogueRecordsTest, DefaultsAndListsAsWritten)
{
    Msg::CSessionInformation session;
    EXPECT_EQ(Children(session), L"connectionId=-1|mediaType=|remoteAddress=|remoteUserExtension=|"
                                 L"remoteUserName=|propertyList=|isConferenceSession=false|connectionState=");

    // A text list writes nothing when empty, a wrapped record list its empty wrapper.
    Msg::CConference conference;
    EXPECT_EQ(Children(conference).find(L"participantId"), std::wstring::npos);
    conference.participantId.Add(L"p1");
    conference.participantId.Add(L"p2");
    EXPECT_NE(Children(conference).find(L"participantId=p1|participantId=p2|conferenceModeratorCode"),
              std::wstring::npos);

    session.remoteUserContactId = 7;
    session.hasRemoteUserContactId = true;
    session.hasBridgeInformation = true;
    Msg::CProperty property;
    property.name = L"isfocus";
    property.value = L"true";
    session.propertyList.Add(property);
    EXPECT_EQ(Children(session),
              L"connectionId=-1|mediaType=|remoteAddress=|remoteUserExtension=|remoteUserName=|"
              L"remoteUserContactId=7|propertyList{property{name=isfocus|value=true}}|"
              L"bridgeInformation{lineAppearanceId=-1|lineAppearanceOwner=|incoming=false|connectionState=|"
              L"remoteAddress=|remoteUserExtension=|remoteUserName=}|isConferenceSession=false|connectionState=");

    Msg::CConferenceListElement element;
    EXPECT_TRUE(element.outgoing);
    EXPECT_NE(Children(element).find(L"outgoing=true"), std::wstring::npos);
}

TEST(CatalogueRecordsTest, ReadingTakesExactNamesAppendsAndLastWins)
{
    auto filter = Read<Msg::CIMFilterByUserName>(
        L"<IMFilterByUserName><mostRecentMessagesLimit/></IMFilterByUserName>");
    EXPECT_EQ(filter.mostRecentMessagesLimit, -1);
    EXPECT_TRUE(filter.hasMostRecentMessagesLimit);
    EXPECT_TRUE(filter != Msg::CIMFilterByUserName());
    EXPECT_EQ(Children(filter), L"userName=|mostRecentMessagesLimit=-1");

    auto session = Read<Msg::CSessionInformation>(
        L"<SessionInformation><RemoteUserName>x</RemoteUserName><connectionId>4</connectionId>"
        L"<propertyList><property><name>a</name></property><other/><property><name>b</name></property></propertyList>"
        L"<connectionId>9</connectionId>"
        L"<propertyList><property><name>c</name></property><property><value>v</value></property></propertyList>"
        L"<isConferenceSession>TRUE</isConferenceSession></SessionInformation>");
    EXPECT_TRUE(session.remoteUserName.IsEmpty());
    EXPECT_EQ(session.connectionId, 9);
    ASSERT_EQ(session.propertyList.GetSize(), 4u);
    EXPECT_EQ(W(session.propertyList[1].name), L"b");
    EXPECT_EQ(W(session.propertyList[3].value), L"v");
    EXPECT_FALSE(session.isConferenceSession);
    EXPECT_FALSE(Read<Msg::CSessionInformation>(
                     L"<S><isConferenceSession>1</isConferenceSession></S>").isConferenceSession);
    EXPECT_TRUE(Read<Msg::CSessionInformation>(
                    L"<S><isConferenceSession>true</isConferenceSession></S>").isConferenceSession);

    // Two objects apart only in an unset optional field differ.
    Msg::CIMFilterByUserName left, right;
    right.mostRecentMessagesLimit = 3;
    EXPECT_TRUE(left != right);

    // Through the base only the header counts; the class's own comparison sees every field.
    Msg::CConferenceListElement a, b;
    b.conferenceName = L"weekly";
    EXPECT_TRUE(static_cast<Msg::CBaseMessage&>(a) == static_cast<Msg::CBaseMessage&>(b));
    EXPECT_FALSE(a == b);
}

// What an outside application may send: broken, large or oddly nested documents.
TEST(CatalogueRecordsTest, HostileDocuments)
{
    Msg::CLoginRequest login;
    login.username = L"kept";
    EXPECT_FALSE(login.Deserialize(L"<LoginRequest><username>x</username>"));
    EXPECT_FALSE(login.Deserialize(L"<LoginRequest><username>x</user></LoginRequest>"));
    EXPECT_EQ(W(login.username), L"kept");

    std::wstring many = L"<GetSessionListResponse>";
    for (int i = 0; i < 5000; ++i)
        many += L"<sessionList><connectionId>" + std::to_wstring(i) + L"</connectionId></sessionList>";
    many += L"</GetSessionListResponse>";
    auto list = Read<Msg::CGetSessionListResponse>(many.c_str());
    ASSERT_EQ(list.sessionList.GetSize(), 5000u);
    EXPECT_EQ(list.sessionList[4999].connectionId, 4999);

    // An item inside an item is not a field of the item and is skipped.
    auto nested = Read<Msg::CGetSessionListResponse>(
        L"<R><sessionList><sessionList><connectionId>1</connectionId></sessionList></sessionList></R>");
    ASSERT_EQ(nested.sessionList.GetSize(), 1u);
    EXPECT_EQ(nested.sessionList[0].connectionId, -1);

    // Text with markup characters and entities comes back as it was sent.
    Msg::CSendIMMessageRequest im;
    im.message = L"a < b && c > d \"quoted\" 'single' \u00fc\u4e2d";
    auto imRead = Read<Msg::CSendIMMessageRequest>(im.Serialize().GetBuffer());
    EXPECT_EQ(W(imRead.message), W(im.message));
}

// ---- Registration and login -----------------------------------------------------------------

TEST(CatalogueRegistrationTest, DefaultsAndOptionalElements)
{
    const struct {
        std::unique_ptr<Msg::CBaseMessage> message;
        std::wstring children;
    } cases[] = {
        {std::make_unique<Msg::CRegisterApplicationRequest>(), kRequestHeader + L"|applicationName="},
        {std::make_unique<Msg::CBlacklistEventsRequest>(), kRequestHeader},
        {std::make_unique<Msg::CLogoffRequest>(), kRequestHeader + L"|forceLogoff=true|userLogoff=true"},
        {std::make_unique<Msg::CLogoffStartedEvent>(), L"type=|userLogoff=true"},
        {std::make_unique<Msg::CShutdownStartedEvent>(), L"reboot=true|logoff=false"},
        {std::make_unique<Msg::CLoginStatusEvent>(),
         L"type=|registered=false|inactive=false|serverVersion=|phoneName=|multipleContactsRegistered=false|"
         L"userName=|prevUserName=|statusCode=0"},
        {std::make_unique<Msg::CSubscriptionActivityEvent>(), L"ManagerName=|state=-1"},
        {std::make_unique<Msg::CSocketConnectionEvent>(), L"socketHandle=-1|eventType=-1"},
        {std::make_unique<Msg::CRegistrationStateChangeEvent>(),
         L"contact=|state=-1|MultipleContactsRegistered=false|RegistrationContactEvent=-1|ActiveID=true"},
        {std::make_unique<Msg::CLoginResponse>(), kResponseHeader},
        {std::make_unique<Msg::CSMIdleStateEvent>(), L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Children(*c.message), c.children) << W(c.message->elementName);

    Msg::CRegisterApplicationRequest registration;
    registration.hasSupportsMediaReflection = true;
    EXPECT_EQ(Children(registration), kRequestHeader + L"|applicationName=|supportsMediaReflection=false");

    Msg::CBlacklistEventsRequest blacklist;
    for (const wchar_t* name : {L"HeldEvent", L"UnheldEvent", L"FailedEvent"})
        blacklist.eventName.Add(name);
    EXPECT_EQ(Children(blacklist),
              kRequestHeader + L"|eventName=HeldEvent|eventName=UnheldEvent|eventName=FailedEvent");
    auto blacklistRead = Read<Msg::CBlacklistEventsRequest>(blacklist.Serialize().GetBuffer());
    EXPECT_TRUE(blacklistRead == blacklist);

    Msg::CLoginStartedEvent started;
    started.retryAttempt = true;
    EXPECT_EQ(Children(started), L"type=");
    EXPECT_FALSE(Read<Msg::CLoginStartedEvent>(started.Serialize().GetBuffer()).retryAttempt);
}

TEST(CatalogueRegistrationTest, ReadingHeaderAnyCaseOwnFieldsExactly)
{
    auto login = Read<Msg::CLoginRequest>(
        L"<LoginRequest><RequestId>7</RequestId><CLIENTID>3</CLIENTID><Username>wrong</Username>"
        L"<username>alice</username><password>pw</password><autoRetry>true</autoRetry></LoginRequest>");
    EXPECT_EQ(login.requestId, 7);
    EXPECT_EQ(login.clientId, 3);
    EXPECT_EQ(W(login.username), L"alice");
    EXPECT_EQ(W(login.password), L"pw");
    EXPECT_TRUE(login.autoRetry && login.hasAutoRetry);
    EXPECT_FALSE(login.hasNetworkRegion);

    auto change = Read<Msg::CRegistrationStateChangeEvent>(
        L"<RegistrationStateChangeEvent><activeID>false</activeID><multipleContactsRegistered>true"
        L"</multipleContactsRegistered><registrationContactEvent>4</registrationContactEvent>"
        L"<managerName>x</managerName><state>2</state></RegistrationStateChangeEvent>");
    EXPECT_TRUE(change.ActiveID);
    EXPECT_FALSE(change.MultipleContactsRegistered);
    EXPECT_EQ(change.RegistrationContactEvent, -1);
    EXPECT_EQ(change.state, Msg::eREGISTRATION_STATE_UNREGISTERED);

    auto subscribe = Read<Msg::COutboundSubscribeStatusEvent>(
        L"<OutboundSubscribeStatusEvent><expires>5</expires><expires></expires></OutboundSubscribeStatusEvent>");
    EXPECT_EQ(subscribe.expires, 0u);
    auto big = Read<Msg::COutboundSubscribeStatusEvent>(L"<E><expires>4294967295</expires></E>");
    EXPECT_EQ(big.expires, 4294967295u);

    // Integers of these classes read as wcstol reads them.
    const struct {
        const wchar_t* text;
        int value;
    } numbers[] = {{L" 42", 42}, {L"+7", 7}, {L"-3", -3}, {L"12abc", 12}, {L"x", 0}, {L"", -1}, {L"4294967295", -1}};
    for (const auto& n : numbers) {
        const std::wstring document = L"<S><socketHandle>" + std::wstring(n.text) + L"</socketHandle></S>";
        EXPECT_EQ(Read<Msg::CSocketConnectionEvent>(document.c_str()).socketHandle, n.value) << n.text;
    }
    EXPECT_EQ(Read<Msg::COutboundSubscribeStatusEvent>(L"<E><expires> 9</expires></E>").expires, 9u);
}

// Passwords travel in the document that must carry them, and never in trace text.
TEST(CatalogueRegistrationTest, SecretsAreMaskedInTraceTextOnly)
{
    Msg::CLoginRequest login;
    login.username = L"alice";
    login.password = L"s3cret-Pw";
    const std::wstring trace = W(login.SerializeForTrace());
    EXPECT_EQ(trace.find(L"s3cret"), std::wstring::npos) << trace;
    EXPECT_NE(trace.find(L"<password>********</password>"), std::wstring::npos) << trace;
    EXPECT_NE(trace.find(L"<username>alice</username>"), std::wstring::npos);
    // The masking ends with the trace: the wire form still carries the password.
    EXPECT_NE(W(login.Serialize()).find(L"<password>s3cret-Pw</password>"), std::wstring::npos);
    // An empty password is not hidden behind a mask that would suggest one.
    login.password = L"";
    EXPECT_EQ(W(login.SerializeForTrace()).find(L"*"), std::wstring::npos);
}

// ---- Media state, call state and session set-up ---------------------------------------------

TEST(CatalogueSessionSetupTest, DefaultsOptionalsAndRedirectNames)
{
    Msg::CEstablishedEvent established;
    EXPECT_EQ(Children(established), L"connectionId=-1|remoteUserName=|remoteAddress=|mediaType=audio|lineId=-1");
    Msg::CSessionCreatedEvent created;
    const std::wstring createdText = Children(created);
    EXPECT_NE(createdText.find(L"|propertyList=|"), std::wstring::npos);
    EXPECT_NE(createdText.find(L"outgoing=true"), std::wstring::npos);
    for (const wchar_t* absent : {L"conferenceId", L"remoteUserContactId", L"redirectReason"})
        EXPECT_EQ(createdText.find(absent), std::wstring::npos) << absent;
    Msg::CSendCallPreservedEvent preserved;
    EXPECT_EQ(Children(preserved), L"callPreserved=false|connectionId=-1|conferenceId=-1");

    Msg::CGetSessionListResponse list;
    EXPECT_EQ(Children(list), kResponseHeader);
    Msg::CSessionInformation one;
    one.connectionId = 1;
    list.sessionList.Add(one);
    one.connectionId = 2;
    list.sessionList.Add(one);
    const std::wstring listText = Children(list);
    EXPECT_NE(listText.find(L"|sessionList{connectionId=1|"), std::wstring::npos) << listText;
    EXPECT_NE(listText.find(L"|sessionList{connectionId=2|"), std::wstring::npos) << listText;
    auto listRead = Read<Msg::CGetSessionListResponse>(list.Serialize().GetBuffer());
    ASSERT_EQ(listRead.sessionList.GetSize(), 2u);
    EXPECT_EQ(listRead.sessionList[1].connectionId, 2);

    Msg::CIncomingSessionEvent incoming;
    incoming.hasRedirectReason = true;
    incoming.redirectReason = Msg::eREDIRECT_REASON_TRANSFER;
    EXPECT_NE(Children(incoming).find(L"|redirectReason=Transfer|"), std::wstring::npos);
    incoming.redirectReason = static_cast<Msg::etREDIRECT_REASON>(12);
    EXPECT_NE(Children(incoming).find(L"|redirectReason=|"), std::wstring::npos);
    auto incomingRead = Read<Msg::CIncomingSessionEvent>(
        L"<IncomingSessionEvent><redirectReason>cfb</redirectReason></IncomingSessionEvent>");
    EXPECT_EQ(incomingRead.redirectReason, -1);
    EXPECT_TRUE(incomingRead.hasRedirectReason);
    EXPECT_EQ(Read<Msg::CIncomingSessionEvent>(L"<I><redirectReason>cover-no-reply</redirectReason></I>").redirectReason,
              Msg::eREDIRECT_REASON_COVER_NO_REPLY);

    Msg::CCreateSessionRequest create;
    create.applyDialingRules = true;
    EXPECT_EQ(Children(create).find(L"applyDialingRules"), std::wstring::npos);
}

TEST(CatalogueSessionSetupTest, EachClassReadsOnlyItsOwnSpelling)
{
    auto delivered = Read<Msg::CDeliveredEvent>(
        L"<DeliveredEvent><isPrivacyIdSet>true</isPrivacyIdSet><remoteUserExtension>9</remoteUserExtension>"
        L"</DeliveredEvent>");
    EXPECT_FALSE(delivered.IsPrivacyIdSet);
    EXPECT_TRUE(delivered.RemoteUserExtension.IsEmpty());
    EXPECT_TRUE(Read<Msg::CDeliveredEvent>(L"<D><IsPrivacyIdSet>true</IsPrivacyIdSet></D>").IsPrivacyIdSet);
    EXPECT_FALSE(Read<Msg::CSessionUpdatedEvent>(L"<S><IsPrivacyIdSet>true</IsPrivacyIdSet></S>").isPrivacyIdSet);
    EXPECT_TRUE(Read<Msg::CSessionUpdatedEvent>(L"<S><isPrivacyIdSet>true</isPrivacyIdSet></S>").isPrivacyIdSet);
    EXPECT_TRUE(Read<Msg::CIncomingSessionEvent>(L"<S><idPrivacySet>true</idPrivacySet></S>").idPrivacySet);

    auto media = Read<Msg::CMediaStateUpdatedEvent>(
        L"<MediaStateUpdatedEvent><mediaState>held</mediaState></MediaStateUpdatedEvent>");
    EXPECT_EQ(media.clientId, -1);
    EXPECT_EQ(media.requestId, -1);
    EXPECT_EQ(W(media.mediaState), L"held");
}

// ---- Session control and instant messages ----------------------------------------------------

TEST(CatalogueSessionControlTest, DefaultsOrderAndEnumerationNames)
{
    Msg::CChangeSessionMediaCapabilitiesRequest change;
    EXPECT_EQ(Children(change), kRequestHeader + L"|connectionId=-1|action=");
    auto changeRead = Read<Msg::CChangeSessionMediaCapabilitiesRequest>(
        L"<C><mediaType>audio</mediaType><mediaType>Video</mediaType><action>unmute</action></C>");
    ASSERT_EQ(changeRead.mediaType.GetSize(), 2u);
    EXPECT_EQ(changeRead.mediaType[0], Msg::eMEDIA_TYPE_AUDIO);
    EXPECT_EQ(changeRead.mediaType[1], -1);
    EXPECT_EQ(changeRead.action, Msg::eMEDIA_ACTION_UNMUTE);

    Msg::CSessionMediaActionRequest action;
    action.connectionId = 5;
    action.action = Msg::eMEDIA_ACTION_MUTE;
    action.mediaType = Msg::eMEDIA_TYPE_AUDIO;
    EXPECT_EQ(Children(action), kRequestHeader + L"|connectionId=5|action=mute|mediaType=audio");
    action.conferenceId = 3;
    action.hasConferenceId = true;
    EXPECT_EQ(Children(action), kRequestHeader + L"|connectionId=5|conferenceId=3|action=mute|mediaType=audio");
    EXPECT_EQ(Read<Msg::CSessionMediaActionRequest>(L"<S><connectionId>5</connectionId></S>").conferenceId, -1);

    Msg::CAcceptSessionRequest accept;
    EXPECT_EQ(Children(accept), kRequestHeader + L"|connectionId=-1|mediaType=audio");

    Msg::CTransferSessionRequest transfer;
    EXPECT_EQ(Children(transfer),
              kRequestHeader + L"|connectionId=-1|lineAppearanceId=-1|transferTarget=|displayTransferStatus=true");
    transfer.applyDialingRules = true;
    EXPECT_EQ(Children(transfer).find(L"applyDialingRules"), std::wstring::npos);
    transfer.hasApplyDialingRules = true;
    transfer.hasTransferTargetConnectionId = true;
    EXPECT_EQ(Children(transfer), kRequestHeader + L"|connectionId=-1|lineAppearanceId=-1|transferTarget=|"
                                                   L"transferTargetConnectionId=-1|applyDialingRules=true|"
                                                   L"displayTransferStatus=true");

    Msg::CSessionEndedEvent ended;
    EXPECT_EQ(Children(ended), L"connectionId=-1|missed=false|cause=");
    auto endedRead = Read<Msg::CSessionEndedEvent>(L"<S><toneId>4</toneId></S>");
    EXPECT_TRUE(endedRead.hasToneId);
    EXPECT_EQ(Children(endedRead), L"connectionId=-1|missed=false|cause=|toneId=4");

    Msg::CSendIMMessageRequest im;
    EXPECT_EQ(Children(im), kRequestHeader + L"|remoteAddress=|message=");

    EXPECT_EQ(Read<Msg::CJoinFailedEvent>(L"<J><joinType>Bridge</joinType></J>").joinType, -1);
    EXPECT_EQ(Read<Msg::CJoinFailedEvent>(L"<J><joinType>single-step-conference</joinType></J>").joinType, 1);

    Msg::CHeldEvent held;
    EXPECT_EQ(Children(held), L"connectionId=-1");
    Msg::CAddMediaToSessionFailedEvent failed;
    EXPECT_EQ(Children(failed), L"clientId=-1|requestId=-1|connectionId=-1|mediaType=|statusCode=-1|reason=");

    Msg::CTransferSessionResponse r1, r2;
    r2.displayTransferStatus = !r1.displayTransferStatus;
    EXPECT_TRUE(r1 != r2);
}

// ---- Conferences ------------------------------------------------------------------------------

TEST(CatalogueConferenceTest, DefaultsParticipantsAndHeads)
{
    Msg::CCreateConferenceRequest create;
    EXPECT_EQ(Children(create),
              kRequestHeader + L"|lineAppearanceId=0|bridgeName=0|phoneNumber=0|conferenceCode=0|isModerator=false");
    Msg::CCreateConferenceResponse response;
    EXPECT_EQ(Children(response), kResponseHeader + L"|conferenceServerURI=");
    response.hasConferenceId = true;
    response.conferenceId = 12;
    EXPECT_EQ(Children(response), kResponseHeader + L"|conferenceId=12|conferenceServerURI=");

    Msg::CConferenceParticipantEnteredEvent entered;
    EXPECT_EQ(Children(entered), L"");
    auto enteredRead = Read<Msg::CConferenceParticipantEnteredEvent>(
        L"<E><BridgeConferenceParticipant><participantId>x</participantId></BridgeConferenceParticipant>"
        L"<conferenceParticipant><participantId>p7</participantId><participantMuted>true</participantMuted>"
        L"</conferenceParticipant></E>");
    EXPECT_TRUE(enteredRead.hasConferenceParticipant);
    EXPECT_EQ(W(enteredRead.conferenceParticipant.participantId), L"p7");
    EXPECT_TRUE(enteredRead.conferenceParticipant.participantMuted);
    EXPECT_TRUE(enteredRead.conferenceParticipant.hasParticipantMuted);

    Msg::CConferenceUpdatedEvent updated;
    EXPECT_EQ(Children(updated).find(L"lineAppearanceId"), std::wstring::npos);
    updated.lineAppearanceId = 0;
    updated.hasLineAppearanceId = true;
    EXPECT_NE(Children(updated).find(L"|lineAppearanceId=0|"), std::wstring::npos);

    Msg::CRenameConferenceResponse rename;
    Msg::CEndConferenceResponse end;
    Msg::CMuteConferenceResponse mute;
    Msg::CSecureConferenceResponse secure;
    for (Msg::CBaseMessage* m : {static_cast<Msg::CBaseMessage*>(&rename), static_cast<Msg::CBaseMessage*>(&end),
                                 static_cast<Msg::CBaseMessage*>(&mute), static_cast<Msg::CBaseMessage*>(&secure)})
        EXPECT_EQ(Children(*m), kResponseHeader) << W(m->elementName);

    Msg::CConferenceEndedEvent e1, e2;
    e2.missed = !e1.missed;
    EXPECT_TRUE(e1 != e2);
}

// ---- Signalling status, signalled capabilities, media records --------------------------------

TEST(CatalogueSignalTest, ServiceStatusAndCapabilities)
{
    Msg::CSignalingServiceStatusEvent status;
    EXPECT_EQ(Children(status), L"status=unavailable|primary=true");
    auto statusRead = Read<Msg::CSignalingServiceStatusEvent>(
        L"<S><status>available</status><primary>false</primary></S>");
    EXPECT_EQ(statusRead.status, Msg::eSERVICE_AVAILABILITY_STATUS_AVAILABLE);
    EXPECT_FALSE(statusRead.primary);
    EXPECT_EQ(Read<Msg::CSignalingServiceStatusEvent>(L"<S><status>Available</status></S>").status, -1);

    Msg::CSignalCapabilitiesEvent capabilities;
    EXPECT_EQ(Children(capabilities), L"");
    capabilities.hasSessionId = true;
    capabilities.sessionId = 4;
    Msg::CMediaInformation info;
    info.mediaType = Msg::eMEDIA_TYPE_VIDEO;
    Msg::CMediaFormat format;
    format.codec = Msg::eCODEC_TYPE_H264;
    format.hasVideoFormat = true;
    info.mediaFormats.Add(format);
    capabilities.rx.Add(info);
    capabilities.farEnd.Add(info);
    const std::wstring text = Children(capabilities);
    EXPECT_EQ(text.substr(0, 23), L"sessionId=4|rx{mediaTyp") << text;
    EXPECT_NE(text.find(L"mediaFormats{payloadType=-1|codec=H264|codecString=|maxBitRate=-1|videoFormat{"),
              std::wstring::npos)
        << text;
    EXPECT_NE(text.find(L"}|farEnd{mediaType=video|"), std::wstring::npos) << text;
    auto read = Read<Msg::CSignalCapabilitiesEvent>(capabilities.Serialize().GetBuffer());
    EXPECT_TRUE(read == capabilities);
    EXPECT_FALSE(read.hasConnectionId);
    EXPECT_EQ(read.tx.GetSize(), 0u);
}

TEST(CatalogueMediaRecordsTest, FormatsAsWrittenAndRead)
{
    Msg::CMediaFormat format;
    EXPECT_EQ(Children(format), L"payloadType=-1|codec=|codecString=|maxBitRate=-1");

    auto h263 = Read<Msg::CH263Format>(
        L"<H><annexes>H263AnnexF</annexes><annexes>Q</annexes><RFC>H263RFC_2429</RFC><customMPI><mpi>0</mpi></customMPI></H>");
    ASSERT_EQ(h263.annexes.GetSize(), 2u);
    EXPECT_EQ(h263.annexes[1], -1);
    EXPECT_TRUE(h263.hasCustomMPI);
    EXPECT_EQ(h263.customMPI.mpi, 0);
    const std::wstring written = Children(h263);
    EXPECT_NE(written.find(L"customMPI{mpi=0|xMax=-1|yMax=-1}"), std::wstring::npos) << written;
    EXPECT_NE(written.find(L"annexes=H263AnnexF|annexes=|RFC=H263RFC_2429"), std::wstring::npos) << written;

    // The media records keep the markup's stricter reading: a sign or blank in front gives 0.
    EXPECT_EQ(Read<Msg::CH261Format>(L"<H><qcifMPI>+5</qcifMPI><cifMPI> 2</cifMPI></H>").qcifMPI, 0);

    Msg::CH264Format h264;
    h264.maxRcmdNaluSize = 4294967295u;
    h264.profile_iop = 300;
    auto h264Read = Read<Msg::CH264Format>(h264.Serialize().GetBuffer());
    EXPECT_EQ(h264Read.maxRcmdNaluSize, 4294967295u);
    EXPECT_EQ(h264Read.profile_iop, 300);

    // Fields of an absent part still count.
    Msg::CMediaFormat a, b;
    b.audioFormat.sampleRate = 8000;
    EXPECT_TRUE(a != b);
}

} // namespace
