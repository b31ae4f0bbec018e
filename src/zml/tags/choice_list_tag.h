#pragma once
// The choice-list tag: a drop-down or list box, or a table of radio
// buttons, written from array variables of labels, values and preselected
// entries.

#include <cstddef>

#include "zml/tags/tag_support.h"

namespace quorvel::variable {
class Array;
}

namespace quorvel::zml::tags {

QUORVEL_TAG_CLASS(ChoiceListTag);  // @CHOICELIST

// Walks the data cells of an array row by row: (1, 1), (1, 2), ..., (2, 1).
class ArrayIterator {
public:
  explicit ArrayIterator(const variable::Array* array);
  bool More() const { return row_ <= rows_; }
  // The current cell's text (empty past the end or without an array).
  void Current(ZoText& out) const;
  void Advance();

private:
  const variable::Array* array_;
  size_t rows_;
  size_t columns_;
  size_t row_ = 1;
  size_t column_ = 1;
};

void RegisterChoiceListTag(TagRegistry& registry);

}  // namespace quorvel::zml::tags
