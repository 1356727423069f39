// The SIP message trace: the frame of an entry, when it writes, what it masks, and whole entries
// from concurrent writers.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Logger.h"
#include "manager/signal/SipMessageTrace.h"

namespace {

namespace fs = std::filesystem;

// Returns the raw bytes, so the \r\n line ends of a message can be compared exactly. A path that
// cannot be opened gives an empty string, the same as an empty file, so a test that means "not
// created" has to ask the file system instead.
std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Each test gets a new fixture object with its own temporary directory, but the logger is one
// instance for the whole process, so SetUp and TearDown put its level back to 7 for the next test.
// The tests build their own trace on Folder() and read the result back through File() and
// Bodies().
class SipMessageTrace : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so this has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/sigctl-trace-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        // A folder that does not exist yet: the trace makes it, for its owner only.
        folder = root + "/logs/";
        Utils::CLogger& log = Utils::CLogger::Instance();
        log.SetLocalLogLevel(7);
        log.AddAllCategories();
        // The timestamp is part of the entry header that Bodies() looks for; without it no entry
        // would be recognised.
        log.EnableTimestamping(true);
        ASSERT_TRUE(log.Start());
    }
    void TearDown() override
    {
        Utils::CLogger::Instance().SetLocalLogLevel(7);
        // With an error code, remove_all reports a failed cleanup without throwing out of
        // TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    std::string File() const { return ReadFile(folder + "SIPMessages.txt"); }
    // Widens the path one char at a time, which is right only for ASCII. The path built in SetUp
    // is ASCII throughout; a folder with UTF-8 names would need a real conversion.
    Utils::CStringW Folder() const { return Utils::CStringW(std::wstring(folder.begin(), folder.end()).c_str()); }

    // The messages of the entries of the file, in order; a failure when the file holds anything
    // but whole entries. Length is the message's length on the wire, which masking may change: it
    // is checked only where asked.
    std::vector<std::string> Bodies(const std::string& file, bool checkLength = true)
    {
        // The logger puts the writing thread's id before the header line.
        static const std::regex header(
            R"(\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] [^:\n]+: +SIGNAL: (?:\[0x[0-9a-f]+\] )?(SENT to|RECEIVED from) [^ \n]+\. Length= (\d+)\.\n\{\n)");
        // Each entry runs from its header to the start of the next header, or to the end of the
        // file for the last one. Failures are added without stopping, so one broken entry does not
        // hide the others, and an empty file yields an empty list with no failure.
        std::vector<std::string> bodies;
        auto it = std::sregex_iterator(file.begin(), file.end(), header);
        if (!file.empty() && (it == std::sregex_iterator() || it->position(0) != 0))
            ADD_FAILURE() << "no entry header at the start: " << file.substr(0, 200);
        for (; it != std::sregex_iterator(); ++it) {
            // position(0) counts from the start of the file, not from the previous match, so it
            // can be used directly as an offset. The header pattern takes in the opening brace and
            // its newline, so the message begins right after the match.
            const size_t body = static_cast<size_t>(it->position(0) + it->length(0));
            auto next = std::next(it);
            const size_t end = next == std::sregex_iterator() ? file.size() : static_cast<size_t>(next->position(0));
            // The closing brace, its newline and the blank line are 3 bytes. For a 210-byte
            // message the next header must start 213 bytes after the body does. The size test
            // comes first so that end - 3 cannot fall before the body. Stray bytes between two
            // entries fail here too, since the 3 bytes must touch the next header.
            if (end < body + 3 || file.compare(end - 3, 3, "}\n\n") != 0) {
                ADD_FAILURE() << "entry at " << it->position(0) << " does not end with its brace";
                continue;
            }
            bodies.push_back(file.substr(body, end - 3 - body));
            if (checkLength) {
                // Group 2 of the header is the Length number. This also catches a torn header that
                // was swallowed into the preceding body, because that body would then be too long.
                EXPECT_EQ(bodies.back().size(), std::stoul((*it)[2])) << bodies.back();
            }
        }
        return bodies;
    }

    // Holds everything a test writes; TearDown removes the whole tree.
    std::string root;
    // Ends with a slash, because file names are appended to it directly.
    std::string folder;
};

const std::string kRegister = "REGISTER sip:127.0.0.1 SIP/2.0\r\n"
                              "Via: SIP/2.0/UDP 127.0.0.1:5062;branch=z9hG4bK-1\r\n"
                              "From: <sip:alice@127.0.0.1>;tag=a1\r\n"
                              "To: <sip:alice@127.0.0.1>\r\n"
                              "Call-ID: reg-1@127.0.0.1\r\n"
                              "CSeq: 1 REGISTER\r\n"
                              "Content-Length: 0\r\n\r\n";

TEST_F(SipMessageTrace, AnEntryIsStampedHeaderMessageAndClosingBrace)
{
    std::string message = kRegister;
    // Pads the message to exactly 312 bytes with one more header, placed before the final \r\n\r\n
    // so that the blank line still ends the headers. The 9 is the length of "\r\nX-Pad: ":
    // kRegister has 210 bytes, so 312 - 210 - 9 = 93 letters are added.
    message.insert(message.size() - 4, "\r\nX-Pad: " + std::string(312 - message.size() - 9, 'p'));
    ASSERT_EQ(message.size(), 312u);

    Control::CSipMessageTrace trace(Folder());
    trace.Start();
    ASSERT_TRUE(trace.IsStarted());
    trace.Write(false, message.data(), static_cast<int>(message.size()), "10.0.0.5", 5060);
    trace.Write(true, message.data(), static_cast<int>(message.size()), "127.0.0.1", 5070);

    const std::string file = File();
    const std::regex frame(R"(^\[\d\d/\d\d/\d{4} \d\d:\d\d:\d\d:\d{3}\] [^:\n]+:     SIGNAL: (\[0x[0-9a-f]+\] )?RECEIVED from 10\.0\.0\.5:5060\. Length= 312\.\n\{\n)");
    EXPECT_TRUE(std::regex_search(file, frame)) << file;
    // The first entry's closing brace, the blank line and the bracket that opens the next
    // timestamp. Searching for the SENT header from here on shows that it belongs to the second
    // entry, so the order of the calls is kept.
    const size_t second = file.find("}\n\n[");
    ASSERT_NE(second, std::string::npos) << file;
    EXPECT_NE(file.find("SENT to 127.0.0.1:5070. Length= 312.\n{\n", second), std::string::npos) << file;
    EXPECT_EQ(Bodies(file), (std::vector<std::string>{message, message}));

    struct stat info{};
    ASSERT_EQ(stat((folder + "SIPMessages.txt").c_str(), &info), 0);
    // The mask drops the file type bits that st_mode also carries and leaves only the permissions.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(SipMessageTrace, WritesOnlyWhileStartedAtLevelSeven)
{
    Control::CSipMessageTrace trace(Folder());
    EXPECT_FALSE(trace.IsStarted());
    trace.Write(true, kRegister.data(), static_cast<int>(kRegister.size()), "127.0.0.1", 5060);
    // Asks for the file itself, since File() would return an empty string whether or not it
    // exists.
    EXPECT_FALSE(fs::exists(folder + "SIPMessages.txt"));

    trace.Start();
    // The level is changed while the trace stays started, so Write has to consult the logger on
    // each call and not just at Start.
    Utils::CLogger::Instance().SetLocalLogLevel(6);
    trace.Write(true, kRegister.data(), static_cast<int>(kRegister.size()), "127.0.0.1", 5060);
    trace.Write(false, kRegister.data(), static_cast<int>(kRegister.size()), "127.0.0.1", 5060);
    EXPECT_EQ(File(), "");

    Utils::CLogger::Instance().SetLocalLogLevel(7);
    trace.Write(true, kRegister.data(), static_cast<int>(kRegister.size()), "127.0.0.1", 5060);
    EXPECT_EQ(Bodies(File()).size(), 1u);

    trace.End();
    EXPECT_FALSE(trace.IsStarted());
    trace.Write(true, kRegister.data(), static_cast<int>(kRegister.size()), "127.0.0.1", 5060);
    // Still the one entry from before End; the later write has added nothing.
    EXPECT_EQ(Bodies(File()).size(), 1u);

    // A backup keeps the previous trace; the next start begins an empty file.
    trace.Backup();
    trace.Start();
    EXPECT_EQ(File(), "");
    // Counts entries over every file in the backup folder, so the test does not depend on how a
    // backup is named. The expected one is the entry written at level 7.
    size_t backups = 0;
    for (const auto& entry : fs::directory_iterator(folder + "backup"))
        backups += Bodies(ReadFile(entry.path())).size();
    EXPECT_EQ(backups, 1u);
}

// One message with what must vanish from its entry and what must survive. The name appears only in
// failure output.
struct MaskCase {
    const char* name;
    std::string message;
    std::vector<std::string> secrets; // none of these may be written
    std::vector<std::string> kept;    // each of these is written as it stands
};

TEST_F(SipMessageTrace, MasksSecretsAndKeepsEverythingElse)
{
    // Contains no key, so the first crypto case also lists it whole among the texts to keep.
    const std::string sdpHead = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 40000 RTP/SAVP 0\r\n";
    // Most kept texts span the masked value, which pins the mask and its surroundings together: 32
    // response digits become eight asterisks, while quotes, spacing and the |2^20|1:32 after a key
    // stay. In the folded case, response= inside the quoted nonce must be left alone and the real
    // one, split over lines, masked. The first case cuts 21 bytes from kRegister, exactly its
    // "Content-Length: 0\r\n\r\n", to slip a header in before it; changing the end of kRegister
    // means changing that number.
    const std::vector<MaskCase> cases = {
        {"authorization",
         kRegister.substr(0, kRegister.size() - 21) +
             "Authorization: Digest username=\"alice\", realm=\"127.0.0.1\", nonce=\"n0nce\", "
             "uri=\"sip:127.0.0.1\", response=\"0a1b2c3d4e5f60718293a4b5c6d7e8f9\", algorithm=MD5\r\n"
             "Content-Length: 0\r\n\r\n",
         {"0a1b2c3d4e5f60718293a4b5c6d7e8f9"},
         {"nonce=\"n0nce\", uri=\"sip:127.0.0.1\", response=\"********\", algorithm=MD5\r\n", "CSeq: 1 REGISTER"}},
        {"proxy-authorization, odd case and spacing, unquoted",
         "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nproxy-AUTHORIZATION  :Digest RESPONSE = 9f8e7d6c5b4a39281706f5e4d3c2b1a0"
         " ,username=\"alice\"\r\nl: 0\r\n\r\n",
         {"9f8e7d6c5b4a39281706f5e4d3c2b1a0"},
         {"RESPONSE = ******** ,username=\"alice\"\r\nl: 0"}},
        {"folded credentials and a quoted look-alike",
         "REGISTER sip:127.0.0.1 SIP/2.0\r\nAuthorization: Digest username=\"alice\", nonce=\"x, response=n0t-secret\",\r\n"
         "\tresponse=\r\n  \"11112222333344445555666677778888\", realm=\"r\"\r\nContent-Length: 0\r\n\r\n",
         {"11112222333344445555666677778888"},
         {"nonce=\"x, response=n0t-secret\"", "\"********\", realm=\"r\""}},
        {"several crypto lines, compact headers",
         "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nc: application/sdp\r\nl: 300\r\n\r\n" + sdpHead +
             "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz|2^20|1:32\r\n"
             "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk\r\n"
             "a=crypto:3 AES_CM_128_HMAC_SHA1_80 inline:S2V5T25lS2V5T25lS2V5T25lS2V5T25lS2V5T25l|2^20;"
             "inline:S2V5VHdvS2V5VHdvS2V5VHdvS2V5VHdvS2V5VHdv|2^20\r\n",
         {"WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz", "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNk",
          "S2V5T25lS2V5T25lS2V5T25lS2V5T25lS2V5T25l", "S2V5VHdvS2V5VHdvS2V5VHdvS2V5VHdvS2V5VHdv"},
         {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:********|2^20|1:32\r\n",
          "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:********\r\n", "inline:********|2^20;inline:********|2^20\r\n",
          sdpHead}},
        {"crypto offered as an attribute capability",
         "INVITE sip:bob@127.0.0.1 SIP/2.0\r\nContent-Type: application/sdp\r\nContent-Length: 300\r\n\r\n" + sdpHead +
             "a=tcap:1 RTP/SAVP\r\n"
             "a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:QWNhcEtleUFjYXBLZXlBY2FwS2V5QWNhcEtleUFj UNENCRYPTED_SRTCP\r\n"
             "a=pcfg:1 t=1 a=1\r\n",
         {"QWNhcEtleUFjYXBLZXlBY2FwS2V5QWNhcEtleUFj"},
         {"a=acap:1 crypto:1 AES_CM_128_HMAC_SHA1_80 inline:******** UNENCRYPTED_SRTCP\r\n", "a=pcfg:1 t=1 a=1\r\n"}},
        {"password fields of an INFO body",
         "INFO sip:bob@127.0.0.1 SIP/2.0\r\nContent-Type: application/xml\r\nContent-Length: 200\r\n\r\n"
         "<LoginRequest xmlns=\"urn:x\"><user>alice</user><password>pw-One-1</password>"
         "<userPassword>pw-Two-2</userPassword><ns:PASSWORD>pw-Three-3</ns:PASSWORD>"
         "<account Password='pw-Four-4' name=\"alice\"/><oldPassword><![CDATA[pw-<Five>-5]]></oldPassword>"
         "</LoginRequest>",
         {"pw-One-1", "pw-Two-2", "pw-Three-3", "pw-Four-4", "pw-<Five>-5"},
         {"<user>alice</user><password>********</password>", "<account Password='********' name=\"alice\"/>",
          "<oldPassword><![CDATA[********]]></oldPassword>"}},
    };
    Control::CSipMessageTrace trace(Folder());
    trace.Start();
    for (const MaskCase& c : cases)
        trace.Write(true, c.message.data(), static_cast<int>(c.message.size()), "127.0.0.1", 5060);
    // No length check here: a 32-digit response masked to 8 characters leaves the body 24 bytes
    // shorter than the Length in its header.
    const std::vector<std::string> bodies = Bodies(File(), false);
    // Fatal, because the loop below pairs bodies and cases by index and would read past the end if
    // an entry were missing.
    ASSERT_EQ(bodies.size(), cases.size()) << File();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        for (const std::string& secret : cases[i].secrets)
            EXPECT_FALSE(Contains(bodies[i], secret)) << bodies[i];
        for (const std::string& kept : cases[i].kept)
            EXPECT_TRUE(Contains(bodies[i], kept)) << bodies[i];
    }
}

// Each part tempts the masking in another way: response= in the status line, a header whose name
// merely begins with Authorization, and a password element in a message that is not an INFO. The
// two-byte letter in the name would show up any character conversion, as Length counts bytes.
TEST_F(SipMessageTrace, MessageWithoutSecretsIsWrittenByteForByte)
{
    // A challenge, a body that looks like credentials outside an INFO, and a non-ASCII display name.
    const std::string message =
        "SIP/2.0 401 Unauthorized response=\"looks-like\"\r\n"
        "WWW-Authenticate: Digest realm=\"127.0.0.1\", nonce=\"abc\", qop=\"auth\"\r\n"
        "From: \"J\xc3\xb6rg\" <sip:joerg@127.0.0.1>;tag=9\r\n"
        "Authorization-Info: nextnonce=\"n2\"\r\n"
        "Content-Type: application/xml\r\nContent-Length: 30\r\n\r\n"
        "<a><password>p</password></a>\n";
    Control::CSipMessageTrace trace(Folder());
    trace.Start();
    trace.Write(false, message.data(), static_cast<int>(message.size()), "127.0.0.1", 5060);
    EXPECT_EQ(Bodies(File()), std::vector<std::string>{message});
}

TEST_F(SipMessageTrace, ConcurrentWritersLeaveWholeEntries)
{
    Control::CSipMessageTrace trace(Folder());
    trace.Start();
    constexpr int kEntries = 200;
    // Captures by reference, so both threads must be joined before the trace leaves scope. The
    // numbers make message sizes vary: entry 142 is 4 bytes longer than entry 7, as the number
    // occurs twice, so a Length paired with the wrong body tends to show.
    auto writer = [&](bool sent) {
        for (int i = 0; i < kEntries; ++i) {
            const std::string message = std::string(sent ? "MESSAGE" : "SIP/2.0 200 OK") + " " + std::to_string(i) +
                                        "\r\nVia: one\r\nVia: two\r\nCall-ID: " + std::to_string(i) + "\r\n\r\n";
            trace.Write(sent, message.data(), static_cast<int>(message.size()), "127.0.0.1", 5060);
        }
    };
    std::thread sender(writer, true);
    std::thread receiver(writer, false);
    // The state is read meanwhile from this thread as well.
    for (int i = 0; i < 20; ++i) {
        trace.IsStarted();
        std::this_thread::yield();
    }
    // Both joins come before the file is read, so every write has finished; destroying a thread
    // that is still joinable would also end the process.
    sender.join();
    receiver.join();
    const std::vector<std::string> bodies = Bodies(File());
    EXPECT_EQ(bodies.size(), 2u * kEntries);
    int sent = 0;
    // rfind with position 0 can match only at the very start, so this counts bodies that begin
    // with the request name. 200 of them among 400 entries leaves 200 for the receiver, so neither
    // writer lost or doubled any in number.
    for (const std::string& body : bodies)
        sent += body.rfind("MESSAGE ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(sent, kEntries);
}

} // namespace
