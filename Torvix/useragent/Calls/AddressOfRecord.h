#pragma once
// The far party of a call, or a number about to be dialled, as the interface shows and compares it:
// the address without its scheme, the extension, the shown name, the name the core reported and the
// number as dialled. E.164 comparisons go through the core's dialling rules. Main thread.

#include <string>
#include <string_view>

#include "useragent/UserAgentTypes.h"

class AddressOfRecord {
public:
    AddressOfRecord() = default;

    // The address without its scheme; the display name (and the server's) is the name when it holds
    // more than blanks, else that address. The extension follows from the address.
    static AddressOfRecordRef addressOfRecordWithAddress(std::string_view address, std::string_view displayName);
    // The number (cleaned) as extension; the display name is the name when it holds more than
    // blanks, else the number.
    static AddressOfRecordRef addressOfRecordWithExtension(std::string_view extension, std::string_view displayName);

    // One ":" piece: unchanged; otherwise the second piece (more than two is logged as malformed).
    static std::string normalizeAddress(std::string_view address);
    // Whether a dialled text is a SIP address (a scheme, or a host after "@") rather than a number:
    // it is then dialled as it was typed.
    static bool isSipAddress(std::string_view text);
    // The canonical outgoing form of the dialling rules; unchanged (logged) without the manager.
    static std::string normalizeAddresstoE164(std::string_view number);
    // A "+" number without special characters, DTMF digits and "+" with the configured country code;
    // any other text unchanged.
    static std::string numberWithoutE164PrefixAndCountryCodeAndDTMFDigits(std::string_view number);

    // The stored extension, or the user part of the address, or empty.
    std::string extension() const;
    void setExtension(std::string_view extension);
    const std::string& displayName() const { return m_sDisplayName; }
    void setDisplayName(std::string_view displayName);
    // The stored dialled number, or the extension.
    std::string dialedNumber() const;
    void setDialedNumber(std::string_view number);
    const std::string& address() const { return m_sAddress; }
    void setAddress(std::string_view address) { m_sAddress = address; }
    const std::string& displayNameSetByServer() const { return m_sDisplayNameSetByServer; }
    void setDisplayNameSetByServer(std::string_view name) { m_sDisplayNameSetByServer = name; }

    bool hasDisplayName() const { return !m_sDisplayName.empty(); }
    bool hasDialedNumber() const { return !m_sDialedNumber.empty(); }
    bool displayNameDiffersFromExtension() const;
    bool displayNameDiffersFromExtensionUsingE164() const;
    bool hasSameExtension(const AddressOfRecord& other) const;
    bool hasSameE164NormalizedExtension(const AddressOfRecord& other) const;
    // "CONFERENCE " followed by a number greater than 1.
    bool isConferenceDisplayName() const;

    // "display name/extension".
    std::string description() const;
    // Address, extension, display name and dialled number; not the server's name.
    AddressOfRecordRef copy() const;

private:
    std::string m_sDisplayName;
    std::string m_sDisplayNameSetByServer;
    std::string m_sAddress;
    std::string m_sExtension;
    std::string m_sDialedNumber;
};

// The text of a dial-pad key: 10 "*", 11 "#", 12 "0", any other its decimal number.
class DTMFStringConvertor {
public:
    std::string stringTranslationOfDigit(int digit) const;
};
