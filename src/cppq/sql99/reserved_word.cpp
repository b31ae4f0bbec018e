#include "cppq/sql99/reserved_word.h"

#include "cppq/sql99/visitor.h"

namespace quorvel::cppq::sql99 {

// Defined in list order in this one file, so they are created in that order
// during start-up and destroyed in reverse at exit.
#define QUORVEL_CPPQ_DEFINE_WORD(name, word) const ReservedWord ReservedWord::name(word);
QUORVEL_CPPQ_RESERVED_WORDS(QUORVEL_CPPQ_DEFINE_WORD)
#undef QUORVEL_CPPQ_DEFINE_WORD

const std::vector<const ReservedWord*>& ReservedWord::All() {
#define QUORVEL_CPPQ_ADDRESS_OF_WORD(name, word) &ReservedWord::name,
  static const std::vector<const ReservedWord*> all{QUORVEL_CPPQ_RESERVED_WORDS(QUORVEL_CPPQ_ADDRESS_OF_WORD)};
#undef QUORVEL_CPPQ_ADDRESS_OF_WORD
  return all;
}

void ReservedWord::Accept(Visitor& visitor) const {
  if (visitor.Enter(*this)) visitor.Leave(*this);
}

}  // namespace quorvel::cppq::sql99
