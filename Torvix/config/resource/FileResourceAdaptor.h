#pragma once
// Serves "file://": local files read whole and cached while their modification time is unchanged.
// Only files inside the served folders are read; a path that leaves them ("../", a symbolic link
// pointing out, an absolute path elsewhere) gives null.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/SyncLock.h"
#include "config/resource/Resource.h"

namespace Control {

class CFileResource : public CResource {
public:
    // Modification time in whole seconds since 1970, when the bytes were read.
    int64_t m_ModificationTime = 0;
};

class CFileResourceAdaptor : public IResourceAdaptor {
public:
    // Files larger than this are not read into memory.
    static constexpr int64_t kMaxFileBytes = 64 * 1024 * 1024;

    CFileResourceAdaptor();
    ~CFileResourceAdaptor() override;

    bool Initialize() override;
    bool Terminate() override;
    Utils::CStringW GetPrefix() override;
    // Relative paths are taken from the working directory.
    ResourceRef GetResource(Utils::CStringW sURL, bool bNoCache) override;
    void ClearCache() override;
    int FindCachedFile(const Utils::CStringW& sPath);

    // The folders files are served from; the working directory when none was added.
    bool AddServedFolder(const std::string& folder);
    void ClearServedFolders();

private:
    struct SCachedFile {
        CFileResource resource;
        std::unique_ptr<unsigned char[]> bytes;
    };
    // The resolved path when it lies inside a served folder; empty otherwise.
    std::string ResolveInsideServedFolders(const std::string& path);

    Utils::CSyncLock m_CacheLock;
    std::vector<std::shared_ptr<SCachedFile>> m_Cache;
    std::vector<std::string> m_ServedFolders;
};

} // namespace Control
