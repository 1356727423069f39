#include "manager/dial/PatternMatchDialRules.h"

#include "core/File.h"
#include "core/Markup.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialLog.h"

namespace Control {

using DialLog::Log;
using DialLog::Text;

CPatternMatchDialRules::CPatternMatchDialRules() : m_bInitialized(false) { m_bInitialized = ReadPatternRules(); }

CPatternMatchDialRules::CPatternMatchDialRules(bool initialized) : m_bInitialized(initialized) {}

CPatternMatchDialRules::~CPatternMatchDialRules() { RemoveAllRules(); }

Utils::CStringW CPatternMatchDialRules::GetRuleFilePath()
{
    Utils::CStringW folder = Config::CConfigurationManager::Instance()->GetInstallationPath();
    if (folder.IsEmpty())
        return folder;
    while (folder.GetLength() > 1 && folder.EndsWith(L"/"))
        folder.Trim(1u);
    if (!folder.EndsWith(L"/"))
        folder += L'/';
    return folder + kRuleFileName;
}

bool CPatternMatchDialRules::HasPatternMatchRule()
{
    const Utils::CStringW path = GetRuleFilePath();
    return !path.IsEmpty() && Utils::CFile::Exists(path);
}

bool CPatternMatchDialRules::ReadPatternRules()
{
    const Utils::CStringW path = GetRuleFilePath();
    if (path.IsEmpty() || !Utils::CFile::Exists(path))
        return false;
    Utils::CFile file;
    if (file.Open(path, Utils::eFILE_READ, Utils::eFILE_TEXT) != 0)
        return false;
    // A file beyond what the markup accepts is not read into memory at all: no rules, as for a
    // malformed one. UTF-8 takes at most four bytes a character.
    const long size = file.GetSize();
    if (size < 0 || size > static_cast<long>(XML::CMarkup::kMaxDocLength) * 4) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::ReadPatternRules: rule file too large (%ld bytes)\n",
                    size);
        file.Close();
        return true;
    }
    Deserialize(file.ToString());
    file.Close();
    return true;
}

bool CPatternMatchDialRules::Deserialize(const Utils::CStringW& document)
{
    XML::CMarkup markup;
    if (!markup.SetDoc(document)) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::Deserialize: rule file refused: %ls\n",
                    Text(markup.GetError()));
        return true;
    }
    if (!markup.FindElem() || !markup.IntoElem())
        return true;
    Utils::CArray<Msg::CDialingRulesPattern> records;
    while (markup.FindElem()) {
        markup.IntoElem();
        Msg::CDialingRulesPattern record;
        record.DeserializeProperties(markup);
        records.Add(record);
        markup.OutOfElem();
    }
    markup.OutOfElem();
    AddRules(records);
    return true;
}

int CPatternMatchDialRules::AddRules(const Utils::CArray<Msg::CDialingRulesPattern>& records)
{
    Utils::CSyncAutoLock guard(records.Lock());
    const unsigned int count = records.GetSize();
    for (unsigned int i = 0; i < count; ++i) {
        const Msg::CDialingRulesPattern& record = records[i];
        AddToList(record.type == 0 ? m_DialingRules : m_NormalizingRules, record);
    }
    return static_cast<int>(count);
}

void CPatternMatchDialRules::AddToList(CRuleList& list, const Msg::CDialingRulesPattern& record)
{
    if (record.minLength < 0) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::AddToList: minLength invalid (%d < 0)",
                    static_cast<int>(record.minLength));
        return;
    }
    if (record.maxLength < 0) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::AddToList: maxLength invalid (%d < 0)",
                    static_cast<int>(record.maxLength));
        return;
    }
    if (record.deleteLength < 0) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::AddToList: DeleteLength invalid (%d < 0)",
                    static_cast<int>(record.deleteLength));
        return;
    }
    CPatternMatchRule rule;
    rule.m_Pattern = record;
    // A leading plus sign is meant as the character itself.
    if (record.pattern.BeginsWith(L"+"))
        rule.m_Pattern.pattern = Utils::CStringW(L"\\") + record.pattern;
    Utils::CSyncAutoLock guard(list.Lock());
    list.Add(rule);
    if (list.GetSize() == 0)
        return;
    CPatternMatchRule& added = list[list.GetSize() - 1];
    added.m_Regex.Compile(static_cast<const wchar_t*>(added.m_Pattern.pattern));
}

void CPatternMatchDialRules::RemoveAllRules()
{
    m_DialingRules.RemoveAll();
    m_NormalizingRules.RemoveAll();
}

Utils::CStringW CPatternMatchDialRules::MakeDialable(const Utils::CStringW& number) const
{
    return Transform(m_DialingRules, number, L"MakeDialable");
}

Utils::CStringW CPatternMatchDialRules::NormalizeNumber(const Utils::CStringW& number, bool) const
{
    return Transform(m_NormalizingRules, number, L"NormalizeNumber");
}

Utils::CStringW CPatternMatchDialRules::Transform(const CRuleList& rules, const Utils::CStringW& number,
                                                  const wchar_t* operation) const
{
    if (!m_bInitialized) {
        Log().DebugH(kDialLogCategory, L"CPatternMatchDialRules::%ls - not initialized\n", operation);
        return Utils::CStringW();
    }
    if (number.IsEmpty()) {
        Log().Error(kDialLogCategory, L"CPatternMatchDialRules::%ls - input string is empty\n", operation);
        return Utils::CStringW();
    }
    Utils::CSyncAutoLock guard(rules.Lock());
    if (rules.GetSize() == 0) {
        Log().DebugH(kDialLogCategory, L"CPatternMatchDialRules::GetTranformedString: no rules defined\n");
        return Utils::CStringW();
    }
    const int digits = CountDigits(number);
    Utils::CStringW result;
    for (unsigned int i = 0; i < rules.GetSize(); ++i) {
        const CPatternMatchRule& rule = rules[i];
        const Msg::CDialingRulesPattern& pattern = rule.m_Pattern;
        if (digits < pattern.minLength || digits > pattern.maxLength)
            continue;
        if (!rule.m_Regex.Match(static_cast<const wchar_t*>(number), 0).IsSuccessful())
            continue;
        if (pattern.deleteLength >= 1 && digits >= pattern.deleteLength) {
            if (pattern.deleteLength < number.GetLength())
                result = number.Right(static_cast<unsigned int>(pattern.deleteLength));
        } else {
            result = number;
        }
        if (!pattern.subString.IsEmpty())
            result = pattern.subString + result;
        break;
    }
    Log().DebugH(kDialLogCategory, L"GetTransformedString returning '%ls'\n", Text(result));
    return result;
}

} // namespace Control
