#include "core/Serializable.h"

#include "core/Markup.h"

namespace Utils {

const wchar_t* const CSerializable::kEndpointApiNamespace = L"urn:orsavel:endpoint:api:1";

CSerializable::CSerializable() = default;

CSerializable::CSerializable(const CSerializable& other) : elementName(other.elementName) {}

CSerializable::~CSerializable() = default;

CSerializable& CSerializable::operator=(const CSerializable& other)
{
    if (&other != this)
        elementName = other.elementName;
    return *this;
}

bool CSerializable::operator==(const CSerializable& other) const
{
    return elementName == other.elementName;
}

bool CSerializable::operator!=(const CSerializable& other) const
{
    return !(*this == other);
}

Utils::CStringW CSerializable::Serialize()
{
    XML::CMarkup document;
    document.AddElem(elementName.GetBuffer());
    document.AddAttrib(L"xmlns", kEndpointApiNamespace);
    document.IntoElem();
    SerializeProperties(document);
    document.OutOfElem();
    return document.GetDoc();
}

bool CSerializable::Deserialize(const Utils::CStringW& text)
{
    XML::CMarkup document;
    // A text without a well-formed root is reported, and the fields keep their values.
    if (!document.SetDoc(text.GetBuffer()))
        return false;
    if (!document.FindElem(nullptr))
        return false;
    document.IntoElem();
    DeserializeProperties(document);
    document.OutOfElem();
    return true;
}

void CSerializable::SerializeProperties(XML::CMarkup& document)
{
    (void)document;
}

void CSerializable::DeserializeProperties(XML::CMarkup& document)
{
    (void)document;
}

} // namespace Utils
