#include "Client/platform/NotificationCenter.h"

#include <algorithm>

namespace Client {

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Handler handler)
{
    ObserverId id = m_NextId++;
    m_Observers.push_back(Observer{id, name, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    m_Observers.erase(std::remove_if(m_Observers.begin(), m_Observers.end(),
                                     [id](const Observer& o) { return o.id == id; }),
                      m_Observers.end());
}

void NotificationCenter::post(const Notification& notification)
{
    // A copy of the matching observers: the list may change while they run.
    std::vector<std::pair<ObserverId, std::shared_ptr<Handler>>> targets;
    for (const auto& o : m_Observers)
        if (o.name.empty() || o.name == notification.name)
            targets.emplace_back(o.id, o.handler);
    for (auto& [id, handler] : targets) {
        bool still = std::any_of(m_Observers.begin(), m_Observers.end(),
                                 [id = id](const Observer& o) { return o.id == id; });
        if (still)
            (*handler)(notification);
    }
}

void NotificationCenter::post(const std::string& name, std::any object, UserInfo userInfo)
{
    post(Notification{name, std::move(object), std::move(userInfo)});
}

} // namespace Client
