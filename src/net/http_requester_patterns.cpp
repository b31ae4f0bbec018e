/*
 * Compiles the two regular expressions of the HTTP client once per process and runs them against
 * reply text. The matching functions get them through Ready, which compiles on demand under the
 * mutex and hands out a pointer. Matching then runs without the lock, so FreePatterns must not run
 * while a match may still be in progress.
 */
#include "net/http_requester_patterns.h"

#include <boost/cregex.hpp>

#include <mutex>

#include "system/reg_ex.h"

namespace quorvel::http {

namespace {

constexpr const char* kChunkedPattern = "transfer-encoding[ \t]*:[ \t]*chunked";
// Anchored, and the version may hold no blank, so a number inside the
// reason phrase can never be taken for the status code.
constexpr const char* kStatusPattern = "^([^ ]+) ([0-9]+) (.*)$";

struct Patterns {
  std::mutex mutex;  // compiling and freeing only; matching reads
  bool compiled = false;
  boost::regex_tA chunked{};
  boost::regex_tA status{};
};

Patterns& Compiled() {
  static Patterns patterns;
  return patterns;
}

bool CompileLocked(Patterns& p) {
  if (p.compiled) return true;
  const int flags = boost::REG_EXTENDED | boost::REG_ICASE;
  if (boost::regcompA(&p.chunked, kChunkedPattern, flags) != 0) return false;
  // Both patterns compile or neither is kept, so a failed call leaves nothing allocated and a
  // later one starts afresh.
  if (boost::regcompA(&p.status, kStatusPattern, flags) != 0) {
    boost::regfreeA(&p.chunked);
    return false;
  }
  p.compiled = true;
  return true;
}

// The patterns, compiled when nobody did it at start-up.
Patterns* Ready() {
  Patterns& p = Compiled();
  std::lock_guard<std::mutex> lock(p.mutex);
  return CompileLocked(p) ? &p : nullptr;
}

}  // namespace

bool CompilePatterns() {
  Patterns& p = Compiled();
  std::lock_guard<std::mutex> lock(p.mutex);
  return CompileLocked(p);
}

void FreePatterns() {
  Patterns& p = Compiled();
  std::lock_guard<std::mutex> lock(p.mutex);
  // A second call does nothing, and a match made after freeing compiles the patterns again.
  if (!p.compiled) return;
  boost::regfreeA(&p.chunked);
  boost::regfreeA(&p.status);
  p.compiled = false;
}

bool FindChunkedHeader(const char* head, size_t from, size_t& start, size_t& end) {
  Patterns* p = Ready();
  if (p == nullptr || head == nullptr) return false;
  boost::regmatch_t match[1];
  if (boost::regexecA(&p->chunked, head + from, 1, match, from > 0 ? boost::REG_NOTBOL : 0) != 0)
    return false;
  // Match offsets count from head + from: with from 100 and rm_so 20, start is 120 in the whole
  // head.
  start = from + static_cast<size_t>(match[0].rm_so);
  end = from + static_cast<size_t>(match[0].rm_eo);
  return true;
}

bool MatchStatusLine(const char* line, ZoText& statusCode, ZoText& reasonPhrase) {
  Patterns* p = Ready();
  if (p == nullptr || line == nullptr) return false;
  // "HTTP/1.1 404 Not Found" gives "404" as group 2 and "Not Found" as group 3; group 0 is the
  // whole line.
  boost::regmatch_t match[4];
  if (boost::regexecA(&p->status, line, 4, match, 0) != 0) return false;
  statusCode = "";
  reasonPhrase = "";
  regex::CopyRegExMatch(line, match[2], statusCode);
  regex::CopyRegExMatch(line, match[3], reasonPhrase);
  return true;
}

}  // namespace quorvel::http
