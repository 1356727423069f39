#include "useragent/UserAgentDelegate.h"

namespace {

struct Row {
    const char* selector;
    const char* notification;
};

constexpr Row kRows[] = {
#define UA_CALLBACK(name, selector, notification, args) {selector, notification},
#include "useragent/UserAgentCallbacks.def"
#undef UA_CALLBACK
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == UserAgentDelegate::kCallbackCount);

const Row* Find(UserAgentDelegate::Callback callback)
{
    const int index = static_cast<int>(callback);
    if (index < 0 || index >= UserAgentDelegate::kCallbackCount)
        return nullptr;
    return &kRows[index];
}

} // namespace

const char* UserAgentDelegate::selectorName(Callback callback)
{
    const Row* row = Find(callback);
    return row != nullptr ? row->selector : nullptr;
}

const char* UserAgentDelegate::notificationName(Callback callback)
{
    const Row* row = Find(callback);
    return row != nullptr ? row->notification : nullptr;
}
