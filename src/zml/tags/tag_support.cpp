#include "zml/tags/tag_support.h"

#include <cstdio>
#include <cstdlib>

#include "request/request.h"
#include "system/tick_clock.h"
#include "zml/keywords.h"
#include "zml/substitute.h"
#include "zml/tag_iterator.h"

namespace quorvel::zml::tags {

bool ReadAttribute(CTagIterator* it, const char* name, int position, ZoText& out) {
  out.Clear();
  return it->GetAttribute(name, position, out, true);
}

bool ReadAttributeTwice(CTagIterator* it, const char* name, int position, ZoText& out) {
  if (!ReadAttribute(it, name, position, out)) return false;
  out.StripQuotes();
  return true;
}

void Substitute(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, false, false);
}

void ReadSubstituted(Request* request, CTagIterator* it, const char* name, int position,
                     ZoText& out, bool valuesOnly) {
  ReadAttribute(it, name, position, out);
  Substitute(request, out, valuesOnly);
}

void SubstituteRendered(Request* request, ZoText& text, bool valuesOnly) {
  SubstituteMetaTags(request, text, kWholeText, valuesOnly, false, true, false);
}

bool TagIs(CTagIterator* it, int ordinal) {
  const ZoText& name = it->GetName();
  return keywords::Is(name.GetTextEx(), name.GetUsableDataSize(), ordinal);
}

const ZoText& TagName(CTagIterator* it) { return it->GetName(); }

void Warn(Request* request, const ZoText& line) { request->WriteDebugLog(line, 1, false); }

long ReadInteger(const ZoText& text) { return std::atol(text.GetTextEx()); }

unsigned long ReadUnsigned(const ZoText& text) {
  unsigned value = 0;
  if (std::sscanf(text.GetTextEx(), "%u", &value) != 1) return 0;
  return value;
}

void ApplyFormatAttribute(Request* request, CTagIterator* it, ZoText& text, const char* label) {
  ZoText format;
  if (!ReadAttribute(it, "FORMAT", 0, format)) return;
  Substitute(request, format);
  Tag::ApplyFormat(request, text, format.GetTextEx(), nullptr, label);
}

TimeLimit::TimeLimit(Request& request) : request_(request) {
  const uint64_t start = request.GetStartTime();
  const unsigned seconds = request.GetQueryTimeout();
  seconds_ = seconds;
  if (start != 0 && seconds != 0) {
    limited_ = true;
    start_ = static_cast<uint32_t>(start);
    limit_ = seconds >= UINT32_MAX / 1000u ? UINT32_MAX - 1 : seconds * 1000u;
  }
}

uint32_t TimeLimit::Left() const {
  if (!limited_) return UINT32_MAX;
  const uint32_t elapsed = GetTickCountEx() - start_;
  return elapsed >= limit_ ? 0 : limit_ - elapsed;
}

bool TimeLimit::Stop() {
  if (request_.GetTimeoutState() == kTimeoutRunning) {
    if (Left() != 0) return false;
    request_.MarkTimedOut();
  }
  if (!request_.CheckTimedOut()) return false;
  // The same detail as the request's own stop, with the limit this request
  // ran under (a page may have set its own).
  ZoText detail;
  detail.Format("Requests which take longer than %u seconds are stopped.", seconds_);
  request_.AddError(-28, detail.GetTextEx());
  return true;
}

}  // namespace quorvel::zml::tags
