// The generated catalogue as a whole: the type table and the factory agree for every id, and
// every class survives a write and a read with every field set away from its default.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "CatalogueSamples.h"
#include "core/Markup.h"
#include "core/TextConversion.h"
#include "message/APIMessageTypes.h"
#include "message/BaseMessages.h"

namespace {

using Msg::CAPIMessageFactory;
using Msg::CAPIMessageType;
using Msg::etAPI_MESSAGE_TYPE;

std::wstring W(const Utils::CStringW& s)
{
    return s.GetBuffer() != nullptr ? std::wstring(s.GetBuffer()) : std::wstring();
}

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
    EXPECT_EQ(named, 762);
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

// One document per group of the catalogue holds every class of the group, filled. xmllint
// must accept it, and xmllint's re-indented copy of each message must read back equal.
TEST(CatalogueTableTest, DocumentsPassXmllintAndItsCopyReadsTheSame)
{
    const struct {
        const char* group;
        int first;
        int last;
    } groups[] = {
        {"records", 240, 243},      {"records2", 677, 679}, {"registration", 1, 32},
        {"setup", 33, 50},          {"control", 51, 80},    {"conference", 637, 676},
        {"mediarecords", 575, 583}, {"signal", 186, 186},   {"capabilities", 572, 572},
    };
    CTempDir dir;
    ASSERT_FALSE(dir.path.empty());
    for (const auto& g : groups) {
        std::string document = "<Catalogue>\n";
        std::map<int, std::string> files;
        for (int id = g.first; id <= g.last; ++id) {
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
