/*
 * Checks parsing, formatting, arithmetic and time zone handling of dates and time spans against
 * fixed instants and against the output of python3 and the date command. The outside tools run
 * through a shell pipe, and empty output makes a test skip rather than fail. Text passes between
 * narrow and wide strings one character at a time, which suits the ASCII used here. Tests that
 * depend on the local zone set TZ for a scope, and the scope's end puts the process back as it
 * was.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "core/DateTime.h"

using Utils::CDateTime;
using Utils::CStringW;
using Utils::CTimeSpan;

namespace {

// The exit status is not reported. A pipe that cannot be opened and a command that prints nothing
// both give an empty string, which callers take as a missing tool.
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return out;
    char buffer[512];
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr)
        out += buffer;
    pclose(pipe);
    return out;
}

CStringW Wide(const std::string& text)
{
    std::wstring wide(text.begin(), text.end());
    return CStringW(wide.c_str());
}

std::string Narrow(const CStringW& text)
{
    std::string out;
    for (int i = 0; i < text.GetLength(); ++i)
        out += static_cast<char>(text[i]);
    return out;
}

// Runs a test body in one time zone and restores the process's zone afterwards.
class ZoneScope {
public:
    explicit ZoneScope(const char* zone)
    {
        const char* old = getenv("TZ");
        // Remembers whether TZ existed at all, because an unset variable has to be removed again
        // in the destructor, not set to an empty value.
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        // The old value has been copied by now; the pointer from getenv may no longer be valid
        // once the variable changes.
        setenv("TZ", zone, 1);
        // Makes the C library take up the new TZ value; changing the environment alone does not
        // guarantee that for every time function.
        tzset();
    }
    ~ZoneScope()
    {
        if (m_had)
            setenv("TZ", m_old.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

} // namespace

TEST(DateTimeTest, HttpDatesMatchPythonEmailUtils)
{
    // Instants from 1970 to the last second a 32-bit count holds; the RFC 850 form has a
    // two-digit year and is only checked for the years 1970 to 1999 that it can express.
    const std::vector<long> instants = {1, 784111777, 946684799, 1363253213, 1709251199, 2147483647};
    std::string list;
    for (long t : instants)
        list += std::to_string(t) + ",";
    const std::string script =
        "import email.utils, time\n"
        "for t in [" + list + "]:\n"
        "    g = time.gmtime(t)\n"
        "    print(email.utils.formatdate(t, usegmt=True))\n"
        "    print(time.strftime('%A, %d-%b-%y %H:%M:%S GMT', g))\n"
        "    print(time.asctime(g))\n";
    const std::string out = RunCommand("python3 -c \"" + script + "\" 2>/dev/null");
    if (out.empty())
        GTEST_SKIP() << "python3 is not available";
    std::istringstream lines(out);
    // The script prints three lines per instant in the order RFC 1123, RFC 850, asctime, so this
    // loop must read them in the same order and number to stay in step.
    for (long t : instants) {
        std::string rfc1123, rfc850, asctimeForm;
        ASSERT_TRUE(std::getline(lines, rfc1123) && std::getline(lines, rfc850) && std::getline(lines, asctimeForm));

        CDateTime parsed;
        EXPECT_TRUE(parsed.Parse(Wide(rfc1123))) << rfc1123;
        EXPECT_EQ(t, parsed.GetTime()) << rfc1123;
        // Formatting back with the RFC 1123 pattern gives Python's text.
        EXPECT_EQ(rfc1123, Narrow(CDateTime(t).FormatUTC(CStringW(L"%a, %d %b %Y %H:%M:%S GMT"))));

        CDateTime fromAsctime;
        EXPECT_TRUE(fromAsctime.Parse(Wide(asctimeForm))) << asctimeForm;
        EXPECT_EQ(t, fromAsctime.GetTime()) << asctimeForm;

        // 946684800 is the first second of 2000 in UTC. The instant 946684799 still has to parse,
        // while a later one such as 1363253213, whose year is written as 13, has to be refused.
        const bool twentiethCentury = t < 946684800;
        CDateTime fromRfc850;
        EXPECT_EQ(twentiethCentury, fromRfc850.Parse(Wide(rfc850))) << rfc850;
        if (twentiethCentury) {
            EXPECT_EQ(t, fromRfc850.GetTime()) << rfc850;
        }
    }
}

TEST(DateTimeTest, UtcFormattingMatchesDateCommand)
{
    const long t = 1363253213;
    const std::string expected = RunCommand("date -u -d @" + std::to_string(t) + " '+%Y-%m-%dT%H:%M:%SZ' 2>/dev/null");
    if (expected.empty())
        GTEST_SKIP() << "date is not available";
    const CStringW iso = CDateTime(t).FormatUTC(CStringW(L"%Y-%m-%dT%H:%M:%SZ"));
    // Cuts off the line ending that the date command adds.
    EXPECT_EQ(expected.substr(0, expected.find('\n')), Narrow(iso));
    // And the core reads back what it writes.
    CDateTime back;
    EXPECT_TRUE(back.Parse(iso));
    EXPECT_EQ(t, back.GetTime());
}

TEST(DateTimeTest, ParsesTheDocumentedForms)
{
    struct Case {
        const wchar_t* text;
        bool ok;
        long seconds;
    } cases[] = {
        {L"2013-03-14T09:26:53Z", true, 1363253213},
        {L"2013-03-14T09:26:53.750Z", true, 1363253213},
        {L"  2013-03-14T09:26:53Z\r\n", true, 1363253213},
        {L"2013-03-14", true, 1363219200},
        {L"2013-03-14T09:26Z", true, 1363253160},
        {L"2013-03-14T09:26:53+01:00", false, 0},
        {L"2013-03-14t09:26:53z", false, 0},
        {L"Sun, 06 Nov 1994 08:49:37 GMT", true, 784111777},
        {L"Sun, 06 Nov 1994 08:49:37 PST", true, 784111777},
        {L"Sun, 06 nov 1994 08:49:37 GMT", false, 0},
        {L"Sunday, 06-Nov-94 08:49:37 GMT", true, 784111777},
        {L"Sun Nov  6 08:49:37 1994", true, 784111777},
        {L"Tuesday, 06-Nov-12 08:49:37 GMT", false, 0},
        {L"Thu, 01 Jan 2040 00:00:00 GMT", false, 0},
        {L"", false, 0},
        {L"abc", false, 0},
        {L"not a date at all", false, 0},
    };
    // The table fixes how lenient parsing is. Blanks around the text, a missing time and missing
    // seconds pass, but a +01:00 offset and lowercase t, z or month names do not. PST is accepted
    // yet gives the same 784111777 as GMT, and 2040 lies beyond the 32-bit limit of 2147483647.
    for (const Case& c : cases) {
        CDateTime dt;
        EXPECT_EQ(c.ok, dt.Parse(CStringW(c.text))) << Narrow(CStringW(c.text));
        if (c.ok) {
            EXPECT_EQ(c.seconds, dt.GetTime()) << Narrow(CStringW(c.text));
            // The row with .750 is accepted too, but its fraction is dropped.
            EXPECT_EQ(0, dt.GetMillisecond());
        }
    }
}

// A date drowned in blanks is refused before any rewriting, so it costs no more than a short one;
// blanks a real date may carry are still accepted.
TEST(DateTimeTest, HttpDateLengthIsBounded)
{
    const std::wstring date = L"Sun, 06 Nov 1994 08:49:37 GMT";
    CStringW padded((std::wstring(50000, L' ') + date).c_str());
    CDateTime dt;
    EXPECT_FALSE(dt.ParseHTTPDate(padded));
    // A refused date must leave the caller's string at its full length.
    EXPECT_EQ(padded.GetLength(), 50000 + static_cast<int>(date.size()));
    // Blanks between the fields count towards the limit as well, not just leading ones.
    EXPECT_FALSE(dt.Parse(CStringW((L"Sun," + std::wstring(40000, L' ') + L"06 Nov 1994 08:49:37 GMT").c_str())));

    CStringW spaced(L"Sun,   06  Nov   1994 08:49:37    GMT");
    EXPECT_TRUE(dt.ParseHTTPDate(spaced));
    EXPECT_EQ(784111777, dt.GetTime());
}

TEST(DateTimeTest, UnsetValuesAndRangeChecks)
{
    // Fixes the local zone, so the local fields and formats checked below do not depend on the
    // machine.
    ZoneScope zone("UTC0");
    // A time of 0 is the unset value: it formats to an empty string and its year reads as 0.
    CDateTime zero(0L);
    EXPECT_FALSE(zero.IsSet());
    EXPECT_TRUE(zero.Format(CStringW(L"%Y")).IsEmpty());
    EXPECT_EQ(0, zero.GetYear());

    // 31 April rolls over into May; hour 24 fails and clears.
    CDateTime rolled(0, 0, 0, 31, 4, 2013, false, 0);
    // The day is accepted up to 31 whatever the month, and the surplus carries over: 31 April
    // becomes 1 May.
    EXPECT_TRUE(rolled.IsSet());
    EXPECT_EQ(5, rolled.GetMonth());
    EXPECT_EQ(1, rolled.GetDay());
    EXPECT_FALSE(rolled.SetDateTime(24, 0, 0, 1, 5, 2013, false, 0));
    EXPECT_FALSE(rolled.IsSet());

    // Each row puts one field just outside its range, such as minute 60, month 13 or millisecond
    // 1000, and keeps the others valid.
    const struct {
        int h, mi, s, d, mo, y, ms;
    } bad[] = {{-1, 0, 0, 1, 1, 2000, 0}, {0, 60, 0, 1, 1, 2000, 0}, {0, 0, 60, 1, 1, 2000, 0},
               {0, 0, 0, 0, 1, 2000, 0},  {0, 0, 0, 32, 1, 2000, 0}, {0, 0, 0, 1, 13, 2000, 0},
               {0, 0, 0, 1, 1, 1969, 0},  {0, 0, 0, 1, 1, 2000, 1000}};
    for (const auto& b : bad) {
        // Starts from a set value, so the check below proves that a range failure clears the
        // object rather than leaving it untouched.
        CDateTime dt(1000000L);
        EXPECT_FALSE(dt.SetUTCDateTime(b.h, b.mi, b.s, b.d, b.mo, b.y, b.ms));
        EXPECT_FALSE(dt.IsSet());
    }
    // The first second of 1970 converts to 0, which fails and leaves the value alone.
    CDateTime kept(1000L);
    EXPECT_FALSE(kept.SetUTCDateTime(0, 0, 0, 1, 1, 1970, 0));
    EXPECT_EQ(1000, kept.GetTime());

    // A result wider than the pattern allows gives the empty string.
    CDateTime dt(1363253213L);
    EXPECT_EQ(CStringW(L"2013"), dt.Format(CStringW(L"%Y")));
    EXPECT_TRUE(dt.Format(CStringW(L"%c")).IsEmpty());
    EXPECT_TRUE(dt.Format(CStringW()).IsEmpty());
}

TEST(DateTimeTest, ComparisonAndArithmetic)
{
    CDateTime a(0, 0, 0, 1, 6, 2013, false, 100);
    CDateTime b(0, 0, 0, 1, 6, 2013, false, 900);
    // Equality works on whole seconds; 100 and 900 milliseconds within the same second compare
    // equal.
    EXPECT_TRUE(a == b);
    EXPECT_FALSE(a != b);

    // 90061 is 86400 + 3600 + 60 + 1, so the span must split into one day and one hour, with a
    // minute and a second left over.
    CDateTime later(a.GetTime() + 90061L);
    const CTimeSpan span = later - a;
    EXPECT_EQ(90061, span.GetTotalSeconds());
    EXPECT_EQ(1, span.GetDays());
    EXPECT_EQ(1, span.GetHours());
    // A span is never negative: subtracting the later time from the earlier one gives 0.
    EXPECT_EQ(0, (a - later).GetTotalSeconds());
    EXPECT_TRUE(later > a);
    EXPECT_TRUE(a < later);
    EXPECT_TRUE((a + span) == later);
    EXPECT_TRUE((later - span) == a);

    CDateTime moving(a);
    moving += CTimeSpan(10L);
    EXPECT_EQ(a.GetTime() + 10, moving.GetTime());
    EXPECT_EQ(100, moving.GetMillisecond());
    // Takes away 90 seconds more than the value holds. The result becomes unset instead of going
    // below zero.
    moving -= CTimeSpan(a.GetTime() + 100);
    EXPECT_FALSE(moving.IsSet());
}

TEST(DateTimeTest, TimeSpans)
{
    EXPECT_EQ(0, CTimeSpan(-5L).GetTotalSeconds());
    // Built from parts, the span keeps 25 hours as given and does not carry them into days. The
    // same 90000 seconds passed as a total split into one day and one hour.
    const CTimeSpan hours(0, 25, 0, 0);
    EXPECT_EQ(25, hours.GetHours());
    EXPECT_EQ(0, hours.GetDays());
    EXPECT_EQ(90000, hours.GetTotalSeconds());
    const CTimeSpan split(90000L);
    EXPECT_EQ(1, split.GetDays());
    EXPECT_EQ(1, split.GetHours());
    // 93784 is 86400 + 2 * 3600 + 3 * 60 + 4; each field is padded to two digits.
    EXPECT_EQ(CStringW(L"01 days 02:03:04"), CTimeSpan(93784L).Format(CStringW(L"%D days %H:%M:%S")));
    EXPECT_EQ(0, (CTimeSpan(5L) - CTimeSpan(10L)).GetTotalSeconds());
    EXPECT_EQ(1500, CTimeSpan(90000L).GetTotalMinutes());
    EXPECT_EQ(25, CTimeSpan(90000L).GetTotalHours());
    EXPECT_TRUE(CTimeSpan(0, 0, 1, 0) == CTimeSpan(60L));
    EXPECT_TRUE(CTimeSpan(1L) <= CTimeSpan(1L));
}

TEST(DateTimeTest, UtcFieldsGiveTheSameInstantInEveryZone)
{
    // In these POSIX zone strings the sign counts hours west of UTC, so JST-9 is nine hours ahead.
    // The list covers zones on both sides of UTC, daylight saving in both hemispheres and a
    // half-hour offset.
    for (const char* zone : {"UTC0", "JST-9", "NZST-12NZDT,M9.5.0,M4.1.0/3", "PST8PDT,M3.2.0,M11.1.0", "IST-5:30"}) {
        ZoneScope scope(zone);
        CDateTime dt;
        ASSERT_TRUE(dt.SetUTCDateTime(0, 30, 0, 1, 3, 2013, 0)) << zone;
        EXPECT_EQ(1362097800, dt.GetTime()) << zone;
        tm fields{};
        fields.tm_year = 113;
        fields.tm_mon = 1;
        fields.tm_mday = 29; // 29 February 2013 normalises to 1 March
        // The year counts from 1900 and the month from 0, so the input is 29 February 2013. The
        // call also writes the normalised date back into the struct, which the next two checks
        // read.
        EXPECT_EQ(1362096000, CDateTime::mkgmtime(&fields)) << zone;
        EXPECT_EQ(2, fields.tm_mon);
        EXPECT_EQ(1, fields.tm_mday);
    }
}

TEST(DateTimeTest, RelativeWeekday)
{
    for (const char* zone : {"UTC0", "EST5EDT,M3.2.0,M11.1.0", "CET-1CEST,M3.5.0,M10.5.0/3"}) {
        ZoneScope scope(zone);
        CDateTime dt;
        // Weekdays count from 1 for Sunday, and the second argument picks the occurrence, with -1
        // for the last. The second Sunday of March 2013 is the 10th, when the EST5EDT rule starts
        // daylight saving; the last Sunday of October is the 27th, when the CET rule ends it. Both
        // land on days with a clock change.
        ASSERT_TRUE(dt.SetToRelativeWeekday(1, 2, 3, 2013)) << zone;
        EXPECT_EQ(1, dt.GetWeekday());
        EXPECT_EQ(10, dt.GetDay());
        EXPECT_EQ(3, dt.GetMonth());
        ASSERT_TRUE(dt.SetToRelativeWeekday(1, -1, 10, 2013)) << zone;
        EXPECT_EQ(27, dt.GetDay());
        EXPECT_EQ(10, dt.GetMonth());
        ASSERT_TRUE(dt.SetToRelativeWeekday(3, -1, 12, 2013)) << zone;
        EXPECT_EQ(31, dt.GetDay());

        const long before = dt.GetTime();
        // February 2013 has four Sundays, so a fifth is refused, as are weekday 0 and occurrence
        // 0. Unlike a failed SetDateTime, these refusals keep the earlier value.
        EXPECT_FALSE(dt.SetToRelativeWeekday(1, 5, 2, 2013));
        EXPECT_FALSE(dt.SetToRelativeWeekday(0, 1, 2, 2013));
        EXPECT_FALSE(dt.SetToRelativeWeekday(1, 0, 2, 2013));
        EXPECT_EQ(before, dt.GetTime());
    }
}
