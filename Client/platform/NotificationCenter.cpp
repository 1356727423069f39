/*
 * Keeps observers in a map under growing ids; a post copies the matching ones, then calls those
 * still registered.
 */
#include "Client/platform/NotificationCenter.h"


namespace Client {

NotificationCenter::ObserverId NotificationCenter::addObserver(const std::string& name, Handler handler)
{
    ObserverId id = m_NextId++;
    // The shared pointer lets post hold the handler while it runs, even when that handler removes
    // its own observer.
    m_Observers.emplace(id, Observer{name, std::make_shared<Handler>(std::move(handler))});
    return id;
}

void NotificationCenter::removeObserver(ObserverId id)
{
    m_Observers.erase(id);
}

void NotificationCenter::post(const Notification& notification)
{
    // A copy of the matching observers: the list may change while they run.
    std::vector<std::pair<ObserverId, std::shared_ptr<Handler>>> targets;
    // An observer added by a handler is not in this copy, so it first hears the next post.
    for (const auto& [id, o] : m_Observers)
        if (o.name.empty() || o.name == notification.name)
            targets.emplace_back(id, o.handler);
    for (auto& [id, handler] : targets)
        if (m_Observers.count(id) != 0)
            (*handler)(notification);
}

void NotificationCenter::post(const std::string& name, std::any object, UserInfo userInfo)
{
    post(Notification{name, std::move(object), std::move(userInfo)});
}

} // namespace Client
