/*
 * Device reports reach this code as delegate calls from the interactor and end in a request to the
 * user agent or in an alert. A switch to the preferred devices covers the three roles together and
 * is refused during a call; the fallback to a default works on one role and acts only if that role
 * has nothing selected. Availability and call state are read from the agent afresh at each report.
 * What lasts between reports is the alert object and the first-launch mark in the defaults.
 */
#include "Client/Calls/AudioDeviceFallbackSelector.h"

#include "useragent/UserAgent.h"
#include "useragent/WJAudioDevice.h"

namespace Client::Calls {

namespace {

const FallbackRoleRule& RuleOf(AudioDeviceRole role)
{
    for (const FallbackRoleRule& rule : kFallbackRoleRules)
        if (rule.role == role)
            return rule;
    return kFallbackRoleRules[0];
}

} // namespace

// The interactor is built from m_Env, so m_Env has to stay declared before it. Center and agent
// are dereferenced here and must not be null.
WJAudioDeviceFallbackSelector::WJAudioDeviceFallbackSelector(Environment environment)
    : m_Env(std::move(environment)), m_Interactor(*m_Env.center, *m_Env.agent)
{
    m_Interactor.setDelegate(this);
}

// The alert is destroyed before the interactor, so the delegate is cleared first to keep a late
// notification from reaching a half-destroyed selector.
WJAudioDeviceFallbackSelector::~WJAudioDeviceFallbackSelector() { m_Interactor.setDelegate(nullptr); }

std::string WJAudioDeviceFallbackSelector::Text(const char* key) const
{
    return localizedAudioText(m_Env.texts, key);
}

bool WJAudioDeviceFallbackSelector::IsPreferenceSetNone()
{
    UserAgent& agent = *m_Env.agent;
    return !agent.preferredMicrophone() && !agent.preferredSpeaker() && !agent.preferredRinger();
}

// With microphone and speaker preferred and the speaker unplugged this is false, even if the
// microphone is there.
bool WJAudioDeviceFallbackSelector::IsPreferredDeviceSetAvailable()
{
    if (IsPreferenceSetNone())
        return false;
    // The ringer is not part of the set that decides.
    for (const FallbackRoleRule& rule : kFallbackRoleRules)
        if (rule.inPreferredSet && !(m_Env.agent->*audioRoleOperations(rule.role).isPreferredAvailable)())
            return false;
    return true;
}

bool WJAudioDeviceFallbackSelector::PreferredDeviceSetAvailableOnCall()
{
    return m_Env.agent->hasActiveCalls() && m_Env.agent->autoSelectPreferredDevices() && IsPreferredDeviceSetAvailable();
}

// True means the selection was requested, not that it worked: a device that fails comes back
// through its role's SelectionFailed callback, which runs DefaultFallBack.
bool WJAudioDeviceFallbackSelector::ExecutePreferredDevicesFallBack()
{
    if (m_Env.agent->hasActiveCalls() || !m_Env.agent->autoSelectPreferredDevices() || !IsPreferredDeviceSetAvailable())
        return false;
    SelectPreferredAudioDevices();
    return true;
}

// The ringer is requested too, although its availability was never checked.
void WJAudioDeviceFallbackSelector::SelectPreferredAudioDevices()
{
    for (const AudioRoleOperations& role : kAudioRoleOperations)
        (m_Env.agent->*role.selectPreferred)();
}

void WJAudioDeviceFallbackSelector::SelectDefaultAudioDevices()
{
    for (const AudioRoleOperations& role : kAudioRoleOperations)
        (m_Env.agent->*role.selectDefault)();
}

void WJAudioDeviceFallbackSelector::DefaultFallBack(AudioDeviceRole role)
{
    const AudioRoleOperations& operations = audioRoleOperations(role);
    if (!(m_Env.agent->*operations.selected)())
        (m_Env.agent->*operations.selectDefault)();
}

// A first start takes the defaults unconditionally, as does a start without a defaults store.
// Later starts try the preferred set, then fill only the roles that have no selection.
void WJAudioDeviceFallbackSelector::audioDevicesListInitialized()
{
    if (m_Env.defaults && m_Env.defaults->boolForKey(kAlreadyLaunchedForFirstTime)) {
        if (!ExecutePreferredDevicesFallBack())
            for (const AudioRoleOperations& role : kAudioRoleOperations)
                DefaultFallBack(role.role);
    } else {
        SelectDefaultAudioDevices();
    }
    // Without this mark every start would choose the defaults over present preferred devices.
    if (m_Env.defaults && !m_Env.defaults->boolForKey(kAlreadyLaunchedForFirstTime)) {
        // Written after the choice above, which reads the same key; set earlier, it would send a
        // first start down the later-start branch.
        m_Env.defaults->setObject(kAlreadyLaunchedForFirstTime, true);
        m_Env.defaults->synchronize();
    }
}

// On a call, a preferred microphone that completes the set raises the alert. If the preferred
// speaker is still absent, or the device is a ringer, nothing happens, because the switch below
// refuses while a call is active.
void WJAudioDeviceFallbackSelector::Added(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    if (RuleOf(role).alertsWhenAddedOnCall && device && device->preferred() && PreferredDeviceSetAvailableOnCall()) {
        ShowPreferredDeviceDetectedAlert();
        return;
    }
    if (device && device->preferred())
        ExecutePreferredDevicesFallBack();
}

// The alert goes once the set it announced is incomplete. The fallback runs for whatever device
// left, but changes nothing while the role still has a selection.
void WJAudioDeviceFallbackSelector::Removed(AudioDeviceRole role, const WJAudioDeviceRef& device)
{
    if (RuleOf(role).inPreferredSet && device && device->preferred() && !IsPreferredDeviceSetAvailable())
        HidePreferredDeviceDetectedAlert();
    DefaultFallBack(role);
}

void WJAudioDeviceFallbackSelector::PreferenceChanged(const WJAudioDeviceRef& device)
{
    // A cleared preference changes no selection.
    if (device)
        ExecutePreferredDevicesFallBack();
}

void WJAudioDeviceFallbackSelector::autoSelectPreferredDeviceChanged(bool on)
{
    if (on)
        ExecutePreferredDevicesFallBack();
}

void WJAudioDeviceFallbackSelector::ShowPreferredDeviceDetectedAlert()
{
    // Several devices plugged in during one call share the sheet already open.
    if (m_pAlert && m_pAlert->isShown())
        return;
    if (!m_pAlert) {
        View::IWindow* parent = m_Env.mainWindow ? m_Env.mainWindow() : nullptr;
        m_pAlert = m_Env.views->makeAlert(parent, "Preferred Audio Device");
        m_pAlert->addButton(Text("kOK"));
    }
    m_pAlert->setMessageText(Text("Warning"));
    m_pAlert->setInformativeText(Text("kPreferredAudioDeviceDetected"));
    m_pAlert->beginSheet();
}

void WJAudioDeviceFallbackSelector::HidePreferredDeviceDetectedAlert()
{
    // Ends the sheet as its one button does.
    if (m_pAlert && m_pAlert->isShown() && !m_pAlert->buttons().empty())
        m_pAlert->buttons().front()->click();
}

} // namespace Client::Calls
