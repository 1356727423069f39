#pragma once
// The data adaptor over the XML files of the application data folder: the local configuration
// source, the local contact list, the user profile and the directory-server settings.

#include <atomic>
#include <mutex>
#include <string>

#include "adaptor/data/local/UserProfileDataAdaptor.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"
#include "core/Thread.h"
#include "config/ConfigDataAdaptor.h"
#include "contact/ContactDataAdaptor.h"
#include "message/catalogue/Directory.h"
#include "message/catalogue/Settings.h"

class CLocalDataAdaptor : public IConfigDataAdaptor,
                          public IContactDataAdaptor,
                          public IUserProfileDataAdaptor,
                          public IDirServerSettingsDataAdaptor,
                          public Control::IBQPUserModeObserver {
public:
    // The directory-server settings file in the data folder.
    static constexpr const wchar_t* kDirServerFileName = L"dirservers.xml";
    // Files above this size are refused unread, so a damaged or hostile file cannot exhaust memory.
    static constexpr long kMaxFileBytes = 8L * 1024 * 1024;

    explicit CLocalDataAdaptor(Utils::CStringW dataPath);
    CLocalDataAdaptor(const CLocalDataAdaptor&) = delete;
    CLocalDataAdaptor& operator=(const CLocalDataAdaptor&) = delete;
    ~CLocalDataAdaptor() override;

    // Configuration side.
    eReturnCode StartConfigDataRead() override;
    eReturnCode StartConfigDataWrite(const Msg::CConfigData& data) override;
    void RegisterConfigDataObserver(IConfigDataObserver* observer) override;
    void UnregisterConfigDataObserver(IConfigDataObserver* observer) override;

    // What a portal source of user modes pushes.
    void UserModeListEvent(Utils::CArray<Msg::CUserMode>& modes) override;
    void UserModeActivatedEvent(Msg::CUserMode& mode) override;
    void UserModeUpdatedEvent(Msg::CUserMode& mode) override;
    void UserAddressListEvent(Msg::CUserAddress& address) override;
    void UserAddressAddedEvent(Msg::CUserAddress& address) override;
    void UserAddressUpdatedEvent(Msg::CUserAddress& address) override;
    void UserAddressDeletedEvent(Msg::CUserAddress& address) override;

    // Contact side.
    eReturnCode GetContacts(Utils::CArray<Msg::CContact>& contacts, int start, int count) override;
    eReturnCode AddContact(Msg::CContact& contact) override;
    eReturnCode UpdateContact(Msg::CContact& contact) override;
    eReturnCode DeleteContact(int id) override;
    eReturnCode DeleteAllContacts() override;
    eReturnCode FindContact(Msg::CContact& contact) override;
    eReturnCode SearchContacts(Utils::CArray<Msg::CContact>& results, CContactSearchParams const& params, int maximum,
                               int searchRequestId) override;
    void GetContactDataRules(Msg::CContactDataRules& rules) const override;
    void AddContactDataObserver(IContactDataObserver* observer) override;
    void RemoveContactDataObserver(IContactDataObserver* observer) override;

    // User profile.
    eReturnCode NewUserModeList(Utils::CArray<Msg::CUserMode>& modes);
    eReturnCode GetUserModes(Utils::CArray<Msg::CUserMode>& modes, int start, int count) override;
    eReturnCode GetUserModeById(Utils::CStringW modeId, Msg::CUserMode& mode);
    eReturnCode GetAllUserModes(Utils::CArray<Msg::CUserMode>& modes);
    eReturnCode AddUserMode(Msg::CUserMode& mode);
    eReturnCode UpdateUserMode(Msg::CUserMode& mode);
    eReturnCode ActivateUserMode(Utils::CStringW modeId);
    eReturnCode GetUserAddresses(Utils::CArray<Msg::CUserAddress>& addresses, int start, int count);
    eReturnCode GetAllUserAddresses(Utils::CArray<Msg::CUserAddress>& addresses);
    eReturnCode GetUserAddressById(Utils::CStringW addressId, Msg::CUserAddress& address);
    eReturnCode AddUserAddress(Msg::CUserAddress& address);
    eReturnCode UpdateUserAddress(Msg::CUserAddress& address);
    eReturnCode RemoveUserAddress(Utils::CStringW addressId);
    eReturnCode RemoveAllUserAddresses();
    eReturnCode RemoveUserAddressFromAllDevices(Utils::CStringW addressId);
    eReturnCode AddUserAddressToDevice(Utils::CStringW addressId, Utils::CStringW deviceId);
    eReturnCode AddDeviceForUserMode(Utils::CStringW modeId, Utils::CStringW description, Utils::CStringW label,
                                     Utils::CStringW type, Utils::CStringW state);
    eReturnCode GetDevicesForUserAddress(Utils::CStringW addressId, Utils::CArray<Msg::CUserDevice>& devices);
    eReturnCode GetDeviceByTypeForUserMode(Utils::CStringW type, Utils::CStringW modeId, Msg::CUserDevice& device);
    eReturnCode ConfigureDeviceForUserMode(Utils::CStringW addressId, Utils::CStringW modeId, Utils::CStringW state);

    // Directory servers.
    eReturnCode GetDirServerSettings(Msg::CSearchDirectory& directory) override;
    eReturnCode GetDirServerSettingsList(Msg::CSearchDirectorySettings& settings) override;
    eReturnCode AddDirServerSettings(Msg::CSearchDirectory& directory) override;
    eReturnCode UpdateDirServerSettings(Msg::CSearchDirectory& directory) override;
    eReturnCode DeleteDirServerSettings(int id) override;

    // The configuration file's text form and its scanner.
    static void Serialize(const Msg::CConfigData& data, Utils::CStringW& text);
    static void Deserialize(const Utils::CStringW& text, Msg::CConfigData& data);
    static bool GetElement(const Utils::CStringW& text, Utils::CStringW& value, const wchar_t* name, int& position);
    static bool FindElementStart(const Utils::CStringW& text, const wchar_t* name, int& position);
    static bool LookupParameter(const Msg::CConfigData& data, const Utils::CStringW& name,
                                Msg::CStringParameter& parameter);
    static bool AddReplaceParameter(Msg::CConfigData& data, const Utils::CStringW& name, const Utils::CStringW& value);

    // The other files' text forms.
    static void Serialize(const Utils::CArray<Msg::CContact>& contacts, Utils::CStringW& text);
    static void Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CContact>& contacts);
    static void Serialize(const Utils::CArray<Msg::CUserMode>& modes, Utils::CStringW& text);
    static void Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CUserMode>& modes);
    static void Serialize(const Utils::CArray<Msg::CUserAddress>& addresses, Utils::CStringW& text);
    static void Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CUserAddress>& addresses);
    static void Deserialize(const Utils::CStringW& text, Msg::CUserDevice& device);
    static void Serialize(const Msg::CSearchDirectorySettings& settings, Utils::CStringW& text);
    static void Deserialize(const Utils::CStringW& text, Msg::CSearchDirectorySettings& settings);

    bool SetParamsFromIniFile(Msg::CConfigData&) { return false; }
    bool SetParamsToIniFile(const Msg::CConfigData&) { return false; }
    // Writes a sample settings file; the settings in memory stay.
    bool tempDir();

    // Full paths of the files.
    Utils::CStringW ConfigFilePath() const { return m_ConfigFile + L"xml"; }
    Utils::CStringW ContactsFilePath() const { return m_ContactsFile + L"xml"; }
    Utils::CStringW UserProfileFilePath() const { return m_UserProfileFile + L"xml"; }
    Utils::CStringW AddressesFilePath() const { return m_AddressesFile + L"xml"; }
    Utils::CStringW DirServerFilePath() const { return m_DirServerFile; }

    // Writes a file whole through the atomic replacement (mode 0600): the old file stays whole
    // until the new one is complete.
    static bool WriteWholeFile(const Utils::CStringW& path, const Utils::CStringW& text);
    // Reads a file whole: 0 read (an empty or blank file reads as empty text), 1 missing, 2 failed
    // (cannot be opened or is no regular file), 3 damaged: above kMaxFileBytes, or not well-formed
    // XML in its declared encoding. A damaged file's text is what a lenient reading makes of it.
    // The configuration file is checked in its own form instead (ConfigParsesWhole), so that the
    // values that earlier versions wrote raw still read.
    enum etReadResult { eREAD_OK = 0, eREAD_MISSING = 1, eREAD_FAILED = 2, eREAD_DAMAGED = 3 };
    static etReadResult ReadWholeFile(const Utils::CStringW& path, Utils::CStringW& text, bool configForm = false);
    // Whether a configuration text is whole in the file's form: the root, then only version and
    // complete parameter elements and white space, then the root's end tag and nothing after it.
    static bool ConfigParsesWhole(const Utils::CStringW& text);

    // A file that fails to read is reported as a failure and, when damaged, set aside as
    // "<name>.damaged-<time>"; the lists stay as they were and nothing is written over that file
    // until it reads again (repaired, or put back) or its list is replaced whole (DeleteAllContacts,
    // a new mode list, RemoveAllUserAddresses). When the caller accepts the readable part, a damaged
    // file still goes aside but what could be read from it is used, and the read succeeds.
    void AcceptReadablePart(bool accept) { m_bAcceptReadablePart = accept; }

private:
    // The files, for the state of their last read.
    enum etFile { eFILE_CONFIG, eFILE_CONTACTS, eFILE_PROFILE, eFILE_ADDRESSES, eFILE_DIRSERVERS, eFILE_COUNT };

    static void* ReaderTask(void* adaptor);
    static void* WriterTask(void* adaptor);
    void Reader();
    void Writer();
    void ReportRead(eReturnCode code, const Msg::CConfigData& data);
    void ReportWrite(eReturnCode code);
    // False while a cycle runs that has not begun its report.
    bool PrepareCycle();

    bool ReadFile(Msg::CConfigData& data);
    bool WriteFile(const Msg::CConfigData& data);
    bool ReadFile(Utils::CArray<Msg::CUserMode>& modes);
    // A list file read into a copy that replaces the list under the lock, and written under it.
    template <class Record>
    bool ReadListFile(etFile file, Utils::CArray<Record>& list);
    template <class Record>
    bool WriteListFile(etFile file, Utils::CArray<Record>& list);
    bool ReadFile(Utils::CArray<Msg::CUserAddress>& addresses);
    bool ReadDirServerFile();
    bool WriteFile(Utils::CArray<Msg::CContact>& contacts);
    bool WriteFile(Utils::CArray<Msg::CUserMode>& modes);
    bool WriteFile(Utils::CArray<Msg::CUserAddress>& addresses);
    bool WriteFile(const Msg::CSearchDirectorySettings& settings);
    static bool CreateEmpty(const Utils::CStringW& path);
    void RemoveStaleTemporaryFiles();

    Utils::CStringW PathOf(etFile file) const;
    // ReadWholeFile with the rules above: a damaged file set aside, a file unread since its last
    // failure (also when it is missing now) reported as failed, unless the readable part is accepted.
    etReadResult ReadLocalFile(etFile file, Utils::CStringW& text);
    // False, logged, while the file's last read failed: its list in memory is not the file's.
    bool MayWrite(etFile file) const;
    static void DeserializeDirServers(const Utils::CStringW& text, Msg::CSearchDirectorySettings& settings,
                                      bool* legacy);

    int GetNextContactID();
    int GetNextAddressID();
    int GetNextModeID();
    void PostEvent(Msg::CBaseMessage& event);
    static void JoinThread(Utils::CThread* thread, bool letCycleRun);

    Utils::CStringW m_ConfigFile;
    IConfigDataObserver* m_pConfigObserver = nullptr;
    Msg::CConfigData m_ConfigData;
    Utils::CThread* m_ReaderThread;
    Utils::CThread* m_WriterThread;
    Utils::CArray<IContactDataObserver*> m_ContactObservers;
    // Guards the lists below and every write of their files.
    mutable Utils::CSyncLock m_Lock;
    Utils::CStringW m_ContactsFile;
    Utils::CStringW m_UserProfileFile;
    Utils::CStringW m_AddressesFile;
    Utils::CStringW m_DirServerFile;
    Utils::CArray<Msg::CContact> m_Contacts;
    Utils::CArray<Msg::CUserMode> m_UserModes;
    Utils::CArray<Msg::CUserAddress> m_UserAddresses;
    Msg::CSearchDirectorySettings m_DirServerSettings;
    int m_NextContactId = 1;
    int m_NextModeId = 5;
    int m_NextAddressId = 1;

    // Held across the busy test and the start of a cycle.
    std::mutex m_CycleMutex;
    // A cycle runs from its start until its report begins.
    std::atomic<bool> m_bReaderBusy{false};
    std::atomic<bool> m_bWriterBusy{false};
    // Held across every observer call, so that no report reaches an observer after it unregistered.
    std::mutex m_ObserverMutex;
    std::atomic<bool> m_bAcceptReadablePart{false};
    // Set while a file's last read failed.
    std::atomic<bool> m_bUnread[eFILE_COUNT] = {};
};
