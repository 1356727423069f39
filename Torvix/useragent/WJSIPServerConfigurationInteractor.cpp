/*
 * Reads and writes SIP servers as text parameters of the configuration manager. List reads gather
 * values with their sources, split them into records, drop repeats and turn each record into a
 * server; single reads and writes convert one text form directly. Servers are not cached here, so
 * each read parses the stored text afresh. Unusable entries are logged and left out, and writing a
 * null server changes nothing.
 */
#include "useragent/WJSIPServerConfigurationInteractor.h"

#include "core/TextConversion.h"
#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "config/SipConfigParameter.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

// Entries dropped in Records are logged under this name for the aggregate and the RDX list alike.
constexpr const char* kTag = "-[WJSIPServerConfigurationInteractor sipControllerList]";

// Each value split at commas into records marked with their source, later repeats of a host removed.
Utils::CArray<Config::CSipConfigParameter> Records(const Utils::CArray<Utils::CStringW>& values,
                                                   const Utils::CArray<etDataSource>& sources)
{
    // The arrays run in parallel: sources[i] belongs to values[i], and all entries split from that
    // value take its source. Callers have to pass arrays of equal size.
    Utils::CArray<Config::CSipConfigParameter> records;
    for (unsigned int i = 0; i < values.GetSize(); ++i) {
        Utils::CArray<Utils::CStringW> entries;
        Config::CConfigurationManager::GetArrayFromString(values[i], entries);
        for (unsigned int j = 0; j < entries.GetSize(); ++j) {
            // Empty entries, as between the commas of "a,,b", are passed over without a log line.
            if (entries[j].IsEmpty())
                continue;
            Config::CSipConfigParameter record;
            // A bad entry costs only itself; the others of the same value are still read.
            if (!record.Parse(entries[j])) {
                const std::string text = CString::stringWithSCString(entries[j]);
                WJCoreLogger::logErrorInMethod(kTag, "Controller entry [%s] left out: it does not parse.\n",
                                               text.c_str());
                continue;
            }
            record.SetDataSource(sources[i]);
            records.Add(record);
        }
    }
    // Runs once over the records of all values, so a host repeated in another source is found too.
    Config::CConfigurationManager::EliminateSipConfigDuplicates(records);
    return records;
}

// Each record's text goes through the stricter parser of WJSIPProxyServer. What that refuses is
// skipped, so the result holds no null but may be shorter than the records.
WJSIPProxyServerList Translate(const Utils::CArray<Config::CSipConfigParameter>& records)
{
    WJSIPProxyServerList servers;
    for (unsigned int i = 0; i < records.GetSize(); ++i) {
        const std::string text = CString::stringWithSCString(records[i].GetParameterString());
        WJCoreLogger::logDebugInMethod("-[WJSIPServerConfigurationInteractor _translateToArrayofSIPProxySever:]",
                                       "Server [%s] received from configuration manager or RDX.\n", text.c_str());
        if (WJSIPProxyServerRef server = WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(text))
            servers.push_back(std::move(server));
    }
    return servers;
}

} // namespace

WJSIPServerConfigurationInteractor::WJSIPServerConfigurationInteractor(Config::CConfigurationManager* configuration)
    : m_pConfiguration(configuration)
{
}

// Looked up at each use, so building an interactor with null does not yet touch the shared
// instance. A manager passed in is not owned and has to outlive the interactor.
Config::CConfigurationManager& WJSIPServerConfigurationInteractor::Configuration()
{
    return m_pConfiguration != nullptr ? *m_pConfiguration : *Config::CConfigurationManager::Instance();
}

WJSIPProxyServerList WJSIPServerConfigurationInteractor::sipControllerAggregateList()
{
    Utils::CArray<Utils::CStringW> values;
    Utils::CArray<etDataSource> sources;
    Configuration().GetParameterAggregate(Config::eSipControllerList, values, sources);
    // Records indexes sources by the position in values, so unequal arrays give an empty list
    // instead of a read past the end.
    if (values.GetSize() != sources.GetSize())
        return {};
    return Translate(Records(values, sources));
}

WJSIPProxyServerList WJSIPServerConfigurationInteractor::sipControllerListFromRDX()
{
    Utils::CStringW value;
    // Without an RDX value the list is empty; no other source is tried.
    if (!Configuration().GetParameterBySource(Config::eSipControllerList, eRDX, value))
        return {};
    Utils::CArray<Utils::CStringW> values;
    Utils::CArray<etDataSource> sources;
    // Wrapped as a single value with its source, so it takes the same path as the aggregate.
    values.Add(value);
    sources.Add(eRDX);
    return Translate(Records(values, sources));
}

WJSIPProxyServerList WJSIPServerConfigurationInteractor::redirectedRDXControllerList()
{
    // Returns the servers of the whole aggregate, not those of the RDX source alone.
    return sipControllerAggregateList();
}

WJSIPProxyServerRef WJSIPServerConfigurationInteractor::ReadServer(int parameter)
{
    const std::string text = CString::stringWithSCString(Configuration().GetStringParameter(parameter, L""));
    const std::string trimmed = RemoveCharacters::trim(text);
    if (trimmed.empty() || text == kNilSIPServer)
        return nullptr;
    return WJSIPProxyServer::sipProxyConfigStringToSIPProxyServer(text);
}

// A null server is ignored, so this cannot clear a parameter; a text that fails to convert
// likewise leaves the stored value as it was.
void WJSIPServerConfigurationInteractor::WriteServer(int parameter, const WJSIPProxyServerRef& server)
{
    if (!server)
        return;
    const std::optional<Utils::CStringW> text = CString::CStringWithNSString(server->sipProxyServerConfig());
    if (text)
        Configuration().SetParameter(parameter, *text);
}

WJSIPProxyServerRef WJSIPServerConfigurationInteractor::userPreferredSIPServer()
{
    return ReadServer(Config::eUserPreferredSipController);
}

void WJSIPServerConfigurationInteractor::setUserPrefferedSIPServer(const WJSIPProxyServerRef& server)
{
    WriteServer(Config::eUserPreferredSipController, server);
}

WJSIPProxyServerRef WJSIPServerConfigurationInteractor::sipServerInUse()
{
    return ReadServer(Config::eSipProxyServerInUse);
}

void WJSIPServerConfigurationInteractor::setSIPServerInUse(const WJSIPProxyServerRef& server)
{
    WriteServer(Config::eSipProxyServerInUse, server);
}

void WJSIPServerConfigurationInteractor::resetSIPControllerListToServer(const WJSIPProxyServerRef& server)
{
    // Tested before the loop: otherwise a null server would clear the list in every source and
    // WriteServer would then put nothing in its place.
    if (!server)
        return;
    // Walks the source enumeration by number, so it covers just the values from eDEFAULT to
    // eINTERNAL. The write follows the loop so that the clearing cannot remove it.
    for (int source = eDEFAULT; source <= eINTERNAL; ++source)
        Configuration().ClearParameterFromSource(Config::eSipControllerList, static_cast<etDataSource>(source));
    WriteServer(Config::eSipControllerList, server);
}

void WJSIPServerConfigurationInteractor::setFirstSIPController(const WJSIPProxyServerRef& server)
{
    // Unlike resetSIPControllerListToServer, this does not first clear the values that other
    // sources hold.
    WriteServer(Config::eSipControllerList, server);
}

WJSIPProxyServerRef WJSIPServerConfigurationInteractor::firstSIPController()
{
    WJSIPProxyServerList servers = sipControllerAggregateList();
    // Null when no source yields a usable entry. The whole aggregate is read and parsed for this
    // one server.
    return servers.empty() ? nullptr : servers.front();
}
