#pragma once
// The dial-plan digit collector of a signalling line: takes the keys of an off-hook dialled call
// one by one and decides, against the call server's pattern list or the configured text dial
// plan, when the number is complete. It has no lock: it runs on the signalling thread only.

#include <array>
#include <vector>

#include "adaptor/regex/Regex.h"
#include "core/Array.h"
#include "core/StringW.h"
#include "manager/dial/IDialPlanManagerObserver.h"
#include "message/InternalMessages.h"

namespace Control {

class CDialPlanManager {
public:
    static constexpr int kNoDigitsTimerId = 8;
    static constexpr int kInterDigitTimerId = 9;
    static constexpr int kBinCount = 12;
    // Bounds on what a capabilities event or the configuration may hand us, so that loading a
    // plan and the work done per key stay small whatever the source sends.
    static constexpr int kMaxPlanTextLength = 16384;
    static constexpr int kMaxAlternatives = 1024;
    static constexpr int kMaxPatterns = 1024;
    static constexpr int kMaxPatternLength = 256;

    // A text dial plan after conversion: what is matched, and what the prefix test splits.
    struct TextPlan {
        Utils::CStringW alternatives;
        Utils::CStringW fullExpression;
        Utils::CStringW partialExpression;
    };

    explicit CDialPlanManager(int signalingManagerId);
    ~CDialPlanManager();
    CDialPlanManager(const CDialPlanManager&) = delete;
    CDialPlanManager& operator=(const CDialPlanManager&) = delete;

    bool Initialize(int queueId, int noDigitsSeconds, int interDigitSeconds);
    void SetObserver(IDialPlanManagerObserver* observer) { m_pObserver = observer; }
    void SetKelvaneEnv(bool kelvaneEnv);
    bool InitializeDialPlanNonRDX(Utils::CStringW text);
    bool InitializeDialPlan(const Utils::CArray<Utils::CStringW>& patterns);
    void ResetDialPlanInfo();

    bool GoOffHook();
    bool GoOnHook();
    bool End();
    bool IsOffHook() const { return m_bOffHook; }
    bool IsDialPlanLoaded() const { return m_bDialPlanLoaded; }
    Utils::CStringW GetCollectedDigits() const { return m_sDigits; }

    void DigitPressed(wchar_t key);
    bool DialString(Utils::CStringW number);
    void SetWaitforDigitTimer(int seconds);
    bool OnTimeoutNoDigitEntered();
    bool OnTimeoutInterDigit();
    void ResetDialPlanVariables();

    static int GetBinIndex(wchar_t key);
    // The conversion of a text dial plan; false when it is empty, too large or refused (an
    // alternative that begins with "+").
    static bool ConvertTextPlan(const Utils::CStringW& text, TextPlan& out);
    // The pattern as compiled: every group made non-capturing, since only whether it matches
    // counts and the matcher has room for a few captured groups only.
    static Utils::CStringW WithoutCaptures(const Utils::CStringW& pattern);

    const Msg::CTimerMessage& NoDigitsTimer() const { return m_NoDigitsTimer; }
    const Msg::CTimerMessage& InterDigitTimer() const { return m_InterDigitTimer; }

private:
    void KeyWithoutPlan(wchar_t key);
    void KeyMakerPlan(wchar_t key);
    void KeyTextPlan(wchar_t key);
    void DigitCollectionComplete();
    void RestartTimer(Msg::CTimerMessage& timer);
    bool IsMultipleDialPlan(const Utils::CStringW& digits);
    static bool Matches(const Regex::CRegex& expression, const Utils::CStringW& subject);
    static bool CompileInto(Regex::CRegex& expression, const Utils::CStringW& pattern);

    int m_nSignalingManagerId;
    Msg::CTimerMessage m_NoDigitsTimer;
    Msg::CTimerMessage m_InterDigitTimer;
    Utils::CStringW m_sDigits;
    bool m_bOffHook = false;
    IDialPlanManagerObserver* m_pObserver = nullptr;
    std::array<std::vector<Utils::CStringW>, kBinCount> m_Bins;
    std::vector<Utils::CStringW> m_WorkingPatterns;
    int m_nBinIndex = -1;
    std::vector<int> m_Candidates;
    int m_nDigitCount = 0;
    bool m_bDialPlanLoaded = false;
    bool m_bOpenEnded = false;
    bool m_bKelvaneEnv = false;
    Utils::CStringW m_sAlternatives;
    Regex::CRegex m_FullExpression;
    Regex::CRegex m_PartialExpression;
    Regex::CRegex m_PrefixExpression;
};

} // namespace Control
