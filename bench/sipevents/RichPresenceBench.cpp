// The rich-presence reader on a PIDF document whose root carries many attributes, or many namespace
// declarations, at 900 and 9,000 of them, beside libxml2 reading the same bytes and visiting every
// attribute and declaration in the same run. The figure is each side's cost per attribute: a reader
// linear in an element's attributes costs the same per attribute at both sizes.

#include <benchmark/benchmark.h>

#include <string>

#include "core/StringW.h"
#include "message/sipevents/RichPresenceEvent.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

// A one-tuple PIDF whose root has count attributes (declarations: xmlns:pN, else aN).
std::string Document(int count, bool declarations)
{
    std::string doc = "<?xml version=\"1.0\"?><presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
                      "xmlns:r=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"sip:bob@h\"";
    for (int i = 0; i < count; ++i) {
        const std::string n = std::to_string(i);
        doc += declarations ? " xmlns:p" + n + "=\"urn:x:" + n + "\"" : " a" + n + "=\"v" + n + "\"";
    }
    doc += "><tuple id=\"t\"><status><basic>open</basic></status><r:class>Phone</r:class>"
           "<contact priority=\"0.8\">sip:bob@h</contact></tuple></presence>";
    return doc;
}

Utils::CStringW Wide(const std::string& bytes)
{
    std::wstring wide(bytes.begin(), bytes.end());
    return Utils::CStringW(wide.c_str());
}

void PerAttribute(benchmark::State& state, int count)
{
    // Seconds an attribute (shown with its SI prefix, "n" for nanoseconds).
    state.counters["per_attribute"] = benchmark::Counter(
        static_cast<double>(count), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Ours(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string bytes = Document(count, state.range(1) != 0);
    for (auto _ : state) {
        SipEvents::CRichPresenceEvent event;
        if (!event.ParseXML(Wide(bytes)) || event.GetNoOfTuples() != 1) {
            state.SkipWithError("the document did not read");
            return;
        }
        benchmark::DoNotOptimize(event.m_strEntity);
    }
    PerAttribute(state, count);
}

#ifdef ORSAVEL_HAVE_LIBXML2
void Visit(const xmlNode* node, size_t& seen)
{
    for (; node != nullptr; node = node->next) {
        if (node->type != XML_ELEMENT_NODE)
            continue;
        for (const xmlNs* ns = node->nsDef; ns != nullptr; ns = ns->next)
            seen += ns->href != nullptr;
        for (const xmlAttr* a = node->properties; a != nullptr; a = a->next)
            seen += a->children != nullptr;
        Visit(node->children, seen);
    }
}

void BM_Libxml2(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const std::string bytes = Document(count, state.range(1) != 0);
    for (auto _ : state) {
        xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "presence.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_HUGE);
        if (doc == nullptr) {
            state.SkipWithError("libxml2 parse failed");
            return;
        }
        size_t seen = 0;
        Visit(xmlDocGetRootElement(doc), seen);
        benchmark::DoNotOptimize(seen);
        xmlFreeDoc(doc);
    }
    PerAttribute(state, count);
}
#endif

// Arguments: attribute count, declarations (1) or plain attributes (0).
void Sizes(benchmark::internal::Benchmark* b)
{
    for (int declarations : {0, 1})
        for (int count : {900, 9000})
            b->Args({count, declarations});
    b->ArgNames({"attributes", "xmlns"})->Unit(benchmark::kMicrosecond);
}

} // namespace

BENCHMARK(BM_Ours)->Apply(Sizes);
#ifdef ORSAVEL_HAVE_LIBXML2
BENCHMARK(BM_Libxml2)->Apply(Sizes);
#endif
BENCHMARK_MAIN();
