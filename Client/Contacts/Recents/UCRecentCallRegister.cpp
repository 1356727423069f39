#include "Client/Contacts/Recents/UCRecentCallRegister.h"

namespace Client {

void UCRecentCallRegister::addRecent(UCRecentCall& recent)
{
    m_Repository.performAsOneChange([&] {
        if (m_Repository.recentsCount() >= kMaxRecents) {
            auto all = m_Repository.findAllRecents();
            if (!all.empty())
                m_Repository.removeRecent(all.back());
        }
        m_Repository.addRecent(recent);
    });
}

void UCRecentCallRegister::removeRecent(const UCRecentCall* recent)
{
    if (recent != nullptr)
        m_Repository.removeRecent(*recent);
}

void UCRecentCallRegister::removeRecentsInArray(const std::vector<UCRecentCall>& recents)
{
    for (const auto& recent : recents)
        removeRecent(&recent);
}

void UCRecentCallRegister::ClearState(int state)
{
    for (const auto& recent : m_Repository.findAllRecentsByState(state))
        m_Repository.removeRecent(recent);
}

} // namespace Client
