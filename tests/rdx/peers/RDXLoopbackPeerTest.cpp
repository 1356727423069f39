// Every operation of the table sent through the SOAP client to a loopback profile server that
// answers with the operation's sample answer: each response class reads what the client hands it
// exactly as it reads the sample from its file.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "../RDXTestSupport.h"
#include "adaptor/soap/SOAPInterface.h"

using namespace rdxtest;

namespace {

const std::string kData = ORSAVEL_RDX_DATA;

// rdx_peer.py under python3, stopped with the test.
class ProfileServer {
public:
    ProfileServer()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            close(out[0]);
            close(out[1]);
            execlp("python3", "python3", ORSAVEL_TEST_DIR "/rdx_peer.py", kData.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        char line[32] = {0};
        FILE* stream = fdopen(out[0], "r");
        if (stream != nullptr && std::fgets(line, sizeof line, stream) != nullptr)
            m_port = std::atoi(line);
        if (stream != nullptr)
            std::fclose(stream);
        else
            close(out[0]);
    }
    ~ProfileServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }
    int Port() const { return m_port; }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

} // namespace

TEST(RDXLoopback, EveryOperationSentAndItsAnswerReadThroughTheSoapClient)
{
    ProfileServer server;
    ASSERT_GT(server.Port(), 0);
    CSOAPInterface soap;
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/profile";
    ASSERT_EQ(soap.Init(L"urn:rdx-profile", Utils::CStringW(std::wstring(url.begin(), url.end()).c_str()), L"", L""),
              eSOAP_OK);
    for (int row = 0; row < kRDXOperationCount; ++row) {
        const SRDXOperation& op = kRDXOperations[row];
        SCOPED_TRACE(op.requestClass);
        std::unique_ptr<CSOAPMessage> request(op.newRequest());
        std::unique_ptr<CSOAPMessage> fetched(op.newResponse != nullptr ? op.newResponse() : nullptr);
        CSOAPResponseInfo info;
        ASSERT_EQ(soap.Execute(*request, fetched.get(), &info), eSOAP_OK);
        EXPECT_EQ(info.m_httpMessage.m_headerInfo.m_nStatusCode, 200);
        if (!fetched)
            continue;
        const std::string sample = ReadFile(kData + "/" + Utf8(Utils::CStringW(op.operation)) + ".xml");
        std::unique_ptr<CSOAPMessage> direct(op.newResponse());
        XML::CMarkup reader;
        ASSERT_TRUE(reader.SetDoc(sample.c_str()));
        direct->Deserialize(reader);
        EXPECT_TRUE(op.sameResponse(*fetched, *direct));
    }
    // An operation the server does not know is a failure, never an empty success.
    class UnknownRequest : public CSOAPMessage {
    public:
        UnknownRequest() { m_sMsgName = L"noSuchOperation"; }
    } unknown;
    EXPECT_NE(soap.Execute(unknown, nullptr, nullptr), eSOAP_OK);
}
