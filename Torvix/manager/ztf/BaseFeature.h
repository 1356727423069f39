#pragma once
// One feature button of a signalling line and its invocation. A feature is invoked by a SIP call
// to its feature URI: the user's own URI with the FNU and the feature's attributes appended as URI
// parameters; the call's progress, success or failure is the invocation's outcome, which the
// feature keeps as its state and tells its observer. No lock: the feature manager uses its
// features on its own thread only.

#include <cstdint>
#include <ctime>

#include "core/Array.h"
#include "core/StringW.h"
#include "config/ConfigTypes.h"
#include "message/API.h"
#include "message/catalogue/Devices.h"

class ISignalInterface;

namespace Msg {
class CSignalLineEvent;
}

namespace Control {

// The origin under which the feature manager built a feature.
enum etFEATURE_SOURCE : int32_t {
    eFeatureSourceNone = -1,
    eFeatureSourceButtons = 0,
    eFeatureSourceHome = 1,
};

inline constexpr const wchar_t* kFeatureActionAttribute = L"kelvane-zj-action";
inline constexpr const wchar_t* kFeatureDestinationAttribute = L"kelvane-zj-destination";
inline constexpr const wchar_t* kFeatureExtensionAttribute = L"kelvane-zj-extension";
inline constexpr const wchar_t* kFeatureFnuParameter = L"kelvane-zj-fnu";
inline constexpr const wchar_t* kFeatureGroupAttribute = L"kelvane-zj-group";
inline constexpr const wchar_t* kFeatureDialCodeAttribute = L"kelvane-zj-dial-code";

// Told about a feature's invocation: FNU, state after the change, address, and for the first two
// a button location (a feature passes -1).
class IBaseFeatureObserver {
public:
    virtual ~IBaseFeatureObserver() = default;
    virtual void FeatureInvocationFailed(Utils::CStringW, Utils::CStringW, Utils::CStringW, eReturnCode, int) {}
    virtual void FeatureInvocationSuccessful(Utils::CStringW, Utils::CStringW, Utils::CStringW, int) {}
    virtual void FeatureInvocationInProgress(Utils::CStringW, Utils::CStringW, Utils::CStringW) {}
};

class CBaseFeature : public Msg::CZTFFeature {
public:
    CBaseFeature();
    // A copy has no feature URI and no signal interface until its owner gives it one.
    CBaseFeature(const CBaseFeature& other);
    ~CBaseFeature() override = default;
    using Msg::CZTFFeature::operator==;
    using Msg::CZTFFeature::operator!=;
    // Keeps the target's feature URI and signal interface.
    virtual CBaseFeature& operator=(const CBaseFeature& other);

    bool Initialize(ISignalInterface* signalInterface);
    void SetObserver(IBaseFeatureObserver* observer) { m_pObserver = observer; }
    IBaseFeatureObserver* GetObserver() const { return m_pObserver; }
    ISignalInterface* GetSignalInterface() const { return m_pSignalInterface; }
    // Takes the FNU from a text, dropping anything up to a "kelvane-zj-fnu=".
    void SetFnu(Utils::CStringW text);
    void SetAddress(Utils::CStringW address) { m_sAddress = address; }
    virtual bool IsFNUInfoTheSame(const CBaseFeature& other) const { return m_sFnu == other.m_sFnu; }

    Msg::CZTFFeatureAttribute* FindAttribute(Utils::CStringW name);
    Utils::CStringW GetAttributeValue(Utils::CStringW name);
    Utils::CStringW GetActionAttributeValue() { return GetAttributeValue(kFeatureActionAttribute); }
    // The extension when that attribute exists (even empty), else the destination, else empty.
    Utils::CStringW GetDestinationAttributeValue();
    void SetAttributeValue(Utils::CStringW name, Utils::CStringW value);

    // URI parameter text; a destination or extension is reduced to its user part in the list.
    Utils::CStringW SerializeAttribute(Msg::CZTFFeatureAttribute& attribute);
    Utils::CStringW SerializeAttributeList();
    bool PrepareURI();

    // 2 when the feature call was placed, 1 when not.
    virtual eReturnCode Invoke(const Utils::CArray<Msg::CZTFFeatureAttribute>& attributes);
    virtual eReturnCode Invoke();
    // 1 when no call runs, else the signal interface's answer to ending it.
    virtual int CancelInvoke();
    // Reports each time-out once.
    virtual bool HasFeatureInvocationTimedout();
    virtual bool IsInvocationTimerRunning() { return m_nInvocationTime > 0; }
    void OnSignalingEvent(Msg::CSignalLineEvent* event);

protected:
    // Wall-clock seconds; tests move time on.
    virtual std::time_t Now() const;

public:

    int m_nSessionId;
    Utils::CStringW m_sUserURI;
    Utils::CStringW m_sFeatureURI;
    bool m_bStateFromAction;
    int m_nInvocationTime;
    etFEATURE_SOURCE m_eSource;

private:
    IBaseFeatureObserver* m_pObserver;
    ISignalInterface* m_pSignalInterface;
};

} // namespace Control
