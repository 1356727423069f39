/*
 * Builds records of a call's far party and answers comparisons between them from a few stored
 * texts. The extension and the dialled number are derived on reading when they were not stored:
 * the dialled number falls back to the extension, and the extension to the part of the address
 * before "@". Because setDisplayName compares the name with that derived number, the factories
 * store the address or extension first and the name afterwards. The E.164 comparisons normalise
 * both sides through the core's dialling rules and then compare plain text.
 */
#include "useragent/Calls/AddressOfRecord.h"

#include <cctype>
#include <cstdlib>

#include "config/ConfigParameters.h"
#include "config/ConfigurationManager.h"
#include "manager/dial/DialingRulesMgr.h"
#include "useragent/StringExtensions.h"
#include "useragent/WJCoreLogger.h"

namespace {

// The characters are compared directly, so the result does not depend on the locale and a negative
// char value does no harm.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

bool HoldsMoreThanBlanks(std::string_view text) { return !RemoveCharacters::trim(text).empty(); }

// The prefix must be given in lower case, since the text's characters alone are lowered:
// "SIP:1001" matches "sip:", but a prefix "SIP:" would match nothing.
bool StartsWithNoCase(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size())
        return false;
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF, which bytes above 127 can be.
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// A SIP address as typed keeps its scheme, port and IPv6 brackets; only a number is cleaned of
// what a number does not hold.
std::string CleanedDialString(std::string_view text)
{
    const std::string trimmed = RemoveCharacters::trim(text);
    return AddressOfRecord::isSipAddress(trimmed) ? trimmed : RemoveCharacters::formatExtension(text);
}

} // namespace

AddressOfRecordRef AddressOfRecord::addressOfRecordWithAddress(std::string_view address, std::string_view displayName)
{
    auto record = std::make_shared<AddressOfRecord>();
    record->setAddress(normalizeAddress(address));
    // The fallback reads the address just stored, so setAddress has to come first. "sip:1001@host"
    // with a blank name gives the address and name "1001@host", while extension() yields "1001".
    const std::string name = HoldsMoreThanBlanks(displayName) ? std::string(displayName) : record->address();
    record->setDisplayName(name);
    // The server's name is kept exactly as received; setDisplayName trims its own copy and may cut
    // it at a comma.
    record->setDisplayNameSetByServer(name);
    return record;
}

AddressOfRecordRef AddressOfRecord::addressOfRecordWithExtension(std::string_view extension,
                                                                 std::string_view displayName)
{
    auto record = std::make_shared<AddressOfRecord>();
    // Stored before the name, because setDisplayName looks for a DTMF tail by comparing the name
    // with dialedNumber(), which at this point is the extension.
    record->setExtension(extension);
    record->setDisplayName(HoldsMoreThanBlanks(displayName) ? displayName : extension);
    return record;
}

// "sip:1001@host" becomes "1001@host". With a port, "sip:1001@host:5060" has a second colon, so it
// is logged and cut to the same "1001@host".
std::string AddressOfRecord::normalizeAddress(std::string_view address)
{
    const size_t first = address.find(':');
    if (first == std::string_view::npos)
        return std::string(address);
    const size_t second = address.find(':', first + 1);
    if (second != std::string_view::npos) {
        // A string_view need not end in a null character, so the "%s" of the log line gets a real
        // string.
        const std::string text(address);
        WJCoreLogger::logErrorInMethod("+[AddressOfRecord normalizeAddress:]", "Apparently malformed address %s\n.",
                                       text.c_str());
        return std::string(address.substr(first + 1, second - first - 1));
    }
    return std::string(address.substr(first + 1));
}

// Without the manager, or when the text cannot be converted, the number comes back as given, so
// comparisons built on this method then compare the raw texts.
std::string AddressOfRecord::normalizeAddresstoE164(std::string_view number)
{
    Control::CDialingRulesMgr* rules = Control::CDialingRulesMgr::Instance();
    if (rules == nullptr) {
        WJCoreLogger::logErrorInMethod("+[AddressOfRecord normalizeAddresstoE164:]", "%s",
                                       "Dialing Rules Manager is not initialized\n");
        return std::string(number);
    }
    const std::optional<Utils::CStringW> wide = CString::CStringWithNSString(number);
    if (!wide)
        return std::string(number);
    return CString::stringWithSCString(rules->NormalizeNumber(*wide, false));
}

std::string AddressOfRecord::numberWithoutE164PrefixAndCountryCodeAndDTMFDigits(std::string_view number)
{
    const std::string trimmed = RemoveCharacters::trim(number);
    // The "+" is looked for in the trimmed text, but a number without it is returned with its
    // blanks still in place.
    if (trimmed.empty() || trimmed.front() != '+')
        return std::string(number);
    std::string digits = RemoveCharacters::removeSpecialCharacters(number);
    // Without a comma find returns npos, and substr then keeps the whole text.
    digits = digits.substr(0, digits.find(','));
    // The prefix holds at least the "+", which the loop below relies on: an empty search text
    // would be found again and again without end. With an empty country code just the plus signs
    // are removed.
    const std::string prefix =
        "+" + CString::stringWithSCString(Config::CConfigurationManager::Instance()->GetStringParameter(
                  Config::eDialPlanCountryCode, Utils::CStringW()));
    // The search resumes where the piece was erased, since the following text has moved there.
    // With the prefix "+1", "+15551234" becomes "5551234".
    for (size_t at = digits.find(prefix); at != std::string::npos; at = digits.find(prefix, at))
        digits.erase(at, prefix.size());
    return digits;
}

// A stored extension wins over the address. Otherwise the user part is worked out on each call, so
// a later setAddress shows at once; "1001@host" gives "1001", and an address without "@" is
// returned whole apart from leading blanks.
std::string AddressOfRecord::extension() const
{
    if (!m_sExtension.empty())
        return m_sExtension;
    if (m_sAddress.find_first_not_of('@') == std::string::npos)
        return {};
    // Read as a text scanner reads up to the first "@": leading white space skipped, nothing when
    // the address starts with "@".
    size_t start = 0;
    while (start < m_sAddress.size() && IsBlank(m_sAddress[start]))
        ++start;
    const size_t at = m_sAddress.find('@', start);
    return m_sAddress.substr(start, at == std::string::npos ? std::string::npos : at - start);
}

// An "@" anywhere is enough, while a scheme counts just at the start of the trimmed text, in upper
// or lower case. "1001@host" and "SIPS:host" qualify, "1001" does not.
bool AddressOfRecord::isSipAddress(std::string_view text)
{
    const std::string trimmed = RemoveCharacters::trim(text);
    return trimmed.find('@') != std::string::npos || StartsWithNoCase(trimmed, "sip:") ||
           StartsWithNoCase(trimmed, "sips:");
}

// Storing an empty text makes extension() fall back to the address again.
void AddressOfRecord::setExtension(std::string_view extension)
{
    m_sExtension = CleanedDialString(extension);
}

// The name is cut at a comma just when it equals the dialled number. With "5551234,99" dialled,
// that same text as a name becomes "5551234", whereas "Sales, Europe" keeps its comma. The outcome
// depends on the number known at the time of the call, so set the number before the name.
void AddressOfRecord::setDisplayName(std::string_view displayName)
{
    // What follows a "," of a dialled number are DTMF digits, not part of the name.
    if (displayName == dialedNumber())
        displayName = displayName.substr(0, displayName.find(','));
    m_sDisplayName = RemoveCharacters::trim(displayName);
}

std::string AddressOfRecord::dialedNumber() const
{
    return m_sDialedNumber.empty() ? extension() : m_sDialedNumber;
}

void AddressOfRecord::setDialedNumber(std::string_view number)
{
    m_sDialedNumber = CleanedDialString(number);
}

// An empty name counts as different, so callers that want a usable name must test for emptiness
// too, as WJCall does.
bool AddressOfRecord::displayNameDiffersFromExtension() const
{
    return m_sDisplayName.empty() || m_sDisplayName != extension();
}

// Both sides are normalised first, so a name that is the same number in another notation does not
// count as a name of its own.
bool AddressOfRecord::displayNameDiffersFromExtensionUsingE164() const
{
    return normalizeAddresstoE164(m_sDisplayName) != normalizeAddresstoE164(extension());
}

// This compares exact text; two records that both lack an extension are equal here.
bool AddressOfRecord::hasSameExtension(const AddressOfRecord& other) const { return extension() == other.extension(); }

bool AddressOfRecord::hasSameE164NormalizedExtension(const AddressOfRecord& other) const
{
    return normalizeAddresstoE164(extension()) == normalizeAddresstoE164(other.extension());
}

// "CONFERENCE 3" qualifies, "CONFERENCE 1" does not, and neither does "CONFERENCE" alone, which is
// shorter than the prefix with its blank. A rest that is no number reads as 0 and fails as well.
bool AddressOfRecord::isConferenceDisplayName() const
{
    constexpr std::string_view kPrefix = "CONFERENCE ";
    if (m_sDisplayName.compare(0, kPrefix.size(), kPrefix) != 0)
        return false;
    // The integer value of the rest, read as a text's integer value reads it.
    return std::atol(m_sDisplayName.c_str() + kPrefix.size()) > 1;
}

std::string AddressOfRecord::description() const { return m_sDisplayName + "/" + extension(); }

// The new record shares no state with this one. The texts pass through the setters again, and the
// name is set while no dialled number is stored, so it is compared with the extension.
AddressOfRecordRef AddressOfRecord::copy() const
{
    auto record = std::make_shared<AddressOfRecord>();
    record->setAddress(m_sAddress);
    record->setExtension(m_sExtension);
    record->setDisplayName(m_sDisplayName);
    record->setDialedNumber(m_sDialedNumber);
    return record;
}

// Both 0 and 12 give "0"; the default branch does no range check, so -1 would give "-1".
std::string DTMFStringConvertor::stringTranslationOfDigit(int digit) const
{
    switch (digit) {
    case 10:
        return "*";
    case 11:
        return "#";
    case 12:
        return "0";
    default:
        return std::to_string(digit);
    }
}
