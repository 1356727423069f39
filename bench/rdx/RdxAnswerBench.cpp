// A large getAllEndpointConfiguration answer (500 feature buttons, 300 dial-plan entries, 200
// identities and 200 number format rules) read from its UTF-8 bytes into the records, beside
// libxml2 parsing the same bytes and visiting the same elements (every element's name compared,
// every leaf's text taken), and both in one loop for their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "LargeEndpointAnswer.h"
#include "adaptor/data/rdx/RDXMessages.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

const std::string& Answer()
{
    static const std::string answer = rdxbench::LargeAnswer();
    return answer;
}

// Ours: the bytes as the SOAP client takes them, read into the response's records.
bool ReadOurs(const std::string& bytes)
{
    XML::CMarkup reader;
    if (!reader.SetDoc(bytes.c_str()))
        return false;
    GetAllEndpointConfigurationResponse response;
    response.Deserialize(reader);
    const CRDXAllConfigInfo& config = response.ConfigInfo;
    return config.ListOfButtonAssignments.ButtonAssignment.GetSize() == 500 && config.DialPlanData.DialPlan.GetSize() == 300 &&
           config.ListOfIdentities.IdentityList.GetSize() == 200 &&
           config.ListOfNumberFormatRules.NumberFormatList.GetSize() == 200;
}

#ifdef ORSAVEL_HAVE_LIBXML2
// Every element's name compared with one the reader looks for, every leaf's text copied out.
size_t Visit(xmlNode* node)
{
    size_t leaves = 0;
    for (xmlNode* n = node; n != nullptr; n = n->next) {
        if (n->type != XML_ELEMENT_NODE)
            continue;
        bool hasElement = false;
        for (xmlNode* child = n->children; child != nullptr; child = child->next)
            if (child->type == XML_ELEMENT_NODE) {
                hasElement = true;
                break;
            }
        benchmark::DoNotOptimize(std::strcmp(reinterpret_cast<const char*>(n->name), "item"));
        if (hasElement) {
            leaves += Visit(n->children);
        } else {
            xmlChar* text = xmlNodeGetContent(n);
            benchmark::DoNotOptimize(text);
            xmlFree(text);
            ++leaves;
        }
    }
    return leaves;
}

bool ReadLibXml2(const std::string& bytes)
{
    xmlDoc* doc = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), "answer.xml", nullptr, XML_PARSE_NONET);
    if (doc == nullptr)
        return false;
    const size_t leaves = Visit(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return leaves > 6000;
}
#endif

void BM_RdxReadAllConfiguration(benchmark::State& state)
{
    const std::string& bytes = Answer();
    for (auto _ : state) {
        if (!ReadOurs(bytes)) {
            state.SkipWithError("reading failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_RdxReadAllConfiguration)->Unit(benchmark::kMicrosecond);

#ifdef ORSAVEL_HAVE_LIBXML2
void BM_LibXml2ParseAndVisit(benchmark::State& state)
{
    const std::string& bytes = Answer();
    for (auto _ : state) {
        if (!ReadLibXml2(bytes)) {
            state.SkipWithError("libxml2 failed");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LibXml2ParseAndVisit)->Unit(benchmark::kMicrosecond);

// Both in one loop, the order swapped every round, so that the load of a busy machine falls on both
// alike. rdx_per_libxml2 is our time over libxml2's (the goal is 1.5 or less).
void BM_RdxVsLibXml2(benchmark::State& state)
{
    const std::string& bytes = Answer();
    using Clock = std::chrono::steady_clock;
    Clock::duration ours{}, theirs{};
    bool oursFirst = true;
    for (auto _ : state) {
        const Clock::time_point a = Clock::now();
        const bool firstOk = oursFirst ? ReadOurs(bytes) : ReadLibXml2(bytes);
        const Clock::time_point b = Clock::now();
        const bool secondOk = oursFirst ? ReadLibXml2(bytes) : ReadOurs(bytes);
        const Clock::time_point c = Clock::now();
        if (!firstOk || !secondOk) {
            state.SkipWithError("reading failed");
            return;
        }
        ours += oursFirst ? b - a : c - b;
        theirs += oursFirst ? c - b : b - a;
        oursFirst = !oursFirst;
    }
    if (theirs.count() > 0)
        state.counters["rdx_per_libxml2"] =
            std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(theirs).count();
}
BENCHMARK(BM_RdxVsLibXml2)->Unit(benchmark::kMicrosecond);
#endif

} // namespace

BENCHMARK_MAIN();
