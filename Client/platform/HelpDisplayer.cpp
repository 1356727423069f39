/*
 * Turns a help button's key into a page and anchor by looking it up in the AnchorNames table of
 * the resource folder. The table is read afresh on each call, so nothing is cached between calls.
 * The nap handler beside it only writes a log line.
 */
#include "Client/platform/HelpDisplayer.h"

#include <algorithm>
#include <cctype>
#include <fstream>

#include "Client/platform/Localizer.h"
#include "useragent/WJCoreLogger.h"

namespace Client {

std::optional<HelpTarget> HelpDisplayer::targetFor(const std::string& key, const std::string& resourceDir)
{
    const std::string dir = resourceDir + "/help";
    std::ifstream in(dir + "/AnchorNames.strings", std::ios::binary);
    // One byte more than the limit is asked for, so a file that fills the buffer is known to be
    // too large without a separate size check.
    std::string text(Localizer::kMaxTableBytes + 1, '\0');
    in.read(text.data(), std::streamsize(text.size()));
    text.resize(size_t(in.gcount()));
    auto table = text.size() > Localizer::kMaxTableBytes ? std::nullopt : Localizer::parseTable(text);
    if (!table)
        return std::nullopt;
    // One character outside the set refuses the whole anchor: "calls-2" passes, "calls#2" does
    // not.
    auto it = table->find(key);
    if (it == table->end() || it->second.empty() ||
        !std::all_of(it->second.begin(), it->second.end(),
                     [](char c) { return std::isalnum((unsigned char)c) || c == '_' || c == '-'; })) {
        WJCoreLogger::logWarnInMethod("HelpDisplayer::openHelpFor", "No help anchor for key %s\n", key.c_str());
        return std::nullopt;
    }
    WJCoreLogger::logTraceInMethod("HelpDisplayer::openHelpFor", "Opening Help for anchor: %s", it->second.c_str());
    // The page's path is only put together here; whether the file exists is not checked.
    return HelpTarget{dir + "/index.html", it->second};
}

void AppNapHandler::preventAppNap()
{
    WJCoreLogger::logDebugInMethod("AppNapHandler::preventAppNap", "App Nap prevention not required for current os x");
}

} // namespace Client
