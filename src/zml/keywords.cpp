/*
 * Serves the engine's fixed tag and attribute texts from the string catalogue and matches names
 * against them without regard to case. Each group is read on its first use into a table indexed by
 * ordinal that then stays for the life of the process, so the catalogue must be able to answer by
 * that first call.
 */
#include "zml/keywords.h"

#include <cstring>
#include <vector>

#include "resource/string_catalogue.h"
#include "string/ascii_compare.h"

namespace quorvel::zml::keywords {

namespace {

// The texts of one catalogue group by ordinal, read once: the engine compares
// them on every tag.
class GroupTexts {
public:
  GroupTexts(unsigned group, int count)
      : texts_(static_cast<size_t>(count) + 1, ""), lengths_(static_cast<size_t>(count) + 1, 0) {
    // Ordinals start at 1, hence the extra slot 0; an entry the catalogue lacks keeps "" and
    // length 0, so Get never returns null.
    for (int i = 1; i <= count; ++i) {
      const char* text = GetStringResource(group, i);
      if (text == nullptr) continue;
      texts_[static_cast<size_t>(i)] = text;
      lengths_[static_cast<size_t>(i)] = std::strlen(text);
    }
  }
  const char* Get(int ordinal) const {
    if (ordinal < 1 || static_cast<size_t>(ordinal) >= texts_.size()) return "";
    return texts_[static_cast<size_t>(ordinal)];
  }
  size_t Length(int ordinal) const {
    if (ordinal < 1 || static_cast<size_t>(ordinal) >= texts_.size()) return 0;
    return lengths_[static_cast<size_t>(ordinal)];
  }

private:
  std::vector<const char*> texts_;
  std::vector<size_t> lengths_;
};

const GroupTexts& Keywords() {
  static const GroupTexts texts(kKeywordGroup, 280);
  return texts;
}

}  // namespace

const char* Text(int ordinal) { return Keywords().Get(ordinal); }

const char* AttributeName(int ordinal) {
  static const GroupTexts texts(kAttributeGroup, 40);
  return texts.Get(ordinal);
}

const char* ReferenceTagName() {
  static const GroupTexts texts(kReferenceGroup, 1);
  return texts.Get(1);
}

bool Is(const char* name, size_t n, int ordinal) {
  const GroupTexts& keywords = Keywords();
  // Comparing lengths first rejects prefixes and keeps the comparison within both texts; a missing
  // entry has length 0 and matches nothing, not even an empty name.
  return keywords.Length(ordinal) == n && n != 0 && _strnicmp(name, keywords.Get(ordinal), n) == 0;
}

int IfFamilyOrdinal(const char* name, size_t n) {
  // @IF is the shortest of the family, so shorter names skip the table.
  if (n < 3) return 0;
  static const int kOrdinals[] = {kIf,     kIfEqual,     kIfEmpty,        kIfNotEmpty,
                                  kElse,   kEndIfClose,  kEndIf,          kEndIfEqualClose,
                                  kElseIf, kElseIfEmpty, kElseIfNotEmpty, kElseIfEqual};
  for (int ordinal : kOrdinals) {
    if (Is(name, n, ordinal)) return ordinal;
  }
  return 0;
}

}  // namespace quorvel::zml::keywords
