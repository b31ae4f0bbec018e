/*
 * Answers text look-ups by scanning two static tables from the first row and taking the first
 * match. NumberStringResources writes the ordinals into the string rows, and both
 * GetStringResource overloads compare against them, so numbering must come before any look-up by
 * group. A miss goes to the event log and yields cleared text or null.
 */
#include "resource/string_catalogue.h"

#include "resource/catalogue_tables.h"
#include "string/zo_text.h"
#include "system/event_log.h"

namespace quorvel {

namespace {

// Linear and first-match: the rows are few and the hot paths use the shared
// name tables instead.
const StringResource* FindRow(int32_t group, int ordinal) {
  for (int i = 0; i < g_StringResourceCount; ++i) {
    const StringResource& row = g_StringResources[i];
    if (row.group == group && row.ordinal == ordinal) return &row;
  }
  return nullptr;
}

}  // namespace

// Counting restarts at 1 whenever the group differs from the row before: groups 5, 5, 7, 5 get 1,
// 2, 1, 1. The rows of a group must therefore be adjacent, or FindRow never reaches the repeated
// ordinals of the later run.
int NumberStringResources() {
  int32_t previous = 0;
  int32_t ordinal = 0;
  for (int i = 0; i < g_StringResourceCount; ++i) {
    StringResource& row = g_StringResources[i];
    ordinal = row.group != previous ? 1 : ordinal + 1;
    row.ordinal = ordinal;
    previous = row.group;
  }
  return g_StringResourceCount;
}

void GetStringResource(short group, int ordinal, ZoText& out) {
  if (const StringResource* row = FindRow(group, ordinal)) {
    out = row->text;  // a null text clears
    return;
  }
  out.Clear();
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RESOURCE,
                    "Failed to get string resource (resID = %d, index = %d)", group, ordinal);
}

// Null alone does not prove a miss: a row kept only for its position also returns null, without a
// log entry.
const char* GetStringResource(unsigned group, int ordinal) {
  if (const StringResource* row = FindRow(static_cast<int32_t>(group), ordinal)) return row->text;
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RESOURCE,
                    "Failed to get string resource (resID = %d, index = %d)",
                    static_cast<int>(group), ordinal);
  return nullptr;
}

void GetTypedStringResource(unsigned type, short identifier, ZoText& out) {
  for (int i = 0; i < g_TypedStringResourceCount; ++i) {
    const TypedStringResource& row = g_TypedStringResources[i];
    if (row.type == type && row.identifier == identifier) {
      out = row.text;
      return;
    }
  }
  out.Clear();
  ReportSystemEvent(EVENT_ERROR, CATEGORY_RESOURCE,
                    "Failed to get string resource resType = %d, resID = %d",
                    static_cast<int>(type), identifier);
}

}  // namespace quorvel
