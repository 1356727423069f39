/*
 * Fills, checks and saves the form for a SIP account. Data comes in through the environment: the
 * stored account and a suggestion, which suggestionFromFile() can read from disk, are merged into
 * the fields when the window is first shown. From then on the fields themselves hold the state:
 * validation writes the tidied text back into them, and saving reads the account out of them. The
 * layout's pointers are filled only once the window has been built, so showWindow() has to run
 * before validating or saving.
 */
#include "Client/AccountSetupController.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "useragent/Account/WJAccount.h"
#include "useragent/StringExtensions.h"
#include "useragent/UserAgent.h"
#include "useragent/WJSIPProxyServer.h"

namespace Client {

AccountSetupController::AccountSetupController(Environment environment) : m_Env(std::move(environment)) {}

std::string AccountSetupController::Text(const char* key) const
{
    return m_Env.texts ? m_Env.texts->localizedString(key, Localizer::kMainTable) : key;
}

void AccountSetupController::showWindow()
{
    // Taken before the window is built, as the test after show() needs it too. A later call only
    // shows the window again, with whatever was typed still in it.
    const bool first = !m_pWindow;
    if (first)
        WindowDidLoad();
    m_pWindow->show();
    // An account read in part: the fields it lacks are marked at once, the cursor in the first.
    if (first && m_Env.stored.account && missingRequiredField())
        validateAccountSetupFields();
}

// Chooses field by field, not account by account: a stored server "a" without an extension, beside
// a suggestion of "b" and "12", gives "a" and "12".
void AccountSetupController::FillFields()
{
    const Suggestion& suggested = m_Env.suggestion;
    const WJAccount* stored = m_Env.stored.account.get();
    const std::pair<View::ITextField*, std::pair<std::string, std::string>> fields[] = {
        {m_Layout.server, {stored ? stored->sipProxy() : "", suggested.server}},
        {m_Layout.extension, {stored ? stored->extension() : "", suggested.extension}},
        {m_Layout.voiceMailExtension, {stored ? stored->voiceMailExtension() : "", ""}},
        {m_Layout.domain, {stored ? stored->sipDomain() : "", suggested.domain}},
        {m_Layout.password, {stored ? stored->password() : "", suggested.password}},
    };
    for (const auto& [field, texts] : fields)
        if (const std::string& text = texts.first.empty() ? texts.second : texts.first; !text.empty())
            field->setText(text);
    if (!stored)
        return;
    // Only 0 and 1 are rows of the mode list; another stored number leaves the selection alone.
    if (stored->sipMode() == 0 || stored->sipMode() == 1)
        m_Layout.mode->selectItem(stored->sipMode());
    // The transport counts only together with a stored server. Otherwise the row chosen in
    // WindowDidLoad() stays.
    if (!stored->sipProxy().empty() && stored->sipTransport() >= 0 && stored->sipTransport() <= 3)
        m_Layout.transport->selectItem(stored->sipTransport());
    // The line says what is missing only when something is: the suggestion may have filled it in.
    using P = WJStoredAccount::Password;
    const char* key = nullptr;
    // Looks at the field and not at the stored account, so a suggested password also silences the
    // notice about an unreadable one.
    if (m_Layout.password->text().empty()) {
        switch (m_Env.stored.password) {
        case P::Read: break;
        case P::KeyMissing: key = "kStoredPasswordKeyMissing"; break;
        case P::KeyNotPrivate: key = "kStoredPasswordKeyNotPrivate"; break;
        case P::KeyUnusable: key = "kStoredPasswordKeyUnusable"; break;
        case P::OtherKey: key = "kStoredPasswordOtherKey"; break;
        }
    }
    // A reason concerning the password goes before the general notice, which is used only when no
    // such reason was found.
    if (!key && missingRequiredField())
        key = "kStoredAccountIncomplete";
    if (!key)
        return;
    std::string notice = Text(key);
    if (const size_t at = notice.find("%@"); at != std::string::npos)
        notice.replace(at, 2, m_Env.stored.keyFile);
    m_Layout.notice->setText(notice);
    m_Layout.notice->setHidden(false);
}

void AccountSetupController::WindowDidLoad()
{
    m_pWindow = m_Env.views->makeWindow("Account set-up");
    m_Layout = View::buildAccountSetup(*m_pWindow);
    // The words of the Account preferences, in the interface's language.
    m_Layout.mode->setItems({Text("Registered"), Text("Without registration")});
    m_Layout.transport->setItems({"UDP", "TCP", "TLS", Text("Automatic")});
    m_Layout.transport->selectItem(1);
    // Has to follow setItems() and the default transport, since it selects rows in those lists and
    // would otherwise be overridden by the default.
    FillFields();
    // Closed from its frame as by Quit: without an account there is nothing to do.
    m_pWindow->setCloseHandler([this] { closeAccountSetupWindow(); });
    m_Layout.save->setAction([this] { saveSetupAccountInformation(); });
    m_Layout.quit->setAction([this] { closeAccountSetupWindow(); });
    // A "Required" mark goes as soon as its field is filled.
    const View::AccountSetupLayout& l = m_Layout;
    // The two pointers are copied into each action, because the loop's own variables are gone by
    // the time the text changes.
    for (auto [field, marker] : {std::pair{l.server, l.serverMarker}, std::pair{l.extension, l.extensionMarker},
                                 std::pair{l.password, l.passwordMarker}, std::pair{l.domain, l.domainMarker}})
        field->setTextChangedAction([field = field, marker = marker] {
            if (!field->text().empty())
                marker->setHidden(true);
        });
}

bool AccountSetupController::missingRequiredField() const
{
    for (const View::ITextField* field : {m_Layout.server, m_Layout.extension, m_Layout.password, m_Layout.domain})
        if (RemoveCharacters::trim(field->text()).empty())
            return true;
    return false;
}

// Marks of an earlier attempt are cleared first, then the tidied texts go back into the fields, so
// what is checked here is exactly what saveSetupAccountInformation() reads afterwards.
bool AccountSetupController::validateAccountSetupFields()
{
    const View::AccountSetupLayout& l = m_Layout;
    for (View::IImageView* marker : {l.serverMarker, l.extensionMarker, l.passwordMarker, l.domainMarker})
        marker->setHidden(true);
    l.serverProblem->setHidden(true);
    l.server->setText(RemoveCharacters::formatServerAddress(l.server->text()));
    l.domain->setText(RemoveCharacters::formatDomainName(l.domain->text()));
    l.extension->setText(RemoveCharacters::formatExtension(l.extension->text()));
    const std::pair<View::ITextField*, View::IImageView*> required[] = {
        {l.server, l.serverMarker}, {l.extension, l.extensionMarker}, {l.password, l.passwordMarker},
        {l.domain, l.domainMarker}};
    View::ITextField* firstEmpty = nullptr;
    for (auto [field, marker] : required) {
        if (!field->text().empty())
            continue;
        marker->setHidden(false);
        if (!firstEmpty)
            firstEmpty = field;
    }
    // A malformed server address is refused with its reason, the field kept as typed.
    const WJServerAddress address = ParseServerAddress(l.server->text());
    // An empty server counts as missing, not as malformed, so it gets its marker without a second
    // message.
    const bool malformed = !l.server->text().empty() && !address.problem.empty();
    if (malformed) {
        l.serverProblem->setText(address.problem);
        l.serverProblem->setHidden(false);
    }
    if (firstEmpty)
        m_pWindow->makeFirstResponder(*firstEmpty);
    else if (malformed)
        m_pWindow->makeFirstResponder(*l.server);
    return firstEmpty == nullptr && !malformed;
}

void AccountSetupController::saveSetupAccountInformation()
{
    if (!validateAccountSetupFields())
        return;
    const View::AccountSetupLayout& l = m_Layout;
    auto account = std::make_shared<WJAccount>();
    account->setSipProxy(l.server->text());
    account->setExtension(l.extension->text());
    account->setVoiceMailExtension(l.voiceMailExtension->text());
    account->setPassword(l.password->text());
    account->setSipDomain(l.domain->text());
    // The row number is itself the stored value, as FillFields() assumes in reverse. Reordering
    // the items in WindowDidLoad() would change the meaning of accounts already saved.
    account->setSipMode(l.mode->selectedIndex());
    account->setSipTransport(l.transport->selectedIndex());
    if (m_Env.userAgent)
        m_Env.userAgent->setAccount(account);
    m_pWindow->close();
}

AccountSetupController::Suggestion AccountSetupController::suggestionFromFile(const std::string& path)
{
    constexpr off_t kMaxBytes = 4096;
    Suggestion suggestion;
    // The checks below run on this open descriptor rather than on the path, so the file examined
    // is the file read. A symbolic link as the last part of the path is refused.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return suggestion;
    struct stat info {};
    std::string text;
    // The mask covers the bits of group and others: mode 0600 passes, while 0640 leaves 040 and is
    // refused.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0 &&
        info.st_size <= kMaxBytes) {
        // Room for one byte over the limit shows a file that grew after fstat(): 4097 bytes read
        // means the text is dropped whole instead of being cut.
        text.resize(static_cast<size_t>(kMaxBytes) + 1);
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 && n <= kMaxBytes ? static_cast<size_t>(n) : 0);
    }
    ::close(fd);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        // Splits at the first equals sign, so "password=a=b" gives the value "a=b". A repeated key
        // takes its last value, and unknown keys are passed over.
        const size_t equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const std::string key = RemoveCharacters::trim(line.substr(0, equals));
        const std::string value = RemoveCharacters::trim(line.substr(equals + 1));
        if (key == "server")
            suggestion.server = value;
        else if (key == "extension")
            suggestion.extension = value;
        else if (key == "domain")
            suggestion.domain = value;
        else if (key == "password")
            suggestion.password = value;
    }
    return suggestion;
}

// Leaves the window to the terminate callback; without one, nothing happens.
void AccountSetupController::closeAccountSetupWindow()
{
    if (m_Env.terminate)
        m_Env.terminate();
}

} // namespace Client
