#pragma once
// What the configuration manager needs of a configuration data source. The data adaptors
// implement these interfaces; they sit above the manager, so the interfaces live here.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/catalogue/Settings.h"
#include "config/ConfigTypes.h"

#include <atomic>
#include <cstdint>
#include <utility>

class IBaseDataAdaptor;
class IConfigDataObserver;

// Which parameters a source receives when the manager saves to it.
struct DataParameterFilter {
    int32_t categoryMask = -1;
    bool acceptAnySource = false;
    Utils::CArray<int> includedParameters;
    Utils::CArray<int> excludedParameters;
};

// Names the reporting adaptor in every observer call; the pointer is not owned and may be null.
class CAdaptorInfo {
public:
    CAdaptorInfo(IBaseDataAdaptor* adaptor) : m_pDataAdaptor(adaptor) {}
    CAdaptorInfo(const CAdaptorInfo& other) : m_pDataAdaptor(other.m_pDataAdaptor) {}
    virtual ~CAdaptorInfo() = default;

    IBaseDataAdaptor* m_pDataAdaptor;
};

// The root of everything the adaptor manager registers.
class IBaseAdaptor {
public:
    explicit IBaseAdaptor(Utils::CStringW name) : m_strAdaptorName(std::move(name)) {}
    virtual ~IBaseAdaptor() = default;

    Utils::CStringW GetAdaptorName() const { return m_strAdaptorName; }
    bool IsAdaptorInitialized() const { return m_bAdaptorInitialized.load(); }

protected:
    const Utils::CStringW m_strAdaptorName;
    // Set by the adaptor's own threads and read by the managers' threads, hence atomic.
    std::atomic<bool> m_bAdaptorInitialized{false};
};

class IBaseDataObserver {
public:
    virtual ~IBaseDataObserver() = default;
    virtual void OnDataAdaptorInitialized(eReturnCode, CAdaptorInfo) {}
};

// A data adaptor that can report the end of its initialisation to observers.
class IBaseDataAdaptor : public IBaseAdaptor {
public:
    explicit IBaseDataAdaptor(Utils::CStringW name) : IBaseAdaptor(std::move(name)) {}
    ~IBaseDataAdaptor() override = default;
    virtual void AddBaseDataObserver(IBaseDataObserver*) {}
    virtual void RemoveBaseDataObserver(IBaseDataObserver*) {}
};

class IConfigDataObserver : public IBaseDataObserver {
public:
    // Called once per started read or write, on the adaptor's own thread.
    virtual void OnConfigDataRead(CAdaptorInfo info, eReturnCode status, const Msg::CConfigData& data) = 0;
    virtual void OnConfigDataWrite(CAdaptorInfo info, eReturnCode status) = 0;
};

// A configuration source: a name, one data source and how the manager may use it.
class IConfigDataAdaptor : public IBaseDataAdaptor {
public:
    IConfigDataAdaptor(Utils::CStringW name, etDataSource source, bool storedLocally, bool writable,
                       bool authenticationRequired)
        : IBaseDataAdaptor(std::move(name)), m_eDataSource(source), m_bDataStoredLocally(storedLocally),
          m_bAdaptorWritable(writable), m_bAuthenticationRequired(authenticationRequired)
    {
    }
    ~IConfigDataAdaptor() override = default;

    // 0 when started; the adaptor later reports once through its observer.
    virtual eReturnCode StartConfigDataRead() = 0;
    virtual eReturnCode StartConfigDataWrite(const Msg::CConfigData& data) = 0;
    // One observer per adaptor: registering replaces it, unregistering clears it. Once
    // unregistering has returned, the adaptor makes no further call to that observer.
    virtual void RegisterConfigDataObserver(IConfigDataObserver* observer) = 0;
    virtual void UnregisterConfigDataObserver(IConfigDataObserver* observer) = 0;
    virtual void GetParameterFilter(DataParameterFilter& filter)
    {
        filter.categoryMask = categoryMask;
        filter.acceptAnySource = acceptAnySource;
        filter.includedParameters = includedParameters;
        filter.excludedParameters = excludedParameters;
    }

    etDataSource GetDataSource() const { return m_eDataSource; }
    bool IsDataStoredLocally() const { return m_bDataStoredLocally; }
    bool IsAdaptorWritable() const { return m_bAdaptorWritable.load(); }
    bool IsAuthenticationRequired() const { return m_bAuthenticationRequired; }
    bool IsEnabled() const { return m_bEnabled.load(); }
    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }

protected:
    etDataSource m_eDataSource;
    bool m_bDataStoredLocally;
    // The profile-server adaptor changes it on its update thread while the manager reads it.
    std::atomic<bool> m_bAdaptorWritable;
    bool m_bAuthenticationRequired;
    // Switched by the configuration manager's listener while other threads read it.
    std::atomic<bool> m_bEnabled{true};
    int32_t categoryMask = -1;
    bool acceptAnySource = false;
    Utils::CArray<int> includedParameters;
    Utils::CArray<int> excludedParameters;
};

// What the profile-server adaptor offers for the user's access-control list; each call addresses
// one kind of access and answers 0 when the profile server accepted it.
class IAccessControlAdaptor {
public:
    virtual ~IAccessControlAdaptor() = default;
    virtual int SetPermissionsType(Msg::etACCESS_CONTROL_POLICY_TYPE policy, Msg::etACCESS_CONTROL_TYPE type) = 0;
    virtual int RemoveUserFromAccessControlList(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) = 0;
    virtual int AuthorizeUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) = 0;
    virtual int BlockUser(const Utils::CStringW& user, Msg::etACCESS_CONTROL_TYPE type) = 0;
};

// What the profile-server adaptor offers for the feature buttons it delivers.
class IFeatureLabelsAdaptor {
public:
    virtual ~IFeatureLabelsAdaptor() = default;
    // Applies the labels of the PersonalLabels parameter to the buttons; a result code.
    virtual int UpdatePhoneFeatureLabels() = 0;
};

// What the local data adaptor offers for the search directories it stores. Results: 0 success,
// 1 failed, 7 not found.
class IDirServerSettingsDataAdaptor {
public:
    virtual ~IDirServerSettingsDataAdaptor() = default;
    virtual eReturnCode GetDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual eReturnCode GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings) = 0;
    virtual eReturnCode AddDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual eReturnCode UpdateDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual eReturnCode DeleteDirServerSettings(int id) = 0;
};
