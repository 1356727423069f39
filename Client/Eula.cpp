#include "Client/Eula.h"

namespace Client {

Eula::Eula(UserDefaults& defaults, std::string version) : m_Defaults(defaults), m_Version(std::move(version))
{
    m_Defaults.registerDefaults({{kEulaInfo, DefaultsValue::Dictionary{{m_Version, false}}}});
}

bool Eula::accepted()
{
    const DefaultsValue::Dictionary record = m_Defaults.dictionaryForKey(kEulaInfo);
    auto it = record.find(m_Version);
    if (it == record.end())
        return false;
    if (const bool* b = it->second.get<bool>())
        return *b;
    if (const int64_t* i = it->second.get<int64_t>())
        return *i != 0;
    return false;
}

void Eula::accept()
{
    DefaultsValue::Dictionary record = m_Defaults.dictionaryForKey(kEulaInfo);
    record[m_Version] = true;
    m_Defaults.setObject(kEulaInfo, record);
    m_Defaults.synchronize();
}

} // namespace Client
