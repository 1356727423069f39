/*
 * Posts a message's envelope over HTTP and turns the answer into a SOAP result code. Init supplies
 * the default namespace and the service URL, either from its arguments or by text search in a
 * fetched WSDL; without a URL, Execute stops at eSOAP_NO_SERVICE_URL. Execute hands a completed
 * exchange to ReadAnswer, which checks the body, walks Envelope and Body once, and passes the same
 * reader on to ProcessFault or to the response message. ParseWSDL and ReadAnswer take no lock
 * themselves and rely on their caller holding m_lock.
 */
#include "adaptor/soap/SOAPInterface.h"

#include <cctype>
#include <cstring>
#include <string>
#include <string_view>

#include "adaptor/http/httpcurl/CurlHTTPInterface.h"
#include "core/Platform.h"
#include "core/TextConversion.h"

namespace {

int TraceCategory()
{
    // Looked up by name on the first call and reused afterwards.
    static const int category = Utils::CLogger::CategoryStringToEnum(L"RDXMESSAGE");
    return category;
}

// Tested before a trace text is built, so that below level 7 no envelope is converted or joined
// just for the log.
bool TraceOn() { return Utils::CLogger::Instance().GetLogLevel() >= 7; }

Utils::CStringW HTTPSForm(Utils::CStringW url, bool https)
{
    if (https)
        url.Replace(L"http://", L"https://");
    return url;
}

// The text between two markers of a byte text, widened byte by byte; false when one is missing.
bool TextBetween(const Utils::CStringA& text, const char* open, Utils::CStringW& out)
{
    const int start = text.Find(open, 0);
    if (start < 0)
        return false;
    // Skips the marker itself: targetNamespace=" has 17 characters, so a match at 10 gives a value
    // starting at 27 and running to the next double quote. The failing returns leave out
    // untouched, which ParseWSDL relies on.
    const int from = start + static_cast<int>(std::strlen(open));
    const int end = text.Find('"', from);
    if (end < 0)
        return false;
    out = Utils::ConvertToUnicode(static_cast<const char*>(text.Mid(from, end - from)));
    return true;
}

// The media type of a Content-Type value, in lower case, and its charset parameter (quotes dropped);
// empty when absent.
void SplitContentType(const Utils::CStringW& value, std::string& mediaType, std::string& charset)
{
    const Utils::CStringA bytes = Utils::ConvertToSingleByte(value.GetBuffer());
    // A std::string must not be built from a null pointer, so a missing buffer becomes an empty
    // text.
    std::string text(bytes.GetBuffer() != nullptr ? bytes.GetBuffer() : "");
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Strips blanks, tabs and double quotes from both ends; a piece made of nothing else comes
    // back empty.
    auto trim = [](std::string piece) {
        const size_t from = piece.find_first_not_of(" \t\"");
        const size_t to = piece.find_last_not_of(" \t\"");
        return from == std::string::npos ? std::string() : piece.substr(from, to - from + 1);
    };
    size_t at = text.find(';');
    mediaType = trim(text.substr(0, at));
    charset.clear();
    // For text/xml; charset="UTF-8" the first semicolon is at 8, so the media type is text/xml.
    // The parameter is trimmed to charset="utf-8, and the second trim drops the remaining opening
    // quote, giving utf-8. Without a semicolon the loop is skipped, and of several charset
    // parameters the last one wins.
    while (at != std::string::npos) {
        const size_t next = text.find(';', at + 1);
        const std::string parameter = trim(text.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        if (parameter.rfind("charset=", 0) == 0)
            charset = trim(parameter.substr(8));
        at = next;
    }
}

// A proxy's error page or a portal is not an answer: only an XML type is read.
bool IsXMLMediaType(const std::string& mediaType)
{
    // An exact comparison, which works because SplitContentType has already lowered the case and
    // cut the parameters. An empty type fails too.
    return mediaType == "text/xml" || mediaType == "application/soap+xml" || mediaType == "application/xml";
}

// SOAP messages carry no document type; one in an answer is refused before it is read.
bool HoldsDocumentType(const CHTTPDataBuffer& body)
{
    if (body.m_pData == nullptr)
        return false;
    // The view is bounded by the stored length, so the search needs no terminating zero.
    const std::string_view text(reinterpret_cast<const char*>(body.m_pData), body.m_nLength);
    return text.find("<!DOCTYPE") != std::string_view::npos;
}

} // namespace

IBaseSOAPInterface::~IBaseSOAPInterface()
{
    // A borrowed client is left to its owner.
    if (m_bOwnsHTTPInterface)
        delete m_pHTTPInterface;
}

void IBaseSOAPInterface::SetUserAgent(Utils::CStringW agent)
{
    if (m_pHTTPInterface != nullptr)
        m_pHTTPInterface->SetUserAgent(agent);
}

// The base constructor merely borrows, so ownership is claimed in the body; without the flag the
// destructor would leave the new client allocated.
CSOAPInterface::CSOAPInterface() : IBaseSOAPInterface(new CHTTPInterface())
{
    m_bOwnsHTTPInterface = true;
    SetRequestHeaders();
}

// The given client must not be null and must stay alive as long as calls are made, since Init and
// Execute go through it unchecked.
CSOAPInterface::CSOAPInterface(IBaseHTTPInterface* http) : IBaseSOAPInterface(http) { SetRequestHeaders(); }

void CSOAPInterface::SetRequestHeaders()
{
    m_requestHeaders.SetHeader(L"SOAPAction", L"\"\"");
    // The charset must match what Execute sends, which is the output of SerializeUTF8.
    m_requestHeaders.SetHeader(L"Content-type", L"text/xml; charset=\"UTF-8\"");
}

Utils::CStringW CSOAPInterface::GetDefaultNamespace()
{
    Utils::CSyncAutoLock guard(m_lock);
    return m_sDefaultNamespace;
}

Utils::CStringW CSOAPInterface::GetServiceURL()
{
    // Execute holds this lock for its whole exchange, so even this getter can wait that long.
    Utils::CSyncAutoLock guard(m_lock);
    return m_sServiceURL;
}

void CSOAPInterface::SetExecuteTimeouts(int connectSeconds, int transferSeconds)
{
    Utils::CSyncAutoLock guard(m_lock);
    m_nConnectTimeout = connectSeconds;
    m_nTransferTimeout = transferSeconds;
}

// Stores the endpoint without any network traffic. It does not set m_sWSDL, the text that
// IsMethodSupported searches.
etSOAP_RESULT CSOAPInterface::Init(Utils::CStringW ns, Utils::CStringW serviceURL, Utils::CStringW user,
                                   Utils::CStringW password)
{
    Utils::CSyncAutoLock guard(m_lock);
    m_pHTTPInterface->SetAuthInfo(user, password);
    m_sDefaultNamespace = ns;
    m_sServiceURL = HTTPSForm(serviceURL, m_bUseHTTPS);
    return eSOAP_OK;
}

// Fetches the WSDL and takes the endpoint from it. The lock is held across the fetches and the
// waits between them, so an Execute from another thread blocks until this returns.
etSOAP_RESULT CSOAPInterface::Init(Utils::CStringW wsdlURL, Utils::CStringW user, Utils::CStringW password,
                                   CSOAPResponseInfo* info)
{
    Utils::CSyncAutoLock guard(m_lock);
    m_pHTTPInterface->SetAuthInfo(user, password);
    CHTTPRequest request(true, false);
    CHTTPResponse response;
    etHTTP_RESULT result = m_pHTTPInterface->FetchURL(wsdlURL, request, response);
    // The count starts at 1 for the fetch above, so the server is asked at most kMaxWSDLFetches
    // times in all.
    for (int fetches = 1; response.GetResponseCode() == 503 && fetches < kMaxWSDLFetches; ++fetches) {
        const int wait = response.m_headerInfo.m_nRetryAfter;
        // Without a positive Retry-After there is no second attempt.
        if (wait <= 0)
            break;
        // With the default limit of 100, a Retry-After of 30 waits 30 seconds and one of 100 waits
        // 100, but 101 is over the limit and waits 5.
        CPlatform::DelayThread(1000 * (wait <= m_nMaxWSDLRetryWait ? wait : 5));
        result = m_pHTTPInterface->FetchURL(wsdlURL, request, response);
        if (result != eHTTP_OK)
            break;
    }
    // Filled before the body is checked, so the caller sees the HTTP outcome of a failed fetch as
    // well.
    if (info != nullptr) {
        info->m_nHTTPResult = result;
        info->m_httpMessage = response;
    }
    if (response.m_dataBuffer.m_pData == nullptr || response.m_dataBuffer.m_nLength == 0)
        return eSOAP_WSDL_ERROR;
    // Keeps a copy of the text, because the response is cleared next and IsMethodSupported
    // searches it later.
    m_sWSDL.ByteCopy(response.m_dataBuffer.m_pData, static_cast<int>(response.m_dataBuffer.m_nLength));
    response.Clear();
    return ParseWSDL();
}

etSOAP_RESULT CSOAPInterface::ParseWSDL()
{
    Utils::CStringW ns;
    // A WSDL without a target namespace leaves the earlier default in place; a missing address
    // below is an error.
    if (TextBetween(m_sWSDL, "targetNamespace=\"", ns))
        m_sDefaultNamespace = ns;
    Utils::CStringW address;
    if (!TextBetween(m_sWSDL, "soap:address location=\"", address))
        return eSOAP_WSDL_ERROR;
    m_sServiceURL = HTTPSForm(address, m_bUseHTTPS);
    return eSOAP_OK;
}

bool CSOAPInterface::IsMethodSupported(Utils::CStringW name)
{
    Utils::CSyncAutoLock guard(m_lock);
    // A plain text search, not a parse. For Ping it looks for message name="Ping", and the closing
    // quote keeps PingAll from matching.
    Utils::CStringA needle("message name=\"");
    needle += static_cast<const char*>(Utils::ConvertToSingleByte(static_cast<const wchar_t*>(name)));
    needle += '"';
    return m_sWSDL.Find(static_cast<const char*>(needle), 0) >= 0;
}

int CSOAPInterface::CloseCurrentConnection() { return m_pHTTPInterface->CloseConnection(); }

// Takes no m_lock: Execute holds it throughout PostRequest, so a cancel that waited for it would
// arrive after the exchange had ended.
void CSOAPInterface::CancelCurrentRequest() { m_pHTTPInterface->CancelRequest(true); }

etSOAP_RESULT CSOAPInterface::Execute(CSOAPMessage& request, CSOAPMessage* response, CSOAPResponseInfo* info)
{
    Utils::CSyncAutoLock guard(m_lock);
    // This changes the caller's message: the default stays in it, and a later Execute of the same
    // object no longer picks up a new default.
    if (request.GetNamespace().IsEmpty())
        request.SetNamespace(m_sDefaultNamespace);
    if (m_sServiceURL.IsEmpty())
        return eSOAP_NO_SERVICE_URL;
    // The envelope goes out as the UTF-8 bytes it is written in; the wide text only for the trace.
    CHTTPRequest post(true, false);
    // Must follow the namespace step above, because the namespace is written into the operation's
    // start tag.
    request.SerializeUTF8(post.m_sUTF8Data);
    if (TraceOn()) {
        const Utils::CStringW envelope = Utils::UTF8ToUnicode(post.m_sUTF8Data.c_str(), static_cast<int>(post.m_sUTF8Data.size()));
        const Utils::CStringW trace = Utils::CStringW(L"Sending ") + request.GetMsgName() + L": {\n" + envelope + L"}\n\n";
        Utils::CLogger::Instance().DebugString(TraceCategory(), trace, m_pLogger);
    }
    post.m_headerInfo = m_requestHeaders;
    m_pHTTPInterface->SetConnectionTimeout(m_nConnectTimeout);
    m_pHTTPInterface->SetTransferTimeout(m_nTransferTimeout);
    CHTTPResponse answer;
    const etHTTP_RESULT result = m_pHTTPInterface->PostRequest(m_sServiceURL, post, answer);
    // Recorded ahead of the error return, so that eSOAP_HTTP_ERROR comes with its cause.
    if (info != nullptr) {
        info->m_nHTTPResult = result;
        info->m_httpMessage = answer;
    }
    if (result != eHTTP_OK)
        return eSOAP_HTTP_ERROR;
    const etSOAP_RESULT read = ReadAnswer(request, response, info, answer);
    // A page saying the service is not there is the HTTP answer it is, not a broken envelope.
    if (read == eSOAP_BAD_RESPONSE && answer.m_headerInfo.m_nStatusCode == kNotFoundStatus)
        return eSOAP_HTTP_ERROR;
    return read;
}

etSOAP_RESULT CSOAPInterface::ReadAnswer(CSOAPMessage& request, CSOAPMessage* response, CSOAPResponseInfo* info,
                                         CHTTPResponse& answer)
{
    // Traced before the checks, so refused answers appear in the log too.
    if (TraceOn()) {
        Utils::CStringA trace("Received: {\n");
        if (answer.m_dataBuffer.m_pData != nullptr)
            trace += reinterpret_cast<const char*>(answer.m_dataBuffer.m_pData);
        trace += "\n\n";
        Utils::CLogger::Instance().DebugStringA(TraceCategory(), trace, m_pLogger);
    }
    if (HoldsDocumentType(answer.m_dataBuffer))
        return eSOAP_BAD_RESPONSE;
    Utils::CStringW contentType;
    answer.m_headerInfo.GetHeader(L"Content-Type", contentType);
    std::string mediaType;
    std::string charset;
    SplitContentType(contentType, mediaType, charset);
    // The HTTP status plays no part here, so a fault sent with an error status is read like any
    // other envelope.
    if (!IsXMLMediaType(mediaType)) {
        Utils::CLogger::Instance().Error(TraceCategory(), L"Answer to %ls refused: its type is \"%ls\", not XML.\n",
                                         request.GetMsgName().GetBuffer(), contentType.GetBuffer());
        answer.m_dataBuffer.Release();
        return eSOAP_BAD_RESPONSE;
    }
    // Read only when well-formed in the encoding it declares: bytes of another encoding are never
    // taken one character per byte.
    XML::CMarkup reader;
    // A missing body short-circuits to false and ends as malformed. The charset from the header
    // goes to the parser along with the bytes.
    const bool parsed = answer.m_dataBuffer.m_pData != nullptr &&
                        reader.SetDocStrict(reinterpret_cast<const char*>(answer.m_dataBuffer.m_pData),
                                            answer.m_dataBuffer.m_nLength, charset.c_str());
    // Must come after the parse; from here on the answer is read through the reader alone.
    answer.m_dataBuffer.Release();
    if (!parsed) {
        Utils::CLogger::Instance().Error(TraceCategory(), L"Answer to %ls refused as malformed: %ls.\n",
                                         request.GetMsgName().GetBuffer(), reader.GetError().GetBuffer());
        return eSOAP_BAD_RESPONSE;
    }
    // A substring test, so that any namespace prefix passes: soapenv:Envelope, SOAP-ENV:Envelope
    // or a bare Envelope.
    if (!reader.FindElem() || reader.GetTagName().Find(L"Envelope", 0) < 0)
        return eSOAP_BAD_RESPONSE;
    reader.IntoElem();
    if (!reader.FindElem() || reader.GetTagName().Find(L"Body", 0) < 0)
        return eSOAP_BAD_RESPONSE;
    reader.IntoElem();
    // False for an empty Body, in which case the response's hook is not called.
    const bool answered = reader.FindElem();
    if (reader.GetTagName().Find(L"Fault", 0) >= 0) {
        // Without a record the fault's texts are dropped, but the result still says eSOAP_FAULT.
        if (info != nullptr) {
            reader.IntoElem();
            ProcessFault(reader, info);
        }
        return eSOAP_FAULT;
    }
    // The reader stands where the response's Deserialize would walk to (Envelope, Body, its first
    // element): the response reads from here without walking the envelope again.
    if (response != nullptr && answered) {
        reader.IntoElem();
        response->DeserializeContents(reader);
    }
    return eSOAP_OK;
}

void CSOAPInterface::ProcessFault(XML::CMarkup& reader, CSOAPResponseInfo* info)
{
    // Expects the reader inside the Fault element. FindElem searches onward from the current
    // position, so each search is preceded by a reset; the children may then come in any order. An
    // absent child leaves its field in info unchanged.
    reader.ResetMainPos();
    if (reader.FindElem(L"faultcode"))
        info->m_sFaultCode = reader.GetData();
    reader.ResetMainPos();
    if (reader.FindElem(L"faultstring"))
        info->m_sFaultString = reader.GetData();
    reader.ResetMainPos();
    if (reader.FindElem(L"detail")) {
        reader.IntoElem();
        ProcessFaultDetail(reader, info);
    }
}

void CSOAPInterface::ProcessFaultDetail(XML::CMarkup& reader, CSOAPResponseInfo* info)
{
    // Only tests that the detail has a child element; a detail of plain text leaves m_sFaultDetail
    // as it was.
    if (!reader.FindElem())
        return;
    // The detail's markup as the server wrote it.
    const Utils::CStringW document = reader.GetDoc();
    const int open = document.Find(L"<detail>", 0);
    if (open < 0)
        return;
    // Steps over the 8 characters of the opening tag: found at 200, the content starts at 208 and
    // runs up to the closing tag.
    const int from = open + 8;
    const int close = document.Find(L"</detail>", from);
    if (close < 0)
        return;
    info->m_sFaultDetail = document.Mid(from, close - from);
    info->m_sFaultDetail.Trim();
}
