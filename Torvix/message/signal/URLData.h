#pragma once
// One party or URI of a SIP message as the signalling adaptor reports it, and an ordered list of
// them. Plain values: copies never share anything with their source.

#include "core/Array.h"
#include "core/StringW.h"

namespace Msg {

class CURLData {
public:
    // The SIP, SIPS or TEL URI as text.
    Utils::CStringW url;
    // The display name, already decoded to wide characters.
    Utils::CStringW displayText;
    // The header parameters that came with the URI.
    Utils::CStringW headerParams;
    // The URI carried a non-zero "isfocus" parameter.
    bool isFocus = false;

    bool operator==(const CURLData& other) const;
    bool operator!=(const CURLData& other) const { return !(*this == other); }
};

class CURLDataList {
public:
    CURLDataList();
    CURLDataList(const CURLDataList& other);
    ~CURLDataList();

    // Replaces the whole list with copies of the other list's records, in order.
    CURLDataList& operator=(const CURLDataList& other);
    bool operator==(const CURLDataList& other) const;
    bool operator!=(const CURLDataList& other) const { return !(*this == other); }

    // Appends a copy; later changes to the caller's record do not reach the list.
    void AddURLDataElement(const CURLData& element);
    void RemoveAll();

    unsigned int GetSize() const;
    bool IsEmpty() const { return GetSize() == 0; }
    // The record at the index, or null past the end (never appends, unlike indexing the array).
    const CURLData* GetAt(unsigned int index) const;

private:
    Utils::CArray<CURLData> m_List;
};

} // namespace Msg
