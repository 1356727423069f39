#include "useragent/TorvixService/EventListener/WJMessageQueue.h"

#include <algorithm>
#include <chrono>

#include "message/MessageCategory.h"
#include "message/catalogue/Calls.h"
#include "message/catalogue/Media.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The call a message is about, for the messages a call offered and ended at once brings with it;
// -1 for any other.
int ConnectionOf(const Msg::CBaseMessage& message)
{
    // By class, not by type id alone: a message of another class may carry the same id.
    if (message.messageCategory == Msg::ctSESSION) {
        if (auto* m = dynamic_cast<const Msg::CIncomingSessionEvent*>(&message))
            return m->connectionId;
        if (auto* m = dynamic_cast<const Msg::CSessionEndedEvent*>(&message))
            return m->connectionId;
        if (auto* m = dynamic_cast<const Msg::CSessionUpdatedEvent*>(&message))
            return m->connectionId;
        if (auto* m = dynamic_cast<const Msg::CSessionCreatedEvent*>(&message))
            return m->connectionId;
        if (auto* m = dynamic_cast<const Msg::CFailedEvent*>(&message))
            return m->connectionId;
        return -1;
    }
    if (auto* m = message.messageCategory == Msg::ctMEDIA
                      ? dynamic_cast<const Msg::CSessionMediaVideoActivityEvent*>(&message)
                      : nullptr)
        return m->connectionId;
    return -1;
}

bool IsOffer(const Msg::CBaseMessage& message) { return dynamic_cast<const Msg::CIncomingSessionEvent*>(&message) != nullptr; }
bool IsEnd(const Msg::CBaseMessage& message) { return dynamic_cast<const Msg::CSessionEndedEvent*>(&message) != nullptr; }

} // namespace

void WJMessageReceiver::add(std::unique_ptr<Msg::CBaseMessage> message)
{
    const int connection = ConnectionOf(*message);
    const bool offer = connection >= 0 && IsOffer(*message);
    bool post = false;
    bool postStart = false;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto waiting = connection >= 0 ? m_OffersWaiting.find(connection) : m_OffersWaiting.end();
        if (waiting != m_OffersWaiting.end() && IsEnd(*message)) {
            // Offered and ended before the window took the offer: the window never hears of it.
            const bool heldFront = !m_Pending.empty() && m_Pending.front().connection == connection &&
                                   (m_Pending.front().hold == Hold::kHolding || m_Pending.front().hold == Hold::kBurst);
            for (auto it = m_Pending.begin(); it != m_Pending.end();)
                it = it->connection == connection ? m_Pending.erase(it) : it + 1;
            m_OffersWaiting.erase(waiting);
            // What waited behind a held offer goes on now, without waiting for its release.
            if (heldFront) {
                post = !m_Pending.empty();
                m_bHandOffPosted = post;
            }
        } else {
            Pending pending{std::move(message), connection};
            if (offer) {
                ++m_OffersWaiting[connection];
                const auto now = std::chrono::steady_clock::now();
                if (m_RecentOffers.size() + 1 >= size_t(kBurstOffers) &&
                    now - m_RecentOffers.front() < std::chrono::seconds(1))
                    pending.hold = Hold::kBurst;
                m_RecentOffers.push_back(now);
                if (m_RecentOffers.size() >= size_t(kBurstOffers))
                    m_RecentOffers.pop_front();
            }
            pending.serial = ++m_nSerial;
            if (pending.hold == Hold::kBurst) {
                // Its wait starts now, beside the waits of the offers before it.
                m_HoldsToStart.push_back(pending.serial);
                postStart = !m_bStartPosted;
                m_bStartPosted = true;
            }
            m_Pending.push_back(std::move(pending));
            post = !m_bHandOffPosted;
            if (post)
                m_bHandOffPosted = true;
        }
    }
    if (postStart)
        m_MainThread.post([receiver = shared_from_this()] { receiver->startHolds(); });
    if (post)
        m_MainThread.post([receiver = shared_from_this()] { receiver->drain(); });
}

void WJMessageReceiver::startHolds()
{
    std::vector<uint64_t> serials;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        serials.swap(m_HoldsToStart);
        m_bStartPosted = false;
        // The list is in serial order: each offer is found without a walk.
        for (uint64_t serial : serials) {
            auto it = std::lower_bound(m_Pending.begin(), m_Pending.end(), serial,
                                       [](const Pending& p, uint64_t s) { return p.serial < s; });
            if (it != m_Pending.end() && it->serial == serial && it->hold == Hold::kBurst)
                it->hold = Hold::kHolding;
        }
    }
    // An offer that ended meanwhile has gone: its release finds nothing.
    for (uint64_t serial : serials)
        m_MainThread.performAfterDelay(kBurstHoldSeconds,
                                       [receiver = shared_from_this(), serial] { receiver->release(serial); });
}

void WJMessageReceiver::drain()
{
    // The waits of the offers that came since the last start run from now at the latest.
    startHolds();
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kSliceSeconds));
    for (;;) {
        Pending next;
        {
            std::lock_guard<std::mutex> guard(m_Lock);
            if (m_Pending.empty()) {
                m_bHandOffPosted = false;
                return;
            }
            Pending& front = m_Pending.front();
            if (front.hold == Hold::kHolding || front.hold == Hold::kBurst) {
                // Its release, or its end coming meanwhile, drains again: what comes now waits.
                return;
            }
            if (Clock::now() >= end)
                break;
            next = std::move(front);
            m_Pending.pop_front();
            if (IsOffer(*next.message)) {
                auto waiting = m_OffersWaiting.find(next.connection);
                if (waiting != m_OffersWaiting.end() && --waiting->second <= 0)
                    m_OffersWaiting.erase(waiting);
            }
        }
        if (IMessageListenerObserver* observer = m_pObserver.load())
            observer->OnMessageReceived(next.message.get());
    }
    // The rest at the next turn, after what else the loop has to do.
    m_MainThread.post([receiver = shared_from_this()] { receiver->drain(); });
}

void WJMessageReceiver::release(uint64_t serial)
{
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto it = std::lower_bound(m_Pending.begin(), m_Pending.end(), serial,
                                   [](const Pending& p, uint64_t s) { return p.serial < s; });
        if (it == m_Pending.end() || it->serial != serial)
            return; // ended meanwhile: what followed it went on then
        it->hold = Hold::kReleased;
        // Behind an offer still held it goes with that one's release.
        if (it != m_Pending.begin())
            return;
        m_bHandOffPosted = true;
    }
    drain();
}

size_t WJMessageReceiver::pendingCount() const
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return m_Pending.size();
}

WJMessageQueue::WJMessageQueue(IMessageListenerObserver* observer, IMainThread& mainThread)
    : m_pReceiver(std::make_shared<WJMessageReceiver>(observer, mainThread))
{
}

WJMessageQueue::~WJMessageQueue() = default;

bool WJMessageQueue::AddMessage(Msg::CBaseMessage* message)
{
    if (message == nullptr) {
        WJCoreLogger::logErrorInMethod("-[WJMessageQueue AddMessage]", "%s",
                                       "[WJMessageQueue-AddMessage] Null message received from Torvix.");
        return false;
    }
    m_pReceiver->add(std::unique_ptr<Msg::CBaseMessage>(message));
    return true;
}
