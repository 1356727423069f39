#pragma once
// Transferring a call: the transfer menu (the held calls, then "Other Number..."), and the sheet
// in which the user types a number or a name, picks one of the completions of the address book and
// the directory, and transfers. A number of another call of this softphone transfers to that call;
// any other is a blind transfer. Main thread only; the directory search blocks it for up to the
// directory's time limit.

#include <memory>
#include <string>
#include <vector>

#include "Client/Calls/CallsEnvironment.h"

namespace Client::Calls {

inline constexpr int kOtherNumberTag = -2;
inline constexpr double kCompletionDelay = 2.0;

class TransferMenuBuilder {
public:
    explicit TransferMenuBuilder(const CallsEnvironment& environment) : m_Env(environment) {}
    // inputAction for "Other Number..."; executionAction(tag) for each held call (tag = its id).
    std::unique_ptr<View::IMenu> buildTransferMenu(std::function<void()> inputAction,
                                                   std::function<void(int tag)> executionAction, bool enabled);
    // The display name and the extension ("Name (number)"), or the extension alone when the name
    // only restates the address or the number.
    std::string getHeldCallTitle(const CallFacts& call) const;

private:
    const CallsEnvironment& m_Env;
};

// The number and the name that a completion entry (or typed text) stands for.
struct TransferDestination {
    std::string name;
    std::string number;
};
TransferDestination translateToContactInfo(const std::string& text);

// The completions for a search text.
class TransferWindowSearch {
public:
    explicit TransferWindowSearch(const CallsEnvironment& environment) : m_Env(environment) {}
    std::vector<std::string> performSearch(const std::string& text);

private:
    const CallsEnvironment& m_Env;
};

class TransferWindowController {
public:
    TransferWindowController(WJCallRef call, const CallsEnvironment& environment);
    ~TransferWindowController();

    void openSheet();
    void closeSheet();
    void transferCall();
    void cancelTransfer();
    void processCallEnded(const WJCallRef& call);
    void processCallResume(const WJCallRef& call);

    View::IWindow& window() { return *m_pWindow; }
    View::ISearchField& searchField() { return *m_pSearchField; }
    View::IProgressIndicator& progressIndicator() { return *m_pProgress; }
    View::IButton& transferButton() { return *m_pTransfer; }
    View::IButton& cancelButton() { return *m_pCancel; }
    const std::string& remoteAddressTransfer() const { return m_sRemoteAddress; }
    const std::string& remoteDisplayNameTransfer() const { return m_sRemoteDisplayName; }
    const WJCallRef& callToTransfer() const { return m_pCall; }

private:
    void ControlTextDidChange();
    void HandleTextDidChange();
    bool SameCall(const WJCallRef& call) const;

    WJCallRef m_pCall;
    const CallsEnvironment& m_Env;
    std::unique_ptr<View::IWindow> m_pWindow;
    View::ILabel* m_pTitle = nullptr;
    View::IImageView* m_pCallType = nullptr;
    View::ISearchField* m_pSearchField = nullptr;
    View::IProgressIndicator* m_pProgress = nullptr;
    View::IButton* m_pCancel = nullptr;
    View::IButton* m_pTransfer = nullptr;
    MultipleClickFilter m_CancelClicks{*m_Env.loop};
    MultipleClickFilter m_TransferClicks{*m_Env.loop};
    std::string m_sRemoteAddress, m_sRemoteDisplayName;
    PerformId m_PendingChange = 0;
    bool m_bAutoCompleteInitiated = false;
};

} // namespace Client::Calls
