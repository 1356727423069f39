#pragma once
// What the presence tests stand on: the subscription tests' scripted facade extended with the
// publication and address operations, recording every PUBLISH with its body.

#include <deque>
#include <string>
#include <vector>

#include "../subscribe/SubscribeTestSupport.h"
#include "core/TextConversion.h"

namespace PresenceTest {

inline std::string Narrow(const Utils::CStringW& text)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(text.GetBuffer() ? text.GetBuffer() : L"");
    return bytes.GetBuffer() ? std::string(bytes.GetBuffer()) : std::string();
}

struct Publish {
    std::string target;
    std::string package;
    int expires;
    std::string contentType;
    std::string body;
    int lineIn;
    int lineOut;
};

class CPresenceFacade : public SubscribeTest::CScriptedFacade {
public:
    int SendPublish(const Utils::CStringW& target, const Utils::CStringW& package, int duration,
                    const Utils::CStringW& contentType, const Utils::CStringW& body, int& line) override
    {
        int in = line;
        if (line == -1)
            line = nextPublishLine++;
        publishes.push_back({Narrow(target), Narrow(package), duration, Narrow(contentType), Narrow(body), in, line});
        if (publishResults.empty())
            return 0;
        int result = publishResults.front();
        publishResults.pop_front();
        return result;
    }
    Utils::CStringW GetContactURL(int) override { return contact; }
    // The name and the parameters go, as the adaptor's conversion drops them; empty without a host.
    Utils::CStringW GetURLFromSIPURL(Utils::CStringW url, bool) override
    {
        std::wstring text = url.GetBuffer() ? url.GetBuffer() : L"";
        std::size_t open = text.find(L'<');
        if (open != std::wstring::npos)
            text = text.substr(open + 1, text.find(L'>') - open - 1);
        std::size_t colon = text.find(L"sip:");
        if (colon != std::wstring::npos)
            text = text.substr(colon + 4);
        text = text.substr(0, text.find(L';'));
        if (text.find(L'@') == std::wstring::npos || text.back() == L'@')
            return Utils::CStringW();
        return Utils::CStringW(text.c_str());
    }
    int SendPresenceNotification(unsigned int line, etSubscriptionState state, Utils::CStringW local,
                                 Utils::CStringW remote, Msg::etPRESENCE_STATE presence) override
    {
        calls.push_back("SendPresenceNotification " + std::to_string(line) + " " + std::to_string(state) + " " +
                        Narrow(local) + " " + Narrow(remote) + " " + std::to_string(presence));
        return 0;
    }
    int CancelPresenceSubscription(unsigned int line) override
    {
        calls.push_back("CancelPresenceSubscription " + std::to_string(line));
        return 0;
    }

    std::vector<Publish> publishes;
    std::deque<int> publishResults;
    int nextPublishLine = 21;
    Utils::CStringW contact = L"sip:alice@127.0.0.1:5062";
};

} // namespace PresenceTest
