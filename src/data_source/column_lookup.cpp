// The position of a result column by its name, for the column tag.
#include <cstring>
#include <string>

#include "data_source/data_source.h"

namespace quorvel::data_source {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whether the occurrence [at, at + length) of the list stands alone: only
// blanks between it and the comma (or the list's edge) on either side.
bool StandsAlone(const std::string& list, size_t at, size_t length) {
  for (size_t i = at; i > 0 && list[i - 1] != ','; --i) {
    if (!IsBlank(list[i - 1])) return false;
  }
  for (size_t i = at + length; i < list.size() && list[i] != ','; ++i) {
    if (!IsBlank(list[i])) return false;
  }
  return true;
}

}  // namespace

size_t DataSource::GetColumnNumber(const char* owner, const char* table, const char* column) const {
  if (fColumnNames.empty() || column == nullptr) return 0;
  size_t position = 0;
  int matches = 0;
  for (size_t i = 0; i < fColumnNames.size() && matches < 2; ++i) {
    ZoText name(fColumnNames[i]);
    name.LowerCase();
    if (std::strcmp(name.GetTextEx(), column) == 0 && ++matches == 1) position = i + 1;
  }
  if (matches == 1) return position;

  // Several (or no) result columns of that name: the item of the select
  // list that names the column with its qualifiers decides.
  if (fLastSQL.GetUsableDataSize() == 0) return 0;
  ZoText lower(fLastSQL);
  lower.LowerCase();
  const std::string sql = lower.GetTextEx();
  const size_t select = sql.find("select ");
  if (select == std::string::npos) return 0;
  const size_t from = sql.find("from ", select + 7);
  if (from == std::string::npos) return 0;
  const std::string list = sql.substr(select + 7, from - select - 7);
  std::string wanted;
  if (owner != nullptr) wanted += std::string(owner) + ".";
  if (table != nullptr) wanted += std::string(table) + ".";
  wanted += column;
  if (wanted.empty()) return 0;
  for (size_t at = list.find(wanted); at != std::string::npos; at = list.find(wanted, at + 1)) {
    if (!StandsAlone(list, at, wanted.size())) continue;
    size_t commas = 0;
    for (size_t i = 0; i < at; ++i) commas += list[i] == ',' ? 1 : 0;
    return commas + 1;
  }
  return 0;
}

}  // namespace quorvel::data_source
