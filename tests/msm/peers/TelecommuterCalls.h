// The telecommuter peer tests' steps on top of a line fixture (UDP or TLS): telecommuter mode set to
// a sipp phone, calls dialled in that mode and ended, the phone's scenario that refuses the shuffle,
// and what the phone's trace tells of it. The line fixture gives world, kamailio and the waits.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "../../peers/Sipp.h"
#include "MessageWaits.h"
#include "config/ConfigurationManager.h"

namespace msmpeer {

template <class Line>
class TelecommuterCalls : public Line {
protected:
    void TearDown() override
    {
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        config->SetParameter(Config::eLoginMode, 1);
        config->SetParameter(Config::eTelecommuteNumber, L"");
        Line::TearDown();
    }
    // Whether the sipp received the request at least `count` times within ten seconds.
    static bool PhoneReceived(const peertest::Sipp& sipp, const std::string& start, int count)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            const std::string log = sipp.Messages();
            int seen = 0;
            for (size_t at = log.find(start); at != std::string::npos; at = log.find(start, at + 1))
                ++seen;
            if (seen >= count)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The scenario of a phone that refuses the shuffle with that status, written next to Kamailio's files.
    std::string RefusingPhone(int code)
    {
        std::string text = peertest::ReadFile(std::string(ORSAVEL_TEST_DIR) + "/telecommuter-phone-refuses.xml");
        text.replace(text.find("@CODE@"), 6, std::to_string(code));
        const std::string path = this->kamailio.dir + "/phone-refuses-" + std::to_string(code) + ".xml";
        std::ofstream(path) << text;
        return path;
    }
    // Telecommuter mode with the user's calls carried to that sipp, called as `user`.
    void TelecommuteTo(const peertest::Sipp& phone, const std::wstring& user = L"phone")
    {
        Config::CConfigurationManager* config = Config::CConfigurationManager::Instance();
        config->SetParameter(Config::eLoginMode, 3);
        config->SetParameter(Config::eTelecommuteNumber, (user + L"@127.0.0.1:" + std::to_wstring(phone.port)).c_str());
    }
    // Dials the far end on that port: the dialled call's session id once it is established, or -1.
    // In telecommuter mode the interface learns of the call from a response that answers no request.
    int Dial(int farEndPort, int requestId, const std::wstring& user = L"service")
    {
        const int from = this->Mark();
        Msg::CCreateSessionRequest request;
        request.targetId = Msg::eTargetAllManagers;
        request.mediaType = L"audio";
        request.remoteAddress = (user + L"@127.0.0.1:" + std::to_wstring(farEndPort)).c_str();
        request.requestId = requestId;
        this->world->Post(request);
        const int created = this->template WaitFor<Msg::CCreateSessionResponse>(
            from, [](const auto& r) { return r.connectionId >= 0; }, std::chrono::seconds(15));
        if (created < 0)
            return -1;
        const int session = this->template At<Msg::CCreateSessionResponse>(created).connectionId;
        return this->template WaitForSession<Msg::CEstablishedEvent>(from, session) >= 0 ? session : -1;
    }
    int End(int session, int requestId)
    {
        Msg::CEndSessionRequest end;
        end.connectionId = session;
        return this->template Ask<Msg::CEndSessionResponse>(end, requestId);
    }
    // The audio port of each re-INVITE the phone received, in order (the first INVITE is the call).
    static std::vector<int> ShuffledPorts(const std::string& trace)
    {
        static const std::regex port(R"(\nm=audio ([0-9]+))");
        std::vector<int> ports;
        bool call = true;
        for (size_t at = trace.find("message received"); at != std::string::npos;) {
            const size_t next = trace.find("message received", at + 1);
            const std::string block = trace.substr(at, next == std::string::npos ? std::string::npos : next - at);
            at = next;
            std::smatch found;
            if (block.find("\nINVITE ") == std::string::npos || !std::regex_search(block, found, port))
                continue;
            if (!call)
                ports.push_back(std::stoi(found[1]));
            call = false;
        }
        return ports;
    }
};

} // namespace msmpeer
