#pragma once
// Help pages are HTML in the tree (<resources>/help/index.html); a help button's key (its tag as
// decimal text) names an anchor through the table "AnchorNames". Only pages from the tree are shown.

#include <optional>
#include <string>

namespace Client {

struct HelpTarget {
    std::string file;   // the page, an absolute path inside the resource folder
    std::string anchor; // letters, digits, '_' and '-' only
};

class HelpDisplayer {
public:
    // Nothing for a key without an anchor or a damaged table.
    static std::optional<HelpTarget> targetFor(const std::string& key, const std::string& resourceDir);
};

// Processes have no nap to prevent on this platform; kept so that start-up reads as it does elsewhere.
class AppNapHandler {
public:
    void preventAppNap();
    void permitAppNap() {}
    bool isAppNapPrevented() const { return false; }
};

} // namespace Client
