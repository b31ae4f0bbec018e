/*
 * Converts between date and time texts, day counts and seconds since 1970, and tests whether a
 * text is a date, a time or a timestamp. Texts interpreted here go through ReadValue, which tries
 * the request's format first and a general parser second and records which one succeeded, since
 * callers are stricter with the general parser. Day arithmetic runs on serial day numbers, so
 * differences and offsets are plain integer sums. Results are written with the request's format
 * and may then be reshaped by a FORMAT attribute. The data-source literal tags instead leave the
 * writing to the data source service.
 */
#include "zml/tags/date_time_tags.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "datetime/yvmts.h"
#include "request/request.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/tag_hooks.h"

namespace quorvel::zml::tags {

namespace {

// The serial day number of 1970-01-01, where the seconds count starts: day 2440589 is therefore
// 86400 seconds.
constexpr int kUnixEpochDay = 2440588;
constexpr int kSecondsPerDay = 86400;
// The result buffers of the converting tags hold 79 characters.
constexpr size_t kResultBuffer = 80;

// Selects both the request format to use and the rules by which a reading is accepted.
enum class Format { kDate, kTime, kTimestamp };

void GetRequestFormat(Request* request, Format format, ZoText& out) {
  switch (format) {
    case Format::kDate: request->GetDateFormat(out); break;
    case Format::kTime: request->GetTimeFormat(out); break;
    case Format::kTimestamp: request->GetTimestampFormat(out); break;
  }
}

// One reading of a date, time or timestamp text with a request format.
struct Reading {
  bool firstPath = false;      // read with the format
  // Can be set together with secondPath: when the format reads the whole text but its fields make
  // no valid value, the general parser still gets its turn.
  bool firstRejected = false;  // the format read the text, the fields were refused
  bool secondPath = false;     // read by the general parser
  YVMts value{};

  // Leaves firstRejected out of account, so a caller that wants to refuse such texts must test
  // that flag itself, before this one.
  bool Read() const { return firstPath || secondPath; }
  bool HasDate() const { return value.ts_datevalid != 0; }
  bool HasTime() const { return value.ts_timevalid != 0; }
};

Reading ReadValue(const ZoText& text, const ZoText& format, bool timeTag) {
  Reading reading;
  std::tm fields{};
  YVMtsScanFault fault = YVMtsScanFault::kNone;
  // The scanner returns where it stopped in the text, or null when the text does not fit the
  // format.
  const char* rest = YVMtsStrptime(text.GetTextEx(), format.GetTextEx(), &fields, &fault);
  if (fault == YVMtsScanFault::kRange) {
    // A text of the format's own form with a field out of range (month 13,
    // hour 24) names no instant. It is not read again in another form: as
    // day first, 13/05/2024 would be a date here and none for every reader
    // that takes the format alone.
    reading.firstRejected = true;
    return reading;
  }
  // Only a text consumed to its end counts as read with the format. With %Y-%m-%d, the text
  // 2024-05-13 10:00 leaves a rest and goes on to the general parser.
  if (rest != nullptr && *rest == 0) {
    YVMts value{};
    const int built = YVMtsFromTm(&value, &fields);
    // A time tag is content with a valid time, whatever the conversion says of the date, because a
    // pure time format fills in no date fields. The other tags need the conversion to succeed as a
    // whole.
    if (timeTag ? value.ts_timevalid != 0 : built == 1) {
      reading.firstPath = true;
      reading.value = value;
      return reading;
    }
    reading.firstRejected = true;
  }
  // A fresh value, so that nothing from the failed first attempt mixes into the second reading.
  YVMts value{};
  // 4 is the one result taken as failure. Anything else counts as read, even with only a date or
  // only a time, which is why callers go on to check HasDate and HasTime.
  if (YVMtsParse(text.GetTextEx(), &value) != 4) {
    reading.secondPath = true;
    reading.value = value;
  }
  return reading;
}

// A date for the day arithmetic: a valid date, without a time part when the
// general parser read it, on day 0 or later. -1 when it is none.
int ReadDay(Request* request, const ZoText& text) {
  ZoText format;
  GetRequestFormat(request, Format::kDate, format);
  const Reading reading = ReadValue(text, format, false);
  if (!reading.Read() || !reading.HasDate()) return -1;
  // Applies to the general parser only: a time that the request's own date format reads along with
  // the date is tolerated and ignored.
  if (reading.secondPath && reading.HasTime()) return -1;
  return reading.value.GetSerialDayNumber();
}

// Writes fields with a strftime format into at most 79 characters; an
// empty text when the result is longer.
void WriteFields(const std::tm& fields, const ZoText& format, ZoText& out) {
  char buffer[kResultBuffer];
  const size_t n = YVMtsStrftime(buffer, sizeof buffer, format.GetTextEx(), &fields);
  out.Clear();
  // On a count of 0 the buffer is not looked at, and out keeps the empty text set above.
  if (n != 0) out.Append(buffer, n);
}

// The date of a serial day with an optional time of day; false when the day
// makes no valid date.
bool WriteDay(int day, int secondOfDay, const ZoText& format, ZoText& out) {
  YVMts value{};
  // Both failure returns come before out is written, so the caller is left to put its own message
  // there.
  if (YVMtsFromSerialDayNumber(day, &value) != 1) return false;
  // Splits the seconds of the day: 45296 becomes hour 12, minute 34 (2096 / 60) and second 56.
  value.ts_hr = secondOfDay / 3600;
  value.ts_mi = secondOfDay % 3600 / 60;
  value.ts_se = secondOfDay % 60;
  value.ts_ns = 0;
  // The time fields were set by hand, so their validity is established here, before the conversion
  // to tm reads the value.
  value.ValidateTime();
  std::tm fields{};
  if (YVMtsToTm(&fields, &value, true) == 0) return false;
  WriteFields(fields, format, out);
  return true;
}

void WriteInt(ZoText& out, int32_t value) {
  // The longest result, -2147483648, takes 11 characters and the terminator, which fits.
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%d", value);
  out = buffer;
}

// Signed 32-bit arithmetic as the tags have always done it: instants after
// 2038 wrap to negative numbers.
int32_t Wrap32(int64_t value) {
  // Keeps the low 32 bits: 2147483648, one second past the largest signed value, comes out as
  // -2147483648.
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value)));
}

// The main attribute, substituted; false (result empty) when absent or empty.
bool ReadMain(Request* request, CTagIterator* it, const char* name, bool twice, ZoText& out) {
  if (!(twice ? ReadAttributeTwice(it, name, 1, out) : ReadAttribute(it, name, 1, out)))
    return false;
  Substitute(request, out);
  // Emptiness is judged after substitution, so an attribute that evaluates to nothing is treated
  // like an absent one.
  return !IsEmpty(out);
}

// FORMAT for the tags that reformat date-time texts with the tag's own
// format as the input pattern.
void ApplyDateTimeFormatAttribute(Request* request, CTagIterator* it, ZoText& text,
                                  const ZoText& inputPattern, const char* label,
                                  bool unquoteAgain = false) {
  ZoText format;
  if (!ReadAttribute(it, "FORMAT", 0, format)) return;
  // Done before substitution: this removes a second pair of quotes written in the page, not quotes
  // that an evaluated value brings in.
  if (unquoteAgain) format.StripQuotes();
  Substitute(request, format);
  if (IsEmpty(format)) return;
  // The text is read back with inputPattern, so callers must pass the very format they wrote it
  // with.
  Tag::ApplyDateTimeFormat(request, text, format.GetTextEx(), inputPattern.GetTextEx(), label);
}

bool EvaluateCurrent(Format kind, const char* label, bool valuesOnly, ZoText* out,
                     CTagIterator* it, Request* request) {
  if (valuesOnly) return false;
  ZoText format;
  GetRequestFormat(request, kind, format);
  ZoText extra;
  switch (kind) {
    case Format::kDate: request->FormatCurrentDate(*out, format, extra); break;
    case Format::kTime: request->FormatCurrentTime(*out, format, extra); break;
    case Format::kTimestamp: request->FormatCurrentTimestamp(*out, format, extra); break;
  }
  // The text has been written by now, and from here on format only describes how to read it back.
  // Its %Z is dropped for that second use, so this must not move ahead of the switch.
  format.ReplaceAll(ZoText("%Z"), ZoText(""), true);
  ApplyDateTimeFormatAttribute(request, it, *out, format, label, kind == Format::kDate);
  return true;
}

// From seconds since 1970: a date, a time of day or both.
bool EvaluateFromSeconds(Format kind, const char* label, bool valuesOnly, ZoText* out,
                         CTagIterator* it, Request* request) {
  if (valuesOnly) return false;
  ZoText seconds;
  if (!ReadAttributeTwice(it, "SECS", 1, seconds)) return true;
  Substitute(request, seconds);
  // Text that does not start with a number counts as 0, the first second of 1970.
  const int32_t s = static_cast<int32_t>(std::atol(seconds.GetTextEx()));
  ZoText format;
  GetRequestFormat(request, kind, format);
  // floor(s / 86400), also for instants before 1970.
  int32_t days = s / kSecondsPerDay;
  // Division truncates toward zero, so a negative remainder means one day too many. For s = -1,
  // days goes from 0 to -1 and secondOfDay becomes 86399, that is 1969-12-31 23:59:59; for s =
  // -86400 the remainder is 0 and days stays -1.
  if (s % kSecondsPerDay < 0) --days;
  const int32_t secondOfDay = s - days * kSecondsPerDay;
  bool written = false;
  switch (kind) {
    case Format::kDate: written = WriteDay(kUnixEpochDay + days, 0, format, *out); break;
    case Format::kTimestamp:
      written = WriteDay(kUnixEpochDay + days, secondOfDay, format, *out);
      break;
    case Format::kTime:
      // A time of day exists only for 0 to 86399. Larger or negative values are not reduced to a
      // day but end in the message below.
      if (s >= 0 && s < kSecondsPerDay) {
        std::tm fields{};
        fields.tm_hour = s / 3600;
        fields.tm_min = s % 3600 / 60;
        fields.tm_sec = s % 60;
        WriteFields(fields, format, *out);
        written = true;
      }
      break;
  }
  // The message returns at once, so that FORMAT is never applied to it.
  if (!written) {
    *out = "Invalid parameter !";
    return true;
  }
  ApplyDateTimeFormatAttribute(request, it, *out, format, label);
  return true;
}

// The three tests: "1" or "0".
bool EvaluateTest(Format kind, bool valuesOnly, ZoText* out, CTagIterator* it, Request* request) {
  if (valuesOnly) return false;
  ZoText value;
  // The result of the read is not needed: an absent VALUE leaves the text empty, and the answer is
  // then 0.
  ReadAttributeTwice(it, "VALUE", 1, value);
  Substitute(request, value);
  bool yes = false;
  if (!IsEmpty(value)) {
    ZoText format;
    GetRequestFormat(request, kind, format);
    const Reading reading = ReadValue(value, format, kind == Format::kTime);
    const YVMts& v = reading.value;
    switch (kind) {
      case Format::kDate:
        // Read with the request's format, a date is enough, even if that format carries a time as
        // well. From the general parser the text must hold a date and no time.
        yes = reading.firstPath ? reading.HasDate()
                                : reading.secondPath && reading.HasDate() && !reading.HasTime();
        break;
      case Format::kTime:
        // With the request's format, a date beside the time is accepted only if it is 2000-01-01;
        // the same time on 2024-05-13 answers 0. The general parser must have found no date at
        // all.
        if (reading.firstPath) {
          yes = reading.HasTime() &&
                (!reading.HasDate() || (v.ts_yr == 2000 && v.ts_mo == 1 && v.ts_dy == 1));
        } else {
          yes = reading.secondPath && reading.HasTime() && !reading.HasDate();
        }
        break;
      // Both parts are required, whichever way the text was read.
      case Format::kTimestamp: yes = reading.Read() && reading.HasDate() && reading.HasTime(); break;
    }
  }
  *out = yes ? "1" : "0";
  return true;
}

// The data-source literal tags.
bool EvaluateLiteral(Format kind, LiteralKind literal, const char* mainName, bool valuesOnly,
                     ZoText* out, CTagIterator* it, Request* request) {
  // Unlike the other groups of tags here, the literal tags also work in a values-only run and pass
  // the flag on to the substitution.
  ZoText value, inputFormat;
  if (!ReadAttribute(it, mainName, 1, value)) return true;
  *out = value;
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  // Without a current data source the result is the attribute as read, neither substituted nor
  // converted.
  if (source == nullptr) return true;
  ReadAttribute(it, "INFORMAT", 2, inputFormat);
  if (IsEmpty(inputFormat)) GetRequestFormat(request, kind, inputFormat);
  Substitute(request, value, valuesOnly);
  Substitute(request, inputFormat, valuesOnly);
  value.StripQuotes();
  inputFormat.StripQuotes();
  // Second fallback: the first one covers an absent INFORMAT, this one an INFORMAT that became
  // empty through substitution or unquoting.
  if (IsEmpty(inputFormat)) GetRequestFormat(request, kind, inputFormat);
  if (kind == Format::kTimestamp) {
    // A timestamp pattern must begin with its first field, so the text before the first percent
    // sign is cut: at %Y-%m-%d becomes %Y-%m-%d. A pattern with no percent sign is emptied, which
    // skips the conversion below.
    const size_t percent = inputFormat.Pos("%", 0, true);
    if (percent == ZoData::npos)
      inputFormat.Clear();
    else if (percent > 0)
      inputFormat.ReplaceText(0, percent, ZoText());
  }
  RequestDataSources* sources = request->GetDataSources();
  // The literal replaces value in place. If anything needed is missing, value is returned
  // evaluated and unquoted but otherwise unchanged.
  if (sources != nullptr && !IsEmpty(value) && !IsEmpty(inputFormat))
    sources->WriteLiteral(*source, literal, value, inputFormat);
  *out = value;
  return true;
}

}  // namespace

QUORVEL_TAG_EVALUATE(CurrentDateTag) {
  return EvaluateCurrent(Format::kDate, "CURRENTDATE", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(CurrentTimeTag) {
  return EvaluateCurrent(Format::kTime, "CURRENTTIME", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(CurrentTimestampTag) {
  return EvaluateCurrent(Format::kTimestamp, "CURRENTTIMESTAMP", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(DateDifferenceTag) {
  if (valuesOnly) return false;
  ZoText first, second, type;
  if (!ReadAttributeTwice(it, "DATE1", 1, first)) return true;
  Substitute(request, first);
  ReadAttributeTwice(it, "DATE2", 2, second);
  Substitute(request, second);
  // An empty text never reaches the parser and takes the same error path as an invalid date.
  const int day1 = IsEmpty(first) ? -1 : ReadDay(request, first);
  if (day1 < 0) {
    *out = "Invalid first date!";
    return true;
  }
  const int day2 = IsEmpty(second) ? -1 : ReadDay(request, second);
  if (day2 < 0) {
    *out = "Invalid second date!";
    return true;
  }
  // Positive when DATE1 is the later date; 2024-05-13 minus 2024-05-10 gives 3.
  int32_t d = day1 - day2;
  ReadAttribute(it, "TYPE", 0, type);
  Substitute(request, type);
  if (type == "workingdays") {
    // Each full week holds five working days wherever it starts, so only the remaining days, six
    // at most, are walked one by one. From Monday 2024-05-13 back to Friday 2024-05-10, d is 3:
    // Sunday and Saturday do not count, Friday does, and the result is 1. DATE1 itself is not
    // counted, DATE2 is.
    int32_t w = 5 * (d / 7);
    // The remainder has the sign of d, which gives the walk its direction and the count its sign.
    const int32_t rest = d % 7;
    const int step = rest > 0 ? -1 : 1;  // toward DATE2
    int weekday = YVMtsSerialDayToWeekday(day1);  // 0 Sunday ... 6 Saturday
    for (int32_t i = 0; i < (rest < 0 ? -rest : rest); ++i) {
      // Adding 7 keeps the value from going negative: one step back from Sunday is (0 - 1 + 7) % 7
      // = 6, Saturday.
      weekday = (weekday + step + 7) % 7;
      if (weekday != 0 && weekday != 6) w += rest > 0 ? 1 : -1;
    }
    d = w;
  }
  WriteInt(*out, d);
  ApplyFormatAttribute(request, it, *out, "DATEDIFF");
  return true;
}

QUORVEL_TAG_EVALUATE(DaysOperatorTag) {
  if (valuesOnly) return false;
  ZoText date, days;
  if (!ReadMain(request, it, "DATE", true, date)) return true;
  ReadAttributeTwice(it, "DAYS", 2, days);
  Substitute(request, days);
  // An empty DAYS ends the tag without a message, and the date is not even checked.
  if (IsEmpty(days)) return true;
  const int day = ReadDay(request, date);
  if (day < 0) {
    *out = "Invalid date!";
    return true;
  }
  ZoText format;
  GetRequestFormat(request, Format::kDate, format);
  // Added in 64 bits, so that a huge DAYS cannot overflow before the range check. Text without a
  // leading number adds 0.
  const int64_t target = static_cast<int64_t>(day) + std::atoi(days.GetTextEx());
  // The range is tested first because WriteDay takes an int; the cast is reached only with a
  // target that fits.
  if (target < 0 || target > INT32_MAX || !WriteDay(static_cast<int>(target), 0, format, *out)) {
    *out = "Error!";
    return true;
  }
  ApplyDateTimeFormatAttribute(request, it, *out, format, "DAYS");
  return true;
}

QUORVEL_TAG_EVALUATE(DateToSecondsTag) {
  if (valuesOnly) return false;
  ZoText date;
  if (!ReadMain(request, it, "DATE", true, date)) return true;
  const int day = ReadDay(request, date);
  // Day 0 is refused here too, whereas the difference and offset tags accept it.
  if (day <= 0) {
    *out = "Invalid date!";
    return true;
  }
  // Gives the seconds at the start of the day: 1970-01-02 becomes 86400, and dates before 1970
  // become negative.
  WriteInt(*out, Wrap32(static_cast<int64_t>(day - kUnixEpochDay) * kSecondsPerDay));
  ApplyFormatAttribute(request, it, *out, "DATETOSECS");
  return true;
}

QUORVEL_TAG_EVALUATE(TimeToSecondsTag) {
  if (valuesOnly) return false;
  ZoText time;
  if (!ReadMain(request, it, "TIME", true, time)) return true;
  ZoText format;
  GetRequestFormat(request, Format::kTime, format);
  const Reading reading = ReadValue(time, format, true);
  const YVMts& v = reading.value;
  // Can be computed before the checks, since a failed reading leaves all fields zero. For 01:02:03
  // the sum is 3600 + 120 + 3 = 3723.
  const int64_t sum = static_cast<int64_t>(v.ts_hr) * 3600 + v.ts_mi * 60 + v.ts_se;
  // A date beside the time is refused only from the general parser; one read with the request's
  // format is ignored.
  if (!reading.Read() || !reading.HasTime() || (reading.secondPath && reading.HasDate()) || sum < 0) {
    *out = "Invalid time!";
    return true;
  }
  WriteInt(*out, Wrap32(sum));
  ApplyFormatAttribute(request, it, *out, "TIMETOSECS");
  return true;
}

QUORVEL_TAG_EVALUATE(TimestampToSecondsTag) {
  if (valuesOnly) return false;
  ZoText stamp;
  if (!ReadMain(request, it, "TS", false, stamp)) return true;
  ZoText format;
  GetRequestFormat(request, Format::kTimestamp, format);
  const Reading reading = ReadValue(stamp, format, false);
  // Must come before the next test: a text that the format matched but whose fields were refused
  // ends without the message, even if the general parser could read it.
  if (reading.firstRejected) return true;
  if (!reading.Read() || !reading.HasDate() || !reading.HasTime()) {
    *out = "Invalid timestamp!";
    return true;
  }
  const YVMts& v = reading.value;
  // The fields are taken as they stand, with no time zone applied: 1970-01-02 00:00:01 is 86401
  // everywhere.
  const int64_t seconds = static_cast<int64_t>(v.GetSerialDayNumber() - kUnixEpochDay) * kSecondsPerDay +
                          v.ts_hr * 3600 + v.ts_mi * 60 + v.ts_se;
  WriteInt(*out, Wrap32(seconds));
  ApplyFormatAttribute(request, it, *out, "TSTOSECS");
  return true;
}

QUORVEL_TAG_EVALUATE(SecsToDateTag) {
  return EvaluateFromSeconds(Format::kDate, "SECSTODATE", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(SecsToTimeTag) {
  return EvaluateFromSeconds(Format::kTime, "SECSTOTIME", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(SecsToTimeStampTag) {
  return EvaluateFromSeconds(Format::kTimestamp, "SECSTOTS", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(ToGMTTag) {
  if (valuesOnly) return false;
  ZoText stamp;
  if (!ReadMain(request, it, "TS", false, stamp)) return true;
  ZoText format;
  GetRequestFormat(request, Format::kTimestamp, format);
  const Reading reading = ReadValue(stamp, format, false);
  if (reading.firstRejected) return true;
  if (!reading.Read() || !reading.HasDate() || !reading.HasTime()) {
    *out = "Invalid timestamp!";
    return true;
  }
  const YVMts& v = reading.value;
  std::tm local{};
  local.tm_year = v.ts_yr - 1900;
  local.tm_mon = v.ts_mo - 1;
  local.tm_mday = v.ts_dy;
  local.tm_hour = v.ts_hr;
  local.tm_min = v.ts_mi;
  local.tm_sec = v.ts_se;
  // Lets mktime decide whether daylight saving time applied at that local time.
  local.tm_isdst = -1;
  // The system's conversion is trusted only inside 1970 to 2038; other years
  // are converted as 1970 and shifted back.
  int shift = 0;
  if (v.ts_yr < 1970 || v.ts_yr > 2038) {
    shift = v.ts_yr - 1970;
    // 2050 gives a shift of 80 and is converted as 1970. If the conversion crosses into 1971,
    // adding 80 afterwards correctly lands in 2051.
    local.tm_year = 70;
  }
  const std::time_t instant = std::mktime(&local);
  std::tm utc{};
  if (instant == static_cast<std::time_t>(-1) || gmtime_r(&instant, &utc) == nullptr) {
    *out = "Invalid timestamp!";
    return true;
  }
  // Zero for years inside the range, so the one path serves both cases.
  utc.tm_year += shift;
  WriteFields(utc, format, *out);
  ApplyFormatAttribute(request, it, *out, "TOGMT");
  return true;
}

QUORVEL_TAG_EVALUATE(IsDateTag) { return EvaluateTest(Format::kDate, valuesOnly, out, it, request); }

QUORVEL_TAG_EVALUATE(IsTimeTag) { return EvaluateTest(Format::kTime, valuesOnly, out, it, request); }

QUORVEL_TAG_EVALUATE(IsTimestampTag) {
  return EvaluateTest(Format::kTimestamp, valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(DSDateTag) {
  return EvaluateLiteral(Format::kDate, LiteralKind::kDate, "DATE", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(DSTimeTag) {
  return EvaluateLiteral(Format::kTime, LiteralKind::kTime, "TIME", valuesOnly, out, it, request);
}

QUORVEL_TAG_EVALUATE(DSTimestampTag) {
  return EvaluateLiteral(Format::kTimestamp, LiteralKind::kTimestamp, "TS", valuesOnly, out, it,
                         request);
}

// Pairs each class name with the factory that makes its tag; a tag class left out here cannot be
// found in the registry by its name.
void RegisterDateTimeTags(TagRegistry& registry) {
  registry.RegisterClass("CurrentDateTag", &MakeTag<CurrentDateTag>);
  registry.RegisterClass("CurrentTimeTag", &MakeTag<CurrentTimeTag>);
  registry.RegisterClass("CurrentTimestampTag", &MakeTag<CurrentTimestampTag>);
  registry.RegisterClass("DateDifferenceTag", &MakeTag<DateDifferenceTag>);
  registry.RegisterClass("DaysOperatorTag", &MakeTag<DaysOperatorTag>);
  registry.RegisterClass("DateToSecondsTag", &MakeTag<DateToSecondsTag>);
  registry.RegisterClass("TimeToSecondsTag", &MakeTag<TimeToSecondsTag>);
  registry.RegisterClass("TimestampToSecondsTag", &MakeTag<TimestampToSecondsTag>);
  registry.RegisterClass("SecsToDateTag", &MakeTag<SecsToDateTag>);
  registry.RegisterClass("SecsToTimeTag", &MakeTag<SecsToTimeTag>);
  registry.RegisterClass("SecsToTimeStampTag", &MakeTag<SecsToTimeStampTag>);
  registry.RegisterClass("ToGMTTag", &MakeTag<ToGMTTag>);
  registry.RegisterClass("IsDateTag", &MakeTag<IsDateTag>);
  registry.RegisterClass("IsTimeTag", &MakeTag<IsTimeTag>);
  registry.RegisterClass("IsTimestampTag", &MakeTag<IsTimestampTag>);
  registry.RegisterClass("DSDateTag", &MakeTag<DSDateTag>);
  registry.RegisterClass("DSTimeTag", &MakeTag<DSTimeTag>);
  registry.RegisterClass("DSTimestampTag", &MakeTag<DSTimestampTag>);
}

}  // namespace quorvel::zml::tags
