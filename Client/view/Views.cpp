#include "Client/view/Views.h"

#include <algorithm>

#include <cctype>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Client/platform/StoreWorker.h"

namespace Client::View {

namespace {
// Letters, digits, "_", "-" and inner dots: nothing that names another folder.
bool IsPlainName(const std::string& name)
{
    if (name.empty() || name.front() == '.' || name.size() > 128)
        return false;
    for (unsigned char c : name)
        if (!(std::isalnum(c) || c == '_' || c == '-' || c == '.'))
            return false;
    return true;
}
} // namespace

bool ImageDirectoryCatalog::hasImage(const std::string& name) const { return !imagePath(name).empty(); }

std::string ImageDirectoryCatalog::imagePath(const std::string& name) const
{
    if (!IsPlainName(name))
        return {};
    std::string path = m_Folder + "/" + name + ".svg";
    if (const std::shared_ptr<const Held>& held = *m_pHeld) {
        // The folder as read: a name it lacks is no image, one it holds is looked for no more.
        const auto it = held->find(name);
        if (it == held->end())
            return {};
        if (it->second)
            return path;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return {};
    return path;
}

std::shared_ptr<const std::string> ImageDirectoryCatalog::imageData(const std::string& name) const
{
    const std::shared_ptr<const Held>& held = *m_pHeld;
    if (!held)
        return nullptr;
    const auto it = held->find(name);
    return it == held->end() ? nullptr : it->second;
}

namespace {
// The folder's plain-named SVG files by image name, each with its text up to the size limit (none
// past it); on any thread.
std::map<std::string, std::shared_ptr<const std::string>> ReadImages(const std::string& folder)
{
    std::map<std::string, std::shared_ptr<const std::string>> images;
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return images;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string file = entry->d_name;
        constexpr size_t kSuffix = 4; // ".svg"
        if (file.size() <= kSuffix || file.compare(file.size() - kSuffix, kSuffix, ".svg") != 0)
            continue;
        const std::string name = file.substr(0, file.size() - kSuffix);
        if (!IsPlainName(name))
            continue;
        const int fd = ::open((folder + "/" + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat st {};
        std::string text;
        bool whole = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= ImageDirectoryCatalog::kMaxInMemoryBytes;
        if (whole) {
            text.resize(size_t(st.st_size));
            size_t done = 0;
            while (done < text.size()) {
                const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break;
                done += size_t(n);
            }
            // Changed while read: left to be read when drawn.
            whole = done == text.size();
        }
        ::close(fd);
        if (whole)
            images.emplace(name, std::make_shared<const std::string>(std::move(text)));
        else if (S_ISREG(st.st_mode))
            images.emplace(name, nullptr);
    }
    ::closedir(dir);
    return images;
}
} // namespace

void ImageDirectoryCatalog::readOn(StoreWorker& worker)
{
    std::weak_ptr<std::shared_ptr<const Held>> slot = m_pHeld;
    worker.run([folder = m_Folder] { return ReadImages(folder); },
               [slot](Held images) {
                   if (auto held = slot.lock())
                       *held = std::make_shared<const Held>(std::move(images));
               });
}

std::string imageVariant(const std::string& current, bool enabled, const IImageCatalog* catalog)
{
    if (current.size() < 2 || !catalog)
        return current;
    std::string wanted = current.substr(0, current.size() - 2) + (enabled ? "BT" : "GY");
    return catalog->hasImage(wanted) ? wanted : current;
}

IControl* IWindow::findByAccessibleName(const std::string& name)
{
    for (IControl* c : controls())
        if (c->accessibleName() == name)
            return c;
    return nullptr;
}

IControl* IRow::findByAccessibleName(const std::string& name)
{
    for (IControl* c : controls())
        if (c->accessibleName() == name)
            return c;
    return nullptr;
}

IMenuItem* IMenu::findByAccessibleName(const std::string& name)
{
    for (IMenuItem* i : items())
        if (i->accessibleName() == name)
            return i;
    return nullptr;
}

LocationEditorLayout buildLocationEditor(IWindow& window)
{
    window.setTitle("Location");
    LocationEditorLayout l{};
    l.name = &window.addTextField("Location name");
    l.name->setPlaceholder("Name");
    l.number = &window.addTextField("Phone number");
    l.number->setPlaceholder("Number");
    l.type = &window.addPopUp("Location type");
    l.type->setItems({"Home", "Office", "Mobile"});
    l.type->selectItem(1);
    l.cancel = &window.addButton("Cancel");
    l.cancel->setTitle("Cancel");
    l.save = &window.addButton("Save");
    l.save->setTitle("Save");
    window.setDefaultButton(*l.save);
    window.setCancelButton(*l.cancel);
    return l;
}

LocationListEditorLayout buildLocationListEditor(IWindow& window)
{
    LocationListEditorLayout l{};
    l.table = &window.addTable("Phone numbers");
    l.table->setColumns({"Number"});
    l.add = &window.addButton("Add Phone");
    l.add->setTitle("+");
    l.remove = &window.addButton("Remove Phone");
    l.remove->setTitle("-");
    l.details = buildLocationEditor(window);
    window.setTitle("Locations");
    l.details.save->setTitle("OK");
    l.preview = &window.addLabel("Number as dialed");
    l.empty = &window.addLabel("No phone selected");
    l.empty->setText("No phone selected");
    return l;
}

LoginLayout buildLogin(IWindow& window)
{
    window.setTitle("Log In");
    LoginLayout l{};
    l.status = &window.addLabel("Login status");
    l.extension = &window.addTextField("Extension");
    l.password = &window.addSecureField("Password");
    l.cancel = &window.addButton("Cancel");
    l.cancel->setTitle("Cancel");
    l.login = &window.addButton("Log In");
    l.login->setTitle("Log In");
    window.setDefaultButton(*l.login);
    window.setCancelButton(*l.cancel);
    return l;
}

std::string reflowParagraphs(const std::string& text)
{
    const auto startsItem = [](const std::string& line) {
        const size_t at = line.find_first_not_of(' ');
        if (line.compare(at, 2, "- ") == 0 || line.compare(at, 2, "* ") == 0 || line.compare(at, 4, "\u2022 ") == 0)
            return true;
        size_t digits = at;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        return digits > at && digits + 1 < line.size() && (line[digits] == '.' || line[digits] == ')') &&
               line[digits + 1] == ' ';
    };
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        at = end + 1;
    }
    std::string out;
    bool open = false; // a paragraph's line is being written
    for (const std::string& line : lines) {
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) {
            out += open ? "\n\n" : "\n";
            open = false;
        } else if (open && !startsItem(line)) {
            out += ' ';
            out += line.substr(first);
        } else {
            if (open)
                out += '\n';
            out += line;
            open = true;
        }
    }
    if (open && !text.empty() && text.back() == '\n')
        out += '\n';
    return out;
}

EulaLayout buildEula(IWindow& window)
{
    window.setTitle("Licence Agreement");
    EulaLayout l{};
    l.text = &window.addTextView("Licence text");
    l.decline = &window.addButton("Decline");
    l.decline->setTitle("Decline");
    l.accept = &window.addButton("Accept");
    l.accept->setTitle("Accept");
    window.setDefaultButton(*l.accept);
    return l;
}

AccountSetupLayout buildAccountSetup(IWindow& window)
{
    window.setTitle("Account Set-up");
    AccountSetupLayout l{};
    auto field = [&](const char* name, const char* placeholder, bool secure = false) {
        ITextField& f = secure ? window.addSecureField(name) : window.addTextField(name);
        f.setPlaceholder(placeholder);
        return &f;
    };
    auto marker = [&](const char* name) {
        IImageView& m = window.addImageView(name);
        m.setImageName(kRequiredFieldMarker);
        m.setHidden(true);
        m.setToolTip("Required");
        return &m;
    };
    l.notice = &window.addLabel("Stored account notice");
    l.notice->setHidden(true);
    l.server = field("Server", "Server address");
    l.serverMarker = marker("Server required");
    l.serverProblem = &window.addLabel("Server problem");
    l.serverProblem->setHidden(true);
    l.extension = field("Extension", "Extension");
    l.extensionMarker = marker("Extension required");
    l.voiceMailExtension = field("Voice mail number", "Voice mail (optional)");
    l.password = field("Password", "Password", true);
    l.passwordMarker = marker("Password required");
    l.domain = field("Domain", "SIP domain");
    l.domainMarker = marker("Domain required");
    l.mode = &window.addPopUp("SIP mode");
    l.mode->setItems({"Registered", "Without registration"});
    l.transport = &window.addPopUp("SIP transport");
    l.transport->setItems({"UDP", "TCP", "TLS", "Automatic"});
    l.transport->selectItem(1);
    l.quit = &window.addButton("Quit");
    l.quit->setTitle("Quit");
    l.save = &window.addButton("Save");
    l.save->setTitle("Save");
    window.setDefaultButton(*l.save);
    window.setCancelButton(*l.quit);
    return l;
}

StatusStripLayout buildStatusStrip(IWindow& window)
{
    StatusStripLayout l{};
    l.status = &window.addPopUp("Connection status");
    l.status->setItems({"Offline", "Online"});
    l.status->selectItem(kOfflineItem);
    l.progress = &window.addProgressIndicator("Connection progress");
    l.progress->setIndeterminate(true);
    l.progress->setHidden(true);
    l.message = &window.addMessageButton("Status message");
    l.message->setEnabled(false);
    l.message->setHidden(true);
    return l;
}

float gradientLocation(const GradientStop& stop, float height)
{
    if (height <= 0)
        return stop.fromBottom ? 1.0f : 0.0f;
    const float at = stop.fromBottom ? 1.0f - stop.offset / height : stop.offset / height;
    return at < 0 ? 0.0f : at > 1 ? 1.0f : at;
}

namespace {

// Stops in order of their place in an area of the given span.
std::vector<std::pair<float, const GradientStop*>> PlacedStops(const std::vector<GradientStop>& stops, float span)
{
    std::vector<std::pair<float, const GradientStop*>> placed;
    for (const GradientStop& s : stops)
        placed.emplace_back(gradientLocation(s, span), &s);
    std::stable_sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return placed;
}

GradientColour ColourAt(const std::vector<std::pair<float, const GradientStop*>>& placed, float at)
{
    // A row before the first stop or after the last takes its colour.
    const auto colour = [](const GradientStop& s) { return GradientColour{s.red, s.green, s.blue}; };
    if (at <= placed.front().first)
        return colour(*placed.front().second);
    for (size_t i = 1; i < placed.size(); ++i) {
        if (at > placed[i].first)
            continue;
        const float width = placed[i].first - placed[i - 1].first;
        const float f = width > 0 ? (at - placed[i - 1].first) / width : 1.0f;
        const GradientStop& a = *placed[i - 1].second;
        const GradientStop& b = *placed[i].second;
        return {a.red + (b.red - a.red) * f, a.green + (b.green - a.green) * f, a.blue + (b.blue - a.blue) * f};
    }
    return colour(*placed.back().second);
}

} // namespace

GradientColour gradientColourOfRow(const std::vector<GradientStop>& stops, int rows, int row)
{
    if (stops.empty())
        return {};
    const float span = rows > 1 ? float(rows - 1) : 1.0f;
    return ColourAt(PlacedStops(stops, span), float(row) / span);
}

std::vector<GradientColour> gradientColoursOfRows(const std::vector<GradientStop>& stops, int rows)
{
    std::vector<GradientColour> colours;
    if (stops.empty() || rows <= 0)
        return colours;
    const float span = rows > 1 ? float(rows - 1) : 1.0f;
    // The stops are placed once for the whole area, not once a row.
    const auto placed = PlacedStops(stops, span);
    colours.reserve(size_t(rows));
    for (int row = 0; row < rows; ++row)
        colours.push_back(ColourAt(placed, float(row) / span));
    return colours;
}

MainWindowLayout buildMainWindow(IWindow& window)
{
    window.setTitle("Orsavel");
    MainWindowLayout l{};
    l.profilePicture = &window.addImageView("Profile picture");
    l.profilePicture->setCornerRadius(kProfilePictureCornerRadius);
    l.connectionStatus = buildStatusStrip(window);
    l.featureIndicator = &window.addButton("Feature indicator");
    l.tabBar = &window.addTabBar("Content tabs");
    l.tabBar->setTabs({"Favorites", "Recents", "Contacts", "Dial Pad"});
    l.missedCalls = &window.addButton("Missed calls");
    l.voiceMessages = &window.addButton("Voice messages");
    return l;
}

} // namespace Client::View
