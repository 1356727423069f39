#pragma once
// What the configuration manager needs of a configuration data source. The data adaptors
// implement these interfaces; they sit above the manager, so the interfaces live here.

#include "core/Array.h"
#include "core/StringW.h"
#include "message/catalogue/Settings.h"
#include "manager/config/ConfigTypes.h"

class IBaseAdaptor;
class IConfigDataAdaptor;

// Which parameters a source receives when the manager saves to it.
struct DataParameterFilter {
    unsigned int m_nCategoryMask = 0xFFFFFFFFu;
    bool m_bAllValues = false;
    Utils::CArray<int> m_AlwaysIncluded;
    Utils::CArray<int> m_NeverIncluded;
};

// What an adaptor passes to its observers: the reporting adaptor (may be null).
struct CAdaptorInfo {
    IConfigDataAdaptor* m_pAdaptor = nullptr;
};

class IBaseDataObserver {
public:
    virtual ~IBaseDataObserver() = default;
    virtual void OnDataAdaptorInitialized(eReturnCode, CAdaptorInfo) {}
};

class IConfigDataObserver : public IBaseDataObserver {
public:
    // Called once per started read or write, on the adaptor's own thread.
    virtual void OnConfigDataRead(CAdaptorInfo info, eReturnCode status, const Msg::CConfigData& data) = 0;
    virtual void OnConfigDataWrite(CAdaptorInfo info, eReturnCode status) = 0;
};

class IBaseAdaptor {
public:
    virtual ~IBaseAdaptor() = default;
    virtual Utils::CStringW GetAdaptorName() const = 0;
    virtual bool IsAdaptorInitialized() const = 0;
};

// A configuration source: a name, one data source and how the manager may use it.
class IConfigDataAdaptor : public IBaseAdaptor {
public:
    IConfigDataAdaptor(etDataSource source, bool storedLocally, bool writable, bool authenticationRequired)
        : m_eDataSource(source), m_bStoredLocally(storedLocally), m_bWritable(writable),
          m_bAuthenticationRequired(authenticationRequired)
    {
    }

    etDataSource GetDataSource() const { return m_eDataSource; }
    bool IsDataStoredLocally() const { return m_bStoredLocally; }
    bool IsAdaptorWritable() const { return m_bWritable; }
    bool IsAuthenticationRequired() const { return m_bAuthenticationRequired; }
    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }
    bool IsEnabled() const { return m_bEnabled; }

    // 0 when started; the adaptor later reports once through its observer.
    virtual int StartConfigDataRead() = 0;
    virtual int StartConfigDataWrite(const Msg::CConfigData& data) = 0;
    // One observer per adaptor: registering replaces it, unregistering clears it. Once
    // unregistering has returned, the adaptor makes no further call to that observer.
    virtual void RegisterConfigDataObserver(IConfigDataObserver* observer) = 0;
    virtual void UnregisterConfigDataObserver(IConfigDataObserver* observer) = 0;
    virtual void GetParameterFilter(DataParameterFilter& filter) const { filter = m_Filter; }

protected:
    DataParameterFilter m_Filter;

private:
    etDataSource m_eDataSource;
    bool m_bStoredLocally;
    bool m_bWritable;
    bool m_bAuthenticationRequired;
    bool m_bEnabled = true;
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

// What the local data adaptor offers for the search directories it stores.
class IDirectoryServerAdaptor {
public:
    virtual ~IDirectoryServerAdaptor() = default;
    virtual int GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings) = 0;
    virtual int GetDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual int AddDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual int UpdateDirServerSettings(Msg::CSearchDirectory& directory) = 0;
    virtual int DeleteDirServerSettings(int id) = 0;
};
