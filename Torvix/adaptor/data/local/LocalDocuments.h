#pragma once
// Lists of records kept as one XML document: the root element and one child per record.

#include "core/Array.h"
#include "core/Markup.h"
#include "core/Serializable.h"
#include "core/StringW.h"

namespace LocalData {

// Reads the root's children in order over the entries of the list (appending past its end). An
// entry read over takes its nested lists from the file (clearNested), so a second read in one run
// does not repeat them. A document that does not parse leaves the list as it was.
template <typename T, typename Clear>
void ReadList(const Utils::CStringW& text, Utils::CArray<T>& list, Clear clearNested)
{
    XML::CMarkup document;
    if (!document.SetDoc(text) || !document.FindElem() || !document.IntoElem())
        return;
    unsigned int index = 0;
    while (document.FindElem()) {
        document.IntoElem();
        T& entry = list[index];
        clearNested(entry);
        entry.DeserializeProperties(document);
        document.OutOfElem();
        ++index;
    }
    document.OutOfElem();
}

template <typename T>
void WriteList(const Utils::CArray<T>& list, const wchar_t* root, const wchar_t* item, Utils::CStringW& text)
{
    XML::CMarkup document;
    document.AddElem(root);
    document.AddAttrib(L"xmlns", Utils::CSerializable::kEndpointApiNamespace);
    document.IntoElem();
    for (unsigned int i = 0; i < list.GetSize(); ++i) {
        document.AddElem(item);
        document.IntoElem();
        list[i].SerializeProperties(document);
        document.OutOfElem();
    }
    document.OutOfElem();
    text = document.GetDoc();
}

// Replaces the content of one list by copies of another's, holding only one list's own lock at a
// time: the lists' assignment holds both, in an order that differs between callers.
template <typename T>
void CopyList(Utils::CArray<T>& to, const Utils::CArray<T>& from)
{
    if (&to == &from)
        return;
    to.RemoveAll();
    const unsigned int count = from.GetSize();
    for (unsigned int i = 0; i < count; ++i)
        to.Add(from[i]);
}

} // namespace LocalData
