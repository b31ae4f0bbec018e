#include "email/email_pattern.h"

#include <boost/cregex.hpp>

namespace quorvel::email {

struct EmailPattern::Compiled {
  boost::regex_tA regex{};
};

EmailPattern::EmailPattern() = default;

EmailPattern::~EmailPattern() { Free(); }

bool EmailPattern::Compile(const char* pattern) {
  Free();
  if (pattern == nullptr) return false;
  auto compiled = std::make_unique<Compiled>();
  // Extended syntax treats a backslash inside a bracket expression as an
  // ordinary character, which the header patterns rely on.
  if (boost::regcompA(&compiled->regex, pattern, boost::REG_EXTENDED | boost::REG_ICASE) != 0)
    return false;
  compiled_ = std::move(compiled);
  return true;
}

void EmailPattern::Free() {
  if (compiled_ == nullptr) return;
  boost::regfreeA(&compiled_->regex);
  compiled_.reset();
}

bool EmailPattern::IsCompiled() const { return compiled_ != nullptr; }

bool EmailPattern::Search(const char* text, std::size_t length,
                          PatternGroup (&groups)[kMaxGroups]) const {
  for (auto& g : groups) g = PatternGroup{};
  if (compiled_ == nullptr || text == nullptr) return false;
  boost::regmatch_t match[kMaxGroups];
  // The range form lets a text hold NUL bytes and need no terminator.
  match[0].rm_so = 0;
  match[0].rm_eo = static_cast<boost::regoff_t>(length);
  if (boost::regexecA(&compiled_->regex, text, kMaxGroups, match, boost::REG_STARTEND) != 0)
    return false;
  for (int i = 0; i < kMaxGroups; ++i) {
    groups[i].so = match[i].rm_so;
    groups[i].eo = match[i].rm_eo;
  }
  return true;
}

bool EmailPattern::Search(const char* text, std::size_t length) const {
  PatternGroup groups[kMaxGroups];
  return Search(text, length, groups);
}

}  // namespace quorvel::email
