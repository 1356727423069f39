// The sample answers of tests/data/rdx, one per operation, read into their responses, written in
// the cache form, read again; and every request of the operations table written; both checked at
// python3's XML parser.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

#include "RDXSamples.h"
#include "RDXTestSupport.h"

using namespace rdxtest;

namespace {

// The build passes this folder in as a string literal; it holds one sample answer per operation,
// named after the operation.
const std::string kData = ORSAVEL_RDX_DATA;

std::string Narrow(const wchar_t* text) { return Utf8(Utils::CStringW(text)); }

} // namespace

// The set drops repeats, so equal sets together with a row count of 35 leave room for exactly one
// repeated name among the 34. A new operation needs its name here and both counts raised.
TEST(RDXOperationsTable, NamesEveryOperationOfTheServiceOnce)
{
    const std::set<std::string> expected = {
        "getContactList", "addContact", "updateContact", "deleteContact", "addGroup", "updateGroup", "deleteGroup",
        "searchContact", "getPermissionsType", "setPermissionsType", "authorizeUser", "blockUser",
        "removeUserFromList", "getHomeServer", "getHomeCapabilities", "getEndpointConfiguration",
        "getAllEndpointConfiguration", "getMaintenanceData", "getButtonAssignments", "getLineReservationTimer",
        "getExpiredTimerVal", "getAutoAnswerType", "getIdleLineSelection", "getMessageWaitingExt",
        "getVolumeSettings", "setVolumeSettings", "reportStatus", "getDeviceData", "setDeviceData",
        "deleteDeviceData", "setTerminalInformation", "getIdentity", "getNumberFormatRules", "setOneTouchDialList"};
    // Checks the list above itself: a name typed twice would vanish in the set and leave fewer
    // than 34.
    ASSERT_EQ(expected.size(), 34u);
    std::set<std::string> seen;
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        seen.insert(Narrow(op.operation));
        std::unique_ptr<CSOAPMessage> request(op.newRequest());
        EXPECT_EQ(Narrow(request->GetMsgName()), Narrow(op.operation)) << op.requestClass;
        // A new request carries no namespace, which is why the tests that write one call
        // SetNamespace first.
        EXPECT_TRUE(request->GetNamespace().IsEmpty());
    }
    EXPECT_EQ(seen, expected);
    // getMessageWaitingExt has a second pair of classes, never sent.
    EXPECT_EQ(kRDXOperationCount, 35);
}

// The loop only reads, writes and queues jobs; python3 runs once after it. The written files
// therefore have to stay in place, each under its own name, until the batch has run.
TEST(RDXSampleAnswers, EachReadsWritesInCacheFormAndReadsBackEqual)
{
    TempDir dir;
    std::vector<std::string> jobs, expected, what;
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        const std::string name = Narrow(op.operation);
        SCOPED_TRACE(name + " " + (op.responseClass ? op.responseClass : "(no response class)"));
        const std::string sample = kData + "/" + name + ".xml";
        const std::string bytes = ReadFile(sample);
        // ReadFile gives an empty string for a file it cannot open, so a missing sample stops the
        // test here.
        ASSERT_FALSE(bytes.empty());
        XML::CMarkup reader;
        ASSERT_TRUE(reader.SetDoc(bytes.c_str())) << static_cast<const wchar_t*>(reader.GetError());
        // A row without a response class still needs a sample that parses; only the reading into a
        // response is skipped.
        if (op.newResponse == nullptr)
            continue;
        std::unique_ptr<CSOAPMessage> first(op.newResponse());
        // Never read into, this one is the baseline that shows whether the sample changed
        // anything.
        std::unique_ptr<CSOAPMessage> fresh(op.newResponse());
        first->Deserialize(reader);
        // A sample whose response element has children fills something.
        const bool hasContent = bytes.find("Response xmlns:ns1=\"urn:rdx-profile\">") != std::string::npos;
        // The searched text ends in ">", so a self-closed element ending in "/>" counts as having
        // no content. The match is on exact bytes: a sample with other quotes or a further
        // attribute after the namespace would count as empty too.
        EXPECT_EQ(!op.sameResponse(*first, *fresh), hasContent);

        first->SetNamespace(L"urn:rdx-profile");
        const Utils::CStringW written = op.writeCached(*first);
        // Named by row, not by operation: getMessageWaitingExt stands in two rows, and the second
        // file would replace the first before python3 reads it.
        const std::string file = dir.Write(std::to_string(row) + ".xml", Utf8(written));
        std::unique_ptr<CSOAPMessage> second(op.newResponse());
        second->Deserialize(written);
        EXPECT_TRUE(op.sameResponse(*first, *second)) << Utf8(written);

        jobs.push_back(Job("compare", sample, file));
        // An empty expectation means that only the exit status of the job is checked; jobs,
        // expected and what must grow together, as they share one index.
        expected.push_back("");
        what.push_back(name + ": the cache form holds the sample's elements and values");
        // The cache form names the operation element after the operation.
        jobs.push_back(Job("namespaces", file));
        expected.push_back("{urn:rdx-profile}" + name + "Response\n");
        what.push_back(name + ": operation element");
    }
    const std::vector<PythonResult> results = PythonBatch(dir, jobs);
    // PythonBatch returns one result per job even when the run breaks off; each then has status -1
    // and the whole output, so the index stays in range.
    for (size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(results[i].status, 0) << what[i] << "\n" << results[i].out;
        if (!expected[i].empty()) {
            EXPECT_EQ(results[i].out, expected[i]) << what[i];
        }
    }
}

namespace {

struct Outline {
    std::vector<std::string> names;          // the operation element's children, in order
    std::map<std::string, std::string> type; // arrays: their soapenc:arrayType
    std::map<std::string, int> items;        // arrays: their "item" children
};

// Each line gives depth, name, array type, item count and a nil mark, separated by blanks. A line
// starting "0 Fields ns1:EndpointConfigurationFields[14] 14" adds the name Fields, that type and
// the count 14. Reading ends at the first line that does not fit, so broken output gives a short
// or empty outline.
Outline OutlineOf(const std::string& text)
{
    Outline outline;
    std::istringstream lines(text);
    int depth, count;
    std::string name, type, nil;
    while (lines >> depth >> name >> type >> count >> nil) {
        std::string rest;
        // Drops what follows the five words, so that the next round starts at a new line even if
        // the rest holds blanks.
        std::getline(lines, rest);
        if (depth != 0)
            continue;
        outline.names.push_back(name);
        // A "-" marks an element without an array type; it gets no entry in either map, so callers
        // look before they use at().
        if (type != "-") {
            outline.type[name] = type;
            outline.items[name] = count;
        }
    }
    return outline;
}

// The outlines of several documents, in one run of python3.
std::vector<Outline> Outlines(const TempDir& dir, const std::vector<std::string>& files)
{
    std::vector<std::string> jobs;
    for (const std::string& file : files)
        jobs.push_back(Job("outline", file));
    std::vector<Outline> outlines;
    for (const PythonResult& result : PythonBatch(dir, jobs))
        outlines.push_back(OutlineOf(result.out));
    return outlines;
}

// The format takes one integer: "ns1:Name[%d]" with the count 3 gives "ns1:Name[3]".
std::string ArrayType(const wchar_t* format, int count)
{
    Utils::CStringW text;
    text.Format(format, count);
    return Utf8(text);
}

} // namespace

// Each row writes two files, so the outline of the filled request is at 2 * row and that of the
// empty one at 2 * row + 1. The namespace jobs cover the filled file alone and are indexed by row.
TEST(RDXRequests, EveryRowWrittenAsItsParametersAtPythonsParser)
{
    // The lower-case handle of the access-list, home-server and maintenance operations.
    const std::set<std::string> lowerHandle = {"getPermissionsType", "setPermissionsType", "authorizeUser",
                                               "blockUser", "removeUserFromList", "getHomeServer",
                                               "getMaintenanceData"};
    TempDir dir;
    std::vector<std::string> files, jobs;
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        std::unique_ptr<CSOAPMessage> filled(op.newRequest());
        RDXFillRequestSample(row, *filled, 1);
        filled->SetNamespace(L"urn:rdx-profile");
        files.push_back(dir.Write(std::to_string(row) + "-filled.xml", Utf8(filled->Serialize())));
        std::unique_ptr<CSOAPMessage> empty(op.newRequest());
        empty->SetNamespace(L"urn:rdx-profile");
        files.push_back(dir.Write(std::to_string(row) + "-empty.xml", Utf8(empty->Serialize())));
        // The empty request was pushed last, so the filled one of this row is second from the end.
        jobs.push_back(Job("namespaces", files[files.size() - 2]));
    }
    const std::vector<Outline> outlines = Outlines(dir, files);
    const std::vector<PythonResult> tags = PythonBatch(dir, jobs);
    ASSERT_EQ(outlines.size(), 2u * kRDXOperationCount);
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        const std::string name = Narrow(op.operation);
        SCOPED_TRACE(std::string(op.requestClass));
        EXPECT_EQ(tags[row].out, "{urn:rdx-profile}" + name + "\n");
        const Outline& full = outlines[2 * row];
        const Outline& bare = outlines[2 * row + 1];
        std::vector<std::string> all, unconditional;
        for (int i = 0; i < op.parameterCount; ++i) {
            const SRDXParameter& p = op.parameters[i];
            const std::string element = Narrow(p.element);
            all.push_back(element);
            if (!p.onlyWhenNotEmpty)
                unconditional.push_back(element);
            if (p.kind != eRDX_ARRAY)
                continue;
            // The sample filler puts three entries into each array. A missing element compares as
            // "" or -1 and fails the check instead of throwing from at().
            EXPECT_EQ(full.type.count(element) ? full.type.at(element) : "", ArrayType(p.arrayFormat, 3));
            EXPECT_EQ(full.items.count(element) ? full.items.at(element) : -1, 3);
            // An array that is always written carries the count 0 when empty.
            if (!p.onlyWhenNotEmpty) {
                EXPECT_EQ(bare.type.count(element) ? bare.type.at(element) : "", ArrayType(p.arrayFormat, 0));
                EXPECT_EQ(bare.items.count(element) ? bare.items.at(element) : -1, 0);
            }
        }
        // Comparing vectors checks the order as well as the names, and an element written twice
        // fails too.
        EXPECT_EQ(full.names, all);
        // Nothing filled: the optional parameters are left out, the others written empty.
        EXPECT_EQ(bare.names, unconditional);
        if (!all.empty() && all[0] != "SearchQuery") {
            // Two rows share the operation getMessageWaitingExt and differ in the spelling of the
            // handle, so the class name has to decide there.
            const bool lower = lowerHandle.count(name) != 0 || std::string(op.requestClass) == "GetMessageWaitingExtRequest";
            EXPECT_EQ(all[0], lower ? "handle" : "Handle");
        }
    }
}

// The orders are spelled out here instead of being taken from the operations table, so a wrong
// order in the table itself is noticed.
TEST(RDXRequests, FixedParameterOrders)
{
    TempDir dir;
    using V = std::vector<std::string>;
    std::vector<std::string> files;
    // The file number is also the index of the outline further down, so the order of the add calls
    // must match the checks.
    const auto add = [&](CSOAPMessage& request) {
        request.SetNamespace(L"urn:rdx-profile");
        files.push_back(dir.Write(std::to_string(files.size()) + ".xml", Utf8(request.Serialize())));
    };
    SearchContactRequest search;
    search.Limit = 50;
    add(search);
    ReportStatusMessage status;
    add(status);
    SetVolumeSettingsRequest volumes;
    add(volumes);
    GetLineReservationTimerRequest timer;
    add(timer);
    GetAllEndpointConfigurationRequest config;
    for (const wchar_t* section :
         {L"ListOfRingerOnOffData", L"LinePreferenceInfo", L"MWExt", L"ListOfOneTouchDialData", L"ListOfButtonAssignments",
          L"SoftMenuKeyList", L"DialPlanData", L"ListOfSpeedDialData", L"ListOfMaintenanceData", L"ListOfTimers",
          L"VMONInfo", L"ListOfIdentities", L"ListOfNumberFormatRules", L"VMNumber"})
        config.Fields.Add(Utils::CStringW(section));
    config.Handle = L"alice@example.com";
    add(config);
    // The same request is written twice: without a scope the element is left out, as o[4] shows,
    // and with one it comes last, as in o[5].
    config.Scope = L"3";
    add(config);
    const std::vector<Outline> o = Outlines(dir, files);
    EXPECT_EQ(o[0].names, (V{"SearchQuery", "Start", "Limit"}));
    EXPECT_EQ(o[1].names, (V{"Handle", "OptimExtension", "IPAddress", "HostName", "SwitchHookStatus", "PresenceStatus"}));
    EXPECT_EQ(o[2].names, (V{"Handle", "VolumeSettings"}));
    EXPECT_EQ(o[3].names, V{});
    EXPECT_EQ(o[4].names, (V{"Handle", "Fields"}));
    EXPECT_EQ(o[4].type.at("Fields"), "ns1:EndpointConfigurationFields[14]");
    EXPECT_EQ(o[4].items.at("Fields"), 14);
    EXPECT_EQ(o[5].names, (V{"Handle", "Fields", "Scope"}));
}
