// The generated catalogue as a whole: the type table and the factory agree for every id, and
// every class survives a write and a read with every field set away from its default.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "CatalogueSamples.h"
#include "core/Markup.h"
#include "core/TextConversion.h"
#include "message/APIMessageTypes.h"
#include "message/BaseMessages.h"
#include "CatalogueWalk.h"

using CatalogueWalk::W;

namespace {

using Msg::CAPIMessageFactory;
using Msg::CAPIMessageType;
using Msg::etAPI_MESSAGE_TYPE;

etAPI_MESSAGE_TYPE T(int id)
{
    return static_cast<etAPI_MESSAGE_TYPE>(id);
}

std::unique_ptr<Msg::CBaseMessage> Create(int id)
{
    return std::unique_ptr<Msg::CBaseMessage>(CAPIMessageFactory::CreateMessage(T(id)));
}

bool EndsWith(const std::wstring& text, const std::wstring& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(APIMessageTypeTest, EveryNamedIdCreatesItsClassByIdAndByName)
{
    int named = 0;
    for (int id = -5; id <= 900; ++id) {
        const std::wstring name = W(CAPIMessageType::GetNameFromType(T(id)));
        if (id == 0) {
            EXPECT_EQ(name, L"Undefined");
            continue;
        }
        std::unique_ptr<Msg::CBaseMessage> message = Create(id);
        if (name.empty()) {
            EXPECT_EQ(message, nullptr) << id;
            continue;
        }
        ++named;
        ASSERT_NE(message, nullptr) << id;
        EXPECT_EQ(CAPIMessageType::GetTypeFromName(name.c_str()), id) << id;
        EXPECT_EQ(message->messageType, id);
        EXPECT_EQ(W(message->elementName), name);
        EXPECT_EQ(message->targetId, -2);
        EXPECT_EQ(message->sourceQueueId, 0);
        EXPECT_EQ(message->clientId, 0);
        EXPECT_TRUE(message->messageName.IsEmpty());
        // The kind follows the suffix of the name, and with it the base class.
        if (EndsWith(name, L"Request")) {
            EXPECT_EQ(message->messageKind, Msg::eMessageKindRequest) << id;
            auto* request = dynamic_cast<Msg::CBaseRequest*>(message.get());
            ASSERT_NE(request, nullptr) << id;
            EXPECT_EQ(request->requestId, 0);
        } else if (EndsWith(name, L"Response")) {
            EXPECT_EQ(message->messageKind, Msg::eMessageKindResponse) << id;
            auto* response = dynamic_cast<Msg::CBaseResponse*>(message.get());
            ASSERT_NE(response, nullptr) << id;
            EXPECT_EQ(response->statusCode, 0);
            EXPECT_TRUE(response->reason.IsEmpty());
        } else {
            EXPECT_EQ(message->messageKind, Msg::eMessageKindEvent) << id;
            EXPECT_EQ(dynamic_cast<Msg::CBaseRequest*>(message.get()), nullptr);
            EXPECT_EQ(dynamic_cast<Msg::CBaseResponse*>(message.get()), nullptr);
        }
        // The name creates the same class as the id.
        std::unique_ptr<Msg::CBaseMessage> byName(
            CAPIMessageFactory::CreateMessage(CAPIMessageType::GetTypeFromName(name.c_str())));
        ASSERT_NE(byName, nullptr);
        EXPECT_TRUE(SamplesEqual(*message, *byName)) << id;
    }
    EXPECT_EQ(named, 763);
    EXPECT_EQ(named, Msg::kAPIMessageTypeCount);
}

TEST(APIMessageTypeTest, LookupsAreExact)
{
    EXPECT_EQ(W(CAPIMessageType::GetNameFromType(T(1))), L"RegisterApplicationRequest");
    EXPECT_EQ(W(CAPIMessageType::GetNameFromType(T(763))), L"InstantMessageSession");
    EXPECT_EQ(W(CAPIMessageType::GetNameFromType(T(764))), L"");
    EXPECT_EQ(W(CAPIMessageType::GetNameFromType(T(-1))), L"");
    EXPECT_EQ(W(CAPIMessageType::GetNameFromType(T(106))), L"");

    const struct {
        const wchar_t* name;
        int type;
    } cases[] = {
        {L"InstantMessageSession", 763}, {L"instantmessagesession", 0}, {L"LoginRequest ", 0},
        {L"", 0}, {L"Undefined", 0}, {L"CLoginRequest", 0}, {L"LoginRequest", 11},
        {L"SignalCapabilitiesEvent", 572}, {L"SignalingServiceStatusEvent", 186},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CAPIMessageType::GetTypeFromName(c.name), c.type) << c.name;
}

TEST(APIMessageFactoryTest, UnknownIdsGiveNullAndKnownOnesTheirHead)
{
    for (int id : {0, -1, 106, 764, 100000, -100000})
        EXPECT_EQ(Create(id), nullptr) << id;

    const struct {
        int id;
        int kind;
        Msg::etMessageCategory category;
    } heads[] = {
        {1, Msg::eMessageKindRequest, Msg::ctAPP},      {12, Msg::eMessageKindResponse, Msg::ctREG},
        {29, Msg::eMessageKindEvent, Msg::ctNET},       {525, Msg::eMessageKindEvent, Msg::ctCONTACTS},
        {186, Msg::eMessageKindEvent, Msg::ctAPP},      {572, Msg::eMessageKindEvent, Msg::ctMEDIA},
        {332, Msg::eMessageKindEvent, Msg::ctAUDIO},    {92, Msg::eMessageKindResponse, Msg::ctSESSION},
        {211, Msg::eMessageKindEvent, Msg::ctMODULE_DRIVER}, {763, Msg::eMessageKindEvent, Msg::ctIM},
    };
    for (const auto& h : heads) {
        std::unique_ptr<Msg::CBaseMessage> message = Create(h.id);
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->messageKind, h.kind) << h.id;
        EXPECT_EQ(message->messageCategory, h.category) << h.id;
    }
}

// ---------------------------------------------------------------------------------------------

std::unique_ptr<Msg::CBaseMessage> Filled(int id, int seed)
{
    std::unique_ptr<Msg::CBaseMessage> message = Create(id);
    if (message)
        FillSample(*message, seed);
    return message;
}

// Written, then read into a new object of the class that the factory makes from the root name.
std::unique_ptr<Msg::CBaseMessage> ReadBack(const Utils::CStringW& text)
{
    XML::CMarkup document;
    if (!document.SetDoc(text) || !document.FindElem(nullptr))
        return nullptr;
    std::unique_ptr<Msg::CBaseMessage> message(
        CAPIMessageFactory::CreateMessage(CAPIMessageType::GetTypeFromName(document.GetTagName())));
    if (message && !message->Deserialize(text))
        return nullptr;
    return message;
}

TEST(CatalogueTableTest, EveryClassFilledRoundTripsClonesAndCopies)
{
    int withFields = 0;
    for (int id = 1; id <= Msg::kLastAPIMessageType; ++id) {
        std::unique_ptr<Msg::CBaseMessage> filled = Filled(id, 3);
        if (!filled)
            continue;
        std::unique_ptr<Msg::CBaseMessage> fresh = Create(id);
        if (SampleFieldCount(id) > 0) {
            ++withFields;
            EXPECT_FALSE(SamplesEqual(*filled, *fresh)) << id;
            // Through a base reference only the header counts.
            EXPECT_TRUE(*static_cast<Msg::CBaseMessage*>(filled.get()) ==
                        *static_cast<Msg::CBaseMessage*>(fresh.get()))
                << id;
        }
        const Utils::CStringW text = filled->Serialize();
        std::unique_ptr<Msg::CBaseMessage> read = ReadBack(text);
        ASSERT_NE(read, nullptr) << id;
        EXPECT_TRUE(SamplesEqual(*filled, *read)) << id << "\n" << Utils::UnicodeToUTF8(text.GetBuffer()).GetBuffer();
        EXPECT_EQ(W(read->Serialize()), W(text)) << id;

        std::unique_ptr<Msg::CBaseMessage> clone(filled->Clone());
        EXPECT_EQ(typeid(*clone), typeid(*filled)) << id;
        EXPECT_TRUE(SamplesEqual(*filled, *clone)) << id;
        // A clone stands alone: changing the original leaves it as it was.
        if (SampleFieldCount(id) > 0) {
            ResetSampleField(*filled, 0);
            EXPECT_FALSE(SamplesEqual(*filled, *clone)) << id;
        }
        EXPECT_EQ(W(clone->Serialize()), W(text)) << id;
    }
    EXPECT_GT(withFields, 100);
}

// Each field on its own takes part in writing, reading and comparing: putting one field back
// to its default changes the document and the comparison, and the document reads back equal.
TEST(CatalogueTableTest, EveryFieldIsWrittenReadAndCompared)
{
    for (int id = 1; id <= Msg::kLastAPIMessageType; ++id) {
        const int count = SampleFieldCount(id);
        if (count == 0)
            continue;
        std::unique_ptr<Msg::CBaseMessage> filled = Filled(id, 5);
        const std::wstring full = W(filled->Serialize());
        for (int k = 0; k < count; ++k) {
            std::unique_ptr<Msg::CBaseMessage> changed = Filled(id, 5);
            ResetSampleField(*changed, k);
            EXPECT_FALSE(SamplesEqual(*filled, *changed)) << id << " field " << k;
            const Utils::CStringW text = changed->Serialize();
            EXPECT_NE(W(text), full) << id << " field " << k;
            std::unique_ptr<Msg::CBaseMessage> read = ReadBack(text);
            ASSERT_NE(read, nullptr);
            EXPECT_TRUE(SamplesEqual(*changed, *read)) << id << " field " << k;
        }
    }
}

// ---------------------------------------------------------------------------------------------

int RunCommand(const std::string& command, std::string& output)
{
    output.clear();
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return -1;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    const int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string Utf8(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer());
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

struct CTempDir {
    CTempDir()
    {
        char pattern[] = "/tmp/catalogue-test-XXXXXX";
        const char* made = mkdtemp(pattern);
        path = made != nullptr ? made : "";
    }
    ~CTempDir()
    {
        if (!path.empty()) {
            std::string ignored;
            RunCommand("rm -rf '" + path + "'", ignored);
        }
    }
    std::string path;
};

// One document per group of the catalogue (the classes that one part of the catalogue defines)
// holds every class of the group, filled. xmllint must accept it, and xmllint's re-indented copy
// of each message must read back equal.
TEST(CatalogueTableTest, DocumentsPassXmllintAndItsCopyReadsTheSame)
{
    struct Range {
        int first;
        int last;
    };
    const struct {
        const char* group;
        std::vector<Range> ranges;
    } groups[] = {
        {"records", {{240, 243}}},
        {"records2", {{677, 679}}},
        {"registration", {{1, 32}}},
        {"setup", {{33, 50}}},
        {"control", {{51, 80}}},
        {"conference", {{637, 676}}},
        {"signal", {{186, 186}}},
        {"capabilities", {{572, 572}}},
        // Audio, media and video.
        {"buttons-volume-devices", {{390, 423}}},
        {"audio-events-tests", {{424, 454}}},
        {"audio-files-alerts", {{455, 465}}},
        {"mediarecords", {{575, 583}}},
        {"metric-records", {{584, 595}}},
        {"media-sessions", {{528, 549}}},
        {"video-display", {{723, 734}}},
        {"keyframe-tone-metrics", {{550, 571}, {573, 574}}},
        {"audio-device-records", {{466, 469}}},
        // Configuration, settings and profiles.
        {"config-records", {{383, 388}}},
        {"dialing-records", {{368, 369}}},
        {"settings-records", {{370, 373}, {378, 381}, {389, 389}}},
        {"qos-profile-records", {{374, 377}, {382, 382}}},
        {"logger", {{713, 722}}},
        {"search-directories", {{268, 277}, {335, 336}}},
        {"user-modes", {{279, 284}, {345, 367}}},
        {"portal-login", {{278, 278}, {339, 344}}},
        {"voicemail-alert-records", {{337, 338}}},
        {"settings-messages", {{326, 331}, {333, 334}}},
        {"configuration-permissions", {{313, 313}, {322, 325}}},
        {"profiles-qos-dialing", {{285, 303}}},
        {"access-im-settings", {{304, 312}}},
        {"download-admin-files", {{314, 321}, {332, 332}}},
        {"one-touch", {{601, 612}}},
        {"favorites-labels", {{613, 629}}},
        {"web-appointments", {{596, 600}, {630, 636}}},
        // Devices, features and voice mail.
        {"line-device-records", {{248, 250}, {253, 256}, {262, 267}}},
        {"feature-buttons", {{114, 118}, {251, 252}, {257, 259}}},
        {"mwi-version-updates", {{95, 105}, {107, 110}, {112, 113}}},
        {"capabilities-updated", {{111, 111}}},
        {"helpers-endpoint", {{119, 140}}},
        {"visual-voicemail", {{141, 154}}},
        {"mouse-shutdown-upgrade", {{155, 163}}},
        {"network-clock-push", {{164, 185}}},
        {"registration-redirect", {{187, 190}}},
        {"modules", {{191, 201}}},
        {"power-screens", {{202, 211}}},
        {"accessories-lines-lists", {{212, 239}, {260, 261}}},
        // Directory, history, contacts, presence and instant messaging.
        {"presence-records", {{707, 712}}},
        {"im-records", {{761, 763}}},
        {"directory-search", {{81, 94}, {244, 247}}},
        {"history", {{470, 490}}},
        {"contact-records", {{523, 527}}},
        {"contact-requests", {{491, 514}}},
        {"contact-events", {{515, 522}, {900, 900}}},
        {"presence", {{680, 697}}},
        {"presence-acl", {{698, 706}}},
        {"instant-messaging", {{735, 760}}},
    };
    // Every class of the four catalogues and the first one belongs to a group.
    std::set<int> covered;
    for (const auto& g : groups)
        for (const Range& r : g.ranges)
            for (int id = r.first; id <= r.last; ++id)
                EXPECT_TRUE(covered.insert(id).second) << id;
    for (int id = 1; id <= Msg::kLastAPIMessageType; ++id)
        EXPECT_EQ(covered.count(id), Create(id) ? 1u : 0u) << id;

    CTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const auto& g : groups) {
        std::string document = "<Catalogue>\n";
        std::map<int, std::string> files;
        std::vector<int> ids;
        for (const Range& r : g.ranges)
            for (int id = r.first; id <= r.last; ++id)
                ids.push_back(id);
        for (int id : ids) {
            std::unique_ptr<Msg::CBaseMessage> message = Filled(id, id);
            ASSERT_NE(message, nullptr) << id;
            const std::string text = Utf8(message->Serialize());
            document += text;
            const std::string file = dir.path + "/" + std::to_string(id) + ".xml";
            FILE* out = std::fopen(file.c_str(), "w");
            ASSERT_NE(out, nullptr);
            std::fwrite(text.data(), 1, text.size(), out);
            std::fclose(out);
            files[id] = file;
        }
        document += "</Catalogue>\n";
        const std::string path = dir.path + "/" + g.group + ".xml";
        FILE* out = std::fopen(path.c_str(), "w");
        ASSERT_NE(out, nullptr);
        std::fwrite(document.data(), 1, document.size(), out);
        std::fclose(out);
        std::string output;
        ASSERT_EQ(RunCommand("xmllint --noout '" + path + "' 2>&1", output), 0) << g.group << output;

        for (const auto& [id, file] : files) {
            std::string formatted;
            ASSERT_EQ(RunCommand("xmllint --format '" + file + "'", formatted), 0) << id;
            XML::CMarkup reader;
            ASSERT_TRUE(reader.SetDoc(formatted.c_str())) << formatted;
            std::unique_ptr<Msg::CBaseMessage> read = ReadBack(reader.GetDoc());
            ASSERT_NE(read, nullptr) << id;
            std::unique_ptr<Msg::CBaseMessage> expected = Filled(id, id);
            EXPECT_TRUE(SamplesEqual(*expected, *read)) << id << "\n" << formatted;
        }
    }
}

} // namespace
