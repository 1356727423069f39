#pragma once
// The process-wide dialling rules: numbers made dialable for the call server and normalised for
// comparison. No thread of its own; every caller runs the rules on its own thread.

#include <atomic>
#include <memory>

#include "core/StringW.h"
#include "core/SyncLock.h"
#include "config/ConfigParameters.h"
#include "manager/dial/IDialingRulesMgr.h"
#include "manager/dial/PatternMatchDialRules.h"
#include "manager/dial/SimpleDialRules.h"
#include "message/catalogue/Settings.h"

namespace Control {

class CDialingRulesMgr : public IDialingRulesMgr {
public:
    static CDialingRulesMgr* Instance();
    // The instance if one was built, without building one.
    static CDialingRulesMgr* InstanceIfExists();
    static void Terminate();
    static void Destroy();
    // A new start of the core after a stop: Instance builds the manager again.
    static void Reopen();

    CDialingRulesMgr(const CDialingRulesMgr&) = delete;
    CDialingRulesMgr& operator=(const CDialingRulesMgr&) = delete;
    ~CDialingRulesMgr() override;

    bool Initialize();
    Utils::CStringW ApplyDialingRulesToNumber(Utils::CStringW number) override;
    Utils::CStringW NormalizeNumber(Utils::CStringW number, bool bIncomingCall);
    bool CanApplyDialingRules(Utils::CStringW number) const;
    static int CleanNumber(Utils::CStringW number, Utils::CStringW& cleaned);
    static wchar_t TranslateStrToNum(wchar_t letter);

    void ProcessSetSettingsRequest(const Msg::CSetSettingsRequest* request);
    void UpdateConfigData(Config::etConfigParameter id, const Utils::CStringW& value);
    void UpdateConfigData(Config::etConfigParameter id, int value);
    void RetrieveDialingRules();
    bool UpdatePatternMatchRule();
    bool CreateSimpleDialRules();
    bool CreatePatternMatchRules();

private:
    // The rule sets that one call uses: taken together under the lock, never changed afterwards.
    struct CRuleSets {
        std::shared_ptr<const CSimpleDialRules> simple;
        std::shared_ptr<const CPatternMatchDialRules> pattern;
    };

    CDialingRulesMgr() = default;
    CRuleSets GetRuleSets() const;
    // Applies change to a copy of the location rules and publishes the copy as a whole.
    template <class Change>
    void ChangeSimpleDialRules(Change change);

    // Swapped whole under m_Lock; a caller keeps the set it took until it is done with it.
    std::shared_ptr<const CSimpleDialRules> m_pSimpleDialRules;
    std::shared_ptr<const CPatternMatchDialRules> m_pPatternMatchDialRules;
    // Serialises the writers, so that two updates never start from the same old set.
    Utils::CSyncLock m_UpdateLock;

    static CDialingRulesMgr* m_pSelf;
    static std::atomic<bool> m_bInitialized;
    static std::atomic<bool> m_bTerminated;
    static Utils::CSyncLock m_Lock;
};

} // namespace Control
