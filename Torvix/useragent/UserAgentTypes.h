#pragma once
// The types that cross the contract between the interface and the bridge. The models are shared
// objects of the main thread; a "none" result is an empty pointer.

#include <memory>
#include <string>
#include <utility>
#include <vector>

class WJCall;
class WJAccount;
class WJAudioDevice;
class Feature;
class AddressOfRecord;
class WJSIPProxyServer;
class UserAgent;
class UserAgentDelegate;

using WJCallRef = std::shared_ptr<WJCall>;
using WJAccountRef = std::shared_ptr<WJAccount>;
using WJAudioDeviceRef = std::shared_ptr<WJAudioDevice>;
using FeatureRef = std::shared_ptr<Feature>;
using AddressOfRecordRef = std::shared_ptr<AddressOfRecord>;

using WJCallList = std::vector<WJCallRef>;
using WJAudioDeviceList = std::vector<WJAudioDeviceRef>;
using FeatureList = std::vector<FeatureRef>;
// One entry per camera, in order: its name and whether it is the selected one.
using WJCameraList = std::vector<std::pair<std::string, bool>>;

// An error reported to the delegate: the implementer's domain, the core's result code and a text.
struct WJError {
    std::string domain;
    int code = 0;
    std::string localizedDescription;
};

struct WJSize {
    float width = 0;
    float height = 0;
};

// A person whose presence is watched or who is in the server's contact list: the SIP address, the
// name to show and, for the server's, whether the server marks the person as a buddy.
struct WJBuddy {
    std::string address;
    std::string displayName;
    bool isBuddy = false;
};
using WJBuddyList = std::vector<WJBuddy>;

// The presence states the interface tells apart; the core's finer ones map onto them.
enum class WJPresence { Unknown, Available, Away, Busy, Offline };
