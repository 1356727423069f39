#include "core/DateTime.h"

#include <climits>
#include <memory>
#include <new>

#include "core/support/WideChar.h"

namespace Utils {

namespace {

constexpr long kSecondsPerDay = 86400;

bool FitsTime(long long value) { return value > 0 && value <= INT32_MAX; }

// Splits at one character, dropping empty pieces.
int Split(const CStringW& text, wchar_t separator, CStringW* pieces, int maxPieces)
{
    int count = 0;
    CStringW current;
    const int length = text.GetLength();
    for (int i = 0; i <= length; ++i) {
        const wchar_t ch = i < length ? text[i] : separator;
        if (ch == separator) {
            if (!current.IsEmpty()) {
                if (count < maxPieces)
                    pieces[count] = current;
                ++count;
                current.Empty();
            }
        } else {
            current += ch;
        }
    }
    return count;
}

} // namespace

// ---- CTimeSpan ---------------------------------------------------------------------------

CTimeSpan::CTimeSpan() : m_nTotal(0), m_nDays(0), m_nHours(0), m_nMinutes(0), m_nSeconds(0) {}

CTimeSpan::CTimeSpan(long seconds) : CTimeSpan() { Set(seconds); }

CTimeSpan::CTimeSpan(int days, int hours, int minutes, int seconds) : CTimeSpan()
{
    Set(days, hours, minutes, seconds);
}

void CTimeSpan::Set(long seconds)
{
    if (seconds < 0)
        seconds = 0;
    if (seconds > INT32_MAX)
        seconds = INT32_MAX;
    m_nTotal = static_cast<int32_t>(seconds);
    m_nDays = static_cast<int32_t>(seconds / kSecondsPerDay);
    m_nHours = static_cast<int32_t>(seconds % kSecondsPerDay / 3600);
    m_nMinutes = static_cast<int32_t>(seconds % 3600 / 60);
    m_nSeconds = static_cast<int32_t>(seconds % 60);
}

void CTimeSpan::Set(int days, int hours, int minutes, int seconds)
{
    m_nDays = days < 0 ? 0 : days;
    m_nHours = hours < 0 ? 0 : hours;
    m_nMinutes = minutes < 0 ? 0 : minutes;
    m_nSeconds = seconds < 0 ? 0 : seconds;
    long long total = static_cast<long long>(m_nDays) * kSecondsPerDay + static_cast<long long>(m_nHours) * 3600 +
                      static_cast<long long>(m_nMinutes) * 60 + m_nSeconds;
    m_nTotal = static_cast<int32_t>(total > INT32_MAX ? INT32_MAX : total);
}

CTimeSpan CTimeSpan::operator+(const CTimeSpan& other) const
{
    return CTimeSpan(static_cast<long>(m_nTotal) + other.m_nTotal);
}

CTimeSpan CTimeSpan::operator-(const CTimeSpan& other) const
{
    return CTimeSpan(static_cast<long>(m_nTotal) - other.m_nTotal);
}

CTimeSpan& CTimeSpan::operator+=(const CTimeSpan& other)
{
    Set(static_cast<long>(m_nTotal) + other.m_nTotal);
    return *this;
}

CTimeSpan& CTimeSpan::operator-=(const CTimeSpan& other)
{
    Set(static_cast<long>(m_nTotal) - other.m_nTotal);
    return *this;
}

CStringW CTimeSpan::Format(const CStringW& pattern) const
{
    CStringW result(pattern);
    const struct {
        const wchar_t* token;
        int value;
    } parts[] = {{L"%D", m_nDays}, {L"%H", m_nHours}, {L"%M", m_nMinutes}, {L"%S", m_nSeconds}};
    for (const auto& part : parts) {
        wchar_t number[16];
        Support::swprintf(number, 16, L"%02d", part.value);
        result.Replace(part.token, number);
    }
    return result;
}

// ---- CDateTime ---------------------------------------------------------------------------

const wchar_t* const CDateTime::pszMonths[12] = {L"Jan", L"Feb", L"Mar", L"Apr", L"May", L"Jun",
                                                 L"Jul", L"Aug", L"Sep", L"Oct", L"Nov", L"Dec"};
const wchar_t* const CDateTime::rfc1123_date = L"%3ls,;%2d;%3ls;%4d;%2d:%2d:%2d;GMT";
const wchar_t* const CDateTime::rfc850_date = L"%2d-%3ls-%2d;%2d:%2d:%2d;GMT";
const wchar_t* const CDateTime::asctime_date = L"%3ls;%3ls;%2d;%2d:%2d:%2d;%4d";

CDateTime::CDateTime()
    : m_nTime(0), m_nYear(0), m_nMonth(0), m_nDay(0), m_nWeekday(0), m_nHour(0), m_nMinute(0), m_nSecond(0),
      m_nMillisecond(0)
{
}

CDateTime::CDateTime(long seconds) : CDateTime()
{
    if (seconds > 0)
        SetDateTime(seconds);
}

CDateTime::CDateTime(tm* fields) : CDateTime()
{
    if (fields == nullptr)
        return;
    const time_t value = mktime(fields);
    if (FitsTime(static_cast<long long>(value)))
        SetDateTime(static_cast<long>(value));
}

CDateTime::CDateTime(int hour, int minute, int second, int day, int month, int year, bool daylightSaving,
                     int millisecond)
    : CDateTime()
{
    SetDateTime(hour, minute, second, day, month, year, daylightSaving, millisecond);
}

CDateTime::CDateTime(const CDateTime& other) = default;

CDateTime& CDateTime::operator=(const CDateTime& other) = default;

CDateTime& CDateTime::operator=(const long& seconds)
{
    SetDateTime(seconds);
    return *this;
}

void CDateTime::Clear()
{
    m_nTime = m_nYear = m_nMonth = m_nDay = m_nWeekday = m_nHour = m_nMinute = m_nSecond = m_nMillisecond = 0;
}

void CDateTime::RecomputeLocalFields()
{
    const time_t value = m_nTime;
    tm local{};
    if (m_nTime <= 0 || localtime_r(&value, &local) == nullptr) {
        m_nYear = m_nMonth = m_nDay = m_nWeekday = m_nHour = m_nMinute = m_nSecond = 0;
        return;
    }
    m_nYear = local.tm_year + 1900;
    m_nMonth = local.tm_mon + 1;
    m_nDay = local.tm_mday;
    m_nWeekday = local.tm_wday + 1;
    m_nHour = local.tm_hour;
    m_nMinute = local.tm_min;
    m_nSecond = local.tm_sec;
}

bool CDateTime::SetDateTime(long seconds)
{
    if (!FitsTime(seconds)) {
        Clear();
        return false;
    }
    m_nTime = static_cast<int32_t>(seconds);
    RecomputeLocalFields();
    return true;
}

// The broken-down time of the given fields (daylight saving left unset); false when any is out of range.
static bool ToFields(int hour, int minute, int second, int day, int month, int year, int millisecond, tm& fields)
{
    if (!(hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59 && day >= 1 &&
          day <= 31 && month >= 1 && month <= 12 && year >= 1970 && millisecond >= 0 && millisecond <= 999))
        return false;
    fields = tm{};
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    fields.tm_mday = day;
    fields.tm_mon = month - 1;
    fields.tm_year = year - 1900;
    return true;
}

bool CDateTime::SetDateTime(int hour, int minute, int second, int day, int month, int year, bool daylightSaving,
                            int millisecond)
{
    tm fields;
    if (!ToFields(hour, minute, second, day, month, year, millisecond, fields)) {
        Clear();
        return false;
    }
    fields.tm_isdst = daylightSaving ? 1 : 0;
    const time_t value = mktime(&fields);
    if (value < 0 || value > INT32_MAX) {
        Clear();
        return false;
    }
    m_nTime = static_cast<int32_t>(value);
    m_nMillisecond = millisecond;
    RecomputeLocalFields();
    return true;
}

bool CDateTime::SetUTCDateTime(int hour, int minute, int second, int day, int month, int year, int millisecond)
{
    tm fields;
    if (!ToFields(hour, minute, second, day, month, year, millisecond, fields)) {
        Clear();
        return false;
    }
    const long value = mkgmtime(&fields);
    if (value == 0)
        return false;
    // Beyond the 32-bit range the instant cannot be held.
    if (!FitsTime(value)) {
        Clear();
        return false;
    }
    m_nTime = static_cast<int32_t>(value);
    m_nMillisecond = millisecond;
    RecomputeLocalFields();
    return true;
}

bool CDateTime::SetMillisecond(int millisecond)
{
    if (millisecond < 0 || millisecond > 999)
        return false;
    m_nMillisecond = millisecond;
    return true;
}

bool CDateTime::SetDate(int day, int month, int year)
{
    return SetDateTime(m_nHour, m_nMinute, m_nSecond, day, month, year, false, 0);
}

bool CDateTime::SetTime(int hour, int minute, int second, bool daylightSaving)
{
    return SetDateTime(hour, minute, second, m_nDay, m_nMonth, m_nYear, daylightSaving, 0);
}

bool CDateTime::SetUTCTime(int hour, int minute, int second)
{
    return SetUTCDateTime(hour, minute, second, m_nDay, m_nMonth, m_nYear, 0);
}

bool CDateTime::SetToRelativeWeekday(int weekday, int occurrence, int month, int year)
{
    if (weekday < 1 || weekday > 7 || (occurrence != -1 && occurrence < 1))
        return false;
    if (month < 0 || year < 0) {
        const CDateTime now = GetCurrentTime();
        if (month < 0)
            month = now.GetMonth();
        if (year < 0)
            year = now.GetYear();
    }
    CDateTime work;
    if (occurrence >= 1) {
        if (!work.SetDateTime(0, 0, 0, 1, month, year, false, 0))
            return false;
        int d = weekday - work.GetWeekday();
        if (d < 0)
            d += 7;
        const long long days = static_cast<long long>(occurrence) * 7 + d - 7;
        if (!work.SetDateTime(static_cast<long>(work.GetTime() + days * kSecondsPerDay)))
            return false;
    } else {
        const int nextMonth = month == 12 ? 1 : month + 1;
        const int nextYear = month == 12 ? year + 1 : year;
        if (!work.SetDateTime(0, 0, 0, 1, nextMonth, nextYear, false, 0))
            return false;
        if (!work.SetDateTime(work.GetTime() - kSecondsPerDay))
            return false;
        int d = work.GetWeekday() - weekday;
        if (d < 0)
            d += 7;
        if (!work.SetDateTime(work.GetTime() - static_cast<long>(d) * kSecondsPerDay))
            return false;
    }
    if (work.GetMonth() != month || work.GetWeekday() != weekday)
        return false;
    return SetDateTime(work.GetTime());
}

long CDateTime::mkgmtime(tm* fields)
{
    if (fields == nullptr)
        return 0;
    const time_t value = timegm(fields);
    tm normalised{};
    if (value != static_cast<time_t>(-1) && gmtime_r(&value, &normalised) != nullptr)
        *fields = normalised;
    return static_cast<long>(value);
}

CDateTime CDateTime::GetCurrentTime() { return CDateTime(static_cast<long>(time(nullptr))); }

CTimeSpan CDateTime::operator-(const CDateTime& other) const
{
    return CTimeSpan(static_cast<long>(m_nTime) - other.m_nTime);
}

CDateTime CDateTime::operator+(const CTimeSpan& span) const
{
    return CDateTime(static_cast<long>(m_nTime) + span.GetTotalSeconds());
}

CDateTime CDateTime::operator-(const CTimeSpan& span) const
{
    return CDateTime(static_cast<long>(m_nTime) - span.GetTotalSeconds());
}

CDateTime& CDateTime::operator+=(const CTimeSpan& span)
{
    SetDateTime(static_cast<long>(m_nTime) + span.GetTotalSeconds());
    return *this;
}

CDateTime& CDateTime::operator-=(const CTimeSpan& span)
{
    SetDateTime(static_cast<long>(m_nTime) - span.GetTotalSeconds());
    return *this;
}

CStringW CDateTime::FormatTm(const CStringW& pattern, bool utc) const
{
    if (m_nTime <= 0 || pattern.IsEmpty())
        return CStringW();
    const time_t value = m_nTime;
    tm fields{};
    if ((utc ? gmtime_r(&value, &fields) : localtime_r(&value, &fields)) == nullptr)
        return CStringW();
    const size_t size = static_cast<size_t>(pattern.GetLength()) * 4;
    std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
    if (!buffer)
        return CStringW();
    buffer[0] = 0;
    if (Support::wcsftime(buffer.get(), size, pattern.GetBuffer(), &fields) == 0)
        return CStringW();
    buffer[size - 1] = 0;
    return CStringW(buffer.get());
}

CStringW CDateTime::Format(const CStringW& pattern) const { return FormatTm(pattern, false); }

CStringW CDateTime::FormatUTC(const CStringW& pattern) const { return FormatTm(pattern, true); }

bool CDateTime::Parse(const CStringW& text)
{
    CStringW work(text);
    work.Trim();
    if (ParseISO8601Time(work))
        return true;
    return ParseHTTPDate(work);
}

bool CDateTime::ParseISO8601Time(CStringW& text)
{
    if (text.GetLength() <= 3)
        return false;
    const int tPos = text.Find(L'T');
    const CStringW datePart = tPos < 0 ? text : text.Left(static_cast<unsigned int>(tPos));
    CStringW timePart;
    if (tPos >= 0) {
        const int zPos = text.Find(L'Z', tPos + 1);
        if (zPos >= 0)
            timePart = text.Mid(tPos + 1, zPos - tPos - 1);
    }

    CStringW dateFields[3];
    const int dateCount = Split(datePart, L'-', dateFields, 3);
    int values[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < dateCount; ++i)
        values[i] = dateFields[i].ToInt();

    int hour = 0, minute = 0, second = 0;
    if (tPos >= 0) {
        CStringW timeFields[3];
        const int timeCount = Split(timePart, L':', timeFields, 3);
        if (timeCount < 2)
            return false;
        hour = timeFields[0].ToInt();
        minute = timeFields[1].ToInt();
        if (timeCount >= 3)
            second = timeFields[2].ToInt();
    }
    return SetUTCDateTime(hour, minute, second, values[2], values[1], values[0], 0);
}

bool CDateTime::ParseHTTPDate(CStringW& text)
{
    // The longest form is some thirty characters: a longer text is no date, and refusing it first
    // keeps the rewriting below from running over tens of thousands of blanks.
    if (text.IsEmpty() || text.GetLength() > kMaxHTTPDateLength)
        return false;
    text.Replace(L" ", L";");
    while (text.Find(L";;") >= 0)
        text.Replace(L";;", L";");

    // Room beyond the three characters that each "%3ls" takes.
    wchar_t weekday[8] = {0};
    wchar_t monthName[8] = {0};
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    bool matched =
        Support::swscanf(text.GetBuffer(), rfc1123_date, weekday, &day, monthName, &year, &hour, &minute, &second) == 7;
    if (!matched)
        matched = Support::swscanf(text.GetBuffer(), asctime_date, weekday, monthName, &day, &hour, &minute, &second,
                                   &year) == 7;
    if (!matched) {
        const int semicolon = text.Find(L';');
        if (semicolon >= 0) {
            const CStringW rest = text.Right(static_cast<unsigned int>(semicolon + 1));
            matched = Support::swscanf(rest.GetBuffer(), rfc850_date, &day, monthName, &year, &hour, &minute,
                                       &second) == 6;
            if (matched)
                year += 1900;
        }
    }
    if (!matched)
        return false;

    int month = 0;
    for (int i = 0; i < 12; ++i) {
        if (monthName[0] == pszMonths[i][0] && monthName[1] == pszMonths[i][1] && monthName[2] == pszMonths[i][2]) {
            month = i + 1;
            break;
        }
    }
    if (month == 0)
        return false;
    return SetUTCDateTime(hour, minute, second, day, month, year, 0);
}

} // namespace Utils
