// The SIP message trace fed by the real adaptor against a Kamailio on 127.0.0.1: a REGISTER answered
// with a digest challenge and an INVITE offering SDES keys leave entries, and neither the digest
// response nor the key reaches the file.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "../../signal/peers/AdaptorPeerSupport.h"
#include "core/Logger.h"
#include "core/TextConversion.h"
#include "core/media/CapabilityCfg.h"
#include "core/media/CryptoParam.h"
#include "manager/signal/SipMessageTrace.h"

namespace {

using namespace adaptorpeer;

// The facade's side with its raw-message callbacks writing the trace; the raw messages are kept
// as well, so that the test knows the secrets that went over the wire.
class TracingFacade : public Facade {
public:
    explicit TracingFacade(Control::CSipMessageTrace& trace) : m_trace(trace) {}
    void OnRawSipMessageSent(const char* bytes, int length, const char* address, unsigned short port) override
    {
        Keep(bytes, length);
        m_trace.Write(true, bytes, length, address, port);
    }
    void OnRawSipMessageReceived(const char* bytes, int length, const char* address, unsigned short port) override
    {
        Keep(bytes, length);
        m_trace.Write(false, bytes, length, address, port);
    }
    std::string Raw()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_raw;
    }

private:
    void Keep(const char* bytes, int length)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_raw.append(bytes, static_cast<size_t>(length));
        m_raw += '\n';
    }

    Control::CSipMessageTrace& m_trace;
    std::mutex m_lock;
    std::string m_raw;
};

std::string Base64(const uint8_t* data, size_t size)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < size; i += 3) {
        const uint32_t n = (uint32_t(data[i]) << 16) | (i + 1 < size ? uint32_t(data[i + 1]) << 8 : 0) |
                           (i + 2 < size ? uint32_t(data[i + 2]) : 0);
        out += digits[(n >> 18) & 63];
        out += digits[(n >> 12) & 63];
        out += i + 1 < size ? digits[(n >> 6) & 63] : '=';
        out += i + 2 < size ? digits[n & 63] : '=';
    }
    return out;
}

size_t Count(const std::string& text, const std::string& part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class SipMessageTracePeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!Kamailio::Installed())
            GTEST_SKIP() << "kamailio is not installed";
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.SetLocalLogLevel(7);
        log.AddAllCategories();
        log.EnableTimestamping(true);
        ASSERT_TRUE(log.Start());
        kamailio.configFile = "../../signal/peers/adaptor-kamailio.cfg";
        StartTransport(&facade);
    }
    void TearDown() override
    {
        EndAdaptor(adaptor);
        Utils::CAsyncConnector::SetEventSink(nullptr);
    }

    // Waits until the raw messages hold the text; false when they did not in time.
    bool WaitRaw(const std::string& text)
    {
        for (int i = 0; i < 200; ++i) {
            if (facade.Raw().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    Kamailio kamailio;
    Control::CSipMessageTrace trace{Utils::ConvertToUnicode((kamailio.dir + "/logs/").c_str())};
    TracingFacade facade{trace};
    std::unique_ptr<Utils::CAudioConnection> audio;
    std::unique_ptr<CNQSIPAdaptor> adaptor;
};

TEST_F(SipMessageTracePeerTest, ChallengedRegisterAndSdesInviteAreTracedWithoutSecrets)
{
    ASSERT_TRUE(kamailio.Start({{"alice", "secret"}}, false)) << kamailio.Log();
    CSipSignalConfigData& config = facade.config;
    ConfigureAlice(config, 0, kamailio.port);
    config.m_nSipPort = 0;
    config.m_nSecureSipPort = 0;
    config.m_nFastResponseTimeout = 0;
    config.m_bSipTrace = true;
    trace.Start();
    adaptor = std::make_unique<CNQSIPAdaptor>(&facade, &facade, 0);
    ASSERT_EQ(adaptor->Initialize(-1), 0);
    ASSERT_EQ(adaptor->Discover(), 0);
    adaptor->Activate();

    size_t mark = facade.EventCount();
    ASSERT_EQ(adaptor->StartRegistration(), eSignalResultRegistrationInProgress);
    const int registered = facade.WaitFor(Msg::CSignalRegisterResponseEvent::kMessageType, mark);
    ASSERT_GE(registered, 0) << kamailio.Log();
    ASSERT_EQ(facade.EventAt(static_cast<size_t>(registered)).code, 200);

    // An INVITE offering RTP/SAVP with an inline key, to a user the registrar does not know.
    uint8_t key[16], salt[14];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<uint8_t>(0x31 + 7 * i);
    for (int i = 0; i < 14; ++i)
        salt[i] = static_cast<uint8_t>(0xC3 + 5 * i);
    uint8_t keySalt[30];
    std::memcpy(keySalt, key, 16);
    std::memcpy(keySalt + 16, salt, 14);
    const std::string inlineKey = Base64(keySalt, sizeof keySalt);
    audio = std::make_unique<Utils::CAudioConnection>();
    audio->SetLocalAddress(Utils::CTransportAddress(Utils::CStringW(L"127.0.0.1"), 40000));
    audio->SetActualTransport(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    audio->SetTxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio->SetRxState(Utils::MEDIA_STATE_ACTIVE, true);
    audio->GetLocalCapabilities().AddFormat(Utils::CAudioFormat(0, Utils::CODEC_G711U_64, 8000, 50, 160, 1));
    Utils::CCapabilityCfg srtp;
    srtp.SetIndex(1);
    srtp.SetMediaProtocol(Utils::MEDIA_PROTOCOL_RTP_SAVP);
    srtp.AddCryptoParam(Utils::CCryptoParam(Utils::CRYPTO_SUITE_AES_CM_128_HMAC_SHA1_80, Utils::KEY_METHOD_INLINE,
                                            key, salt, 0, 0, 0, 0, 1, 1));
    audio->AddSRTPCapCfg(srtp);
    const int line = adaptor->StartSession(false);
    ASSERT_GE(line, 0);
    CMediaConnectionList media;
    media.Add(audio.get());
    Utils::CStringW target;
    target.Format(L"sip:nobody@127.0.0.1:%d", kamailio.port);
    ASSERT_EQ(adaptor->StartCallSession(target, static_cast<unsigned int>(line), -1, media, false, -1, false, false,
                                        false, false),
              0);
    ASSERT_TRUE(WaitRaw("SIP/2.0 404")) << facade.Raw() << kamailio.Log();
    trace.End();

    // The secrets went over the wire ...
    const std::string raw = facade.Raw();
    std::smatch digest;
    ASSERT_TRUE(std::regex_search(raw, digest, std::regex("\nAuthorization:[^\r]*response=\"([0-9a-f]{32})\"")))
        << raw;
    const std::string response = digest[1];
    ASSERT_NE(raw.find("inline:" + inlineKey), std::string::npos) << raw;

    // ... and the trace holds the entries in their frame, without them.
    const std::string file = ReadFile(kamailio.dir + "/logs/SIPMessages.txt");
    const std::string server = "127.0.0.1:" + std::to_string(kamailio.port);
    const std::regex sent("\\] [^:\\n]+:     SIGNAL: (\\[0x[0-9a-f]+\\] )?SENT to " + server + "\\. Length= \\d+\\.\\n\\{\\nREGISTER sip:");
    const std::regex challenge("\\] [^:\\n]+:     SIGNAL: (\\[0x[0-9a-f]+\\] )?RECEIVED from " + server +
                               "\\. Length= \\d+\\.\\n\\{\\nSIP/2\\.0 401 ");
    const std::regex invite("\\] [^:\\n]+:     SIGNAL: (\\[0x[0-9a-f]+\\] )?SENT to " + server + "\\. Length= \\d+\\.\\n\\{\\nINVITE sip:nobody@");
    EXPECT_TRUE(std::regex_search(file, sent)) << file;
    EXPECT_TRUE(std::regex_search(file, challenge)) << file;
    EXPECT_TRUE(std::regex_search(file, invite)) << file;
    EXPECT_EQ(Count(file, "}\n\n"), Count(file, "\n{\n")) << file;
    EXPECT_EQ(file.find(response), std::string::npos) << response;
    EXPECT_EQ(file.find(inlineKey), std::string::npos) << inlineKey;
    EXPECT_NE(file.find("response=\"********\""), std::string::npos) << file;
    EXPECT_NE(file.find("a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:********"), std::string::npos) << file;
}

} // namespace
