#pragma once
// The base of every SOAP operation and answer record: the SOAP 1.1 envelope around the operation
// element, written and read here; what goes inside that element is written and read by the two
// hooks that each operation class overrides.

#include <string>

#include "core/Markup.h"
#include "core/StringW.h"

class CSOAPMessage {
public:
    CSOAPMessage() = default;
    CSOAPMessage(const CSOAPMessage&) = default;
    CSOAPMessage& operator=(const CSOAPMessage&) = default;
    virtual ~CSOAPMessage() = default;

    // Writes the operation's children with the writer inside the operation element.
    virtual void SerializeContents(XML::CMarkup&) {}
    // Reads the operation's children with the reader inside the operation element.
    virtual void DeserializeContents(XML::CMarkup&) {}

    Utils::CStringW GetMsgName() const { return m_sMsgName; }
    Utils::CStringW GetNamespace() const { return m_sNamespace; }
    void SetNamespace(Utils::CStringW ns) { m_sNamespace = ns; }

    // The whole envelope text of this message.
    Utils::CStringW Serialize();
    // The same envelope as UTF-8 bytes, appended to out: what the SOAP client posts, written
    // without a wide copy of the whole envelope.
    void SerializeUTF8(std::string& out);
    void Deserialize(Utils::CStringW text);
    // From the reader's position down to the operation element; nothing when a step is missing.
    void Deserialize(XML::CMarkup& reader);

    void OpenOperation(XML::CMarkup& writer);
    void CloseOperation(XML::CMarkup& writer);
    void OpenEnvelope(XML::CMarkup& writer);
    void OpenBody(XML::CMarkup& writer);
    void CloseBody(XML::CMarkup& writer);
    void CloseEnvelope(XML::CMarkup& writer);

    static const wchar_t* const kEnvelopeNamespace;
    static const wchar_t* const kSchemaNamespace;
    static const wchar_t* const kSchemaInstanceNamespace;
    static const wchar_t* const kEncodingNamespace;

protected:
    Utils::CStringW m_sMsgName;
    Utils::CStringW m_sNamespace;
};
