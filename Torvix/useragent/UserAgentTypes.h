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

// A stored account that loadAccount could not use as it stands: the fields that were read, and
// what became of the stored password.
struct WJStoredAccount {
    enum class Password {
        Read,          // read, or none was stored
        KeyMissing,    // stored sealed, and the key file that opens it is missing
        KeyNotPrivate, // the key file may be read by other users (or is another user's): not trusted
        KeyUnusable,   // the key file is not a key (not a file, the wrong size, unreadable)
        OtherKey,      // sealed under another key (another installation's), or altered
    };
    WJAccountRef account; // none when nothing of an account was stored
    Password password = Password::Read;
    std::string keyFile;  // the key file, when the password's problem is its
};

// Why the last sign-in failed, for the user to act on: the server and transport it was tried at,
// and the server's answer when it refused (its status and reason phrase, as it sent them).
struct WJLoginFailure {
    enum class Cause {
        Unknown,            // the core said no more than that it failed
        NoAnswer,           // nothing came back in time
        Refused,            // the server answered with a refusal (answer holds it)
        NameNotFound,       // the server's name did not resolve
        CertificateRefused, // the server's TLS certificate was not trusted
        ConnectionFailed,   // the connection was refused or lost
    };
    Cause cause = Cause::Unknown;
    std::string answer;
    std::string server;    // host[:port] as tried
    std::string transport; // "UDP", "TCP", "TLS"
    int statusCode = 0;    // the core's result code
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
