#include "manager/dial/DialPlanManager.h"

#include <cwctype>
#include <string>

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/BaseDialRules.h"
#include "manager/dial/DialLog.h"

namespace Control {

using DialLog::Log;
using DialLog::Text;

namespace {

std::wstring ToStd(const Utils::CStringW& text)
{
    const wchar_t* raw = static_cast<const wchar_t*>(text);
    return raw != nullptr ? std::wstring(raw) : std::wstring();
}

Utils::CStringW FromStd(const std::wstring& text) { return Utils::CStringW(text.c_str()); }

// Splits at "|", dropping empty pieces.
std::vector<std::wstring> SplitAlternatives(const std::wstring& text)
{
    std::vector<std::wstring> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t bar = text.find(L'|', start);
        if (bar == std::wstring::npos)
            bar = text.size();
        if (bar > start)
            out.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return out;
}

std::wstring Join(const std::vector<std::wstring>& parts)
{
    std::wstring out;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0)
            out += L'|';
        out += parts[i];
    }
    return out;
}

bool IsOpening(wchar_t ch) { return ch == L'[' || ch == L'('; }
bool IsClosing(wchar_t ch) { return ch == L']' || ch == L')'; }

// "+" repeats the element before it: a bracket expression, the any-key made from "x" (then a
// digit), or one character.
bool ConvertPlus(std::wstring& alternative)
{
    for (size_t plus = alternative.find(L'+'); plus != std::wstring::npos; plus = alternative.find(L'+')) {
        if (plus == 0)
            return false;
        size_t start = plus - 1;
        std::wstring element = alternative.substr(start, 1);
        if (alternative[start] == L']') {
            int depth = 0;
            size_t i = start + 1;
            bool found = false;
            while (i-- > 0) {
                if (alternative[i] == L']')
                    ++depth;
                else if (alternative[i] == L'[' && --depth == 0) {
                    found = true;
                    break;
                }
            }
            // An unbalanced bracket leaves the "]" alone as the element; the result then fails
            // to compile and never matches.
            if (found) {
                start = i;
                element = alternative.substr(start, plus - start);
            }
        } else if (alternative[start] == L'.') {
            element = L"\\d";
        }
        alternative.replace(start, plus - start + 1, L"(" + element + L"*)");
    }
    return true;
}

} // namespace

CDialPlanManager::CDialPlanManager(int signalingManagerId) : m_nSignalingManagerId(signalingManagerId) {}

CDialPlanManager::~CDialPlanManager()
{
    m_NoDigitsTimer.Cancel();
    m_InterDigitTimer.Cancel();
}

bool CDialPlanManager::Initialize(int queueId, int noDigitsSeconds, int interDigitSeconds)
{
    m_NoDigitsTimer.Cancel();
    m_InterDigitTimer.Cancel();
    m_NoDigitsTimer.SetInfo(kNoDigitsTimerId, queueId, static_cast<unsigned int>(noDigitsSeconds) * 1000u,
                            L"No Digits Entered Timer", m_nSignalingManagerId);
    m_InterDigitTimer.SetInfo(kInterDigitTimerId, queueId, static_cast<unsigned int>(interDigitSeconds) * 1000u,
                              L"Inter-Digit Dialing Timer", m_nSignalingManagerId);
    return true;
}

void CDialPlanManager::SetKelvaneEnv(bool kelvaneEnv)
{
    m_bKelvaneEnv = kelvaneEnv;
    if (kelvaneEnv)
        return;
    Utils::CStringW text;
    Config::CConfigurationManager::Instance()->GetParameter(Config::eDialPlanInNonRdxFormat, text, true);
    InitializeDialPlanNonRDX(text);
}

void CDialPlanManager::SetWaitforDigitTimer(int seconds)
{
    m_NoDigitsTimer.SetTimerValue(static_cast<unsigned int>(seconds) * 1000u);
}

int CDialPlanManager::GetBinIndex(wchar_t key)
{
    if (key >= L'0' && key <= L'9')
        return key - L'0';
    if (key == L'*')
        return 10;
    if (key == L'#')
        return 11;
    return -1;
}

void CDialPlanManager::ResetDialPlanInfo()
{
    m_bDialPlanLoaded = false;
    for (auto& bin : m_Bins)
        bin.clear();
    m_FullExpression.Cleanup();
    m_PartialExpression.Cleanup();
    m_sAlternatives.Empty();
}

void CDialPlanManager::ResetDialPlanVariables()
{
    m_NoDigitsTimer.Cancel();
    m_InterDigitTimer.Cancel();
    m_sDigits.Empty();
    m_bOpenEnded = false;
    m_nBinIndex = -1;
    m_nDigitCount = 0;
    m_Candidates.clear();
}

// ---- loading --------------------------------------------------------------------------------

bool CDialPlanManager::InitializeDialPlan(const Utils::CArray<Utils::CStringW>& patterns)
{
    ResetDialPlanInfo();
    const int count = static_cast<int>(patterns.GetSize());
    if (count > kMaxPatterns) {
        Log().Error(kDialLogCategory, L"InitializeDialPlan: %d patterns, more than %d; dial plan not loaded\n", count,
                    kMaxPatterns);
        return false;
    }
    for (int i = 0; i < count; ++i) {
        const Utils::CStringW pattern = patterns[i];
        if (pattern.IsEmpty())
            continue;
        if (pattern.GetLength() > kMaxPatternLength) {
            Log().Error(kDialLogCategory, L"InitializeDialPlan: pattern of %d characters skipped\n",
                        pattern.GetLength());
            continue;
        }
        const wchar_t first = pattern[0];
        if (first == L'+') {
            ResetDialPlanInfo();
            return false;
        }
        const int bin = GetBinIndex(first);
        if (bin >= 0)
            m_Bins[bin].push_back(pattern);
    }
    if (count > 0)
        m_bDialPlanLoaded = true;
    return true;
}

bool CDialPlanManager::ConvertTextPlan(const Utils::CStringW& source, TextPlan& out)
{
    out = TextPlan();
    std::wstring text = ToStd(source);
    if (text.empty() || text.size() > static_cast<size_t>(kMaxPlanTextLength))
        return false;
    for (wchar_t& ch : text)
        ch = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(ch)));

    // Any key.
    for (wchar_t& ch : text)
        if (ch == L'x')
            ch = L'.';

    // A star is a key, not a repetition.
    std::vector<std::wstring> alternatives = SplitAlternatives(text);
    if (alternatives.empty() || alternatives.size() > static_cast<size_t>(kMaxAlternatives))
        return false;
    for (std::wstring& alternative : alternatives) {
        std::wstring starred;
        for (wchar_t ch : alternative)
            starred += ch == L'*' ? std::wstring(L"(\\*)") : std::wstring(1, ch);
        alternative = starred;
    }

    // "+" repeats the element before it any number of times.
    for (std::wstring& alternative : alternatives)
        if (!ConvertPlus(alternative))
            return false;

    // "z" marks a dial-tone point: the text up to it becomes an alternative of the partial
    // expression, matched against the keys followed by "z".
    std::vector<std::wstring> kept;
    std::wstring prefixes;
    for (std::wstring alternative : alternatives) {
        if (alternative[0] == L'z')
            continue;
        for (size_t z = alternative.find(L'z'); z != std::wstring::npos; z = alternative.find(L'z')) {
            prefixes += alternative.substr(0, z + 1) + L"|";
            alternative.erase(z, 1);
        }
        kept.push_back(alternative);
    }
    const std::wstring joined = Join(kept);
    if (joined.empty() && prefixes.empty())
        return false;
    out.alternatives = FromStd(joined);
    if (!joined.empty())
        out.fullExpression = FromStd(L"^(" + joined + L")$");
    if (!prefixes.empty())
        out.partialExpression = FromStd(L"^(" + prefixes.substr(0, prefixes.size() - 1) + L")$");
    return true;
}

Utils::CStringW CDialPlanManager::WithoutCaptures(const Utils::CStringW& pattern)
{
    const std::wstring in = ToStd(pattern);
    std::wstring out;
    bool inClass = false;
    for (size_t i = 0; i < in.size(); ++i) {
        const wchar_t ch = in[i];
        if (ch == L'\\' && i + 1 < in.size()) {
            out += ch;
            out += in[++i];
            continue;
        }
        if (inClass) {
            if (ch == L']')
                inClass = false;
        } else if (ch == L'[') {
            inClass = true;
            // A "]" right after the opening bracket is a member, not the end.
            out += ch;
            if (i + 1 < in.size() && in[i + 1] == L'^')
                out += in[++i];
            if (i + 1 < in.size() && in[i + 1] == L']')
                out += in[++i];
            continue;
        } else if (ch == L'(' && (i + 1 >= in.size() || in[i + 1] != L'?')) {
            out += L"(?:";
            continue;
        }
        out += ch;
    }
    return FromStd(out);
}

bool CDialPlanManager::CompileInto(Regex::CRegex& expression, const Utils::CStringW& pattern)
{
    expression.Cleanup();
    if (pattern.IsEmpty())
        return false;
    if (expression.Compile(static_cast<const wchar_t*>(WithoutCaptures(pattern))))
        return true;
    Log().Error(kDialLogCategory, L"%ls\n", Text(expression.GetLastError()));
    expression.Cleanup();
    return false;
}

bool CDialPlanManager::Matches(const Regex::CRegex& expression, const Utils::CStringW& subject)
{
    return expression.IsCompiled() && expression.Match(static_cast<const wchar_t*>(subject), 0).IsSuccessful();
}

bool CDialPlanManager::InitializeDialPlanNonRDX(Utils::CStringW text)
{
    if (text.IsEmpty())
        return false;
    ResetDialPlanInfo();
    TextPlan plan;
    if (!ConvertTextPlan(text, plan)) {
        Log().Error(kDialLogCategory, L"InitializeDialPlanNonRDX: dial plan of %d characters not loaded\n",
                    text.GetLength());
        return false;
    }
    m_sAlternatives = plan.alternatives;
    if (CompileInto(m_FullExpression, plan.fullExpression))
        m_bDialPlanLoaded = true;
    if (CompileInto(m_PartialExpression, plan.partialExpression))
        m_bDialPlanLoaded = true;
    return m_bDialPlanLoaded;
}

// ---- collecting -----------------------------------------------------------------------------

void CDialPlanManager::RestartTimer(Msg::CTimerMessage& timer)
{
    timer.Cancel();
    timer.Post();
}

bool CDialPlanManager::GoOffHook()
{
    Log().DebugH(kDialLogCategory, L"GoOffHook().\n");
    m_bOpenEnded = false;
    m_bOffHook = true;
    RestartTimer(m_NoDigitsTimer);
    return true;
}

bool CDialPlanManager::GoOnHook()
{
    Log().DebugH(kDialLogCategory, L"GoOnHook().\n");
    m_NoDigitsTimer.Cancel();
    m_InterDigitTimer.Cancel();
    m_sDigits.Empty();
    m_bOpenEnded = false;
    m_bOffHook = false;
    m_nBinIndex = -1;
    m_nDigitCount = 0;
    m_Candidates.clear();
    m_WorkingPatterns.clear();
    return true;
}

bool CDialPlanManager::End()
{
    Log().DebugH(kDialLogCategory, L"End().\n");
    m_NoDigitsTimer.Cancel();
    m_InterDigitTimer.Cancel();
    GoOnHook();
    m_pObserver = nullptr;
    return true;
}

void CDialPlanManager::DigitCollectionComplete()
{
    const Utils::CStringW digits = m_sDigits;
    if (m_pObserver != nullptr)
        m_pObserver->DigitsDialed(digits);
    GoOnHook();
}

void CDialPlanManager::DigitPressed(wchar_t key)
{
    Log().DebugH(kDialLogCategory, L"DigitPressed(digit= %lc).\n", static_cast<wint_t>(key));
    if (!m_bDialPlanLoaded)
        KeyWithoutPlan(key);
    else if (m_bKelvaneEnv)
        KeyMakerPlan(key);
    else
        KeyTextPlan(key);
}

void CDialPlanManager::KeyWithoutPlan(wchar_t key)
{
    if (key == L'#') {
        DigitCollectionComplete();
        return;
    }
    m_NoDigitsTimer.Cancel();
    RestartTimer(m_InterDigitTimer);
    m_sDigits += key;
    ++m_nDigitCount;
}

void CDialPlanManager::KeyMakerPlan(wchar_t key)
{
    if (m_bOpenEnded) {
        m_sDigits += key;
        RestartTimer(m_InterDigitTimer);
        return;
    }
    if (key == L'#' && !m_sDigits.IsEmpty()) {
        DigitCollectionComplete();
        return;
    }
    m_sDigits += key;
    m_NoDigitsTimer.Cancel();
    RestartTimer(m_InterDigitTimer);
    if (m_nBinIndex == -1) {
        const int bin = GetBinIndex(key);
        if (bin < 0) {
            DigitCollectionComplete();
            return;
        }
        m_nBinIndex = bin;
        m_WorkingPatterns = m_Bins[bin];
        m_Candidates.clear();
        for (int i = 0; i < static_cast<int>(m_WorkingPatterns.size()); ++i)
            m_Candidates.push_back(i);
    }

    const int position = m_nDigitCount++;
    std::vector<int> matched;
    std::vector<int> dialTone;
    for (int candidate : m_Candidates) {
        Utils::CStringW& pattern = m_WorkingPatterns[candidate];
        const int length = pattern.GetLength();
        const wchar_t ch = position < length ? pattern[position] : 0;
        if (ch == L'+') {
            m_Candidates.assign(1, candidate);
            m_bOpenEnded = true;
            return;
        }
        bool match = false;
        if (ch == key) {
            match = true;
        } else if (ch == L'x' || ch == L'X') {
            pattern.SetAt(position, key);
            match = true;
        }
        if (!match)
            continue;
        matched.push_back(candidate);
        const wchar_t next = position + 1 < length ? pattern[position + 1] : 0;
        if (next == L'z' || next == L'Z')
            dialTone.push_back(candidate);
    }

    if (!dialTone.empty()) {
        m_Candidates = dialTone;
        ++m_nDigitCount;
        if (m_pObserver != nullptr)
            m_pObserver->PlayPublicDialTone();
        m_InterDigitTimer.Cancel();
        RestartTimer(m_NoDigitsTimer);
        return;
    }
    if (matched.empty()) {
        Log().DebugH(kDialLogCategory, L"No more match found. Ending digit collection.\n");
        DigitCollectionComplete();
        return;
    }
    m_Candidates = matched;
    for (int candidate : m_Candidates) {
        const Utils::CStringW& pattern = m_WorkingPatterns[candidate];
        if (pattern.GetLength() != m_nDigitCount)
            continue;
        for (int other : m_Candidates) {
            const Utils::CStringW& longer = m_WorkingPatterns[other];
            if (other != candidate && longer.GetLength() > m_nDigitCount &&
                longer.BeginsWith(static_cast<const wchar_t*>(pattern)))
                return;
        }
        DigitCollectionComplete();
        return;
    }
}

void CDialPlanManager::KeyTextPlan(wchar_t key)
{
    if (key == L'#' && !m_sDigits.IsEmpty()) {
        DigitCollectionComplete();
        return;
    }
    m_sDigits += key;
    ++m_nDigitCount;
    m_NoDigitsTimer.Cancel();
    RestartTimer(m_InterDigitTimer);
    if (Matches(m_FullExpression, m_sDigits) && !IsMultipleDialPlan(m_sDigits)) {
        DigitCollectionComplete();
        return;
    }
    Utils::CStringW withTone = m_sDigits;
    withTone += L'z';
    if (Matches(m_PartialExpression, withTone)) {
        if (m_pObserver != nullptr)
            m_pObserver->PlayPublicDialTone();
        m_InterDigitTimer.Cancel();
        RestartTimer(m_NoDigitsTimer);
    }
}

bool CDialPlanManager::IsMultipleDialPlan(const Utils::CStringW& digits)
{
    const int keys = digits.GetLength();
    std::vector<std::wstring> kept;
    for (std::wstring alternative : SplitAlternatives(ToStd(m_sAlternatives))) {
        int positions = 0;
        int depth = 0;
        size_t groupStart = 0;
        size_t cut = std::wstring::npos;
        size_t openStart = std::wstring::npos;
        size_t openEnd = 0;
        bool starInGroup = false;
        for (size_t i = 0; i < alternative.size() && cut == std::wstring::npos; ++i) {
            const wchar_t ch = alternative[i];
            size_t elementStart = i;
            if (ch == L'\\' && i + 1 < alternative.size()) {
                ++i;
                if (depth > 0)
                    continue;
            } else if (IsOpening(ch)) {
                if (depth++ == 0) {
                    groupStart = i;
                    starInGroup = false;
                }
                continue;
            } else if (depth > 0) {
                if (ch == L'*')
                    starInGroup = true;
                if (!IsClosing(ch) || --depth > 0)
                    continue;
                elementStart = groupStart;
                if (starInGroup && openStart == std::wstring::npos) {
                    openStart = groupStart;
                    openEnd = i + 1;
                }
            }
            if (++positions == keys + 1)
                cut = elementStart;
        }
        if (openStart != std::wstring::npos) {
            const std::wstring group = alternative.substr(openStart, openEnd - openStart);
            alternative.replace(openStart, openEnd - openStart, L"(" + group + L".)");
            kept.push_back(alternative);
        } else if (cut != std::wstring::npos) {
            kept.push_back(alternative.substr(0, cut) + L".");
        }
    }
    m_PrefixExpression.Cleanup();
    if (kept.empty())
        return false;
    if (!CompileInto(m_PrefixExpression, FromStd(L"^(" + Join(kept) + L")$")))
        return false;
    Utils::CStringW subject = digits;
    subject += L'.';
    return Matches(m_PrefixExpression, subject);
}

// ---- time-outs and whole numbers ------------------------------------------------------------

bool CDialPlanManager::OnTimeoutNoDigitEntered()
{
    Log().DebugH(kDialLogCategory, L"OnTimeoutNoDigitEntered().\n");
    if (!m_bOffHook)
        return true;
    if (m_pObserver != nullptr)
        m_pObserver->DialToneTimedout();
    GoOnHook();
    return true;
}

bool CDialPlanManager::OnTimeoutInterDigit()
{
    Log().DebugH(kDialLogCategory, L"OnTimeoutInterDigitDialing().\n");
    if (m_bOffHook)
        DigitCollectionComplete();
    return true;
}

bool CDialPlanManager::DialString(Utils::CStringW number)
{
    if (number.IsNumeric()) {
        if (m_pObserver != nullptr)
            m_pObserver->DigitsDialed(number);
    } else {
        Log().Error(kDialLogCategory, L"DialString: invalid dial string (%ls), abort\n", Text(number));
    }
    GoOnHook();
    return true;
}

} // namespace Control
