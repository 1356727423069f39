// Date texts of lists and details in two locales, with a fixed present in UTC; the locale changing
// under a live interactor.

#include <gtest/gtest.h>

#include <string>

#include "Client/platform/LocaleInteractor.h"

using namespace Client;

namespace {

// Formats dates through LocaleInteractor and compares them with texts written out by hand. A table
// of cases runs through an American and a German interactor, which share one notification centre
// but have a Localizer each. Both take the present from a lambda and the zone from an argument, so
// the machine's clock does not matter. A second test posts a locale change and checks that the
// same object then formats differently.
const std::string kResources = std::string(ORSAVEL_SOURCE_DIR) + "/Client/resources";
// Thursday, 17 December 2026, 14:30:00 UTC.
constexpr double kNow = 1797517800;
constexpr double kDay = 86400;

enum class Style { Speech, Natural, Short };

struct DateCase {
    const char* what;
    Style style;
    double offset; // seconds from now; negative is the past
    const char* english;
    const char* german;
};

// The month text keeps the fixed pattern "MMM d" in every locale.
// ICU writes a narrow no-break space (U+202F) between the time and "AM"/"PM".
#define NNBSP "\xe2\x80\xaf"

// Several offsets sit on either side of a switch: 119 s still counts as one minute, 120 s gives 2,
// and 3600 s gives a clock time. The day word follows the calendar, not the elapsed time: -kDay +
// 3600 is only 23 hours back, but that is 15:30 on 16 December, hence "Yesterday". Six days back
// still gives a weekday, seven a date.
const DateCase kCases[] = {
    {"59 s ago", Style::Speech, -59, "Less than a minute ago", "Weniger als eine Minute her"},
    {"30 s ahead", Style::Speech, 30, "Less than a minute ago", "Weniger als eine Minute her"},
    {"60 s ago", Style::Speech, -60, "About a minute ago", "Etwa eine Minute her"},
    {"119 s ago", Style::Speech, -119, "About a minute ago", "Etwa eine Minute her"},
    {"120 s ago", Style::Speech, -120, "2 minutes ago", "2 Minuten her"},
    {"3599 s ago", Style::Speech, -3599, "59 minutes ago", "59 Minuten her"},
    {"an hour ago, today", Style::Speech, -3600, "Today, 1:30" NNBSP "PM", "Heute, 13:30"},
    {"yesterday", Style::Speech, -kDay + 3600, "Yesterday, 3:30" NNBSP "PM", "Gestern, 15:30"},
    {"six days ago", Style::Speech, -6 * kDay, "Friday, 2:30" NNBSP "PM", "Freitag, 14:30"},
    {"seven days ago", Style::Speech, -7 * kDay, "12/10/26, 2:30" NNBSP "PM", "10.12.26, 14:30"},
    {"three weeks ago, details", Style::Natural, -21 * kDay, "Thursday, Nov 26, 2:30" NNBSP "PM",
     "Donnerstag, Nov. 26, 14:30"},
    {"today, details", Style::Natural, -60, "Today, Dec 17, 2:29" NNBSP "PM", "Heute, Dez. 17, 14:29"},
    {"short", Style::Short, -7 * kDay, "12/10/26", "10.12.26"},
};

std::string Text(LocaleInteractor& li, Style style, double date)
{
    switch (style) {
    case Style::Speech: return li.stringForSpeechDate(date);
    case Style::Natural: return li.stringForNaturalStyleDate(date);
    case Style::Short: return li.stringForShortStyleDate(date);
    }
    return {};
}

TEST(LocaleInteractor, DateTextsInTwoLocales)
{
    NotificationCenter center;
    Localizer en(kResources, "en"), de(kResources, "de");
    LocaleInteractor english(center, en, "en_US", [] { return kNow; }, "UTC");
    LocaleInteractor german(center, de, "de_DE", [] { return kNow; }, "UTC");
    for (const auto& c : kCases) {
        EXPECT_EQ(Text(english, c.style, kNow + c.offset), c.english) << c.what;
        EXPECT_EQ(Text(german, c.style, kNow + c.offset), c.german) << c.what;
        // currentDate() gives back the date last formatted, not the present, so this check must
        // follow the call on english with the same offset.
        EXPECT_EQ(english.currentDate(), kNow + c.offset);
    }
}

TEST(LocaleInteractor, LocaleChangeRemakesTheFormatsAndTellsTheDelegateOnce)
{
    struct Counter final : LocaleInteractorDelegate {
        int told = 0;
        void localeDidUpdate(LocaleInteractor&) override { ++told; }
    } delegate;
    NotificationCenter center;
    Localizer en(kResources, "en");
    LocaleInteractor li(center, en, "en_US", [] { return kNow; }, "UTC");
    li.setDelegate(&delegate);
    EXPECT_EQ(li.stringForShortStyleDate(kNow), "12/17/26");
    // The observers run before post returns, so the count can be checked at once, without a run
    // loop.
    center.post(kCurrentLocaleDidChange, {}, {{"kLocale", std::string("de_DE")}});
    EXPECT_EQ(delegate.told, 1);
    EXPECT_EQ(li.stringForShortStyleDate(kNow), "17.12.26");
}

} // namespace
