#pragma once
// Files, python3's XML parser and the small documents that the profile-server tests share.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "adaptor/data/rdx/RDXMessages.h"
#include "core/TextConversion.h"

namespace rdxtest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string Utf8(const Utils::CStringW& text)
{
    return std::string(static_cast<const char*>(Utils::UnicodeToUTF8(text.GetBuffer())));
}

inline std::string S(const Utils::CStringW& text) { return Utf8(text); }

// A temporary folder of the test, removed with it.
struct TempDir {
    TempDir()
    {
        char pattern[] = "/tmp/orsavel-rdx-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string Write(const std::string& name, const std::string& bytes) const
    {
        const std::string file = path + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }
    std::string path;
};

struct PythonResult {
    int status = -1;
    std::string out;
};

// rdx_xml.py beside the tests, run by python3. Its standard error is not read (the loader may
// write there); the batch mode reports a failed job on standard output.
inline PythonResult Python(const std::string& args)
{
    PythonResult result;
    const std::string command = "python3 '" ORSAVEL_TEST_DIR "/rdx_xml.py' " + args + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.out.append(buffer, n);
    const int status = pclose(pipe);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

// Many jobs of rdx_xml.py in one run of python3; each job's words joined by tabs.
inline std::vector<PythonResult> PythonBatch(const TempDir& dir, const std::vector<std::string>& jobs)
{
    std::string lines;
    for (const std::string& job : jobs)
        lines += job + "\n";
    const PythonResult all = Python("batch '" + dir.Write("jobs.txt", lines) + "'");
    std::vector<PythonResult> results;
    size_t at = 0;
    while (results.size() < jobs.size()) {
        const size_t mark = all.out.find('\x1e', at);
        if (mark == std::string::npos)
            break;
        const size_t end = all.out.find('\n', mark);
        PythonResult one;
        one.out = all.out.substr(at, mark - at);
        one.status = std::atoi(all.out.c_str() + mark + 1);
        results.push_back(one);
        at = end == std::string::npos ? all.out.size() : end + 1;
    }
    if (results.size() < jobs.size())
        results.resize(jobs.size(), PythonResult{-1, all.out});
    return results;
}

inline std::string Job(const std::string& mode, const std::string& a, const std::string& b = "")
{
    return mode + "\t" + a + (b.empty() ? "" : "\t" + b);
}

// An answer envelope around the content of a response element.
inline Utils::CStringW Answer(const std::wstring& content)
{
    return Utils::CStringW((L"<soapenv:Envelope xmlns:soapenv=\"http://schemas.xmlsoap.org/soap/envelope/\">"
                            L"<soapenv:Body><ns1:answer xmlns:ns1=\"urn:rdx-profile\">" +
                            content + L"</ns1:answer></soapenv:Body></soapenv:Envelope>")
                               .c_str());
}

// A response read from such an answer.
template <class T>
T Read(const std::wstring& content)
{
    T response;
    response.Deserialize(Answer(content));
    return response;
}

// A record read from its own element, given as text.
template <class T>
T ReadRecord(const std::wstring& element)
{
    XML::CMarkup reader;
    reader.SetDoc(element.c_str());
    T record;
    if (reader.FindElem())
        record.Deserialize(reader);
    return record;
}

// A record written into an element of that name: the element's text.
template <class T>
std::wstring WriteRecord(const T& record, const wchar_t* name = L"record")
{
    XML::CMarkup writer;
    writer.AddElem(name);
    record.Serialize(writer);
    return std::wstring(writer.GetDoc().GetBuffer());
}

} // namespace rdxtest
