/*
 * Loads a call history file whole into memory and hands its text to the record, after checking
 * that it opens and is not too large.
 */
#include "Client/Contacts/CallHistoryReader.h"

#include "core/File.h"
#include "core/Logger.h"

namespace Client {

namespace {
constexpr int kHistoryCategory = 24;
}

bool CallHistoryReader::Read(Utils::CStringW path, Msg::CCallHistoryInformation& information)
{
    Utils::CFile file;
    // Open gives 0 on success.
    if (file.Open(path, Utils::eFILE_READ, 0) != 0) {
        Utils::CLogger::Instance().Error(kHistoryCategory, L"Unable to open history file '%s'.\n", path.GetBuffer());
        return false;
    }
    // Exactly 67,108,864 bytes still passes; one byte more is refused before any text is read.
    if (file.GetSize() > kMaxFileBytes) {
        Utils::CLogger::Instance().Error(kHistoryCategory, L"History file '%s' is larger than %ld bytes.\n",
                                         path.GetBuffer(), kMaxFileBytes);
        file.Close();
        return false;
    }
    Utils::CStringW text = file.ToString();
    // Text that holds no element leaves the record as it is.
    information.Deserialize(text);
    file.Close();
    return true;
}

} // namespace Client
