// A presence-list NOTIFY of 200 buddies (one RLMI part and 200 PIDF parts, each with a person and
// a phone tuple): from the signal event handed to the presence manager to the last of the 200
// presence events delivered on the bus, beside the manager's own reading without waiting for the
// bus, and beside libxml2 parsing the same 201 parts (and walking their tuples) in the same run.

#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>

#include "core/Array.h"
#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"
#include "bus/MessageListener.h"
#include "manager/presence/PresenceManager.h"
#include "manager/signal/ISignalInterface.h"
#include "message/catalogue/Directory.h"
#include "message/signal/SignalMessages.h"

#ifdef ORSAVEL_HAVE_LIBXML2
#include <libxml/parser.h>
#include <libxml/tree.h>
#endif

namespace fs = std::filesystem;

namespace {

// The corpus, the cached contacts and the expected totals all rest on this count.
// CPresenceCounter::WaitFor has no timeout, so a NOTIFY that brings fewer items leaves the
// benchmark waiting.
constexpr int kBuddies = 200;

// Every operation answers what the facade answers without an adaptor.
class CNullFacade : public ISignalInterface {
public:
    int InitializeSip(const Utils::CStringW&, const Utils::CStringW&, const Utils::CStringW&, etAdaptorType, int,
                      const Utils::CStringW&, etTransportType, int, bool, int) override
    {
        return 1;
    }
    int InitializeH323(etAdaptorType) override { return 1; }
    int Terminate() override { return 0; }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Each entry of SignalOperations.def expands to an override that just returns its noAdaptor value.
// The parameters keep their names but go unused, hence the warning switched off around the
// include.
#define SIGNAL_OPERATION(result, name, params, args, adaptorName, adaptorArgs, noAdaptor) \
    result name params override { return noAdaptor; }
#include "manager/signal/SignalOperations.def"
#pragma GCC diagnostic pop
};

// The facade as far as reading a list NOTIFY needs it: the address conversion.
class CReadingFacade : public CNullFacade {
public:
    Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool) override
    {
        const int at = url.Find(L"sip:");
        return at >= 0 ? url.Right(static_cast<unsigned int>(at + 4)) : url;
    }
};

std::string Buddy(int i) { return "buddy" + std::to_string(i) + "@corp.example"; }

// The phone state cycles with i % 3, so buddy 4 is on-a-call, and over 200 buddies the states fall
// 67, 67 and 66 times.
std::string PidfDocument(int i)
{
    const std::string uri = Buddy(i);
    static const char* phoneStates[] = {"onhook", "on-a-call", "do-not-disturb"};
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" "
           "xmlns:r=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"pres:" + uri +
           "\"><tuple id=\"t1\"><status><basic>open</basic></status><kpas:extended-state "
           "xmlns:kpas=\"urn:kelvane:params:xml:ns:pidf:extended-state\"><kpas:phonestate><kpas:" +
           phoneStates[i % 3] + "/></kpas:phonestate></kpas:extended-state><r:class>Phone</r:class>"
           "<contact priority=\"0.8\">sip:" + uri + "</contact><note>at the desk</note></tuple>"
           "<person id=\"p1\"><activities><busy/></activities></person></presence>";
}

// Holds the same content twice: bare UTF-8 documents for libxml2, and wide strings with MIME
// headers in front for the presence manager. Both are filled in the same order.
struct Corpus {
    std::vector<std::string> documents; // the RLMI document first, then one PIDF per buddy
    Utils::CArray<Utils::CStringW> parts;
};

// Built on the first call and kept until the program ends. Both callers ask for it before their
// timed loops, which keeps the building out of the results.
const Corpus& MakeCorpus()
{
    static const Corpus corpus = [] {
        Corpus c;
        std::string rlmi = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" "
                           "uri=\"sip:list-alice@corp.example\" version=\"1\" fullState=\"true\">";
        // The cid ties a resource to its PIDF part: c7@srv here is the Content-ID of buddy 7 in
        // the loop below, so both loops must number alike.
        for (int i = 0; i < kBuddies; ++i)
            rlmi += "<resource uri=\"sip:" + Buddy(i) + "\"><instance id=\"i" + std::to_string(i) +
                    "\" state=\"active\" cid=\"c" + std::to_string(i) + "@srv\"/></resource>";
        rlmi += "</list>";
        c.documents.push_back(rlmi);
        c.parts.Add(Utils::ConvertToUnicode(
            ("Content-ID: <rlmi@srv>\r\nContent-Type: application/rlmi+xml;charset=\"UTF-8\"\r\n\r\n" + rlmi).c_str()));
        for (int i = 0; i < kBuddies; ++i) {
            c.documents.push_back(PidfDocument(i));
            c.parts.Add(Utils::ConvertToUnicode(("Content-ID: <c" + std::to_string(i) +
                                                 "@srv>\r\nContent-Type: application/pidf+xml;charset=\"UTF-8\"\r\n\r\n" +
                                                 c.documents.back())
                                                    .c_str()));
        }
        return c;
    }();
    return corpus;
}

// Counts the presence items delivered to a listener of the bus.
class CPresenceCounter : public IMessageListenerObserver {
public:
    // One event may carry several items, so the array's size is added. fetch_add gives the total
    // before the addition, hence the size is added again to compare: 150 before and 50 more reach
    // a target of 200.
    void OnMessageReceived(Msg::CBaseMessage* message) override
    {
        auto* event = dynamic_cast<Msg::CPresenceEvent*>(message);
        if (event == nullptr)
            return;
        if (m_nItems.fetch_add(static_cast<long>(event->presData.GetSize())) + static_cast<long>(event->presData.GetSize()) >=
            m_nTarget.load()) {
            // Without the mutex, a notification could fall between the waiter's check of its
            // condition and its going to sleep, and be lost.
            std::lock_guard<std::mutex> guard(m_Mutex);
            m_Cond.notify_all();
        }
    }
    void WaitFor(long target)
    {
        // The target is a running total since construction, as m_nItems is never set back: the
        // third round waits for 600. An event that still sees the older, lower target causes at
        // most a spare wake-up.
        m_nTarget.store(target);
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Cond.wait(lock, [&] { return m_nItems.load() >= target; });
    }
    long Items() const { return m_nItems.load(); }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Cond;
    std::atomic<long> m_nItems{0};
    std::atomic<long> m_nTarget{1};
};

// The presence manager of a line started for a list environment, with 200 buddies.
class CListWorld {
public:
    // The order matters: the listener has its category and observer before it runs, and the
    // manager comes after it because Initialize takes the listener's queue id.
    CListWorld()
    {
        for (int i = 0; i < kBuddies; ++i) {
            Msg::CContact contact;
            contact.URI = Utils::ConvertToUnicode(Buddy(i).c_str());
            contact.isBuddy = true;
            int id = 0;
            Contacts::CContactManager::Instance()->AddCachedContact(Utils::CStringW(L"bench"), contact, id);
        }
        Utils::CArray<int> categories;
        categories.Add(Msg::ctPRESENCE);
        listener.SetName(L"tPresenceBench");
        listener.SetMessageCategories(categories);
        listener.SetObserver(&counter);
        listener.Run();
        manager.Initialize(&facade, listener.GetQueueId(), nullptr);
        manager.StartSubscription(true);
        // This one event is handed over again in every iteration, so its 201 parts are not built
        // in the timed loop. Its sender is the address in the RLMI list's uri.
        notify.lineId = 9;
        notify.from = L"list-alice@corp.example";
        notify.state = L"active";
        notify.package = L"presence";
        notify.attachments = MakeCorpus().parts;
    }
    ~CListWorld()
    {
        listener.End();
        Contacts::CContactManager::Destroy();
    }
    // Members are destroyed in reverse order, so the manager goes before the facade it was given,
    // and the listener before its observer.
    CReadingFacade facade;
    CPresenceCounter counter;
    CMessageListener listener;
    Control::CPresenceManager manager{0};
    Msg::CSignalPresenceListNotificationEvent notify;
};

// Google Benchmark may call this several times to settle the iteration count. Each call builds a
// new CListWorld before timing starts, so the counter and expected both begin at zero.
void BM_ListNotifyToLastPresenceEvent(benchmark::State& state)
{
    CListWorld world;
    long expected = 0;
    for (auto _ : state) {
        world.manager.OnMessageReceived(&world.notify);
        expected += kBuddies;
        world.counter.WaitFor(expected);
    }
    state.counters["buddies"] = kBuddies;
}
BENCHMARK(BM_ListNotifyToLastPresenceEvent)->Unit(benchmark::kMillisecond);

void BM_ListNotifyReadOnly(benchmark::State& state)
{
    CListWorld world;
    long expected = 0;
    for (auto _ : state) {
        world.manager.OnMessageReceived(&world.notify);
        expected += kBuddies;
        // The bus's delivery of the events is left out of the time.
        state.PauseTiming();
        // The wait is still needed: without it, deliveries left from this round would run beside
        // the next timed reading.
        world.counter.WaitFor(expected);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ListNotifyReadOnly)->Unit(benchmark::kMillisecond);

#ifdef ORSAVEL_HAVE_LIBXML2
void BM_Libxml2SameParts(benchmark::State& state)
{
    const Corpus& corpus = MakeCorpus();
    for (auto _ : state) {
        long tuples = 0;
        for (const std::string& document : corpus.documents) {
            xmlDocPtr doc = xmlReadMemory(document.data(), static_cast<int>(document.size()), "part.xml", nullptr,
                                          XML_PARSE_NONET | XML_PARSE_NOBLANKS);
            if (doc == nullptr)
                continue;
            // Counts every element child of the root, whatever its name: 200 resources in the RLMI
            // document, and a tuple and a person in each PIDF, 600 for each iteration.
            for (xmlNodePtr node = xmlDocGetRootElement(doc)->children; node != nullptr; node = node->next)
                if (node->type == XML_ELEMENT_NODE)
                    ++tuples;
            xmlFreeDoc(doc);
        }
        benchmark::DoNotOptimize(tuples);
    }
}
BENCHMARK(BM_Libxml2SameParts)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    char pattern[] = "/tmp/orsavel-presencebench-XXXXXX";
    const std::string root = mkdtemp(pattern) != nullptr ? pattern : "/tmp";
    // Sets XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and XDG_RUNTIME_DIR, before the
    // configuration manager is first fetched, so that later look-ups of these variables find the
    // new folders.
    for (const char* kind : {"DATA", "CONFIG", "CACHE", "RUNTIME"}) {
        const std::string folder = root + "/" + kind;
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all);
        ::setenv((std::string("XDG_") + kind + (std::string(kind) == "RUNTIME" ? "_DIR" : "_HOME")).c_str(),
                 folder.c_str(), 1);
    }
    auto* config = Config::CConfigurationManager::Instance();
    if (!config->Initialize())
        return 1;
    config->SetParameter(Config::eSipUserAccount, Utils::CStringW(L"alice@corp.example"));
    config->SetParameter(Config::ePrimaryProxyEnvironment, 2);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Each CListWorld ended its listener when its benchmark function returned, so the bus is
    // destroyed after them.
    CCoreMsgManager::Destroy();
    config->Terminate();
    Config::CConfigurationManager::Destroy();
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
