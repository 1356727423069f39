#pragma once
// The one XML reader and writer of the core. The document is kept as one wide string with an
// array of element positions beside it; a cursor of (parent, element, child) drives every call.

#include <deque>
#include <vector>

#include "core/Array.h"
#include "core/StringW.h"
#include "core/SyncLock.h"

namespace XML {

class CMarkup {
public:
    // Character indexes of one element in the document and its links in the position array.
    struct ElemPos {
        int nStartL;      // '<' of the start tag
        int nStartR;      // '>' of the start tag
        int nEndL;        // '<' of the end tag; the '/' for an empty element
        int nEndR;        // '>' of the end tag; the start tag's '>' for an empty element
        int iElemParent;  // 0 for the root element
        int iElemChild;   // first child, 0 when none
        int iElemNext;    // next sibling, 0 when none

        ElemPos() { Clear(); }
        void Clear();
        bool IsEmptyElement() const { return nStartR == nEndL + 1; }
        void AdjustStart(int n) { nStartL += n; nStartR += n; }
        void AdjustEnd(int n) { nEndL += n; nEndR += n; }
    };

    // The scanner's state over the document text.
    struct TokenPos {
        int nL;             // first character (inside the quotes for a quoted token)
        int nR;             // last character; below nL for an empty quoted token
        int nNext;          // where the next scan starts
        const wchar_t* szDoc;
        bool bIsString;     // the token was quoted

        explicit TokenPos(const wchar_t* doc) { Clear(); szDoc = doc; }
        void Clear() { nL = 0; nR = -1; nNext = 0; bIsString = false; }
        // The token equals name, which may go on with ' ', '=', '/' or '['.
        bool Match(const wchar_t* name) const;
    };

    // What x_ParseNode finds at an index.
    enum etNodeType {
        MNT_ELEMENT = 1,
        MNT_TEXT = 2,
        MNT_WHITESPACE = 4,
        MNT_CDATA_SECTION = 8,
        MNT_PROCESSING_INSTRUCTION = 16,
        MNT_COMMENT = 32,
        MNT_DOCUMENT_TYPE = 64,
    };

    // Outside input is bounded: deeper nesting or a longer text is refused with an error text.
    static constexpr int kMaxDepth = 256;
    static constexpr int kMaxDocLength = 8 * 1024 * 1024;
    static constexpr int kMaxElements = 1024 * 1024;

    CMarkup();
    CMarkup(const CMarkup& other);
    CMarkup& operator=(const CMarkup& other);
    virtual ~CMarkup();

    // Document.
    bool SetDoc(const wchar_t* text);
    bool SetDoc(const char* utf8);
    bool SetDoc(const Utils::CStringW& text) { return SetDoc(text.GetBuffer()); }
    // The bytes of a whole file or answer, read only when well-formed in the encoding they declare:
    // the transport's charset when given, else the XML declaration's, else UTF-8 (a UTF-8 byte order
    // mark is skipped). False, with an error text and no document, when that encoding is not UTF-8,
    // ISO-8859-1 or US-ASCII, a byte sequence is not of it, a character is NUL, the markup does not
    // parse, or anything but white space, comments, processing instructions and a document type
    // stands around the root element.
    bool SetDocStrict(const char* bytes, size_t length, const char* charset = nullptr);
    Utils::CStringW GetDoc() const { return m_strDoc; }
    bool IsWellFormed();
    Utils::CStringW GetError() const { return m_strError; }

    // Navigation.
    void ResetPos() { x_SetPos(0, 0, 0); }
    void ResetMainPos() { x_SetPos(m_iPosParent, 0, 0); }
    bool FindElem(const wchar_t* name = nullptr);
    bool FindChildElem(const wchar_t* name = nullptr);
    bool IntoElem();
    bool OutOfElem();
    Utils::CStringW GetTagName() const { return x_GetTagName(m_iPos); }

    // Reading.
    Utils::CStringW GetData() const { return x_GetData(m_iPos); }
    Utils::CStringW GetChildData() const { return x_GetData(m_iPosChild); }
    Utils::CStringW GetAttrib(const wchar_t* name) const { return x_GetAttrib(m_iPos, name); }
    Utils::CStringW GetChildAttrib(const wchar_t* name) const { return x_GetAttrib(m_iPosChild, name); }
    // The name of the element's attribute at index, in document order; empty past the last. Lets a
    // reader find declarations whose names it cannot know beforehand (namespace prefixes).
    Utils::CStringW GetAttribName(int index) const;
    // Every attribute of the element under the cursor: the names GetAttribName gives, in document
    // order, each with the value GetAttrib gives for it, in one pass over the start tag (asking
    // name by name re-reads the tag each time, which a tag of thousands of attributes makes slow).
    struct SAttrib {
        Utils::CStringW name;
        Utils::CStringW value;
    };
    std::vector<SAttrib> GetAttribs() const;

    int GetDataAsInt() const;
    long GetDataAsLong() const;
    unsigned int GetDataAsUnsignedInt() const;
    unsigned long GetDataAsUnsignedLong() const;
    unsigned char GetDataAsUnsignedChar() const;
    float GetDataAsFloat() const;
    bool GetDataAsBool() const;
    int GetAttribAsInt(const wchar_t* name) const;
    long GetAttribAsLong(const wchar_t* name) const;
    unsigned int GetAttribAsUnsignedInt(const wchar_t* name) const;
    unsigned long GetAttribAsUnsignedLong(const wchar_t* name) const;
    bool GetAttribAsBool(const wchar_t* name) const;

    // Writing. An empty or null value writes an empty element.
    bool AddElem(const wchar_t* name, const wchar_t* value = nullptr);
    bool AddElem(const wchar_t* name, const Utils::CStringW& value);
    bool AddElem(const wchar_t* name, int value);
    bool AddElem(const wchar_t* name, unsigned int value);
    bool AddElem(const wchar_t* name, unsigned long value);
    bool AddElem(const wchar_t* name, long value);
    bool AddElem(const wchar_t* name, float value);
    bool AddElem(const wchar_t* name, bool value);

    bool AddAttrib(const wchar_t* name, const wchar_t* value);
    bool AddAttrib(const wchar_t* name, const Utils::CStringW& value);
    bool AddAttrib(const wchar_t* name, int value);
    bool AddAttrib(const wchar_t* name, unsigned int value);
    bool AddAttrib(const wchar_t* name, unsigned long value);
    bool AddAttrib(const wchar_t* name, long value);
    bool AddAttrib(const wchar_t* name, bool value);
    bool SetAttrib(const wchar_t* name, const wchar_t* value);
    bool SetAttrib(const wchar_t* name, const Utils::CStringW& value);
    bool SetAttrib(const wchar_t* name, int value);

    // Escaping by the writer's rules and unescaping by the reader's, usable on their own.
    static Utils::CStringW EscapeText(const wchar_t* text, bool attribute);
    static Utils::CStringW UnescapeText(const wchar_t* text);

private:
    bool ParseDoc();
    bool x_RefuseDoc();
    bool x_RefuseDoc(const wchar_t* error);
    // Whether the text between the indexes holds only white space, comments, processing
    // instructions and (when allowed) a document type.
    bool x_OnlyMiscBetween(int from, int to, bool docTypeAllowed) const;
    // Parses one element with its content under the parent: its position, 0 when the parent's end
    // tag came instead, -1 after an error.
    int x_ParseElem(int iPosParent);
    int x_ParseStartTag(int iPosParent, int& nameLeft, int& nameLength);
    int x_ParseEndTag(int iPos, int nameLeft, int nameLength);
    int x_ParseNode(TokenPos& token) const;
    static bool x_FindChar(const wchar_t* text, int& index, wchar_t ch);
    static bool x_FindAny(const wchar_t* text, int& index);
    static bool x_MatchName(const TokenPos& token, const wchar_t* name, int nameLength);
    static bool x_FindToken(TokenPos& token);
    Utils::CStringW x_GetToken(const TokenPos& token) const;
    int x_FindElem(int iPosParent, int iPos, const wchar_t* name) const;
    Utils::CStringW x_GetTagName(int iPos) const;
    Utils::CStringW x_GetData(int iPos) const;
    Utils::CStringW x_GetAttrib(int iPos, const wchar_t* name) const;
    bool x_FindAttrib(TokenPos& token, const wchar_t* name, int nLimit) const;
    bool x_SetAttrib(int iPos, const wchar_t* name, const wchar_t* value);
    static Utils::CStringW x_TextToDoc(const wchar_t* text, bool attribute);
    Utils::CStringW x_TextFromDoc(int nLeft, int nRight) const;
    bool x_AddElem(const wchar_t* name, const wchar_t* value);
    int x_LocateNew(int iPosParent, int& iPosRel) const;
    bool x_DocChange(int nLeft, int nReplace, const wchar_t* text, int nTextLength);
    void x_Adjust(int iPos, int nShift);
    int x_GetFreePos();
    int x_ReleasePos();
    int x_ParseError(const wchar_t* error, const wchar_t* name);
    void x_SetPos(int iPosParent, int iPos, int iPosChild);
    // The position at index; the one just past the end is added. Positions live in a deque, so a
    // reference to one survives the growth of the others.
    ElemPos& x_Pos(int index) const
    {
        if (static_cast<size_t>(index) >= m_aPos.size())
            x_GrowPos(index);
        return m_aPos[static_cast<size_t>(index)];
    }
    void x_GrowPos(int index) const;

    Utils::CStringW m_strDoc;
    Utils::CStringW m_strError;
    mutable std::deque<ElemPos> m_aPos;
    // Held across the edits and the parse of the positions.
    mutable Utils::CSyncLock m_posLock;
    int m_iPosParent;
    int m_iPos;
    int m_iPosChild;
    int m_iPosFree;
    int m_nNodeType;
};

} // namespace XML
