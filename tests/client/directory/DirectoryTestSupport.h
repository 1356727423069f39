#pragma once
// What the directory and address book search tests share: a delegate that records what it hears, a
// run loop on the real clock that the workers post to, and waiting on it for an executor's state.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Client/Contacts/BaseSearchContactExecutor.h"
#include "Client/Contacts/SearchContactExecutor.h"
#include "Client/platform/RunLoop.h"

namespace DirectoryTest {

using namespace Client;

struct RecordingDelegate final : SearchContactExecutorDelegate {
    struct Event {
        std::string what;  // "reset", "found", "fail", "finish"
        size_t count = 0;
        ContactSearchError error;
    };
    void updateSearchStatus(SearchContactExecutor*) override { events.push_back({"reset", 0, {}}); }
    void foundContacts(SearchContactExecutor*, const std::vector<std::shared_ptr<Contact>>& contacts) override
    {
        events.push_back({"found", contacts.size(), {}});
        found.insert(found.end(), contacts.begin(), contacts.end());
        if (onFound)
            onFound();
    }
    void didFailWithError(SearchContactExecutor*, const ContactSearchError& error) override
    {
        events.push_back({"fail", 0, error});
        ++ends;
        lastError = error;
    }
    void didFinish(SearchContactExecutor*) override
    {
        events.push_back({"finish", 0, {}});
        ++ends;
    }
    size_t Count(const std::string& what) const
    {
        size_t n = 0;
        for (const auto& e : events)
            n += e.what == what;
        return n;
    }
    // The names of the contacts found, "first|last".
    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& c : found)
            names.push_back(c->firstName().value_or("") + "|" + c->lastName().value_or(""));
        std::sort(names.begin(), names.end());
        return names;
    }

    std::vector<Event> events;
    std::vector<std::shared_ptr<Contact>> found;
    std::function<void()> onFound;
    int ends = 0;
    ContactSearchError lastError;
};

// Runs the loop until the executor's search has ended (or the seconds have passed).
inline bool RunUntilEnded(RunLoop& loop, RecordingDelegate& delegate, int ends, double seconds = 60)
{
    return loop.runUntil([&] { return delegate.ends >= ends; }, seconds);
}

// Runs the loop until the condition holds; for conditions a worker changes without posting to the
// loop, it looks again every 20 ms.
inline bool RunUntil(RunLoop& loop, const std::function<bool()>& condition, double seconds = 60)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        loop.runUntil(condition, 0.02);
    }
    return true;
}

// Until the queue has run everything queued before now.
inline bool WaitForQueue(RunLoop& loop, SearchQueue& queue, double seconds = 60)
{
    auto done = std::make_shared<bool>(false);
    queue.async([&loop, done] { loop.post([done] { *done = true; }); });
    return loop.runUntil([&] { return *done; }, seconds);
}

inline bool RunUntilState(RunLoop& loop, BaseSearchContactExecutor& executor, int32_t state, double seconds = 60)
{
    return loop.runUntil([&] { return executor.searchState() == state; }, seconds);
}

} // namespace DirectoryTest
