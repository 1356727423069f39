// Every text key the program hands its string tables has an English text: the literal keys of the
// interface's sources (keys_check.py), the result codes and message codes the user agent shows, the
// texts of the windows' descriptions and the preference panes' titles; a result code reads as a
// sentence, never as its name; German has the same keys or falls back to English, never to the key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "Client/platform/Localizer.h"
#include "Client/view/Layouts.h"

namespace {

const std::string kResources = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";

std::map<std::string, std::string> Table(const std::string& language, const std::string& table)
{
    std::ifstream in(kResources + "/" + language + "/" + table + ".strings");
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = Client::Localizer::parseTable(text.str());
    EXPECT_TRUE(parsed) << language << "/" << table << " does not read as a string table";
    return parsed.value_or(std::map<std::string, std::string>{});
}

// A text that is a code's name rather than a sentence.
bool LooksLikeAName(const std::string& text)
{
    static const std::regex name("^(RC_[A-Z0-9_]+|k[A-Z][A-Za-z0-9]+|[A-Z][A-Z0-9]+(_[A-Z0-9]+)+)$");
    return std::regex_match(text, name);
}

TEST(StringKeys, TheSourcesLookUpOnlyKeysWithEnglishTexts)
{
    const std::string command = std::string("/usr/bin/python3 '") + ORSAVEL_SOURCE_DIR + "/tests/client/strings/keys_check.py' '" +
                                ORSAVEL_SOURCE_DIR + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "keys_check.py names each key without an English text";
}

TEST(StringKeys, EveryResultCodeAndMessageCodeReadsAsASentence)
{
    const auto english = Table("en", Client::Localizer::kMainTable);
    std::vector<std::string> keys;
#define WJ_NONE nullptr
#define WJ_MESSAGE_CODE(code, brief, detailed) keys.push_back(brief ? brief : ""), keys.push_back(detailed ? detailed : "");
#define WJ_INFO_TITLE(code, key) keys.push_back(key);
#define WJ_INFO_TITLE_OTHERWISE(key) keys.push_back(key);
#define WJ_RETURN_CODE(code, key) keys.push_back(key);
#define WJ_RETURN_CODE_OTHERWISE(key) keys.push_back(key);
#include "useragent/MessageMapper/WJMessages.def"
#undef WJ_NONE
#undef WJ_MESSAGE_CODE
#undef WJ_INFO_TITLE
#undef WJ_INFO_TITLE_OTHERWISE
#undef WJ_RETURN_CODE
#undef WJ_RETURN_CODE_OTHERWISE
    ASSERT_GT(keys.size(), 100u);
    for (const std::string& key : keys) {
        if (key.empty())
            continue;
        auto it = english.find(key);
        ASSERT_NE(it, english.end()) << key << " has no English text";
        EXPECT_FALSE(LooksLikeAName(it->second)) << key << " reads \"" << it->second << "\"";
        EXPECT_FALSE(it->second.empty()) << key;
    }
}

TEST(StringKeys, TheWindowsTextsAndThePaneTitlesHaveEnglishTexts)
{
    const auto english = Table("en", Client::Localizer::kMainTable);
    std::vector<std::string> keys = Client::View::Layout::textKeys();
    // The preference panes' titles, from their table.
    std::ifstream panes(std::string(ORSAVEL_SOURCE_DIR) + "/Client/app/PreferenceTables.def");
    static const std::regex pane(R"re(ORS_TOOLBAR_PANE\(\d+, \w+, "([^"]+)")re");
    for (std::string line; std::getline(panes, line);)
        if (std::smatch m; std::regex_search(line, m, pane))
            keys.push_back(m[1]);
    keys.push_back("Orsavel Preferences");
    ASSERT_GT(keys.size(), 30u);
    for (const std::string& key : keys)
        EXPECT_TRUE(english.count(key)) << key << " has no English text";
}

TEST(StringKeys, GermanHasTheSameKeysOrFallsBackToEnglish)
{
    const Client::Localizer german(kResources, "de");
    for (const char* table : {Client::Localizer::kMainTable, Client::Localizer::kFeatureTable,
                              Client::Localizer::kAddressBookLabelsTable}) {
        const auto english = Table("en", table);
        const auto deutsch = Table("de", table);
        for (const auto& [key, text] : deutsch) {
            EXPECT_TRUE(english.count(key)) << "de/" << table << " has " << key << ", which English lacks";
            EXPECT_FALSE(text.empty()) << "de/" << table << ": " << key;
        }
        for (const auto& [key, text] : english) {
            const std::string shown = german.localizedString(key, table);
            EXPECT_TRUE(shown == text || deutsch.count(key)) << key << " shows " << shown;
            if (text != key)
                EXPECT_NE(shown, key) << "German shows the key " << key;
        }
    }
}

} // namespace
