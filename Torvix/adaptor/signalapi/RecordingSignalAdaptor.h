#pragma once
// A signalling adaptor for the upper layers' tests: keeps every call (operation name and its
// arguments as texts, in order) in a log that outlives the adaptor, and answers what the log is
// told to answer. Install it with SetSipSignalAdaptorFactory(CRecordingSignalAdaptor::Factory(log)).

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "adaptor/signalapi/ISignalAdaptor.h"
#include "adaptor/signalapi/SignalAdaptorFactory.h"
#include "core/TextConversion.h"

namespace SignalTesting {

struct CRecordedCall {
    std::string operation;
    std::vector<std::string> arguments;
    // The parameters' names as SignalOperations.def gives them, one per argument.
    std::vector<std::string> names;

    // The argument of that parameter; empty when the operation has none of that name.
    std::string Argument(const std::string& name) const
    {
        for (size_t i = 0; i < names.size() && i < arguments.size(); ++i)
            if (names[i] == name)
                return arguments[i];
        return std::string();
    }
};

// The text under which an argument is recorded: numbers in decimal, bools as true/false, texts as
// UTF-8, a media list as "media@" its address (the list is passed on, never copied), pointers in hex.
inline std::string ArgumentText(bool value) { return value ? "true" : "false"; }
inline std::string ArgumentText(const Utils::CStringW& value)
{
    const Utils::CStringA text = Utils::UnicodeToUTF8(static_cast<const wchar_t*>(value));
    return text.GetBuffer() != nullptr ? std::string(text.GetBuffer()) : std::string();
}
inline std::string ArgumentText(const CMediaConnectionList& media)
{
    char text[48];
    std::snprintf(text, sizeof text, "media@%p", static_cast<const void*>(&media));
    return text;
}
inline std::string ArgumentText(const void* pointer)
{
    char text[48];
    std::snprintf(text, sizeof text, "ptr@%p", pointer);
    return text;
}
template <typename T>
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
std::string ArgumentText(T value)
{
    if constexpr (std::is_same_v<T, bool>)
        return value ? "true" : "false";
    else if constexpr (std::is_enum_v<T>)
        return std::to_string(static_cast<long long>(value));
    else
        return std::to_string(value);
}

// Shared between the test and every adaptor created from it; safe from any thread.
class CSignalCallLog {
public:
    void Add(CRecordedCall call)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.push_back(std::move(call));
    }
    std::vector<CRecordedCall> Calls() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Calls;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Calls.clear();
    }
    // The answer of the integer operations: per operation where set, else the common one.
    void SetResult(int result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nResult = result;
    }
    void SetResult(const std::string& operation, int result)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Results[operation] = result;
    }
    int Result(const std::string& operation) const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        auto found = m_Results.find(operation);
        return found != m_Results.end() ? found->second : m_nResult;
    }
    // What the text and address getters answer; the line id written to out-arguments.
    void SetText(const Utils::CStringW& text)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Text = text;
    }
    Utils::CStringW Text() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Text;
    }
    void SetAddress(const Utils::CTransportAddress& address)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_Address = address;
    }
    Utils::CTransportAddress Address() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_Address;
    }
    void SetOutLineId(int lineId)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_nOutLineId = lineId;
    }
    int OutLineId() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nOutLineId;
    }

    // What the last adaptor was created with; adaptors alive now.
    void Created(ISipSignalObserver* observer, ISipSignalHelper* helper, int signalingManagerId)
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        m_pObserver = observer;
        m_pHelper = helper;
        m_nSignalingManagerId = signalingManagerId;
        ++m_nAlive;
    }
    void Destroyed()
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        --m_nAlive;
    }
    ISipSignalObserver* Observer() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_pObserver;
    }
    ISipSignalHelper* Helper() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_pHelper;
    }
    int SignalingManagerId() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nSignalingManagerId;
    }
    int Alive() const
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        return m_nAlive;
    }

private:
    mutable std::mutex m_Lock;
    std::vector<CRecordedCall> m_Calls;
    std::map<std::string, int> m_Results;
    int m_nResult = 0;
    Utils::CStringW m_Text;
    Utils::CTransportAddress m_Address;
    int m_nOutLineId = -1;
    ISipSignalObserver* m_pObserver = nullptr;
    ISipSignalHelper* m_pHelper = nullptr;
    int m_nSignalingManagerId = -1;
    int m_nAlive = 0;
};

class CRecordingSignalAdaptor : public ISipSignalAdaptor {
public:
    CRecordingSignalAdaptor(std::shared_ptr<CSignalCallLog> log, ISipSignalObserver* observer,
                            ISipSignalHelper* helper, int signalingManagerId)
        : m_Log(std::move(log))
    {
        m_Log->Created(observer, helper, signalingManagerId);
    }
    ~CRecordingSignalAdaptor() override { m_Log->Destroyed(); }
    CRecordingSignalAdaptor(const CRecordingSignalAdaptor&) = delete;
    CRecordingSignalAdaptor& operator=(const CRecordingSignalAdaptor&) = delete;

    static SipSignalAdaptorFactory Factory(std::shared_ptr<CSignalCallLog> log)
    {
        return [log](ISipSignalObserver* observer, ISipSignalHelper* helper, int signalingManagerId) {
            return std::unique_ptr<ISipSignalAdaptor>(
                new CRecordingSignalAdaptor(log, observer, helper, signalingManagerId));
        };
    }

// One override per operation of SignalOperations.def: records the call with its parameters'
// names, then answers from the log.
#define ORSAVEL_RECORD_OPERATION(result, name, params, args)                               \
    result name params override                                                             \
    {                                                                                       \
        return Record<result params>(#name, #args, std::tie args);                         \
    }
#define SIGNAL_OP(layer, result, name, params, args, noAdaptor) ORSAVEL_RECORD_OPERATION(result, name, params, args)
#define SIGNAL_ADAPTOR_OP(layer, result, name, params, args) ORSAVEL_RECORD_OPERATION(result, name, params, args)
#include "adaptor/signalapi/SignalOperations.def"
#undef ORSAVEL_RECORD_OPERATION

private:
    template <typename Signature>
    struct Parameters;
    template <typename R, typename... P>
    struct Parameters<R(P...)> {
        using Result = R;
        using Types = std::tuple<P...>;
    };

    // "(a, b, c)" as its names.
    static std::vector<std::string> Names(const char* list)
    {
        std::vector<std::string> names;
        std::string name;
        for (const char* c = list; *c != '\0'; ++c) {
            if (*c == '(' || *c == ' ')
                continue;
            if (*c == ',' || *c == ')') {
                if (!name.empty())
                    names.push_back(name);
                name.clear();
            } else {
                name.push_back(*c);
            }
        }
        return names;
    }

    // An integer taken by reference is a line id that the operation writes back.
    template <typename Parameter, typename Argument>
    void WriteBack(Argument& argument)
    {
        if constexpr (std::is_lvalue_reference_v<Parameter> && !std::is_const_v<std::remove_reference_t<Parameter>> &&
                      std::is_integral_v<std::remove_reference_t<Parameter>>) {
            if (m_Log->OutLineId() >= 0)
                argument = static_cast<std::remove_reference_t<Parameter>>(m_Log->OutLineId());
        }
    }

    template <typename Signature, typename... Args>
    typename Parameters<Signature>::Result Record(const char* operation, const char* names, std::tuple<Args&...> args)
    {
        using Result = typename Parameters<Signature>::Result;
        CRecordedCall call{operation, {}, Names(names)};
        std::apply([&](const Args&... values) { (call.arguments.push_back(ArgumentText(values)), ...); }, args);
        m_Log->Add(std::move(call));
        [&]<size_t... I>(std::index_sequence<I...>) {
            (WriteBack<std::tuple_element_t<I, typename Parameters<Signature>::Types>>(std::get<I>(args)), ...);
        }(std::index_sequence_for<Args...>{});
        if constexpr (std::is_same_v<Result, int>)
            return m_Log->Result(operation);
        else if constexpr (std::is_same_v<Result, bool>)
            return m_Log->Result(operation) != 0;
        else if constexpr (std::is_same_v<Result, Utils::CStringW>)
            return m_Log->Text();
        else if constexpr (std::is_same_v<Result, Utils::CIPAddress>)
            return m_Log->Address().GetAddress();
        else if constexpr (std::is_same_v<Result, Utils::CTransportAddress>)
            return m_Log->Address();
        else
            static_assert(std::is_void_v<Result>, "an operation result the recording adaptor cannot answer");
    }

    std::shared_ptr<CSignalCallLog> m_Log;
};

} // namespace SignalTesting
