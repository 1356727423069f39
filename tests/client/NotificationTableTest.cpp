// The notification table held against the code: every row is posted where the table says and
// nowhere else, a row marked "posted by nothing" is posted nowhere, the delegate's rows by a
// callback that the user agent makes, and the product code hears and posts only through the rows.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Client/platform/Notifications.h"

namespace {

namespace fs = std::filesystem;

const fs::path kTop = ORSAVEL_SOURCE_DIR;

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            out.push_back(line);
    return out;
}

// The product's sources below the folders, relative to the top, with their text.
std::map<std::string, std::string> Sources(const std::vector<std::string>& folders)
{
    std::map<std::string, std::string> out;
    for (const auto& folder : folders)
        for (const auto& entry : fs::recursive_directory_iterator(kTop / folder)) {
            const std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".def"))
                continue;
            std::ifstream in(entry.path());
            std::ostringstream text;
            text << in.rdbuf();
            out[fs::relative(entry.path(), kTop).string()] = text.str();
        }
    return out;
}

// The files that post a row: its typed post, or a table's Post<Note::...>() (the registration machine's).
std::set<std::string> Posters(const std::map<std::string, std::string>& sources, const std::string& name)
{
    const std::string row = "Note::" + name.substr(1);
    std::set<std::string> out;
    for (const auto& [path, text] : sources) {
        bool posts = text.find(row + "::post(") != std::string::npos;
        const std::string templated = "<" + row + ">(";
        for (size_t at = text.find(templated); !posts && at != std::string::npos; at = text.find(templated, at + 1)) {
            size_t begin = at;
            while (begin > 0 && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_'))
                --begin;
            posts = text.compare(begin, 4, "Post") == 0;
        }
        if (posts)
            out.insert(path);
    }
    return out;
}

// The user agent makes the callback: a call of it, or its member pointer in a table.
bool Made(const std::string& text, const std::string& callback)
{
    for (const std::string& form : {"." + callback + "(", "->" + callback + "(", "::" + callback + "(",
                                     "&UserAgentDelegate::" + callback})
        if (text.find(form) != std::string::npos)
            return true;
    return false;
}

// A call on a centre with a name of its own: addObserver, or post with a string, a name
// constant or a notification made by hand.
bool PostsOrObservesByName(const std::string& text)
{
    if (text.find("addObserver(") != std::string::npos)
        return true;
    for (const char* call : {".post(", "->post("}) {
        for (size_t at = text.find(call); at != std::string::npos; at = text.find(call, at + 1)) {
            size_t arg = text.find_first_not_of(" \t\n", at + std::string(call).size());
            if (arg == std::string::npos)
                continue;
            const char c = text[arg];
            const bool constant = c == 'k' && arg + 1 < text.size() && std::isupper(static_cast<unsigned char>(text[arg + 1]));
            if (c == '"' || constant || text.compare(arg, 12, "Notification") == 0 || text.compare(arg, 2, "n)") == 0)
                return true;
        }
    }
    return false;
}

TEST(NotificationTable, EachRowIsPostedWhereItSaysAndNowhereElse)
{
    const auto client = Sources({"Client", "Dialer"});
    const auto bridge = Sources({"Torvix/useragent"});
    for (const auto& row : Client::NoteTable::kRows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> said = Lines(row.posters);
        const std::set<std::string> listed(said.begin(), said.end());
        for (const auto& file : listed)
            EXPECT_TRUE(fs::is_regular_file(kTop / file)) << file << " is named as a poster and is no file";
        EXPECT_EQ(Posters(client, row.name), listed) << "the files that post it differ from the table's";

        // A delegate row is posted when the user agent makes one of its callbacks.
        bool made = false;
        for (const auto& callback : Lines(row.callbacks))
            for (const auto& [path, text] : bridge)
                if (path.find("UserAgentDelegate.") == std::string::npos && path.find(".def") == std::string::npos &&
                    Made(text, callback))
                    made = true;
        if (row.nothing) {
            EXPECT_TRUE(listed.empty() && !made) << "marked posted by nothing, and it is posted";
            EXPECT_GT(std::string(row.nothing).size(), 20u) << "the reason is said in words";
        } else {
            EXPECT_TRUE(!listed.empty() || made) << "nothing posts it: post it, or mark it posted by nothing";
        }
    }
}

TEST(NotificationTable, ProductCodeHearsAndPostsOnlyThroughTheRows)
{
    // The centre itself, the typed layer over it and the delegate that posts the callbacks' rows.
    const std::set<std::string> allowed = {"Client/platform/NotificationCenter.h", "Client/platform/NotificationCenter.cpp",
                                           "Client/platform/NotificationTypes.h", "Client/platform/WJUserAgentDelegate.cpp"};
    for (const auto& [path, text] : Sources({"Client", "Dialer"}))
        if (!allowed.count(path))
            EXPECT_FALSE(PostsOrObservesByName(text)) << path << " names a notification by its string";
}

TEST(NotificationTable, APayloadGoesAndComesBackWhole)
{
    // A row with an object and entries of its own; a missing entry and one of another type read as empty.
    Client::NotificationCenter center;
    std::vector<Client::Note::ABDatabaseChangedNotification::Payload> heard;
    Client::ObserverToken token = Client::observe<Client::Note::ABDatabaseChangedNotification>(
        center, [&](const Client::Note::ABDatabaseChangedNotification::Payload& p) { heard.push_back(p); });
    Client::Note::ABDatabaseChangedNotification::Payload inserted;
    inserted.kABInsertedRecords = std::vector<std::string>{"a", "b"};
    Client::Note::ABDatabaseChangedNotification::post(center, inserted);
    center.post(Client::Note::ABDatabaseChangedNotification::name, std::string("not a book"),
                {{"kABDeletedRecords", 7}});
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_FALSE(heard[0].object);
    EXPECT_EQ(heard[0].kABInsertedRecords, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(heard[0].kABDeletedRecords);
    EXPECT_FALSE(heard[1].object);
    EXPECT_FALSE(heard[1].kABDeletedRecords);
    // A flag posted as a number reads as its truth.
    std::optional<bool> allowed;
    Client::ObserverToken video = Client::observe<Client::Note::VideoSupportChanged>(
        center, [&](const Client::Note::VideoSupportChanged::Payload& p) { allowed = p.kVideoAllowed; });
    center.post("kVideoSupportChanged", {}, {{"kVideoAllowed", 0}});
    EXPECT_EQ(allowed, std::optional<bool>(false));
}

} // namespace
