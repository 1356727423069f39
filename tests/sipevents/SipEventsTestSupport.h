#pragma once
// Bodies as the readers receive them: one byte of the message per wide character.

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/StringW.h"

namespace sipevents_test {

inline Utils::CStringW Bytes(const std::string& bytes)
{
    std::wstring wide;
    for (unsigned char c : bytes)
        wide.push_back(static_cast<wchar_t>(c));
    return Utils::CStringW(wide.c_str());
}

inline std::string ReadFixture(const std::string& name)
{
    std::ifstream file(std::string(ORSAVEL_TEST_DIR) + "/data/" + name, std::ios::binary);
    EXPECT_TRUE(file.good()) << name;
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

inline Utils::CStringW Fixture(const std::string& name)
{
    return Bytes(ReadFixture(name));
}

inline std::wstring W(const Utils::CStringW& text)
{
    return text.GetBuffer() ? std::wstring(text.GetBuffer()) : std::wstring();
}

// The last error of a read refused for a missing element: the fixed text, a line feed, a blank
// and the whole body.
inline std::wstring WithBody(const std::wstring& text, const Utils::CStringW& body)
{
    return text + L"\n " + W(body);
}

} // namespace sipevents_test
