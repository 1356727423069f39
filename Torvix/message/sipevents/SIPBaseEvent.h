#pragma once
// The base of the SIP event bodies, the word tables the readers share, and the presence
// vocabularies (XPIDF status texts, RPID activities, extended phone states).

#include <cstddef>

#include "core/Markup.h"
#include "core/StringW.h"
#include "message/API.h"

namespace SipEvents {

// Log category of the body readers.
constexpr int kLogCategory = 53;

// The most records (contacts, dialogs, features and their parameters, participants with their
// endpoints and role counts) one body may yield. A body over it is refused whole: one NOTIFY must
// not create remote sessions or buttons without limit.
constexpr int kMaxRecordsPerBody = 1000;

// One word of a body's vocabulary and the value it reads as.
struct SWord {
    const wchar_t* word;
    int value;
};

// A vocabulary as data: the rows in the order they are tested.
struct SWordTable {
    const SWord* rows;
    std::size_t count;
    // The value of the first row whose word equals text exactly; fallback when none does.
    int Lookup(const wchar_t* text, int fallback) const;
};

template <std::size_t N>
constexpr SWordTable MakeWordTable(const SWord (&rows)[N])
{
    return SWordTable{rows, N};
}

class CSIPBaseEvent {
public:
    CSIPBaseEvent() = default;
    virtual ~CSIPBaseEvent() = default;

    virtual Utils::CStringW ConstructXML() = 0;
    virtual bool ParseXML(Utils::CStringW body) = 0;

    Utils::CStringW GetLastError() const { return m_strLastError; }
    // With an argument the text is a format taking it as its one value; without, it is kept as it is.
    void SetLastError(const wchar_t* text, const wchar_t* argument);

protected:
    Utils::CStringW m_strLastError;
};

// Counts the records one body yields against kMaxRecordsPerBody.
class CRecordBudget {
public:
    // False once the body has yielded more records than allowed.
    bool Take() { return ++m_nRecords <= kMaxRecordsPerBody; }
    int Count() const { return m_nRecords; }

private:
    int m_nRecords = 0;
};

// The last error and the log line of a body refused for its record count.
extern const wchar_t* const kTooManyRecordsError;
void LogTooManyRecords(const wchar_t* reader);

// The reader's error text for a refused document; a fixed text where the reader gives none (an
// empty body), so that a failure never reads as errorless.
Utils::CStringW ReaderError(const XML::CMarkup& xml);

// The address with its user part (after the first ":", up to the next "@") replaced by the
// extension; unchanged when it has no user part or the extension is empty.
Utils::CStringW ReplaceUserPart(const Utils::CStringW& address, const Utils::CStringW& extension);
// A text that carries UTF-8 bytes one per character, decoded; a plain ASCII text as it is.
Utils::CStringW DecodeDisplayText(const Utils::CStringW& text);
// The core's decimal conversion: an optional "-", then digits up to the first other character.
int LeadingInt(const Utils::CStringW& text);

// XPIDF status and sub-status, both ways.
Msg::etPRESENCE_STATE GetEnumPresenceStatus(const wchar_t* text);
Msg::etPRESENCE_STATE GetEnumPresenceSubStatus(const wchar_t* text);
Utils::CStringW GetStringPresenceStatus(Msg::etPRESENCE_STATE state);
Utils::CStringW GetStringPresenceSubStatus(Msg::etPRESENCE_STATE state);

// The tables behind those four, in the order they are tested.
extern const SWord kXpidfSubStatusToState[8];
extern const SWord kXpidfStateToSubStatus[5];

} // namespace SipEvents

// The RPID activity of a rich presence tuple: an index into pszPresenceState.
enum etPresenceState {
    eUnavailable = 0,
    eAvailable,
    eAppointment,
    eAway,
    eBreakfast,
    eBusy,
    eDinner,
    eHoliday,
    eInTransit,
    eLookingForWork,
    eMeal,
    eMeeting,
    eOnThePhone,
    ePerformance,
    ePermanentAbsence,
    ePlaying,
    ePresentation,
    eShopping,
    eSleeping,
    eSpectator,
    eSteering,
    eTravel,
    eTv,
    eVacation,
    eWorking,
    eWorship,
    eUnknownActivity,
    eNoActivity,
    ePresenceStateCount
};

extern const wchar_t* const pszPresenceState[ePresenceStateCount];
// The extended phone state of a rich presence tuple, by index.
extern const wchar_t* const pszKelvaneExtendedPresenceState[5];
