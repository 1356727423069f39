#include "adaptor/soap/SOAPMessage.h"

namespace {

// A writer left inside the body as OpenEnvelope and OpenBody leave it, made once: every operation
// starts from a copy of it, which costs less than writing the four namespaces or parsing them anew.
const XML::CMarkup& OpenedWriter()
{
    static const XML::CMarkup writer = [] {
        XML::CMarkup opened;
        CSOAPMessage message;
        message.OpenEnvelope(opened);
        message.OpenBody(opened);
        return opened;
    }();
    return writer;
}

} // namespace

const wchar_t* const CSOAPMessage::kEnvelopeNamespace = L"http://schemas.xmlsoap.org/soap/envelope/";
const wchar_t* const CSOAPMessage::kSchemaNamespace = L"http://www.w3.org/2001/XMLSchema";
const wchar_t* const CSOAPMessage::kSchemaInstanceNamespace = L"http://www.w3.org/2001/XMLSchema-instance";
const wchar_t* const CSOAPMessage::kEncodingNamespace = L"http://schemas.xmlsoap.org/soap/encoding/";

void CSOAPMessage::OpenEnvelope(XML::CMarkup& writer)
{
    writer.SetDoc(static_cast<const wchar_t*>(nullptr));
    writer.AddElem(L"soapenv:Envelope");
    writer.AddAttrib(L"xmlns:soapenv", kEnvelopeNamespace);
    writer.AddAttrib(L"xmlns:xsd", kSchemaNamespace);
    writer.AddAttrib(L"xmlns:xsi", kSchemaInstanceNamespace);
    writer.AddAttrib(L"xmlns:soapenc", kEncodingNamespace);
    writer.IntoElem();
}

void CSOAPMessage::OpenBody(XML::CMarkup& writer)
{
    writer.AddElem(L"soapenv:Body");
    writer.IntoElem();
}

void CSOAPMessage::OpenOperation(XML::CMarkup& writer)
{
    writer = OpenedWriter();
    writer.AddElem(Utils::CStringW(L"ns1:") + m_sMsgName);
    // Written also when empty (an empty text has no buffer of its own).
    writer.AddAttrib(L"xmlns:ns1", m_sNamespace.IsEmpty() ? L"" : static_cast<const wchar_t*>(m_sNamespace));
    writer.IntoElem();
}

void CSOAPMessage::CloseBody(XML::CMarkup& writer) { writer.OutOfElem(); }

void CSOAPMessage::CloseEnvelope(XML::CMarkup& writer) { writer.OutOfElem(); }

void CSOAPMessage::CloseOperation(XML::CMarkup& writer)
{
    writer.OutOfElem();
    CloseBody(writer);
    CloseEnvelope(writer);
}

Utils::CStringW CSOAPMessage::Serialize()
{
    XML::CMarkup writer;
    OpenOperation(writer);
    SerializeContents(writer);
    CloseOperation(writer);
    return writer.GetDoc();
}

void CSOAPMessage::Deserialize(Utils::CStringW text)
{
    XML::CMarkup reader;
    reader.SetDoc(text);
    Deserialize(reader);
}

void CSOAPMessage::Deserialize(XML::CMarkup& reader)
{
    if (!reader.FindElem() || reader.GetTagName().Find(L"Envelope", 0) < 0)
        return;
    reader.IntoElem();
    if (!reader.FindElem() || reader.GetTagName().Find(L"Body", 0) < 0)
        return;
    reader.IntoElem();
    if (!reader.FindElem())
        return;
    reader.IntoElem();
    DeserializeContents(reader);
}
