// ICU is loaded at the first text that needs it: ASCII texts are converted, trimmed and read as
// feature states without it, and the first other text loads it and is normalised as before.
#include <gtest/gtest.h>

#include <string>

#include "../support/CaseInChild.h"
#include "useragent/Features/Feature.h"
#include "useragent/IcuFunctions.h"
#include "useragent/StringExtensions.h"

namespace {

TEST(IcuLoading, AsciiTextNeverLoadsItAndTheFirstOtherTextDoes)
{
    // In a process of its own: another case run before it in this one may have loaded ICU.
    if (!peertest::AloneInItsProcess())
        return;
    ASSERT_FALSE(IsIcuLoaded()) << "the program must not link ICU";

    const auto ascii = CString::CStringWithNSString(std::string("Null device 4001\t~"));
    ASSERT_TRUE(ascii.has_value());
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(*ascii)), L"Null device 4001\t~");
    EXPECT_EQ(RemoveCharacters::trim(" \t4001 \t"), "4001");
    Msg::CZTFFeature record;
    record.m_sState = L"on";
    EXPECT_EQ(Feature(record).featureInformation(), "on");
    EXPECT_FALSE(IsIcuLoaded());

    // A full-width letter and a no-break space.
    EXPECT_EQ(RemoveCharacters::trim("\xc2\xa0" "a"), "a");
    EXPECT_TRUE(IsIcuLoaded());
    const auto wide = CString::CStringWithNSString(std::string("\xef\xbc\xa1\xef\xac\x81"));
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(*wide)), L"Afi");
    ASSERT_NE(IcuFunctions(), nullptr);
}

// The normaliser's output may be many times its input: a text that expands past the first
// guess at its length comes back whole.
TEST(IcuNormalising, ATextThatExpandsManyTimesComesBackWhole)
{
    // U+FDFA, an Arabic ligature, is eighteen characters in compatibility form.
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "\xef\xb7\xba";
    const auto wide = CString::CStringWithNSString(text);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(std::wstring(static_cast<const wchar_t*>(*wide)).size(), 40u * 18u);
}

} // namespace
