// The heap store's records in the variable dump file: per key its text, the
// time of saving, its own time-out, the seconds it has left and its
// variables.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "string/ascii_compare.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/dump_stream.h"
#include "variable/heap_store_access.h"
#include "variable/key_record.h"
#include "variable/scalar.h"
#include "variable/variable_heap_store.h"

namespace quorvel::variable {

namespace {

constexpr char kEnd = '\n';
// Every cell of an array takes at least its length and a line feed.
constexpr uint64_t kSmallestCell = 2;
constexpr long long kMostRowsOrColumns = INT32_MAX;

// Keys that live only as long as a request, or that a trigger made, are
// not saved.
bool IsSaved(bool byReference, bool copied, const ZoText& key) {
  return !byReference && !copied && _strnicmp(key.GetTextEx(), "__", 2) != 0;
}

// A key the reader could not take back.
bool IsReadable(const ZoText& key) {
  return key.GetSize() <= kMaxUserReference && std::memchr(key.GetTextEx(), kEnd, key.GetSize()) == nullptr;
}

// The seconds a key has left of its effective time-out; 0 for a key that
// never expires or is due.
unsigned SecondsLeft(unsigned now, unsigned lastUse, int timeout) {
  const unsigned idle = (now - lastUse) / 1000;
  return timeout > 0 && idle < static_cast<unsigned>(timeout) ? static_cast<unsigned>(timeout) - idle : 0;
}

}  // namespace

unsigned VariableHeapStore::RestoredLastUse(unsigned nowTick, uint32_t wallNow, uint32_t savedAt, int timeout,
                                            uint32_t secondsLeft) {
  if (timeout <= 0) return nowTick;
  // A wall clock that went back since the save counts as no time passed.
  const auto passed = static_cast<int32_t>(wallNow - savedAt);
  const uint32_t since = passed > 0 ? static_cast<uint32_t>(passed) : 0;
  const auto limit = static_cast<uint64_t>(timeout);
  if (since <= secondsLeft) {
    const uint64_t left = secondsLeft - since;
    const uint64_t idleSeconds = left >= limit ? 0 : limit - left;
    return nowTick - static_cast<unsigned>(idleSeconds * 1000);
  }
  // Due: it goes at the next expiry pass.
  return nowTick - static_cast<unsigned>(limit * 1000) - 1;
}

bool VariableHeapStore::WriteDump(DumpStream& stream, DumpOmissions* omitted) {
  Access access(*this);
  const bool locked = access.Locked();
  HeldMutex lock(storeMutex_, locked);
  std::vector<KeyRecord*> waiting;
  DumpOmissions left;
  keys_.ForEach([&](const ZoText&, KeyRecord* record) {
    if (!IsSaved(record->byReference, record->copied, record->text)) return true;
    if (IsReadable(record->text))
      waiting.push_back(record);
    else
      ++left.unreadable;
    return true;
  });
  // The keys are locked before the count is written. One that another
  // thread holds is waited for a while, never for good: that thread may
  // itself wait for the store mutex held here.
  std::vector<KeyRecord*> saved;
  std::vector<KeyRecord*> held;
  struct Unlock {
    std::vector<KeyRecord*>& records;
    ~Unlock() {
      for (KeyRecord* record : records) record->mutex.UnLock();
    }
  } unlock{held};
  const unsigned start = GetTickCountEx();
  for (;;) {
    std::vector<KeyRecord*> busy;
    for (KeyRecord* record : waiting) {
      if (!locked) {
        saved.push_back(record);
      } else if (record->mutex.TryLock() == Mutex::Success) {
        saved.push_back(record);
        held.push_back(record);
      } else {
        busy.push_back(record);
      }
    }
    waiting.swap(busy);
    if (waiting.empty() || GetTickCountEx() - start >= kBusyKeyWaitMs) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  left.busy = waiting.size();
  if (omitted != nullptr) *omitted = left;
  if (!stream.WriteText(kDumpMagic, std::strlen(kDumpMagic)) ||
      !stream.WriteUnsigned(static_cast<unsigned>(saved.size())))
    return false;

  const unsigned now = GetTickCountEx();
  const auto savedAt = static_cast<uint32_t>(std::time(nullptr));
  const int storeTimeout = GetTimeout();
  for (KeyRecord* record : saved) {
    // A key on the store's time-out keeps the seconds left of that one, so
    // that it comes back with its remaining time too.
    const int timeout = record->timeout == -1 ? storeTimeout : record->timeout;
    if (!stream.WriteText(record->text.GetTextEx(), record->text.GetSize()) || !stream.WriteUnsigned(savedAt) ||
        !stream.WriteUnsigned(static_cast<unsigned>(record->timeout)) ||
        !stream.WriteUnsigned(SecondsLeft(now, record->lastUse.load(), timeout)) ||
        !stream.WriteUnsigned(static_cast<unsigned>(record->variables.GetCount())))
      return false;
    const bool written = record->variables.ForEach([&](const ZoText&, Variable* variable) {
      if ((variable->GetFlags() & kFlagTransient) != 0) return stream.WriteUnsigned(kKindNotSaved);
      return variable->WriteDump(stream);
    });
    if (!written) return false;
  }
  return !stream.HasFailed();
}

namespace {

// Reads the name that follows a variable's kind.
bool ReadName(DumpStream& stream, char (&name)[kMaxVariableName + 1]) {
  if (!stream.ReadLine(name, kEnd, kMaxVariableName)) return false;
  return name[0] != 0 || stream.Fail("a variable has no name");
}

}  // namespace

bool VariableHeapStore::ReadDump(DumpStream& stream) {
  ChangeNote note(*this);
  char magic[61];
  if (!stream.ReadLine(magic, kEnd, 60)) return false;
  if (std::strcmp(magic, kDumpMagic) != 0) return stream.Fail("the file does not begin as a variable dump");
  unsigned keyCount = 0;
  if (!stream.ReadUnsigned(&keyCount, kEnd)) return false;

  Access access(*this);
  HeldMutex lock(storeMutex_, access.Locked());
  const unsigned now = GetTickCountEx();
  const auto wallNow = static_cast<uint32_t>(std::time(nullptr));
  for (unsigned i = 0; i < keyCount; ++i) {
    char key[kMaxUserReference + 1];
    unsigned savedAt = 0;
    int timeout = -1;
    unsigned secondsLeft = 0;
    unsigned count = 0;
    if (!stream.ReadLine(key, kEnd, kMaxUserReference) || !stream.ReadUnsigned(&savedAt, kEnd) ||
        !stream.ReadSigned(&timeout, kEnd) || !stream.ReadUnsigned(&secondsLeft, kEnd) ||
        !stream.ReadUnsigned(&count, kEnd))
      return false;
    // Key texts are secrets of their users: the reasons name keys by number.
    const std::string which = "key " + std::to_string(i + 1);
    if (key[0] == 0) return stream.Fail(which + " is empty");
    KeyRecord* record = keys_.Find(key);
    if (record == nullptr) {
      record = CreateKeyLocked(key, false, true);
      if (record == nullptr) return stream.Fail(which + " cannot be created");
      record->timeout = timeout;
    }
    HeldMutex keyLock(record->mutex, access.Locked());
    for (unsigned j = 0; j < count; ++j) {
      unsigned kind = 0;
      if (!stream.ReadUnsigned(&kind, kEnd)) return false;
      if (kind == kKindNotSaved) continue;
      char name[kMaxVariableName + 1];
      Variable* variable = nullptr;
      if (kind == kKindText) {
        if (!ReadName(stream, name)) return false;
        variable = new (std::nothrow) Scalar(name, key, this);
      } else if (kind == kKindArray) {
        long long rows = 0;
        long long columns = 0;
        if (!ReadName(stream, name) || !stream.ReadInt64(&rows, kEnd) || !stream.ReadInt64(&columns, kEnd))
          return false;
        // Refused before the table is made: the rest of the file must be
        // able to hold every cell.
        if (rows < 0 || columns < 0 || rows > kMostRowsOrColumns || columns > kMostRowsOrColumns ||
            static_cast<uint64_t>(rows + 1) * static_cast<uint64_t>(columns + 1) * kSmallestCell >
                stream.GetReadableBound())
          return stream.Fail("an array of " + which + " has more cells than the file holds");
        variable = new (std::nothrow) Array(name, key, this, static_cast<size_t>(rows), static_cast<size_t>(columns));
      } else {
        return stream.Fail("a variable of " + which + " has the unknown kind " + std::to_string(kind));
      }
      if (variable == nullptr) return stream.Fail("no memory for a variable of " + which);
      if (!variable->ReadDump(stream)) {
        delete variable;
        return false;
      }
      AddVariable(*record, name, variable);
    }
    const int effective = record->timeout == -1 ? GetTimeout() : record->timeout;
    record->lastUse.store(RestoredLastUse(now, wallNow, savedAt, effective, secondsLeft));
  }
  return true;
}

}  // namespace quorvel::variable
