#pragma once
// The date-time stamp: a date part and a time part with their own validity
// flags on the proleptic Gregorian calendar, serial (Julian) day numbers, and
// the conversions to and from texts and broken-down time records.

#include <cstddef>
#include <cstdint>
#include <ctime>

namespace quorvel {

// A plain value: copied freely, an all-zero record holds neither part.
struct YVMts {
  int32_t ts_timevalid;  // 1 when hour..nanoseconds hold a validated time
  int32_t ts_datevalid;  // 1 when the date fields hold a validated date
  int32_t ts_hr;         // 0-23
  int32_t ts_mi;         // 0-59
  int32_t ts_se;         // 0-59, no leap second
  int32_t ts_ns;         // 0-999,999,999
  int32_t ts_yr;         // >= 1 for a valid date
  int32_t ts_mo;         // 1-12
  int32_t ts_dy;         // 1-31 as the month allows
  int32_t ts_dow;        // derived: 1 Monday ... 7 Sunday
  int32_t ts_doy;        // derived: 1-366

  // Checks year, month and day; on success writes ts_doy and ts_dow.
  int ValidateDate();
  int ValidateTime();
  // Builds month and day from ts_yr and ts_doy.
  int ValidateOrdinalDate();
  // Day number of the date fields, or -1 when they name no real date.
  int GetSerialDayNumber() const;
};

int YVMtsFromWeekDate(YVMts* ts, int year, int week, int weekday);
int YVMtsFromSerialDayNumber(int dayNumber, YVMts* ts);
int YVMtsFromTm(YVMts* ts, const std::tm* t);
int YVMtsToTm(std::tm* t, const YVMts* ts, bool clearMissing);

int YVMtsIsLeapYear(int year);
// Julian Day Number of a date (negative years are BC, no year 0), or 0.
int YVMtsDateToSerialDay(int year, int month, int day);
// A day number that names no date (<= 0 or past the arithmetic's range)
// gives 0, 0, 0.
void YVMtsSerialDayToDate(int dayNumber, int* year, int* month, int* day);
// 0 Sunday, 1 Monday ... 6 Saturday.
int YVMtsSerialDayToWeekday(int dayNumber);

// The largest day number the date arithmetic handles in 32 bits.
constexpr int kYVMtsMaxSerialDay = 536838866;

// Text grammars: compiled once at start-up, freed at shutdown.
int YVMtsInitParsers();
void YVMtsTermParsers();

// Index (0 ISO, 1 ODBC, 2 numeric, 3 textual) of the first parser that takes
// the text, or 4 when none does.
int YVMtsParse(const char* text, YVMts* ts);
int YVMtsParseISO(const char* text, YVMts* ts);
int YVMtsParseODBC(const char* text, YVMts* ts);
int YVMtsParseNumeric(const char* text, YVMts* ts);
int YVMtsParseTextual(const char* text, YVMts* ts);

// Reads `text` by a strftime-style format; the first character after the
// matched text, or null. A text that gives an hour, minute, second, day or
// month out of its range (month 13, hour 24, day 32) is refused: it names
// no instant, and no reader moves it into range.
const char* YVMtsStrptime(const char* text, const char* format, std::tm* t);
// Why a text was refused: it has another form than the format, or it has
// the format's form with a field out of range. A reader that would try the
// text in other forms takes the second as final, so that one text never
// reads as two dates.
enum class YVMtsScanFault { kNone, kForm, kRange };
const char* YVMtsStrptime(const char* text, const char* format, std::tm* t, YVMtsScanFault* fault);
// Number of characters written (without the NUL), or 0 when they do not fit.
std::size_t YVMtsStrftime(char* buffer, std::size_t size, const char* format,
                          const std::tm* t);

}  // namespace quorvel
