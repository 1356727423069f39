/*
 * Keeps the configuration, user modes, addresses and contacts in local files and holds working
 * copies in memory. A configuration read or write runs as one cycle on its own thread: the start
 * methods claim it through PrepareCycle, Reader or Writer goes through the files, and the report
 * methods hand the result to the registered observer. Contacts take a shorter path, read and saved
 * on the caller's thread under m_Lock. Both paths go through ReadLocalFile and MayWrite, which
 * share m_bUnread, so a file whose last read failed is not overwritten from memory.
 */
#include "adaptor/data/local/LocalDataAdaptor.h"

#include <cerrno>
#include <chrono>
#include <initializer_list>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "adaptor/data/local/LocalDocuments.h"
#include "core/File.h"
#include "core/Logger.h"
#include "core/Markup.h"
#include "core/Serializable.h"
#include "core/TextConversion.h"
#include "config/ConfigurationManager.h"

namespace {

constexpr int kLogCategory = 28;
constexpr int kThreadPriority = 210;
constexpr int kThreadStackSize = 50000;
// Bounds two waits: the one JoinThread passes to End, and the one in PrepareCycle, where it counts
// sleeps of 1 ms, so that wait lasts at least five seconds.
constexpr int kThreadEndWaitMs = 5000;

Utils::CLogger& Log() { return Utils::CLogger::Instance(); }

// The POSIX calls and the byte-level file helpers take narrow paths, so a wide path passes through
// here first.
std::string Utf8Path(const Utils::CStringW& path)
{
    Utils::CStringA bytes = Utils::UnicodeToUTF8(path.GetBuffer());
    return std::string(bytes.GetBuffer(), static_cast<size_t>(bytes.GetLength()));
}

// The configuration file escapes the three characters that can end a value early; the two quote
// entities are decoded too, and any other "&" stays as it is, so files written raw still read.
void AppendEscaped(std::wstring& out, const Utils::CStringW& text)
{
    // A single pass over the input, so the "&" of an entity just written is not escaped again:
    // a<b&c becomes a&lt;b&amp;c.
    const wchar_t* p = text.GetBuffer();
    for (int i = 0; i < text.GetLength(); ++i) {
        switch (p[i]) {
        case L'&': out += L"&amp;"; break;
        case L'<': out += L"&lt;"; break;
        case L'>': out += L"&gt;"; break;
        default: out += p[i];
        }
    }
}

// Appends text exactly as given. It is meant for markup and for values that are already escaped; a
// raw user value passed here could break the file.
void Append(std::wstring& out, const Utils::CStringW& text)
{
    if (text.GetLength() > 0)
        out.append(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
}

// Reverses AppendEscaped for one value.
Utils::CStringW DecodeValue(const Utils::CStringW& text)
{
    // Without an "&" there is nothing to decode, which spares most plain values the copy loop.
    if (text.Find(L'&') < 0)
        return text;
    static const struct {
        const wchar_t* entity;
        wchar_t ch;
    } kEntities[] = {{L"&amp;", L'&'}, {L"&lt;", L'<'}, {L"&gt;", L'>'}, {L"&quot;", L'"'}, {L"&apos;", L'\''}};
    std::wstring out;
    const wchar_t* p = text.GetBuffer();
    const int length = text.GetLength();
    // Decoded characters are not scanned again, so text is decoded by one level only: &amp;lt;
    // yields "&" from its first five characters, then "lt;" is copied, giving &lt; and not "<".
    for (int i = 0; i < length;) {
        bool decoded = false;
        if (p[i] == L'&') {
            for (const auto& e : kEntities) {
                const size_t n = wcslen(e.entity);
                if (static_cast<size_t>(length - i) >= n && wcsncmp(p + i, e.entity, n) == 0) {
                    out += e.ch;
                    i += static_cast<int>(n);
                    decoded = true;
                    break;
                }
            }
        }
        if (!decoded)
            out += p[i++];
    }
    return Utils::CStringW(out.c_str());
}

// For the contact file, whose text is checked by the same CMarkup class when it is read; the
// configuration file uses AppendEscaped and DecodeValue instead.
Utils::CStringW Escaped(const Utils::CStringW& text) { return XML::CMarkup::EscapeText(text.GetBuffer(), false); }

// Only the opening tag with its default namespace; the caller appends the matching end tag.
// Because of the xmlns attribute a blank follows the root name, which ConfigParsesWhole has to
// accept.
Utils::CStringW RootStart(const wchar_t* name)
{
    Utils::CStringW text = L"<";
    text += name;
    text += L" xmlns=\"";
    text += Utils::CSerializable::kEndpointApiNamespace;
    text += L"\">\r\n";
    return text;
}

const wchar_t* BoolText(bool value) { return value ? L"true" : L"false"; }

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction and the two cycle threads

CLocalDataAdaptor::CLocalDataAdaptor(Utils::CStringW dataPath)
    : IConfigDataAdaptor(L"LocalData", eCONFIG_XML, true, true, false), m_ReaderThread(new Utils::CThread()),
      m_WriterThread(new Utils::CThread())
{
    // The names are joined to dataPath as they are, so it must already end in a separator: "/data"
    // would give "/dataconfig." beside the folder rather than "/data/config." in it.
    m_bAdaptorInitialized = true;
    m_ConfigFile = dataPath + L"config.";
    m_ContactsFile = dataPath + L"contacts.";
    m_UserProfileFile = dataPath + L"userprofile.";
    m_AddressesFile = dataPath + L"addresses.";
    m_DirServerFile = dataPath + kDirServerFileName;
    // Has to follow the path assignments, since PathOf builds the names to look for from them.
    RemoveStaleTemporaryFiles();
    // The modes present before any file has been read; exactly one of them, office mode, starts
    // active.
    static const struct {
        const wchar_t* id;
        const wchar_t* type;
        const wchar_t* label;
        bool active;
    } kBuiltIn[] = {{L"1", L"h", L"home mode", false},
                    {L"2", L"o", L"office mode", true},
                    {L"3", L"m", L"mobile mode", false},
                    {L"4", L"t", L"travel mode", false}};
    for (const auto& b : kBuiltIn) {
        Msg::CUserMode mode;
        mode.id = b.id;
        mode.modeType = b.type;
        mode.label = b.label;
        mode.builtin = true;
        mode.active = b.active;
        m_UserModes.Add(mode);
    }
}

void CLocalDataAdaptor::RemoveStaleTemporaryFiles()
{
    // A write cut short (the process killed) leaves its temporary file; the old file is whole.
    for (int file = 0; file < eFILE_COUNT; ++file)
        Utils::RemoveStaleTemporaries(Utf8Path(PathOf(static_cast<etFile>(file))));
}

// The one mapping from file to path, shared by the clean-up, the reads and the refusal message.
// The default branch stands for the directory server file, so a new etFile value needs a case of
// its own or it would silently get that path.
Utils::CStringW CLocalDataAdaptor::PathOf(etFile file) const
{
    switch (file) {
    case eFILE_CONFIG: return ConfigFilePath();
    case eFILE_CONTACTS: return ContactsFilePath();
    case eFILE_PROFILE: return UserProfileFilePath();
    case eFILE_ADDRESSES: return AddressesFilePath();
    default: return DirServerFilePath();
    }
}

// Ends one cycle thread and returns only when its routine has finished. With letCycleRun the cycle
// first completes by itself, before any stop is requested.
void CLocalDataAdaptor::JoinThread(Utils::CThread* thread, bool letCycleRun)
{
    // A stop asked before the thread's first turn skips its routine: a write cycle already
    // accepted (the save at the end of the program) would never reach the file.
    while (letCycleRun && thread->IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    thread->End(kThreadEndWaitMs);
    // The routine uses the adaptor until it returns: wait for that even past the bounded wait.
    while (thread->IsRunning())
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    thread->Release();
}

// The writer goes first and may finish, since its data would otherwise be lost; an interrupted
// read loses nothing. Both joins wait without limit, so an observer that does not return holds up
// destruction, and destroying the adaptor from within a report would wait for its own thread for
// ever.
CLocalDataAdaptor::~CLocalDataAdaptor()
{
    JoinThread(m_WriterThread, true);
    JoinThread(m_ReaderThread, false);
}

eReturnCode CLocalDataAdaptor::StartConfigDataRead()
{
    std::lock_guard<std::mutex> guard(m_CycleMutex);
    if (!PrepareCycle()) {
        Log().Error(kLogCategory, L"StartConfigDataRead: read/write operation already in progress, aborting!\n");
        return eRC_IN_PROGRESS;
    }
    // Set before the thread starts: a short cycle could otherwise clear the flag in ReportRead
    // before it was set here, and it would then stay true and block later cycles.
    m_bReaderBusy = true;
    if (m_ReaderThread->Start(L"tReader", &CLocalDataAdaptor::ReaderTask, this, kThreadPriority, kThreadStackSize,
                              false) != 0) {
        Log().Error(kLogCategory, L"StartConfigDataRead: could not start read thread, aborting!\n");
        // No thread will run to report, so the flag is taken back here; the caller learns of the
        // failure from the return value alone and the observer is not called.
        m_bReaderBusy = false;
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

eReturnCode CLocalDataAdaptor::StartConfigDataWrite(const Msg::CConfigData& data)
{
    std::lock_guard<std::mutex> guard(m_CycleMutex);
    if (!PrepareCycle()) {
        Log().Error(kLogCategory, L"StartConfigDataWrite: read/write operation already in progress, aborting!\n");
        return eRC_IN_PROGRESS;
    }
    // Copied only after PrepareCycle has found both threads idle, because Writer uses m_ConfigData
    // without a lock. The caller may change its own data as soon as this method returns.
    m_ConfigData = data;
    m_bWriterBusy = true;
    if (m_WriterThread->Start(L"tWriter", &CLocalDataAdaptor::WriterTask, this, kThreadPriority, kThreadStackSize,
                              false) != 0) {
        Log().Error(kLogCategory, L"StartConfigDataWrite: could not start write thread, aborting!\n");
        m_bWriterBusy = false;
        return eRC_FAILED;
    }
    return eRC_SUCCESS;
}

// Decides whether a new cycle may begin; both callers hold m_CycleMutex, so two starts cannot both
// pass. Reads and writes exclude each other as well, since they work on the same files and the
// same lists in memory.
bool CLocalDataAdaptor::PrepareCycle()
{
    if (m_bReaderBusy || m_bWriterBusy)
        return false;
    // A cycle whose report has begun is over for its caller, though its thread may still be in
    // the observer or returning: the next start waits for that (bounded) instead of refusing, so
    // a save right after the start-up read is not lost. The cycle's own thread cannot wait for
    // itself and is refused.
    if (m_ReaderThread->IsCurrentThread() || m_WriterThread->IsCurrentThread())
        return false;
    for (int waited = 0; m_ReaderThread->IsRunning() || m_WriterThread->IsRunning(); ++waited) {
        if (waited >= kThreadEndWaitMs)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

void CLocalDataAdaptor::RegisterConfigDataObserver(IConfigDataObserver* observer)
{
    std::lock_guard<std::mutex> guard(m_ObserverMutex);
    m_pConfigObserver = observer;
}

// The argument is ignored: whichever observer is registered gets removed. As reports are made
// under the same mutex, this call waits for a running report, and afterwards the old observer is
// no longer called.
void CLocalDataAdaptor::UnregisterConfigDataObserver(IConfigDataObserver*)
{
    std::lock_guard<std::mutex> guard(m_ObserverMutex);
    m_pConfigObserver = nullptr;
}

void* CLocalDataAdaptor::ReaderTask(void* adaptor)
{
    static_cast<CLocalDataAdaptor*>(adaptor)->Reader();
    return nullptr;
}

void* CLocalDataAdaptor::WriterTask(void* adaptor)
{
    static_cast<CLocalDataAdaptor*>(adaptor)->Writer();
    return nullptr;
}

// Runs on the reader thread. The observer is called with m_ObserverMutex held, so it cannot be
// unregistered halfway through, but it must not register or unregister from inside the callback:
// the mutex is not recursive.
void CLocalDataAdaptor::ReportRead(eReturnCode code, const Msg::CConfigData& data)
{
    std::lock_guard<std::mutex> guard(m_ObserverMutex);
    // Cleared before the callback, so that from here on another thread's start waits for this one
    // to end instead of being refused at once.
    m_bReaderBusy = false;
    if (m_pConfigObserver != nullptr)
        m_pConfigObserver->OnConfigDataRead(CAdaptorInfo(this), code, data);
}

void CLocalDataAdaptor::ReportWrite(eReturnCode code)
{
    std::lock_guard<std::mutex> guard(m_ObserverMutex);
    m_bWriterBusy = false;
    if (m_pConfigObserver != nullptr)
        m_pConfigObserver->OnConfigDataWrite(CAdaptorInfo(this), code);
}

// One read cycle. A failed file does not stop the others from being read, but it turns the single
// reported code into eRC_FAILED; data is handed over in either case and may then be incomplete.
void CLocalDataAdaptor::Reader()
{
    Msg::CConfigData data;
    eReturnCode code = eRC_SUCCESS;
    if (ReadFile(data)) {
        // The ini parameters are applied only to a configuration that was read or newly created;
        // finding none is normal and not an error.
        if (!SetParamsFromIniFile(data))
            Log().Debug(kLogCategory, L"DEBUG: LOCALDATA: Reader: no parameter read from file config.ini\n");
    } else {
        Log().Error(kLogCategory, L"Reader: Local configuration file can neither be read nor be created, abort !!.\n");
        code = eRC_FAILED;
    }
    if (!ReadFile(m_UserModes)) {
        Log().Error(kLogCategory, L"Reader: Local user profile file can neither be read nor be created, abort !!.\n");
        code = eRC_FAILED;
    }
    if (!ReadFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"Reader: Local user address file can neither be read nor be created, abort !!.\n");
        code = eRC_FAILED;
    }
    // The directory server file is optional for the result: its failure is logged and the code
    // stays as it was.
    if (!ReadDirServerFile())
        Log().Error(kLogCategory, L"Reader: Local Directory Server file cannot be read !!!\n");
    ReportRead(code, data);
}

// One write cycle for configuration, user modes and addresses. Each is attempted even if an
// earlier one failed, so eRC_FAILED can mean that some files are new and others old. Contacts are
// absent here because their own methods save them at each change.
void CLocalDataAdaptor::Writer()
{
    SetParamsToIniFile(m_ConfigData);
    eReturnCode code = eRC_SUCCESS;
    if (!WriteFile(m_ConfigData)) {
        Log().Error(kLogCategory, L"Writer: New local configuration file could not be written!\n");
        code = eRC_FAILED;
    }
    if (!WriteFile(m_UserModes)) {
        Log().Error(kLogCategory, L"Writer: New local user modes file could not be written!\n");
        code = eRC_FAILED;
    }
    if (!WriteFile(m_UserAddresses)) {
        Log().Error(kLogCategory, L"Writer: New local user addresses file could not be written!\n");
        code = eRC_FAILED;
    }
    ReportWrite(code);
}

// ---------------------------------------------------------------------------------------------
// Whole-file reads and writes

bool CLocalDataAdaptor::WriteWholeFile(const Utils::CStringW& path, const Utils::CStringW& text)
{
    if (!Utils::WriteFileAtomically(path, text)) {
        Log().Error(kLogCategory, L"WriteWholeFile: could not write '%ls' (errno %d); the old file stays\n",
                    path.GetBuffer(), errno);
        return false;
    }
    return true;
}

// Reads and checks a whole file. What text holds depends on the result: the checked content for
// eREAD_OK, nothing for a blank file, a link or an oversized file, and for content that fails the
// check a lenient conversion, from which ReadLocalFile may let the readable part be used. Missing
// and failed reads leave text alone.
CLocalDataAdaptor::etReadResult CLocalDataAdaptor::ReadWholeFile(const Utils::CStringW& path, Utils::CStringW& text,
                                                                 bool configForm)
{
    std::string bytes;
    // A link is never followed: what it points to is not ours to read, nor to write over later.
    switch (Utils::ReadFileBounded(Utf8Path(path), static_cast<size_t>(kMaxFileBytes), bytes, false)) {
    case Utils::eFILE_READ_MISSING: return eREAD_MISSING;
    case Utils::eFILE_READ_TOO_LARGE:
        Log().Error(kLogCategory, L"ReadWholeFile: '%ls' is larger than %ld bytes; not read\n", path.GetBuffer(),
                    kMaxFileBytes);
        text.Empty();
        return eREAD_DAMAGED;
    case Utils::eFILE_READ_FAILED: {
        // Kept now because lstat below may overwrite errno before the message is logged.
        const int error = errno;
        struct stat info {};
        // lstat looks at the entry itself, where stat would follow the link and report its target.
        if (::lstat(Utf8Path(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
            // A link in the file's place: damaged like a file that does not parse, and set aside
            // the same way (the link itself). A folder there stays, unread and never written over.
            Log().Error(kLogCategory, L"ReadWholeFile: '%ls' is a link; not followed\n", path.GetBuffer());
            text.Empty();
            return eREAD_DAMAGED;
        }
        Log().Error(kLogCategory, L"ReadWholeFile: could not read '%ls' (errno %d)\n", path.GetBuffer(), error);
        return eREAD_FAILED;
    }
    case Utils::eFILE_READ_OK: break;
    }
    // The files are made empty before their first write.
    if (bytes.find_first_not_of(" \t\r\n") == std::string::npos) {
        // A blank file is a valid empty one, not damage; without this exit it would fail the
        // checks below, which expect a root element.
        text.Empty();
        return eREAD_OK;
    }
    XML::CMarkup document;
    const wchar_t* damage = nullptr;
    if (configForm) {
        // U+0000 is valid UTF-8, so it is looked for separately. Inside a value it would cut the
        // text short where DecodeValue builds its result from c_str().
        if (bytes.find('\0') != std::string::npos || !Utils::DecodeUTF8Strictly(bytes.data(), bytes.size(), text))
            damage = L"not UTF-8";
        else if (!ConfigParsesWhole(text))
            damage = L"not whole";
    } else if (document.SetDocStrict(bytes.data(), bytes.size())) {
        text = document.GetDoc();
    } else {
        damage = document.GetError().GetBuffer();
    }
    if (damage == nullptr)
        return eREAD_OK;
    Log().Error(kLogCategory, L"ReadWholeFile: '%ls' is damaged (%ls)\n", path.GetBuffer(), damage);
    // Replaces whatever the strict attempt left in text, so a caller that accepts the readable
    // part gets the whole content to search.
    text = Utils::UTF8ToUnicode(bytes.data(), static_cast<int>(bytes.size()));
    return eREAD_DAMAGED;
}

// Checks only the outer frame: an optional XML declaration, the root, then version and parameter
// elements with nothing but blanks between them, and nothing after the end tag. The inside of a
// parameter is not looked at, so an unescaped "&" in a value passes, which a strict XML parser
// would refuse. A file cut off in the middle fails because an end tag is not found.
bool CLocalDataAdaptor::ConfigParsesWhole(const Utils::CStringW& text)
{
    const std::wstring_view all(text.GetBuffer(), static_cast<size_t>(text.GetLength()));
    size_t at = 0;
    auto skipBlanks = [&] {
        while (at < all.size() && (all[at] == L' ' || all[at] == L'\t' || all[at] == L'\r' || all[at] == L'\n'))
            ++at;
    };
    // compare throws when its start lies beyond the text. That cannot happen as long as "at" moves
    // only over characters that were matched, which leaves it at the text's length at most; there
    // the result is simply false.
    auto startsHere = [&](std::wstring_view what) { return all.compare(at, what.size(), what) == 0; };
    // Past the end of what starts here and ends with the given text; false when it never ends.
    auto skipPast = [&](std::wstring_view end) {
        const size_t found = all.find(end, at);
        if (found == std::wstring_view::npos)
            return false;
        at = found + end.size();
        return true;
    };
    skipBlanks();
    if (startsHere(L"<?xml") && (!skipPast(L"?>")))
        return false;
    skipBlanks();
    // "<ConfigData" has 11 characters, so at + 11 is the one after the name. It must end the name,
    // or a root such as <ConfigDataOld> would be accepted.
    if (!startsHere(L"<ConfigData") || at + 11 >= all.size() ||
        (all[at + 11] != L'>' && all[at + 11] != L' ' && all[at + 11] != L'/' && all[at + 11] != L'\t' &&
         all[at + 11] != L'\r' && all[at + 11] != L'\n'))
        return false;
    if (!skipPast(L">"))
        return false;
    // "at" is now just past ">", so at - 2 is the character before it. For <ConfigData/> at
    // position 0, "at" is 13 and character 11 is "/": an empty root, after which only blanks may
    // follow.
    if (all[at - 2] == L'/') {
        skipBlanks();
        return at == all.size();
    }
    // Each round either moves past one element or returns, so the loop ends on any input. An
    // element of another name makes the file count as damaged.
    for (;;) {
        skipBlanks();
        if (startsHere(L"</ConfigData>")) {
            // The length of </ConfigData>.
            at += 13;
            skipBlanks();
            return at == all.size();
        }
        if (startsHere(L"<version/>") || startsHere(L"<version />"))
            skipPast(L">");
        else if (!(startsHere(L"<version>") && skipPast(L"</version>")) &&
                 !(startsHere(L"<parameter>") && skipPast(L"</parameter>")))
            return false;
    }
}

// Adds memory to a single read: m_bUnread records that the list in memory does not stand for the
// file. Say a damaged file is set aside and its readable part is not accepted: the flag is set,
// and the next read, finding no file, still returns eREAD_FAILED rather than passing for a first
// start with an empty list.
CLocalDataAdaptor::etReadResult CLocalDataAdaptor::ReadLocalFile(etFile file, Utils::CStringW& text)
{
    const Utils::CStringW path = PathOf(file);
    etReadResult result = ReadWholeFile(path, text, file == eFILE_CONFIG);
    // Copied once, so that the log text and the decision below agree even if the member changes in
    // between.
    const bool accept = m_bAcceptReadablePart;
    if (result == eREAD_DAMAGED) {
        std::string aside;
        if (Utils::SetFileAside(Utf8Path(path), &aside))
            Log().Error(kLogCategory, L"'%ls' could not be read whole; kept aside as '%ls'%ls\n", path.GetBuffer(),
                        Utils::UTF8ToUnicode(aside.c_str()).GetBuffer(),
                        accept ? L", what could be read is used" : L"");
        if (accept) {
            // Using the readable part makes it the current content, so writing is allowed again.
            m_bUnread[file] = false;
            return eREAD_OK;
        }
    } else if (result == eREAD_MISSING && m_bUnread[file] && !accept) {
        // Set aside (or gone) since its read failed: still not the user's list.
        return eREAD_FAILED;
    }
    // A missing file counts as read: on a first start there is nothing to lose, and the first
    // write must be able to create it.
    m_bUnread[file] = result != eREAD_OK && result != eREAD_MISSING;
    return result;
}

// Asked before a write replaces the file. After a failed read the memory may hold old or default
// entries, and writing them would destroy content that may still be recoverable.
bool CLocalDataAdaptor::MayWrite(etFile file) const
{
    if (!m_bUnread[file])
        return true;
    Log().Error(kLogCategory, L"'%ls' is not written: its last read failed, and what is in memory is not its content\n",
                PathOf(file).GetBuffer());
    return false;
}

bool CLocalDataAdaptor::CreateEmpty(const Utils::CStringW& path)
{
    // Without O_TRUNC, a file that has appeared since the read found none keeps its content. Mode
    // 0600 limits access to the owner, and O_CLOEXEC keeps the descriptor from programs started
    // meanwhile.
    const int fd = ::open(Utf8Path(path).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        Log().Error(kLogCategory, L"Unable to create file '%ls' (errno %d)\n", path.GetBuffer(), errno);
        return false;
    }
    ::close(fd);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The configuration file

bool CLocalDataAdaptor::ReadFile(Msg::CConfigData& data)
{
    Utils::CStringW text;
    switch (ReadLocalFile(eFILE_CONFIG, text)) {
    case eREAD_OK:
        Deserialize(text, data);
        // A blank file, or one in which no version was found, is treated as new: version 1 without
        // parameters.
        if (data.version.IsEmpty()) {
            data.version = L"1";
            data.parameter.RemoveAll();
        }
        return true;
    case eREAD_MISSING:
        data.version = L"1";
        return CreateEmpty(ConfigFilePath());
    default:
        return false;
    }
}

bool CLocalDataAdaptor::WriteFile(const Msg::CConfigData& data)
{
    if (!MayWrite(eFILE_CONFIG))
        return false;
    Utils::CStringW text;
    Serialize(data, text);
    return WriteWholeFile(ConfigFilePath(), text);
}

// The layout has to stay within what ConfigParsesWhole accepts and in the order Deserialize
// expects, version first and name before value. A further kind of element written here would make
// the next read report damage.
void CLocalDataAdaptor::Serialize(const Msg::CConfigData& data, Utils::CStringW& text)
{
    // Built in one growing buffer: a file of thousands of values is written in linear time.
    std::wstring out;
    Append(out, RootStart(L"ConfigData"));
    out += L"<version>";
    AppendEscaped(out, data.version);
    out += L"</version>\r\n";
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i) {
        const Msg::CStringParameter& p = data.parameter[i];
        out += L"<parameter>\r\n<name>";
        AppendEscaped(out, p.name);
        out += L"</name>\r\n<value>";
        AppendEscaped(out, p.value);
        out += L"</value>\r\n</parameter>\r\n";
    }
    out += L"</ConfigData>";
    text = Utils::CStringW(out.c_str(), static_cast<int>(out.size()));
}

// Takes what it can and stops at the first gap. A parameter is added only once both its name and
// its value were found, so a file written by Serialize and cut inside the third parameter yields
// the first two.
void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Msg::CConfigData& data)
{
    int position = 0;
    Utils::CStringW version;
    if (!GetElement(text, version, L"version", position))
        return;
    data.version = DecodeValue(version);
    for (;;) {
        if (!FindElementStart(text, L"parameter", position))
            return;
        Utils::CStringW name;
        Utils::CStringW value;
        if (!GetElement(text, name, L"name", position) || !GetElement(text, value, L"value", position))
            return;
        Msg::CStringParameter parameter;
        parameter.name = DecodeValue(name);
        parameter.value = DecodeValue(value);
        data.parameter.Add(parameter);
    }
}

bool CLocalDataAdaptor::GetElement(const Utils::CStringW& text, Utils::CStringW& value, const wchar_t* name,
                                   int& position)
{
    // The tag is searched for without its ">", so that an element with attributes is found as
    // well; they are skipped up to the ">".
    Utils::CStringW open = L"<";
    open += name;
    const int start = text.Find(open.GetBuffer(), position);
    if (start < 0)
        return false;
    const int close = text.Find(L'>', start);
    if (close < 0)
        return false;
    if (text.GetBuffer()[close - 1] == L'/') {
        value = L"";
        return true;
    }
    Utils::CStringW endTag = L"</";
    endTag += name;
    endTag += L">";
    const int end = text.Find(endTag.GetBuffer(), close + 1);
    if (end < 0)
        return false;
    // For <name>ab</name> at position 0, close is 5 and end is 8, so the value is the 2 characters
    // from 6 on; position becomes 8 + 7 = 15, just past the end tag. The value is still escaped;
    // the caller decodes it.
    value = text.Mid(close + 1, end - close - 1);
    position = end + endTag.GetLength();
    return true;
}

// Leaves position on the tag itself, not past it, and unchanged when none is found. The ">" is
// part of the search, so only a tag without attributes matches.
bool CLocalDataAdaptor::FindElementStart(const Utils::CStringW& text, const wchar_t* name, int& position)
{
    Utils::CStringW tag = L"<";
    tag += name;
    tag += L">";
    const int found = text.Find(tag.GetBuffer(), position);
    if (found < 0)
        return false;
    position = found;
    return true;
}

// The first entry of that name wins, and parameter is untouched when there is none.
bool CLocalDataAdaptor::LookupParameter(const Msg::CConfigData& data, const Utils::CStringW& name,
                                        Msg::CStringParameter& parameter)
{
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
        if (data.parameter[i].name == name) {
            parameter = data.parameter[i];
            return true;
        }
    return false;
}

// Returns whether data changed: false means the name already had this value. With duplicate names
// only the first is compared and replaced, the same one LookupParameter finds.
bool CLocalDataAdaptor::AddReplaceParameter(Msg::CConfigData& data, const Utils::CStringW& name,
                                            const Utils::CStringW& value)
{
    Msg::CStringParameter fresh;
    fresh.name = name;
    fresh.value = value;
    for (unsigned int i = 0; i < data.parameter.GetSize(); ++i)
        if (data.parameter[i].name == name) {
            if (data.parameter[i].value == value)
                return false;
            data.parameter.SetAt(fresh, i);
            return true;
        }
    data.parameter.Add(fresh);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Local contact list

eReturnCode CLocalDataAdaptor::GetContacts(Utils::CArray<Msg::CContact>& contacts, int, int)
{
    Utils::CSyncAutoLock guard(m_Lock);
    Utils::CStringW text;
    switch (ReadLocalFile(eFILE_CONTACTS, text)) {
    case eREAD_MISSING:
        m_Contacts.RemoveAll();
        return eRC_SUCCESS;
    case eREAD_OK: break;
    default:
        // The list in memory stays as it was, and no change is written from it (MayWrite).
        return eRC_FAILED;
    }
    m_Contacts.RemoveAll();
    Deserialize(text, contacts);
    if (!contacts.IsEmpty()) {
        // Only a starting point, which may still be in use. With ids 9 and 3 the last one gives 4,
        // then 9 raises it to 9; GetNextContactID later steps past the taken 9 and hands out 10.
        m_NextContactId = contacts[contacts.GetSize() - 1].id + 1;
        for (unsigned int i = 0; i < contacts.GetSize(); ++i)
            if (m_NextContactId < contacts[i].id)
                m_NextContactId = contacts[i].id;
    } else {
        m_NextContactId = 1;
    }
    LocalData::CopyList(m_Contacts, contacts);
    return eRC_SUCCESS;
}

// Returns an id no contact in memory has, and uses it up even if the caller then adds nothing.
int CLocalDataAdaptor::GetNextContactID()
{
    Utils::CSyncAutoLock guard(m_Lock);
    for (bool again = true; again;) {
        again = false;
        for (unsigned int i = 0; i < m_Contacts.GetSize(); ++i)
            if (m_Contacts[i].id == m_NextContactId) {
                ++m_NextContactId;
                // The search starts over because an earlier entry may hold the raised number. With
                // ids 5 and 4 and a next id of 4, the second entry raises it to 5, the new pass
                // finds 5 in the first entry, and 6 is returned.
                again = true;
                break;
            }
    }
    return m_NextContactId++;
}

eReturnCode CLocalDataAdaptor::AddContact(Msg::CContact& contact)
{
    // GetNextContactID and WriteFile take m_Lock again below, so it has to be a lock that its own
    // thread can enter repeatedly. Holding it throughout keeps the id free until the contact is in
    // the list.
    Utils::CSyncAutoLock guard(m_Lock);
    if (!MayWrite(eFILE_CONTACTS))
        return eRC_FAILED;
    // Comes after the check, so a refused call changes neither the contact nor the list. Any id
    // the caller had set is overwritten, and the new one is returned through the reference.
    contact.id = GetNextContactID();
    m_Contacts.Add(contact);
    return WriteFile(m_Contacts) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::UpdateContact(Msg::CContact& contact)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!MayWrite(eFILE_CONTACTS))
        return eRC_FAILED;
    // The stored contact is replaced as a whole, so fields the caller left empty become empty. An
    // unknown id changes nothing, yet the list is still written and decides the result.
    for (unsigned int i = 0; i < m_Contacts.GetSize(); ++i)
        if (m_Contacts[i].id == contact.id) {
            m_Contacts.SetAt(contact, i);
            break;
        }
    return WriteFile(m_Contacts) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::DeleteContact(int id)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!MayWrite(eFILE_CONTACTS))
        return eRC_FAILED;
    for (unsigned int i = 0; i < m_Contacts.GetSize(); ++i)
        if (m_Contacts[i].id == id) {
            // The entries behind the removed one move up, so the loop must not go on with the old
            // index.
            m_Contacts.RemoveAt(i);
            break;
        }
    return WriteFile(m_Contacts) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::DeleteAllContacts()
{
    Utils::CSyncAutoLock guard(m_Lock);
    // Starting empty is the user's choice; a damaged list stays aside.
    m_bUnread[eFILE_CONTACTS] = false;
    m_Contacts.RemoveAll();
    return WriteFile(m_Contacts) ? eRC_SUCCESS : eRC_FAILED;
}

eReturnCode CLocalDataAdaptor::FindContact(Msg::CContact&) { return eRC_METHOD_NOT_SUPPORTED; }

eReturnCode CLocalDataAdaptor::SearchContacts(Utils::CArray<Msg::CContact>&, CContactSearchParams const&, int, int)
{
    return eRC_METHOD_NOT_SUPPORTED;
}

// Limits for the caller to observe; AddContact does not count against them.
void CLocalDataAdaptor::GetContactDataRules(Msg::CContactDataRules& rules) const
{
    rules.maxContacts = 250;
    rules.maxContactNumbers = 6;
}

void CLocalDataAdaptor::AddContactDataObserver(IContactDataObserver* observer)
{
    if (observer == nullptr)
        return;
    // The list's own lock spans the search and the addition, so two threads registering the same
    // observer cannot both add it.
    Utils::CSyncAutoLock guard(m_ContactObservers.Lock());
    if (m_ContactObservers.Find(observer) < 0)
        m_ContactObservers.Add(observer);
}

void CLocalDataAdaptor::RemoveContactDataObserver(IContactDataObserver* observer)
{
    m_ContactObservers.Remove(observer);
}

bool CLocalDataAdaptor::WriteFile(Utils::CArray<Msg::CContact>& contacts)
{
    Utils::CSyncAutoLock guard(m_Lock);
    if (!MayWrite(eFILE_CONTACTS))
        return false;
    // With no contact left no id is in use, so numbering starts again: after DeleteAllContacts the
    // next contact gets id 1.
    if (contacts.IsEmpty())
        m_NextContactId = 1;
    Utils::CStringW text;
    Serialize(contacts, text);
    return WriteWholeFile(ContactsFilePath(), text);
}

void CLocalDataAdaptor::Serialize(const Utils::CArray<Msg::CContact>& contacts, Utils::CStringW& text)
{
    std::wstring out;
    Append(out, RootStart(L"Contactlist"));
    // Copies its parts unescaped, so each text from a contact has to go through Escaped in the
    // calls below. The id and the true/false values need not, as they cannot contain markup.
    auto append = [&out](std::initializer_list<Utils::CStringW> parts) {
        for (const Utils::CStringW& part : parts)
            Append(out, part);
    };
    for (unsigned int i = 0; i < contacts.GetSize(); ++i) {
        const Msg::CContact& c = contacts[i];
        Utils::CStringW id;
        id.Format(L"%d", c.id);
        append({L"<Contact>\r\n<id>", id, L"</id>\r\n<lastName>", Escaped(c.lastName), L"</lastName>\r\n<firstName>",
                Escaped(c.firstName), L"</firstName>\r\n<group>", Escaped(c.group), L"</group>\r\n<isBuddy>",
                BoolText(c.isBuddy), L"</isBuddy>\r\n<URI>", Escaped(c.URI), L"</URI>\r\n<numberList>\r\n"});
        for (unsigned int n = 0; n < c.numberList.GetSize(); ++n) {
            const Msg::CContactNumber& number = c.numberList[n];
            // The type is stored by name, not by its number in the enumeration.
            append({L"<number>\r\n<data>", Escaped(number.data), L"</data>\r\n<type>",
                    Escaped(::GetContactNumberTypeNameFromType(number.type)), L"</type>\r\n<speedDial>",
                    BoolText(number.speedDial), L"</speedDial>\r\n<fnKey>", Escaped(number.fnKey),
                    L"</fnKey>\r\n<favorite>", Escaped(number.favorite), L"</favorite>\r\n</number>\r\n"});
        }
        append({L"</numberList>\r\n<ringToneFilePath>", Escaped(c.ringToneFilePath),
                L"</ringToneFilePath>\r\n<imageFilePath>", Escaped(c.imageFilePath), L"</imageFilePath>\r\n<notes>",
                Escaped(c.notes), L"</notes>\r\n<primary>", Escaped(c.primary), L"</primary>\r\n</Contact>\r\n"});
    }
    out += L"</Contactlist>";
    text = Utils::CStringW(out.c_str(), static_cast<int>(out.size()));
}

void CLocalDataAdaptor::Deserialize(const Utils::CStringW& text, Utils::CArray<Msg::CContact>& contacts)
{
    // The callback empties both lists of the record it receives, so it carries no numbers or
    // properties from earlier use.
    LocalData::ReadList(text, contacts, [](Msg::CContact& c) {
        c.numberList.RemoveAll();
        c.properties.RemoveAll();
    });
}
