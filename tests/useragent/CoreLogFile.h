#pragma once
// Every line of the core's log appended to a file, for the reader of a failed peer test.

#include <fstream>
#include <mutex>
#include <string>

#include "core/Logger.h"
#include "useragent/StringExtensions.h"

namespace ServiceTest {

// Every line of the core's log into a file of the home, for a failing test's reader.
class CFileSink : public Utils::ILogAdaptor {
public:
    explicit CFileSink(const std::string& path) : m_File(path, std::ios::app) {}
    bool Trace(int, const wchar_t* text, int, const Utils::CDateTime*) override
    {
        const std::string line = CString::stringWithSCString(Utils::CStringW(text));
        std::lock_guard<std::mutex> guard(m_Lock);
        m_File << line << (line.empty() || line.back() != '\n' ? "\n" : "");
        m_File.flush();
        return true;
    }
    bool Start() override { return true; }
    bool End() override { return true; }

private:
    std::mutex m_Lock;
    std::ofstream m_File;
};

} // namespace ServiceTest
