#pragma once
// The file of the profile server's SOAP traffic. Configuration values travel in the envelopes;
// those of secret parameters never reach the file.

#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/FileLogger.h"
#include "core/StringW.h"

namespace RDX {

class CRDXMessageLog : public Utils::CFileLogger {
public:
    static constexpr const wchar_t* kHidden = L"***content not displayed for security purposes***";
    using SecretTest = std::function<bool(const Utils::CStringW& name)>;

    CRDXMessageLog();
    bool Trace(int category, const wchar_t* text, int level, const Utils::CDateTime* stamp) override;
    // Replaces the values of secret parameters in a traced text, in the raw and the escaped XML
    // form: an element named after such a parameter, and the value that follows a name element
    // holding its name.
    static Utils::CStringW MaskSecrets(const Utils::CStringW& text, const SecretTest& isSecret);
    // Takes the names of the secret parameters from the configuration's table. Called before
    // tracing starts: the trace runs under the logger's lock and must not wait for the
    // configuration's.
    void LoadSecretNames();
    void SetSecretNames(std::set<std::wstring> names);

private:
    bool IsSecret(const Utils::CStringW& name);

    std::mutex m_mutex;
    std::set<std::wstring> m_secretNames;
};

} // namespace RDX
