#pragma once
// Typed dispatch for bus listeners. A listener lists rows of (message class, handler); the rows are
// checked when compiled and laid out once per listener class in a table keyed by category and type
// id with a collision-free hash, so delivering a message costs one lookup of that key and one
// comparison of its exact class.
//
//     using Rows = Bus::CDispatch<CMyManager,
//         Bus::On<Msg::CLoginStatusEvent, &CMyManager::ProcessLoginStatusEvent>,             // its own category
//         Bus::On<Msg::CSocketConnectionEvent, &CMyManager::ProcessConnect, Msg::ctAPP, Msg::ctNET>,
//         Bus::On<Msg::CGetSettingsRequest, &CMyManager::ProcessGet, Bus::kAnyCategory>,      // by type id alone
//         Bus::OnTimer<kPingTimerId, &CMyManager::ProcessPingTimer>>;
//     Rows::Deliver(*this, message, kLogCategory);
//
// A handler is a member function of the listener taking the row's class (pointer or reference,
// const or not) or nothing. Type ids repeat across categories, and derived classes may share their
// base's id, so the key alone never decides: a row is taken only when the message really is of the
// row's class (exactly, or failing that derived from it).

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <typeinfo>

#include "core/Logger.h"
#include "message/BaseMessages.h"

namespace Bus {

// The category of a row chosen by the type id alone, whatever category the message carries.
inline constexpr int kAnyCategory = -1;
// The log category for listeners whose unknown messages are ignored without a log line.
inline constexpr int kSilent = -1;

namespace Detail {

template <class F>
struct MemberFunction {
    static constexpr bool kValid = false;
};

template <class C, class R, class... A>
struct MemberFunction<R (C::*)(A...)> {
    static constexpr bool kValid = true;
    static constexpr std::size_t kArity = sizeof...(A);
    using Owner = C;
    using Args = void(A...);
};

template <class C, class R, class... A>
struct MemberFunction<R (C::*)(A...) noexcept> : MemberFunction<R (C::*)(A...)> {};

template <class F>
struct FirstArg {
    using Type = void;
};

template <class R, class A0, class... A>
struct FirstArg<R(A0, A...)> {
    using Type = A0;
};

template <class M>
constexpr int32_t TypeIdOf()
{
    if constexpr (requires { M::kMessageType; })
        return static_cast<int32_t>(M::kMessageType);
    else
        return static_cast<int32_t>(M::kType);
}

template <class M, class Arg>
inline constexpr bool kTakesClass = std::is_same_v<Arg, M*> || std::is_same_v<Arg, const M*> ||
                                    std::is_same_v<Arg, M&> || std::is_same_v<Arg, const M&>;

// The handler is a member function of the listener that takes M, or nothing.
template <class L, class M, auto Handler>
constexpr bool HandlerFits()
{
    using F = MemberFunction<decltype(Handler)>;
    if constexpr (!F::kValid)
        return false;
    else if constexpr (!std::is_base_of_v<typename F::Owner, L>)
        return false;
    else if constexpr (F::kArity == 0)
        return true;
    else
        return F::kArity == 1 && kTakesClass<M, typename FirstArg<typename F::Args>::Type>;
}

template <class L, class M, auto Handler>
void Invoke(L& listener, Msg::CBaseMessage& message)
{
    using F = MemberFunction<decltype(Handler)>;
    if constexpr (F::kArity == 0)
        (listener.*Handler)();
    else if constexpr (std::is_pointer_v<typename FirstArg<typename F::Args>::Type>)
        (listener.*Handler)(static_cast<M*>(&message));
    else
        (listener.*Handler)(static_cast<M&>(message));
}

// Whether the message is of a class derived from M: asked only when no row's class is its own.
template <class M>
bool IsDerived(Msg::CBaseMessage& message)
{
    return dynamic_cast<M*>(&message) != nullptr;
}

template <class M, int... Categories>
constexpr auto CategoriesOf()
{
    if constexpr (sizeof...(Categories) == 0)
        return std::array<int, 1>{static_cast<int>(M::kMessageCategory)};
    else
        return std::array<int, sizeof...(Categories)>{Categories...};
}

constexpr uint64_t Key(int category, int32_t type)
{
    return (static_cast<uint64_t>(static_cast<uint32_t>(category)) << 32) | static_cast<uint32_t>(type);
}

} // namespace Detail

// A bus message class: derived from the message base, with its own type id and category.
template <class M>
concept MessageClass = std::is_base_of_v<Msg::CBaseMessage, M> && requires {
    M::kMessageCategory;
} && (requires { M::kType; } || requires { M::kMessageType; });

// A row for message class M in the given categories; none given means the class's own category.
template <class M, auto Handler, int... Categories>
struct On {
    static_assert(MessageClass<M>, "a dispatch row's class must be a bus message class (kType and kMessageCategory)");
    using Message = M;
    static constexpr auto kHandler = Handler;
    static constexpr bool kChecksClass = true;
    static constexpr int32_t kTypeId = Detail::TypeIdOf<M>();
    static constexpr auto kCategories = Detail::CategoriesOf<M, Categories...>();
};

// A row for the expiry of the listener's timer with this id: the timer category, the id as type,
// and a plain message header (the copy of a timer carries no class of its own).
template <int32_t TimerId, auto Handler>
struct OnTimer {
    using Message = Msg::CBaseMessage;
    static constexpr auto kHandler = Handler;
    static constexpr bool kChecksClass = false;
    static constexpr int32_t kTypeId = TimerId;
    static constexpr std::array<int, 1> kCategories{static_cast<int>(Msg::ctTIMER)};
};

// Takes every message that no row takes, in place of the debug line: for listeners that pass
// every message on whatever its class.
template <auto Handler>
struct OnAnyMessage {
    using Message = Msg::CBaseMessage;
    static constexpr auto kHandler = Handler;
    static constexpr bool kChecksClass = false;
};

namespace Detail {

template <class Row>
inline constexpr bool kIsFallback = false;
template <auto Handler>
inline constexpr bool kIsFallback<OnAnyMessage<Handler>> = true;

template <class L, class Row>
constexpr bool RowFits()
{
    static_assert(HandlerFits<L, typename Row::Message, Row::kHandler>(),
                  "a dispatch row's handler must be a member of the listener taking the row's class "
                  "(pointer or reference) or nothing");
    return true;
}

template <class L>
struct Entry {
    uint64_t key;
    // The row's class; null for timers, which carry none.
    const std::type_info* exact;
    bool (*derived)(Msg::CBaseMessage&);
    void (*invoke)(L&, Msg::CBaseMessage&);
};

template <class Row>
constexpr std::size_t EntryCount()
{
    if constexpr (kIsFallback<Row>)
        return 0;
    else
        return Row::kCategories.size();
}

template <class L, class Row, std::size_t N>
constexpr void AddEntries(std::array<Entry<L>, N>& table, std::size_t& next)
{
    if constexpr (!kIsFallback<Row>) {
        using M = typename Row::Message;
        for (int category : Row::kCategories) {
            Entry<L>& entry = table[next++];
            entry.key = Key(category, Row::kTypeId);
            entry.exact = Row::kChecksClass ? &typeid(M) : nullptr;
            entry.derived = Row::kChecksClass ? &IsDerived<M> : nullptr;
            entry.invoke = &Invoke<L, M, Row::kHandler>;
        }
    }
}

template <class L, class... Rows>
constexpr auto BuildTable()
{
    constexpr std::size_t count = (EntryCount<Rows>() + ... + 0);
    std::array<Entry<L>, count> table{};
    std::size_t next = 0;
    (AddEntries<L, Rows>(table, next), ...);
    // Insertion sort by key, stable, so rows that share a key keep the order they were listed in.
    for (std::size_t i = 1; i < count; ++i) {
        Entry<L> moving = table[i];
        std::size_t j = i;
        for (; j > 0 && table[j - 1].key > moving.key; --j)
            table[j] = table[j - 1];
        table[j] = moving;
    }
    return table;
}

// Rows are told apart, when compiled, by their key and the first class row naming their class;
// timer rows carry no class and share one mark.
struct KeyTag {
    uint64_t key;
    std::size_t tag;
};

inline constexpr std::size_t kTimerTag = ~std::size_t{0};

template <class M, class... Rows>
constexpr std::size_t ClassTag()
{
    constexpr bool same[] = {(Rows::kChecksClass && std::is_same_v<M, typename Rows::Message>)...};
    std::size_t i = 0;
    while (!same[i])
        ++i;
    return i;
}

template <class Row, class... Rows>
constexpr void AddKeyTags(KeyTag* tags, std::size_t& next)
{
    if constexpr (!kIsFallback<Row>) {
        std::size_t tag = kTimerTag;
        if constexpr (Row::kChecksClass)
            tag = ClassTag<typename Row::Message, Rows...>();
        for (int category : Row::kCategories)
            tags[next++] = {Key(category, Row::kTypeId), tag};
    }
}

// No two rows take the same class (or the same timer) in the same category.
template <class... Rows>
constexpr bool Distinct()
{
    constexpr std::size_t count = (EntryCount<Rows>() + ... + 0);
    if constexpr (count == 0) {
        return true;
    } else {
        KeyTag tags[count]{};
        std::size_t next = 0;
        (AddKeyTags<Rows, Rows...>(tags, next), ...);
        for (std::size_t i = 0; i < count; ++i)
            for (std::size_t j = i + 1; j < count; ++j)
                if (tags[i].key == tags[j].key && tags[i].tag == tags[j].tag)
                    return false;
        return true;
    }
}

template <class L, std::size_t N>
constexpr bool HasAnyCategory(const std::array<Entry<L>, N>& table)
{
    for (const Entry<L>& entry : table)
        if ((entry.key >> 32) == static_cast<uint32_t>(kAnyCategory))
            return true;
    return false;
}

// Built once per listener class, when compiled.
template <class L, class... Rows>
inline constexpr auto kTable = BuildTable<L, Rows...>();

// Where the rows of one key begin in the sorted table, and how many there are.
struct Slot {
    uint64_t key = ~uint64_t{0};
    uint16_t first = 0;
    uint16_t count = 0;
};

struct HashShape {
    unsigned bits;
    uint64_t multiplier;
};

constexpr unsigned SlotOf(uint64_t key, HashShape shape)
{
    return static_cast<unsigned>((key * shape.multiplier) >> (64 - shape.bits));
}

// A multiplicative hash that puts every key of the table in a slot of its own, found when
// compiled, so that a lookup is one multiplication and one comparison.
template <class L, std::size_t N>
constexpr HashShape FindHashShape(const std::array<Entry<L>, N>& table)
{
    std::size_t keys = 0;
    for (std::size_t i = 0; i < N; ++i)
        keys += (i == 0 || table[i].key != table[i - 1].key) ? 1 : 0;
    unsigned bits = 1;
    while ((std::size_t{1} << bits) < 2 * keys)
        ++bits;
    for (; bits < 16; ++bits) {
        uint64_t multiplier = 0x9E3779B97F4A7C15ull;
        for (int attempt = 0; attempt < 4096; ++attempt) {
            unsigned slots[N + 1]{};
            std::size_t used = 0;
            bool fits = true;
            for (std::size_t i = 0; i < N && fits; ++i) {
                if (i > 0 && table[i].key == table[i - 1].key)
                    continue;
                const unsigned slot = SlotOf(table[i].key, HashShape{bits, multiplier});
                for (std::size_t j = 0; j < used && fits; ++j)
                    fits = slots[j] != slot;
                slots[used++] = slot;
            }
            if (fits)
                return HashShape{bits, multiplier};
            multiplier = multiplier * 6364136223846793005ull + 1442695040888963407ull;
            multiplier |= 1;
        }
    }
    return HashShape{0, 0};
}

template <class L, class... Rows>
inline constexpr HashShape kHashShape = FindHashShape(kTable<L, Rows...>);

template <class L, class... Rows>
constexpr auto BuildSlots()
{
    constexpr HashShape shape = kHashShape<L, Rows...>;
    constexpr const auto& table = kTable<L, Rows...>;
    std::array<Slot, (std::size_t{1} << shape.bits)> slots{};
    for (std::size_t i = 0; i < table.size(); ++i) {
        Slot& slot = slots[SlotOf(table[i].key, shape)];
        if (slot.count == 0) {
            slot.key = table[i].key;
            slot.first = static_cast<uint16_t>(i);
        }
        ++slot.count;
    }
    return slots;
}

template <class L, class... Rows>
inline constexpr auto kSlots = BuildSlots<L, Rows...>();

} // namespace Detail

template <class L, class... Rows>
class CDispatch {
    static_assert((Detail::RowFits<L, Rows>() && ...));

public:
    // Hands the message to the handler of its row, true when one took it. A message that no row
    // takes is logged at the debug level in the listener's log category (none for kSilent) and
    // otherwise ignored.
    static bool Deliver(L& listener, Msg::CBaseMessage* message, int logCategory)
    {
        if (message == nullptr)
            return false;
        const int32_t type = message->messageType;
        const Entry* row = Find(*message, Detail::Key(message->messageCategory, type));
        if constexpr (kHasAnyCategory) {
            if (row == nullptr)
                row = Find(*message, Detail::Key(kAnyCategory, type));
        }
        if (row != nullptr) {
            row->invoke(listener, *message);
            return true;
        }
        if constexpr (kFallbackCount == 1) {
            DeliverFallback<Rows...>(listener, *message);
            return true;
        } else {
            if (logCategory != kSilent)
                Utils::CLogger::Instance().DebugHSB(logCategory, "Message not handled: category %d, type %d.\n",
                                                    static_cast<int>(message->messageCategory),
                                                    static_cast<int>(type));
            return false;
        }
    }

    // Whether a row may take a message of this category and type id (its class is checked only on
    // delivery): a listener that ignores every other message gives this to its queue, so that the
    // broadcasts no row takes never wake it.
    static bool Handles(int category, int type)
    {
        if constexpr (kFallbackCount == 1) {
            return true;
        } else {
            if (HasKey(Detail::Key(category, type)))
                return true;
            if constexpr (kHasAnyCategory)
                return HasKey(Detail::Key(kAnyCategory, type));
            return false;
        }
    }

private:
    using Entry = Detail::Entry<L>;
    static constexpr const auto& kTable = Detail::kTable<L, Rows...>;
    static constexpr std::size_t kCount = kTable.size();
    static constexpr std::size_t kFallbackCount = (std::size_t{Detail::kIsFallback<Rows>} + ... + 0);
    static_assert(kFallbackCount <= 1, "a listener has at most one row for any message");
    static_assert(Detail::Distinct<Rows...>(), "two dispatch rows take the same class in the same category");
    static constexpr bool kHasAnyCategory = Detail::HasAnyCategory(kTable);
    static constexpr Detail::HashShape kShape = Detail::kHashShape<L, Rows...>;
    static_assert(kCount == 0 || kShape.bits != 0, "no hash separates the dispatch rows' keys");
    static constexpr const auto& kSlots = Detail::kSlots<L, Rows...>;

    static bool HasKey(uint64_t key)
    {
        if constexpr (kCount == 0)
            return false;
        else
            return kSlots[Detail::SlotOf(key, kShape)].key == key;
    }

    static const Entry* Find(Msg::CBaseMessage& message, uint64_t key)
    {
        if constexpr (kCount == 0) {
            return nullptr;
        } else {
            const Detail::Slot& slot = kSlots[Detail::SlotOf(key, kShape)];
            if (slot.key != key)
                return nullptr;
            const Entry* first = &kTable[slot.first];
            const Entry* end = first + slot.count;
            const std::type_info& actual = typeid(message);
            for (const Entry* row = first; row != end; ++row) {
                if (row->exact == nullptr || row->exact == &actual || *row->exact == actual)
                    return row;
            }
            // None is of the message's own class: a row of a base class takes it.
            for (const Entry* row = first; row != end; ++row) {
                if (row->derived(message))
                    return row;
            }
            return nullptr;
        }
    }

    template <class Row, class... Rest>
    static void DeliverFallback(L& listener, Msg::CBaseMessage& message)
    {
        if constexpr (Detail::kIsFallback<Row>)
            Detail::Invoke<L, Msg::CBaseMessage, Row::kHandler>(listener, message);
        else
            DeliverFallback<Rest...>(listener, message);
    }
};

} // namespace Bus
