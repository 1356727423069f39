// Name lookups that compare a word at a time or look only at names of one length:
// every name of a table at the very end of the input, names of 7, 8 and 9 bytes, a
// difference in the last byte only, mixed case where case is ignored and where it is not,
// and numbers of every digit count around the eight-byte mark.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "MessageTestUtil.h"
#include "com/kelvane/sip/headers/AllHeaders.h"
#include "com/kelvane/sip/message/Content.h"
#include "com/kelvane/sip/parser/Parser.h"

using namespace com::kelvane::sip;
using namespace siptest;

namespace {

std::string flipCase(std::string s) {
    for (char& c : s) c = std::isupper((unsigned char)c) ? (char)std::tolower(c) : (char)std::toupper(c);
    return s;
}

// Every name of a table is found from a slice that ends its buffer; a slice one byte
// short, or with its last byte changed, is not (unless it is another name); a flipped
// case is found only when the table ignores case.
template <class E>
void checkTable(bool aNoCase) {
    for (int i = 0; i < E::kCount; ++i) {
        std::string name = E::mType[i];
        SCOPED_TRACE(name);
        auto lookup = [](std::string const& s) {
            Exact in(s);
            E e;
            e = in.slice();
            return (int)e;
        };
        auto indexOf = [](std::string const& s) {
            for (int k = 0; k < E::kCount; ++k)
                if (s == E::mType[k]) return k;
            return 0;
        };
        // A repeated name is found at its first place.
        EXPECT_EQ(lookup(name), indexOf(name));
        if (name.empty()) continue;
        std::string shorter = name.substr(0, name.size() - 1);
        EXPECT_EQ(lookup(shorter), indexOf(shorter));
        std::string changed = name;
        changed.back() = changed.back() == '#' ? '$' : '#';
        EXPECT_EQ(lookup(changed), 0);
        std::string flipped = flipCase(name);
        if (flipped != name) {
            EXPECT_EQ(lookup(flipped), aNoCase ? indexOf(name) : indexOf(flipped));
        }
    }
}
} // namespace

TEST(NameLookup, EveryTableName) {
    checkTable<Method>(false);
    checkTable<User>(false);
    checkTable<MediaType>(false);
    checkTable<ContentType>(false);
    checkTable<Disposition>(false);
    checkTable<EventPackage>(false);
    checkTable<SubscriptionState>(false);
    checkTable<Reason>(false);
    checkTable<Cause>(false);
    checkTable<KelvaneReason>(false);
    checkTable<KelvaneAlert>(false);
    checkTable<Charset>(true);
    checkTable<Scheme>(true);
    checkTable<Transport>(true);
}

// Method names read from the input: at its very end, followed by more token bytes (a
// prefix match, as the CSeq reader expects), in any case when case is ignored.
TEST(NameLookup, MethodsAtTheEndAndInAnyCase) {
    LogCapture log;
    for (int i = 1; i < Method::kCount; ++i) {
        std::string name = Method::mType[i];
        SCOPED_TRACE(name);
        for (std::string const& tail : {std::string(), std::string("X"), std::string(" sip:a@b SIP/2.0")}) {
            Exact in(name + tail);
            Parser p = in.parser();
            EXPECT_EQ((int)p.ParseMethod(), i);
            EXPECT_EQ(p.getPosition(), (long)name.size());
            Exact lower(flipCase(name) + tail);
            Parser q = lower.parser();
            EXPECT_EQ((int)q.ParseMethodNoCase(), i);
            Parser r = lower.parser();
            EXPECT_EQ((int)r.ParseMethod(), (int)Method::UNKNOWN);
        }
        Exact cut(name.substr(0, name.size() - 1));
        Parser c = cut.parser();
        EXPECT_EQ((int)c.ParseMethod(), (int)Method::UNKNOWN);
        EXPECT_TRUE(c.AtEnd());
    }
}

// Allow takes whole tokens only, at the end of the line or of the input.
TEST(NameLookup, AllowListsEveryMethod) {
    std::string all;
    for (int i = 1; i < Method::kCount; ++i) all += std::string(i > 1 ? ", " : "") + Method::mType[i];
    Message m;
    ASSERT_EQ(parse(m, "OPTIONS sip:a@b SIP/2.0\r\nAllow: " + all + "\r\nAllow: SUBSCRIBEX, subscribe, "
                       "SUBSCRIB, INFO\r\n\r\n"),
              2);
    EXPECT_EQ(m->getAllowHeader(0)->getMethods(), (1u << (Method::kCount - 1)) - 1);
    EXPECT_EQ(m->getAllowHeader(1)->getMethods(), 1u << (Method::INFO - 1));
}

// Numbers of every length up to twelve digits, ending the input or followed by text,
// and next to the bytes just outside '0'..'9'.
TEST(NameLookup, NumbersOfEveryLength) {
    std::string const digits = "987654321098";
    for (size_t n = 1; n <= digits.size(); ++n) {
        std::string number = digits.substr(0, n);
        unsigned long long value = std::stoull(number);
        for (char const* tail : {"", "/", ":", " x\r\nContent-Length: 0\r\n", "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"}) {
            SCOPED_TRACE(number + "|" + tail);
            Exact in(number + tail);
            Parser p = in.parser();
            uint32_t got = p.ParseInteger();
            bool over = value > 0xFFFFFFFFull;
            EXPECT_EQ(p.isOverflow(), over);
            EXPECT_EQ(got, over ? 0u : (uint32_t)value);
            EXPECT_EQ(p.getPosition(), (long)n);
        }
    }
}

// Type and subtype ignore case; an unknown subtype is kept in lower case; blanks
// after the '/' are skipped as before.
TEST(NameLookup, MediaNamesInAnyCase) {
    Message m;
    RStoreBase* store = m->getStore();
    struct Case {
        char const* in;
        MediaType::Type type;
        ContentType::Type subtype;
        char const* name;
    } const cases[] = {
        {"Application/SDP", MediaType::APPLICATION, ContentType::SDP, "sdp"},
        {"text/ plain", MediaType::TEXT, ContentType::PLAIN, "plain"},
        {"APPLICATION/Kelvane-ZJ-Feature-Status+XML", MediaType::APPLICATION, ContentType::KELVANE_FEATURE_STATUS,
         "kelvane-zj-feature-status+xml"},
        {"message/sipfrag", MediaType::MESSAGE, ContentType::SIPFRAG, "sipfrag"},
        {"application/X-Foo;v=1", MediaType::APPLICATION, ContentType::UNKNOWN, "x-foo"},
        {"Audio/*", MediaType::AUDIO, ContentType::ANY, "*"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.in);
        Exact in(c.in);
        Parser p = in.parser();
        Media media;
        media.Parse(p, store);
        EXPECT_EQ((int)media.getMediaType(), (int)c.type);
        EXPECT_EQ((int)media.getContentType(), (int)c.subtype);
        EXPECT_EQ(std::string(media.getContentTypeName().toString()), c.name);
    }
}
