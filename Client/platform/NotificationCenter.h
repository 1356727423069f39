#pragma once
// Named notifications on the main thread: post calls every observer of the name synchronously,
// in the order they were added, before it returns. An observer may add or remove observers (itself
// too) while a notification is delivered; one removed before its turn is not called.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Client {

using UserInfo = std::map<std::string, std::any>;

struct Notification {
    std::string name;
    std::any object;      // empty for none
    UserInfo userInfo;    // empty for none
};

class NotificationCenter {
public:
    using ObserverId = uint64_t;
    using Handler = std::function<void(const Notification&)>;

    // name "" observes every notification.
    ObserverId addObserver(const std::string& name, Handler handler);
    void removeObserver(ObserverId id);
    void post(const Notification& notification);
    void post(const std::string& name, std::any object = {}, UserInfo userInfo = {});
    size_t observerCount() const { return m_Observers.size(); }

private:
    struct Observer {
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    // By id, so in the order they were added; a list with every row's observers in it is searched,
    // not walked, when one goes.
    std::map<ObserverId, Observer> m_Observers;
    ObserverId m_NextId = 1;
};

// Removes its observer when it goes.
class ObserverToken {
public:
    ObserverToken() = default;
    ObserverToken(NotificationCenter& center, NotificationCenter::ObserverId id) : m_pCenter(&center), m_Id(id) {}
    ObserverToken(ObserverToken&& other) noexcept { *this = std::move(other); }
    ObserverToken& operator=(ObserverToken&& other) noexcept
    {
        if (this != &other) {
            reset();
            m_pCenter = other.m_pCenter;
            m_Id = other.m_Id;
            other.m_pCenter = nullptr;
        }
        return *this;
    }
    ~ObserverToken() { reset(); }
    void reset()
    {
        if (m_pCenter)
            m_pCenter->removeObserver(m_Id);
        m_pCenter = nullptr;
    }

private:
    NotificationCenter* m_pCenter = nullptr;
    NotificationCenter::ObserverId m_Id = 0;
};

} // namespace Client
