/*
 * Formats a broken-down time into a caller's buffer with fixed English names, whatever the locale.
 * Writer walks the format and gathers the text in a string capped at the buffer's room; composite
 * directives re-enter Expand with a format of simpler ones. The buffer receives the text after the
 * whole format has succeeded, so a failed expansion leaves an empty string and returns 0.
 */
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "datetime/yvmts.h"

namespace quorvel {

namespace {

const char* const kWeekdayAbbrev[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kWeekdayFull[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
const char* const kMonthAbbrev[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kMonthFull[12] = {"January", "February", "March",     "April",
                                    "May",     "June",     "July",      "August",
                                    "September", "October", "November", "December"};

// Keeps a reference to the tm, which must outlive the writer. After a false result out_ may hold
// partial text.
class Writer {
 public:
  Writer(const std::tm& t, std::size_t limit) : t_(t), limit_(limit) {}

  // False when a directive cannot be written or the text outgrows the limit.
  bool Expand(const char* format) {
    for (const char* p = format; *p != '\0'; ++p) {
      if (*p != '%') {
        if (!Put(std::string(1, *p))) return false;
        continue;
      }
      char d = *++p;
      if (d == '\0') return Put("%");
      if (!Directive(d)) return false;
    }
    return true;
  }

  const std::string& Text() const { return out_; }

 private:
  bool Put(const std::string& s) {
    // Checked before appending, so a piece goes in whole or not at all.
    if (out_.size() + s.size() > limit_) return false;
    out_ += s;
    return true;
  }

  // Decimal, right-aligned to `width` with `pad`; a longer number stays whole.
  bool Number(int64_t value, std::size_t width, char pad) {
    bool negative = value < 0;
    // Negating in unsigned arithmetic also works for the smallest int64_t, where -value would
    // overflow.
    uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    std::string digits = std::to_string(magnitude);
    std::size_t used = digits.size() + (negative ? 1 : 0);
    std::string padding = used < width ? std::string(width - used, pad) : std::string();
    // Zeros go between sign and digits, blanks before the sign: -5 at width 4 gives "-005" or "
    // -5".
    if (pad == '0') return Put((negative ? "-" : "") + padding + digits);
    return Put(padding + (negative ? "-" : "") + digits);
  }

  bool Name(const char* const* names, int count, int index) {
    // An index outside the table fails the whole format instead of reading past the array.
    if (index < 0 || index >= count) return false;
    return Put(names[index]);
  }

  // Hours 0 and 12 give 12, and 13 gives 1; a negative remainder is lifted, so -1 gives 11.
  static int64_t Twelve(int hour) {
    int64_t h = hour % 12;
    if (h < 0) h += 12;
    return h == 0 ? 12 : h;
  }

  bool Directive(char d) {
    const std::tm& t = t_;
    switch (d) {
      case 'A': return Name(kWeekdayFull, 7, t.tm_wday);
      case 'a': return Name(kWeekdayAbbrev, 7, t.tm_wday);
      case 'B': return Name(kMonthFull, 12, t.tm_mon);
      case 'b':
      case 'h': return Name(kMonthAbbrev, 12, t.tm_mon);
      // C is a full date and time here, not the century of the standard strftime.
      case 'C': return Expand("%a %b %e %H:%M:%S %Y");
      case 'c': return Expand("%m/%d/%y %H:%M:%S");
      case 'D':
      case 'x': return Expand("%m/%d/%y");
      case 'd': return Number(t.tm_mday, 2, '0');
      case 'e': return Number(t.tm_mday, 2, ' ');
      case 'H': return Number(t.tm_hour, 2, '0');
      case 'I': return Number(Twelve(t.tm_hour), 2, '0');
      // Widened before the addition, so that even INT_MAX cannot overflow.
      case 'j': return Number(int64_t{t.tm_yday} + 1, 3, '0');
      case 'k': return Number(t.tm_hour, 2, ' ');
      case 'l': return Number(Twelve(t.tm_hour), 2, ' ');
      case 'M': return Number(t.tm_min, 2, '0');
      case 'm': return Number(int64_t{t.tm_mon} + 1, 2, '0');
      case 'n': return Put("\n");
      case 'p': return Put(t.tm_hour > 11 ? "PM" : "AM");
      case 'R': return Expand("%H:%M");
      case 'r': return Expand("%I:%M:%S %p");
      case 'S': return Number(t.tm_sec, 2, '0');
      case 's': return EpochSeconds();
      case 'T':
      case 'X': return Expand("%H:%M:%S");
      case 't': return Put("\t");
      // Weeks start on Sunday, and days before the first one are week 0. Day 3 on a Wednesday
      // gives (3 + 7 - 3) / 7 = 1.
      case 'U': return Number((int64_t{t.tm_yday} + 7 - t.tm_wday) / 7, 2, '0');
      case 'W':
        // Weeks start on Monday, so a Sunday closes its week: day 6 on a Sunday gives (6 + 1) / 7
        // = 1.
        if (t.tm_wday == 0) return Number((int64_t{t.tm_yday} + 1) / 7, 2, '0');
        return Number((int64_t{t.tm_yday} - t.tm_wday + 8) / 7, 2, '0');
      case 'w': return Number(t.tm_wday, 1, '0');
      case 'Y': return Number(int64_t{t.tm_year} + 1900, 4, '0');
      case 'y': {
        int64_t y = (int64_t{t.tm_year} + 1900) % 100;
        return Number(y < 0 ? y + 100 : y, 2, '0');
      }
      // An unknown directive writes its own letter, which also turns "%%" into one percent sign.
      default: return Put(std::string(1, d));
    }
  }

  bool EpochSeconds() {
    // mktime normalises its argument, so it works on a copy and t_ stays as given.
    std::tm copy = t_;
    std::time_t seconds = std::mktime(&copy);
    // mktime's failure (-1) falls under "nothing" as well.
    if (seconds <= 0) return true;
    return Number(static_cast<int64_t>(seconds), 1, '0');
  }

  const std::tm& t_;
  std::size_t limit_;
  std::string out_;
};

}  // namespace

std::size_t YVMtsStrftime(char* buffer, std::size_t size, const char* format, const std::tm* t) {
  if (size == 0) return 0;
  buffer[0] = '\0';
  if (format == nullptr) return 0;
  // Room is left for the terminating NUL.
  Writer writer(*t, size - 1);
  if (!writer.Expand(format)) return 0;
  const std::string& text = writer.Text();
  // The text has at most size - 1 characters, so the NUL copied with it fits.
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return text.size();
}

}  // namespace quorvel
