// One crontab line: five time fields and a URL, expanded into events.
#include <memory>

#include "server/cron.h"
#include "string/ascii_class.h"
#include "system/event_log.h"

namespace quorvel::cron {

namespace {

// Both bounds are inclusive.
struct FieldRange {
  int low;
  int high;
};
// Minute, hour, day of month, month, day of week.
constexpr FieldRange kRanges[5] = {{0, 59}, {0, 23}, {1, 31}, {1, 12}, {0, 6}};

// Counting '\r' as white space lets lines with Windows endings parse, as Load splits only at '\n'.
bool IsWhite(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

bool ReadNumber(const std::string& line, size_t& at, int& value) {
  if (at >= line.size() || !IsAsciiDigit(line[at])) return false;
  long number = 0;
  while (at < line.size() && IsAsciiDigit(line[at])) {
    // Further digits are consumed but not added, so "12345" gives 1234, which every range refuses,
    // and a long number cannot overflow.
    if (number < 1000) number = number * 10 + (line[at] - '0');  // beyond every range anyway
    ++at;
  }
  value = static_cast<int>(number);
  return true;
}

// "*" (any, one value -1) or numbers and ranges a-b (a < b) joined by
// commas, every number in range, no more values than the range holds, and
// white space after it.
bool ReadField(const std::string& line, size_t& at, const FieldRange& range, std::vector<int>& values) {
  values.clear();
  if (at < line.size() && line[at] == '*') {
    values.push_back(-1);
    ++at;
  } else {
    // Repeated values such as "5,5" are kept and count towards this limit, which bounds the events
    // a field can produce; minutes allow 60 values.
    const size_t most = static_cast<size_t>(range.high - range.low + 1);
    for (;;) {
      int first = 0;
      if (!ReadNumber(line, at, first) || first < range.low || first > range.high) return false;
      int last = first;
      if (at < line.size() && line[at] == '-') {
        ++at;
        // Ranges must rise: "5-5" and "22-2" both make the line invalid.
        if (!ReadNumber(line, at, last) || last > range.high || last <= first) return false;
      }
      for (int v = first; v <= last; ++v) {
        if (values.size() == most) return false;
        values.push_back(v);
      }
      if (at >= line.size() || line[at] != ',') break;
      // A number must follow the comma, so "5," fails on the next pass.
      ++at;
    }
  }
  return at < line.size() && IsWhite(line[at]);
}

}  // namespace

// Nothing is stored until all five fields and the URL have passed, so a bad line leaves no partial
// entry. A line with leading blanks fails at the first field.
void Cron::ParseEntry(const std::string& line, const ZoText& path, std::vector<std::unique_ptr<Event>>& events) {
  std::vector<int> fields[5];
  size_t at = 0;
  for (int i = 0; i < 5; ++i) {
    if (!ReadField(line, at, kRanges[i], fields[i])) return;
    while (at < line.size() && IsWhite(line[at])) ++at;
  }
  size_t end = at;
  while (end < line.size() && !IsWhite(line[end])) ++end;
  if (end == at) return;  // no URL
  const std::string url = line.substr(at, end - at);

  // SplitUrl leaves the parts in the requester that Send also uses; this is sound because Check
  // finishes loading before it sends, and the action takes its own copies below.
  switch (requester_.SplitUrl(url.c_str())) {
    case HttpRequester::UrlCheck::NoHost:
      return;
    case HttpRequester::UrlCheck::Malformed:
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Crontab: Cannot parse the URL entry (%s) in the crontab file (%s)", url.c_str(),
                        path.GetTextEx());
      return;
    case HttpRequester::UrlCheck::Usable:
      break;
  }
  auto action = std::make_unique<Action>();
  action->https = requester_.IsHttps();
  action->host = requester_.GetHost();
  action->port = requester_.GetPort();
  action->path = requester_.GetPath();
  action->userName = requester_.GetUserName();
  action->password = requester_.GetPassword();

  // One event per combination: "0,30 8-10 * * 1" gives 2 x 3 x 1 x 1 x 1 = 6 events, all sharing
  // one action.
  for (int minute : fields[0])
    for (int hour : fields[1])
      for (int day : fields[2])
        for (int month : fields[3])
          for (int weekday : fields[4]) {
            auto event = std::make_unique<Event>();
            event->minute = minute;
            event->hour = hour;
            event->dayOfMonth = day;
            event->month = month;
            event->dayOfWeek = weekday;
            // The raw pointer stays valid after release() below, which hands over ownership
            // without moving the object.
            event->action = action.get();
            events.push_back(std::move(event));
          }
  // The action goes straight into the member list, while the events wait in the caller's vector
  // until Load moves them over.
  actions_.append(action.release());
}

}  // namespace quorvel::cron
