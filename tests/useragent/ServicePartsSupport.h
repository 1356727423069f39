/*
 * Stands in for the service and its delegate so that one part can be driven without a core or a
 * user agent. A part under test hands messages to the recording service, which clones them into
 * one ordered list, and tells its news to the recording delegate, which turns each callback into a
 * line of text. Tests then filter the copies by class with Posted and drain the lines with Take.
 * The switches on the service (calls, telecommuter mode, video, refused posts) are plain fields
 * that a test sets before the call that should see them.
 */
#pragma once
// The service's feature, device, video and media parts over a recording service: what they post
// is kept as copies, what they tell the delegate is kept as lines, and the configuration is the
// real one over fake sources.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ConfiguredTest.h"
#include "message/BaseMessages.h"
#include "message/catalogue/Media.h"
#include "useragent/Calls/CallCache.h"
#include "useragent/TorvixService/Categories/TorvixServiceContext.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgentDelegate.h"
#include "useragent/WJAudioDevice.h"
#include "useragent/WJCoreLogger.h"

namespace UserAgentTest {

class CRecordingService : public ITorvixServiceContext {
public:
    explicit CRecordingService(UserAgentDelegate& delegate) : m_Delegate(delegate) {}

    // No user agent exists here, so the delegate's overrides leave that argument unnamed and never
    // look at it.
    UserAgent* userAgent() override { return nullptr; }
    UserAgentDelegate& Report() override { return m_Delegate; }
    int SendRequest(Msg::CBaseRequest& request) override
    {
        // A refused request gets no id and leaves no copy, so a test sees it through the -1 alone.
        if (refusePosts)
            return -1;
        // The id is set before the clone, so the kept copy carries the same number the caller gets
        // back; the first accepted request is number 1.
        request.requestId = ++m_nLastRequestId;
        posted.emplace_back(request.Clone());
        return request.requestId;
    }
    // Plain messages get no id and ignore refusePosts, which acts on requests alone.
    void SendMessage(Msg::CBaseMessage& message) override { posted.emplace_back(message.Clone()); }
    CallCache& callCache() override { return cache; }
    bool hasCalls() override { return calls; }
    bool isInTelecommuterMode() override { return telecommuter; }
    bool isVideoAllowed() override { return videoAllowed; }

    // The posted messages of that class, in order.
    template <class M>
    std::vector<const M*> Posted() const
    {
        // The pointers are borrowed from `posted`. Later posts may move the unique_ptrs but not
        // the messages they own, so a result stays usable until `posted` is cleared or the service
        // goes away; it does not grow with later posts, though.
        std::vector<const M*> found;
        for (const auto& message : posted)
            if (const auto* typed = dynamic_cast<const M*>(message.get()))
                found.push_back(typed);
        return found;
    }

    std::vector<std::unique_ptr<Msg::CBaseMessage>> posted;
    CallCache cache;
    bool refusePosts = false;
    bool calls = false;
    bool telecommuter = false;
    bool videoAllowed = false;

private:
    // Held by reference, so the delegate has to outlive the service.
    UserAgentDelegate& m_Delegate;
    int m_nLastRequestId = 0;
};

// The core's records of the devices (name, unique id), the one of `selectedUid` marked selected.
inline Utils::CArray<Msg::CDeviceStatus> Devices(
    std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> devices, const wchar_t* selectedUid = L"")
{
    Utils::CArray<Msg::CDeviceStatus> list;
    for (const auto& [name, uid] : devices) {
        Msg::CDeviceStatus status;
        status.name = name;
        status.deviceUId = uid;
        // The id is wrapped in a string object so that the texts are compared, not two pointers.
        // With the default empty `selectedUid`, a device that has an id is left unmarked.
        status.selected = Utils::CStringW(uid) == selectedUid;
        list.Add(status);
    }
    return list;
}

// Gives "name/uid" with a trailing star for a selected device, such as "Desk/r2*", and "none" for
// a null reference, so a missing device shows up as text in a failed comparison.
inline std::string DeviceText(const WJAudioDeviceRef& device)
{
    if (!device)
        return "none";
    return device->deviceName() + "/" + device->deviceUID() + (device->selected() ? "*" : "");
}

// Keeps one line per callback it takes: its name and its arguments after the user agent.
class CRecordingDelegate : public RespondingDelegate<CRecordingDelegate> {
public:
// `#name` turns the callback's name into the start of its line, so the override and the text that
// tests expect can't drift apart.
#define DEVICE_CALLBACK(name)                                                                                   \
    void name(UserAgent*, const WJAudioDeviceRef& device) override { Take(#name " " + DeviceText(device)); }
    DEVICE_CALLBACK(microphoneAdded)
    DEVICE_CALLBACK(microphoneRemoved)
    DEVICE_CALLBACK(speakerAdded)
    DEVICE_CALLBACK(speakerRemoved)
    DEVICE_CALLBACK(ringerAdded)
    DEVICE_CALLBACK(ringerRemoved)
    DEVICE_CALLBACK(microphoneSelectionChanged)
    DEVICE_CALLBACK(microphoneSelectionFailed)
    DEVICE_CALLBACK(speakerSelectionChanged)
    DEVICE_CALLBACK(speakerSelectionFailed)
    DEVICE_CALLBACK(ringerSelectionChanged)
    DEVICE_CALLBACK(ringerSelectionFailed)
#undef DEVICE_CALLBACK
#define AGENT_CALLBACK(name)                                                                                    \
    void name(UserAgent*) override { Take(#name); }
    AGENT_CALLBACK(audioDeviceListInitialized)
    AGENT_CALLBACK(audioDeviceListChanged)
    AGENT_CALLBACK(defaultMicrophoneChanged)
    AGENT_CALLBACK(defaultSpeakerChanged)
    AGENT_CALLBACK(defaultRingerChanged)
    AGENT_CALLBACK(featuresListUpdate)
    AGENT_CALLBACK(videoWindowSet)
#undef AGENT_CALLBACK
    void featureInvokeFailure(UserAgent*, const std::string& fnu) override { Take("featureInvokeFailure " + fnu); }
    void cancelFeatureInvocation(UserAgent*, const std::string& fnu) override
    {
        Take("cancelFeatureInvocation " + fnu);
    }
    void videoSupportChanged(UserAgent*, bool allowed) override
    {
        Take(std::string("videoSupportChanged ") + (allowed ? "YES" : "NO"));
    }
    void videoDevicesUpdated(UserAgent*, const WJCameraList& cameras) override
    {
        std::string text = "videoDevicesUpdated";
        // Cameras follow in list order, the selected one with a star; an empty list leaves the
        // bare callback name.
        for (const auto& [name, selected] : cameras)
            text += " " + name + (selected ? "*" : "");
        Take(text);
    }
    void cameraSelectionChanged(UserAgent*, const std::string& camera, bool acquire) override
    {
        Take("cameraSelectionChanged " + camera + (acquire ? " acquire" : " release"));
    }
    void remoteWindowResolutionChanged(UserAgent*, WJSize size) override
    {
        // The casts to int keep decimals out of the text: 640 by 360 reads "640x360".
        Take("remoteWindowResolutionChanged " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    }
    void localWindowResolutionChanged(UserAgent*, WJSize size) override
    {
        Take("localWindowResolutionChanged " + std::to_string(int(size.width)) + "x" + std::to_string(int(size.height)));
    }
    void mediaMetricUpdated(UserAgent*, const std::string& xml) override
    {
        // The XML goes into its own list and the line holds just the name, so tests can parse the
        // text separately. Take() does not empty `metrics`.
        metrics.push_back(xml);
        Take("mediaMetricUpdated");
    }

    // The lines taken since the last call.
    std::vector<std::string> Take()
    {
        std::vector<std::string> taken;
        // Swapping with an empty vector hands over the lines and resets the record in one step, so
        // each expectation covers just what happened since the previous one.
        taken.swap(m_Lines);
        return taken;
    }
    std::vector<std::string> metrics;

private:
    void Take(std::string line) { m_Lines.push_back(std::move(line)); }
    std::vector<std::string> m_Lines;
};

using Lines = std::vector<std::string>;

// The real configuration over fake sources, and a recording service for the part under test.
class CServicePartTest : public CConfiguredTest {
protected:
    // Must stay declared before `service`, which binds a reference to it: members are built in
    // this order and destroyed in reverse.
    CRecordingDelegate delegate;
    CRecordingService service{delegate};
};

} // namespace UserAgentTest
