// Answers are outside input: huge, deep, mistyped or broken answers give their defined result or a
// clear refusal, and nothing an answer declares makes a reader allocate.

#include <gtest/gtest.h>

#include <string>

#include <sys/resource.h>

#include "RDXTestSupport.h"

using namespace rdxtest;

namespace {

const char kOpen[] = "<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\"><soapenv:Body>"
                     "<ns1:answer xmlns:ns1=\"urn:rdx-profile\">";
const char kClose[] = "</ns1:answer></soapenv:Body></soapenv:Envelope>";

std::string Repeat(const std::string& part, size_t count)
{
    std::string out;
    out.reserve(part.size() * count);
    for (size_t i = 0; i < count; ++i)
        out += part;
    return out;
}

// A response read from UTF-8 answer bytes, and whether the reader took the document.
template <class T>
T ReadBytes(const std::string& content, bool* accepted = nullptr)
{
    const std::string bytes = kOpen + content + kClose;
    XML::CMarkup reader;
    const bool ok = reader.SetDoc(bytes.c_str());
    if (accepted != nullptr)
        *accepted = ok;
    EXPECT_EQ(ok, reader.GetError().IsEmpty());
    T response;
    response.Deserialize(reader);
    return response;
}

} // namespace

TEST(RDXHostileAnswers, AMillionItemsAndOtherLongListsAreCut)
{
    bool accepted = false;
    const auto million = ReadBytes<GetContactListResponse>(
        "<ContactList><ContactInfo>" + Repeat("<item/>", 1000000) + "</ContactInfo></ContactList>", &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(million.Contacts.GetSize(), RDXWire::kMaxListItems);
    // Past the reader's bound on elements the document is refused whole.
    ReadBytes<GetContactListResponse>(
        "<ContactList><ContactInfo>" + Repeat("<item/>", XML::CMarkup::kMaxElements + 1) + "</ContactInfo></ContactList>",
        &accepted);
    EXPECT_FALSE(accepted);

    const auto many = ReadBytes<GetHomeServerResponse>(
        "<ServerInfo><transportDataInfo><TransportList>" +
            Repeat("<item><transportName>udp</transportName></item>", RDXWire::kMaxListItems + 5000) +
            "</TransportList></transportDataInfo><sipDomain>after</sipDomain></ServerInfo>",
        &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(many.Transports.GetSize(), RDXWire::kMaxListItems);
    EXPECT_EQ(S(many.sipDomain), "after");

    const auto strings = ReadBytes<GetAllEndpointConfigurationResponse>(
        "<ConfigInfo><DialPlanData><DialPlan>" + Repeat("<item>9</item>", RDXWire::kMaxListItems + 1) +
        "</DialPlan></DialPlanData></ConfigInfo>");
    EXPECT_EQ(strings.ConfigInfo.DialPlanData.DialPlan.GetSize(), RDXWire::kMaxListItems);

    // The declared size is never used to allocate.
    const auto declared = ReadBytes<GetPermissionsTypeResponse>(
        "<permissionListInfo><accessControlList soapenc:arrayType=\"ns1:AccessEntry[2147483647]\">"
        "<item><address>a</address></item></accessControlList></permissionListInfo>");
    EXPECT_EQ(declared.Entries.GetSize(), 1u);

    // The whole run stays far below what a reader that trusted the answers would take.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    EXPECT_LT(usage.ru_maxrss, 1536L * 1024L); // kilobytes, sanitizers included
}

TEST(RDXHostileAnswers, DeepNestingIsRefusedAndShallowerNestingSkipped)
{
    bool accepted = true;
    const auto deep = ReadBytes<GetContactListResponse>(
        "<ContactList><ContactInfo><item>" + Repeat("<Notes>", 10000) + Repeat("</Notes>", 10000) +
            "</item></ContactInfo></ContactList>",
        &accepted);
    EXPECT_FALSE(accepted);
    EXPECT_EQ(deep.Contacts.GetSize(), 0u);

    const auto nested = ReadBytes<GetContactListResponse>(
        "<ContactList><ContactInfo><item><Other>" + Repeat("<item>", 100) + Repeat("</item>", 100) +
            "</Other><Address>a@x</Address></item></ContactInfo></ContactList>",
        &accepted);
    EXPECT_TRUE(accepted);
    ASSERT_EQ(nested.Contacts.GetSize(), 1u);
    EXPECT_EQ(S(nested.Contacts[0].Address), "a@x");
}

TEST(RDXHostileAnswers, WrongElementTypesReadAsDefinedAndRoundTrip)
{
    struct Case {
        const char* content;
    } cases[] = {
        {"<ContactList><ContactInfo>just text</ContactInfo></ContactList>"},
        {"<ContactList><ContactInfo><item><ContactPhones>text<PhoneNumber>1</PhoneNumber></ContactPhones>"
         "<Address><b>bold</b>x@y</Address><IsBuddy><x/></IsBuddy></item></ContactInfo></ContactList>"},
        {"<ContactList><ContactInfo><item><ContactPhones><item><item><PhoneNumber>9</PhoneNumber></item></item>"
         "</ContactPhones></item></ContactInfo></ContactList>"},
        {"<ContactList>text only</ContactList>"},
    };
    // A tri-state never set is written "ignore" and reads back set: from the second reading on,
    // writing and reading again changes nothing.
    const auto cycle = [](GetContactListResponse in) {
        in.SetNamespace(L"urn:rdx-profile");
        GetContactListResponse out;
        out.Deserialize(in.SerializeCached());
        return out;
    };
    for (const Case& c : cases) {
        const auto second = cycle(ReadBytes<GetContactListResponse>(c.content));
        EXPECT_EQ(cycle(second), second) << c.content;
    }
    EXPECT_EQ(ReadBytes<GetContactListResponse>(cases[0].content).Contacts.GetSize(), 0u);
    const auto mixed = ReadBytes<GetContactListResponse>(cases[1].content);
    ASSERT_EQ(mixed.Contacts.GetSize(), 1u);
    EXPECT_EQ(mixed.Contacts[0].ContactPhones.GetSize(), 0u);
    EXPECT_TRUE(mixed.Contacts[0].IsBuddySet);
    EXPECT_FALSE(mixed.Contacts[0].IsBuddy);
    // An element that holds elements has no text of its own.
    EXPECT_EQ(ReadBytes<GetLineReservationTimerResponse>("<ResvTimer><x>5</x></ResvTimer>").ResvTimer, -1);
}

TEST(RDXHostileAnswers, InvalidUtf8AndNulCharacters)
{
    bool accepted = false;
    const auto broken = ReadBytes<GetAutoAnswerTypeResponse>("<AutoAnswer>a\xff\xfe\xc3(b\xed\xa0\x80</AutoAnswer>", &accepted);
    EXPECT_TRUE(accepted);
    EXPECT_FALSE(broken.AutoAnswer.IsEmpty());
    // What it read is written back as valid UTF-8 and reads the same again.
    GetAutoAnswerTypeResponse copy = broken;
    copy.SetNamespace(L"urn:rdx-profile");
    const Utils::CStringW written = copy.SerializeCached();
    GetAutoAnswerTypeResponse again;
    again.Deserialize(written);
    EXPECT_EQ(again, broken);
    TempDir dir;
    const PythonResult parsed = Python("outline '" + dir.Write("utf8.xml", Utf8(written)) + "'");
    EXPECT_EQ(parsed.status, 0) << parsed.out;

    // A NUL ends the text there: the document is cut short and refused whole.
    std::string withNul = std::string(kOpen) + "<AutoAnswer>all";
    withNul.push_back('\0');
    withNul += std::string("</AutoAnswer>") + kClose;
    XML::CMarkup reader;
    EXPECT_FALSE(reader.SetDoc(std::string(withNul).c_str()));
    GetAutoAnswerTypeResponse cut;
    cut.Deserialize(reader);
    EXPECT_TRUE(cut.AutoAnswer.IsEmpty());
    // A character reference to U+0000 reads as some text that writes and reads back the same.
    GetAutoAnswerTypeResponse reference = ReadBytes<GetAutoAnswerTypeResponse>("<AutoAnswer>a&#0;b</AutoAnswer>");
    reference.SetNamespace(L"urn:rdx-profile");
    GetAutoAnswerTypeResponse referenceAgain;
    referenceAgain.Deserialize(reference.SerializeCached());
    EXPECT_EQ(referenceAgain, reference);
    EXPECT_EQ(S(reference.AutoAnswer).substr(0, 1), "a");
}

TEST(RDXHostileAnswers, LongTextsAreCut)
{
    const auto answer = ReadBytes<GetMessageWaitingExtensionResponse>(
        "<MWExt>" + std::string(RDXWire::kMaxTextLength + 1000, '7') + "</MWExt>");
    EXPECT_EQ(answer.MWExt.GetLength(), RDXWire::kMaxTextLength);
    const auto exact = ReadBytes<GetMessageWaitingExtensionResponse>(
        "<MWExt>" + std::string(RDXWire::kMaxTextLength, '7') + "</MWExt>");
    EXPECT_EQ(exact.MWExt.GetLength(), RDXWire::kMaxTextLength);
}
