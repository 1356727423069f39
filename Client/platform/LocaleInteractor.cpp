/*
 * Builds the date texts of the interface from ICU formats and a few localized words.
 * MakeFormatters opens the formats and a calendar for the current locale and zone, and setLocale
 * replaces the whole set before telling the delegate. The text methods measure a date against
 * m_Now, choose a word, a weekday or a date by its age, and append the formatted time. Three of
 * them also record their argument in m_CurrentDate.
 */
#include "Client/platform/LocaleInteractor.h"

#include <chrono>
#include <cmath>
#include <unicode/ucal.h>
#include <unicode/udat.h>
#include <unicode/ustring.h>
#include <vector>

namespace Client {

namespace {

// UTF-16 needs no more units than UTF-8 has bytes, so the size plus a terminator is enough.
// Malformed input gives an empty string.
std::u16string Utf16(const std::string& s)
{
    std::u16string out(s.size() + 1, u'\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8(reinterpret_cast<UChar*>(out.data()), int32_t(out.size()), &len, s.c_str(), int32_t(s.size()),
                  &status);
    out.resize(U_SUCCESS(status) ? size_t(len) : 0);
    return out;
}

std::string Utf8(const UChar* s, int32_t n)
{
    // A UTF-16 unit takes at most three bytes in UTF-8; a surrogate pair takes four for its two
    // units.
    std::string out(size_t(n) * 3 + 1, '\0');
    int32_t len = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), int32_t(out.size()), &len, s, n, &status);
    out.resize(U_SUCCESS(status) ? size_t(len) : 0);
    return out;
}

// Owns one ICU format. A format that could not be opened stays null and produces empty text.
struct DateFormat {
    UDateFormat* f = nullptr;
    ~DateFormat()
    {
        if (f)
            udat_close(f);
    }
    std::string format(double seconds) const
    {
        if (!f)
            return {};
        UChar buf[256];
        UErrorCode status = U_ZERO_ERROR;
        // ICU counts in milliseconds, hence the factor. A result longer than the buffer sets a
        // failing status and gives an empty string rather than a cut one.
        int32_t n = udat_format(f, seconds * 1000.0, buf, 256, nullptr, &status);
        return U_SUCCESS(status) ? Utf8(buf, std::min<int32_t>(n, 256)) : std::string();
    }
};

} // namespace

// Defined here so that the header needs no ICU types.
struct LocaleInteractor::Formatters {
    DateFormat date, time, weekDay, month;
    UCalendar* calendar = nullptr;
    ~Formatters()
    {
        if (calendar)
            ucal_close(calendar);
    }
};

LocaleInteractor::LocaleInteractor(NotificationCenter& center, const Localizer& texts, std::string locale,
                                   std::function<double()> now, std::string timeZone)
    : m_pTexts(&texts), m_Locale(std::move(locale)), m_TimeZone(std::move(timeZone)), m_Now(std::move(now))
{
    if (!m_Now)
        m_Now = [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        };
    // Called directly instead of through setLocale, as there is no delegate to tell yet.
    MakeFormatters();
    m_Observer = observe<Note::CurrentLocaleDidChange>(center, [this](const Note::CurrentLocaleDidChange::Payload& p) {
        // A notification without a locale name changes nothing. One with a name keeps the present
        // text table.
        if (p.kLocale)
            setLocale(*p.kLocale, *m_pTexts);
    });
}

// Defaulted here, where Formatters is complete, because unique_ptr cannot delete an incomplete
// type.
LocaleInteractor::~LocaleInteractor() = default;

void LocaleInteractor::MakeFormatters()
{
    auto f = std::make_unique<Formatters>();
    const std::u16string zone = Utf16(m_TimeZone);
    // A null zone makes ICU use its default. The pointer leads into the local string, which lives
    // until all the formats are open.
    const UChar* tz = m_TimeZone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.c_str());
    const int32_t tzLen = m_TimeZone.empty() ? 0 : int32_t(zone.size());
    UErrorCode status = U_ZERO_ERROR;
    f->date.f = udat_open(UDAT_NONE, UDAT_SHORT, m_Locale.c_str(), tz, tzLen, nullptr, 0, &status);
    // ICU calls do nothing when handed a failed status, so it is reset each time: one refused
    // format must not take the later ones with it.
    status = U_ZERO_ERROR;
    f->time.f = udat_open(UDAT_SHORT, UDAT_NONE, m_Locale.c_str(), tz, tzLen, nullptr, 0, &status);
    const std::u16string weekDay = u"EEEE", month = u"MMM d";
    status = U_ZERO_ERROR;
    f->weekDay.f = udat_open(UDAT_PATTERN, UDAT_PATTERN, m_Locale.c_str(), tz, tzLen,
                             reinterpret_cast<const UChar*>(weekDay.c_str()), int32_t(weekDay.size()), &status);
    status = U_ZERO_ERROR;
    f->month.f = udat_open(UDAT_PATTERN, UDAT_PATTERN, m_Locale.c_str(), tz, tzLen,
                           reinterpret_cast<const UChar*>(month.c_str()), int32_t(month.size()), &status);
    status = U_ZERO_ERROR;
    f->calendar = ucal_open(tz, tzLen, m_Locale.c_str(), UCAL_DEFAULT, &status);
    if (U_FAILURE(status))
        f->calendar = nullptr;
    // Replacing the set closes the old formats and the old calendar.
    m_pFormatters = std::move(f);
}

// Only the address of texts is kept, so the table must outlive its use here. The delegate is told
// last, so it can ask for new texts at once.
void LocaleInteractor::setLocale(std::string locale, const Localizer& texts)
{
    m_Locale = std::move(locale);
    m_pTexts = &texts;
    MakeFormatters();
    if (m_pDelegate)
        m_pDelegate->localeDidUpdate(*this);
}

// The distance without its sign, with fractions dropped: -59.9 gives 59.
long LocaleInteractor::WholeSeconds(double a, double b) { return std::labs(long(std::trunc(a - b))); }

// Sets the clock fields of the shared calendar to zero and reads the instant back, so midnight is
// that of the chosen zone. It changes the calendar despite being const. Without a calendar, or on
// an ICU error, it returns now unchanged.
double LocaleInteractor::StartOfToday(double now) const
{
    double midnight = now;
    if (UCalendar* cal = m_pFormatters->calendar) {
        UErrorCode status = U_ZERO_ERROR;
        ucal_setMillis(cal, now * 1000.0, &status);
        ucal_set(cal, UCAL_HOUR_OF_DAY, 0);
        ucal_set(cal, UCAL_MINUTE, 0);
        ucal_set(cal, UCAL_SECOND, 0);
        ucal_set(cal, UCAL_MILLISECOND, 0);
        UDate m = ucal_getMillis(cal, &status);
        if (U_SUCCESS(status))
            midnight = m / 1000.0;
    }
    return midnight;
}

// Adds the age to what is left of today and counts whole days. At 10:00, a is 36000; yesterday
// 22:00 gives b = 43200, and 93600 / 86400 is 1. Today 08:00 gives b = 7200, and 57600 / 86400 is
// 0.
unsigned LocaleInteractor::DayDifference(double date) const
{
    const double now = m_Now();
    const double midnight = StartOfToday(now);
    const long a = WholeSeconds(midnight, now);
    const long b = WholeSeconds(date, now);
    // Unsigned division, as the day counting has always been done; a date of today gives 0.
    return unsigned((unsigned long)(86400 - a + b) / 86400UL);
}

std::string LocaleInteractor::DayWord(double date, unsigned days) const
{
    if (days == 0)
        return m_pTexts->localizedString("Today", Localizer::kMainTable);
    if (days == 1)
        return m_pTexts->localizedString("Yesterday", Localizer::kMainTable);
    return m_pFormatters->weekDay.format(date);
}

// Within the hour the text is relative: 45 s is less than a minute, 90 s about a minute, and 150 s
// gives 2 with "Mins ago". Older dates get a day and a time.
std::string LocaleInteractor::stringForSpeechDate(double date)
{
    m_CurrentDate = date;
    const long s = WholeSeconds(date, m_Now());
    if (s <= 3599) {
        if (s <= 59)
            return m_pTexts->localizedString("Less than a minute", Localizer::kMainTable);
        if (s <= 119)
            return m_pTexts->localizedString("About a minute ago", Localizer::kMainTable);
        return std::to_string(s / 60) + " " + m_pTexts->localizedString("Mins ago", Localizer::kMainTable);
    }
    const unsigned days = DayDifference(date);
    // A weekday name is used up to six days back; at seven it would be the same name as today's.
    const std::string first = days > 6 ? m_pFormatters->date.format(date) : DayWord(date, days);
    return first + ", " + m_pFormatters->time.format(date);
}

// The month and day always follow, so a weekday name stays clear however old the date is.
std::string LocaleInteractor::stringForNaturalStyleDate(double date)
{
    m_CurrentDate = date;
    return DayWord(date, DayDifference(date)) + ", " + m_pFormatters->month.format(date) + ", " +
           m_pFormatters->time.format(date);
}

// 125 seconds with "m:ss" gives "2:05". The minute field starts again each hour, so 3725 seconds
// gives "2:05" as well unless the pattern shows hours.
std::string LocaleInteractor::stringForTimeOfDay(double seconds, const std::string& pattern) const
{
    const std::u16string zone = Utf16(m_TimeZone), text = Utf16(pattern);
    const UChar* tz = m_TimeZone.empty() ? nullptr : reinterpret_cast<const UChar*>(zone.c_str());
    UErrorCode status = U_ZERO_ERROR;
    DateFormat format;
    format.f = udat_open(UDAT_PATTERN, UDAT_PATTERN, m_Locale.c_str(), tz, m_TimeZone.empty() ? 0 : int32_t(zone.size()),
                         reinterpret_cast<const UChar*>(text.c_str()), int32_t(text.size()), &status);
    if (U_FAILURE(status)) {
        if (format.f)
            udat_close(format.f);
        // Cleared so that the destructor of DateFormat does not close it a second time.
        format.f = nullptr;
        return {};
    }
    return format.format(StartOfToday(m_Now()) + seconds);
}

std::string LocaleInteractor::stringForShortStyleDate(double date)
{
    m_CurrentDate = date;
    return m_pFormatters->date.format(date);
}

} // namespace Client
