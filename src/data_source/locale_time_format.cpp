#include "data_source/locale_time_format.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "datetime/yvmts.h"

namespace quorvel::data_source {

namespace {

const char* const kDayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kDayName[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthName[12] = {"January", "February", "March",     "April",   "May",      "June",
                                    "July",    "August",   "September", "October", "November", "December"};

// Every run of characters other than blanks and "%" that does not start
// right after a "%" (the directive's letter) goes into single quotes; a run
// that reaches the end gets no closing quote.
std::string QuoteRuns(const char* text) {
  std::string out;
  for (const char* p = text; *p != '\0';) {
    if (*p == '%') {
      out += *p++;
      if (*p != '\0') out += *p++;
    } else if (*p == ' ') {
      out += *p++;
    } else {
      out += '\'';
      while (*p != '\0' && *p != ' ' && *p != '%') out += *p++;
      if (*p != '\0') out += '\'';
    }
  }
  return out;
}

void ReplaceEach(std::string& text, const char* const (*pairs)[2], size_t count) {
  for (size_t i = 0; i < count; ++i) {
    const std::string from = pairs[i][0];
    const std::string to = pairs[i][1];
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
      text.replace(at, from.size(), to);
  }
}

std::string TwoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

// The length of the run of c at p.
size_t RunOf(const char* p, char c) {
  size_t n = 0;
  while (p[n] == c) ++n;
  return n;
}

// Date pictures: d dd ddd dddd, M MM MMM MMMM, y yy yyyy; quoted text is
// copied without its quotes; anything else stays.
std::string FormatDatePicture(const std::tm& t, const std::string& picture) {
  std::string out;
  const char* p = picture.c_str();
  while (*p != '\0') {
    if (*p == '\'') {
      ++p;
      while (*p != '\0' && *p != '\'') out += *p++;
      if (*p == '\'') ++p;
      continue;
    }
    if (*p == '%' && p[1] != '\0') {  // a directive the pictures do not know: kept for strftime
      out.append(p, 2);
      p += 2;
      continue;
    }
    const size_t n = (*p == 'd' || *p == 'M' || *p == 'y') ? RunOf(p, *p) : 0;
    if (*p == 'd') {
      const int day = t.tm_mday, weekday = (t.tm_wday % 7 + 7) % 7;
      out += n == 1 ? std::to_string(day) : n == 2 ? TwoDigits(day) : n == 3 ? kDayAbbrev[weekday] : kDayName[weekday];
    } else if (*p == 'M') {
      const int month = (t.tm_mon % 12 + 12) % 12;
      out += n == 1   ? std::to_string(month + 1)
             : n == 2 ? TwoDigits(month + 1)
             : n == 3 ? kMonthAbbrev[month]
                      : kMonthName[month];
    } else if (*p == 'y') {
      out += n <= 2 ? TwoDigits(((t.tm_year % 100) + 100) % 100) : std::to_string(t.tm_year);
    } else {
      out += *p++;
      continue;
    }
    p += n;
  }
  return out;
}

// Time pictures: h hh (12-hour), H HH, m mm, s ss, t tt; quoted text as above.
std::string FormatTimePicture(const std::tm& t, const std::string& picture) {
  std::string out;
  const char* p = picture.c_str();
  while (*p != '\0') {
    if (*p == '\'') {
      ++p;
      while (*p != '\0' && *p != '\'') out += *p++;
      if (*p == '\'') ++p;
      continue;
    }
    if (*p == '%' && p[1] != '\0') {
      out.append(p, 2);
      p += 2;
      continue;
    }
    const char c = *p;
    const size_t n = std::strchr("hHmst", c) != nullptr ? RunOf(p, c) : 0;
    if (n == 0) {
      out += *p++;
      continue;
    }
    int value = 0;
    if (c == 'h') value = t.tm_hour % 12 == 0 ? 12 : t.tm_hour % 12;
    if (c == 'H') value = t.tm_hour;
    if (c == 'm') value = t.tm_min;
    if (c == 's') value = t.tm_sec;
    if (c == 't') {
      out += n == 1 ? (t.tm_hour < 12 ? "A" : "P") : (t.tm_hour < 12 ? "AM" : "PM");
    } else {
      out += n == 1 ? std::to_string(value) : TwoDigits(value);
    }
    p += n;
  }
  return out;
}

// The server's strftime of a time whose year is the full year.
std::string Strftime(const std::tm& fullYear, const char* format) {
  std::tm t = fullYear;
  t.tm_year -= 1900;
  char buffer[512];
  return YVMtsStrftime(buffer, sizeof buffer, format, &t) > 0 ? std::string(buffer) : std::string();
}

}  // namespace

void BuildDatePicture(const char* format, ZoText& picture) {
  static const char* const kPairs[][2] = {
      {"%a", "ddd"},     {"%A", "dddd"},    {"%b", "MMM"},   {"%B", "MMMM"},  {"%d", "dd"},
      {"%m", "MM"},      {"%y", "yy"},      {"%Y", "yyyy"},  {"%c", "'%v %V'"}, {"%j", "'%j'"},
      {"%U", "'%U'"},    {"%w", "'%w'"},    {"%x", "'%v'"},  {"%X", "'%V'"},  {"%%", "'%%'"},
      {"%H", "'%H'"},    {"%I", "'%I'"},    {"%M", "'%M'"},  {"%p", "'%p'"},  {"%S", "'%S'"}};
  std::string text = QuoteRuns(format != nullptr ? format : "");
  ReplaceEach(text, kPairs, sizeof kPairs / sizeof kPairs[0]);
  picture = text.c_str();
}

void BuildTimePicture(const char* text, ZoText& picture) {
  static const char* const kPairs[][2] = {
      {"%H", "HH"},      {"%I", "hh"},      {"%M", "mm"},      {"%p", "tt"},      {"%S", "ss"},
      {"%c", "'%v %V'"}, {"%j", "'%j'"},    {"%U", "'%U'"},    {"%w", "'%w'"},    {"%v", "'%v'"},
      {"%V", "'%V'"},    {"%%", "'%%'"},    {"%a", "'%a'"},    {"%A", "'%A'"},    {"%b", "'%b'"},
      {"%B", "'%B'"},    {"%d", "'%d'"},    {"%m", "'%m'"},    {"%y", "'%y'"},    {"%Y", "'%Y'"}};
  std::string quoted = QuoteRuns(text != nullptr ? text : "");
  ReplaceEach(quoted, kPairs, sizeof kPairs / sizeof kPairs[0]);
  picture = quoted.c_str();
}

bool FormatWideRangeTime(const std::tm& time, ZoText& picture, char* out, int size) {
  if (out == nullptr || size <= 0) return false;
  std::string date = picture.GetTextEx();
  // The locale's short date: the server's own "%x".
  for (size_t at = date.find("%v"); at != std::string::npos; at = date.find("%v"))
    date.replace(at, 2, Strftime(time, "%x"));
  const std::string dated = FormatDatePicture(time, date);
  ZoText timePicture;
  BuildTimePicture(dated.c_str(), timePicture);
  std::string timed = timePicture.GetTextEx();
  for (size_t at = timed.find("%V"); at != std::string::npos; at = timed.find("%V"))
    timed.replace(at, 2, Strftime(time, "%X"));
  // Directives the pictures have no element for (%j, %U, %w, %%) are left
  // in the text by the picture passes; the server's strftime writes them.
  std::string text = FormatTimePicture(time, timed);
  if (text.find('%') != std::string::npos) text = Strftime(time, text.c_str());
  std::strncpy(out, text.c_str(), static_cast<size_t>(size) - 1);
  out[size - 1] = '\0';
  return true;
}

namespace {

// Normalises a tm (day, month, year) through the date-time value, zeroing
// the parts it lacks.
void Normalise(std::tm& t) {
  YVMts value{};
  if (YVMtsFromTm(&value, &t) != 0) YVMtsToTm(&t, &value, true);
}

std::string Strftime(const char* format, const std::tm& t) {
  char buffer[256];
  return YVMtsStrftime(buffer, sizeof buffer, format, &t) > 0 ? std::string(buffer) : std::string();
}

}  // namespace

std::string FormatDateValue(std::tm t, const ZoText& format) {
  Normalise(t);
  const int year = t.tm_year + 1900;
  if (year <= 1900 || (year >= 1970 && year <= 2035)) return Strftime(format.GetTextEx(), t);
  ZoText picture;
  BuildDatePicture(format.GetTextEx(), picture);
  std::tm full = t;
  full.tm_year = year;
  char out[256];
  if (FormatWideRangeTime(full, picture, out, sizeof out)) return out;
  return Strftime("%H:%M:%S", t);
}

std::string FormatTime(const std::tm& time, const ZoText& format) { return Strftime(format.GetTextEx(), time); }

}  // namespace quorvel::data_source
