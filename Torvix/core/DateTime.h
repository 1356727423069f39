#pragma once
// Points in time (seconds since 1970 plus milliseconds, with the local calendar fields kept
// beside them) and non-negative durations in whole seconds.

#include <cstdint>
#include <ctime>

#include "core/StringW.h"

namespace Utils {

class CTimeSpan {
public:
    CTimeSpan();
    CTimeSpan(long seconds);
    CTimeSpan(int days, int hours, int minutes, int seconds);
    virtual ~CTimeSpan() {}

    // Negative values count as 0.
    void Set(long seconds);
    // Components are kept as given (25 hours stay 25 hours); negative ones count as 0.
    void Set(int days, int hours, int minutes, int seconds);

    operator long() const { return m_nTotal; }
    long GetTotalSeconds() const { return m_nTotal; }
    long GetTotalMinutes() const { return m_nTotal / 60; }
    long GetTotalHours() const { return m_nTotal / 3600; }
    int GetDays() const { return m_nDays; }
    int GetHours() const { return m_nHours; }
    int GetMinutes() const { return m_nMinutes; }
    int GetSeconds() const { return m_nSeconds; }

    bool operator==(const CTimeSpan& other) const { return m_nTotal == other.m_nTotal; }
    bool operator!=(const CTimeSpan& other) const { return m_nTotal != other.m_nTotal; }
    bool operator>(const CTimeSpan& other) const { return m_nTotal > other.m_nTotal; }
    bool operator<(const CTimeSpan& other) const { return m_nTotal < other.m_nTotal; }
    bool operator>=(const CTimeSpan& other) const { return m_nTotal >= other.m_nTotal; }
    bool operator<=(const CTimeSpan& other) const { return m_nTotal <= other.m_nTotal; }
    CTimeSpan operator+(const CTimeSpan& other) const;
    // A negative difference gives 0.
    CTimeSpan operator-(const CTimeSpan& other) const;
    CTimeSpan& operator+=(const CTimeSpan& other);
    CTimeSpan& operator-=(const CTimeSpan& other);

    // Replaces "%D", "%H", "%M" and "%S" by the components, each at least two digits.
    CStringW Format(const CStringW& pattern) const;

private:
    int32_t m_nTotal;
    int32_t m_nDays;
    int32_t m_nHours;
    int32_t m_nMinutes;
    int32_t m_nSeconds;
};

class CDateTime {
public:
    CDateTime();
    // 0 or less gives an unset date-time.
    CDateTime(long seconds);
    // Local calendar fields, normalised by the platform's local conversion; null gives unset.
    CDateTime(tm* fields);
    CDateTime(int hour, int minute, int second, int day, int month, int year, bool daylightSaving,
              int millisecond);
    CDateTime(const CDateTime& other);
    virtual ~CDateTime() {}

    CDateTime& operator=(const CDateTime& other);
    CDateTime& operator=(const long& seconds);
    void Clear();

    // 0 or less clears and fails; the milliseconds stay as they were.
    bool SetDateTime(long seconds);
    // Local fields; the daylight-saving flag is passed to the conversion as given.
    bool SetDateTime(int hour, int minute, int second, int day, int month, int year, bool daylightSaving,
                     int millisecond);
    bool SetUTCDateTime(int hour, int minute, int second, int day, int month, int year, int millisecond);
    bool SetDate(int day, int month, int year);
    bool SetTime(int hour, int minute, int second, bool daylightSaving);
    bool SetUTCTime(int hour, int minute, int second);
    // The part of the second, 0 to 999; false (unchanged) outside it.
    bool SetMillisecond(int millisecond);
    // The start of the given occurrence (1 and up, or -1 for the last) of a weekday (1 Sunday to
    // 7 Saturday) in a month; a negative month or year means the current one.
    bool SetToRelativeWeekday(int weekday, int occurrence, int month, int year);
    // Seconds since 1970 of UTC fields; the structure receives the normalised UTC fields.
    static long mkgmtime(tm* fields);

    long GetTime() const { return m_nTime; }
    operator long() const { return m_nTime; }
    bool IsSet() const { return m_nTime != 0; }
    int GetYear() const { return m_nYear; }
    int GetShortYear() const { return m_nYear % 100; }
    int GetMonth() const { return m_nMonth; }
    int GetDay() const { return m_nDay; }
    int GetWeekday() const { return m_nWeekday; }
    int GetHour() const { return m_nHour; }
    int GetMinute() const { return m_nMinute; }
    int GetSecond() const { return m_nSecond; }
    int GetMillisecond() const { return m_nMillisecond; }

    // Seconds only: milliseconds are not compared.
    bool operator==(const CDateTime& other) const { return m_nTime == other.m_nTime; }
    bool operator!=(const CDateTime& other) const { return m_nTime != other.m_nTime; }
    bool operator>(const CDateTime& other) const { return m_nTime > other.m_nTime; }
    bool operator<(const CDateTime& other) const { return m_nTime < other.m_nTime; }

    static CDateTime GetCurrentTime();

    // The span from other to this one; 0 when this one is earlier.
    CTimeSpan operator-(const CDateTime& other) const;
    CDateTime operator+(const CTimeSpan& span) const;
    CDateTime operator-(const CTimeSpan& span) const;
    CDateTime& operator+=(const CTimeSpan& span);
    CDateTime& operator-=(const CTimeSpan& span);

    // strftime patterns, in local time or UTC; empty when unset or when the result is longer
    // than four times the pattern less one.
    CStringW Format(const CStringW& pattern) const;
    CStringW FormatUTC(const CStringW& pattern) const;

    // ISO 8601 as the core writes it, else one of the three HTTP date forms.
    bool Parse(const CStringW& text);
    bool ParseISO8601Time(CStringW& text);
    // Rewrites text (blanks become ";").
    // Texts longer than kMaxHTTPDateLength are refused unchanged.
    bool ParseHTTPDate(CStringW& text);
    static constexpr int kMaxHTTPDateLength = 256;

    static const wchar_t* const pszMonths[12];
    static const wchar_t* const rfc1123_date;
    static const wchar_t* const rfc850_date;
    static const wchar_t* const asctime_date;

private:
    void RecomputeLocalFields();
    CStringW FormatTm(const CStringW& pattern, bool utc) const;

    int32_t m_nTime;
    int32_t m_nYear;
    int32_t m_nMonth;
    int32_t m_nDay;
    int32_t m_nWeekday;
    int32_t m_nHour;
    int32_t m_nMinute;
    int32_t m_nSecond;
    int32_t m_nMillisecond;
};

} // namespace Utils
