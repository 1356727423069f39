// The capabilities side of the feature manager: the line appearances broadcast from the
// administered appearance buttons (or the default ones), the feature list built from the feature
// buttons or the home server's features, and the personal labels applied to it.

#include <initializer_list>
#include <iterator>
#include <vector>

#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "bus/CoreMsgManager.h"
#include "manager/session/NumberFormatTable.h"
#include "manager/ztf/FeatureManager.h"
#include "message/catalogue/Devices.h"

namespace Control {

namespace {

constexpr int kHighestLocationWithoutModule = 24;
constexpr int kDefaultAppearances = 3;
constexpr int kLogCategory = CFeatureManager::kLogCategory;

Utils::CLogger& Logger() { return Utils::CLogger::Instance(); }
const wchar_t* Text(const Utils::CStringW& text)
{
    return text.GetBuffer() != nullptr ? static_cast<const wchar_t*>(text) : L"";
}
void Detail(const wchar_t* format, int number = 0)
{
    Logger().Trace(kLogCategory, Utils::eLOG_DEBUG, format, number);
}

Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }

void Post(Msg::CBaseMessage& message)
{
    if (CCoreMsgManager* bus = CCoreMsgManager::Instance())
        bus->PutMessage(&message, 0);
}

bool IsOneOf(const Utils::CStringW& name, std::initializer_list<const wchar_t*> names)
{
    for (const wchar_t* candidate : names)
        if (name == candidate)
            return true;
    return false;
}

bool IsPerUserFeature(const Utils::CStringW& fnu)
{
    return IsOneOf(fnu, {L"sac", L"call-forwarding-all", L"call-forwarding-busy-no-answer"});
}

bool IsAppearance(const Msg::CZTFFeatureButton& button)
{
    return button.type == Msg::eZTF_FEATURE_BUTTON_TYPE_CALL_APPR ||
           button.type == Msg::eZTF_FEATURE_BUTTON_TYPE_BRDG_APPR;
}

bool IsMessageWaiting(const Msg::CZTFFeatureButton* button)
{
    return button != nullptr && button->type == Msg::eZTF_FEATURE_BUTTON_TYPE_AUT_MSG_WT;
}

Utils::CStringW FnuOf(Utils::CStringW text)
{
    static const wchar_t kPrefix[] = L"kelvane-zj-fnu=";
    int at = text.Find(kPrefix);
    if (at >= 0)
        text = text.Mid(at + static_cast<int>(std::size(kPrefix) - 1), text.GetLength());
    return text;
}

// "name=value" gives the name and the value; a parameter without "=" a name with no value.
Msg::CZTFFeatureAttribute ParseParameter(const Utils::CStringW& parameter)
{
    Msg::CZTFFeatureAttribute attribute;
    int equals = parameter.Find(L'=');
    if (equals < 0) {
        attribute.name = parameter;
    } else {
        attribute.name = parameter.Left(static_cast<unsigned int>(equals));
        attribute.value = parameter.Mid(equals + 1, parameter.GetLength());
    }
    return attribute;
}

// The value of the first (or last) parameter of that name; empty when there is none.
Utils::CStringW ParameterValue(const Utils::CArray<Utils::CStringW>& parameters, const wchar_t* name, bool last)
{
    Utils::CStringW value;
    for (unsigned int i = 0; i < parameters.GetSize(); ++i) {
        Msg::CZTFFeatureAttribute attribute = ParseParameter(parameters[i]);
        if (attribute.name == name) {
            value = attribute.value;
            if (!last)
                break;
        }
    }
    return value;
}

// What the capabilities give for one feature: a button or a home feature, seen alike.
struct CapsItem {
    const Msg::CZTFFeatureButton* button;
    Utils::CStringW fnuType;
    const Utils::CArray<Utils::CStringW>* data;
    bool isDefaultLabel;
    Utils::CStringW label;
};

std::vector<CapsItem> ItemsOf(Msg::CCapabilitiesUpdatedEvent& event, bool buttons)
{
    std::vector<CapsItem> items;
    if (buttons) {
        for (unsigned int i = 0; i < event.ztfFeatureButtons.GetSize(); ++i) {
            const Msg::CZTFFeatureButton& b = event.ztfFeatureButtons[i];
            items.push_back({&b, b.FNUType, &b.FNUData, b.isDefaultLabel, b.label});
        }
    } else {
        for (unsigned int i = 0; i < event.ztfFNUFeatures.GetSize(); ++i) {
            const Msg::CZTFFNUFeature& f = event.ztfFNUFeatures[i];
            items.push_back({nullptr, f.FNUType, &f.FNUData, f.isDefaultLabel, f.label});
        }
    }
    return items;
}

} // namespace

int DetermineMinPortRange(int appearances) { return 4 * appearances + 10; }

Utils::CStringW ConvertToURL(Utils::CStringW& address)
{
    Utils::CStringW domain;
    if (Config::CConfigurationManager* config = Settings())
        domain = config->GetStringParameter(Config::eSipDomain, L"");
    Utils::CURI uri(address);
    Utils::CStringW handle = uri.GetHandle();
    if (!handle.IsEmpty() && uri.GetDomain().IsEmpty() && !domain.IsEmpty() && !(domain == L"0.0.0.0"))
        address = handle + L"@" + domain;
    return address;
}

void CFeatureManager::GenerateCapabilitiesUpdatedEvent()
{
    Msg::CCapabilitiesUpdatedEvent event;
    int appearances = kDefaultAppearances;
    Config::CResourceInfoList labels;
    if (Config::CConfigurationManager* config = Settings()) {
        appearances = config->GetIntParameter(Config::eMaxSessionAppearances, kDefaultAppearances);
        config->GetResourceList(Config::ePersonalLabels, labels);
    }
    for (int i = 1; i <= appearances; ++i) {
        Msg::CLineAppearance appearance;
        appearance.id = i;
        appearance.location = -1;
        for (unsigned int l = 0; l < labels.GetSize(); ++l) {
            const Utils::CStringW& key = labels[l].m_sKey;
            int underscore = key.Find(L'_');
            Utils::CStringW first = underscore >= 0 ? key.Left(static_cast<unsigned int>(underscore)) : key;
            first.Trim();
            if (!first.IsEmpty() && first.IsNumeric() && first.ToInt() == i) {
                appearance.label = labels[l].m_sValue;
                break;
            }
        }
        event.lineAppearance.Add(appearance);
    }
    Post(event);
}

void CFeatureManager::GenerateCapabilitiesUpdatedEvent(Msg::CCapabilitiesUpdatedEvent* received)
{
    if (received == nullptr)
        return;
    Msg::CCapabilitiesUpdatedEvent event;
    event.targetId = received->targetId;
    for (unsigned int i = 0; i < received->ztfFeatureButtons.GetSize(); ++i) {
        const Msg::CZTFFeatureButton& button = received->ztfFeatureButtons[i];
        if (!IsAppearance(button))
            continue;
        if (button.hasLocation && button.location > kHighestLocationWithoutModule && !m_bTQXSupported) {
            Logger().Error(kLogCategory,
                           L"This phone model doesn't Support TQX. Ignoring the Line appearance configured for TQX.\n");
            continue;
        }
        Msg::CLineAppearance appearance;
        appearance.id = button.lineID;
        Utils::CStringW owner = button.address;
        appearance.owner = ConvertToURL(owner);
        appearance.label = CNumberFormatTable::Instance().ApplyFormattingRule(button.label);
        appearance.location = button.location;
        event.lineAppearance.Add(appearance);
    }
    if (event.lineAppearance.GetSize() == 0) {
        for (int id = 0; id < kDefaultAppearances; ++id) {
            Msg::CLineAppearance appearance;
            appearance.id = id;
            event.lineAppearance.Add(appearance);
        }
    }
    int count = static_cast<int>(event.lineAppearance.GetSize());
    if (Config::CConfigurationManager* config = Settings())
        config->SetParameter(Config::eMaxSessionAppearances, count);
    event.minPortRange = DetermineMinPortRange(count);
    event.hasMinPortRange = true;
    Post(event);
}

void CFeatureManager::InitializeCapsData(Msg::CCapabilitiesUpdatedEvent* event)
{
    if (event == nullptr)
        return;
    Utils::CSyncAutoLock lock(m_lock);
    const bool fromButtons = event->ztfFeatureButtons.GetSize() > 0;
    int removed = 0;
    if (fromButtons) {
        Detail(L"InitializeCapsData() - from button assignments.\n");
        removed = m_features.CountAllFromSource(eFeatureSourceButtons);
        m_features.RemoveAllFromSource(eFeatureSourceButtons);
        Detail(L"InitializeCapsData() -  Number of ZTF feature buttons: %d.\n",
               static_cast<int>(event->ztfFeatureButtons.GetSize()));
    } else if (event->ztfFNUFeatures.GetSize() > 0) {
        Detail(L"InitializeCapsData: From System Info().\n");
        removed = m_features.CountAllFromSource(eFeatureSourceHome);
        m_features.RemoveAllFromSource(eFeatureSourceHome);
        Detail(L"InitializeCapsData: Number of ZTF features from home capabilities: %d.\n",
               static_cast<int>(event->ztfFNUFeatures.GetSize()));
    } else {
        return;
    }

    bool added = false;
    for (const CapsItem& item : ItemsOf(*event, fromButtons)) {
        const bool messageWaiting = IsMessageWaiting(item.button);
        if (item.fnuType.IsEmpty() && !messageWaiting)
            continue;
        CBaseFeature feature;
        feature.Initialize(m_pSignalInterface);
        feature.SetFnu(item.fnuType);
        const Utils::CStringW fnu = feature.m_sFnu;
        if (!messageWaiting && !IsFeatureSupported(fnu)) {
            Logger().Trace(kLogCategory, Utils::eLOG_DEBUG,
                           L"Found unsupported feature in source info: %ls.\n", Text(fnu));
            continue;
        }
        for (unsigned int p = 0; p < item.data->GetSize(); ++p)
            feature.m_AttributeList.Add(ParseParameter((*item.data)[p]));
        feature.m_sUserURI = m_sUserName;
        if (fnu == L"transfer-to-voicemail")
            feature.m_bStateFromAction = false;

        if (const Msg::CZTFFeatureButton* button = item.button) {
            if (IsPerUserFeature(fnu) && !button->address.IsEmpty())
                feature.m_sAddress = button->address;
            if (button->hasLocation) {
                feature.m_nLocation = button->location;
                feature.m_bLocationSpecified = true;
                if (button->location > kHighestLocationWithoutModule && !m_bTQXSupported) {
                    Logger().Error(kLogCategory,
                                   L"This phone model doesn't Support TQX. Ignoring \"%ls\" feature configured for TQX.\n",
                                   Text(fnu));
                    continue;
                }
            }
            if (!button->isDefaultLabel)
                feature.m_sLabel = button->label;
            if (messageWaiting) {
                feature.m_sLabel = button->label.IsEmpty() ? L"Message(" + button->address + L")" : button->label;
                feature.m_sAddress = button->address;
            }
            feature.m_nFeatureSource = messageWaiting ? 1 : 0;
            feature.m_eSource = eFeatureSourceButtons;
        } else {
            if (!item.isDefaultLabel)
                feature.m_sLabel = item.label;
            feature.m_eSource = eFeatureSourceHome;
        }

        CBaseFeature* existing = nullptr;
        if (messageWaiting)
            existing = m_features.FindFeatureInAutMSgWt(feature.m_sAddress);
        else if (fnu == L"busy-indicator")
            existing = m_features.FindFeature(fnu, feature.GetDestinationAttributeValue());
        else if (fnu == L"auto-intercom")
            existing = m_features.FindFeature(fnu, feature.GetAttributeValue(kFeatureGroupAttribute),
                                              feature.GetAttributeValue(kFeatureDialCodeAttribute));
        else if (IsPerUserFeature(fnu))
            existing = m_features.FindFeatureByAddress(fnu, feature.m_sAddress);
        else if (fnu == L"dial-intercom")
            existing = m_features.FindFeatureByGroup(fnu, feature.GetAttributeValue(kFeatureGroupAttribute));
        else
            existing = m_features.FindFeatureIndex(feature) >= 0 ? &feature : nullptr;
        if (existing != nullptr)
            continue;

        if (!messageWaiting)
            Repository().PopulateFeatureInfo(feature);
        feature.SetObserver(this);
        const bool forwarding = IsOneOf(fnu, {L"call-forwarding-all", L"call-forwarding-busy-no-answer"});
        CBaseFeature* reported = IsPerUserFeature(fnu)
                                     ? m_reportedFeatures.FindFeatureByAddress(fnu, feature.m_sAddress)
                                     : m_reportedFeatures.FindFeature(fnu);
        if (reported != nullptr) {
            feature.m_sState = reported->m_sState;
            if (forwarding && reported->FindAttribute(kFeatureDestinationAttribute) != nullptr)
                feature.SetAttributeValue(kFeatureDestinationAttribute,
                                          reported->GetAttributeValue(kFeatureDestinationAttribute));
        } else {
            feature.m_sState = L"off";
        }
        feature.PrepareURI();
        Logger().Trace(kLogCategory, Utils::eLOG_DEBUG,
                       L"InitializeCapsData: Adding feature: %ls.\n", Text(feature.m_sFeatureURI));
        const bool force = IsPerUserFeature(fnu) || IsOneOf(fnu, {L"busy-indicator", L"auto-intercom", L"dial-intercom"});
        m_features.AddFeature(feature, force);
        added = true;
    }
    Log();
    if ((added || removed > 0) && m_nRegistrationState == eRegistrationRegisteredActive)
        FeatureStatusChanged(nullptr, false);
}

void CFeatureManager::UpdatePersonalizeLabels(Msg::CCapabilitiesUpdatedEvent* event)
{
    if (event == nullptr)
        return;
    Utils::CSyncAutoLock lock(m_lock);
    const bool fromButtons = event->ztfFeatureButtons.GetSize() > 0;
    if (fromButtons) {
        Detail(L"UpdatePersonalizeLabels - from button assignments.\n");
        Detail(L"UpdatePersonalizeLabels  -  Number of ZTF feature buttons: %d.\n",
               static_cast<int>(event->ztfFeatureButtons.GetSize()));
    } else {
        Detail(L"UpdatePersonalizeLabels : From System Info().\n");
        Detail(L"UpdatePersonalizeLabels : Number of ZTF features from home capabilities: %d.\n",
               static_cast<int>(event->ztfFNUFeatures.GetSize()));
    }
    for (const CapsItem& item : ItemsOf(*event, fromButtons)) {
        const Utils::CStringW fnu = FnuOf(item.fnuType);
        const Utils::CArray<Utils::CStringW>& data = *item.data;
        CBaseFeature* entry = nullptr;
        if (fnu == L"busy-indicator") {
            entry = m_features.FindFeature(fnu, ParameterValue(data, kFeatureDestinationAttribute, false));
        } else if (fnu == L"auto-intercom") {
            entry = m_features.FindFeature(fnu, ParameterValue(data, kFeatureGroupAttribute, true),
                                           ParameterValue(data, kFeatureDialCodeAttribute, true));
        } else if (fnu == L"dial-intercom") {
            entry = m_features.FindFeatureByGroup(fnu, ParameterValue(data, kFeatureGroupAttribute, true));
        } else if (IsPerUserFeature(fnu)) {
            Utils::CStringW address = item.button != nullptr ? item.button->address : Utils::CStringW();
            entry = m_features.FindFeatureByAddress(fnu, address);
            if (entry == nullptr)
                Logger().Error(kLogCategory, L"UpdatePersonalizeLabels: no feature %ls for address %ls.\n", Text(fnu),
                               Text(address));
        } else {
            entry = m_features.FindFeature(fnu);
            if (entry == nullptr && !fnu.IsEmpty() && !IsOneOf(fnu, {L"off-hook", L"agent-logout", L"agent-login"}))
                Logger().Error(kLogCategory, L"UpdatePersonalizeLabels: no feature %ls.\n", Text(fnu));
        }
        if (entry != nullptr && !(entry->m_sLabel == item.label))
            entry->m_sLabel = item.label;
    }
    Log();
    FeatureStatusChanged(nullptr, false);
}

void CFeatureManager::OnCapabilitiesMessage(Msg::CCapabilitiesUpdatedEvent* event)
{
    if (event == nullptr)
        return;
    if (event->ztfFeatureButtons.GetSize() > 0)
        GenerateCapabilitiesUpdatedEvent(event);
    if (event->hasLabelsUpdated && event->labelsUpdated)
        UpdatePersonalizeLabels(event);
    else
        InitializeCapsData(event);
}

} // namespace Control
