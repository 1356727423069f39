#pragma once
// What the tests of the presence manager and its subscribers stand on: a facade that records each
// SUBSCRIBE with its URI, package and duration, contacts in the contact manager, the bus's
// presence events, the configuration and a virtual clock.

#include <string>
#include <vector>

#include "../runtime/RuntimeTestSupport.h"
#include "PresenceTestSupport.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "contact/ContactManager.h"
#include "bus/CoreMsgManager.h"
#include "message/catalogue/Directory.h"
#include "message/signal/SignalMessages.h"

namespace PresenceTest {

struct Subscription {
    std::string uri;
    std::string package;
    int duration;
    unsigned lineIn;
    unsigned lineOut;
};

class CSubscribingFacade : public CPresenceFacade {
public:
    int StartSubscription(const Utils::CStringW& uri, const Utils::CStringW& package, int duration,
                          unsigned int& line) override
    {
        const unsigned in = line;
        int result = CScriptedFacade::StartSubscription(uri, package, duration, line);
        if (in == 0 && result == 0)
            ++nextLine;
        subscriptions.push_back({Narrow(uri), Narrow(package), duration, in, line});
        return result;
    }
    int RefreshSubscription(const Utils::CStringW& uri, const Utils::CStringW& package, int duration,
                            unsigned int line) override
    {
        refreshes.push_back({Narrow(uri), Narrow(package), duration, line, line});
        return 0;
    }
    int StartUnsubscription(const Utils::CStringW& uri, const Utils::CStringW& package, unsigned int line) override
    {
        unsubscriptions.push_back({Narrow(uri), Narrow(package), 0, line, line});
        return CScriptedFacade::StartUnsubscription(uri, package, line);
    }
    std::vector<Subscription> subscriptions;
    std::vector<Subscription> refreshes;
    std::vector<Subscription> unsubscriptions;
};

inline Config::CConfigurationManager* Settings() { return Config::CConfigurationManager::Instance(); }
inline Contacts::CContactManager* ContactStore() { return Contacts::CContactManager::Instance(); }

// A contact in the store; returns its id.
inline int AddContact(const std::string& uri, bool buddy)
{
    Msg::CContact contact;
    contact.URI = Utils::ConvertToUnicode(uri.c_str());
    contact.isBuddy = buddy;
    int id = 0;
    ContactStore()->AddCachedContact(Utils::CStringW(L"test"), contact, id);
    return id;
}

// The states of the channel items of one presence data item, as "Channel/State" texts.
inline std::vector<std::string> Channels(const Msg::CPresenceData& data)
{
    std::vector<std::string> out;
    for (unsigned i = 0; i < data.channelData.GetSize(); ++i)
        out.push_back(Narrow(GetPresenceChannelNameFromType(data.channelData[i].channel)) + "/" +
                      Narrow(GetPresenceStateNameFromType(data.channelData[i].state)));
    return out;
}

// The bus seen by a presence test: it waits for everything posted so far by posting a marker.
class CPresenceBus {
public:
    CPresenceBus() : collector{Msg::ctPRESENCE, Msg::ctREG} {}

    void Drain()
    {
        Msg::CPresenceBlockedEvent marker;
        marker.userId = Utils::CStringW(std::to_wstring(++m_nMarker).c_str());
        CCoreMsgManager::Instance()->PutMessage(&marker, 0);
        const Utils::CStringW wanted = marker.userId;
        collector.WaitUntil([&](const auto& messages) {
            for (const auto& m : messages)
                if (auto* blocked = dynamic_cast<const Msg::CPresenceBlockedEvent*>(m.get()))
                    if (blocked->userId == wanted)
                        return true;
            return false;
        });
    }
    template <typename T>
    std::vector<T> Of()
    {
        Drain();
        return collector.Of<T>();
    }
    // Every presence data item of the presence events so far, in order.
    std::vector<Msg::CPresenceData> PresenceItems()
    {
        std::vector<Msg::CPresenceData> items;
        for (const Msg::CPresenceEvent& event : Of<Msg::CPresenceEvent>())
            for (unsigned i = 0; i < event.presData.GetSize(); ++i)
                items.push_back(event.presData[i]);
        return items;
    }
    void Clear()
    {
        Drain();
        collector.Clear();
    }
    RuntimeTest::CBusCollector collector;

private:
    int m_nMarker = 0;
};

// One body part as the adaptor hands it over: its part headers, a blank line, the document.
inline Utils::CStringW Part(const std::string& type, const std::string& cid, const std::string& body)
{
    std::string text = "Content-Type: " + type + "\r\n";
    if (!cid.empty())
        text += "Content-ID: <" + cid + ">\r\n";
    text += "\r\n" + body;
    return Utils::ConvertToUnicode(text.c_str());
}

inline std::string Pidf(const std::string& entity, const std::string& tuples, const std::string& person = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<presence xmlns=\"urn:ietf:params:xml:ns:pidf\" xmlns:r=\"urn:ietf:params:xml:ns:pidf:rpid\" entity=\"" +
           entity + "\">" + tuples + person + "</presence>";
}

// A device tuple in the maker's form: class, basic status, contact and, for a phone, its phone state.
inline std::string Tuple(const std::string& cls, const std::string& basic, const std::string& contact,
                         const std::string& phoneState = "", const std::string& note = "")
{
    std::string text = "<tuple id=\"t-" + cls + "\"><status><basic>" + basic + "</basic></status>";
    if (!note.empty())
        text += "<note>" + note + "</note>";
    if (!phoneState.empty())
        text += "<kpas:extended-state xmlns:kpas=\"urn:kelvane:params:xml:ns:pidf:extended-state\"><kpas:phonestate>"
                "<kpas:" + phoneState + "/></kpas:phonestate></kpas:extended-state>";
    return text + "<r:class>" + cls + "</r:class><contact priority=\"0.8\">" + contact + "</contact></tuple>";
}

inline std::string Person(const std::string& activity)
{
    return "<person id=\"p1\"><activities><" + activity + "/></activities></person>";
}

inline std::string Rlmi(const std::string& uri, const std::vector<std::pair<std::string, std::string>>& resources)
{
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<list xmlns=\"urn:ietf:params:xml:ns:rlmi\" uri=\"" +
                       uri + "\" version=\"1\" fullState=\"true\">";
    int n = 0;
    for (const auto& [resource, cid] : resources)
        text += "<resource uri=\"" + resource + "\"><instance id=\"i" + std::to_string(++n) +
                "\" state=\"active\" cid=\"" + cid + "\"/></resource>";
    return text + "</list>";
}

inline std::string Xpidf(const std::string& uri, const std::string& status)
{
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE presence PUBLIC \"-//IETF//DTD RFCxxxx XPIDF 1.0//EN\" \"xpidf.dtd\">\n"
           "<presence><presentity uri=\"" +
           uri + ";method=SUBSCRIBE\"/><atom id=\"1\"><address uri=\"" + uri +
           ";user=ip\" priority=\"0.8\"><status status=\"open\"/><msnsubstatus substatus=\"" + status +
           "\"/></address></atom></presence>";
}

} // namespace PresenceTest
