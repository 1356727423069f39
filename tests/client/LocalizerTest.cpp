// The string tables from the tree: missing keys show as themselves, English lies beneath the chosen
// language, and translated formats are used only when they take the English text's arguments.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "Client/platform/Localizer.h"

using namespace Client;

namespace {

// Checks Localizer from table text to finished string: lookups in the tree's own tables, the
// splitting of a format into its conversions, the choice between a translated and an English
// format, and the parser's refusal of malformed tables. The format choice rests on the
// conversions, so a change in how they are split also changes which translations are used. Tests
// that need special tables write them to a temporary folder.
const std::string kLocalizerResources = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";

TEST(Localizer, TablesOfTheTreeWithEnglishBeneathAndKeysForMissingTexts)
{
    Localizer de(kLocalizerResources, "de");
    EXPECT_EQ(de.localizedString("Yesterday", Localizer::kMainTable), "Gestern");
    EXPECT_EQ(de.localizedString("Do Not Disturb", Localizer::kFeatureTable), "Nicht stören");
    EXPECT_EQ(de.localizedString("No such key", Localizer::kMainTable), "No such key");
    // Feature names are not looked up in the main table.
    EXPECT_EQ(de.localizedString("Do Not Disturb", Localizer::kMainTable), "Do Not Disturb");
    // Without a table argument the result is optional, so a missing text can be told from one that
    // equals its key.
    EXPECT_EQ(de.localizedString("Today"), std::optional<std::string>("Heute"));
    EXPECT_FALSE(de.localizedString("No such key"));

    Localizer unknown(kLocalizerResources, "xx");
    EXPECT_EQ(unknown.localizedString("Yesterday", Localizer::kMainTable), "Yesterday");
    Localizer hostile(kLocalizerResources, "../../etc");
    EXPECT_EQ(hostile.localizedString("Yesterday", Localizer::kMainTable), "Yesterday");
}

TEST(Localizer, ConversionsOfFormats)
{
    using V = std::vector<std::string>;
    // Conversions are listed by argument position, not by place in the text: "%2$@ then %1$d"
    // gives d, then @. An empty list means a valid format that takes no arguments, as with "%%";
    // nullopt means the format is refused.
    const struct {
        const char* format;
        std::optional<V> expected;
    } cases[] = {
        {"plain", V{}},
        {"100%% sure", V{}},
        {"%d %@", V{"d", "@"}},
        {"%-5.2f and %lld and %zu", V{"f", "lld", "zu"}},
        {"%2$@ then %1$d", V{"d", "@"}},
        {"%1$@ %@", std::nullopt},    // positional and plain mixed
        {"%2$@", std::nullopt},       // a gap
        {"%*d", std::nullopt},        // width from an argument
        {"%", std::nullopt},
        {"%y", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Localizer::conversions(c.format), c.expected) << c.format;
}

TEST(Localizer, TranslatedFormatUsedOnlyWhenItTakesTheSameArguments)
{
    char tmpl[] = "/tmp/orsavel-strings-XXXXXX";
    std::filesystem::path dir = ::mkdtemp(tmpl);
    std::filesystem::create_directories(dir / "en");
    std::filesystem::create_directories(dir / "fr");
    std::ofstream(dir / "en" / "Localizable.strings") << "\"kMins\" = \"%d %@\";\n\"kOne\" = \"%@ left\";\n";
    // kMins swaps the order in the text but still takes d, then @, so the French is used. kOne
    // takes other conversions than the English "%@", so the English stays. "%d calls" has no
    // English entry, so its translation is measured against the key, and @ does not match d.
    std::ofstream(dir / "fr" / "Localizable.strings")
        << "// comment\n\"kMins\" = \"%2$@ : %1$d\";\n\"kOne\" = \"%s %n reste\";\n\"%d calls\" = \"%@ appels\";\n";
    Localizer fr(dir.string(), "fr");
    EXPECT_EQ(fr.formatString("kMins"), "%2$@ : %1$d");
    EXPECT_EQ(fr.formatString("kOne"), "%@ left");
    // No English text: the key is the English format.
    EXPECT_EQ(fr.formatString("%d calls"), "%d calls");
    Localizer de(kLocalizerResources, "de");
    EXPECT_EQ(de.formatString("kCallFrom"), "Anruf von %2$@ (%1$@)");
    std::filesystem::remove_all(dir);
}

TEST(Localizer, DamagedTableIsNotUsed)
{
    // In turn: no closing semicolon, no equals sign, an unclosed string, a bare word.
    for (const char* text : {"\"a\" = \"b\"", "\"a\" \"b\";", "\"a\" = \"b", "x"})
        EXPECT_FALSE(Localizer::parseTable(text)) << text;
    auto ok = Localizer::parseTable("\"q\\\"\" = \"line\\nnext\";");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->at("q\""), "line\nnext");
}

} // namespace
