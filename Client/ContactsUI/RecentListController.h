#pragma once
// The recents tab's list: every ended call of the store, newest first, through a filter (all,
// incoming, outgoing, missed) that the main window shows as its tab's menu while the list is on
// screen; a clear button that empties the filtered part after a confirmation; and per row the call
// back, the caller's numbers, saving the caller and the call's details. It records every ended
// call, shown or not, except a bridged call never answered, refreshes the rows' ages every minute
// while shown, and updates its rows by their keys. The store is written and read on the store
// worker, so the rows shown follow a change a moment later. Main thread only.

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include "Client/Contacts/ContactsInteractor.h"
#include "Client/Contacts/Recents/RecentCallsOnWorker.h"
#include "Client/Contacts/Recents/RecentTranslator.h"
#include "Client/Contacts/Recents/impl/UCSQLLiteRecentsRepository.h"
#include "Client/ContactsUI/ContactScreenFactory.h"
#include "Client/ContactsUI/RecentTableCellView.h"
#include "Client/platform/LocaleInteractor.h"
#include "Client/platform/Notifications.h"
#include "Client/view/RowAnimationViews.h"

namespace Client {

inline constexpr const char* kShowRecentFilter = Note::ShowRecentFilter::name;
inline constexpr const char* kHideRecentFilter = Note::HideRecentFilter::name;
inline constexpr const char* kRecentsCleared = Note::RecentsCleared::name;
// The user information of kShowRecentFilter: the filter menu (a View::IMenu*).
inline constexpr const char* kRecentFiltermenu = "kRecentFiltermenu";
inline constexpr double kRecentRefreshInterval = 60;

enum RecentFilter { kAllRecents = 0, kIncomingRecents = 1, kOutgoingRecents = 2, kMissedRecents = 3 };

// The rows that leave and come when the list changes from the old keys to the new ones.
struct RecentRowChanges {
    std::vector<int> removed;  // indexes in the old list
    std::vector<int> inserted; // indexes in the new list
    // Whether the rows in both lists stand in the same order (calls of one start time may come
    // back from the store in another): only then do their rows stay as they are.
    bool keptInOrder = true;
};
RecentRowChanges recentRowChanges(const std::vector<UCRecentCall>& before, const std::vector<UCRecentCall>& after);

class RecentListController final : public WJViewController,
                                   private WJTableDataSource,
                                   private TrackingPolicyDelegate,
                                   private LocaleInteractorDelegate,
                                   private ContactsDelegate,
                                   private ContactListPopoverDelegate {
public:
    explicit RecentListController(ContactScreensEnvironment environment);
    ~RecentListController() override;

    const std::vector<UCRecentCall>& listRecent() const { return m_List; }
    int recentFilterType() const { return m_Filter; }
    // The store, on the store worker: the rows shown come back from it a moment after each change.
    RecentCallsOnWorker& recentCallRegister();
    // Outlets, once the view is loaded.
    View::IButton* clearRecent() const { return m_pClear; }
    View::ILabel* noRecentText() const { return m_pNoRecents; }
    View::IRowList* list() const { return m_pList; }
    View::IMenu* recentFilterMenu() const { return m_pFilterMenu.get(); }
    WJTableView* tableView() const { return m_pTable.get(); }
    RecentTableCellView* cell(int row) const;
    ContactListPopover* contactListPopover() const { return m_pPopover.get(); }
    View::IAlert* clearAlert() const { return m_pAlert.get(); }
    // How the last refresh changed the rows; none when it reloaded them all.
    const std::optional<RecentRowChanges>& lastRowChanges() const { return m_LastChanges; }
    View::IRowAnimator* rowAnimator() const { return m_pRowAnimator.get(); }
    bool isRefreshTimerRunning() const { return m_Timer != 0; }

    // Actions.
    void clearRecents();
    void menuFilterDidSelected(int tag);
    void showRecentDetails();
    // A row's own details button: that row's call, wherever the pointer and the keyboard are (a
    // screen reader presses it without either).
    void showRecentDetailsOfRow(int row);
    void makeAudioCall(int row) { Call(row, false); }
    void makeVideoCall(int row) { Call(row, true); }
    void addEnterpriseContactToAB(int row);
    void showAllContacts(int row);

    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

protected:
    std::unique_ptr<View::IPanel> loadView(View::IViewFactory& views) override;

private:
    int numberOfRows() override { return int(m_List.size()); }
    std::unique_ptr<TableCellView> cellForRow(int row, View::IRow& rowView) override;
    void willShowMouseOverControlsOnView(View::IRow*) override { m_pTable->hideKeyBoardControls(); }
    void localeDidUpdate(LocaleInteractor&) override { UpdateViews(); }
    void contactsDatabaseRestored() override;
    void contactAdded(const std::string&) override;
    void contactRemoved(const std::string&) override;
    void didPerformCall() override {}
    void UpdateRecent(const Note::CallEnded::Payload& note);
    // Asks the worker for the filter's rows, then shows them and runs `then`.
    void RefreshRecentUI(std::function<void()> then = {});
    void ShowRecents(std::vector<UCRecentCall> fresh);
    // The rows that stayed (all but the inserted, in ascending order) filled again where their call
    // or caller changed, else, with `ages`, their time stamps worded again.
    void RefillKeptRows(const std::vector<int>& inserted, bool ages);
    void UpdateViews();
    void ScheduleTick();
    void AlertDidEnd(int response);
    void ValidateMenuItems();
    const UCRecentCall* RecordOfRow(int row, const char* method) const;
    AddressOfRecordRef AddressOf(const UCRecentCall& record) const;
    void Call(int row, bool video);
    void Place(const UCRecentCall& record, bool video);
    void PopoverClosed();
    std::string Text(const std::string& key) const;

    ContactScreensEnvironment m_Env;
    RecentTranslator m_Translator;
    StoreWorker m_InlineWorker; // without a service finder: on this thread
    std::unique_ptr<RecentCallsOnWorker> m_pRegister;
    uint64_t m_nFilterSerial = 0; // counts the filters chosen
    // Counts the worker's answers as it reads them: one that is not the last read has a newer one
    // on its way.
    std::shared_ptr<std::atomic<uint64_t>> m_pAnswersRead = std::make_shared<std::atomic<uint64_t>>(0);
    std::vector<UCRecentCall> m_List;
    int m_Filter = kAllRecents;
    LocaleInteractor m_Locale;
    ContactsInteractor m_Contacts;
    View::IButton* m_pClear = nullptr;
    View::ILabel* m_pNoRecents = nullptr;
    View::ILabel* m_pHeader = nullptr;
    View::IRowList* m_pList = nullptr;
    std::unique_ptr<View::IMenu> m_pFilterMenu;
    std::unique_ptr<WJTableView> m_pTable;
    std::unique_ptr<View::IRowAnimator> m_pRowAnimator;
    std::unique_ptr<ContactListPopover> m_pPopover;
    std::unique_ptr<View::IAlert> m_pAlert;
    std::vector<std::unique_ptr<View::IAlert>> m_OldAlerts;
    std::optional<RecentRowChanges> m_LastChanges;
    // The address book changed since the rows were made: their callers are looked up again.
    bool m_bRowsStale = false;
    PerformId m_Timer = 0;
    bool m_Shown = false;
    std::vector<ObserverToken> m_Observers;
    std::shared_ptr<bool> m_pAlive = std::make_shared<bool>(true);
};

} // namespace Client
