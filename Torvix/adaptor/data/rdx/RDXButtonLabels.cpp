// The user's own labels for the call server's buttons and FNU features, kept in the configuration
// parameter PersonalLabels as "key=label" items; volumes the server holds for the user; and the map
// of one-touch buttons.

#include <memory>

#include "adaptor/data/rdx/RDXDataAdaptor.h"
#include "core/Address.h"
#include "core/Logger.h"
#include "config/ConfigurationManager.h"

namespace RDX {

namespace {
// Matches stored personal labels with the user's buttons and features by a text key, either to
// drop labels that match nothing or to put labels on the matching entries and post them. It also
// normalises the server's volumes, posts those that changed, and finds the position of a one-touch
// button. Buttons, features and volumes are read and written under m_stateLock, which is released
// before messages are posted; the one-touch map is read under m_lock.
Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

Utils::CStringW AfterFirstEquals(const Utils::CStringW& text)
{
    // Only the first equals sign splits the text: "a=b=c" gives "b=c", and text without one gives
    // an empty string.
    const int equals = text.Find(L'=');
    return equals < 0 ? Utils::CStringW() : text.Mid(equals + 1, text.GetLength() - equals - 1);
}

// Has the shape of a button key with -1 as the location, so a type of "x=hold" gives "-1_hold".
Utils::CStringW FeatureKey(const Msg::CZTFFNUFeature& feature) { return L"-1_" + AfterFirstEquals(feature.FNUType); }

Utils::CStringW ButtonKey(const Msg::CZTFFeatureButton& button)
{
    return CRDXDataAdaptor::GetButtonLabelKey(button.location, static_cast<int>(button.type), button.address,
                                              button.FNUType);
}

// The index of the first item with the key, or -1.
int FindItem(const Config::CResourceInfoList& items, const Utils::CStringW& key)
{
    // If a key occurs twice, the first item wins.
    for (unsigned int i = 0; i < items.GetSize(); ++i)
        if (items[i].m_sKey == key)
            return static_cast<int>(i);
    return -1;
}
} // namespace

Utils::CStringW CRDXDataAdaptor::GetButtonLabelKey(int location, int type, Utils::CStringW const& address,
                                                   Utils::CStringW const& fnuType)
{
    // Location 3 gives "3_call-appr" for type 0 and "3_brdg-appr_4711" for type 1 with address
    // 4711; other types append the text after the equals sign in fnuType. Stored labels are found
    // by this exact text, so after a change of format the old ones would count as unused and be
    // removed.
    Utils::CStringW key = Utils::CStringW(location) + L"_";
    if (type == 0)
        key += L"call-appr";
    else if (type == 1)
        key += Utils::CStringW(L"brdg-appr_") + address;
    else
        key += AfterFirstEquals(fnuType);
    return key;
}

// The button and feature lists must be filled before this runs: with both empty, no key matches
// and every stored label is removed.
void CRDXDataAdaptor::RemoveUnusedPersonalizedLabels()
{
    Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
    Config::CResourceInfoList items;
    config->GetResourceList(Config::ePersonalLabels, items);
    const unsigned int before = items.GetSize();
    Utils::CArray<Msg::CZTFFeatureButton> buttons;
    Utils::CArray<Msg::CZTFFNUFeature> features;
    {
        // Both lists are copied under the lock, so the nested comparison and the write to the
        // configuration run without holding it.
        Utils::CSyncAutoLock state(m_stateLock);
        buttons = m_featureButtons;
        features = m_fnuFeatures;
    }
    for (unsigned int i = 0; i < items.GetSize();) {
        bool used = false;
        for (unsigned int b = 0; b < buttons.GetSize() && !used; ++b)
            used = ButtonKey(buttons[b]) == items[i].m_sKey;
        for (unsigned int f = 0; f < features.GetSize() && !used; ++f)
            used = FeatureKey(features[f]) == items[i].m_sKey;
        // The index moves on only when the item stays, since after a removal the next item sits at
        // the same index.
        if (used)
            ++i;
        else
            items.RemoveAt(i);
    }
    // The list can only shrink here, so a smaller size is enough to tell that it must be written
    // back.
    if (items.GetSize() < before)
        config->SetResourceList(Config::ePersonalLabels, items);
}

int CRDXDataAdaptor::UpdatePhoneFeatureLabels()
{
    auto event = std::make_unique<Msg::CCapabilitiesUpdatedEvent>();
    event->targetId = -1;
    event->labelsUpdated = true;
    event->hasLabelsUpdated = true;
    Config::CResourceInfoList items;
    Config::CConfigurationManager::Instance()->GetResourceList(Config::ePersonalLabels, items);
    {
        Utils::CSyncAutoLock state(m_stateLock);
        for (unsigned int i = 0; i < m_featureButtons.GetSize(); ++i) {
            Msg::CZTFFeatureButton button = m_featureButtons[i];
            const int at = FindItem(items, ButtonKey(button));
            if (at >= 0) {
                button.label = items[static_cast<unsigned int>(at)].m_sValue;
                button.isDefaultLabel = false;
            } else {
                button.isDefaultLabel = true;
                const int type = static_cast<int>(button.type);
                // Without a personal label, types 0 and 1 show the handle taken from the default
                // label's address; other types get an empty label, marked as default.
                button.label = type == 0 || type == 1 ? Utils::CURI(button.defLabel).GetHandle() : Utils::CStringW();
            }
            // Writing the changed copy back keeps the adaptor's own list equal to what the event
            // carries.
            m_featureButtons.SetAt(button, i);
            event->ztfFeatureButtons.Add(button);
        }
    }
    PostMessage(*event);
    // The same event is posted a second time. Emptying the buttons makes that post carry only
    // features, while the target and the label flags stay set.
    event->ztfFeatureButtons.RemoveAll();
    {
        Utils::CSyncAutoLock state(m_stateLock);
        for (unsigned int i = 0; i < m_fnuFeatures.GetSize(); ++i) {
            Msg::CZTFFNUFeature feature = m_fnuFeatures[i];
            const int at = FindItem(items, FeatureKey(feature));
            feature.isDefaultLabel = at < 0;
            feature.label = at < 0 ? Utils::CStringW() : items[static_cast<unsigned int>(at)].m_sValue;
            m_fnuFeatures.SetAt(feature, i);
            event->ztfFNUFeatures.Add(feature);
        }
    }
    PostMessage(*event);
    return 0;
}

void CRDXDataAdaptor::UpdateEndpointVolumeSettings(CRDXVolumeSettings& settings)
{
    int speaker = settings.SpeakerVolume;
    int receiver = settings.ReceiverVolume;
    int ringer = settings.RingerVolume;
    NormalizeValue(1, 100, speaker, 1, 8);
    NormalizeValue(1, 100, receiver, 1, 8);
    // A ringer value of 0 or 1 becomes 0 without being normalised, which keeps 0 apart from the
    // steps 2 to 9 used for the rest.
    if (ringer < 2)
        ringer = 0;
    else
        NormalizeValue(1, 100, ringer, 2, 9);
    bool ringerChanged = false;
    bool speakerChanged = false;
    bool receiverChanged = false;
    int storedRinger = 0;
    int storedSpeaker = 0;
    int storedReceiver = 0;
    {
        Utils::CSyncAutoLock state(m_stateLock);
        // The normalised numbers are compared, so a server change that ends on the same step posts
        // nothing.
        ringerChanged = ringer != m_nRingerVolume;
        speakerChanged = speaker != m_nSpeakerVolume;
        receiverChanged = receiver != m_nReceiverVolume;
        if (ringerChanged)
            m_nRingerVolume = ringer;
        if (speakerChanged)
            m_nSpeakerVolume = speaker;
        if (receiverChanged)
            m_nReceiverVolume = receiver;
        // Copied under the lock so that the log line below can run after its release.
        storedRinger = m_nRingerVolume;
        storedSpeaker = m_nSpeakerVolume;
        storedReceiver = m_nReceiverVolume;
    }
    // Speaker and handset share device type 0 and are told apart by name; the ringer is identified
    // by type 2 and passes no name.
    auto post = [this](int deviceType, const wchar_t* device, int volume) {
        Msg::CSetVolumeRequest request;
        request.deviceType = static_cast<Msg::etAUDIO_DEVICE_TYPE>(deviceType);
        if (device != nullptr)
            request.deviceName = device;
        request.volume = volume;
        PostMessage(request);
    };
    if (ringerChanged)
        post(2, nullptr, ringer);
    if (speakerChanged)
        post(0, L"speaker", speaker);
    if (receiverChanged)
        post(0, L"handset", receiver);
    Log().Debug(kLogCategory, L"ringer volume= %d, receiver volume= %d, speaker volume= %d, cadence= %d.\n",
                storedRinger, storedReceiver, storedSpeaker, settings.RingerCadence);
}

// Returns the position in the map, not the id, or -1 if the id is absent. The lock ends with the
// call, so the position holds only until the map changes.
int CRDXDataAdaptor::GetOneTouchButtonMap(int id)
{
    Utils::CSyncAutoLock guard(m_lock);
    for (unsigned int i = 0; i < m_oneTouchButtonMap.GetSize(); ++i)
        if (m_oneTouchButtonMap[i].id == id)
            return static_cast<int>(i);
    return -1;
}

} // namespace RDX
