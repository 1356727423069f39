// Catalogue messages written to and read from XML per second: a login request and a session
// list with 50 sessions, and libxml2 reading and writing the same documents into and from the
// same message objects in the same program.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/Markup.h"
#include "core/TextConversion.h"
#include "message/APIMessageTypes.h"
#include "message/catalogue/Calls.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

// Builds two kinds of sample message and times turning them into XML and back, first with the
// message classes' own code and then, when ORSAVEL_HAVE_LIBXML2 is defined, with libxml2. The Make
// functions fill the objects. The templates serialise or parse them in a timed loop, and the small
// BM_ functions bind a template to one message. Both UTF-8 readers take their input from
// Serialize, so they parse identical bytes. On the libxml2 side, the ReadX and WriteX functions
// walk or build the node tree and use small helpers for numbers, flags and wide text.
Msg::CLoginRequest MakeLogin()
{
    Msg::CLoginRequest login;
    login.clientId = 3;
    login.requestId = 41;
    login.targetId = -1;
    login.profileId = 2;
    login.username = L"alice.example@corp.example.com";
    // The angle brackets and the ampersand have to be escaped when written and restored when read,
    // so that work is part of what is timed.
    login.password = L"correct horse <battery> & staple";
    login.userId = L"alice";
    login.autoRetry = true;
    // The value alone is not enough: WriteLogin emits autoRetry and networkRegion only when their
    // has flags are set.
    login.hasAutoRetry = true;
    login.primaryDevice = true;
    login.networkRegion = 7;
    login.hasNetworkRegion = true;
    return login;
}

// The remainders of i vary the optional parts from session to session. With 50 sessions, 17 are
// video and 33 audio, 25 flag a contact id, 13 carry bridge information and 10 are conferences.
// Changing a divisor changes the size of the document, and so the figures of every session list
// benchmark.
Msg::CGetSessionListResponse MakeSessionList(int sessions)
{
    Msg::CGetSessionListResponse list;
    list.clientId = 3;
    list.requestId = 42;
    list.reason = L"OK";
    for (int i = 0; i < sessions; ++i) {
        Msg::CSessionInformation session;
        session.connectionId = 1000 + i;
        session.mediaType = i % 3 == 0 ? L"video" : L"audio";
        session.remoteAddress.Format(L"sip:+1555%07d@calls.example.com;user=phone", i);
        session.remoteUserExtension.Format(L"%d", 4000 + i);
        // The accented letter takes two bytes in UTF-8, so the conversions meet more than plain
        // ASCII.
        session.remoteUserName.Format(L"Caller \u00c9mile %d", i);
        session.remoteUserContactId = i;
        // The id is stored in each session but flagged only for even i; WriteSessionList goes by
        // the flag and leaves the element out for odd i.
        session.hasRemoteUserContactId = (i % 2) == 0;
        for (int p = 0; p < 3; ++p) {
            Msg::CProperty property;
            property.name.Format(L"sipProperty%d", p);
            property.value.Format(L"value-%d-%d", i, p);
            session.propertyList.Add(property);
        }
        if (i % 4 == 0) {
            session.hasBridgeInformation = true;
            session.bridgeInformation.lineAppearanceId = i;
            session.bridgeInformation.lineAppearanceOwner = L"sip:owner@example.com";
            session.bridgeInformation.connectionState = L"active";
        }
        session.isConferenceSession = (i % 5) == 0;
        session.connectionState = L"established";
        list.sessionList.Add(session);
    }
    return list;
}

// The length is passed along with the pointer, so the string takes the counted bytes and does not
// search for a terminator.
std::string Utf8(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

template <class M>
void OursWrite(benchmark::State& state, M message)
{
    size_t bytes = 0;
    for (auto _ : state) {
        Utils::CStringW text = message.Serialize();
        // This counts characters of the wide text, not UTF-8 bytes, which is why it is reported as
        // chars. The message does not change between iterations, so keeping the last value is
        // enough.
        bytes = static_cast<size_t>(text.GetLength());
        benchmark::DoNotOptimize(text.GetBuffer());
    }
    state.SetItemsProcessed(state.iterations());
    state.counters["chars"] = static_cast<double>(bytes);
}

// The receiver's path: the root name gives the type, the factory the object, which reads itself.
template <class M>
void OursRead(benchmark::State& state, M message)
{
    // Serialised once before the loop, so that only reading is timed.
    const Utils::CStringW text = message.Serialize();
    for (auto _ : state) {
        XML::CMarkup document;
        document.SetDoc(text);
        // The document must stand on its root element before GetTagName can give the name that
        // selects the message type.
        document.FindElem(nullptr);
        // The object is owned by the iteration, so creating and destroying it both count towards
        // the time.
        std::unique_ptr<Msg::CBaseMessage> read(Msg::CAPIMessageFactory::CreateMessage(
            Msg::CAPIMessageType::GetTypeFromName(document.GetTagName())));
        // Steps inside the root first, because DeserializeProperties reads the fields, which are
        // the root's children.
        document.IntoElem();
        read->DeserializeProperties(document);
        benchmark::DoNotOptimize(read.get());
    }
    state.SetItemsProcessed(state.iterations());
}

// The same from the UTF-8 bytes that travel on a socket.
template <class M>
void OursReadUtf8(benchmark::State& state, M message)
{
    const std::string bytes = Utf8(message.Serialize());
    for (auto _ : state) {
        XML::CMarkup document;
        // Only a pointer is passed here, without a length, so the terminating zero from c_str
        // marks the end of the document.
        document.SetDoc(bytes.c_str());
        document.FindElem(nullptr);
        std::unique_ptr<Msg::CBaseMessage> read(Msg::CAPIMessageFactory::CreateMessage(
            Msg::CAPIMessageType::GetTypeFromName(document.GetTagName())));
        document.IntoElem();
        read->DeserializeProperties(document);
        benchmark::DoNotOptimize(read.get());
    }
    state.SetItemsProcessed(state.iterations());
    // Bytes per second refers to the UTF-8 input: the size of one document times the number of
    // iterations.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void BM_Ours_WriteLogin(benchmark::State& state) { OursWrite(state, MakeLogin()); }
void BM_Ours_ReadLogin(benchmark::State& state) { OursRead(state, MakeLogin()); }
void BM_Ours_ReadLoginUtf8(benchmark::State& state) { OursReadUtf8(state, MakeLogin()); }
void BM_Ours_WriteSessionList50(benchmark::State& state) { OursWrite(state, MakeSessionList(50)); }
void BM_Ours_ReadSessionList50(benchmark::State& state) { OursRead(state, MakeSessionList(50)); }
void BM_Ours_ReadSessionList50Utf8(benchmark::State& state) { OursReadUtf8(state, MakeSessionList(50)); }

BENCHMARK(BM_Ours_WriteLogin);
BENCHMARK(BM_Ours_ReadLogin);
BENCHMARK(BM_Ours_ReadLoginUtf8);
BENCHMARK(BM_Ours_WriteSessionList50);
BENCHMARK(BM_Ours_ReadSessionList50);
BENCHMARK(BM_Ours_ReadSessionList50Utf8);

#ifdef ORSAVEL_HAVE_LIBXML2

// libxml2 fills and reads the same message objects, so that both sides convert between the
// document's UTF-8 and the objects' wide texts and numbers.
Utils::CStringW Wide(const xmlChar* text)
{
    if (text == nullptr)
        return Utils::CStringW();
    const size_t length = std::strlen(reinterpret_cast<const char*>(text));
    // A code point takes at least one byte in UTF-8, so as many wide characters as there are bytes
    // is always enough, plus one for the terminator. The two bytes of an accented É, for example,
    // fill one place of the three.
    std::wstring buffer(length + 1, L'\0');
    const Utils::UTF8* source = text;
    Utils::UTF32* target = reinterpret_cast<Utils::UTF32*>(&buffer[0]);
    // The call moves target past the last character it wrote, so the zero stored next ends the
    // text there and the unused rest of the buffer is not copied.
    Utils::ConvertUTF8toUTF32(&source, text + length, &target, target + length, Utils::eLENIENT_CONVERSION);
    *target = 0;
    return Utils::CStringW(buffer.c_str());
}

// xmlNodeGetContent returns an allocated copy that the caller must release, so the text is
// converted before xmlFree.
Utils::CStringW Content(xmlNode* node)
{
    xmlChar* text = xmlNodeGetContent(node);
    Utils::CStringW wide = Wide(text);
    xmlFree(text);
    return wide;
}

// Missing or empty content gives -1, while text that does not start with a number gives 0 from
// atoi. So "41" reads as 41 and an empty element as -1.
int Int(xmlNode* node)
{
    xmlChar* text = xmlNodeGetContent(node);
    const int value = (text == nullptr || *text == 0) ? -1 : std::atoi(reinterpret_cast<const char*>(text));
    xmlFree(text);
    return value;
}

// Only the exact text "true" counts; "1", "TRUE" and an empty element all read as false.
bool Bool(xmlNode* node)
{
    xmlChar* text = xmlNodeGetContent(node);
    const bool value = text != nullptr && std::strcmp(reinterpret_cast<const char*>(text), "true") == 0;
    xmlFree(text);
    return value;
}

// The type is tested before the name, so text and comment nodes never match. libxml2 keeps the
// namespace apart from the name, so the document's default namespace plays no part in the
// comparison.
bool Is(xmlNode* node, const char* name)
{
    return node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0;
}

// Fields are matched by name, so their order does not matter. Unknown elements are passed over, a
// missing one leaves the object's default, and a repeated one overwrites the earlier value. The
// has flags record that an element was present, whatever it contained.
void ReadLogin(xmlNode* root, Msg::CLoginRequest& m)
{
    for (xmlNode* n = root->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (Is(n, "clientId")) m.clientId = Int(n);
        else if (Is(n, "requestId")) m.requestId = Int(n);
        else if (Is(n, "targetId")) m.targetId = Int(n);
        else if (Is(n, "profileId")) m.profileId = Int(n);
        else if (Is(n, "username")) m.username = Content(n);
        else if (Is(n, "password")) m.password = Content(n);
        else if (Is(n, "userId")) m.userId = Content(n);
        else if (Is(n, "autoRetry")) { m.autoRetry = Bool(n); m.hasAutoRetry = true; }
        else if (Is(n, "primaryDevice")) m.primaryDevice = Bool(n);
        else if (Is(n, "forceLogin")) m.forceLogin = Bool(n);
        else if (Is(n, "networkRegion")) { m.networkRegion = Int(n); m.hasNetworkRegion = true; }
    }
}

// Fills one session from the children of its element. Repeated simple fields overwrite each other,
// but properties are appended, so s should arrive with an empty propertyList.
void ReadSession(xmlNode* element, Msg::CSessionInformation& s)
{
    for (xmlNode* n = element->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (Is(n, "connectionId")) s.connectionId = Int(n);
        else if (Is(n, "mediaType")) s.mediaType = Content(n);
        else if (Is(n, "remoteAddress")) s.remoteAddress = Content(n);
        else if (Is(n, "remoteUserExtension")) s.remoteUserExtension = Content(n);
        else if (Is(n, "remoteUserName")) s.remoteUserName = Content(n);
        else if (Is(n, "remoteUserContactId")) { s.remoteUserContactId = Int(n); s.hasRemoteUserContactId = true; }
        else if (Is(n, "propertyList")) {
            for (xmlNode* p = n->children; p != nullptr; p = p->next) {
                // Is rejects nodes that are not elements, so this loop needs no type check of its
                // own.
                if (!Is(p, "property"))
                    continue;
                Msg::CProperty property;
                for (xmlNode* f = p->children; f != nullptr; f = f->next) {
                    if (Is(f, "name")) property.name = Content(f);
                    else if (Is(f, "value")) property.value = Content(f);
                }
                s.propertyList.Add(property);
            }
        } else if (Is(n, "bridgeInformation")) {
            // Set as soon as the element is there, even if it has no children.
            s.hasBridgeInformation = true;
            Msg::CBridgedSessionInformation& b = s.bridgeInformation;
            for (xmlNode* f = n->children; f != nullptr; f = f->next) {
                if (f->type != XML_ELEMENT_NODE) continue;
                if (Is(f, "lineAppearanceId")) b.lineAppearanceId = Int(f);
                else if (Is(f, "lineAppearanceOwner")) b.lineAppearanceOwner = Content(f);
                else if (Is(f, "incoming")) b.incoming = Bool(f);
                else if (Is(f, "connectionState")) b.connectionState = Content(f);
                else if (Is(f, "remoteAddress")) b.remoteAddress = Content(f);
                else if (Is(f, "remoteUserExtension")) b.remoteUserExtension = Content(f);
                else if (Is(f, "remoteUserName")) b.remoteUserName = Content(f);
                else if (Is(f, "remoteUserContactId")) { b.remoteUserContactId = Int(f); b.hasRemoteUserContactId = true; }
            }
        } else if (Is(n, "isConferenceSession")) s.isConferenceSession = Bool(n);
        else if (Is(n, "connectionState")) s.connectionState = Content(n);
    }
}

// There is no wrapper around the sessions: each sessionList child of the root is one session, so a
// list of 50 has 50 such siblings.
void ReadSessionList(xmlNode* root, Msg::CGetSessionListResponse& m)
{
    for (xmlNode* n = root->children; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        if (Is(n, "clientId")) m.clientId = Int(n);
        else if (Is(n, "requestId")) m.requestId = Int(n);
        else if (Is(n, "statusCode")) m.statusCode = Int(n);
        else if (Is(n, "reason")) m.reason = Content(n);
        else if (Is(n, "sessionList")) {
            // A new object for each element keeps properties and has flags of one session from
            // carrying over into the next.
            Msg::CSessionInformation session;
            ReadSession(n, session);
            m.sessionList.Add(session);
        }
    }
}

// The reader must accept the root node and an M by reference; M is deduced from the message passed
// in.
template <class M, class Reader>
void LibXmlRead(benchmark::State& state, M message, Reader reader)
{
    const std::string bytes = Utf8(message.Serialize());
    for (auto _ : state) {
        // The name m.xml only labels the document, since the data comes from memory.
        // XML_PARSE_NONET keeps the parser off the network.
        xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "m.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            // SkipWithError does not leave the loop by itself, hence the break.
            state.SkipWithError("libxml2 parse failed");
            break;
        }
        // Constructed anew each time; a reused list would grow by 50 sessions with each iteration.
        M read;
        reader(xmlDocGetRootElement(doc), read);
        benchmark::DoNotOptimize(&read);
        // Frees the whole tree inside the timed loop, so its release is counted as well. The
        // message keeps its own converted texts, not pointers into the tree.
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

// Holds the UTF-8 form of a wide text while libxml2 reads it. The pointer from get is valid only
// as long as this object lives.
struct CNarrow {
    explicit CNarrow(const Utils::CStringW& text) : bytes(Utils::UnicodeToUTF8(text.GetBuffer())) {}
    const xmlChar* get() const { return reinterpret_cast<const xmlChar*>(bytes.GetBuffer()); }
    Utils::CStringA bytes;
};

// Only changes the pointer type, since xmlChar is an unsigned char; nothing is copied, and the
// text must already be UTF-8.
const xmlChar* X(const char* text)
{
    return reinterpret_cast<const xmlChar*>(text);
}

void AddInt(xmlNode* parent, const char* name, int value)
{
    // The longest 32-bit value, -2147483648, needs 11 characters and a terminator, so 16 bytes are
    // enough.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    xmlNewTextChild(parent, nullptr, X(name), X(buffer));
}

void AddText(xmlNode* parent, const char* name, const Utils::CStringW& value)
{
    // The temporary CNarrow lives until the end of this statement, and libxml2 copies the content
    // during the call. xmlNewTextChild also escapes markup characters, which xmlNewChild would not
    // do for an ampersand, and the login's password contains one.
    xmlNewTextChild(parent, nullptr, X(name), CNarrow(value).get());
}

void AddBool(xmlNode* parent, const char* name, bool value)
{
    xmlNewTextChild(parent, nullptr, X(name), X(value ? "true" : "false"));
}

xmlNode* NewRoot(xmlDoc* doc, const char* name)
{
    xmlNode* root = xmlNewNode(nullptr, X(name));
    // A null prefix declares this as the default namespace, so element names are written without a
    // prefix.
    xmlNewNs(root, X("urn:orsavel:endpoint:api:1"), nullptr);
    // The document owns the root from here on, so callers add to the returned node but never free
    // it; xmlFreeDoc does that.
    xmlDocSetRootElement(doc, root);
    return root;
}

// The two fields with has flags are left out when unset; the others are always written, including
// forceLogin, which MakeLogin leaves at its default.
void WriteLogin(xmlDoc* doc, const Msg::CLoginRequest& m)
{
    xmlNode* root = NewRoot(doc, "LoginRequest");
    AddInt(root, "clientId", m.clientId);
    AddInt(root, "requestId", m.requestId);
    AddInt(root, "targetId", m.targetId);
    AddInt(root, "profileId", m.profileId);
    AddText(root, "username", m.username);
    AddText(root, "password", m.password);
    AddText(root, "userId", m.userId);
    if (m.hasAutoRetry)
        AddBool(root, "autoRetry", m.autoRetry);
    AddBool(root, "primaryDevice", m.primaryDevice);
    AddBool(root, "forceLogin", m.forceLogin);
    if (m.hasNetworkRegion)
        AddInt(root, "networkRegion", m.networkRegion);
}

void WriteSessionList(xmlDoc* doc, const Msg::CGetSessionListResponse& m)
{
    xmlNode* root = NewRoot(doc, "GetSessionListResponse");
    AddInt(root, "clientId", m.clientId);
    AddInt(root, "requestId", m.requestId);
    AddInt(root, "statusCode", m.statusCode);
    AddText(root, "reason", m.reason);
    for (unsigned int i = 0; i < m.sessionList.GetSize(); ++i) {
        const Msg::CSessionInformation& s = m.sessionList[i];
        // Containers get null content and no text of their own, so xmlNewChild will do here; the
        // values go through the Add helpers.
        xmlNode* e = xmlNewChild(root, nullptr, X("sessionList"), nullptr);
        AddInt(e, "connectionId", s.connectionId);
        AddText(e, "mediaType", s.mediaType);
        AddText(e, "remoteAddress", s.remoteAddress);
        AddText(e, "remoteUserExtension", s.remoteUserExtension);
        AddText(e, "remoteUserName", s.remoteUserName);
        if (s.hasRemoteUserContactId)
            AddInt(e, "remoteUserContactId", s.remoteUserContactId);
        // Written even for a session without properties, which then has an empty propertyList
        // element.
        xmlNode* list = xmlNewChild(e, nullptr, X("propertyList"), nullptr);
        for (unsigned int p = 0; p < s.propertyList.GetSize(); ++p) {
            xmlNode* property = xmlNewChild(list, nullptr, X("property"), nullptr);
            AddText(property, "name", s.propertyList[p].name);
            AddText(property, "value", s.propertyList[p].value);
        }
        if (s.hasBridgeInformation) {
            const Msg::CBridgedSessionInformation& b = s.bridgeInformation;
            xmlNode* bridge = xmlNewChild(e, nullptr, X("bridgeInformation"), nullptr);
            AddInt(bridge, "lineAppearanceId", b.lineAppearanceId);
            AddText(bridge, "lineAppearanceOwner", b.lineAppearanceOwner);
            AddBool(bridge, "incoming", b.incoming);
            AddText(bridge, "connectionState", b.connectionState);
            AddText(bridge, "remoteAddress", b.remoteAddress);
            AddText(bridge, "remoteUserExtension", b.remoteUserExtension);
            AddText(bridge, "remoteUserName", b.remoteUserName);
            if (b.hasRemoteUserContactId)
                AddInt(bridge, "remoteUserContactId", b.remoteUserContactId);
        }
        AddBool(e, "isConferenceSession", s.isConferenceSession);
        AddText(e, "connectionState", s.connectionState);
    }
}

// Building the tree, dumping it and freeing it are all timed. The result is a byte buffer, whereas
// OursWrite ends with a wide text.
template <class M, class Writer>
void LibXmlWrite(benchmark::State& state, M message, Writer writer)
{
    for (auto _ : state) {
        xmlDoc* doc = xmlNewDoc(X("1.0"));
        writer(doc, message);
        xmlChar* out = nullptr;
        int length = 0;
        // Allocates the output buffer, which belongs to the caller and is released separately from
        // the document.
        xmlDocDumpMemory(doc, &out, &length);
        benchmark::DoNotOptimize(out);
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_LibXml2_WriteLogin(benchmark::State& state) { LibXmlWrite(state, MakeLogin(), WriteLogin); }
void BM_LibXml2_ReadLogin(benchmark::State& state) { LibXmlRead(state, MakeLogin(), ReadLogin); }
void BM_LibXml2_WriteSessionList50(benchmark::State& state)
{
    LibXmlWrite(state, MakeSessionList(50), WriteSessionList);
}
void BM_LibXml2_ReadSessionList50(benchmark::State& state)
{
    LibXmlRead(state, MakeSessionList(50), ReadSessionList);
}

BENCHMARK(BM_LibXml2_WriteLogin);
BENCHMARK(BM_LibXml2_ReadLogin);
BENCHMARK(BM_LibXml2_WriteSessionList50);
BENCHMARK(BM_LibXml2_ReadSessionList50);

#endif

} // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
