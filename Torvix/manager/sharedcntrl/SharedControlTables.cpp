#include "manager/sharedcntrl/SharedControlTables.h"

#include "message/APIMessageTypes.h"
#include "message/catalogue/Media.h"

namespace Control::SharedControl {

using Msg::CRegisterApplicationRequest;

const std::array<ReflectionFlag, 14> kReflectionFlags = {{
    {&CRegisterApplicationRequest::supportsRegistrationReflection, Msg::ctREG},
    {&CRegisterApplicationRequest::supportsSessionReflection, Msg::ctSESSION},
    {&CRegisterApplicationRequest::supportsFeatureReflection, Msg::ctFEATURE},
    {&CRegisterApplicationRequest::supportsVoicemailReflection, Msg::ctVOICEMAIL},
    {&CRegisterApplicationRequest::supportsConfigurationReflection, Msg::ctCONFIG},
    {&CRegisterApplicationRequest::supportsPresenceReflection, Msg::ctPRESENCE},
    {&CRegisterApplicationRequest::supportsSessionHistoryReflection, Msg::ctHISTORY},
    {&CRegisterApplicationRequest::supportsContactsReflection, Msg::ctCONTACTS},
    {&CRegisterApplicationRequest::supportsSearchResultsReflection, Msg::ctSEARCH},
    {&CRegisterApplicationRequest::supportsApplicationReflection, Msg::ctAPP},
    {&CRegisterApplicationRequest::supportsAudioReflection, Msg::ctAUDIO},
    {&CRegisterApplicationRequest::supportsMediaReflection, Msg::ctMEDIA},
    {&CRegisterApplicationRequest::supportsNetworkReflection, Msg::ctNET},
    {&CRegisterApplicationRequest::supportsButtonReflection, Msg::ctBUTTON},
}};

const std::array<Msg::etMessageCategory, 10> kRegisteredCategories = {
    Msg::ctSCCNTRL, Msg::ctREG,    Msg::ctSESSION, Msg::ctFEATURE, Msg::ctPRESENCE,
    Msg::ctAPP,     Msg::ctCONFIG, Msg::ctBUTTON,  Msg::ctHISTORY, Msg::ctCONTACTS,
};

const std::array<int, 5> kLocalOnlyButtons = {
    Msg::eBUTTON_MENU, Msg::eBUTTON_HISTORY, Msg::eBUTTON_CONTACTS, Msg::eBUTTON_PAGE_UP, Msg::eBUTTON_PAGE_DOWN,
};

// Get and set settings, configuration updated, capabilities updated.
const std::array<int32_t, 4> kUnreflectedTypes = {328, 326, 313, 111};

const std::array<Msg::etMessageCategory, 9> kListenedCategories = {
    Msg::ctSCCNTRL, Msg::ctSIG,     Msg::ctSESSION,  Msg::ctBUTTON,  Msg::ctREG,
    Msg::ctFEATURE, Msg::ctCONFIG,  Msg::ctCONTACTS, Msg::ctHISTORY,
};

// Feature list, call session list, message-waiting indication.
const std::array<int32_t, 3> kLoginQueueTypes = {115, 224, 96};

namespace {

// What a paired device may post here: whole categories, and ranges of types of other categories.
constexpr std::array<Msg::etMessageCategory, 5> kPeerCategories = {
    Msg::ctSESSION, Msg::ctFEATURE, Msg::ctBUTTON, Msg::ctCONTACTS, Msg::ctHISTORY,
};

struct TypeRange {
    int32_t first;
    int32_t last;
};

constexpr std::array<TypeRange, 2> kPeerTypes = {{
    {1, 4},     // the registration handshake: register and unregister, request and response
    {528, 549}, // media capabilities, media sessions, mute and unmute
}};

constexpr int kButtonPressedType = 398;
constexpr int kCreateSessionType = 39;

template <std::size_t N>
bool Holds(const std::array<int32_t, N>& types, int32_t type)
{
    for (int32_t listed : types)
        if (listed == type)
            return true;
    return false;
}

} // namespace

bool ReflectMsgFilter(const Msg::CBaseMessage* message)
{
    if (message == nullptr || message->messageCategory != Msg::ctBUTTON || message->messageType != kButtonPressedType)
        return true;
    const auto* press = dynamic_cast<const Msg::CButtonPressedEvent*>(message);
    if (press == nullptr)
        return true;
    for (int button : kLocalOnlyButtons)
        if (static_cast<int>(press->button) == button)
            return false;
    return true;
}

etGenericAction GenericPathAction(int state, const Msg::CBaseMessage& message)
{
    switch (state) {
    case eManagerActive:
        // A create-session request without a client is the manager's own dialling, not a client's.
        if (message.messageType == kCreateSessionType && message.clientId == 0)
            return eActionDrop;
        if (Holds(kUnreflectedTypes, message.messageType) || !ReflectMsgFilter(&message))
            return eActionDrop;
        return eActionReflect;
    case eManagerWaiting:
        return Holds(kLoginQueueTypes, message.messageType) ? eActionQueue : eActionDrop;
    case eManagerCreated:
        return eActionQueue;
    default:
        return message.messageKind == Msg::eMessageKindRequest ? eActionRefuse : eActionDrop;
    }
}

bool IsAllowedFromPeer(int32_t type, Msg::etMessageCategory category)
{
    for (const TypeRange& range : kPeerTypes)
        if (type >= range.first && type <= range.last)
            return true;
    for (Msg::etMessageCategory allowed : kPeerCategories)
        if (category == allowed)
            return true;
    return false;
}

Utils::CStringW GetRootElementName(const Utils::CStringW& text)
{
    static const wchar_t kDeclarationEnd[] = L"encoding=\"utf-8\"?>";
    Utils::CStringW body = text;
    int declaration = text.Find(kDeclarationEnd);
    if (declaration >= 0)
        body = text.Right(static_cast<unsigned int>(declaration) + sizeof(kDeclarationEnd) / sizeof(wchar_t) - 1);
    int open = body.Find(L'<');
    if (open < 0)
        return Utils::CStringW();
    int close = body.Find(L'>', open);
    if (close < 0)
        return Utils::CStringW();
    int blank = body.Find(L' ', open);
    int end = (blank >= 0 && blank < close) ? blank : close;
    return body.Mid(open + 1, end - open - 1);
}

} // namespace Control::SharedControl
