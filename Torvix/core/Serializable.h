#pragma once
// Base of every object that the core writes as XML and reads back: one root element named after
// the class, carrying the endpoint API namespace, filled and read by two virtual hooks.

#include "core/StringW.h"

namespace XML {
class CMarkup;
}

namespace Utils {

class CSerializable {
public:
    // The "xmlns" value of every root element written by Serialize.
    static const wchar_t* const kEndpointApiNamespace;

    CSerializable();
    CSerializable(const CSerializable& other);
    virtual ~CSerializable();

    virtual CSerializable& operator=(const CSerializable& other);
    // Equal when the element names are equal; the fields are not compared.
    virtual bool operator==(const CSerializable& other) const;
    virtual bool operator!=(const CSerializable& other) const;

    // The object as its XML document text.
    virtual Utils::CStringW Serialize();
    // Fills the object from the children of the document's root, whatever the root's name.
    // False, with nothing changed, when the text holds no well-formed root element.
    virtual bool Deserialize(const Utils::CStringW& text);

    // Hooks, called with the object's element as the parent and no current element.
    virtual void SerializeProperties(XML::CMarkup& document);
    virtual void DeserializeProperties(XML::CMarkup& document);

    Utils::CStringW elementName;
};

} // namespace Utils
