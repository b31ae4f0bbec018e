/*
 * Copies fixed runs of the text catalogue into arrays of owned ZoText objects, so that later reads
 * cost a range check and an index instead of a search. LoadStringResources fills the name tables
 * and the locale's month and afternoon texts, and the getters hand out pointers to those objects.
 * The pointers end with UnloadStringResources or another load, and nothing here locks, so neither
 * may overlap with readers.
 */
#include "resource/string_tables.h"

#include <array>
#include <ctime>
#include <memory>
#include <vector>

#include "resource/string_catalogue.h"
#include "string/zo_text.h"
#include "string/zo_text_local.h"

namespace quorvel {

namespace {

using MonthText = ZoTextLocal<31>;

// The size decides how many ordinals are fetched: 27 puts ordinals 1 to 27 at indexes 0 to 26. A
// size above the group's row count gives empty entries and a logged miss for each.
struct TableShape {
  short group;
  int size;
};

// In the order of NameTable.
constexpr TableShape kTableShapes[] = {
    {12900, 280}, {12800, 27}, {13000, 8}, {12901, 103}, {12902, 177}, {12903, 105},
    {12905, 6},   {12909, 2},  {12910, 2}, {12911, 4},   {12904, 1},
};
constexpr int kTableCount = sizeof(kTableShapes) / sizeof(kTableShapes[0]);

std::array<std::vector<std::unique_ptr<ZoText>>, kTableCount> g_nameTables;
std::array<std::unique_ptr<MonthText>, 12> g_monthAbbreviations;
std::array<std::unique_ptr<MonthText>, 12> g_monthNames;
std::unique_ptr<MonthText> g_afternoon;

std::unique_ptr<MonthText> LocaleText(const char* format, int month, int hour) {
  std::tm when{};
  when.tm_year = 70;
  when.tm_mon = month;
  when.tm_mday = 1;
  when.tm_hour = hour;
  char buffer[64];
  // strftime gives 0 both for an empty result and one that does not fit;
  // either way the text stays empty.
  size_t length = std::strftime(buffer, sizeof buffer, format, &when);
  buffer[length] = '\0';
  auto text = std::make_unique<MonthText>();
  *text = buffer;
  return text;
}

bool ValidTable(NameTable table) {
  int t = static_cast<int>(table);
  return t >= 0 && t < kTableCount;
}

}  // namespace

void LoadStringResources() {
  NumberStringResources();
  for (int t = 0; t < kTableCount; ++t) {
    std::vector<std::unique_ptr<ZoText>>& entries = g_nameTables[t];
    entries.clear();
    entries.resize(kTableShapes[t].size);
    for (int i = 0; i < kTableShapes[t].size; ++i) {
      entries[i] = std::make_unique<ZoText>();
      GetStringResource(kTableShapes[t].group, i + 1, *entries[i]);
    }
  }
  for (int m = 0; m < 12; ++m) {
    g_monthAbbreviations[m] = LocaleText("%b", m, 0);
    g_monthNames[m] = LocaleText("%B", m, 0);
  }
  // Hour 20 lies after noon, so %p gives the afternoon text; the month does not matter here.
  g_afternoon = LocaleText("%p", 0, 20);
}

void UnloadStringResources() {
  for (auto& entries : g_nameTables) {
    // The vectors keep their size and only the objects go, so a valid index then reads as null.
    for (auto& entry : entries) entry.reset();
  }
  for (auto& text : g_monthAbbreviations) text.reset();
  for (auto& text : g_monthNames) text.reset();
  g_afternoon.reset();
}

const ZoText* GetSharedName(NameTable table, int index) {
  if (!ValidTable(table)) return nullptr;
  const auto& entries = g_nameTables[static_cast<int>(table)];
  if (index < 0 || index >= static_cast<int>(entries.size())) return nullptr;
  return entries[index].get();
}

int GetSharedNameCount(NameTable table) {
  return ValidTable(table) ? kTableShapes[static_cast<int>(table)].size : 0;
}

const ZoText* GetMonthAbbreviation(int month) {
  return month >= 0 && month < 12 ? g_monthAbbreviations[month].get() : nullptr;
}

const ZoText* GetMonthName(int month) {
  return month >= 0 && month < 12 ? g_monthNames[month].get() : nullptr;
}

const ZoText* GetAfternoonIndicator() { return g_afternoon.get(); }

}  // namespace quorvel
