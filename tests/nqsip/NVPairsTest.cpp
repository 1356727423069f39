/*
 * Checks a list of name/value pairs in both directions: text parsed into pairs, pairs written back
 * as text, and single pairs looked up, changed and removed. Parsed lists are read back whole
 * through an index walk and compared, so their order and what is left after an error count as
 * well. The last test joins the two sides: a payload made by the serialize functions goes through
 * the parser, which must give back the original values, separators included.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "external/nqsip/Source/Utilities/Errors.h"
#include "external/nqsip/Source/Utilities/OrvuUtilities.h"
#include "StringSupport.h"

using nqsiptest::S;
using namespace NQSIP;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs All(CNVPairs& pairs)
{
    Pairs out;
    for (int i = 0; i < pairs.GetNumPairs(); ++i) {
        CStr name, value;
        pairs.GetPairAtIndex(i, name, value);
        out.emplace_back(S(name), S(value));
    }
    return out;
}

} // namespace

TEST(CNVPairsTest, ParseTable)
{
    // The pairs column holds for failing rows too: "a=1&a=2" fails at the repeated name but keeps
    // a=1. In "body[7]a&b=c;d&z=1" the count takes the seven characters a&b=c;d as the value, so
    // the separators inside do not end it.
    const struct {
        const char* text;
        uint32_t result;
        Pairs pairs;
    } cases[] = {
        {"lineSetName=Reg1&lineNumber=2", kSuccess, {{"lineSetName", "Reg1"}, {"lineNumber", "2"}}},
        {"a=b=c", kSuccess, {{"a", "b=c"}}},
        {"flag", kSuccess, {{"flag", ""}}},
        {"x=1&flag&y=2", kSuccess, {{"x", "1"}, {"flag", ""}, {"y", "2"}}},
        {"body[7]a&b=c;d&z=1", kSuccess, {{"body", "a&b=c;d"}, {"z", "1"}}},
        {"k=[v]&e=", kSuccess, {{"k", "[v]"}, {"e", ""}}},
        {"n[0]&m=1", kSuccess, {{"n", ""}, {"m", "1"}}},
        {"n[5]abc", kSuccess, {{"n", "abc"}}},                // the count runs past the end
        {"n[2]abXm=1", kSuccess, {{"n", "ab"}, {"m", "1"}}},  // the separator is consumed whatever it is
        {"n[2]abmx=1", kSuccess, {{"n", "ab"}, {"x", "1"}}},  // ... so a missing "&" eats a character
        {"n[x]&m=1", kSuccess, {{"n", ""}, {"m", "1"}}},
        {"a=1&", ConstructError(9, 0, 1), {{"a", "1"}}},
        {"a=1&&b=2", ConstructError(9, 0, 1), {{"a", "1"}}},
        {"=v", ConstructError(9, 0, 1), {}},
        {"a=1&a=2", ConstructError(9, 0, 5), {{"a", "1"}}},
        {"", ConstructError(9, 0, 4), {}},
        {"   ", ConstructError(9, 0, 4), {}},
    };
    for (const auto& c : cases) {
        CNVPairs pairs;
        EXPECT_EQ(pairs.ParseNVPairs(c.text), c.result) << c.text;
        EXPECT_EQ(All(pairs), c.pairs) << c.text;
    }
    // The first character splits name from value, the second splits the pairs.
    CNVPairs uri('=', ';');
    EXPECT_EQ(uri.ParseNVPairs("transport=tcp;lr"), kSuccess);
    EXPECT_EQ(All(uri), (Pairs{{"transport", "tcp"}, {"lr", ""}}));
}

TEST(CNVPairsTest, GenerateWritesBlankValuesAsBareNames)
{
    CNVPairs pairs;
    pairs.AddNVPair("a", "1");
    pairs.AddNVPair("b", "");
    pairs.AddNVPair("c", "   ");
    CStr out;
    EXPECT_EQ(pairs.GenerateNVPairs(out), kSuccess);
    EXPECT_EQ(S(out), "a=1&b&c");
    // The length leaves out the terminator: a=1&b&c is 7 characters, so a buffer of 7 is refused
    // and left empty, and 8 is enough.
    EXPECT_EQ(pairs.GetStringLength(), 7);
    char small[7];
    EXPECT_EQ(pairs.GenerateNVPairs(small, sizeof(small)), ConstructError(9, 0, 3));
    EXPECT_STREQ(small, "");
    char fits[8];
    EXPECT_EQ(pairs.GenerateNVPairs(fits, sizeof(fits)), kSuccess);
    EXPECT_STREQ(fits, "a=1&b&c");
    CNVPairs none;
    EXPECT_EQ(none.GenerateNVPairs(out), kSuccess);
    // Writing an empty list succeeds but drops the text that out held from the call before.
    EXPECT_EQ(out.GetBuf(), nullptr);
}

TEST(CNVPairsTest, LookupsAndRemovals)
{
    CNVPairs pairs;
    EXPECT_EQ(pairs.AddNVPair(" ", "x"), ConstructError(9, 0, 1));
    EXPECT_EQ(pairs.AddNVPair("a", "1"), kSuccess);
    EXPECT_EQ(pairs.AddNVPair("a", "2"), ConstructError(9, 0, 5));
    pairs.AddNVPair("b", "2");
    CStr out("keep");
    EXPECT_EQ(pairs.GetValue("", out), ConstructError(9, 0, 1));
    // An empty name is refused before out is touched, while a name not found clears it.
    EXPECT_EQ(S(out), "keep");
    EXPECT_EQ(pairs.GetValue("zz", out), ConstructError(9, 0, 1));
    EXPECT_EQ(out.GetBuf(), nullptr);
    EXPECT_EQ(pairs.GetValue("A", out), ConstructError(9, 0, 1)); // names are case-sensitive
    char a[] = "a", b[] = "b", v[] = "9";
    EXPECT_EQ(pairs.ChangeValue(a, v), kSuccess);
    EXPECT_EQ(pairs.ChangeName(a, b), kSuccess); // may duplicate a name
    CStr name, value;
    // Index -1 gives the last pair. The list is now b=9, b=2, so the result is b2, and index 2
    // lies past the end.
    EXPECT_EQ(pairs.GetPairAtIndex(-1, name, value), kSuccess);
    EXPECT_EQ(S(name) + S(value), "b2");
    EXPECT_EQ(pairs.GetPairAtIndex(2, name, value), ConstructError(9, 0, 0));
    EXPECT_EQ(pairs.RemoveFirstNVPair(name, value), kSuccess);
    EXPECT_EQ(S(name) + S(value), "b9");
    EXPECT_EQ(pairs.RemoveLastNVPair(name, value), kSuccess);
    EXPECT_EQ(pairs.RemoveLastNVPair(name, value), ConstructError(9, 0, 6));
    EXPECT_EQ(name.GetBuf(), nullptr);
}

TEST(SerializeTest, PayloadBuildersRoundTrip)
{
    CStr payload;
    CStr body("body"), tricky("a&b"), n("n"), empty, plainName("p"), plain("x=y");
    serializeWithOffset(payload, body, tricky);
    EXPECT_EQ(S(payload), "body[3]a&b");
    serializeWithOffset(payload, n, empty);
    EXPECT_EQ(S(payload), "body[3]a&b&n[0]");
    serializeWithDelimiter(payload, plainName, plain);
    // The plain form has no count; x=y survives because the parser splits at the first "=" of a
    // pair.
    EXPECT_EQ(S(payload), "body[3]a&b&n[0]&p=x=y");
    CStr array, ab("ab"), c("c");
    serializeForArrayElement(array, ab);
    serializeForArrayElement(array, c);
    EXPECT_EQ(S(array), "{2}ab{1}c");

    CNVPairs pairs;
    EXPECT_EQ(pairs.ParseNVPairs(payload.GetBuf()), kSuccess);
    EXPECT_EQ(All(pairs), (Pairs{{"body", "a&b"}, {"n", ""}, {"p", "x=y"}}));
}
