// The data-source configuration table: "dsconfig.ini" (or the file named
// by dsConfigFile) read into the system array "dsConfig", one column per
// data source headed "<kind>.<name>", and written back when an
// administrator changes it.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <vector>

#include "config_file/config_file.h"
#include "data_source/data_source_service.h"
#include "request/request.h"
#include "resource/string_catalogue.h"
#include "system/event_log.h"

namespace quorvel::data_source {

namespace {

namespace fs = std::filesystem;

constexpr short kKeysGroup = 12905;  // TYPE, MAXCONNECTIONS, ..., GLOBALPOOL
// Counts the rows below the header. TYPE isn't among them because it becomes part of the header in
// row 0.
constexpr int kConfigRows = 5;

ZoText KeyName(int row) {
  ZoText key;
  // Table rows count from 0 and the strings of the group from 1, so row 0 reads the first string,
  // TYPE.
  GetStringResource(kKeysGroup, row + 1, key);
  return key;
}

bool StartsWithOneOf(const ZoText& value, const char* set) {
  // The test for the terminator is needed because strchr also finds the closing null of the set,
  // which would make an empty value match.
  const char first = value.GetTextEx()[0];
  return first != '\0' && std::strchr(set, first) != nullptr;
}

}  // namespace

// Turns a relative or absolute path into a full one and accepts it only below the configuration
// directory. With /etc/app as that directory, "sub/../ds.ini" gives /etc/app/ds.ini, while
// "../ds.ini" is refused. On failure the result stays empty.
bool DataSourceService::ResolveDSConfigPath(const ZoText& path, ZoText& resolved) {
  resolved.Clear();
  char directory[4096] = {};
  if (path.GetUsableDataSize() == 0 ||
      !config_file::ConfigFile::getPlatformConfigPath(directory, static_cast<int>(sizeof directory)) ||
      directory[0] == '\0')
    return false;
  std::error_code error;
  // The directory is made canonical too; if it were reached through a symbolic link, its parts
  // would otherwise not match those of the resolved file.
  const fs::path base = fs::weakly_canonical(fs::path(directory), error);
  if (error) return false;
  fs::path wanted(path.GetTextEx());
  if (wanted.is_relative()) wanted = base / wanted;
  // Dot segments and symbolic links resolved: the file must stay below the
  // configuration directory.
  const fs::path full = fs::weakly_canonical(wanted, error);
  if (error) return false;
  auto baseEnd = base.end();
  // For "/etc/app/" the last element is empty and would never equal the file's next element, so it
  // is left out of the comparison.
  if (!base.empty() && base.filename().empty()) --baseEnd;  // a trailing separator
  // Compares whole path elements, not characters, so /etc/app2/ds.ini isn't taken to be below
  // /etc/app. If the full path ends together with the base, it names the directory itself and is
  // refused.
  const auto diverge = std::mismatch(base.begin(), baseEnd, full.begin(), full.end());
  if (diverge.first != baseEnd || diverge.second == full.end()) return false;
  resolved = full.string().c_str();
  return true;
}

// Resolving, parsing and finding the stanza all happen before the lock is taken and the table
// touched, so a failure in any of them leaves the current table and path in force.
bool DataSourceService::ReadDSConfig(const ZoText& path, const char* stanzaName) {
  ZoText resolved;
  if (!ResolveDSConfigPath(path, resolved)) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                      "Could not read dsConfig from file %s (the file must be inside the configuration directory)",
                      path.GetTextEx());
    return false;
  }
  config_file::ConfigFile file(resolved.GetTextEx(), stanzaName);
  if (!file.parseConfigFile()) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Could not read dsConfig from file %s", resolved.GetTextEx());
    return false;
  }
  if (!file.findStanza(stanzaName)) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Could not read Data Sources from file %s",
                      resolved.GetTextEx());
    return false;
  }
  std::lock_guard<std::recursive_mutex> lock(fLock);
  fDSConfigPath = resolved;
  const size_t count = file.getNumberOfStanzas();
  // Reduced to nothing first, so that the new table starts without the cells of the earlier one.
  fDSConfig.SetDimensions(0, 0);
  fDSConfig.SetDimensions(kConfigRows, count);
  for (size_t i = 0; i < count; ++i) {
    ZoText name;
    file.getStanzaInformationIndex(i, name);
    const config_file::ConfigFile::StanzaPtr stanza = file.getStanzaAtIndex(i);
    if (stanza == nullptr) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME,
                        "Incorrect format for %s.  Configuration variable dsConfig could not be loaded.",
                        fDSConfigPath.GetTextEx());
      return false;
    }
    for (int row = kConfigType; row <= kConfigGlobalPool; ++row) {
      ZoText value;
      stanza->getValue(KeyName(row).GetTextEx(), value);
      // TYPE and the stanza name form the header: "ODBC" and "sales" give "ODBC.sales", the text
      // LookupConfigValue searches for. Missing numbers and flags become "0", but the outer-join
      // and column-alias cells stay empty, which lets a lookup tell "not set" from an explicit no.
      if (row == kConfigType) {
        value += ".";
        value += name;
      } else if (value.GetUsableDataSize() == 0 &&
                 (row == kConfigMaxConnections || row == kConfigSingleThreaded || row == kConfigGlobalPool)) {
        value = "0";
      }
      fDSConfig.SetCell(static_cast<size_t>(row), i + 1, value);
    }
  }
  return true;
}

// An empty path means the file last read or written; a given path that resolves becomes the
// remembered one, even if the write then fails. The lock is held throughout, so the table can't
// change halfway through the file.
bool DataSourceService::WriteDSConfig(Request* request, const ZoText& path) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  ZoText target = path.GetUsableDataSize() > 0 ? path : fDSConfigPath;
  ZoText resolved;
  bool written = false;
  if (ResolveDSConfigPath(target, resolved)) {
    fDSConfigPath = resolved;
    target = resolved;
    config_file::ConfigFile file(resolved.GetTextEx(), "Data Sources");
    file.createDirectoryStanza();
    // Every column is written, whatever its kind ("jdbc." columns too): the
    // part of the header before the first "." is its TYPE, the rest its
    // name.
    for (size_t column = 1; column <= fDSConfig.GetColumns(); ++column) {
      ZoText header;
      fDSConfig.GetCellText(0, column, header);
      // Only the first dot splits: "jdbc.sales.eu" has it at 4, giving kind "jdbc" and name
      // "sales.eu". A header without a dot, or with nothing after it, names no data source and is
      // skipped.
      const size_t dot = header.Pos(".");
      if (dot == ZoData::npos || dot + 1 >= header.GetUsableDataSize()) continue;
      ZoText kind(header);
      kind.Truncate(0, dot);
      const ZoText name(header.GetTextEx() + dot + 1);
      auto stanza = std::make_shared<config_file::ConfigFile::Stanza>(name.GetTextEx());
      stanza->addValue(KeyName(kConfigType).GetTextEx(), kind.GetTextEx());
      for (int row = kConfigMaxConnections; row <= kConfigGlobalPool; ++row) {
        ZoText value;
        fDSConfig.GetCellText(static_cast<size_t>(row), column, value);
        stanza->addValue(KeyName(row).GetTextEx(), value.GetTextEx());
      }
      file.addStanza(stanza, true);
    }
    // The configuration writer replaces the file atomically.
    written = file.writeFile(false);
  }
  // By now the target is the full path if it could be resolved, and otherwise the path as it was
  // given, so the warning shows which of the two was tried.
  if (!written) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_RUNTIME, "Could not write dsConfig to file %s.  Check value of dsConfigFile.",
                      target.GetTextEx());
    if (request != nullptr && request->GetDebugLevel() > 0) {
      ZoText line("[WARNING] Could not write dsConfig to file ");
      line += target;
      line += ".  Check value of dsConfigFile.";
      request->WriteDebugLog(line, 1, false);
    }
  }
  return written;
}

// Changes the table in memory only; WriteDSConfig puts it in the file. Row 0 is refused because
// its headers are the keys by which columns are found. The subscript is parsed under the lock,
// since it is resolved against the table itself.
bool DataSourceService::SetDSConfigCell(const ZoText& name, const ZoText& value) {
  ZoText variable, subscript;
  variable::SplitSubscript(name, variable, subscript);
  std::lock_guard<std::recursive_mutex> lock(fLock);
  int row = 0, column = 0;
  if (subscript.GetUsableDataSize() == 0 || !variable::ParseCellSubscript(subscript, &fDSConfig, &row, &column) ||
      row <= 0 || column <= 0)
    return false;
  return fDSConfig.SetCell(static_cast<size_t>(row), static_cast<size_t>(column), value) == variable::Array::kCellDone;
}

// Filled under the lock, so the caller gets a table from one moment and not one half replaced by
// ReadDSConfig.
variable::Array& DataSourceService::CopyDSConfig(variable::Array& target) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  target.Assign(fDSConfig, true);
  return target;
}

void DataSourceService::GetDSConfigPath(ZoText& out) {
  std::lock_guard<std::recursive_mutex> lock(fLock);
  out = fDSConfigPath;
}

// Returns true only for a cell that isn't empty. A cell of "0" gives true and number 0, a missing
// column gives false and number 0, so the number alone doesn't show whether the setting exists.
bool DataSourceService::LookupConfigValue(TypeCode code, const ZoText& name, int row, ZoText& value, bool parse,
                                          unsigned* number) {
  value.Clear();
  if (number != nullptr) *number = 0;
  if (name.GetUsableDataSize() == 0) return false;
  bool found = false;
  {
    std::lock_guard<std::recursive_mutex> lock(fLock);
    // Most servers configure no data source: no header to build then.
    if (fDSConfig.GetColumns() == 0) return false;
    ZoText header = KindText(code);
    header += ".";
    header += name;
    // Columns count from 1, so a result of 0 or less means that no column has this header.
    const int column = fDSConfig.FindColumn(header.GetTextEx());
    if (column > 0) {
      fDSConfig.GetCellText(static_cast<size_t>(row), static_cast<size_t>(column), value);
      found = value.GetUsableDataSize() > 0;
    }
  }
  // The value is the caller's own copy by now, so the lock isn't needed for parsing.
  if (parse && number != nullptr && value.GetUsableDataSize() > 0)
    *number = static_cast<unsigned>(value.GetTextAsULong());
  return found;
}

// Gives three answers: 1 for yes, 2 for no, 0 for not set or not understood. Only the first
// character counts, so "true" gives 1, "No" gives 2 and "on" gives 0.
int DataSourceService::ReadOuterJoinsSetting(DataSource* connection) {
  ZoText value;
  if (connection == nullptr ||
      !LookupConfigValue(connection->GetTypeCode(), connection->GetName(), kConfigSQL92OuterJoins, value, false,
                         nullptr))
    return 0;
  if (StartsWithOneOf(value, "1TtYy")) return 1;
  if (StartsWithOneOf(value, "0FfNn")) return 2;
  return 0;
}

// Unlike the outer-join setting this has two answers: a missing or unknown value counts as no.
bool DataSourceService::ReadColumnAliasesSetting(DataSource* connection) {
  ZoText value;
  return connection != nullptr &&
         LookupConfigValue(connection->GetTypeCode(), connection->GetName(), kConfigColumnAliases, value, false,
                           nullptr) &&
         StartsWithOneOf(value, "1TtYy");
}

// The table holds the opposite setting, single-threaded, so the answer is turned round: "1" there
// gives false here, and a missing entry gives true. Oracle connections are answered before the
// lookup, so the table can't change their result.
bool DataSourceService::ReadThreadSafeSetting(DataSource* connection) {
  if (connection == nullptr) return true;
  if (connection->IsOracle()) return false;
  ZoText value;
  return !(LookupConfigValue(connection->GetTypeCode(), connection->GetName(), kConfigSingleThreaded, value, false,
                             nullptr) &&
           StartsWithOneOf(value, "1TtYy"));
}

}  // namespace quorvel::data_source
