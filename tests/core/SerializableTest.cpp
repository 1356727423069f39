#include "core/Serializable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/Markup.h"
#include "core/TextConversion.h"
#include "WideText.h"

using coretest::W;

namespace {

const std::wstring kNamespace = Utils::CSerializable::kEndpointApiNamespace;

class CBare : public Utils::CSerializable {
public:
    explicit CBare(const wchar_t* name) { elementName = name; }
};

class COneField : public Utils::CSerializable {
public:
    COneField() { elementName = L"One"; }
    void SerializeProperties(XML::CMarkup& document) override
    {
        Utils::CSerializable::SerializeProperties(document);
        document.AddElem(L"a", a);
    }
    void DeserializeProperties(XML::CMarkup& document) override
    {
        Utils::CSerializable::DeserializeProperties(document);
        document.ResetMainPos();
        while (document.FindElem()) {
            if (document.GetTagName() == L"a")
                a = document.GetDataAsInt();
        }
    }
    int a = 5;
};

// A record nested inside another object: written without a namespace, entered and left by its owner.
class CEntry : public Utils::CSerializable {
public:
    CEntry() { elementName = L"Entry"; }
    void SerializeProperties(XML::CMarkup& document) override
    {
        document.AddElem(L"id", id);
        document.AddElem(L"label", label);
    }
    void DeserializeProperties(XML::CMarkup& document) override
    {
        document.ResetMainPos();
        while (document.FindElem()) {
            Utils::CStringW tag = document.GetTagName();
            if (tag == L"id")
                id = document.GetDataAsInt();
            else if (tag == L"label")
                label = document.GetData();
        }
    }
    int id = 0;
    Utils::CStringW label;
};

class CMessage : public Utils::CSerializable {
public:
    CMessage() { elementName = L"SampleRequest"; }
    void SerializeProperties(XML::CMarkup& document) override
    {
        Utils::CSerializable::SerializeProperties(document);
        document.AddElem(L"requestId", requestId);
        document.AddElem(L"enabled", enabled);
        document.AddElem(L"text", text);
        document.AddElem(L"ratio", ratio);
        document.AddElem(L"owner");
        document.IntoElem();
        owner.SerializeProperties(document);
        document.OutOfElem();
        document.AddElem(L"entries");
        document.IntoElem();
        for (CEntry& entry : entries) {
            document.AddElem(L"entry");
            document.IntoElem();
            entry.SerializeProperties(document);
            document.OutOfElem();
        }
        document.OutOfElem();
    }
    void DeserializeProperties(XML::CMarkup& document) override
    {
        Utils::CSerializable::DeserializeProperties(document);
        document.ResetMainPos();
        while (document.FindElem()) {
            Utils::CStringW tag = document.GetTagName();
            if (tag == L"requestId") {
                requestId = document.GetDataAsInt();
            } else if (tag == L"enabled") {
                enabled = document.GetDataAsBool();
            } else if (tag == L"text") {
                text = document.GetData();
            } else if (tag == L"ratio") {
                ratio = document.GetDataAsFloat();
            } else if (tag == L"owner") {
                document.IntoElem();
                owner.DeserializeProperties(document);
                document.OutOfElem();
            } else if (tag == L"entries") {
                entries.clear();
                document.IntoElem();
                while (document.FindElem(L"entry")) {
                    CEntry entry;
                    document.IntoElem();
                    entry.DeserializeProperties(document);
                    document.OutOfElem();
                    entries.push_back(entry);
                }
                document.OutOfElem();
            }
        }
    }
    int requestId = 0;
    bool enabled = false;
    Utils::CStringW text;
    float ratio = 0.0f;
    CEntry owner;
    std::vector<CEntry> entries;
};

TEST(Serializable, OuterFormOfEmptyAndOneFieldObjects)
{
    CBare bare(L"LogoffRequest");
    EXPECT_EQ(W(bare.Serialize()), L"<LogoffRequest xmlns=\"" + kNamespace + L"\"/>\r\n");

    COneField one;
    EXPECT_EQ(W(one.Serialize()), L"<One xmlns=\"" + kNamespace + L"\">\r\n<a>5</a>\r\n</One>\r\n");
}

TEST(Serializable, NestedRecordsAndListsRoundTrip)
{
    CMessage sent;
    sent.requestId = 42;
    sent.enabled = true;
    sent.text = L"<tag> & \"quoted\" 'text' \u20ac";
    sent.ratio = 0.75f;
    sent.owner.id = 7;
    sent.owner.label = L"owner";
    for (int i = 0; i < 3; ++i) {
        CEntry entry;
        entry.id = 100 + i;
        entry.label = (i == 1) ? Utils::CStringW(L"") : Utils::CStringW(L"a<b");
        sent.entries.push_back(entry);
    }
    Utils::CStringW xml = sent.Serialize();
    EXPECT_EQ(W(xml),
              L"<SampleRequest xmlns=\"" + kNamespace +
                  L"\">\r\n<requestId>42</requestId>\r\n<enabled>true</enabled>\r\n"
                  L"<text>&lt;tag&gt; &amp; \"quoted\" 'text' \u20ac</text>\r\n<ratio>0.750000</ratio>\r\n"
                  L"<owner>\r\n<id>7</id>\r\n<label>owner</label>\r\n</owner>\r\n"
                  L"<entries>\r\n<entry>\r\n<id>100</id>\r\n<label>a&lt;b</label>\r\n</entry>\r\n"
                  L"<entry>\r\n<id>101</id>\r\n<label/>\r\n</entry>\r\n"
                  L"<entry>\r\n<id>102</id>\r\n<label>a&lt;b</label>\r\n</entry>\r\n</entries>\r\n"
                  L"</SampleRequest>\r\n");

    CMessage received;
    ASSERT_TRUE(received.Deserialize(xml));
    EXPECT_EQ(received.requestId, 42);
    EXPECT_TRUE(received.enabled);
    EXPECT_EQ(W(received.text), W(sent.text));
    EXPECT_FLOAT_EQ(received.ratio, 0.75f);
    EXPECT_EQ(received.owner.id, 7);
    EXPECT_EQ(W(received.owner.label), L"owner");
    ASSERT_EQ(received.entries.size(), 3u);
    EXPECT_EQ(received.entries[2].id, 102);
    EXPECT_EQ(W(received.entries[0].label), L"a<b");
    EXPECT_EQ(W(received.entries[1].label), L"");

    // The serialised form is well-formed XML for another reader too.
    char path[] = "/tmp/serializable-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    Utils::CStringA bytes = Utils::UnicodeToUTF8(xml.GetBuffer());
    ASSERT_EQ(write(fd, bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength())), bytes.GetLength());
    close(fd);
    int status = std::system((std::string("xmllint --noout ") + path).c_str());
    std::remove(path);
    EXPECT_EQ(status, 0);
}

TEST(Serializable, DeserializeAcceptsAnyRootButRejectsBrokenText)
{
    // Children are read from whatever root the text has, in any order, others passed over.
    CMessage other;
    EXPECT_TRUE(other.Deserialize(L"<Different><unknown>1</unknown><enabled>true</enabled><requestId>9</requestId></Different>"));
    EXPECT_EQ(other.requestId, 9);
    EXPECT_TRUE(other.enabled);

    const wchar_t* const broken[] = {L"", L"not xml", L"<SampleRequest><requestId>5</requestId>",
                                     L"<SampleRequest><requestId>5</requestId></Other>", L"</SampleRequest>"};
    for (const wchar_t* text : broken) {
        CMessage m;
        m.requestId = 3;
        m.text = L"kept";
        EXPECT_FALSE(m.Deserialize(text)) << text;
        EXPECT_EQ(m.requestId, 3) << text;
        EXPECT_EQ(W(m.text), L"kept") << text;
    }

    // Missing fields keep their values.
    CMessage partial;
    partial.text = L"kept";
    EXPECT_TRUE(partial.Deserialize(L"<SampleRequest xmlns=\"x\"><requestId>1</requestId></SampleRequest>"));
    EXPECT_EQ(partial.requestId, 1);
    EXPECT_EQ(W(partial.text), L"kept");
}

TEST(Serializable, EqualityAndAssignmentLookAtTheElementNameOnly)
{
    COneField a;
    COneField b;
    b.a = 99;
    Utils::CSerializable& baseA = a;
    Utils::CSerializable& baseB = b;
    EXPECT_TRUE(baseA == baseB);
    EXPECT_FALSE(baseA != baseB);

    CBare other(L"Other");
    EXPECT_FALSE(baseA == other);
    EXPECT_TRUE(baseA != other);

    baseA = other;
    EXPECT_EQ(W(a.elementName), L"Other");
    EXPECT_EQ(a.a, 5);
    Utils::CSerializable copy(other);
    EXPECT_TRUE(copy == other);
}

} // namespace
