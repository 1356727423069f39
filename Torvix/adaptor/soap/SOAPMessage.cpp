#include "adaptor/soap/SOAPMessage.h"

#include <cstdint>
#include <string_view>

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

// Appends wide text as UTF-8 the way the core's lenient conversion writes it: up to a zero
// character, a lone surrogate in three bytes as it stands, a value past U+10FFFF as U+FFFD. ASCII
// runs are stored without growing per byte.
void AppendUTF8(std::string& out, const wchar_t* text, int length)
{
    size_t at = out.size();
    out.resize(at + static_cast<size_t>(length));
    int i = 0;
    for (; i < length; ++i) {
        const auto ch = static_cast<uint32_t>(text[i]);
        if (ch == 0 || ch >= 0x80)
            break;
        out[at++] = static_cast<char>(ch);
    }
    out.resize(at);
    for (; i < length; ++i) {
        auto ch = static_cast<uint32_t>(text[i]);
        if (ch == 0)
            break;
        if (ch < 0x80) {
            out.push_back(static_cast<char>(ch));
            continue;
        }
        if (ch > 0x10FFFF)
            ch = 0xFFFD;
        char bytes[4];
        int n;
        if (ch < 0x800) {
            bytes[0] = static_cast<char>(0xC0 | (ch >> 6));
            n = 1;
        } else if (ch < 0x10000) {
            bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
            bytes[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            n = 2;
        } else {
            bytes[0] = static_cast<char>(0xF0 | (ch >> 18));
            bytes[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
            bytes[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
            n = 3;
        }
        bytes[n++] = static_cast<char>(0x80 | (ch & 0x3F));
        out.append(bytes, static_cast<size_t>(n));
    }
}

// Whether a name is ASCII letters, digits, '_', '-' and '.' only: such a start tag reads back
// exactly as the writer wrote it.
bool IsPlainName(const Utils::CStringW& name)
{
    const int length = name.GetLength();
    if (length == 0)
        return false;
    const wchar_t* text = name.GetBuffer();
    for (int i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' ||
                           c == L'-' || c == L'.';
        if (!plain)
            return false;
    }
    return true;
}

// The envelope's text before and after the operation element, as UTF-8, cut once from what the
// writer itself writes around an element in the body, so that the bytes are the writer's.
struct SEnvelopeBytes {
    std::string open;
    std::string close;
};

const SEnvelopeBytes& EnvelopeBytes()
{
    static const SEnvelopeBytes bytes = [] {
        XML::CMarkup writer = OpenedWriter();
        writer.AddElem(L"x");
        const Utils::CStringW doc = writer.GetDoc();
        static const wchar_t kElement[] = L"<x/>\r\n";
        const int at = doc.Find(kElement, 0);
        const int after = at + static_cast<int>(sizeof(kElement) / sizeof(wchar_t)) - 1;
        SEnvelopeBytes cut;
        AppendUTF8(cut.open, doc.GetBuffer(), at);
        AppendUTF8(cut.close, doc.GetBuffer() + after, doc.GetLength() - after);
        return cut;
    }();
    return bytes;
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

void CSOAPMessage::SerializeUTF8(std::string& out)
{
    const SEnvelopeBytes& envelope = EnvelopeBytes();
    // The operation element is written as a document of its own (it reads the same inside the
    // body): started from its text, which costs less than adding the element and its attribute.
    std::wstring start;
    start.reserve(static_cast<size_t>(m_sMsgName.GetLength() + m_sNamespace.GetLength()) + 32);
    start = L"<ns1:";
    start.append(static_cast<const wchar_t*>(m_sMsgName), static_cast<size_t>(m_sMsgName.GetLength()));
    start += L" xmlns:ns1=\"";
    if (!m_sNamespace.IsEmpty()) {
        const std::wstring_view ns(m_sNamespace.GetBuffer());
        if (ns.find_first_of(L"&<>\"'") == std::wstring_view::npos) {
            start.append(ns);
        } else {
            const Utils::CStringW escaped = XML::CMarkup::EscapeText(m_sNamespace, true);
            start.append(static_cast<const wchar_t*>(escaped), static_cast<size_t>(escaped.GetLength()));
        }
    }
    start += L"\"/>\r\n";
    XML::CMarkup writer;
    if (IsPlainName(m_sMsgName) && writer.SetDoc(start.c_str()) && writer.FindElem()) {
        writer.IntoElem();
    } else {
        // Any other name is written as the writer writes it.
        writer.SetDoc(static_cast<const wchar_t*>(nullptr));
        writer.AddElem(Utils::CStringW(L"ns1:") + m_sMsgName);
        writer.AddAttrib(L"xmlns:ns1", m_sNamespace.IsEmpty() ? L"" : static_cast<const wchar_t*>(m_sNamespace));
        writer.IntoElem();
    }
    SerializeContents(writer);
    writer.OutOfElem();
    const Utils::CStringW operation = writer.GetDoc();
    out.reserve(out.size() + envelope.open.size() + static_cast<size_t>(operation.GetLength()) + envelope.close.size());
    out += envelope.open;
    AppendUTF8(out, operation.GetBuffer(), operation.GetLength());
    out += envelope.close;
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
