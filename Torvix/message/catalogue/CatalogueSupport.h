#pragma once
// Helpers shared by the generated catalogue classes: list and text comparison, the record
// element walkers, and the masking of secret fields in trace text.

#include <cstdint>

#include "core/Array.h"
#include "core/Markup.h"
#include "core/StringW.h"

namespace Msg {

// True while the current thread writes a message for a log line or trace.
bool SecretsMasked();

// A secret's text as it may be written now: the text itself for the XML that carries it,
// a fixed mask in trace text.
Utils::CStringW MaskedSecret(const Utils::CStringW& text);

// Whether a configuration parameter, by name (or alias) or by id, holds a secret. The configuration
// side owns the parameter table and installs the checks; until then nothing counts as secret.
using SecretNameCheck = bool (*)(const Utils::CStringW& name);
using SecretIdCheck = bool (*)(int id);
void SetSecretParameterChecks(SecretNameCheck byName, SecretIdCheck byId);
bool IsSecretParameter(const Utils::CStringW& name);
bool IsSecretParameter(int id);

// Around the writing of a parameter's value record: when the parameter is secret, every text of
// the record is masked in trace text.
class CSecretValueScope {
public:
    explicit CSecretValueScope(bool secret);
    ~CSecretValueScope();
    CSecretValueScope(const CSecretValueScope&) = delete;
    CSecretValueScope& operator=(const CSecretValueScope&) = delete;

private:
    bool m_bSecret;
};

// A text of a value record as it may be written now: masked in trace text inside a secret scope.
Utils::CStringW MaskedValue(const Utils::CStringW& text);

// An integer element read as wcstol reads base 10: leading blanks and a sign allowed, the
// first other character ends the number, no number gives 0; an empty element gives -1 (0 for
// the unsigned form). The value wraps to 32 bits.
int32_t ReadLenientInt(const XML::CMarkup& document);
uint32_t ReadLenientUnsigned(const XML::CMarkup& document);

inline bool TextsEqual(const Utils::CStringW& left, const Utils::CStringW& right)
{
    return left.GetLength() == right.GetLength() && (left.IsEmpty() || left == right);
}

inline bool ItemsEqual(const Utils::CStringW& left, const Utils::CStringW& right)
{
    return TextsEqual(left, right);
}

template <class T>
bool ItemsEqual(const T& left, const T& right)
{
    return !(left != right);
}

template <class T>
bool ListsEqual(const Utils::CArray<T>& left, const Utils::CArray<T>& right)
{
    const unsigned int count = left.GetSize();
    if (count != right.GetSize())
        return false;
    for (unsigned int i = 0; i < count; ++i) {
        if (!ItemsEqual(left[i], right[i]))
            return false;
    }
    return true;
}

// A record written as one element holding its own properties.
template <class R>
void WriteRecord(XML::CMarkup& document, const wchar_t* element, const R& record)
{
    document.AddElem(element);
    document.IntoElem();
    const_cast<R&>(record).SerializeProperties(document);
    document.OutOfElem();
}

// The current element's children read into the record itself.
template <class R>
void ReadRecord(XML::CMarkup& document, R& record)
{
    document.IntoElem();
    record.DeserializeProperties(document);
    document.OutOfElem();
}

// The current element read into a new record that is appended.
template <class R>
void ReadRecordInto(XML::CMarkup& document, Utils::CArray<R>& list)
{
    R record;
    ReadRecord(document, record);
    list.Add(record);
}

// Every child named item of the current (wrapper) element appended as a record; other children
// are skipped.
template <class R>
void ReadWrappedRecords(XML::CMarkup& document, const wchar_t* item, Utils::CArray<R>& list)
{
    document.IntoElem();
    while (document.FindElem(nullptr)) {
        if (document.GetTagName() == item)
            ReadRecordInto(document, list);
    }
    document.OutOfElem();
}

} // namespace Msg
