// Every text key the program hands its string tables has an English text: the literal keys of the
// interface's sources (keys_check.py), the result codes and message codes the user agent shows, the
// texts of the windows' descriptions and the preference panes' titles; a result code reads as a
// sentence, never as its name; German has the same keys or falls back to English, never to the key.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <set>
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

namespace {

std::string HelpPage()
{
    std::ifstream in(kResources + "/help/index.html");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The section of the help page that the anchor begins, up to the next heading.
std::string HelpSection(const std::string& page, const std::string& anchor)
{
    const size_t at = page.find("name=\"" + anchor + "\"");
    if (at == std::string::npos)
        return {};
    const size_t end = page.find("<h2>", at);
    return page.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Every form label of a window description, without its colon.
void FormLabels(const Client::View::Layout::Node& node, std::vector<std::string>& out)
{
    if (!node.label.empty() && node.label[0] != '@')
        out.push_back(node.label.back() == ':' ? node.label.substr(0, node.label.size() - 1) : node.label);
    for (const auto& child : node.children)
        FormLabels(child, out);
}

} // namespace

// The help page holds each paragraph once, a section for every pane that its help button opens, and
// names each pane's fields by the labels the pane shows them with.
TEST(StringKeys, TheHelpPageSaysEachThingOnceAndNamesThePanesFields)
{
    const std::string page = HelpPage();
    std::vector<std::string> paragraphs;
    static const std::regex paragraph("<p>([^<]*)</p>");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), paragraph); it != std::sregex_iterator(); ++it)
        paragraphs.push_back((*it)[1]);
    ASSERT_GE(paragraphs.size(), 6u);
    std::set<std::string> seen;
    for (const std::string& p : paragraphs)
        EXPECT_TRUE(seen.insert(p).second) << "said twice: " << p;
    const auto anchors = Client::Localizer::parseTable([] {
        std::ifstream a(kResources + "/help/AnchorNames.strings");
        std::stringstream s;
        s << a.rdbuf();
        return s.str();
    }());
    ASSERT_TRUE(anchors);
    const std::pair<const char*, const char*> panes[] = {
        {"General preferences", "general"},   {"Account preferences", "account"},
        {"Directory preferences", "directory"}, {"Dialing rules preferences", "dialing_rules"},
        {"Emergency preferences", "emergency"}, {"Advanced preferences", "advanced"},
    };
    for (const auto& [pane, anchor] : panes) {
        SCOPED_TRACE(pane);
        bool opened = false;
        for (const auto& [key, name] : *anchors)
            opened = opened || name == anchor;
        EXPECT_TRUE(opened) << "no help button opens " << anchor;
        const std::string section = HelpSection(page, anchor);
        ASSERT_FALSE(section.empty());
        const Client::View::Layout::WindowLayout* layout = Client::View::Layout::find(pane, true);
        ASSERT_NE(layout, nullptr);
        std::vector<std::string> labels;
        FormLabels(layout->root, labels);
        for (const std::string& label : labels)
            EXPECT_NE(section.find(label), std::string::npos) << "the help does not name \"" << label << "\"";
    }
}

namespace {

bool HasControl(const Client::View::Layout::Node& node, const std::string& name)
{
    if (node.kind == Client::View::Layout::Node::Kind::Control && node.name == name)
        return true;
    for (const auto& child : node.children)
        if (HasControl(child, name))
            return true;
    return false;
}

} // namespace

// The help says how to call, answer, hold, transfer, make a conference, search and go offline, each
// in its section, and names the controls of those windows by the names they have on screen.
TEST(StringKeys, TheHelpTellsHowToCallByTheWindowsOwnNames)
{
    const std::string page = HelpPage();
    const struct {
        const char* anchor;
        const char* panel; // the panel whose controls it names, or null
        std::vector<std::string> controls;
        std::vector<std::string> words; // further words the section must use
    } sections[] = {
        {"calling", "Call", {"End call", "Mute"}, {"Enter name or number", "Return", "Ctrl+Shift+V", "Dial Pad"}},
        {"answering", "Incoming Call", {"Answer", "Answer with Video", "Reject"}, {"missed"}},
        {"hold_transfer", "Call", {"Hold", "Transfer", "Transfer to"}, {"Resume", "Ctrl+H"}},
        {"conference", "Call", {"Conference"}, {}},
        {"search", nullptr, {}, {"Down", "Return", "Escape", "Address Book", "Directory", "All"}},
        {"offline", nullptr, {}, {"Offline", "Sign in as", "Signed in as", "server", "transport"}},
    };
    for (const auto& section : sections) {
        SCOPED_TRACE(section.anchor);
        const std::string body = HelpSection(page, section.anchor);
        ASSERT_FALSE(body.empty());
        const Client::View::Layout::WindowLayout* layout =
            section.panel ? Client::View::Layout::find(section.panel, true) : nullptr;
        if (section.panel)
            ASSERT_NE(layout, nullptr);
        for (const std::string& name : section.controls) {
            EXPECT_NE(body.find(name), std::string::npos) << "the help does not name \"" << name << "\"";
            EXPECT_TRUE(HasControl(layout->root, name)) << "the window has no \"" << name << "\"";
        }
        for (const std::string& word : section.words)
            EXPECT_NE(body.find(word), std::string::npos) << "the help does not say \"" << word << "\"";
    }
}

