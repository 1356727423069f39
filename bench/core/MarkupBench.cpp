// Our XML reader and writer on a message-sized document (about 3 KB) and a 1 MB document, with
// libxml2 doing the same work on the same documents in the same program.
// Reading means parsing and fetching every element's text; writing means building the document
// element by element and taking its text.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/Markup.h"
#include "core/TextConversion.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

// One element to write, its name and text held wide; NarrowFields turns both into UTF-8 for the
// libxml2 writer.
struct Field {
    std::wstring name;
    std::wstring value;
};

// A message: a root with flat fields and one nested record with a list of entries.
struct Shape {
    int fields;
    // Entries in the nested list. Both builders give each entry eight fields, so the message's 4
    // records add 32 fields to its 40 flat ones.
    int records;
};

// Gives the same list for the same count and seed, so both writers work from equal texts. The
// seed, an entry's index, shifts which of the four kinds of text comes first: field0 is a number
// with seed 0 and the display name with seed 3.
std::vector<Field> Fields(int count, int seed)
{
    std::vector<Field> fields;
    for (int i = 0; i < count; ++i) {
        std::wstring value;
        switch ((i + seed) % 4) {
        case 0:
            value = std::to_wstring(100000 + i * 7 + seed);
            break;
        case 1:
            value = (i % 2) ? L"true" : L"false";
            break;
        case 2:
            value = L"sip:user" + std::to_wstring(i) + L"@pbx.example.com";
            break;
        default:
            // An opening angle bracket and an ampersand cannot stand raw in element text, so this
            // kind brings escaping into the writing and unescaping into the reading.
            value = L"Display <name> & \"more\" " + std::to_wstring(seed);
            break;
        }
        fields.push_back({L"field" + std::to_wstring(i), value});
    }
    return fields;
}

// Works from a current element: AddElem adds after it and makes the new one current, IntoElem
// makes it the parent of what follows, OutOfElem returns to it. Without the OutOfElem that closes
// an entry, the next entry would land inside it.
Utils::CStringW BuildOurs(const Shape& shape)
{
    XML::CMarkup m;
    m.AddElem(L"SampleMessage");
    // The attribute goes on the current element, so it is set before IntoElem steps inside the
    // root.
    m.AddAttrib(L"xmlns", L"urn:orsavel:endpoint:api:1");
    m.IntoElem();
    for (const Field& f : Fields(shape.fields, 0))
        m.AddElem(f.name.c_str(), f.value.c_str());
    m.AddElem(L"entries");
    m.IntoElem();
    for (int r = 0; r < shape.records; ++r) {
        m.AddElem(L"entry");
        m.IntoElem();
        for (const Field& f : Fields(8, r))
            m.AddElem(f.name.c_str(), f.value.c_str());
        m.OutOfElem();
    }
    m.OutOfElem();
    m.OutOfElem();
    return m.GetDoc();
}

const Shape kMessage{40, 4};
const Shape kLarge{40, 2900};

// Both documents are built at the first call, whichever shape it asks for, and last until the
// program ends, so the reference stays good. The benchmarks get here ahead of their timed loops,
// which keeps this building out of the time.
const Utils::CStringW& Document(const Shape& shape)
{
    static Utils::CStringW message = BuildOurs(kMessage);
    static Utils::CStringW large = BuildOurs(kLarge);
    // The record count alone decides, as both shapes have 40 fields: 4 gives the message, any
    // other count the large document. A third shape would need its own case.
    return shape.records == kMessage.records ? message : large;
}

std::string Utf8Document(const Shape& shape)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(Document(shape).GetBuffer());
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

// Expects the cursor ahead of the first element of a level. OutOfElem puts it back on the element
// just entered, so the next FindElem goes on to that element's sibling; a level without elements
// adds 0.
size_t ReadAll(XML::CMarkup& m)
{
    size_t characters = 0;
    while (m.FindElem()) {
        characters += static_cast<size_t>(m.GetData().GetLength());
        m.IntoElem();
        characters += ReadAll(m);
        m.OutOfElem();
    }
    return characters;
}

void OursRead(benchmark::State& state, const Shape& shape, bool utf8)
{
    const Utils::CStringW& wide = Document(shape);
    // Needed for the wide reading too: its rate is also counted in UTF-8 bytes, so that all the
    // reading figures share one measure.
    std::string bytes = Utf8Document(shape);
    for (auto _ : state) {
        XML::CMarkup m;
        bool ok = utf8 ? m.SetDoc(bytes.c_str()) : m.SetDoc(wide.GetBuffer());
        if (!ok)
            state.SkipWithError("parse failed");
        benchmark::DoNotOptimize(ReadAll(m));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

void OursWrite(benchmark::State& state, const Shape& shape)
{
    size_t bytes = Utf8Document(shape).size();
    for (auto _ : state)
        benchmark::DoNotOptimize(BuildOurs(shape).GetLength());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

void BM_Markup_ReadMessageWide(benchmark::State& state) { OursRead(state, kMessage, false); }
void BM_Markup_ReadMessageUtf8(benchmark::State& state) { OursRead(state, kMessage, true); }
void BM_Markup_WriteMessage(benchmark::State& state) { OursWrite(state, kMessage); }
void BM_Markup_Read1MBWide(benchmark::State& state) { OursRead(state, kLarge, false); }
void BM_Markup_Read1MBUtf8(benchmark::State& state) { OursRead(state, kLarge, true); }
void BM_Markup_Write1MB(benchmark::State& state) { OursWrite(state, kLarge); }

BENCHMARK(BM_Markup_ReadMessageWide);
BENCHMARK(BM_Markup_ReadMessageUtf8);
BENCHMARK(BM_Markup_WriteMessage);
BENCHMARK(BM_Markup_Read1MBWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markup_Read1MBUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Markup_Write1MB)->Unit(benchmark::kMillisecond);

#ifdef ORSAVEL_HAVE_LIBXML2

size_t LibXmlReadAll(xmlNode* node)
{
    size_t characters = 0;
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        // Text is taken from elements without child elements, because xmlNodeGetContent on a
        // container returns the text of everything below it, and each field would be counted again
        // at each level above.
        bool leaf = true;
        for (xmlNode* c = n->children; c != nullptr; c = c->next)
            if (c->type == XML_ELEMENT_NODE)
                leaf = false;
        if (leaf) {
            xmlChar* text = xmlNodeGetContent(n);
            if (text != nullptr) {
                // xmlStrlen counts bytes; the field texts are ASCII, so the sum is in characters
                // as well.
                characters += static_cast<size_t>(xmlStrlen(text));
                xmlFree(text);
            }
        } else {
            characters += LibXmlReadAll(n->children);
        }
    }
    return characters;
}

void LibXmlRead(benchmark::State& state, const Shape& shape)
{
    std::string bytes = Utf8Document(shape);
    for (auto _ : state) {
        // The name serves only for messages and as the base address, no file of that name is
        // opened. The null encoding leaves detection to the parser.
        xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "bench.xml", nullptr, XML_PARSE_NONET);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 parse failed");
            break;
        }
        benchmark::DoNotOptimize(LibXmlReadAll(xmlDocGetRootElement(doc)));
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}

std::vector<std::pair<std::string, std::string>> NarrowFields(int count, int seed)
{
    std::vector<std::pair<std::string, std::string>> out;
    for (const Field& f : Fields(count, seed)) {
        Utils::CStringA name = Utils::UnicodeToUTF8(f.name.c_str());
        Utils::CStringA value = Utils::UnicodeToUTF8(f.value.c_str());
        // Copies both texts into strings of their own, since the converted buffers go away at the
        // end of each pass.
        out.emplace_back(name.GetBuffer(), value.GetBuffer());
    }
    return out;
}

void LibXmlWrite(benchmark::State& state, const Shape& shape)
{
    size_t bytes = Utf8Document(shape).size();
    auto Chars = [](const std::string& s) { return reinterpret_cast<const xmlChar*>(s.c_str()); };
    for (auto _ : state) {
        // Field texts are made inside the loop, as ours are, so both sides do the same work.
        xmlDoc* doc = xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0"));
        xmlNode* root = xmlNewNode(nullptr, reinterpret_cast<const xmlChar*>("SampleMessage"));
        // A null prefix declares the default namespace, written out as the same xmlns attribute
        // that BuildOurs adds.
        xmlNewNs(root, reinterpret_cast<const xmlChar*>("urn:orsavel:endpoint:api:1"), nullptr);
        // From here the document owns the tree, so the one xmlFreeDoc below releases every node.
        xmlDocSetRootElement(doc, root);
        // xmlNewTextChild escapes the ampersand in the display names; xmlNewChild would read it as
        // the start of an entity reference.
        for (const auto& f : NarrowFields(shape.fields, 0))
            xmlNewTextChild(root, nullptr, Chars(f.first), Chars(f.second));
        xmlNode* entries = xmlNewChild(root, nullptr, reinterpret_cast<const xmlChar*>("entries"), nullptr);
        for (int r = 0; r < shape.records; ++r) {
            xmlNode* entry = xmlNewChild(entries, nullptr, reinterpret_cast<const xmlChar*>("entry"), nullptr);
            for (const auto& f : NarrowFields(8, r))
                xmlNewTextChild(entry, nullptr, Chars(f.first), Chars(f.second));
        }
        xmlChar* out = nullptr;
        int length = 0;
        // The dump allocates its own buffer, apart from the document, hence the separate xmlFree.
        xmlDocDumpMemory(doc, &out, &length);
        benchmark::DoNotOptimize(length);
        xmlFree(out);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// This reader takes UTF-8 bytes, so its nearest counterpart is BM_Markup_ReadMessageUtf8.
void BM_LibXml2_ReadMessage(benchmark::State& state) { LibXmlRead(state, kMessage); }
void BM_LibXml2_WriteMessage(benchmark::State& state) { LibXmlWrite(state, kMessage); }
void BM_LibXml2_Read1MB(benchmark::State& state) { LibXmlRead(state, kLarge); }
void BM_LibXml2_Write1MB(benchmark::State& state) { LibXmlWrite(state, kLarge); }

BENCHMARK(BM_LibXml2_ReadMessage);
BENCHMARK(BM_LibXml2_WriteMessage);
BENCHMARK(BM_LibXml2_Read1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2_Write1MB)->Unit(benchmark::kMillisecond);

#endif

} // namespace

BENCHMARK_MAIN();
