/*
 * Checks the XML reader and writer on exact output, parse errors, navigation, round trips, other
 * programs' documents, damaged input and size limits. Much of it rests on one idea: Walk turns a
 * document into a compact text by moving through the recorded positions, and that text is compared
 * with the walk of a fresh parse or with the same walk done in Python. SetDoc leaves no element
 * current, so a test first calls FindElem and enters children with IntoElem. The interop and
 * strict tests write files to a temporary directory and run python3, and the interop tests xmllint
 * too, so both must be installed.
 */
#include "core/Markup.h"

#include <gtest/gtest.h>

#include <climits>

#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>
#include <sys/wait.h>

#include "core/TextConversion.h"
#include "WideText.h"

using coretest::W;

namespace {

// A writer session: root "Config" with a version attribute, two children, one of them escaped.
TEST(MarkupWriter, ExactLayoutOfNestedDocument)
{
    XML::CMarkup plain;
    ASSERT_TRUE(plain.AddElem(L"Config"));
    // Without this step the next AddElem would try to add a second root, which is refused. The
    // position moves into Config, and the following elements become its children.
    ASSERT_TRUE(plain.IntoElem());
    ASSERT_TRUE(plain.AddElem(L"name", L"a<b"));
    ASSERT_TRUE(plain.AddElem(L"flag", true));
    ASSERT_TRUE(plain.OutOfElem());
    EXPECT_EQ(W(plain.GetDoc()), L"<Config>\r\n<name>a&lt;b</name>\r\n<flag>true</flag>\r\n</Config>\r\n");

    XML::CMarkup versioned;
    ASSERT_TRUE(versioned.AddElem(L"Config"));
    // A new element becomes the current one, so the attribute goes to Config. It must be added
    // before IntoElem moves the position on.
    ASSERT_TRUE(versioned.AddAttrib(L"version", L"2"));
    ASSERT_TRUE(versioned.IntoElem());
    ASSERT_TRUE(versioned.AddElem(L"name", L"a<b"));
    ASSERT_TRUE(versioned.AddElem(L"flag", true));
    ASSERT_TRUE(versioned.OutOfElem());
    EXPECT_EQ(W(versioned.GetDoc()),
              L"<Config version=\"2\">\r\n<name>a&lt;b</name>\r\n<flag>true</flag>\r\n</Config>\r\n");
}

TEST(MarkupWriter, TypedValuesAndSecondRoot)
{
    struct Case {
        const wchar_t* expected;
        // A lambda without captures converts to a plain function pointer, so a row can pick its
        // own overload of AddElem by the type of its value. Null and empty text both give the
        // short form, and a float is written with six decimals.
        bool (*add)(XML::CMarkup&);
    } cases[] = {
        {L"<x/>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", L""); }},
        {L"<x/>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", static_cast<const wchar_t*>(nullptr)); }},
        {L"<x>1.500000</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", 1.5f); }},
        {L"<x>-3</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", -3); }},
        {L"<x>4294967295</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", 4294967295u); }},
        {L"<x>-7</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", -7L); }},
        {L"<x>123</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", 123UL); }},
        {L"<x>false</x>\r\n", [](XML::CMarkup& m) { return m.AddElem(L"x", false); }},
    };
    for (const auto& c : cases) {
        XML::CMarkup m;
        ASSERT_TRUE(c.add(m)) << c.expected;
        EXPECT_EQ(W(m.GetDoc()), c.expected);
        // A document holds one root: a second one is refused and nothing changes.
        EXPECT_FALSE(m.AddElem(L"y", L"1"));
        EXPECT_EQ(W(m.GetDoc()), c.expected);
    }
    XML::CMarkup m;
    // A null name is refused before anything is written, so the document stays empty.
    EXPECT_FALSE(m.AddElem(nullptr, L"1"));
    EXPECT_EQ(W(m.GetDoc()), L"");
}

TEST(MarkupWriter, AttributesInsertedReplacedAndEscaped)
{
    XML::CMarkup m;
    ASSERT_TRUE(m.SetDoc(L"<e/>"));
    ASSERT_TRUE(m.FindElem(L"e"));
    // The attribute must be inserted before the slash of the short form and after one blank.
    // Replacing it by a longer value then has to move the end of the tag along with it.
    ASSERT_TRUE(m.SetAttrib(L"a", L"1"));
    EXPECT_EQ(W(m.GetDoc()), L"<e a=\"1\"/>");
    ASSERT_TRUE(m.SetAttrib(L"a", L"22"));
    EXPECT_EQ(W(m.GetDoc()), L"<e a=\"22\"/>");
    ASSERT_TRUE(m.AddAttrib(L"n", -5));
    ASSERT_TRUE(m.AddAttrib(L"t", true));
    EXPECT_EQ(W(m.GetDoc()), L"<e a=\"22\" n=\"-5\" t=\"true\"/>");
    EXPECT_EQ(m.GetAttribAsInt(L"n"), -5);
    EXPECT_TRUE(m.GetAttribAsBool(L"t"));

    // An existing value between apostrophes keeps them.
    ASSERT_TRUE(m.SetDoc(L"<e a='1'/>"));
    ASSERT_TRUE(m.FindElem());
    // The value contains the very apostrophe that delimits it, so it must be written as an entity;
    // the reader below turns it back.
    ASSERT_TRUE(m.SetAttrib(L"a", L"x'<&"));
    EXPECT_EQ(W(m.GetDoc()), L"<e a='x&apos;&lt;&amp;'/>");
    EXPECT_EQ(W(m.GetAttrib(L"a")), L"x'<&");

    // The same characters as element text keep the apostrophe.
    XML::CMarkup text;
    ASSERT_TRUE(text.AddElem(L"v", L"x'<&\">"));
    EXPECT_EQ(W(text.GetDoc()), L"<v>x'&lt;&amp;\"&gt;</v>\r\n");

    // Without a current element nothing is written.
    XML::CMarkup none;
    EXPECT_FALSE(none.AddAttrib(L"a", L"1"));
    EXPECT_EQ(W(none.GetAttrib(L"a")), L"");
}

TEST(MarkupReader, ParseErrors)
{
    // The rows go from missing tags to broken ones. In the row with a greater-than sign between
    // quotes, the tag already ends at that sign, so an element is opened that nothing closes. When
    // end tags are crossed, the message names the innermost open element, b.
    struct Case {
        const wchar_t* doc;
        const wchar_t* error;
    } cases[] = {
        {L"no markup here", L"Element tag not found"},
        {L"<a>", L"Element tag not found"},
        {L"<a>text", L"Element tag not found"},
        {L"<a></b>", L"End tag does not correspond to a"},
        {L"<a></a", L"End tag not completed for element a"},
        {L"<a></", L"End tag not completed for element a"},
        {L"<", L"Abrupt end within tag"},
        {L"<'a'>", L"Tag starts with quote"},
        {L"<!-- unterminated <a/>", L"Invalid node"},
        {L"<?xml version='1.0'", L"Invalid node"},
        {L"<a><\n![CDATA[q]]></a>", L"Invalid node"},
        {L"< ?pi?><a/>", L"Invalid node"},
        {L"<a", L"End of tag not found"},
        {L"<a b='x>y'/>", L"Element tag not found"},
        {L"</a>", L"Root element not found"},
        {L"<a><b></a></b>", L"End tag does not correspond to b"},
    };
    for (const auto& c : cases) {
        XML::CMarkup m;
        EXPECT_FALSE(m.SetDoc(c.doc)) << c.doc;
        EXPECT_EQ(W(m.GetError()), c.error) << c.doc;
        EXPECT_FALSE(m.IsWellFormed()) << c.doc;
        // A failed parse leaves no elements behind, not even those read before the error, though
        // the text itself can still be fetched.
        EXPECT_FALSE(m.FindElem()) << c.doc;
        // The text stays as given.
        EXPECT_EQ(W(m.GetDoc()), c.doc);
    }

    // An empty text fails without touching the last error; a good parse keeps it too.
    XML::CMarkup m;
    ASSERT_TRUE(m.SetDoc(L"<a/>"));
    EXPECT_TRUE(m.IsWellFormed());
    EXPECT_FALSE(m.SetDoc(L"<a"));
    EXPECT_FALSE(m.SetDoc(L""));
    EXPECT_EQ(W(m.GetError()), L"End of tag not found");
    EXPECT_FALSE(m.IsWellFormed());
    EXPECT_FALSE(m.SetDoc(static_cast<const wchar_t*>(nullptr)));
    EXPECT_TRUE(m.SetDoc(L"<a/>"));
    EXPECT_EQ(W(m.GetError()), L"End of tag not found");
}

TEST(MarkupReader, PrologCommentsCdataAndEntities)
{
    XML::CMarkup m;
    // The text after the root is accepted here, while SetDocStrict, tested at the end, refuses
    // such a document.
    ASSERT_TRUE(m.SetDoc(L"<?xml version='1.0'?><!-- note --><a><![CDATA[x<y]]></a>trailing"));
    ASSERT_TRUE(m.FindElem(L"a"));
    EXPECT_EQ(W(m.GetData()), L"x<y");

    // The greater-than signs inside the brackets of the document type must not end it early.
    // Blanks around the text are kept, a numeric reference is decoded (65 is A), and an unknown
    // entity stays as written.
    ASSERT_TRUE(m.SetDoc(L"<!DOCTYPE a [<!ELEMENT a ANY> <!ATTLIST a b CDATA '>'>]>\n<a> x &amp; &#65;&unknown; </a>"));
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(W(m.GetData()), L" x & A&unknown; ");

    // References are decoded once: an escaped ampersand followed by "amp;" gives "&amp;" and is
    // not decoded again. A reference that names no valid character (none, zero, above 0x10FFFF or
    // a surrogate), or that lacks its semicolon, stays in the text as it stands. An element that
    // holds a child but no text has empty data.
    struct Case {
        const wchar_t* doc;
        const wchar_t* data;
    } refs[] = {
        {L"<a>&#x41;&#X42;&#x1D11E;</a>", L"AB\U0001D11E"},
        {L"<a>&lt;&gt;&apos;&quot;&amp;amp;</a>", L"<>'\"&amp;"},
        {L"<a>&#;&#x;&#0;&#x110000;&#xD800;&#12</a>", L"&#;&#x;&#0;&#x110000;&#xD800;&#12"},
        {L"<a>&#x4G;&#65</a>", L"&#x4G;&#65"},
        {L"<a>&</a>", L"&"},
        {L"<a><!-- c --><?pi?><b/></a>", L""},
    };
    for (const auto& c : refs) {
        ASSERT_TRUE(m.SetDoc(c.doc)) << c.doc;
        ASSERT_TRUE(m.FindElem()) << c.doc;
        EXPECT_EQ(W(m.GetData()), c.data) << c.doc;
    }

    // Prefixed names, dashes and dots are plain names; end tags may carry blanks.
    ASSERT_TRUE(m.SetDoc(L"<soapenv:Envelope><x-y.z>1</ x-y.z ></soapenv:Envelope >"));
    ASSERT_TRUE(m.FindElem(L"soapenv:Envelope"));
    ASSERT_TRUE(m.FindChildElem(L"x-y.z"));
    EXPECT_EQ(W(m.GetChildData()), L"1");
}

TEST(MarkupReader, AttributesAndTypedReaders)
{
    XML::CMarkup m;
    // Holds the awkward forms together: both kinds of quotes, an unquoted value, entities inside a
    // value and a repeated name. The first b wins, and the unquoted d has a name but no value.
    ASSERT_TRUE(m.SetDoc(L"<a b='1' c=\"2\" d=3 e='&lt;&#x41;' b='9'/>"));
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(W(m.GetAttrib(L"b")), L"1");
    EXPECT_EQ(W(m.GetAttrib(L"c")), L"2");
    EXPECT_EQ(W(m.GetAttrib(L"d")), L"");
    EXPECT_EQ(W(m.GetAttrib(L"e")), L"<A");
    EXPECT_EQ(W(m.GetAttrib(L"missing")), L"");
    EXPECT_EQ(W(m.GetAttrib(nullptr)), L"");
    // A missing attribute reads as -1 when signed and as 0 when unsigned, so a caller who must
    // tell it from a real -1 has to look at the text.
    EXPECT_EQ(m.GetAttribAsInt(L"missing"), -1);
    EXPECT_EQ(m.GetAttribAsUnsignedInt(L"missing"), 0u);
    EXPECT_EQ(m.GetAttribAsLong(L"c"), 2);
    EXPECT_EQ(m.GetAttribAsUnsignedLong(L"c"), 2ul);
    // Names in document order, an unquoted value not among them, nothing past the last.
    std::wstring names;
    // An empty name marks the end of the list, which makes this the way to go through attributes
    // whose number is unknown.
    for (int i = 0; !m.GetAttribName(i).IsEmpty(); ++i)
        names += W(m.GetAttribName(i)) + L" ";
    EXPECT_EQ(names, L"b c d e b ");
    EXPECT_EQ(W(m.GetAttribName(-1)), L"");
    // Namespace declarations are treated as ordinary attributes and listed under their full names,
    // prefix included.
    ASSERT_TRUE(m.SetDoc(L"<p:a xmlns:p=\"urn:x\" xmlns='urn:y'><b/></p:a>"));
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(W(m.GetAttribName(0)), L"xmlns:p");
    EXPECT_EQ(W(m.GetAttribName(1)), L"xmlns");
    ASSERT_TRUE(m.IntoElem() && m.FindElem());
    EXPECT_EQ(W(m.GetAttribName(0)), L"");

    // An unclosed quote does not carry the attribute lookup into the content.
    ASSERT_TRUE(m.SetDoc(L"<a b='x><c>'</c></a>"));
    // The tag ends at the first greater-than sign, within the open quote, so b has no closed
    // value. The apostrophe in the content of c must not be taken for its closing quote.
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(W(m.GetAttrib(L"b")), L"");
    EXPECT_EQ(W(m.GetAttribName(0)), L"b");
    EXPECT_EQ(W(m.GetAttribName(1)), L"");

    // The number readers take the leading digits and ignore the rest, as in 12abc. For -2.5 the
    // signed result is -2, the unsigned one wraps to 4294967294 and the character to 254; 300
    // becomes 300 - 256 = 44. Empty data gives -1 for the signed reader alone, and true is
    // recognised in lower case only.
    struct Case {
        const wchar_t* doc;
        int asInt;
        unsigned int asUnsigned;
        bool asBool;
        float asFloat;
        unsigned char asChar;
    } cases[] = {
        {L"<n></n>", -1, 0, false, 0.0f, 0},
        {L"<n/>", -1, 0, false, 0.0f, 0},
        {L"<n>12abc</n>", 12, 12, false, 12.0f, 12},
        {L"<n>TRUE</n>", 0, 0, false, 0.0f, 0},
        {L"<n>true</n>", 0, 0, true, 0.0f, 0},
        {L"<n>-2.5</n>", -2, 4294967294u, false, -2.5f, 254},
        {L"<n>300</n>", 300, 300, false, 300.0f, 44},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m.SetDoc(c.doc)) << c.doc;
        ASSERT_TRUE(m.FindElem()) << c.doc;
        EXPECT_EQ(m.GetDataAsInt(), c.asInt) << c.doc;
        EXPECT_EQ(m.GetDataAsUnsignedInt(), c.asUnsigned) << c.doc;
        EXPECT_EQ(m.GetDataAsBool(), c.asBool) << c.doc;
        EXPECT_FLOAT_EQ(m.GetDataAsFloat(), c.asFloat) << c.doc;
        EXPECT_EQ(m.GetDataAsUnsignedChar(), c.asChar) << c.doc;
    }
}

// All attributes at once read as name-by-name does: the same names in the same order, each with the
// value the lookup by name gives (the first of a repeated name, nothing for an unquoted value or a
// name whose first match is an unquoted value, a match up to a '['), also on a tag of thousands.
TEST(MarkupReader, AllAttributesAtOnceAsOneByOne)
{
    std::wstring many = L"<big";
    // Makes 6000 attributes, two per round. The names a0 to a999 come three times with different
    // values, so a5 has to read as 5 and not as 1005 or 2005.
    for (int i = 0; i < 3000; ++i)
        many += L" a" + std::to_wstring(i % 1000) + L"='" + std::to_wstring(i) + L"' xmlns:p" + std::to_wstring(i) +
                L"=\"urn:" + std::to_wstring(i) + L"\"";
    many += L"><c/></big>";
    const std::wstring docs[] = {
        L"<a b='1' c=\"2\" d=3 e='&lt;&#x41;' b='9'/>",
        L"<a x=b b='v'/>",
        L"<a b x = 'v' y 'w'/>",
        L"<a k='0' k[1]='1' k[='2'/>",
        L"<a q=''/>",
        L"<a b='x><c>'</c></a>",
        L"<p:a xmlns:p=\"urn:x\" xmlns='urn:y' xmlns:p='urn:z'><b/></p:a>",
        L"<a/>",
        many,
    };
    XML::CMarkup m;
    for (const std::wstring& doc : docs) {
        const std::wstring label = doc.substr(0, 40);
        ASSERT_TRUE(m.SetDoc(doc.c_str())) << label;
        ASSERT_TRUE(m.FindElem()) << label;
        const std::vector<XML::CMarkup::SAttrib> all = m.GetAttribs();
        size_t i = 0;
        // The single look-ups set the expectation. The index ends at the first empty name, and the
        // size check after the loop then catches extra entries in the full list.
        for (; !m.GetAttribName(static_cast<int>(i)).IsEmpty(); ++i) {
            // Fatal on purpose: a list that is too short would otherwise be read past its end in
            // the next lines.
            ASSERT_LT(i, all.size()) << label;
            const Utils::CStringW name = m.GetAttribName(static_cast<int>(i));
            EXPECT_EQ(W(all[i].name), W(name)) << label << i;
            EXPECT_EQ(W(all[i].value), W(m.GetAttrib(name.GetBuffer()))) << label << i;
        }
        EXPECT_EQ(all.size(), i) << label;
    }
    ASSERT_TRUE(m.SetDoc(L"<a k='0' k[1]='1'/>") && m.FindElem());
    ASSERT_EQ(m.GetAttribs().size(), 2u);
    // The look-up by name compares up to the bracket, so k[1] finds k first and gets its value 0.
    // The full list must give the same answer.
    EXPECT_EQ(W(m.GetAttribs()[1].value), L"0");
    // No FindElem follows this parse, so there is no current element and the list is empty.
    ASSERT_TRUE(m.SetDoc(L"<r><a/></r>"));
    EXPECT_TRUE(m.GetAttribs().empty());
}

TEST(MarkupReader, Navigation)
{
    XML::CMarkup m;
    ASSERT_TRUE(m.SetDoc(L"<r><items>0</items><a>1</a><b>2</b><item>3</item><item>4</item></r>"));
    // Right after a parse the position is before the root: there is nothing to enter, leave or
    // read until an element has been found.
    EXPECT_FALSE(m.IntoElem());
    EXPECT_FALSE(m.OutOfElem());
    EXPECT_EQ(W(m.GetTagName()), L"");
    EXPECT_EQ(W(m.GetData()), L"");

    // The child search runs under the current element, found first when there is none.
    ASSERT_TRUE(m.FindChildElem(L"item"));
    EXPECT_EQ(W(m.GetTagName()), L"r");
    EXPECT_EQ(W(m.GetChildData()), L"3");
    ASSERT_TRUE(m.FindChildElem(L"item[2]"));
    EXPECT_EQ(W(m.GetChildData()), L"4");
    // The child position already stands on the last item, and searches run forward without
    // starting over.
    EXPECT_FALSE(m.FindChildElem(L"item"));

    ASSERT_TRUE(m.IntoElem());
    // IntoElem made the last child current: the search goes on after it.
    EXPECT_EQ(W(m.GetTagName()), L"item");
    // The element a lies before the current one, so a forward search cannot reach it until the
    // position among the siblings is reset.
    EXPECT_FALSE(m.FindElem(L"a"));
    m.ResetMainPos();
    ASSERT_TRUE(m.FindElem(L"b"));
    EXPECT_FALSE(m.FindElem(L"a"));
    // A search that fails leaves the current element as it was; code may go on from there without
    // finding it again.
    EXPECT_EQ(W(m.GetTagName()), L"b");
    m.ResetMainPos();
    ASSERT_TRUE(m.FindElem(L"a"));
    EXPECT_EQ(W(m.GetData()), L"1");
    EXPECT_FALSE(m.FindElem(L"ite"));
    EXPECT_TRUE(m.FindElem(L"item"));
    EXPECT_EQ(W(m.GetData()), L"3");

    // Leaving makes the parent current and keeps the element just left as its child position, so
    // the child's data is still 3.
    ASSERT_TRUE(m.OutOfElem());
    EXPECT_EQ(W(m.GetTagName()), L"r");
    EXPECT_EQ(W(m.GetChildData()), L"3");
    // The root has no parent, so the call fails and the position needs a full reset to start
    // again.
    EXPECT_FALSE(m.OutOfElem());
    m.ResetPos();
    ASSERT_TRUE(m.FindElem(L"r"));
}

// Walks a document in order: tag, the listed attributes, the text of leaves, children in braces.
// The same walk runs in Python over the same file, so both readers must agree.
const char* const kAttribNames = "a,b,c,id,version";

// Values are written as the hex digits of their UTF-8 bytes, so braces, equal signs, blanks or
// line breaks in a value cannot be mistaken for parts of the walk. The character U+00E4, for
// example, becomes c3a4.
std::string Hex(const Utils::CStringW& text)
{
    Utils::CStringA utf8 = Utils::UnicodeToUTF8(text.GetBuffer());
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (int i = 0; i < utf8.GetLength(); ++i) {
        // Plain char may be signed; without the cast a byte above 127 would give a negative index
        // into the digits.
        unsigned char c = static_cast<unsigned char>(utf8.GetBuffer()[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Appends the elements from the current position on, depth first. For a document with root a,
// attribute b='1' and a child c with text x, the result is "a @b=31={c=78{}}". An element with
// children shows no text, which keeps indentation out of the comparison. The caller must put the
// position before the root first, by a fresh parse or by ResetPos.
void Walk(XML::CMarkup& m, std::string& out)
{
    // Both arrays must keep the names and the order of the list handed to Python, or equal
    // documents would give different walks.
    static const wchar_t* const names[] = {L"a", L"b", L"c", L"id", L"version"};
    static const char* const narrowNames[] = {"a", "b", "c", "id", "version"};
    while (m.FindElem()) {
        Utils::CStringA tag = Utils::UnicodeToUTF8(m.GetTagName().GetBuffer());
        out += tag.GetBuffer();
        for (size_t i = 0; i < 5; ++i) {
            Utils::CStringW value = m.GetAttrib(names[i]);
            // Empty attributes are left out, since the reader gives the same empty text for a
            // missing one; the Python script skips them too.
            if (!value.IsEmpty())
                out += std::string(" @") + narrowNames[i] + "=" + Hex(value);
        }
        out += "=" + Hex(m.GetData()) + "{";
        // Entering works for an element without children as well, so the pair stays balanced.
        // Leaving makes this element current again, and the next FindElem goes on to its sibling.
        m.IntoElem();
        Walk(m, out);
        m.OutOfElem();
        out += "}";
    }
}

// Gives the walk of a fresh parse. On failure the reason is returned as text, which matches no
// real walk and so shows up in the failed comparison.
std::string WalkText(const Utils::CStringW& doc)
{
    XML::CMarkup m;
    if (!m.SetDoc(doc.GetBuffer()))
        return "parse failed: " + std::string(Utils::UnicodeToUTF8(m.GetError().GetBuffer()).GetBuffer());
    std::string out;
    Walk(m, out);
    return out;
}

// Prints the same form as Walk: text for leaves only, non-empty listed attributes in the order
// given on the command line, and no line end after it, so the outputs can be compared byte for
// byte.
const char* const kPythonWalk = R"PY(
import sys, xml.etree.ElementTree as ET
names = sys.argv[2].split(',')
def hx(s): return (s or '').encode('utf-8').hex()
def walk(e, out):
    out.append(e.tag.split('}')[-1])
    for n in names:
        v = e.get(n)
        if v: out.append(' @' + n + '=' + hx(v))
    out.append('=' + (hx(e.text) if len(e) == 0 else '') + '{')
    for c in e: walk(c, out)
    out.append('}')
out = []
walk(ET.parse(sys.argv[1]).getroot(), out)
sys.stdout.write(''.join(out))
)PY";

// Provides the directory in which a test keeps its scripts and documents, so that equal file names
// such as walk.py in two tests do not meet. Paths are built through File.
class TempDir {
public:
    TempDir()
    {
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // six X characters.
        char pattern[] = "/tmp/markup-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        m_path = made != nullptr ? made : "/tmp";
    }
    ~TempDir() { std::system(("rm -rf '" + m_path + "'").c_str()); }
    std::string File(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes the bytes as they are, zeros included, and replaces an existing file. The result covers
// opening, writing and closing.
bool WriteFile(const std::string& path, const std::string& bytes)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The close comes first in the condition so that the file is closed even after a short write;
    // its result counts because buffered data may fail to reach the disk only then.
    return std::fclose(f) == 0 && ok;
}

// Runs a shell command; returns its exit status and fills its standard output.
int RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    // Reads to the end of the output before pclose waits for the command, so a long output cannot
    // block the child on a full pipe. Standard error is not captured unless the command redirects
    // it.
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    int status = pclose(pipe);
    // A command ended by a signal has no exit status and gives -1, the same as a pipe that could
    // not be opened.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Utf8(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

// Values that must survive escaping and unescaping, as element text and as attribute values.
const wchar_t* const kAwkwardValues[] = {
    L"a<b>c", L"x & y", L"quote \" and apos '", L"]]> end of section", L"  leading and trailing  ",
    L"unicode \u00e4\u00f6\u00fc \u20ac \U0001D11E", L"&#x41; &amp; literal", L"<![CDATA[not a section]]>",
    L"-->", L"?>", L"/", L"=",
};

// Writes a document with the awkward values both as text and as attributes, followed by an empty
// element and deeper nesting. The single results are not checked here; the tests that read the
// document notice what is missing.
Utils::CStringW BuildAwkwardDocument()
{
    XML::CMarkup m;
    m.AddElem(L"Doc");
    m.AddAttrib(L"version", L"2");
    m.IntoElem();
    int index = 0;
    for (const wchar_t* value : kAwkwardValues) {
        m.AddElem(L"item", value);
        m.AddAttrib(L"a", value);
        // The running number goes into id, so two items that were swapped or lost show in the
        // walk.
        m.AddAttrib(L"id", index++);
    }
    m.AddElem(L"empty");
    m.AddAttrib(L"b", L"on empty");
    m.AddElem(L"nested");
    m.IntoElem();
    m.AddElem(L"deeper");
    m.IntoElem();
    m.AddElem(L"leaf", 2.25f);
    m.AddElem(L"leaf", false);
    // Closes deeper, so that the next element becomes its sibling within nested; the two calls
    // after that close nested and the root.
    m.OutOfElem();
    m.AddElem(L"after", -1);
    m.OutOfElem();
    m.OutOfElem();
    return m.GetDoc();
}

TEST(MarkupRoundTrip, AwkwardValuesComeBackUnchanged)
{
    for (const wchar_t* value : kAwkwardValues) {
        XML::CMarkup writer;
        ASSERT_TRUE(writer.AddElem(L"v", value));
        ASSERT_TRUE(writer.AddAttrib(L"a", value));
        XML::CMarkup reader;
        // The text returned by GetDoc is a temporary that lives to the end of this statement,
        // which is long enough for the parse.
        ASSERT_TRUE(reader.SetDoc(writer.GetDoc().GetBuffer())) << W(writer.GetDoc());
        ASSERT_TRUE(reader.FindElem(L"v"));
        EXPECT_EQ(W(reader.GetData()), value);
        EXPECT_EQ(W(reader.GetAttrib(L"a")), value);
    }
    // Line breaks and tabs are written as they stand and read back the same by this reader.
    XML::CMarkup writer;
    // Kept out of the shared list of awkward values because standard XML readers turn CR LF into
    // LF and line breaks in attributes into blanks, so Python would not agree with this reader.
    ASSERT_TRUE(writer.AddElem(L"v", L"line\r\nbreak\ttab"));
    ASSERT_TRUE(writer.AddAttrib(L"a", L"x\ny"));
    XML::CMarkup reader;
    ASSERT_TRUE(reader.SetDoc(writer.GetDoc().GetBuffer()));
    ASSERT_TRUE(reader.FindElem());
    EXPECT_EQ(W(reader.GetData()), L"line\r\nbreak\ttab");
    EXPECT_EQ(W(reader.GetAttrib(L"a")), L"x\ny");

    EXPECT_EQ(W(XML::CMarkup::UnescapeText(XML::CMarkup::EscapeText(L"'\"<&>", true).GetBuffer())), L"'\"<&>");
}

// Every long and unsigned long written as element or attribute reads back as the same value.
TEST(MarkupRoundTrip, WideIntegersComeBackWhole)
{
    // The large values do not fit in 32 bits: 5000000000 cut to its low half would read as
    // 705032704. The extremes check that neither the sign nor the last digit is lost.
    for (long value : {5000000000L, -6000000000L, LONG_MAX, LONG_MIN, -1L}) {
        XML::CMarkup writer;
        ASSERT_TRUE(writer.AddElem(L"v", value));
        ASSERT_TRUE(writer.AddAttrib(L"a", value));
        XML::CMarkup reader;
        ASSERT_TRUE(reader.SetDoc(writer.GetDoc().GetBuffer()));
        ASSERT_TRUE(reader.FindElem(L"v"));
        EXPECT_EQ(reader.GetDataAsLong(), value) << W(writer.GetDoc());
        EXPECT_EQ(reader.GetAttribAsLong(L"a"), value) << W(writer.GetDoc());
    }
    // The value 4294967296 is two to the power 32, whose low 32 bits are all zero, so a narrow
    // conversion on the way would give 0.
    for (unsigned long value : {5000000000ul, 4294967296ul, ULONG_MAX, 0ul}) {
        XML::CMarkup writer;
        ASSERT_TRUE(writer.AddElem(L"v", value));
        ASSERT_TRUE(writer.AddAttrib(L"a", value));
        XML::CMarkup reader;
        ASSERT_TRUE(reader.SetDoc(writer.GetDoc().GetBuffer()));
        ASSERT_TRUE(reader.FindElem(L"v"));
        EXPECT_EQ(reader.GetDataAsUnsignedLong(), value) << W(writer.GetDoc());
        EXPECT_EQ(reader.GetAttribAsUnsignedLong(L"a"), value) << W(writer.GetDoc());
    }
}

TEST(MarkupRoundTrip, UTF8DocumentIsDecoded)
{
    XML::CMarkup m;
    // The narrow overload takes UTF-8. The text holds a three-byte and a four-byte sequence, which
    // must become U+20AC and the single wide character U+1D11E.
    ASSERT_TRUE(m.SetDoc("<a b=\"\xc3\xa4\">\xe2\x82\xac\xf0\x9d\x84\x9e</a>"));
    ASSERT_TRUE(m.FindElem());
    EXPECT_EQ(W(m.GetData()), L"\u20ac\U0001D11E");
    EXPECT_EQ(W(m.GetAttrib(L"b")), L"\u00e4");
    EXPECT_FALSE(m.SetDoc(static_cast<const char*>(nullptr)));
}

// Editing a parsed document must keep every recorded position right: walking the edited document
// through its positions gives the same result as parsing its text afresh.
TEST(MarkupRoundTrip, EditingParsedDocumentKeepsPositions)
{
    XML::CMarkup m;
    ASSERT_TRUE(m.SetDoc(L"<?xml version=\"1.0\"?>\r\n<r>\r\n<a>1</a>\r\n<b><c/><d></d></b>\r\n<z>9</z>\r\n</r>\r\n"));
    ASSERT_TRUE(m.FindElem(L"r"));
    // Inserts 12 characters, the blank included, near the start of the text, so the recorded
    // positions of what lies behind must all move by 12.
    ASSERT_TRUE(m.SetAttrib(L"version", L"3"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"a"));
    // A new element goes directly after the current one, here between a and b, and not at the end
    // of the parent.
    ASSERT_TRUE(m.AddElem(L"x", L"after a"));
    ASSERT_TRUE(m.FindElem(L"b"));
    ASSERT_TRUE(m.SetAttrib(L"id", L"long value that shifts everything behind it"));
    ASSERT_TRUE(m.IntoElem());
    ASSERT_TRUE(m.FindElem(L"c"));
    ASSERT_TRUE(m.IntoElem());
    // The element c was parsed in its short form, so the first child must open it into a start and
    // an end tag; the second child then goes behind the first.
    ASSERT_TRUE(m.AddElem(L"in-c", L"1"));
    ASSERT_TRUE(m.AddElem(L"in-c", L"2"));
    ASSERT_TRUE(m.OutOfElem());
    ASSERT_TRUE(m.FindElem(L"d"));
    ASSERT_TRUE(m.IntoElem());
    // Here the parent already has both tags with nothing between them, which is a different case
    // from the short form of c.
    ASSERT_TRUE(m.AddElem(L"in-d"));
    ASSERT_TRUE(m.OutOfElem());
    ASSERT_TRUE(m.OutOfElem());
    m.ResetMainPos();
    ASSERT_TRUE(m.FindElem(L"z"));
    ASSERT_TRUE(m.SetAttrib(L"c", L"zz"));
    ASSERT_TRUE(m.OutOfElem());
    // Changes the root's tag last, after the edits inside it, so every position within the root
    // has to move once more.
    ASSERT_TRUE(m.AddAttrib(L"a", L"<root>"));

    // Elements written by the calls bring their own line ends, while the parsed parts keep their
    // old layout; c and d therefore still stand on one line with b.
    EXPECT_EQ(W(m.GetDoc()),
              L"<?xml version=\"1.0\"?>\r\n<r version=\"3\" a=\"&lt;root&gt;\">\r\n<a>1</a>\r\n<x>after a</x>\r\n"
              L"<b id=\"long value that shifts everything behind it\"><c>\r\n<in-c>1</in-c>\r\n<in-c>2</in-c>\r\n"
              L"</c><d>\r\n<in-d/>\r\n</d></b>\r\n<z c=\"zz\">9</z>\r\n</r>\r\n");
    std::string inMemory;
    // The walk must start before the root; without the reset it would start from the root, where
    // the last edit left the position.
    m.ResetPos();
    Walk(m, inMemory);
    EXPECT_EQ(inMemory, WalkText(m.GetDoc()));
    // Makes sure that the walk really went down to the deepest new element, as two walks that both
    // stopped early would also be equal.
    EXPECT_NE(inMemory.find("in-d={}"), std::string::npos);
}

// Random writing sessions, on empty and on parsed documents: whatever sequence of calls was made,
// the positions kept in memory describe the text exactly as a fresh parse of it does.
TEST(MarkupRoundTrip, RandomWritingSessionsMatchFreshParse)
{
    // The fixed seed repeats the same sessions from run to run, so the session number in a failure
    // message can be used to find the case again.
    std::mt19937 rng(7);
    const wchar_t* const names[] = {L"a", L"b", L"item", L"x-y", L"n:s"};
    const wchar_t* const values[] = {L"", L"v", L"<&>'\"", L" sp ", L"]]>", L"&#x41;", L"\u20ac"};
    for (int session = 0; session < 2000; ++session) {
        XML::CMarkup m;
        // Every third session edits a parsed document and the others start from nothing, so
        // positions made by the parser and by the writer are both covered.
        if (session % 3 == 0)
            m.SetDoc(L"<?xml version=\"1.0\"?>\r\n<root a='1'><c/><d>t</d><e></e></root>");
        int calls = 5 + static_cast<int>(rng() % 40);
        for (int call = 0; call < calls; ++call) {
            // Results are ignored on purpose: calls that are refused, such as leaving at the top,
            // belong to the sequence and must not disturb the positions. Adding has two of the
            // eight numbers, so documents grow.
            switch (rng() % 8) {
            case 0:
            case 1:
                m.AddElem(names[rng() % 5], values[rng() % 7]);
                break;
            case 2:
                m.IntoElem();
                break;
            case 3:
                m.OutOfElem();
                break;
            case 4:
                // Limited to the names a and b because Walk prints attributes from a fixed list;
                // an attribute called item would go unseen.
                m.SetAttrib(names[rng() % 2], values[rng() % 7]);
                break;
            case 5:
                m.FindElem();
                break;
            case 6:
                m.ResetMainPos();
                break;
            default:
                m.FindChildElem();
                break;
            }
        }
        std::string inMemory;
        m.ResetPos();
        Walk(m, inMemory);
        // An empty text does not parse, so WalkText would return its failure message instead of an
        // empty walk.
        if (m.GetDoc().IsEmpty()) {
            // No root was ever added: nothing to compare with.
            EXPECT_EQ(inMemory, "");
            continue;
        }
        ASSERT_EQ(inMemory, WalkText(m.GetDoc())) << "session " << session << ": " << Utf8(m.GetDoc());
    }
}

// What we write, xmllint accepts and Python's reader sees exactly as we do.
TEST(MarkupInterop, OurDocumentsReadByXmllintAndPython)
{
    TempDir dir;
    Utils::CStringW doc = BuildAwkwardDocument();
    std::string path = dir.File("ours.xml");
    ASSERT_TRUE(WriteFile(path, Utf8(doc)));
    std::string output;
    // Standard error is joined to the output so that the complaints of xmllint appear in the
    // failure message.
    ASSERT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", output), 0) << output;

    std::string script = dir.File("walk.py");
    ASSERT_TRUE(WriteFile(script, kPythonWalk));
    ASSERT_EQ(RunCommand("python3 '" + script + "' '" + path + "' " + kAttribNames, output), 0) << output;
    std::string ours = WalkText(doc);
    EXPECT_EQ(output, ours);
    // The text 2.250000 in hex. Checking it once directly guards against both walks leaving out
    // the text of leaves.
    EXPECT_NE(ours.find("leaf=322e323530303030{}"), std::string::npos) << ours;

    // xmllint's own re-indented copy of our document reads the same for us.
    std::string formatted;
    // Standard error is not joined here, as the output is parsed as a document and a warning
    // inside it would spoil it.
    ASSERT_EQ(RunCommand("xmllint --format '" + path + "'", formatted), 0);
    XML::CMarkup m;
    ASSERT_TRUE(m.SetDoc(formatted.c_str())) << formatted;
    std::string walked;
    Walk(m, walked);
    // The blanks added by the new indentation lie between elements, and the walk prints no text
    // for an element with children, so the result must not change.
    EXPECT_EQ(walked, ours);
}

// Documents written by Python and by hand in forms our writer never uses read as Python reads them.
TEST(MarkupInterop, ForeignDocumentsReadAsPythonReadsThem)
{
    TempDir dir;
    // Lets another writer choose how to escape quotes, tabs, line breaks and characters beyond 16
    // bits. The last value is empty and so leaves an element with neither text nor a printed
    // attribute a.
    const char* const generator = R"PY(
import sys, xml.etree.ElementTree as ET
root = ET.Element('Doc', {'version': '7'})
for i, v in enumerate(['a<b>c', 'x & y', 'q " and \'', 'tab\tand\nnewline', '\u20ac\U0001D11E', '']):
    e = ET.SubElement(root, 'item', {'a': v, 'id': str(i)})
    e.text = v
ET.SubElement(ET.SubElement(root, 'nested'), 'leaf').text = 'deep'
ET.ElementTree(root).write(sys.argv[1], encoding='utf-8', xml_declaration=True)
)PY";
    std::string script = dir.File("gen.py");
    ASSERT_TRUE(WriteFile(script, generator));
    std::string walkScript = dir.File("walk.py");
    ASSERT_TRUE(WriteFile(walkScript, kPythonWalk));
    std::string generated = dir.File("python.xml");
    std::string output;
    ASSERT_EQ(RunCommand("python3 '" + script + "' '" + generated + "'", output), 0) << output;

    // Collects forms the other writer does not produce: a document type, comments and an
    // instruction between elements, numeric references in text and attributes, a CDATA section,
    // and blanks around the equal sign and before the end of a tag.
    const char* const handWritten =
        "<?xml version='1.0' encoding='UTF-8'?>\n"
        "<!DOCTYPE Doc [\n  <!ELEMENT Doc ANY>\n  <!ATTLIST Doc version CDATA \"1\">\n]>\n"
        "<!-- a comment before the root -->\n"
        "<Doc version='1'>\n"
        "  <?processing instruction?>\n"
        "  <item a='single &apos;quoted&apos;' b=\"&#x26;&#38;\">&#x48;&#105; &lt;there&gt;</item>\n"
        "  <!-- a comment between elements -->\n"
        "  <item a=\"tab\">\t</item>\n"
        "  <cdata><![CDATA[<raw> & ]]></cdata>\n"
        "  <empty   />\n"
        "  <spaced   a = \"1\"   >x</spaced   >\n"
        "  <nested><leaf>\xc3\xa4</leaf><leaf/></nested>\n"
        "</Doc>\n";
    std::string hand = dir.File("hand.xml");
    ASSERT_TRUE(WriteFile(hand, handWritten));

    for (const std::string& path : {generated, hand}) {
        // First makes sure that the document itself is valid, so that a difference found below
        // points to this reader and not to the input.
        ASSERT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", output), 0) << output;
        std::string expected;
        ASSERT_EQ(RunCommand("python3 '" + walkScript + "' '" + path + "' " + kAttribNames, expected), 0);
        std::string bytes;
        ASSERT_EQ(RunCommand("cat '" + path + "'", bytes), 0);
        XML::CMarkup m;
        // The bytes go in as UTF-8 through the narrow overload, as they would come from a file,
        // declaration and document type included.
        ASSERT_TRUE(m.SetDoc(bytes.c_str())) << W(m.GetError());
        std::string ours;
        Walk(m, ours);
        EXPECT_EQ(ours, expected) << path;
    }
}

// Damaged documents: every parse ends, a failure always says why, and a success can be walked,
// read and written into.
TEST(MarkupLimits, DamagedDocumentsNeverCrashOrHang)
{
    std::mt19937 rng(42);
    const std::wstring seeds[] = {
        L"<?xml version='1.0'?><!DOCTYPE r [<!ELEMENT r ANY>]><r a='1' b=\"2\"><x>t&amp;&#x41;</x>"
        L"<!-- c --><y/><z><![CDATA[q]]></z></r>",
        L"<a><b c='>'/><d>e</d ></a>",
    };
    // Mostly characters with a meaning in markup, so that random edits break tags, quotes and
    // references instead of just changing plain text.
    const wchar_t alphabet[] = L"<>/='\"!?[]-&#;x aA\r\n";
    for (int round = 0; round < 20000; ++round) {
        std::wstring text = seeds[round % 2];
        int edits = 1 + static_cast<int>(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // An empty text needs the fixed 0, because a remainder by its size would divide by
            // zero; inserting at 0 still works then.
            size_t at = text.empty() ? 0 : rng() % text.size();
            // The array includes the terminating zero, and the subtraction keeps it from being
            // chosen.
            wchar_t c = alphabet[rng() % (sizeof(alphabet) / sizeof(wchar_t) - 1)];
            switch (rng() % 3) {
            case 0:
                if (!text.empty())
                    text.erase(at, 1 + rng() % 3);
                break;
            case 1:
                text.insert(at, 1, c);
                break;
            default:
                if (!text.empty())
                    text[at] = c;
                break;
            }
        }
        XML::CMarkup m;
        if (!m.SetDoc(text.c_str())) {
            // An empty text is the one failure that sets no message, so it is left out of the
            // check.
            if (!text.empty()) {
                ASSERT_FALSE(m.GetError().IsEmpty()) << Utf8(Utils::CStringW(text.c_str()));
            }
            continue;
        }
        std::string walked;
        Walk(m, walked);
        m.ResetPos();
        // A successful parse promises a root. The edits after it run on positions that came from
        // damaged but accepted text, where a wrong position would write in the wrong place.
        ASSERT_TRUE(m.FindElem());
        m.SetAttrib(L"a", L"'\"<");
        m.IntoElem();
        m.AddElem(L"added", L"&");
        EXPECT_TRUE(m.OutOfElem());
    }
}

TEST(MarkupLimits, HugeDeepAndCrowdedDocumentsFailCleanly)
{
    XML::CMarkup m;
    // Nesting deeper than the limit.
    std::wstring deep;
    // There are no end tags at all, yet the depth must be reported: the parser has to stop on the
    // way down and not first look for what is missing.
    for (int i = 0; i < 100000; ++i)
        deep += L"<a>";
    EXPECT_FALSE(m.SetDoc(deep.c_str()));
    EXPECT_EQ(W(m.GetError()), L"Elements nested too deeply in a");
    EXPECT_FALSE(m.FindElem());

    // Nesting up to the limit still parses.
    std::wstring nested;
    for (int i = 0; i < XML::CMarkup::kMaxDepth; ++i)
        nested += L"<a>";
    // One more element inside the deepest allowed level, so the accepted chain holds kMaxDepth + 1
    // elements in all.
    nested += L"<a/>";
    for (int i = 0; i < XML::CMarkup::kMaxDepth; ++i)
        nested += L"</a>";
    EXPECT_TRUE(m.SetDoc(nested.c_str())) << W(m.GetError());

    // A text longer than the limit.
    std::wstring huge(static_cast<size_t>(XML::CMarkup::kMaxDocLength) + 1, L' ');
    huge[0] = L'<';
    EXPECT_FALSE(m.SetDoc(huge.c_str()));
    EXPECT_EQ(W(m.GetError()), L"Document too large");
    EXPECT_FALSE(m.IsWellFormed());
    // A character takes at most four bytes in UTF-8, so one byte more than four times the limit is
    // too long whatever the characters are.
    std::string hugeUtf8(static_cast<size_t>(XML::CMarkup::kMaxDocLength) * 4 + 1, ' ');
    EXPECT_FALSE(m.SetDoc(hugeUtf8.c_str()));
    EXPECT_EQ(W(m.GetError()), L"Document too large");

    // Writing past the limit is refused and leaves the document as it was.
    XML::CMarkup writer;
    ASSERT_TRUE(writer.AddElem(L"r"));
    ASSERT_TRUE(writer.IntoElem());
    // The value alone is as long as the whole document may be, so together with the tags already
    // written it cannot fit.
    std::wstring big(static_cast<size_t>(XML::CMarkup::kMaxDocLength), L'x');
    ASSERT_TRUE(writer.AddElem(L"v", L"small"));
    EXPECT_FALSE(writer.AddAttrib(L"a", big.c_str()));
    EXPECT_FALSE(writer.AddElem(L"v", big.c_str()));
    // After both refusals the small element is still current and the text unchanged, so a writer
    // could go on from here.
    EXPECT_EQ(W(writer.GetTagName()), L"v");
    EXPECT_EQ(W(writer.GetDoc()), L"<r>\r\n<v>small</v>\r\n</r>\r\n");

    // More elements than positions.
    std::wstring crowded = L"<r>";
    // With the root this makes one element more than kMaxElements.
    for (int i = 0; i < XML::CMarkup::kMaxElements; ++i)
        crowded += L"<a/>";
    crowded += L"</r>";
    EXPECT_FALSE(m.SetDoc(crowded.c_str()));
    EXPECT_EQ(W(m.GetError()), L"Too many elements");

    // An unterminated comment or quote at the end of a long text ends the scan.
    std::wstring open = L"<r>" + std::wstring(1000000, L'x') + L"<!--" + std::wstring(1000000, L'-');
    EXPECT_FALSE(m.SetDoc(open.c_str()));
    EXPECT_EQ(W(m.GetError()), L"Invalid node");
    // The object that went through all these failures is used again, to show that none of them
    // leaves it unusable.
    ASSERT_TRUE(m.SetDoc(L"<r/>"));
    EXPECT_TRUE(m.IsWellFormed());
}

// Documents are parsed on listener threads, whose stacks are far smaller than the main thread's:
// the deepest accepted document must parse there, and a deeper one fail, without overflowing.
void* ParseDeepDocuments(void* results)
{
    bool* ok = static_cast<bool*>(results);
    std::wstring nested;
    for (int i = 0; i < XML::CMarkup::kMaxDepth; ++i)
        nested += L"<a>";
    nested += L"<a/>";
    for (int i = 0; i < XML::CMarkup::kMaxDepth; ++i)
        nested += L"</a>";
    XML::CMarkup m;
    ok[0] = m.SetDoc(nested.c_str());
    ok[1] = !m.SetDoc((L"<a>" + nested + L"</a>").c_str()) && W(m.GetError()) == L"Elements nested too deeply in a";
    return nullptr;
}

TEST(MarkupLimits, DeepDocumentsParseOnASmallThreadStack)
{
    // What a listener thread gets: the thread object's default size and a half.
    const size_t listenerStack = 75000;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, listenerStack), 0);
    // Both flags start as false, so a slot the thread did not reach counts as a failure. An
    // overflow of the stack would not show here but end the whole program.
    bool ok[2] = {false, false};
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, &ParseDeepDocuments, ok), 0);
    // The flags live on this thread's stack and are written by the other one, so they may be read
    // only after the join.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_TRUE(ok[0]);
    EXPECT_TRUE(ok[1]);
}

} // namespace

// Whole documents read only when well-formed in the encoding they declare. Each verdict is also
// Python's expat's (which knows no transport charset, and more encodings than we read).
TEST(MarkupStrict, WellFormedInTheDeclaredEncodingOrRefused)
{
    // A row gives the bytes, the charset from the transport (null for none), the expected verdict
    // and the text of the root for accepted documents. The row with a NUL states its length of 10,
    // as the string would otherwise end at the zero. In the last row the transport's utf-8 goes
    // before the declared Latin-1, so the byte e9 is refused.
    struct Case {
        const char* name;
        std::string bytes;
        const char* charset;
        bool ok;
        bool askPython;
        std::wstring leaf;
    } cases[] = {
        {"UTF-8 without a declaration", "<a>\xc3\xa9</a>", nullptr, true, true, L"\u00e9"},
        {"UTF-8 declared, bytes that are not UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>caf\xe9</a>",
         nullptr, false, true, L""},
        {"no declaration, Latin-1 bytes", "<a>caf\xe9</a>", nullptr, false, true, L""},
        {"Latin-1 declared", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>", nullptr, true, true,
         L"caf\u00e9"},
        {"ASCII declared, a byte above", "<?xml version='1.0' encoding='US-ASCII'?><a>\xe9</a>", nullptr, false, true,
         L""},
        {"UTF-8 byte order mark", "\xef\xbb\xbf<a>x</a>", nullptr, true, true, L"x"},
        {"overlong UTF-8", "<a>\xc0\xaf</a>", nullptr, false, true, L""},
        {"UTF-8 of a surrogate", "<a>\xed\xa0\x80</a>", nullptr, false, true, L""},
        {"NUL character", std::string("<a>x\0y</a>", 10), nullptr, false, true, L""},
        {"cut in the middle", "<a><b>x</b><b>y", nullptr, false, true, L""},
        {"mismatched end tags", "<a><b></a></b>", nullptr, false, true, L""},
        {"text after the root", "<a>x</a>junk", nullptr, false, true, L""},
        {"a second root", "<a>x</a><a>y</a>", nullptr, false, true, L""},
        {"text before the root", "junk<a>x</a>", nullptr, false, true, L""},
        {"comments, instructions and white space around", "<?xml version=\"1.0\"?>\n<!-- c -->\n<a>x</a>\n<?pi z?>\n",
         nullptr, true, true, L"x"},
        {"empty", "", nullptr, false, true, L""},
        {"an encoding not read", "<?xml version='1.0' encoding='UTF-16'?><a>x</a>", nullptr, false, false, L""},
        {"transport charset Latin-1", "<a>caf\xe9</a>", "ISO-8859-1", true, false, L"caf\u00e9"},
        {"transport charset over the declaration", "<?xml version='1.0' encoding='ISO-8859-1'?><a>caf\xe9</a>",
         "\"utf-8\"", false, false, L""},
    };
    TempDir dir;
    // Prints one digit per file without separators, 1 for accepted and 0 for refused, so the whole
    // output can be compared with a single string.
    const std::string script = dir.File("expat.py");
    ASSERT_TRUE(WriteFile(script, "import sys, xml.parsers.expat\n"
                                  "for path in sys.argv[1:]:\n"
                                  "    p = xml.parsers.expat.ParserCreate()\n"
                                  "    try:\n        p.Parse(open(path, 'rb').read(), True); print('1', end='')\n"
                                  "    except Exception:\n        print('0', end='')\n"));
    // The files are collected into one command that runs after the loop, which starts Python once
    // and not for each case.
    std::string command = "python3 '" + script + "'";
    std::string expected;
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XML::CMarkup m;
        // Data and size are passed separately so that a zero byte within the document reaches the
        // check instead of ending the text.
        const bool ok = m.SetDocStrict(c.bytes.data(), c.bytes.size(), c.charset);
        EXPECT_EQ(ok, c.ok) << W(m.GetError());
        if (ok) {
            ASSERT_TRUE(m.FindElem());
            EXPECT_EQ(W(m.GetData()), c.leaf);
        } else {
            EXPECT_FALSE(W(m.GetError()).empty());
            // A refused document must not leave a part of itself to be read by a caller who
            // overlooks the result.
            EXPECT_FALSE(m.FindElem());
        }
        if (c.askPython) {
            const std::string path = dir.File("case" + std::to_string(index++) + ".xml");
            ASSERT_TRUE(WriteFile(path, c.bytes));
            // The path and the expected digit must be added together: the verdicts are matched by
            // position, and cases that Python is not asked about take no place in either.
            command += " '" + path + "'";
            expected += c.ok ? '1' : '0';
        }
    }
    std::string verdicts;
    ASSERT_EQ(RunCommand(command, verdicts), 0) << verdicts;
    // The position of the first different digit tells which of the cases put to Python it judges
    // otherwise.
    EXPECT_EQ(verdicts, expected);
}
