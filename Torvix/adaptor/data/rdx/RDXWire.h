#pragma once
// The rules by which the profile server's records and operations are written and read, each once:
// the generated classes of RDXMessages only call these. Answers are outside input, so every list
// a reader fills and every text it keeps is bounded here; a longer one is cut with an error log.

#include "core/Array.h"
#include "core/Markup.h"
#include "core/StringW.h"

namespace RDXWire {

// Far above what a station carries (a few hundred buttons, contacts or rules): a list read from an
// answer keeps at most this many items.
constexpr unsigned int kMaxListItems = 20000;
// Longer texts in an answer are cut to this many characters.
constexpr int kMaxTextLength = 65536;

// --- Writing -----------------------------------------------------------------------------------

void WriteText(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value);
// Written only when not empty.
void WriteTextNonEmpty(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value);
// An empty text is marked xsi:nil="true"; nilAlways marks it whatever it holds.
void WriteTextNil(XML::CMarkup& w, const wchar_t* name, const Utils::CStringW& value, bool nilAlways);
void WriteInt(XML::CMarkup& w, const wchar_t* name, int value);
void WriteBool(XML::CMarkup& w, const wchar_t* name, bool value);
// "ignore" while the value was never set.
void WriteTri(XML::CMarkup& w, const wchar_t* name, bool value, bool set);
// The element of an array: its type attributes with the item type and count; the writer is left
// inside it. itemFormat holds one %d for the count ("ns1:AccessEntry[%d]").
void OpenArray(XML::CMarkup& w, const wchar_t* name, const wchar_t* itemFormat, unsigned int count);
void WriteStringItems(XML::CMarkup& w, const Utils::CArray<Utils::CStringW>& list);
void WriteStrings(XML::CMarkup& w, const wchar_t* name, const wchar_t* itemFormat,
                  const Utils::CArray<Utils::CStringW>& list);

template <class T>
void WriteRecord(XML::CMarkup& w, const wchar_t* name, const T& record)
{
    w.AddElem(name);
    record.Serialize(w);
}

template <class T>
void WriteRecords(XML::CMarkup& w, const wchar_t* name, const wchar_t* itemFormat, const Utils::CArray<T>& list)
{
    Utils::CSyncAutoLock guard(list.Lock());
    const unsigned int count = list.GetSize();
    OpenArray(w, name, itemFormat, count);
    for (unsigned int i = 0; i < count; ++i) {
        w.AddElem(L"item");
        list[i].Serialize(w);
    }
    w.OutOfElem();
}

// --- Reading -----------------------------------------------------------------------------------

// The current element's name equals name exactly (case and prefix included).
bool IsTag(const XML::CMarkup& r, const wchar_t* name);
// The current element's text, cut to kMaxTextLength.
Utils::CStringW ReadText(const XML::CMarkup& r);
// Records' integers: like wcstol in base 10; no digits give 0.
int ReadRecordInt(const XML::CMarkup& r);
// Records' booleans: true for "true" in any letter case.
bool ReadRecordBool(const XML::CMarkup& r);
// Operations' integers: an empty text gives -1, otherwise as a record's.
int ReadOperationInt(const XML::CMarkup& r);
// Operations' booleans: true only for exactly "true".
bool ReadOperationBool(const XML::CMarkup& r);
// The three ways in which answers are read, each here once:
// *finds*: the next child of that name after the last one found at this level (at first, from the
// first child); children looked for one after another must come in that order.
inline bool Finds(XML::CMarkup& r, const wchar_t* name) { return r.FindElem(name); }

// *any order*: every child at this level in document order, handed with its name to visit, which
// takes the names it knows wherever they stand (a later occurrence over an earlier one).
template <class F>
void AnyOrder(XML::CMarkup& r, F&& visit)
{
    while (r.FindElem()) {
        const Utils::CStringW tag = r.GetTagName();
        visit(tag);
    }
}

// Steps into the current element, reads its children with read and steps out again, whatever read
// found; read answers false when a container it needed was missing, and that answer is passed on.
template <class F>
bool Within(XML::CMarkup& r, F&& read)
{
    if (!r.IntoElem())
        return false;
    const bool complete = read();
    r.OutOfElem();
    return complete;
}

// (*every item* is ReadRecords and ReadStrings below.)

// Looks for the first child of that name from the first child of the current parent.
bool FindFirst(XML::CMarkup& r, const wchar_t* name);
// Splits a kvext parameter off an address: the piece holding "@" stays the address, the text after
// "kvext=" of another piece becomes kvext; the last of each wins.
void extractKvext(Utils::CStringW& address, Utils::CStringW& kvext);
// After an address was read: kvext cut off when the address mentions it, else emptied.
void ReadKvext(Utils::CStringW& address, Utils::CStringW& kvext);
// Whether another item may be appended to a list of that size; logs once per list when not.
bool RoomForItem(unsigned int size, bool& logged);

// *every item*: steps into the current element, appends each child named "item" as one entry and
// steps out again. Items past kMaxListItems are left unread.
template <class T>
void ReadRecords(XML::CMarkup& r, Utils::CArray<T>& list)
{
    if (!r.IntoElem())
        return;
    bool logged = false;
    while (r.FindElem(L"item")) {
        if (!RoomForItem(list.GetSize(), logged))
            break;
        T item;
        item.Deserialize(r);
        list.Add(item);
    }
    r.OutOfElem();
}

void ReadStrings(XML::CMarkup& r, Utils::CArray<Utils::CStringW>& list);

template <class T>
bool ListsEqual(const Utils::CArray<T>& a, const Utils::CArray<T>& b)
{
    if (a.GetSize() != b.GetSize())
        return false;
    for (unsigned int i = 0; i < a.GetSize(); ++i)
        if (!(a[i] == b[i]))
            return false;
    return true;
}

} // namespace RDXWire

// The free function under the name that callers know.
using RDXWire::extractKvext;
