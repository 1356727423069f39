#pragma once
// A fresh folder under /tmp that is removed with all it holds when the test ends, and the small
// file helpers the file tests share.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <system_error>

#include "core/StringW.h"

namespace TestSupport {

class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }

    // Makes /tmp/<prefix>-XXXXXX; false when it cannot.
    bool Create(const std::string& prefix)
    {
        std::string pattern = "/tmp/" + prefix + "-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            return false;
        path = pattern;
        return true;
    }

    std::string Path(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

inline std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline void WriteAll(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline Utils::CStringW Wide(const std::string& text)
{
    std::wstring wide(text.begin(), text.end());
    return Utils::CStringW(wide.c_str());
}

inline unsigned int ModeOf(const std::string& path)
{
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

} // namespace TestSupport
