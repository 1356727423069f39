// A large getAllEndpointConfiguration answer (500 feature buttons, 300 dial-plan entries, 200
// identities and 200 number format rules) read from its UTF-8 bytes into the records, beside
// libxml2 parsing the same bytes and visiting the same elements (every element's name compared,
// every leaf's text taken), and both in one loop for their ratio.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "adaptor/data/rdx/RDXMessages.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace {

void Leaf(std::string& out, const char* name, const std::string& value)
{
    out += "<";
    out += name;
    out += ">";
    out += value;
    out += "</";
    out += name;
    out += ">\n";
}

std::string Array(const char* name, const char* type, int count)
{
    return std::string("<") + name + " xsi:type=\"soapenc:Array\" soapenc:arrayType=\"" + type + "[" +
           std::to_string(count) + "]\">\n";
}

std::string Buttons(const char* element, int count)
{
    std::string out = std::string("<") + element + ">\n" + Array("ButtonAssignment", "ns1:ButtonData", count);
    for (int i = 0; i < count; ++i) {
        out += "<item>\n";
        Leaf(out, "Location", std::to_string(i + 1));
        Leaf(out, "ButtonType", i % 3 == 0 ? "FNU" : "call-appr");
        Leaf(out, "Label", "Button " + std::to_string(i) + " &amp; Co");
        Leaf(out, "LineID", std::to_string(i % 8));
        Leaf(out, "Address", std::to_string(4000 + i) + "@example.com");
        Leaf(out, "FNUType", i % 3 == 0 ? "call-park" : "");
        Leaf(out, "App", "true");
        Leaf(out, "Media", "false");
        out += "<FNUInfo xsi:type=\"soapenc:Array\" soapenc:arrayType=\"ns1:FNUData[1]\">\n<item>\n";
        Leaf(out, "Parameter", "slot");
        Leaf(out, "Required", "true");
        Leaf(out, "MustComplete", "digits");
        out += "</item>\n</FNUInfo>\n</item>\n";
    }
    return out + "</ButtonAssignment>\n</" + element + ">\n";
}

std::string LargeAnswer()
{
    std::string c = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                    "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                    "xmlns:soapenc=\"http://schemas.xmlsoap.org/soap/encoding/\">\n<soapenv:Body>\n"
                    "<ns1:getAllEndpointConfigurationResponse xmlns:ns1=\"urn:rdx-profile\">\n<ConfigInfo>\n"
                    "<VolumeSettings>\n";
    Leaf(c, "RingerVolume", "5");
    Leaf(c, "ReceiverVolume", "7");
    Leaf(c, "SpeakerVolume", "4");
    Leaf(c, "RingerCadence", "2");
    c += "</VolumeSettings>\n<LinePreferenceInfo>\n";
    Leaf(c, "callAppPreference", "y");
    Leaf(c, "bridgeAppPreference", "n");
    c += "</LinePreferenceInfo>\n";
    Leaf(c, "MWExt", "4799");
    Leaf(c, "AutoAnswer", "icom");
    c += Buttons("ListOfButtonAssignments", 500);
    c += "<DialPlanData>\n";
    Leaf(c, "DialPlanDomain", "example.com");
    c += Array("DialPlan", "xsd:string", 300);
    for (int i = 0; i < 300; ++i)
        Leaf(c, "item", "[2-7]xx" + std::to_string(i));
    c += "</DialPlan>\n</DialPlanData>\n<ListOfIdentities>\n" + Array("IdentityList", "ns1:CRDXIdentity", 200);
    for (int i = 0; i < 200; ++i) {
        c += "<item>\n";
        Leaf(c, "Address", "+44117900" + std::to_string(1000 + i));
        Leaf(c, "Type", "e164");
        Leaf(c, "ContactSet", "default");
        c += "</item>\n";
    }
    c += "</IdentityList>\n</ListOfIdentities>\n<ListOfNumberFormatRules>\n" +
         Array("NumberFormatList", "ns1:CRDXNumberFormatRule", 200);
    for (int i = 0; i < 200; ++i) {
        c += "<item>\n";
        Leaf(c, "ExtLength", std::to_string(3 + i % 5));
        Leaf(c, "InterLocation", "+4411790xxxx");
        Leaf(c, "IntraLocation", "xxxx");
        c += "</item>\n";
    }
    c += "</NumberFormatList>\n</ListOfNumberFormatRules>\n";
    Leaf(c, "VMNumber", "4799");
    return c + "</ConfigInfo>\n</ns1:getAllEndpointConfigurationResponse>\n</soapenv:Body>\n</soapenv:Envelope>\n";
}

const std::string& Answer()
{
    static const std::string answer = LargeAnswer();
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
