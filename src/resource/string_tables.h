// Name tables built once from the text catalogue at start-up, so that the hot
// paths (tag keywords, configuration names) need no catalogue search.
#pragma once

namespace quorvel {

class ZoText;

enum class NameTable {
  kTagKeywords,           // group 12900, 280 entries
  kRequestAttributes,     // group 12800, 27
  kErrorClasses,          // group 13000, 8 (entry = class number)
  kConfigNames,           // group 12901, 103 (mixed case)
  kAttributeNames,        // group 12902, 177
  kConfigKeys,            // group 12903, 105 (capitals; entry = key number)
  kDataSourceKeys,        // group 12905, 6
  kAppRegistryKeyKinds,   // group 12909, 2
  kSecurityEntryKinds,    // group 12910, 2
  kSecurityListModes,     // group 12911, 4
  kUserReferenceMarker,   // group 12904, 1
};

// Numbers the catalogue, then builds the name tables and the month and
// afternoon texts. Called once by the process entry before any thread starts.
void LoadStringResources();

// Deletes every table entry and the month and afternoon texts, leaving null
// entries. Called once at process exit, after all threads have stopped.
void UnloadStringResources();

// Entry index of a table (index i holds the catalogue row with ordinal i + 1);
// null before loading, after unloading, or for an index out of range.
const ZoText* GetSharedName(NameTable table, int index);

// Number of entries of a table.
int GetSharedNameCount(NameTable table);

// Month names of the run-time's locale for month 0 (January) to 11, and its
// afternoon indicator; null when not loaded or out of range.
const ZoText* GetMonthAbbreviation(int month);
const ZoText* GetMonthName(int month);
const ZoText* GetAfternoonIndicator();

}  // namespace quorvel
