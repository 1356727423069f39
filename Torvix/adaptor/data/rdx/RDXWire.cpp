/*
 * Writes values as XML elements and reads them back for the records and operations of the profile
 * server. The caller owns the markup object and its position: writers append at the current level,
 * and readers look at the current element or its children. The array functions step into an
 * element, so each IntoElem needs its OutOfElem before a sibling can follow. Text and list readers
 * stop at the bounds set in the header.
 */
#include "adaptor/data/rdx/RDXWire.h"

#include <climits>
#include <cwchar>

#include "core/Logger.h"
#include "core/TokenizedString.h"

namespace RDXWire {

void WriteText(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value) { w.AddElem(name, value); }

void WriteTextNonEmpty(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value)
{
    if (!value.IsEmpty())
        w.AddElem(name, value);
}

void WriteTextNil(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value, bool nilAlways)
{
    // The attribute goes to the element added last, so AddElem has to come first.
    w.AddElem(name, value);
    if (nilAlways || value.IsEmpty())
        w.AddAttrib(L"xsi:nil", L"true");
}

void WriteInt(XML::CMarkup& w, const wchar_t* name, int value) { w.AddElem(name, value); }

void WriteBool(XML::CMarkup& w, const wchar_t* name, bool value) { w.AddElem(name, value ? L"true" : L"false"); }

void WriteTri(XML::CMarkup& w, const wchar_t* name, bool value, bool set)
{
    w.AddElem(name, !set ? L"ignore" : value ? L"true" : L"false");
}

void OpenArray(XML::CMarkup& w, const wchar_t* name, const wchar_t* itemFormat, unsigned int count)
{
    w.AddElem(name);
    w.AddAttrib(L"xsi:type", L"soapenc:Array");
    Utils::CStringW type;
    // With "ns1:AccessEntry[%d]" and a count of 3 the attribute reads "ns1:AccessEntry[3]".
    type.Format(itemFormat, static_cast<int>(count));
    w.AddAttrib(L"soapenc:arrayType", type);
    // From here AddElem creates children of the array; the caller leaves it with OutOfElem after
    // the last item.
    w.IntoElem();
}

void WriteStringItems(XML::CMarkup& w, const Utils::CArray<Utils::CStringW>& list)
{
    Utils::CSyncAutoLock guard(list.Lock());
    for (unsigned int i = 0; i < list.GetSize(); ++i)
        w.AddElem(L"item", list[i]);
}

void WriteStrings(XML::CMarkup& w, const wchar_t* name, const wchar_t* itemFormat,
                  const Utils::CArray<Utils::CStringW>& list)
{
    // Held across count and items, so the announced count matches what follows. WriteStringItems
    // takes the same lock again, which needs a lock its own thread may re-enter.
    Utils::CSyncAutoLock guard(list.Lock());
    OpenArray(w, name, itemFormat, list.GetSize());
    WriteStringItems(w, list);
    w.OutOfElem();
}

bool IsTag(const XML::CMarkup& r, const wchar_t* name) { return r.GetTagName() == name; }

Utils::CStringW ReadText(const XML::CMarkup& r)
{
    Utils::CStringW text = r.GetData();
    if (text.GetLength() > kMaxTextLength) {
        Utils::CLogger::Instance().Error(Utils::eLOG_CAT_RDXMESSAGE, L"RDX: text of <%ls> cut from %d to %d characters\n",
                                         static_cast<const wchar_t*>(r.GetTagName()), text.GetLength(), kMaxTextLength);
        return text.Left(static_cast<unsigned int>(kMaxTextLength));
    }
    return text;
}

namespace {

// wcstol in base 10, held to the range of int.
int ToInt(const Utils::CStringW& text)
{
    if (text.IsEmpty())
        return 0;
    const long value = std::wcstol(text.GetBuffer(), nullptr, 10);
    // Where long is wider than int, "3000000000" becomes 2147483647 here instead of wrapping in
    // the cast; where both are equally wide, wcstol has already limited the value.
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

} // namespace

int ReadRecordInt(const XML::CMarkup& r) { return ToInt(r.GetData()); }

bool ReadRecordBool(const XML::CMarkup& r)
{
    Utils::CStringW text = r.GetData();
    // Only a text of four characters can match, so others are refused before any letter is
    // changed.
    if (text.GetLength() != 4)
        return false;
    text.MakeLower();
    return text == L"true";
}

int ReadOperationInt(const XML::CMarkup& r)
{
    const Utils::CStringW text = r.GetData();
    // An empty text stays distinguishable from a zero: "" gives -1, while "0" and "abc" both give
    // 0.
    return text.IsEmpty() ? -1 : ToInt(text);
}

bool ReadOperationBool(const XML::CMarkup& r) { return r.GetData() == L"true"; }

bool FindFirst(XML::CMarkup& r, const wchar_t* name)
{
    // FindElem continues after the last child found; the reset lets it see the earlier ones again.
    r.ResetMainPos();
    return r.FindElem(name);
}

void extractKvext(Utils::CStringW& address, Utils::CStringW& kvext)
{
    // "sip:100@host;kvext=200" leaves "sip:100@host" as the address and "200" as kvext. Without a
    // piece holding "@" the address keeps its whole text.
    Utils::CTokenizedString pieces(address, L";");
    Utils::CArray<Utils::CStringW>& tokens = pieces.GetTokens();
    for (unsigned int i = 0; i < tokens.GetSize(); ++i) {
        const Utils::CStringW piece = tokens[i];
        if (piece.Find(L'@', 0) >= 0) {
            address = piece;
        } else {
            const int at = piece.Find(L"kvext=", 0);
            // The 6 is the length of "kvext=".
            if (at >= 0)
                kvext = piece.Mid(at + 6, piece.GetLength() - at - 6);
        }
    }
}

void ReadKvext(Utils::CStringW& address, Utils::CStringW& kvext)
{
    if (address.Find(L"kvext", 0) < 0)
        kvext.Empty();
    else
        extractKvext(address, kvext);
}

bool RoomForItem(unsigned int size, bool& logged)
{
    if (size < kMaxListItems)
        return true;
    if (!logged) {
        Utils::CLogger::Instance().Error(Utils::eLOG_CAT_RDXMESSAGE, L"RDX: list cut at %u items\n", kMaxListItems);
        logged = true;
    }
    return false;
}

void ReadStrings(XML::CMarkup& r, Utils::CArray<Utils::CStringW>& list)
{
    if (!r.IntoElem())
        return;
    bool logged = false;
    while (r.FindElem(L"item")) {
        // Leaving the loop, not the function, lets OutOfElem below bring the reader back to the
        // caller's level.
        if (!RoomForItem(list.GetSize(), logged))
            break;
        list.Add(ReadText(r));
    }
    r.OutOfElem();
}

} // namespace RDXWire
