/*
 * Reads, navigates and edits an XML document held as one wide string, with an array of element
 * positions beside it. Each position stores offsets of its tags in that string and links to
 * parent, first child and next sibling as array indexes; index 0 is the document itself and so
 * doubles as "none". Loading fills the string and ParseDoc builds the positions. A cursor of
 * parent, current and child element then selects what the getters decode and what the writers
 * change. A writer splices text into the string first and then shifts the offsets behind the
 * splice, so string and positions have to change together.
 */
#include "core/Markup.h"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/TextConversion.h"
#include "core/support/WideChar.h"

namespace XML {

namespace {

bool IsWhitespace(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\r';
}

// These characters end a plain token, and each one met at a token's start is a token by itself.
// Brackets and quotes are not among them: "a[1]" stays one token, which is why TokenPos::Match and
// x_ParseNode look for brackets themselves.
bool IsTokenDelimiter(wchar_t c)
{
    switch (c) {
    case L' ':
    case L'\t':
    case L'\n':
    case L'\r':
    case L'<':
    case L'>':
    case L'=':
    case L'\\':
    case L'/':
    case L'?':
    case L'!':
        return true;
    default:
        return false;
    }
}

// A code point that a wide string may carry: never 0 (the terminator), no surrogate halves.
bool IsCharacterCode(long code)
{
    return code > 0 && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

// Digits of a character reference between "&#" and ";": decimal, or hexadecimal after 'x'.
// Anything else (no digits, a stray character, a value outside Unicode) gives -1.
long ParseCharacterReference(const wchar_t* digits, int count)
{
    // For "x41" the base becomes 16 and the loop gives 4, then 4 * 16 + 1 = 65, the letter A. For
    // "65" the base stays 10 and the result is the same.
    int base = 10;
    int i = 0;
    if (count > 0 && (digits[0] == L'x' || digits[0] == L'X')) {
        base = 16;
        i = 1;
    }
    // Catches both an empty reference and a lone "x" with no digits behind it.
    if (i >= count)
        return -1;
    long value = 0;
    for (; i < count; ++i) {
        wchar_t c = digits[i];
        int digit;
        if (c >= L'0' && c <= L'9')
            digit = c - L'0';
        else if (base == 16 && c >= L'a' && c <= L'f')
            digit = c - L'a' + 10;
        else if (base == 16 && c >= L'A' && c <= L'F')
            digit = c - L'A' + 10;
        else
            return -1;
        value = value * base + digit;
        // Tested after each digit, not at the end, so a long run of digits stops here before the
        // value can overflow a 32-bit long.
        if (value > 0x10FFFF)
            return -1;
    }
    // Zero and surrogate halves become -1 here, so the caller can treat a positive result as the
    // one sign of success.
    return IsCharacterCode(value) ? value : -1;
}

// Unescapes text[left..right]: the five predefined entities and numeric character references.
// A reference that does not decode is copied as it stands, so the result is never longer.
Utils::CStringW Unescape(const wchar_t* text, int left, int right)
{
    Utils::CStringW result;
    // Both bounds are inclusive, so an empty range arrives as right = left - 1, as it does for the
    // content of "<a></a>".
    if (text == nullptr || right < left)
        return result;
    int count = right - left + 1;
    int amp = left;
    while (amp <= right && text[amp] != L'&')
        ++amp;
    // Text without an ampersand needs no decoding and is copied in one piece.
    if (amp > right) {
        result.Copy(text + left, count);
        return result;
    }
    // The names include the semicolon, so "&lt" without one is not an entity and is copied
    // unchanged.
    static const struct {
        const wchar_t* name;
        int length;
        wchar_t ch;
    } kEntities[] = {
        {L"lt;", 3, L'<'}, {L"amp;", 4, L'&'}, {L"gt;", 3, L'>'}, {L"apos;", 5, L'\''}, {L"quot;", 5, L'"'},
    };
    // The source length is room enough: the shortest entity, "&lt;", takes four characters and
    // gives one, and undecoded text is copied one for one.
    wchar_t* out = result.GetBuffer(count);
    if (out == nullptr)
        return result;
    int n = 0;
    for (int i = left; i < amp; ++i)
        out[n++] = text[i];
    int i = amp;
    while (i <= right) {
        wchar_t c = text[i];
        if (c != L'&') {
            out[n++] = c;
            ++i;
            continue;
        }
        // The range usually ends in the middle of the document, not at a terminator. This count
        // keeps the comparisons from matching an entity that runs on past the right bound.
        int remaining = right - i; // characters behind the '&'
        bool produced = false;
        bool matched = false;
        for (const auto& entity : kEntities) {
            if (entity.length <= remaining && Support::wcsncmp(text + i + 1, entity.name, entity.length) == 0) {
                out[n++] = entity.ch;
                i += 1 + entity.length;
                produced = matched = true;
                break;
            }
        }
        // A numeric reference needs its semicolon inside the range and at least one character
        // before it, so "&#;" falls through to the plain copy below.
        if (!matched && remaining >= 1 && text[i + 1] == L'#') {
            int semicolon = i + 2;
            while (semicolon <= right && text[semicolon] != L';')
                ++semicolon;
            if (semicolon <= right && semicolon > i + 2) {
                long code = ParseCharacterReference(text + i + 2, semicolon - (i + 2));
                if (code > 0) {
                    out[n++] = static_cast<wchar_t>(code);
                    i = semicolon + 1;
                    produced = true;
                }
            }
        }
        // Only the ampersand is copied and the scan moves on by one, so the rest of an unknown
        // reference follows as ordinary text. Output is not scanned again: "&amp;lt;" gives
        // "&lt;", not "<".
        if (!produced) {
            out[n++] = L'&';
            ++i;
        }
    }
    result.ReleaseBuffer(n);
    return result;
}

// The text must not point into out itself, because the insertion may move the vector's storage.
void Append(std::vector<wchar_t>& out, const wchar_t* text, size_t length)
{
    out.insert(out.end(), text, text + length);
}

void Append(std::vector<wchar_t>& out, const wchar_t* text)
{
    Append(out, text, Support::wcslen(text));
}

// Appends text escaped by the writer's rules; returns the count of characters appended.
size_t AppendEscaped(std::vector<wchar_t>& out, const wchar_t* text, bool attribute)
{
    // Remembered because out may already hold a start tag. The difference at the end is the
    // escaped length, from which x_AddElem computes where the end tag lies.
    size_t before = out.size();
    size_t length = Support::wcslen(text);
    out.reserve(before + length + length / 10 + 7);
    for (size_t i = 0; i < length; ++i) {
        switch (text[i]) {
        case L'<':
            Append(out, L"&lt;", 4);
            break;
        case L'&':
            Append(out, L"&amp;", 5);
            break;
        case L'>':
            Append(out, L"&gt;", 4);
            break;
        // Both kinds of quote are escaped in attributes, since x_SetAttrib may put the new value
        // between existing quotes of either kind. In element content a quote has no special
        // meaning and stays as it is.
        case L'\'':
            if (attribute)
                Append(out, L"&apos;", 6);
            else
                out.push_back(text[i]);
            break;
        case L'"':
            if (attribute)
                Append(out, L"&quot;", 6);
            else
                out.push_back(text[i]);
            break;
        default:
            out.push_back(text[i]);
            break;
        }
    }
    return out.size() - before;
}

// The result counts from the beginning of text, not from start, so callers can use it directly as
// a document offset; -1 means not found.
int FindText(const wchar_t* text, int start, const wchar_t* pattern)
{
    const wchar_t* found = Support::wcsstr(text + start, pattern);
    return found != nullptr ? static_cast<int>(found - text) : -1;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// ElemPos and TokenPos

void CMarkup::ElemPos::Clear()
{
    // Positions are reused after a new parse, so old links must go. The zero in nEndL matters for
    // position 0 too: x_ParseStartTag begins scanning at the parent's nEndL, which makes the root
    // search start at the first character.
    nStartL = 0;
    nStartR = 0;
    nEndL = 0;
    nEndR = 0;
    iElemParent = 0;
    iElemChild = 0;
    iElemNext = 0;
}

// The name given may carry more than the bare name: the token "item" matches "item", "item[2]" and
// "item/x", but not "items". A token longer than the name fails at the name's terminator.
bool CMarkup::TokenPos::Match(const wchar_t* name) const
{
    if (name == nullptr || szDoc == nullptr)
        return false;
    int length = nR - nL + 1;
    for (int i = 0; i < length; ++i) {
        if (name[i] == 0 || name[i] != szDoc[nL + i])
            return false;
    }
    // An empty token has a length of 0 or less and leaves the name's first character to decide, so
    // it matches an empty name.
    wchar_t next = name[length > 0 ? length : 0];
    return next == 0 || next == L' ' || next == L'=' || next == L'/' || next == L'[';
}

// ---------------------------------------------------------------------------------------------
// Document

CMarkup::CMarkup() : m_iPosParent(0), m_iPos(0), m_iPosChild(0), m_iPosFree(1), m_nNodeType(0)
{
    // The cast picks the wide overload; a bare nullptr would be ambiguous between the wide and the
    // narrow one.
    SetDoc(static_cast<const wchar_t*>(nullptr));
}

CMarkup::CMarkup(const CMarkup& other)
    : m_iPosParent(0), m_iPos(0), m_iPosChild(0), m_iPosFree(1), m_nNodeType(0)
{
    *this = other;
}

// The cursor is copied along with the text and positions, so the copy stands on the same element
// as the source. Only the source's lock is taken: callers must keep other threads away from the
// target meanwhile.
CMarkup& CMarkup::operator=(const CMarkup& other)
{
    if (&other == this)
        return *this;
    Utils::CSyncAutoLock guard(other.m_posLock);
    m_strDoc = other.m_strDoc;
    m_strError = other.m_strError;
    m_aPos = other.m_aPos;
    m_iPosParent = other.m_iPosParent;
    m_iPos = other.m_iPos;
    m_iPosChild = other.m_iPosChild;
    m_iPosFree = other.m_iPosFree;
    m_nNodeType = other.m_nNodeType;
    return *this;
}

CMarkup::~CMarkup() = default;

// The length is tested before the text is copied. A refused text also drops the document held
// before, since x_RefuseDoc empties the object.
bool CMarkup::SetDoc(const wchar_t* text)
{
    if (Support::wcslen(text) > static_cast<size_t>(kMaxDocLength))
        return x_RefuseDoc();
    m_strDoc = text;
    return ParseDoc();
}

bool CMarkup::SetDoc(const char* utf8)
{
    // UTF-8 never takes fewer bytes than characters, so this bound is checked before converting.
    size_t bytes = utf8 != nullptr ? std::strlen(utf8) : 0;
    // One character takes at most four bytes in UTF-8, so more bytes than this cannot decode to a
    // permitted length.
    if (bytes > static_cast<size_t>(kMaxDocLength) * 4)
        return x_RefuseDoc();
    size_t ascii = 0;
    // One comparison accepts bytes 1 to 0x7F: subtracting 1 as unsigned turns 0 into a huge value,
    // and 0x80 becomes 0x7F, which is no longer below the limit.
    while (ascii < bytes && static_cast<unsigned char>(utf8[ascii]) - 1u < 0x7Fu)
        ++ascii;
    // Empty and null input have a byte count of 0 and take the converting path below, as does
    // ASCII text above the length limit, which is then refused after conversion.
    if (ascii == bytes && bytes > 0 && bytes <= static_cast<size_t>(kMaxDocLength)) {
        // Plain ASCII decodes to itself: widened straight into the document, without a second copy.
        const int length = static_cast<int>(bytes);
        m_strDoc.Empty();
        wchar_t* to = m_strDoc.GetBuffer(length);
        if (to == nullptr)
            return x_RefuseDoc();
        for (int i = 0; i < length; ++i)
            to[i] = static_cast<unsigned char>(utf8[i]);
        m_strDoc.ReleaseBuffer(length);
        return ParseDoc();
    }
    m_strDoc = Utils::UTF8ToUnicode(utf8);
    if (m_strDoc.GetLength() > kMaxDocLength)
        return x_RefuseDoc();
    return ParseDoc();
}

namespace {

// The encoding's name folded to lower case, quotes and blanks around it dropped.
std::string FoldedName(const char* text, size_t length)
{
    // The listed characters are dropped wherever they stand, not just at the ends, so "UTF-8" in
    // quotes gives utf-8 and "utf 8" gives utf8. Letters are folded by ASCII arithmetic, which
    // keeps the result independent of the locale.
    std::string name;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '"' || c == '\'' || c == ' ' || c == '\t')
            continue;
        name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return name;
}

// The encoding an XML declaration at the start of the bytes names; empty when none.
std::string DeclaredEncoding(const char* bytes, size_t length)
{
    if (length < 5 || std::memcmp(bytes, "<?xml", 5) != 0)
        return std::string();
    // The search for the declaration's end stops after 512 bytes, so a large document with no "?>"
    // is not scanned through. A declaration that does not close within them counts as naming no
    // encoding.
    const size_t end = std::string_view(bytes, length < 512 ? length : 512).find("?>");
    if (end == std::string_view::npos)
        return std::string();
    const std::string_view declaration(bytes, end);
    const size_t at = declaration.find("encoding");
    if (at == std::string_view::npos)
        return std::string();
    size_t from = declaration.find_first_of("\"'", at);
    if (from == std::string_view::npos)
        return std::string();
    // The closing quote must be the same character as the opening one: encoding='ISO-8859-1' and
    // encoding="ISO-8859-1" both give iso-8859-1.
    const size_t to = declaration.find(declaration[from], from + 1);
    if (to == std::string_view::npos)
        return std::string();
    return FoldedName(bytes + from + 1, to - from - 1);
}

} // namespace

// Stricter than SetDoc: bytes must decode exactly in a known encoding, and nothing but comments,
// processing instructions, blanks and a leading document type may stand beside the root. Every
// refusal leaves an empty document with its reason in m_strError.
bool CMarkup::SetDocStrict(const char* bytes, size_t length, const char* charset)
{
    if (bytes == nullptr || length == 0)
        return x_RefuseDoc(L"Empty document");
    if (length > static_cast<size_t>(kMaxDocLength) * 4)
        return x_RefuseDoc(L"Document too large");
    // Tested before the NUL check, because UTF-16 text usually contains zero bytes and would
    // otherwise be refused with the less telling message.
    if (length >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF')))
        return x_RefuseDoc(L"UTF-16 documents are not read");
    // The scanners take 0 as the end of the text, so a NUL inside would silently hide whatever
    // follows it.
    if (std::memchr(bytes, 0, length) != nullptr)
        return x_RefuseDoc(L"NUL character in the document");
    std::string encoding = charset != nullptr && *charset != 0 ? FoldedName(charset, std::strlen(charset)) : "";
    const bool bom = length >= 3 && std::memcmp(bytes, "\xEF\xBB\xBF", 3) == 0;
    // The order of authority is the caller's charset, then a byte order mark, then the XML
    // declaration. If none of them names an encoding, the text is read as UTF-8.
    if (encoding.empty())
        encoding = bom ? "utf-8" : DeclaredEncoding(bytes, length);
    if (bom && encoding == "utf-8") {
        bytes += 3;
        length -= 3;
    }
    Utils::CStringW text;
    if (encoding.empty() || encoding == "utf-8" || encoding == "utf8") {
        if (!Utils::DecodeUTF8Strictly(bytes, length, text))
            return x_RefuseDoc(L"Bytes that are not UTF-8 in a UTF-8 document");
    } else if (encoding == "iso-8859-1" || encoding == "latin1" || encoding == "latin-1" || encoding == "l1" ||
               encoding == "us-ascii" || encoding == "ascii") {
        const bool ascii = encoding == "us-ascii" || encoding == "ascii";
        // A Latin-1 byte has the same number as its Unicode code point, so widening is the whole
        // conversion: byte 0xE9 becomes U+00E9. ASCII shares the loop and only adds the upper
        // limit.
        std::wstring wide(length, L'\0');
        for (size_t i = 0; i < length; ++i) {
            const unsigned char c = static_cast<unsigned char>(bytes[i]);
            if (ascii && c > 0x7F)
                return x_RefuseDoc(L"Bytes that are not ASCII in an ASCII document");
            wide[i] = c;
        }
        text = Utils::CStringW(wide.c_str(), static_cast<int>(wide.size()));
    } else {
        return x_RefuseDoc(L"Encoding not read");
    }
    if (text.GetLength() > kMaxDocLength)
        return x_RefuseDoc(L"Document too large");
    m_strDoc = text;
    if (!ParseDoc()) {
        // The parser's message is copied first, since x_RefuseDoc overwrites m_strError before it
        // assigns the text passed in; a pointer into m_strError itself would not survive that.
        const Utils::CStringW error = m_strError;
        return x_RefuseDoc(error.GetBuffer());
    }
    // ParseDoc stops at the root's end and does not look at what follows. For "<a/>x" the root
    // ends at offset 3, the check from 4 finds text, and the document is refused here although
    // SetDoc would take it.
    const ElemPos& root = x_Pos(x_Pos(0).iElemChild);
    if (!x_OnlyMiscBetween(0, root.nStartL, true) || !x_OnlyMiscBetween(root.nEndR + 1, m_strDoc.GetLength(), false))
        return x_RefuseDoc(L"Content outside the root element");
    return true;
}

// Walks the range node by node. An XML declaration passes as a processing instruction; text, CDATA
// and further elements do not pass.
bool CMarkup::x_OnlyMiscBetween(int from, int to, bool docTypeAllowed) const
{
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = from;
    while (token.nNext < to) {
        const int at = token.nNext;
        const int type = x_ParseNode(token);
        const bool allowed = type == MNT_WHITESPACE || type == MNT_COMMENT || type == MNT_PROCESSING_INSTRUCTION ||
                             (docTypeAllowed && type == MNT_DOCUMENT_TYPE);
        // A node that does not advance would repeat for ever, and one that ends beyond the range
        // would have swallowed part of the root.
        if (!allowed || token.nNext <= at || token.nNext > to)
            return false;
    }
    return true;
}

// The plain overload sets a message of its own, so the specific one has to be assigned after it.
bool CMarkup::x_RefuseDoc(const wchar_t* error)
{
    x_RefuseDoc();
    m_strError = error;
    return false;
}

bool CMarkup::x_RefuseDoc()
{
    // Text, positions and cursor are reset together, because offsets left over from the old text
    // would point into an empty string.
    m_strDoc.Empty();
    m_strError = L"Document too large";
    x_Pos(0).Clear();
    m_iPosFree = 1;
    ResetPos();
    return false;
}

// Asks only whether a root element is linked, through a successful parse or through AddElem; it
// does not examine the text again.
bool CMarkup::IsWellFormed()
{
    return !m_aPos.empty() && x_Pos(0).iElemChild != 0;
}

// Rebuilds the positions from m_strDoc and returns true when a root was parsed. On failure the
// text stays in place while the positions are dropped. An empty text returns false without setting
// m_strError.
bool CMarkup::ParseDoc()
{
    Utils::CSyncAutoLock guard(m_posLock);
    // The array keeps its size and is filled again from index 1, so parsing another document
    // reuses the existing positions.
    m_iPosFree = 1;
    ResetPos();
    int length = m_strDoc.GetLength();
    // Position 0 stands for the document; an empty text leaves it without a root.
    x_Pos(0).Clear();
    if (length == 0)
        return false;
    int iPos = x_ParseElem(0);
    bool ok = iPos > 0;
    if (ok) {
        x_Pos(0).iElemChild = iPos;
    } else {
        // Zero comes back when the first tag found is an end tag, as in "</a>"; no message has
        // been set then. With -1, x_ParseError has already written one.
        if (iPos == 0)
            m_strError = L"Root element not found";
        x_Pos(0).Clear();
        m_iPosFree = 1;
    }
    ResetPos();
    return ok;
}

// ---------------------------------------------------------------------------------------------
// Parsing

int CMarkup::x_ParseElem(int iPosParent)
{
    // Nesting is followed with a stack of open elements on the heap, not by recursion: listener
    // threads have small stacks, and a deep document must fail cleanly rather than overflow them.
    struct OpenElem {
        int iPos;
        int nameLeft;
        int nameLength;
        int iPosLast; // last child linked so far
    };
    std::vector<OpenElem> open;
    open.reserve(16);
    int nameLeft = 0;
    int nameLength = 0;
    // A parent's nEndL serves as the read cursor while its content is parsed: x_ParseStartTag
    // starts there and moves it to the next tag. In "<a><b/></a>" it is 3 after "<a>", 7 after
    // "<b/>", and remains 7 as the offset where the end tag begins.
    int iPosRoot = x_ParseStartTag(iPosParent, nameLeft, nameLength);
    if (iPosRoot <= 0 || x_Pos(iPosRoot).IsEmptyElement())
        return iPosRoot;
    open.push_back({iPosRoot, nameLeft, nameLength, 0});
    while (!open.empty()) {
        OpenElem& top = open.back();
        // Three outcomes: a positive index is a new child, 0 means the open element's end tag was
        // met, and a negative value is an error already recorded.
        int iChild = x_ParseStartTag(top.iPos, nameLeft, nameLength);
        if (iChild < 0)
            return -1;
        if (iChild > 0) {
            // The last linked child is kept on the stack, so adding a sibling does not need a walk
            // along the whole chain.
            if (top.iPosLast != 0)
                x_Pos(top.iPosLast).iElemNext = iChild;
            else
                x_Pos(top.iPos).iElemChild = iChild;
            top.iPosLast = iChild;
            ElemPos& child = x_Pos(iChild);
            if (child.IsEmptyElement()) {
                // An empty element has no content to follow, so the parent's cursor moves past it
                // at once and nothing is pushed.
                x_Pos(top.iPos).nEndL = child.nEndR + 1;
                continue;
            }
            // The stack counts the open elements including the root. An empty element is handled
            // before this test and so does not count towards the depth.
            if (static_cast<int>(open.size()) >= kMaxDepth)
                return x_ParseError(L"Elements nested too deeply in %ls",
                                    Utils::CStringW(m_strDoc.GetBuffer() + nameLeft, nameLength));
            // The push may move the stack's storage and leave top dangling, so the loop has to
            // continue without using it again.
            open.push_back({iChild, nameLeft, nameLength, 0});
            continue;
        }
        // The content of the innermost open element has ended: its end tag follows.
        OpenElem done = top;
        // Worked on as a copy, because the reference to the top entry ends with the pop.
        open.pop_back();
        if (x_ParseEndTag(done.iPos, done.nameLeft, done.nameLength) < 0)
            return -1;
        // The parent's cursor jumps behind the finished child's end tag, where the search for its
        // next sibling starts.
        if (!open.empty())
            x_Pos(open.back().iPos).nEndL = x_Pos(done.iPos).nEndR + 1;
    }
    return iPosRoot;
}

// Finds the next start tag in the parent's content and returns its new position, 0 at an end tag,
// or -1 on an error. The name's offset and length are set only when a start tag is found; the
// caller needs them to check the end tag later.
int CMarkup::x_ParseStartTag(int iPosParent, int& nameLeft, int& nameLength)
{
    const wchar_t* doc = m_strDoc.GetBuffer();
    int iPos = x_GetFreePos();
    if (iPos < 0)
        return x_ParseError(L"Too many elements", nullptr);
    // Elements are separate heap copies in the array, so these references survive its growth.
    ElemPos& pos = x_Pos(iPos);
    ElemPos& parent = x_Pos(iPosParent);
    pos.Clear();
    pos.iElemParent = iPosParent;
    TokenPos token(doc);
    token.nNext = parent.nEndL;
    for (;;) {
        if (!x_FindChar(doc, token.nNext, L'<'))
            return x_ParseError(L"Element tag not found", nullptr);
        pos.nStartL = token.nNext;
        // Kept in step with every '<' found, so that when the content ends the parent's nEndL is
        // the offset of its own end tag.
        parent.nEndL = token.nNext;
        ++token.nNext;
        if (!x_FindToken(token))
            return x_ParseError(L"Abrupt end within tag", nullptr);
        if (token.bIsString)
            return x_ParseError(L"Tag starts with quote", nullptr);
        wchar_t first = doc[token.nL];
        // Comments, CDATA sections, processing instructions and declarations are stepped over here
        // and get no position of their own.
        if (first == L'?' || first == L'!') {
            // Only a node that really starts with "<?" or "<!" can be skipped; "< !" cannot,
            // and the scan must move on or it would never end.
            token.nNext = pos.nStartL;
            int type = x_ParseNode(token);
            if (type == 0 || type == MNT_ELEMENT || token.nNext <= pos.nStartL)
                return x_ParseError(L"Invalid node", nullptr);
            continue;
        }
        // The position was taken before it was known whether a child follows, so it is given back
        // for the next element to use.
        if (first == L'/') {
            x_ReleasePos();
            return 0;
        }
        nameLeft = token.nL;
        nameLength = token.nR - token.nL + 1;
        if (!x_FindChar(doc, token.nNext, L'>'))
            return x_ParseError(L"End of tag not found", nullptr);
        pos.nStartR = token.nNext;
        break;
    }
    // In an empty element nEndL is the '/' and nEndR equals nStartR. For "<b/>" starting at 3,
    // that is nStartR 6, nEndL 5 and nEndR 6.
    if (doc[pos.nStartR - 1] == L'/') {
        pos.nEndL = pos.nStartR - 1;
        pos.nEndR = pos.nStartR;
    } else {
        // The content scan starts right after the start tag.
        pos.nEndL = pos.nStartR + 1;
    }
    return iPos;
}

int CMarkup::x_ParseEndTag(int iPos, int nameLeft, int nameLength)
{
    // The end tag: "/", the name, then anything up to the first unquoted '>'.
    const wchar_t* doc = m_strDoc.GetBuffer();
    ElemPos& pos = x_Pos(iPos);
    TokenPos token(doc);
    // nEndL is the offset of the '<', so the first token read is the '/' and the second is the
    // name, which is why the name is compared when the count is 2.
    token.nNext = pos.nEndL + 1;
    int tokenCount = 0;
    bool closed = false;
    while (x_FindToken(token)) {
        ++tokenCount;
        if (token.bIsString)
            continue;
        if (tokenCount == 2 && !x_MatchName(token, doc + nameLeft, nameLength))
            return x_ParseError(L"End tag does not correspond to %ls", Utils::CStringW(doc + nameLeft, nameLength));
        if (doc[token.nL] == L'>') {
            closed = true;
            break;
        }
    }
    if (!closed || tokenCount < 2)
        return x_ParseError(L"End tag not completed for element %ls", Utils::CStringW(doc + nameLeft, nameLength));
    // The loop stopped on the '>', so the element's range includes its whole end tag.
    pos.nEndR = token.nL;
    return iPos;
}

bool CMarkup::x_MatchName(const TokenPos& token, const wchar_t* name, int nameLength)
{
    // The same rule as TokenPos::Match, for a name that is not terminated.
    int length = token.nR - token.nL + 1;
    if (length > nameLength)
        return false;
    for (int i = 0; i < length; ++i) {
        if (name[i] != token.szDoc[token.nL + i])
            return false;
    }
    if (length == nameLength)
        return true;
    // Names taken from a tag contain no blank, '=' or '/', since those end a token, so '[' is the
    // case that can occur: an element opened as "a[1]" may be closed by "a".
    wchar_t next = name[length];
    return next == L' ' || next == L'=' || next == L'/' || next == L'[';
}

// Classifies the node at token.nNext and moves nNext behind it. Zero means the node is unfinished
// or the text has ended; nNext is then no usable position. For an element nothing is skipped, and
// nNext stays on the '<'.
int CMarkup::x_ParseNode(TokenPos& token) const
{
    const wchar_t* doc = token.szDoc;
    int n = token.nNext;
    if (doc[n] != L'<') {
        // Only classification: text or whitespace up to the next '<'.
        int end = n;
        bool white = true;
        while (doc[end] != 0 && doc[end] != L'<') {
            if (!IsWhitespace(doc[end]))
                white = false;
            ++end;
        }
        if (end == n)
            return 0;
        token.nNext = end;
        return white ? MNT_WHITESPACE : MNT_TEXT;
    }
    if (doc[n + 1] == 0 || doc[n + 2] == 0)
        return 0;
    wchar_t c1 = doc[n + 1];
    wchar_t c2 = doc[n + 2];
    if (c1 == L'?') {
        int end = FindText(doc, n + 2, L"?>");
        if (end < 0)
            return 0;
        token.nNext = end + 2;
        return MNT_PROCESSING_INSTRUCTION;
    }
    if (c1 != L'!')
        return MNT_ELEMENT;
    if (c2 == L'[') {
        int end = FindText(doc, n + 3, L"]]>");
        if (end < 0)
            return 0;
        token.nNext = end + 3;
        return MNT_CDATA_SECTION;
    }
    if (c2 == L'-') {
        int end = FindText(doc, n + 3, L"-->");
        if (end < 0)
            return 0;
        token.nNext = end + 3;
        return MNT_COMMENT;
    }
    // A declaration: brackets of an internal subset nest, the first '>' outside them ends it.
    token.nNext = n + 2;
    // Quoted tokens are passed over, so a '>' or bracket inside a literal has no effect. In
    // "<!DOCTYPE a [<!ENTITY b "c">]>" the first '>' is met at depth 1 and ignored, and the
    // second, at depth 0, ends the node.
    int depth = 0;
    while (x_FindToken(token)) {
        if (token.bIsString)
            continue;
        if (doc[token.nL] == L'>' && depth <= 0) {
            token.nNext = token.nL + 1;
            return MNT_DOCUMENT_TYPE;
        }
        // A bracket does not end a token and may sit anywhere in one, as in "a[", so each
        // character is looked at.
        for (int i = token.nL; i <= token.nR; ++i) {
            if (doc[i] == L'[')
                ++depth;
            else if (doc[i] == L']')
                --depth;
        }
    }
    return 0;
}

// On a miss the index is left on the terminator, from where further scans also end at once instead
// of running past the text.
bool CMarkup::x_FindChar(const wchar_t* text, int& index, wchar_t ch)
{
    while (text[index] != 0 && text[index] != ch)
        ++index;
    return text[index] != 0;
}

bool CMarkup::x_FindAny(const wchar_t* text, int& index)
{
    while (text[index] != 0 && IsWhitespace(text[index]))
        ++index;
    return text[index] != 0;
}

// Sets nL and nR as inclusive bounds and nNext as the place to go on. A quoted token excludes its
// quotes: in t="ab" the value is 3 to 4 and nNext is 6. An empty value has nR = nL - 1.
bool CMarkup::x_FindToken(TokenPos& token)
{
    const wchar_t* doc = token.szDoc;
    int n = token.nNext;
    token.bIsString = false;
    if (!x_FindAny(doc, n)) {
        token.nL = n;
        token.nR = n;
        token.nNext = n;
        return false;
    }
    wchar_t c = doc[n];
    if (c == L'"' || c == L'\'') {
        token.bIsString = true;
        token.nL = n + 1;
        int end = n + 1;
        if (x_FindChar(doc, end, c)) {
            token.nR = end - 1;
            token.nNext = end + 1;
        } else {
            // An unclosed quote takes the rest of the document as its token, so callers that work
            // inside one tag compare the bounds with that tag's end.
            token.nR = end - 1;
            token.nNext = end;
        }
        return true;
    }
    token.nL = n;
    if (IsTokenDelimiter(c)) {
        token.nR = n;
        token.nNext = n + 1;
        return true;
    }
    // The first character is not a delimiter, so the token holds at least one character and loops
    // over tokens make progress. A quote in the middle does not end it.
    while (doc[n] != 0 && !IsTokenDelimiter(doc[n]))
        ++n;
    token.nR = n - 1;
    token.nNext = n;
    return true;
}

Utils::CStringW CMarkup::x_GetToken(const TokenPos& token) const
{
    int right = token.nR;
    int length = m_strDoc.GetLength();
    if (right >= length)
        right = length - 1;
    if (right < token.nL || token.nL < 0)
        return Utils::CStringW();
    return Utils::CStringW(m_strDoc.GetBuffer() + token.nL, right - token.nL + 1);
}

// The error text is used as a format only when a name comes with it. The position most recently
// taken is released, and -1 is returned so that callers can pass it straight on.
int CMarkup::x_ParseError(const wchar_t* error, const wchar_t* name)
{
    if (name != nullptr)
        m_strError.Format(error, name);
    else
        m_strError = error;
    x_ReleasePos();
    return -1;
}

// ---------------------------------------------------------------------------------------------
// Positions

void CMarkup::x_GrowPos(int index) const { m_aPos.resize(static_cast<size_t>(index) + 1); }

int CMarkup::x_GetFreePos()
{
    // The unsigned comparison also refuses a negative counter. Index 0 belongs to the document, so
    // the largest index handed out is kMaxElements - 1.
    if (static_cast<unsigned int>(m_iPosFree) >= static_cast<unsigned int>(kMaxElements))
        return -1;
    return m_iPosFree++;
}

int CMarkup::x_ReleasePos()
{
    // Gives back the latest position only, as the counter is simply stepped back. It does not go
    // below 1, which protects the document's own entry.
    if (m_iPosFree > 1)
        --m_iPosFree;
    return 0;
}

void CMarkup::x_SetPos(int iPosParent, int iPos, int iPosChild)
{
    m_iPosParent = iPosParent;
    m_iPos = iPos;
    m_iPosChild = iPosChild;
    // Node type 1 means the cursor stands on an element; IntoElem and the attribute methods test
    // it.
    m_nNodeType = iPos != 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Navigation

int CMarkup::x_FindElem(int iPosParent, int iPos, const wchar_t* name) const
{
    // The search begins behind iPos, or with the parent's first child when iPos is 0, so repeated
    // calls visit the siblings in order. Without a name the next sibling matches.
    int i = iPos != 0 ? x_Pos(iPos).iElemNext : x_Pos(iPosParent).iElemChild;
    if (name == nullptr || name[0] == 0)
        return i;
    const wchar_t* doc = m_strDoc.GetBuffer();
    while (i != 0) {
        const ElemPos& pos = x_Pos(i);
        TokenPos token(doc);
        // Positions store no names, so each candidate's name is read from the document again.
        token.nNext = pos.nStartL + 1;
        if (x_FindToken(token) && !token.bIsString && token.Match(name))
            return i;
        i = pos.iElemNext;
    }
    return 0;
}

bool CMarkup::FindElem(const wchar_t* name)
{
    Utils::CSyncAutoLock guard(m_posLock);
    if (m_aPos.empty())
        return false;
    int iPos = x_FindElem(m_iPosParent, m_iPos, name);
    // A miss leaves the cursor where it was. Elements before the cursor are not searched, so
    // looking for an earlier sibling requires resetting the position first.
    if (iPos == 0)
        return false;
    x_SetPos(x_Pos(iPos).iElemParent, iPos, 0);
    return true;
}

bool CMarkup::FindChildElem(const wchar_t* name)
{
    Utils::CSyncAutoLock guard(m_posLock);
    // With no current element the first one is taken, and it stays current even if the child is
    // not found. FindElem takes m_posLock again under the lock held here, so the lock must be
    // recursive.
    if (m_iPos == 0)
        FindElem(nullptr);
    if (m_iPos == 0)
        return false;
    int iPosChild = x_FindElem(m_iPos, m_iPosChild, name);
    if (iPosChild == 0)
        return false;
    x_SetPos(m_iPosParent, m_iPos, iPosChild);
    return true;
}

bool CMarkup::IntoElem()
{
    if (m_iPos == 0 || m_nNodeType != 1)
        return false;
    // The selected child becomes the current element. If none was selected the current index is 0,
    // so the next FindElem starts with the first child.
    x_SetPos(m_iPos, m_iPosChild, 0);
    return true;
}

bool CMarkup::OutOfElem()
{
    if (m_iPosParent == 0)
        return false;
    // The element just left becomes the selected child, so a following FindChildElem continues
    // behind it rather than from the first child.
    x_SetPos(x_Pos(m_iPosParent).iElemParent, m_iPosParent, m_iPos);
    return true;
}

Utils::CStringW CMarkup::x_GetTagName(int iPos) const
{
    if (iPos == 0)
        return Utils::CStringW();
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = x_Pos(iPos).nStartL + 1;
    if (!x_FindToken(token) || token.bIsString)
        return Utils::CStringW();
    return x_GetToken(token);
}

// ---------------------------------------------------------------------------------------------
// Reading

Utils::CStringW CMarkup::x_GetData(int iPos) const
{
    Utils::CSyncAutoLock guard(m_posLock);
    if (iPos == 0)
        return Utils::CStringW();
    const ElemPos& pos = x_Pos(iPos);
    // Text is returned only for elements without child elements; text mixed with children yields
    // an empty string.
    if (pos.iElemChild != 0 || pos.IsEmptyElement())
        return Utils::CStringW();
    const wchar_t* doc = m_strDoc.GetBuffer();
    int n = pos.nStartR + 1;
    x_FindAny(doc, n);
    // The shortest complete section, "<![CDATA[" plus "]]>", has 12 characters, so its last one is
    // at n + 11 and must lie before the end tag. Its content is returned raw, without unescaping,
    // and blanks before the section are dropped.
    if (doc[n] == L'<' && n + 11 < pos.nEndL && Support::wcsncmp(doc + n, L"<![CDATA[", 9) == 0) {
        int start = n + 9;
        int end = FindText(doc, start, L"]]>");
        if (end >= 0 && end < pos.nEndL)
            return Utils::CStringW(doc + start, end - start);
    }
    // Ordinary text keeps its surrounding blanks: "<a> 1 </a>" gives " 1 ".
    return x_TextFromDoc(pos.nStartR + 1, pos.nEndL - 1);
}

Utils::CStringW CMarkup::x_TextFromDoc(int nLeft, int nRight) const
{
    int length = m_strDoc.GetLength();
    if (nRight >= length)
        nRight = length - 1;
    if (nLeft < 0)
        nLeft = 0;
    return Unescape(m_strDoc.GetBuffer(), nLeft, nRight);
}

// Tokens are counted from the tag name as 0. In <a x="1"> the name x is token 1, '=' is 2 and the
// value is 3, so a quoted token two places after the name is the answer. On success token holds
// the value, or the first attribute's name when no name was asked for.
bool CMarkup::x_FindAttrib(TokenPos& token, const wchar_t* name, int nLimit) const
{
    const wchar_t* doc = token.szDoc;
    int tokenCount = 0;
    int attribToken = -1;
    while (x_FindToken(token)) {
        // Stay inside the start tag: an unclosed quote must not reach into the content.
        if (token.nL > nLimit || token.nR >= nLimit)
            return false;
        int index = tokenCount++;
        if (token.bIsString) {
            if (attribToken >= 0 && index == attribToken + 2)
                return true;
            continue;
        }
        wchar_t c = doc[token.nL];
        if (c == L'/' || c == L'>' || c == L'?')
            return false;
        if (c == L'=')
            continue;
        if (index > 0 && attribToken < 0) {
            if (name == nullptr || name[0] == 0)
                return true;
            if (token.Match(name))
                attribToken = index;
        }
    }
    return false;
}

Utils::CStringW CMarkup::x_GetAttrib(int iPos, const wchar_t* name) const
{
    Utils::CSyncAutoLock guard(m_posLock);
    // A missing attribute, an empty one and a cursor that is not on an element all give an empty
    // string, so callers cannot tell them apart by the result.
    if (iPos == 0 || m_nNodeType != 1 || name == nullptr)
        return Utils::CStringW();
    const ElemPos& pos = x_Pos(iPos);
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = pos.nStartL + 1;
    if (!x_FindAttrib(token, name, pos.nStartR))
        return Utils::CStringW();
    return x_TextFromDoc(token.nL, token.nR);
}

Utils::CStringW CMarkup::GetAttribName(int index) const
{
    Utils::CSyncAutoLock guard(m_posLock);
    if (m_iPos == 0 || m_nNodeType != 1 || index < 0)
        return Utils::CStringW();
    const ElemPos& pos = x_Pos(m_iPos);
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = pos.nStartL + 1;
    const wchar_t* doc = token.szDoc;
    int tokenCount = 0;
    int names = 0;
    bool afterEquals = false;
    while (x_FindToken(token)) {
        // The same bounds as the lookup by name: never past the start tag.
        if (token.nL > pos.nStartR || token.nR >= pos.nStartR)
            return Utils::CStringW();
        // The first token is the tag's own name and must not be counted, so index 0 is the first
        // attribute. In <a x=1 y="2"> index 0 gives x, index 1 gives y and index 2 an empty
        // string.
        bool tagName = tokenCount++ == 0;
        if (token.bIsString) {
            afterEquals = false;
            continue;
        }
        wchar_t c = doc[token.nL];
        if (c == L'/' || c == L'>' || c == L'?')
            return Utils::CStringW();
        if (c == L'=') {
            afterEquals = true;
            continue;
        }
        // An unquoted value is not a name.
        if (tagName || afterEquals) {
            afterEquals = false;
            continue;
        }
        if (names++ == index)
            return x_GetToken(token);
    }
    return Utils::CStringW();
}

// Gives the names GetAttribName would list with the values a lookup by name would return, but
// reads the tag once instead of once per attribute.
std::vector<CMarkup::SAttrib> CMarkup::GetAttribs() const
{
    Utils::CSyncAutoLock guard(m_posLock);
    std::vector<SAttrib> result;
    if (m_iPos == 0 || m_nNodeType != 1)
        return result;
    const ElemPos& pos = x_Pos(m_iPos);
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = pos.nStartL + 1;
    const wchar_t* doc = token.szDoc;
    // The start tag's tokens as far as both lookups walk them.
    std::vector<TokenPos> tokens;
    while (x_FindToken(token)) {
        if (token.nL > pos.nStartR || token.nR >= pos.nStartR)
            break;
        const wchar_t c = doc[token.nL];
        if (!token.bIsString && (c == L'/' || c == L'>' || c == L'?'))
            break;
        tokens.push_back(token);
    }
    // These views point into m_strDoc and hold only while the document stays unchanged, which is
    // why the lock is kept until the end.
    const auto text = [&](const TokenPos& t) {
        return std::wstring_view(doc + t.nL, static_cast<size_t>(t.nR - t.nL + 1));
    };
    // The lookup by name takes the first unquoted token after the tag name that matches, an
    // unquoted value too, and its value only when a quoted token stands two places on.
    std::unordered_map<std::wstring_view, size_t> first;
    // The map keeps the first token of each spelling, as emplace does not replace an entry. With
    // <a x="1" x="2"> both results therefore carry the value 1, the same as a lookup by name.
    for (size_t i = 1; i < tokens.size(); ++i)
        if (!tokens[i].bIsString && doc[tokens[i].nL] != L'=')
            first.emplace(text(tokens[i]), i);
    bool afterEquals = false;
    for (size_t i = 0; i < tokens.size(); ++i) {
        const TokenPos& t = tokens[i];
        if (t.bIsString) {
            afterEquals = false;
            continue;
        }
        if (doc[t.nL] == L'=') {
            afterEquals = true;
            continue;
        }
        if (i == 0 || afterEquals) {
            afterEquals = false;
            continue;
        }
        const std::wstring_view name = text(t);
        // The name is certain to be in the map: the tokens that reach this point passed the same
        // tests as those entered above.
        size_t match = first.at(name);
        // TokenPos::Match also takes a token equal to the name's part before a '['.
        for (size_t bracket = name.find(L'['); bracket != std::wstring_view::npos;
             bracket = name.find(L'[', bracket + 1)) {
            const auto shorter = first.find(name.substr(0, bracket));
            if (shorter != first.end() && shorter->second < match)
                match = shorter->second;
        }
        SAttrib attrib;
        attrib.name = Utils::CStringW(doc + t.nL, static_cast<int>(name.size()));
        if (match + 2 < tokens.size() && tokens[match + 2].bIsString)
            attrib.value = x_TextFromDoc(tokens[match + 2].nL, tokens[match + 2].nR);
        result.push_back(std::move(attrib));
    }
    return result;
}

int CMarkup::GetDataAsInt() const
{
    Utils::CStringW text = GetData();
    // An absent or empty text gives -1, which is indistinguishable from a stored "-1".
    return text.IsEmpty() ? -1 : Support::_wtoi(text);
}

long CMarkup::GetDataAsLong() const
{
    Utils::CStringW text = GetData();
    return text.IsEmpty() ? -1 : Support::_wtol(text);
}

unsigned int CMarkup::GetDataAsUnsignedInt() const
{
    Utils::CStringW text = GetData();
    // The unsigned getters use 0, not -1, for an empty text, since -1 would turn into the largest
    // value.
    return text.IsEmpty() ? 0u : static_cast<unsigned int>(Support::_wtoi(text));
}

unsigned long CMarkup::GetDataAsUnsignedLong() const
{
    Utils::CStringW text = GetData();
    return text.IsEmpty() ? 0ul : static_cast<unsigned long>(Support::_wtol(text));
}

unsigned char CMarkup::GetDataAsUnsignedChar() const
{
    Utils::CStringW text = GetData();
    // Only the low byte is kept, so "300" gives 44.
    return text.IsEmpty() ? 0 : static_cast<unsigned char>(Support::_wtol(text) & 0xFF);
}

float CMarkup::GetDataAsFloat() const
{
    Utils::CStringW text = GetData();
    return text.IsEmpty() ? 0.0f : static_cast<float>(Support::_wtof(text));
}

bool CMarkup::GetDataAsBool() const
{
    // Compared exactly with what AddElem writes for a bool; "1", "TRUE" and " true " all count as
    // false.
    return GetData() == L"true";
}

int CMarkup::GetAttribAsInt(const wchar_t* name) const
{
    Utils::CStringW text = GetAttrib(name);
    // Follows the element getters: -1 stands for a missing or empty attribute here, and 0 in the
    // unsigned forms.
    return text.IsEmpty() ? -1 : Support::_wtoi(text);
}

long CMarkup::GetAttribAsLong(const wchar_t* name) const
{
    Utils::CStringW text = GetAttrib(name);
    return text.IsEmpty() ? -1 : Support::_wtol(text);
}

unsigned int CMarkup::GetAttribAsUnsignedInt(const wchar_t* name) const
{
    Utils::CStringW text = GetAttrib(name);
    return text.IsEmpty() ? 0u : static_cast<unsigned int>(Support::_wtoi(text));
}

unsigned long CMarkup::GetAttribAsUnsignedLong(const wchar_t* name) const
{
    Utils::CStringW text = GetAttrib(name);
    return text.IsEmpty() ? 0ul : static_cast<unsigned long>(Support::_wtol(text));
}

bool CMarkup::GetAttribAsBool(const wchar_t* name) const
{
    return GetAttrib(name) == L"true";
}

// ---------------------------------------------------------------------------------------------
// Escaping

Utils::CStringW CMarkup::x_TextToDoc(const wchar_t* text, bool attribute)
{
    Utils::CStringW result;
    std::vector<wchar_t> out;
    AppendEscaped(out, text, attribute);
    if (!out.empty())
        result.Copy(out.data(), static_cast<int>(out.size()));
    return result;
}

Utils::CStringW CMarkup::EscapeText(const wchar_t* text, bool attribute)
{
    return x_TextToDoc(text, attribute);
}

Utils::CStringW CMarkup::UnescapeText(const wchar_t* text)
{
    // The right bound is inclusive; an empty text gives -1, which Unescape takes as an empty
    // range.
    return Unescape(text, 0, static_cast<int>(Support::wcslen(text)) - 1);
}

// ---------------------------------------------------------------------------------------------
// Writing

bool CMarkup::x_DocChange(int nLeft, int nReplace, const wchar_t* text, int nTextLength)
{
    int length = m_strDoc.GetLength();
    // The range to replace is first clamped to the document. Only the string is changed here; the
    // caller must correct the positions afterwards, and text must not point into m_strDoc, whose
    // content moves.
    if (nLeft < 0)
        nLeft = 0;
    if (nLeft > length)
        nLeft = length;
    if (nReplace < 0)
        nReplace = 0;
    if (nReplace > length - nLeft)
        nReplace = length - nLeft;
    if (nTextLength < 0)
        nTextLength = 0;
    // Computed in 64 bits so that the sum cannot overflow, and tested before anything is modified,
    // so this refusal leaves the document intact.
    long long newLength = static_cast<long long>(length) - nReplace + nTextLength;
    if (newLength > kMaxDocLength)
        return false;
    int newLen = static_cast<int>(newLength);
    if (newLen + 1 > m_strDoc.GetCapacity()) {
        // Double the room, so that writing a document front to back stays linear and a large
        // document is moved only a few times.
        int wanted = length * 2;
        if (wanted < newLen)
            wanted = newLen;
        if (wanted > kMaxDocLength)
            wanted = kMaxDocLength;
        if (m_strDoc.GetBuffer(wanted) == nullptr || m_strDoc.GetCapacity() < newLen + 1)
            return false;
    }
    // Fetched again after the growth, which may have moved the text.
    wchar_t* buffer = m_strDoc.GetBuffer();
    int tail = length - nLeft - nReplace;
    // The tail moves before the new text is written, otherwise a longer text would overwrite it.
    // Replacing the b of "abcd" with "XY" moves "cd" from 2 to 3 and gives "aXYcd". Source and
    // target may overlap, hence memmove.
    if (tail > 0 && nTextLength != nReplace)
        std::memmove(buffer + nLeft + nTextLength, buffer + nLeft + nReplace, static_cast<size_t>(tail) * sizeof(wchar_t));
    if (nTextLength > 0)
        std::memcpy(buffer + nLeft, text, static_cast<size_t>(nTextLength) * sizeof(wchar_t));
    if (newLen > 0)
        m_strDoc.ReleaseBuffer(newLen);
    else
        m_strDoc.Empty();
    return true;
}

// Repairs the positions after a splice inside or in front of element iPos. Its descendants, its
// later siblings and those of its ancestors move as a whole; an ancestor starts before the splice,
// so only its end moves. The offsets of iPos itself are left to the caller.
void CMarkup::x_Adjust(int iPos, int nShift)
{
    if (nShift == 0)
        return;
    // Shifts every element below root, in document order, without recursion.
    auto shiftDescendants = [this, nShift](int root) {
        int i = x_Pos(root).iElemChild;
        while (i != 0) {
            ElemPos& pos = x_Pos(i);
            pos.AdjustStart(nShift);
            pos.AdjustEnd(nShift);
            if (pos.iElemChild != 0) {
                i = pos.iElemChild;
                continue;
            }
            // After a leaf, climb until some ancestor has a next sibling; arriving back at root
            // means the subtree is done.
            while (i != root && x_Pos(i).iElemNext == 0)
                i = x_Pos(i).iElemParent;
            if (i == root)
                break;
            i = x_Pos(i).iElemNext;
        }
    };
    shiftDescendants(iPos);
    int i = iPos;
    while (i != 0) {
        for (int sibling = x_Pos(i).iElemNext; sibling != 0; sibling = x_Pos(sibling).iElemNext) {
            ElemPos& pos = x_Pos(sibling);
            pos.AdjustStart(nShift);
            pos.AdjustEnd(nShift);
            shiftDescendants(sibling);
        }
        int parent = x_Pos(i).iElemParent;
        // For the root element the parent is position 0, so the document's own end is shifted too
        // before the loop stops.
        x_Pos(parent).AdjustEnd(nShift);
        i = parent;
    }
}

// Returns the offset for a new element and sets iPosRel to the sibling it is linked behind, 0 when
// it becomes the first child. With a current element the place is right behind it, otherwise after
// the parent's last child.
int CMarkup::x_LocateNew(int iPosParent, int& iPosRel) const
{
    const wchar_t* doc = m_strDoc.GetBuffer();
    const ElemPos& parent = x_Pos(iPosParent);
    bool emptyParent = iPosParent != 0 && parent.IsEmptyElement();
    int insertAt;
    iPosRel = 0;
    if (m_iPos != 0) {
        insertAt = x_Pos(m_iPos).nEndR + 1;
        iPosRel = m_iPos;
    } else if (iPosParent == 0) {
        insertAt = m_strDoc.GetLength();
    } else if (emptyParent) {
        insertAt = parent.nStartR;
    } else {
        insertAt = parent.nEndL;
        for (int child = parent.iElemChild; child != 0; child = x_Pos(child).iElemNext)
            iPosRel = child;
    }
    // Blanks are stepped over when a tag or the end follows, so a new element starts after the
    // line end written behind the previous one. If text follows, the place stays where it was.
    if (!emptyParent) {
        int n = insertAt;
        x_FindAny(doc, n);
        if (doc[n] == 0 || doc[n] == L'<')
            insertAt = n;
    }
    return insertAt;
}

bool CMarkup::x_AddElem(const wchar_t* name, const wchar_t* value)
{
    if (name == nullptr || name[0] == 0)
        return false;
    Utils::CSyncAutoLock guard(m_posLock);
    // Once the root exists, IntoElem must be called before more elements are added; adding at
    // document level is then refused.
    if (m_iPosParent == 0) {
        // A document holds one root element.
        if (IsWellFormed())
            return false;
        x_Pos(0).nEndL = m_strDoc.GetLength();
    }
    int iPosParent = m_iPosParent;
    int iPosBefore = 0;
    int insertAt = x_LocateNew(iPosParent, iPosBefore);

    bool emptyParent = false;
    bool bareParent = false;
    Utils::CStringW parentName;
    int parentStartR = 0;
    if (iPosParent != 0) {
        const ElemPos& parent = x_Pos(iPosParent);
        emptyParent = parent.IsEmptyElement();
        // A parent such as "<p></p>", with nothing between its tags, gets a line end in front of
        // its first child.
        bareParent = !emptyParent && parent.nEndL == parent.nStartR + 1;
        parentStartR = parent.nStartR;
        if (emptyParent)
            parentName = x_GetTagName(iPosParent);
    }
    // The two extra places are the same in both cases. "<p/>" has its '>' at 3 and becomes
    // "<p>\r\n", while in "<p></p>" the content starts at 3 and receives "\r\n"; either way the
    // child starts at 5.
    int start = (emptyParent || bareParent) ? insertAt + 2 : insertAt;

    // The inserted text: what goes in front of the element, the element, what follows it.
    std::vector<wchar_t> insert;
    // Room for both tags, the value with a tenth more for escapes, and the line ends, at once.
    const size_t valueLength = value != nullptr ? Support::wcslen(value) : 0;
    insert.reserve(2 * Support::wcslen(name) + valueLength + valueLength / 10 + static_cast<size_t>(parentName.GetLength()) + 16);
    int changeAt = insertAt;
    int replaced = 0;
    if (emptyParent) {
        // «<p/>» becomes «<p>\r\n» + element + «</p>»: the '/' is replaced, the '>' stays.
        Append(insert, L">\r\n", 3);
        changeAt = parentStartR - 1;
        replaced = 1;
    } else if (bareParent) {
        Append(insert, L"\r\n", 2);
        changeAt = parentStartR + 1;
    }
    int nameLength = static_cast<int>(Support::wcslen(name));
    // The offsets are worked out for the finished text before it is inserted. For name b, value x
    // and start 5, "<b>x</b>" gives nStartR 7, nEndL 9 and nEndR 12.
    ElemPos created;
    created.nStartL = start;
    insert.push_back(L'<');
    Append(insert, name, static_cast<size_t>(nameLength));
    if (value != nullptr && value[0] != 0) {
        insert.push_back(L'>');
        int escapedLength = static_cast<int>(AppendEscaped(insert, value, false));
        Append(insert, L"</", 2);
        Append(insert, name, static_cast<size_t>(nameLength));
        Append(insert, L">\r\n", 3);
        created.nStartR = start + nameLength + 1;
        created.nEndL = created.nStartR + escapedLength + 1;
        created.nEndR = created.nEndL + nameLength + 2;
    } else {
        // An empty value is written like a null one. With name b and start 5 this gives nStartR 8,
        // nEndL 7 and nEndR 8.
        Append(insert, L"/>\r\n", 4);
        created.nStartR = start + nameLength + 2;
        created.nEndL = created.nStartR - 1;
        created.nEndR = created.nEndL + 1;
    }
    if (emptyParent) {
        Append(insert, L"</", 2);
        Append(insert, parentName.GetBuffer(), static_cast<size_t>(parentName.GetLength()));
    }
    int insertLength = static_cast<int>(insert.size());
    // Room for a position is checked before the text is changed, so a refusal does not leave an
    // element in the document that has no position; x_GetFreePos below then succeeds.
    if (m_iPosFree >= kMaxElements || !x_DocChange(changeAt, replaced, insert.data(), insertLength))
        return false;

    if (emptyParent) {
        // Prepares the parent for the shift made by x_Adjust. When "<p/>" receives "<b/>", 12
        // characters replace 1, a shift of 11: nStartR goes from 3 to 2, and nEndL from 2 to 0 and
        // then to 11, the start of "</p>".
        ElemPos& parent = x_Pos(iPosParent);
        parent.nStartR -= 1;
        parent.nEndL -= parentName.GetLength() + 1;
    }
    int iPos = x_GetFreePos();
    ElemPos& pos = x_Pos(iPos);
    pos = created;
    pos.iElemParent = iPosParent;
    pos.iElemChild = 0;
    if (iPosBefore != 0) {
        pos.iElemNext = x_Pos(iPosBefore).iElemNext;
        x_Pos(iPosBefore).iElemNext = iPos;
    } else {
        pos.iElemNext = x_Pos(iPosParent).iElemChild;
        x_Pos(iPosParent).iElemChild = iPos;
    }
    // Called after linking, because x_Adjust finds the later siblings and ancestors through the
    // new element's links. The new offsets already refer to the changed text and are not shifted.
    x_Adjust(iPos, insertLength - replaced);
    // The new element becomes current, so attributes added next go to it and the next AddElem
    // places a sibling behind it.
    x_SetPos(iPosParent, iPos, 0);
    return true;
}

bool CMarkup::x_SetAttrib(int iPos, const wchar_t* name, const wchar_t* value)
{
    // Works only on an element under the cursor. A null value is refused, while an empty one is
    // written as an empty attribute.
    if (iPos == 0 || m_nNodeType != 1 || name == nullptr || name[0] == 0 || value == nullptr)
        return false;
    Utils::CSyncAutoLock guard(m_posLock);
    ElemPos& pos = x_Pos(iPos);
    TokenPos token(m_strDoc.GetBuffer());
    token.nNext = pos.nStartL + 1;
    std::vector<wchar_t> insert;
    const size_t valueLength = Support::wcslen(value);
    insert.reserve(Support::wcslen(name) + valueLength + valueLength / 10 + 16);
    int changeAt;
    int replaced = 0;
    // An existing value is replaced between its quotes, which stay as they are. Otherwise a new
    // attribute goes at the end of the start tag.
    if (x_FindAttrib(token, name, pos.nStartR)) {
        AppendEscaped(insert, value, true);
        changeAt = token.nL;
        replaced = token.nR - token.nL + 1;
    } else {
        insert.push_back(L' ');
        Append(insert, name);
        Append(insert, L"=\"", 2);
        AppendEscaped(insert, value, true);
        insert.push_back(L'"');
        // Inserted before the '/' of an empty element or else before the '>'. Adding t="1" to
        // "<b/>" inserts 6 characters at 2 and gives <b t="1"/>, with nStartR moving from 3 to 9.
        changeAt = pos.IsEmptyElement() ? pos.nStartR - 1 : pos.nStartR;
    }
    int insertLength = static_cast<int>(insert.size());
    if (!x_DocChange(changeAt, replaced, insert.data(), insertLength))
        return false;
    int shift = insertLength - replaced;
    // The element's own start offset stays, while the rest of its offsets lie behind the change.
    // They are moved here because x_Adjust leaves this element out. The token still refers to the
    // text before the splice and must not be used from here on.
    pos.nStartR += shift;
    pos.AdjustEnd(shift);
    x_Adjust(iPos, shift);
    return true;
}

namespace {

// The format must suit T, as nothing checks it here. The buffer holds the longest case, the
// largest float with %f: a sign, 39 digits, the point and 6 decimals make 47 characters plus the
// terminator.
template <class T>
Utils::CStringW FormatNumber(const wchar_t* format, T value)
{
    wchar_t buffer[50];
    buffer[0] = 0;
    Support::swprintf(buffer, 50, format, value);
    return Utils::CStringW(buffer);
}

} // namespace

bool CMarkup::AddElem(const wchar_t* name, const wchar_t* value)
{
    return x_AddElem(name, value);
}

bool CMarkup::AddElem(const wchar_t* name, const Utils::CStringW& value)
{
    return x_AddElem(name, value.GetBuffer());
}

bool CMarkup::AddElem(const wchar_t* name, int value)
{
    return x_AddElem(name, FormatNumber(L"%d", value));
}

bool CMarkup::AddElem(const wchar_t* name, unsigned int value)
{
    return x_AddElem(name, FormatNumber(L"%u", value));
}

bool CMarkup::AddElem(const wchar_t* name, unsigned long value)
{
    // Widened because long differs in size between platforms; with the cast one format fits both
    // sizes.
    return x_AddElem(name, FormatNumber(L"%llu", static_cast<unsigned long long>(value)));
}

bool CMarkup::AddElem(const wchar_t* name, long value)
{
    return x_AddElem(name, FormatNumber(L"%lld", static_cast<long long>(value)));
}

bool CMarkup::AddElem(const wchar_t* name, float value)
{
    // Six decimals are written, so 0.5 becomes 0.500000 and values much smaller than a millionth
    // become 0.000000.
    return x_AddElem(name, FormatNumber(L"%f", static_cast<double>(value)));
}

bool CMarkup::AddElem(const wchar_t* name, bool value)
{
    return x_AddElem(name, value ? L"true" : L"false");
}

// Acts on the current element, not on the selected child, and replaces the value if the attribute
// already exists, exactly as SetAttrib does.
bool CMarkup::AddAttrib(const wchar_t* name, const wchar_t* value)
{
    return x_SetAttrib(m_iPos, name, value);
}

bool CMarkup::AddAttrib(const wchar_t* name, const Utils::CStringW& value)
{
    return x_SetAttrib(m_iPos, name, value.GetBuffer());
}

bool CMarkup::AddAttrib(const wchar_t* name, int value)
{
    return x_SetAttrib(m_iPos, name, FormatNumber(L"%d", value));
}

bool CMarkup::AddAttrib(const wchar_t* name, unsigned int value)
{
    return x_SetAttrib(m_iPos, name, FormatNumber(L"%u", value));
}

bool CMarkup::AddAttrib(const wchar_t* name, unsigned long value)
{
    return x_SetAttrib(m_iPos, name, FormatNumber(L"%llu", static_cast<unsigned long long>(value)));
}

bool CMarkup::AddAttrib(const wchar_t* name, long value)
{
    return x_SetAttrib(m_iPos, name, FormatNumber(L"%lld", static_cast<long long>(value)));
}

bool CMarkup::AddAttrib(const wchar_t* name, bool value)
{
    return x_SetAttrib(m_iPos, name, value ? L"true" : L"false");
}

bool CMarkup::SetAttrib(const wchar_t* name, const wchar_t* value)
{
    return x_SetAttrib(m_iPos, name, value);
}

bool CMarkup::SetAttrib(const wchar_t* name, const Utils::CStringW& value)
{
    return x_SetAttrib(m_iPos, name, value.GetBuffer());
}

bool CMarkup::SetAttrib(const wchar_t* name, int value)
{
    return x_SetAttrib(m_iPos, name, FormatNumber(L"%d", value));
}

} // namespace XML
