#pragma once
// Small readers for the catalogue document tests: a message's children as one line of text, and
// a message made from a hand-written document the way a receiver makes it.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/Markup.h"
#include "message/APIMessageTypes.h"
#include "message/BaseMessages.h"

namespace CatalogueWalk {

inline std::wstring W(const Utils::CStringW& s)
{
    return s.GetBuffer() != nullptr ? std::wstring(s.GetBuffer()) : std::wstring();
}

// The current level's elements as "tag=text" joined by "|"; an element holding elements shows
// as "tag{...}" with its own children inside.
inline std::wstring Walk(XML::CMarkup& document)
{
    std::wstring out;
    while (document.FindElem(nullptr)) {
        if (!out.empty())
            out += L"|";
        out += W(document.GetTagName());
        XML::CMarkup probe(document);
        if (probe.FindChildElem(nullptr)) {
            document.IntoElem();
            out += L"{" + Walk(document) + L"}";
            document.OutOfElem();
        } else {
            out += L"=" + W(document.GetData());
        }
    }
    return out;
}

inline std::wstring Children(Msg::CBaseMessage& message)
{
    XML::CMarkup document;
    EXPECT_TRUE(document.SetDoc(message.Serialize()));
    EXPECT_TRUE(document.FindElem(nullptr));
    document.IntoElem();
    return Walk(document);
}

// The class named by the root element, filled from the document; null for an unknown root.
inline std::unique_ptr<Msg::CBaseMessage> ReadDocument(const wchar_t* text)
{
    XML::CMarkup document;
    if (!document.SetDoc(text) || !document.FindElem(nullptr))
        return nullptr;
    std::unique_ptr<Msg::CBaseMessage> message(Msg::CAPIMessageFactory::CreateMessage(
        Msg::CAPIMessageType::GetTypeFromName(document.GetTagName())));
    if (message)
        message->Deserialize(text);
    return message;
}

// A hand-written document and the children that the class writes after reading it: element
// order, defaults of what the document leaves out, and what the reader skipped.
struct DocumentCase {
    const wchar_t* document;
    const wchar_t* written;
};

inline void ExpectWrittenAfterReading(const DocumentCase& c)
{
    std::unique_ptr<Msg::CBaseMessage> message = ReadDocument(c.document);
    ASSERT_NE(message, nullptr) << std::string(c.document, c.document + std::wcslen(c.document));
    const std::wstring written = Children(*message);
    EXPECT_EQ(written, c.written);
}

} // namespace CatalogueWalk
