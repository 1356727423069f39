#include "Client/FeatureMenus.h"

#include <algorithm>
#include <cctype>

#include "useragent/Features/Feature.h"
#include "useragent/UserAgent.h"

namespace Client {

namespace {
std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}
} // namespace

std::string FeatureMenuBuilder::title(const Feature& feature) const
{
    return m_Texts.localizedString(feature.fnu(), Localizer::kFeatureTable);
}

void FeatureMenuBuilder::appendItems(View::IMenu& menu, const FeatureList& features, const FeatureAction& action,
                                     bool enabled)
{
    for (const FeatureRef& feature : features) {
        if (!feature)
            continue;
        View::IMenuItem& item = menu.addItem(feature->fnu());
        item.setTitle(title(*feature));
        item.setKeyEquivalent("");
        item.setChecked(feature->state() == kFeatureStateOn || feature->state() == 3);
        item.setToolTip(feature->featureInformation());
        // An active call park can be taken back at any time.
        item.setEnabled(enabled || (feature->fnu() == "call-park" && feature->state() == kFeatureStateOn));
        item.setAction([action, feature] {
            if (action)
                action(feature);
        });
    }
}

int FeatureMenuBuilder::appendFeatures(View::IMenu& menu, int group, const FeatureAction& action, bool enabled)
{
    const FeatureList features = m_Agent.getFeaturesForType(group);
    appendItems(menu, features, action, enabled);
    return int(features.size());
}

std::unique_ptr<View::IMenu> FeatureMenuBuilder::buildMenuWithFeatureType(View::IViewFactory& views, int group,
                                                                          const FeatureAction& action, bool enabled)
{
    auto menu = views.makeMenu("Features");
    appendFeatures(*menu, group, action, enabled);
    return menu;
}

InputWindowController::InputWindowController(NotificationCenter& center, UserAgent& agent, const Localizer& texts,
                                             View::IViewFactory& views, View::IWindow& mainWindow)
    : m_Center(center), m_Agent(agent), m_Texts(texts), m_Views(views), m_MainWindow(mainWindow)
{
}

InputWindowController::~InputWindowController() = default;

void InputWindowController::showInputWindow(const FeatureRef& feature)
{
    if (!feature)
        return;
    if (!m_pSheet) {
        m_pSheet = m_Views.makeSheet(m_MainWindow, "Input for the feature");
        m_pLabel = &m_pSheet->addLabel("Feature");
        m_pValue = &m_pSheet->addTextField("Feature input");
        m_pCancel = &m_pSheet->addButton("Cancel");
        m_pConfirm = &m_pSheet->addButton("OK");
        m_pCancel->setTitle(m_Texts.localizedString("Cancel", Localizer::kMainTable));
        m_pConfirm->setTitle(m_Texts.localizedString("kOK", Localizer::kMainTable));
        m_pCancel->setAction([this] { endSheet(); });
        m_pConfirm->setAction([this] { confirmInputFeature(); });
        m_pSheet->setDefaultButton(*m_pConfirm);
        m_pSheet->setCancelButton(*m_pCancel);
    }
    // The field asks for what the feature takes (call forwarding: the number to forward to); a
    // feature without a question of its own is asked for by its name.
    const std::string name = m_Texts.localizedString(feature->fnu(), Localizer::kFeatureTable);
    std::string label = m_Texts.localizedString(feature->fnu(), Localizer::kMainTable);
    if (label.empty() || label == feature->fnu()) {
        label = m_Texts.localizedString("kFeatureInputLabel", Localizer::kMainTable);
        if (const size_t at = label.find("%@"); at != std::string::npos)
            label.replace(at, 2, name);
    }
    m_pLabel->setText(label);
    m_pSheet->setTitle(name);
    m_pMessageSender = feature;
    m_pSheet->show();
    m_pSheet->makeFirstResponder(*m_pValue);
    Note::FeatureInfoInputWindowOpened::post(m_Center);
}

void InputWindowController::confirmInputFeature()
{
    if (m_pSheet)
        m_pSheet->close();
    SheetDidEnd(1);
}

void InputWindowController::endSheet()
{
    if (m_pSheet)
        m_pSheet->close();
    SheetDidEnd(0);
}

void InputWindowController::SheetDidEnd(int returnCode)
{
    FeatureRef feature = std::move(m_pMessageSender);
    m_pMessageSender.reset();
    if (!feature)
        return;
    // The input goes to the call server as typed; the server judges it.
    if (returnCode == 1)
        m_Agent.invokeFeatureWithInput(feature, m_pValue->text());
    Note::FeatureInfoInputWindowClosed::post(m_Center);
}

void InvokeFeature::invokeFeature(const FeatureRef& feature)
{
    if (!feature)
        return;
    if (feature->requireInput() && m_pInput)
        m_pInput->showInputWindow(feature);
    else
        m_Agent.invokeFeature(feature);
}

void InvokeFeature::invokeFeatureWithInput(const FeatureRef& feature, const std::string& input)
{
    if (!feature)
        return;
    if (feature->requireInput())
        m_Agent.invokeFeatureWithInput(feature, input);
    else
        m_Agent.invokeFeature(feature);
}

FeatureMenuController::FeatureMenuController(Environment environment) : m_Env(environment)
{
    observeEach<Note::CallIncoming, Note::CallEstablished, Note::CallInitiated, Note::CallEnded, Note::CallOnHold,
                Note::CallWillHold, Note::CallResume>(*m_Env.center, m_Observers, [this] {
        if (!m_bTransferWindowOpen)
            Recreate();
    });
    observeEach<Note::FeatureButtonsUpdated, Note::LoginLocationChanged, Note::FeatureInfoInputWindowClosed>(
        *m_Env.center, m_Observers, [this] { Recreate(); });
    Observe<Note::FeatureInvokeFailure>([this] {
        const Localizer& t = *m_Env.texts;
        m_pAlert = m_Env.views->makeAlert(m_Env.mainWindow, "Error");
        m_pAlert->setTitle(t.localizedString("Error", Localizer::kMainTable));
        m_pAlert->setMessageText(t.localizedString("Failed to invoke the feature.", Localizer::kMainTable));
        m_pAlert->addButton(t.localizedString("kOK", Localizer::kMainTable));
        m_pAlert->beginSheet();
    });
    Observe<Note::FeatureInfoInputWindowOpened>([this] { DisableAll(); });
    Observe<Note::UserDidEnterCallPreservation>([this] {
        Recreate();
        DisableAll();
    });
    Observe<Note::TransferWindowOpen>([this] {
        m_bTransferWindowOpen = true;
        DisableAll();
    });
    Observe<Note::TransferWindowClosed>([this] { m_bTransferWindowOpen = false; });
}

FeatureMenuController::~FeatureMenuController() = default;

void FeatureMenuController::invokeFeature(const FeatureRef& feature)
{
    InvokeFeature(*m_Env.agent, m_Env.input).invokeFeature(feature);
}

void FeatureMenuController::Recreate()
{
    View::IMenu& menu = *m_Env.featuresMenu;
    if (m_Env.featuresMenuItem)
        m_Env.featuresMenuItem->setHidden(true);
    menu.removeAllItems();
    FeatureMenuBuilder builder(*m_Env.agent, *m_Env.texts);
    const FeatureAction action = [this](const FeatureRef& f) { invokeFeature(f); };
    auto append = [&](const FeatureList& list, bool enabled) {
        if (list.empty())
            return;
        if (!menu.items().empty())
            menu.addSeparator();
        builder.appendItems(menu, list, action, enabled);
    };
    append(m_Env.agent->getFeaturesForType(kFeatureGroupRingingCall), m_Env.agent->hasRingingCalls());
    append(m_Env.agent->getFeaturesForType(kFeatureGroupActiveCall), m_Env.agent->hasActiveNonHeldCalls());
    FeatureList joined = m_Env.agent->getFeaturesForType(kFeatureGroupCallInitiation);
    for (const FeatureRef& f : m_Env.agent->getFeaturesForType(kFeatureGroupStandalone))
        joined.push_back(f);
    joined.erase(std::remove(joined.begin(), joined.end(), nullptr), joined.end());
    std::stable_sort(joined.begin(), joined.end(), [&](const FeatureRef& a, const FeatureRef& b) {
        return Lower(builder.title(*a)) < Lower(builder.title(*b));
    });
    append(joined, true);
    if (m_Env.featuresMenuItem && !menu.items().empty())
        m_Env.featuresMenuItem->setHidden(false);
}

void FeatureMenuController::DisableAll()
{
    for (View::IMenuItem* item : m_Env.featuresMenu->items())
        item->setEnabled(false);
}

} // namespace Client
