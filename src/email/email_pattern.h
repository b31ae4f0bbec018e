#pragma once
// A compiled mail pattern: POSIX extended syntax, letter case ignored,
// searched anywhere in a text (not anchored). Boost.Regex's POSIX interface
// is kept out of this header so that glibc's <regex.h> cannot collide.
#include <cstddef>
#include <memory>

namespace quorvel::email {

// One match group as byte offsets into the searched text; so < 0 when the
// group took no part in the match.
struct PatternGroup {
  std::ptrdiff_t so = -1;
  std::ptrdiff_t eo = -1;
  bool Matched() const { return so >= 0 && eo >= so; }
  std::size_t Length() const { return Matched() ? static_cast<std::size_t>(eo - so) : 0; }
};

class EmailPattern {
 public:
  static constexpr int kMaxGroups = 4;

  EmailPattern();
  ~EmailPattern();
  EmailPattern(const EmailPattern&) = delete;
  EmailPattern& operator=(const EmailPattern&) = delete;

  // Replaces any earlier compilation; false when the pattern does not compile.
  bool Compile(const char* pattern);
  void Free();
  bool IsCompiled() const;

  // Searches text[0, length) (NUL bytes included); groups[0] is the whole
  // match, groups[1..] the sub-expressions, all relative to text. False when
  // nothing matches or the pattern is not compiled.
  bool Search(const char* text, std::size_t length, PatternGroup (&groups)[kMaxGroups]) const;
  bool Search(const char* text, std::size_t length) const;

 private:
  struct Compiled;
  std::unique_ptr<Compiled> compiled_;
};

}  // namespace quorvel::email
