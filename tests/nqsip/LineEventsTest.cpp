/*
 * Checks that event payloads, strings made of keys and values, parse back into the right members.
 * The .def list of events is expanded into one routine per event; each routine writes a payload
 * key by key, notes what a reader must get for each key, then parses the whole and compares. The
 * seed alone decides which form a key takes and where the set name and line number stand, so a
 * failing run can be repeated from its seed. A second test parses fixed strings for refused input,
 * missing keys and length-framed values.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "external/nqsip/Source/Appl/Common/LineAppEvents.h"
#include "external/nqsip/Source/Utilities/Errors.h"

using namespace NQSIP;

namespace {

// A member without a value can have a null buffer, from which std::string must not be built, so
// null becomes empty here. Comparisons through Str therefore cannot tell null from empty; where
// that matters the tests look at GetBuf itself.
std::string Str(const CStr& s) { return s.GetBuf() == nullptr ? std::string() : std::string(s.GetBuf()); }

// Writes one payload the way the line sets do, choosing for each key one of several forms
// (framed with separators, plain, empty, bare, absent), and remembers what a reader must get.
class PayloadWriter {
public:
    explicit PayloadWriter(int seed) : m_seed(seed) {}

    // The first value contains & and other separators, so only the framed form can carry it;
    // written plain it would end at the &. It is built before Next moves m_index, the plain text
    // after: the first key gives "v0&x=y[z]{1}~%" with seed 0 and "plain text=1" with seed 2.
    std::string Text(const char* key)
    {
        const std::string value = "v" + std::to_string(m_index) + "&x=y[z]{1}~%";
        switch (Next()) {
        case 0: Framed(key, value); return value;
        case 1: Plain(key, ""); return "";
        case 2: Plain(key, "plain text=" + std::to_string(m_index)); return "plain text=" + std::to_string(m_index);
        case 3: return ""; // absent
        default: Bare(key); return "";
        }
    }
    int Int(const char* key)
    {
        switch (Next()) {
        case 0: Plain(key, std::to_string(100 + m_index)); return 100 + m_index;
        // On the first key this writes -1, which is also what an absent key reads as; only later
        // keys, with -2 and below, tell the two apart.
        case 1: Plain(key, std::to_string(-m_index)); return -m_index;
        case 2: Plain(key, "abc"); return 0; // non-numeric reads 0, not -1
        case 3: return -1;                   // absent
        default: Framed(key, "42"); return 42;
        }
    }
    bool Flag(const char* key, const char* value)
    {
        // The value has to begin with a lower-case ASCII letter, because the capital is made from
        // the distance between 'a' and 'A': "yes" would become "Yes" and must then read false.
        std::string upper(value);
        upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
        switch (Next()) {
        case 0: Plain(key, value); return true;
        case 1: Plain(key, upper); return false; // exact, case-sensitive
        case 2: return false;
        case 3: Bare(key); return false;
        default: Framed(key, value); return true;
        }
    }
    std::string History(const char* key)
    {
        // A tilde at the very start stays, each later one becomes &, and the % codes turn back
        // into their characters. The reader has to split the pairs before it decodes, or a
        // restored & would cut the value short.
        switch (Next()) {
        case 0: Plain(key, "~a~b%3Dc%26d~"); return "~a&b=c&d&";
        case 1: Framed(key, "<sip:x>?Reason=SIP%3Bcause%3D302~index=1"); return "<sip:x>?Reason=SIP;cause=302&index=1";
        case 2: return "";
        default: Plain(key, "h"); return "h";
        }
    }
    // The head: with a line number, without one, none at all, or after the other pairs.
    std::string Finish(std::string& setName, int& lineNumber)
    {
        std::string head;
        switch (m_seed % 4) {
        case 0: head = "lineSetName=Set one&lineNumber=3"; setName = "Set one"; lineNumber = 3; break;
        case 1: head = "lineSetName=L1"; setName = "L1"; lineNumber = -1; break;
        case 2: setName = ""; lineNumber = -1; break;
        default: setName = "Tail"; lineNumber = 0; break;
        }
        // With the head last, a reader that expected the set name and line number at the front
        // would fail; they must be found by key.
        if (m_seed % 4 == 3)
            return Join(m_body, "lineSetName=Tail&lineNumber=0");
        return Join(head, m_body);
    }

private:
    // Gives consecutive keys different forms: seed 3 yields 3, 4, 0, 1, 2. Callers that use
    // m_index afterwards see the value already moved on.
    int Next() { return (m_seed + m_index++) % 5; }
    // The & goes only between two non-empty parts, since Parse refuses a payload that ends in one.
    static std::string Join(const std::string& a, const std::string& b)
    {
        if (a.empty())
            return b;
        if (b.empty())
            return a;
        return a + "&" + b;
    }
    void Plain(const char* key, const std::string& value)
    {
        CStr payload(m_body.c_str()), name(key), v(value.c_str());
        serializeWithDelimiter(payload, name, v);
        m_body = Str(payload);
    }
    void Framed(const char* key, const std::string& value)
    {
        CStr payload(m_body.c_str()), name(key), v(value.c_str());
        serializeWithOffset(payload, name, v);
        m_body = Str(payload);
    }
    // The key stands alone, with neither = nor a count: it is present but has no value, so a text
    // reads empty and a flag false.
    void Bare(const char* key) { m_body = Join(m_body, key); }

    int m_seed;
    int m_index = 0;
    std::string m_body;
};

struct EventCase {
    const char* name;
    std::function<void(int seed)> run;
};

std::vector<EventCase> AllEvents()
{
    std::vector<EventCase> cases;
// Opens the push_back call and the lambda that NQ_EVENT_END closes, so the two must stand in pairs
// with the member macros between them. The writer comes first because those macros add their keys
// to it in list order.
#define NQ_EVENT_BEGIN(cls, id, eventName)                                                                   \
    cases.push_back({eventName, [](int seed) {                                                               \
                         using Event = cls;                                                                  \
                         const int classId = id;                                                             \
                         PayloadWriter writer(seed);                                                         \
                         std::vector<std::function<void(const Event&)>> checks;
// The payload is complete only after the last member, so the comparison is stored here and run
// after Parse. The braces give each member its own expected, captured by value because it is gone
// by then.
#define NQ_TEXT(member, key)                                                                                 \
    {                                                                                                        \
        const std::string expected = writer.Text(key);                                                       \
        checks.push_back([expected](const Event& e) { EXPECT_EQ(Str(e.member), expected) << key; });         \
    }
#define NQ_INT(member, key)                                                                                  \
    {                                                                                                        \
        const int expected = writer.Int(key);                                                                \
        checks.push_back([expected](const Event& e) { EXPECT_EQ(e.member, expected) << key; });              \
    }
// The start value is dropped: once a payload has been parsed, an absent key must read -1 whatever
// the member started with.
#define NQ_INT_INIT(member, key, start) NQ_INT(member, key)
#define NQ_FLAG(member, key, value)                                                                          \
    {                                                                                                        \
        const bool expected = writer.Flag(key, value);                                                       \
        checks.push_back([expected](const Event& e) { EXPECT_EQ(e.member, expected) << key; });              \
    }
#define NQ_HISTORY(member, key)                                                                              \
    {                                                                                                        \
        const std::string expected = writer.History(key);                                                    \
        checks.push_back([expected](const Event& e) { EXPECT_EQ(Str(e.member), expected) << key; });         \
    }
// The payload is empty when the head is left out and no key was written: an event with a single
// text key gets there at seed 18, as 18 % 4 is 2 and 18 % 5 is 3. Parse must then return 0 for
// null, and there are no members to compare.
#define NQ_EVENT_END(cls)                                                                                    \
    std::string setName;                                                                                     \
    int lineNumber = 0;                                                                                      \
    std::string payload = writer.Finish(setName, lineNumber);                                                \
    SCOPED_TRACE(payload);                                                                                   \
    Event event;                                                                                             \
    EXPECT_EQ(event.m_classId, classId);                                                                     \
    ASSERT_EQ(event.Parse(payload.empty() ? nullptr : payload.data()), payload.empty() ? 0 : 1);             \
    if (payload.empty())                                                                                     \
        return;                                                                                              \
    EXPECT_EQ(Str(event.lineSetName), setName);                                                              \
    EXPECT_EQ(event.lineNumber, lineNumber);                                                                 \
    for (const auto& check : checks)                                                                         \
        check(event);                                                                                        \
    }                                                                                                        \
    });
#include "external/nqsip/Source/Appl/Common/LineEvents.def"
#undef NQ_EVENT_BEGIN
#undef NQ_TEXT
#undef NQ_INT
#undef NQ_INT_INIT
#undef NQ_FLAG
#undef NQ_HISTORY
#undef NQ_EVENT_END
    return cases;
}

} // namespace

TEST(LineEventsTest, EveryEventsPayloadReadsBackInEveryForm)
{
    const auto cases = AllEvents();
    // Pins the size of the list, so that an event lost from it or added to it is noticed.
    ASSERT_EQ(cases.size(), 41u);
    for (const auto& c : cases) {
        // The head depends on the seed modulo 4 and the forms on it modulo 5, so 20 seeds bring
        // each key every pairing of the two exactly once.
        for (int seed = 0; seed < 20; ++seed) {
            SCOPED_TRACE(std::string(c.name) + " seed " + std::to_string(seed));
            c.run(seed);
        }
    }
}

TEST(LineEventsTest, ReadersOfTheDocumentedPayloads)
{
    char busy[] = "lineSetName=L1&lineNumber=3&responseCode=486&reason=Busy Here";
    CRemoteErrorEvent error;
    ASSERT_EQ(error.Parse(busy), 1);
    EXPECT_EQ(Str(error.lineSetName), "L1");
    EXPECT_EQ(error.lineNumber, 3);
    EXPECT_EQ(error.responseCode, 486);
    EXPECT_EQ(Str(error.reason), "Busy Here");
    EXPECT_EQ(error.from.GetBuf(), nullptr);

    // There is no head, so the name stays null and the number -1. Commas and semicolons may stand
    // in a plain value.
    char registered[] = "userName=sip:a@b&registrar=r&responseCode=200&contacts=sip:a@c;3600,sip:a@d;60;0.5&expires=3600";
    CRegisterResponseEvent response;
    ASSERT_EQ(response.Parse(registered), 1);
    EXPECT_EQ(response.lineSetName.GetBuf(), nullptr);
    EXPECT_EQ(response.lineNumber, -1);
    EXPECT_EQ(response.retryAfter, -1);
    EXPECT_EQ(Str(response.contacts), "sip:a@c;3600,sip:a@d;60;0.5");

    // The eleven characters end after "displayText" and the X goes as the separator; the YZ left
    // before the & does not stop the next key from being read.
    char framed[] = "lineSetName=L&from[11]displayTextXYZ&to=sip:b";
    CRemoteDisconnectEvent disconnect;
    ASSERT_EQ(disconnect.Parse(framed), 1);
    EXPECT_EQ(Str(disconnect.from), "displayText");
    // The count took exactly eleven characters; the twelfth was eaten as the separator.
    EXPECT_EQ(Str(disconnect.to), "sip:b");

    // In turn: a repeated key, a trailing &, an empty string and blanks alone.
    const char* refused[] = {"lineSetName=L&responseCode=1&responseCode=2", "lineSetName=L&", "", "   "};
    for (const char* text : refused) {
        std::string copy(text);
        CRemoteErrorEvent e;
        EXPECT_EQ(e.Parse(copy.data()), 0) << text;
    }
    // After a refused parse the numbers still read -1 and the flag false, so a handler can tell
    // that nothing was given.
    CIncomingCallEvent call;
    EXPECT_EQ(call.Parse(nullptr), 0);
    EXPECT_EQ(call.replacesLineID, -1);
    EXPECT_EQ(call.mediaRetrieval, -1);
    EXPECT_FALSE(call.autoAnswer);

    // The count of 36 spans both entries with their own counts: 4 + 15 for the first, 4 + 13 for
    // the second. They come back as one string, inner braces and = untouched, and a count of 0
    // leaves a null buffer.
    char contacts[] = "lineSetName=S&lineNumber=1&contacts[36]{15}url=sip:a@b.com{13}url=sip:c@d.e&pais[0]&mediaRetrieval=1";
    CIncomingCallEvent withLists;
    ASSERT_EQ(withLists.Parse(contacts), 1);
    EXPECT_EQ(Str(withLists.contacts), "{15}url=sip:a@b.com{13}url=sip:c@d.e");
    EXPECT_EQ(withLists.pais.GetBuf(), nullptr);
    EXPECT_EQ(withLists.mediaRetrieval, 1);
    EXPECT_EQ(withLists.replacesLineID, -1);
}
