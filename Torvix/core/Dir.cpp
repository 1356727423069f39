#include "core/Dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include "core/Logger.h"
#include "core/StringA.h"
#include "core/TextConversion.h"

namespace Utils {

namespace {
constexpr int kCoreCategory = eLOG_CAT_CORE;
}

bool CDir::Create(const CStringW& name, unsigned int mode)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    if (mkdir(utf8.GetBuffer(), static_cast<mode_t>(mode)) != 0) {
        CLogger::Instance().ErrorSB(kCoreCategory, "Failed to create directory '%s'.\n", utf8.GetBuffer());
        return false;
    }
    return true;
}

bool CDir::Exists(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    struct stat st {};
    return stat(utf8.GetBuffer(), &st) == 0;
}

bool CDir::Remove(const CStringW& name)
{
    if (name.IsEmpty())
        return false;
    const CStringA utf8 = UnicodeToUTF8(name.GetBuffer());
    if (rmdir(utf8.GetBuffer()) != 0) {
        CLogger::Instance().ErrorSB(kCoreCategory, "Failed to remove directory '%s'.\n", utf8.GetBuffer());
        return false;
    }
    return true;
}

} // namespace Utils
