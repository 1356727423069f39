#pragma once
// The short date texts of lists and details ("Today, 9:41 AM", "2 minutes ago", a weekday, a short
// date) in the user's locale, through ICU's formats: the short date and time styles, "EEEE" and
// "MMM d". When the locale changes the formats are made again and the delegate is told once.
// Main thread only.

#include <functional>
#include <memory>
#include <string>

#include "Client/platform/Localizer.h"
#include "Client/platform/Notifications.h"

namespace Client {

// Posted when the user's locale changes; user information "kLocale" holds the new locale's name.
inline constexpr const char* kCurrentLocaleDidChange = Note::CurrentLocaleDidChange::name;

class LocaleInteractor;

class LocaleInteractorDelegate {
public:
    virtual ~LocaleInteractorDelegate() = default;
    virtual void localeDidUpdate(LocaleInteractor& interactor) = 0;
};

class LocaleInteractor {
public:
    // Dates are seconds since 1970; now() gives the present (the system clock when empty). The time
    // zone is ICU's default unless one is named.
    LocaleInteractor(NotificationCenter& center, const Localizer& texts, std::string locale,
                     std::function<double()> now = {}, std::string timeZone = {});
    ~LocaleInteractor();

    std::string stringForSpeechDate(double date);
    std::string stringForNaturalStyleDate(double date);
    std::string stringForShortStyleDate(double date);
    // The start of the present day plus the seconds, formatted with an ICU date pattern ("m:ss"):
    // a duration shown as a time of day. Empty for a pattern ICU refuses.
    std::string stringForTimeOfDay(double seconds, const std::string& pattern) const;

    void setDelegate(LocaleInteractorDelegate* delegate) { m_pDelegate = delegate; }
    double currentDate() const { return m_CurrentDate; }
    const std::string& locale() const { return m_Locale; }
    // Texts of the new locale from now on; the delegate is told.
    void setLocale(std::string locale, const Localizer& texts);

private:
    struct Formatters;
    void MakeFormatters();
    double StartOfToday(double now) const;
    unsigned DayDifference(double date) const;
    std::string DayWord(double date, unsigned days) const;
    static long WholeSeconds(double a, double b);

    const Localizer* m_pTexts;
    std::string m_Locale;
    std::string m_TimeZone;
    std::function<double()> m_Now;
    std::unique_ptr<Formatters> m_pFormatters;
    LocaleInteractorDelegate* m_pDelegate = nullptr;
    double m_CurrentDate = 0;
    ObserverToken m_Observer;
};

} // namespace Client
