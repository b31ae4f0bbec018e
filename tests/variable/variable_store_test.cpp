/*
 * Unit tests that drive the heap variable store through its public calls: storing and reading
 * text, arrays, single cells and documents, then creating, copying, expiring and deleting the keys
 * that hold them. Most tests share one fixture, a fresh store whose key callbacks write to a
 * counter, so a test can check which keys came and went and in what order. Look-ups go by key and
 * name, and a variable handed out carries a reference that the test gives back with
 * ReleaseVariable. Results are mostly status codes, so refusals are checked as closely as
 * successes.
 */
#include "variable/variable_heap_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_native.h"
#include "system/tick_clock.h"
#include "variable/array.h"
#include "variable/array_cells_view.h"
#include "variable/instance_variable.h"
#include "variable/scalar.h"

namespace quorvel::variable {
namespace {

// The cast is unchecked, so pass only a variable of text kind; tests that may meet an array check
// GetType first. The text is copied by size, not up to a zero byte.
std::string Text(const Variable* variable) {
  ZoText out;
  static_cast<const Scalar*>(variable)->GetValue(out);
  return std::string(out.GetTextEx(), out.GetUsableDataSize());
}

// Keys are kept in the order the callbacks ran, because the expiry and bound tests compare the
// whole removed list.
struct Counter {
  std::vector<std::string> created;
  std::vector<std::string> removed;
};

void OnNew(void* data, const char* key, VariableStore*) {
  static_cast<Counter*>(data)->created.emplace_back(key);
}
// The tests expect a key to be gone after this has returned false for it.
bool OnRemoved(void* data, const char* key, VariableStore*) {
  static_cast<Counter*>(data)->removed.emplace_back(key);
  return false;
}

class StoreTest : public ::testing::Test {
protected:
  // The -1 is the store's default idle timeout, and keys without a timeout of their own fall back
  // on it.
  StoreTest() : store(-1) {
    store.SetNewKeyCallback(&OnNew, &counter);
    store.SetKeyRemovedCallback(&OnRemoved, &counter);
  }
  // The value must be a zero-terminated string, since its length comes from strlen. When out is
  // given, the caller receives a reference to release.
  int StoreText(const char* name, const char* key, const char* value, Variable** out = nullptr) {
    return store.StoreText(out, name, key, value, std::strlen(value), nullptr, nullptr);
  }
  // Declared before the store and so destroyed after it, which keeps the pointer given to both
  // callbacks valid for the store's whole life.
  Counter counter;
  VariableHeapStore store;
};

TEST_F(StoreTest, NamesNeverAddedAreAbsentWithoutALook) {
  // Only a false answer is conclusive here: it means no such name was ever added. A true answer
  // still needs a real look-up.
  EXPECT_FALSE(store.MayHoldName("rows"));
  EXPECT_EQ(store.GetVariableInfo("rows", "USR@ab", nullptr, nullptr), kStoreAbsent);
  ASSERT_TRUE(store.CreateArray(nullptr, "Rows", "USR@ab", 2, 2));
  // Under any key, in any letter case, with or without a subscript.
  for (const char* name : {"rows", "ROWS", "rows[1,2]", "Rows[2]"}) EXPECT_TRUE(store.MayHoldName(name)) << name;
  EXPECT_TRUE(store.HasVariable("rows", "USR@ab"));
  EXPECT_FALSE(store.HasVariable("rows", "USR@cd"));
  // A removed variable leaves its name noted; the look-up then answers.
  EXPECT_TRUE(store.RemoveVariable("rows", "USR@ab"));
  EXPECT_TRUE(store.MayHoldName("rows"));
  EXPECT_FALSE(store.HasVariable("rows", "USR@ab"));
  // Copies of a key note their names too.
  ASSERT_EQ(StoreText("copied", "USR@ab", "1"), kStoreDone);
  ASSERT_TRUE(store.CopyKey("USR@ab", "USR@ef"));
  Variable* read = nullptr;
  ASSERT_EQ(store.Lookup("COPIED", "USR@ef", &read), kStoreDone);
  EXPECT_EQ(Text(read), "1");
  ReleaseVariable(read);
}

TEST_F(StoreTest, KeysAndNamesIgnoreCaseAndNewKeysRunTheCallbackOnce) {
  EXPECT_EQ(StoreText("X", "USR@ab", "1"), kStoreDone);
  EXPECT_EQ(StoreText("x", "usr@AB", "2"), kStoreDone);
  // Both stores hit the same key and name despite the letter case, so the second replaced the
  // value and added nothing.
  EXPECT_EQ(store.CountKeys(), 1);
  EXPECT_EQ(store.CountVariables("USR@AB"), 1);
  ASSERT_EQ(counter.created.size(), 1u);
  Variable* read = nullptr;
  ASSERT_EQ(store.Lookup("X", "USR@ab", &read), kStoreDone);
  EXPECT_EQ(Text(read), "2");
  EXPECT_NE(read->GetOwner(), nullptr);
  ReleaseVariable(read);
  EXPECT_EQ(store.Lookup("y", "USR@ab", &read), kStoreAbsent);
  EXPECT_EQ(store.Lookup("x", "nokey", &read), kStoreAbsent);
  // An empty key is refused on its own status, distinct from the wrong-value status that a null
  // variable gets below.
  EXPECT_EQ(StoreText("x", "", "1"), kStoreNoKey);
  EXPECT_EQ(store.StoreVariable(nullptr, "x", "k", nullptr, nullptr), kStoreWrongValue);
}

TEST_F(StoreTest, ReadersGetCopiesExceptUnderByReferenceKeys) {
  StoreText("v", "plain", "a");
  Variable* copy = nullptr;
  store.Lookup("v", "plain", &copy);
  // Writes to the reader's object directly, not through the store, so the stored "a" must survive.
  static_cast<Scalar*>(copy)->SetValue("changed", 7);
  ReleaseVariable(copy);
  store.Lookup("v", "plain", &copy);
  EXPECT_EQ(Text(copy), "a");
  ReleaseVariable(copy);

  // The second argument makes this a by-reference key, whose readers share the stored object.
  ASSERT_TRUE(store.CreateKey("__req", true));
  StoreText("v", "__req", "a");
  Variable* first = nullptr;
  Variable* second = nullptr;
  store.Lookup("v", "__req", &first);
  store.Lookup("v", "__req", &second);
  EXPECT_EQ(first, second);
  EXPECT_NE(first->GetFlags() & kFlagByReference, 0u);
  // One reference belongs to the store and one to each of the two look-ups.
  EXPECT_EQ(first->GetRefCount(), 3);
  ReleaseVariable(first);
  ReleaseVariable(second);
}

// ReadText must give the same text and flags as a Lookup followed by reading the copy. The table
// runs both paths and compares them, so a change to one path has to be matched in the other.
TEST_F(StoreTest, TextReadsAnswerAsReaderCopiesDo) {
  const uint32_t flags = 0x40;
  ASSERT_EQ(store.StoreText(nullptr, "v", "plain", "a", 1, &flags, nullptr), kStoreDone);
  ASSERT_TRUE(store.CreateKey("__req", true));
  StoreText("v", "__req", "b");
  ASSERT_TRUE(store.CreateArray(nullptr, "rows", "plain", 2, 1));
  Variable* rows = nullptr;
  ASSERT_EQ(store.Lookup("rows", "plain", &rows), kStoreDone);
  // The array came from a look-up, yet the write has to land in the stored one: the read of
  // "ROWS[1,1]" at the end expects "cell".
  store.SetCell(*static_cast<Array*>(rows), 1, 1, "cell", 4);
  ReleaseVariable(rows);
  struct Case {
    const char* name;
    const char* key;
    int status;
  };
  // The array has two rows and one column. Row 0 is readable besides rows 1 and 2, while row 3, a
  // single subscript or one that is not a number gives kStoreNotText. A subscript on a plain text
  // variable is ignored, so "v[1]" reads v.
  const Case cases[] = {
      {"v", "plain", kStoreDone},     {"V", "PLAIN", kStoreDone},
      {"v", "__req", kStoreDone},     {"rows", "plain", kStoreNotText},
      {"rows[1,1]", "plain", kStoreDone}, {"rows[0,1]", "plain", kStoreDone},
      {"rows[2,1]", "plain", kStoreDone}, {"rows[3,1]", "plain", kStoreNotText},
      {"rows[1]", "plain", kStoreNotText}, {"rows[x,y]", "plain", kStoreNotText},
      {"v[1]", "plain", kStoreDone},  {"v[1]", "__req", kStoreDone},
      {"w", "plain", kStoreAbsent},   {"v", "nokey", kStoreAbsent},
      {"never", "plain", kStoreAbsent},
      // Brackets that enclose no subscript leave the whole name.
      {"v[", "plain", kStoreAbsent},   {"v]x[", "plain", kStoreAbsent},
      {"[1]", "plain", kStoreAbsent},  {"v[1]]", "plain", kStoreDone},
  };
  for (const Case& c : cases) {
    // Seeded so that a failing read can be seen to leave the output alone.
    ZoText out("untouched");
    uint32_t read = 0;
    EXPECT_EQ(store.ReadText(c.name, c.key, out, &read), c.status) << c.name << " " << c.key;
    if (c.status != kStoreDone) {
      EXPECT_STREQ(out.GetTextEx(), "untouched") << c.name;
      continue;
    }
    Variable* copy = nullptr;
    ASSERT_EQ(store.Lookup(c.name, c.key, &copy), kStoreDone);
    EXPECT_EQ(out.GetTextEx(), Text(copy)) << c.name << " " << c.key;
    EXPECT_EQ(read, copy->GetFlags()) << c.name << " " << c.key;
    ReleaseVariable(copy);
  }
  ZoText cell;
  EXPECT_EQ(store.ReadText("ROWS[1,1]", "plain", cell, nullptr), kStoreDone);
  EXPECT_STREQ(cell.GetTextEx(), "cell");
}

TEST_F(StoreTest, FixedKindRefusesAnotherKind) {
  Array array("a", "k", nullptr, 1, 1);
  ASSERT_EQ(store.StoreVariable(nullptr, "a", "k", &array, nullptr), kStoreDone);
  Scalar scalar("a", "k", nullptr, "t", 1);
  // Without the fixed-kind flag a store may change the kind, here from array to text.
  EXPECT_EQ(store.StoreVariable(nullptr, "a", "k", &scalar, nullptr), kStoreDone);
  int kind = 0;
  store.GetVariableInfo("a", "k", nullptr, &kind);
  EXPECT_EQ(kind, kKindText);

  const uint32_t fixed = kFlagFixedKind;
  ASSERT_EQ(store.StoreVariable(nullptr, "b", "k", &array, &fixed), kStoreDone);
  // No flags are passed this time; the refusal comes from the flag kept on the stored variable,
  // which stays an array.
  EXPECT_EQ(store.StoreVariable(nullptr, "b", "k", &scalar, nullptr), kStoreFixedKind);
  store.GetVariableInfo("b", "k", nullptr, &kind);
  EXPECT_EQ(kind, kKindArray);
}

TEST_F(StoreTest, SubscriptedStoresAndReads) {
  Scalar cell("ignored", "k", nullptr, "v", 1);
  ASSERT_EQ(store.StoreVariable(nullptr, "name[2,3]", "k", &cell, nullptr), kStoreDone);
  int kind = 0;
  ASSERT_EQ(store.GetVariableInfo("name", "k", nullptr, &kind), kStoreDone);
  EXPECT_EQ(kind, kKindText);  // no array there: a text variable of the bare name

  Array table("t", "k", nullptr, 3, 2);
  // Row 0 holds the column names, which is what lets "t[*,price]" below select column 2. It is not
  // counted by GetRows.
  table.SetCell(0, 2, "price");
  table.SetCell(1, 2, "12");
  table.SetCell(2, 2, "13");
  ASSERT_EQ(store.StoreVariable(nullptr, "t", "k", &table, nullptr), kStoreDone);
  Variable* read = nullptr;
  ASSERT_EQ(store.Lookup("t[1,2]", "k", &read), kStoreDone);
  EXPECT_EQ(read->GetType(), kKindText);
  // A cell read on its own is a text variable that carries the subscript in its name.
  EXPECT_STREQ(read->Name().GetTextEx(), "t[1,2]");
  EXPECT_EQ(Text(read), "12");
  ReleaseVariable(read);
  ASSERT_EQ(store.Lookup("t[*,price]", "k", &read), kStoreDone);
  ASSERT_EQ(read->GetType(), kKindArray);
  EXPECT_EQ(static_cast<Array*>(read)->GetColumns(), 1u);
  EXPECT_EQ(static_cast<Array*>(read)->GetRows(), 3u);
  ReleaseVariable(read);
  // Row 9 is beyond the three rows. Lookup reports a bad subscript here, where ReadText answers
  // kStoreNotText for such a cell.
  EXPECT_EQ(store.Lookup("t[9,1]", "k", &read), kStoreBadSubscript);

  EXPECT_EQ(store.StoreVariable(nullptr, "t[2,1]", "k", &cell, nullptr), kStoreDone);
  ZoText out;
  EXPECT_EQ(store.GetCellText("t", "k", 2, 1, out), kStoreDone);
  EXPECT_STREQ(out.GetTextEx(), "v");
  EXPECT_EQ(store.GetCellText("t", "k", 9, 1, out), kStoreBadSubscript);
  // The variable "name" exists but is text, so both reading and writing a cell of it give
  // kStoreCannotStore.
  EXPECT_EQ(store.GetCellText("name", "k", 1, 1, out), kStoreCannotStore);
  EXPECT_EQ(store.StoreVariable(nullptr, "name[1,1]", "k", &cell, nullptr), kStoreCannotStore);
  EXPECT_EQ(store.StoreVariable(nullptr, "t[9,1]", "k", &cell, nullptr), kStoreBadSubscript);
  // A text value cannot fill a range; "[*,*]" names the whole array, so the value is of the wrong
  // kind.
  EXPECT_EQ(store.StoreVariable(nullptr, "t[*,*]", "k", &cell, nullptr), kStoreWrongValue);

  // A whole row takes an array of one row with as many columns as the target. The table has two,
  // so five are refused and the two-column row below is accepted.
  Array wrongRow("r", "k", nullptr, 1, 5);
  EXPECT_EQ(store.StoreVariable(nullptr, "t[1,*]", "k", &wrongRow, nullptr), kStoreDimensions);
  Array row("r", "k", nullptr, 1, 2);
  row.SetCell(1, 1, "r1");
  EXPECT_EQ(store.StoreVariable(nullptr, "t[3,*]", "k", &row, nullptr), kStoreDone);
  EXPECT_EQ(store.GetCellText("t", "k", 3, 1, out), kStoreDone);
  EXPECT_STREQ(out.GetTextEx(), "r1");
}

TEST_F(StoreTest, KeyTimeoutsAndExpiry) {
  StoreText("v", "never", "1");
  // A timeout of 0 exempts the key from idle expiry, though not from the forced pass at the end.
  EXPECT_TRUE(store.SetKeyTimeout("never", 0));
  StoreText("v", "old", "1");
  EXPECT_TRUE(store.SetKeyTimeout("old", 1));
  StoreText("v", "default", "1");
  EXPECT_EQ(store.GetKeyTimeout("default"), -1);
  EXPECT_EQ(store.GetKeyTimeout(""), -1);
  EXPECT_FALSE(store.SetKeyTimeout("", 5));
  // Wait past one second of idleness without touching "old".
  const unsigned start = GetTickCountEx();
  // Spins for 1100 milliseconds, leaving 100 to spare over the one-second timeout of "old".
  while (GetTickCountEx() - start < 1100) {
  }
  store.ExpireKeys(false);
  EXPECT_FALSE(store.HasKey("old"));
  EXPECT_TRUE(store.HasKey("never"));
  EXPECT_TRUE(store.HasKey("default"));  // -1 in a store of -1 never expires
  EXPECT_EQ(counter.removed, std::vector<std::string>{"old"});
  // With true the timeouts are disregarded and the remaining keys go as well, even "never".
  store.ExpireKeys(true);
  EXPECT_EQ(store.CountKeys(), 0);
}

// Keys of the bounded prefix beyond the bound: the longest idle go first,
// down to a sixteenth below the bound; other keys neither count nor go.
TEST_F(StoreTest, BoundedKeysLoseTheLongestIdleFirst) {
  // Each key its own millisecond of last use.
  const auto nextTick = [] {
    const unsigned start = GetTickCountEx();
    while (GetTickCountEx() == start) {
    }
  };
  const auto user = [](int i) { return "USR@" + std::to_string(100 + i); };
  // The prefix is given in lower case while the keys use upper case, so it has to match regardless
  // of case.
  store.LimitKeys("usr@", 16);
  store.CreateKey("__r", true);
  StoreText("v", "CUS@other", "1");
  for (int i = 0; i < 16; ++i) {
    StoreText("v", user(i).c_str(), "1");
    nextTick();
  }
  // Sixteen bounded keys plus "__r" and "CUS@other", which lie outside the prefix; the bound is
  // reached but not passed.
  EXPECT_EQ(store.CountKeys(), 18);
  EXPECT_TRUE(counter.removed.empty());
  // The first user comes back; the next two are now the longest idle.
  store.TouchKey(user(0).c_str());
  nextTick();
  // The seventeenth bounded key passes the bound. A sixteenth of 16 is 1, so the count drops from
  // 17 to 15, which takes two keys.
  StoreText("v", user(16).c_str(), "1");
  EXPECT_EQ(counter.removed, (std::vector<std::string>{user(1), user(2)}) );
  EXPECT_EQ(store.TakeLimitedRemovals(), 2u);
  // Taking the count also resets it, so a second call finds nothing.
  EXPECT_EQ(store.TakeLimitedRemovals(), 0u);
  // Keys removed otherwise leave room: 15 - 1 + 2 stays within 16.
  counter.removed.clear();
  EXPECT_TRUE(store.DeleteKey(user(3).c_str(), true));
  store.CreateKey(user(17).c_str(), false);
  nextTick();
  store.CreateKey(user(18).c_str(), false);
  EXPECT_EQ(counter.removed, std::vector<std::string>{user(3)});
  // Again 17 keys against 16, so two go. User 3 was deleted by hand and user 0 was touched later,
  // which leaves users 4 and 5 as the longest idle.
  store.CreateKey(user(19).c_str(), false);
  EXPECT_EQ(counter.removed, (std::vector<std::string>{user(3), user(4), user(5)}));
  for (const char* key : {"__r", "CUS@other"}) EXPECT_TRUE(store.HasKey(key)) << key;
  EXPECT_TRUE(store.HasKey(user(0).c_str()));
  // Without a bound nothing goes.
  store.LimitKeys("USR@", 0);
  for (int i = 20; i < 40; ++i) store.CreateKey(user(i).c_str(), false);
  EXPECT_EQ(counter.removed.size(), 3u);
}

TEST_F(StoreTest, ByReferenceKeysSurviveOrdinaryRemoval) {
  store.CreateKey("__r", true);
  StoreText("v", "__r", "1");
  EXPECT_FALSE(store.CreateKey("__r", false));
  // DeleteKey reports true for a by-reference key although the key stays; only DeleteKeyNow takes
  // it away.
  EXPECT_TRUE(store.DeleteKey("__r", true));
  EXPECT_TRUE(store.HasKey("__r"));
  store.ExpireKeys(true);
  EXPECT_TRUE(store.HasKey("__r"));
  EXPECT_TRUE(store.DeleteKeyNow("__r"));
  EXPECT_FALSE(store.HasKey("__r"));
  EXPECT_FALSE(store.DeleteKeyNow("__r"));
  // A key that does not exist counts as copied, so true is no proof that the key is there.
  EXPECT_TRUE(store.IsCopiedKey("absent"));
}

TEST_F(StoreTest, CopyKeySharesVariables) {
  StoreText("a", "USR@one", "1");
  StoreText("b", "USR@one", "2");
  ASSERT_TRUE(store.CopyKey("USR@one", "USR@two"));
  // CopyKey does not merge: an existing target is refused, as is an absent source.
  EXPECT_FALSE(store.CopyKey("USR@one", "USR@two"));
  EXPECT_FALSE(store.CopyKey("absent", "USR@three"));
  EXPECT_TRUE(store.IsCopiedKey("USR@two"));
  EXPECT_FALSE(store.IsCopiedKey("USR@one"));
  EXPECT_EQ(counter.created.size(), 1u);  // the copy runs no new-key callback
  Variable* read = nullptr;
  ASSERT_EQ(store.Lookup("b", "USR@two", &read), kStoreDone);
  EXPECT_EQ(Text(read), "2");
  ReleaseVariable(read);
  // The copy must hold its variables independently of the source key, so deleting the source
  // leaves both readable under "USR@two".
  EXPECT_TRUE(store.DeleteKey("USR@one", true));
  ASSERT_EQ(store.Lookup("a", "USR@two", &read), kStoreDone);
  ReleaseVariable(read);
  EXPECT_EQ(store.CountAllVariables(), 2);
}

TEST_F(StoreTest, CountsMemoryAndFlaggedPurge) {
  StoreText("a", "k1", "12345");
  const uint32_t transient = kFlagTransient;
  store.StoreText(nullptr, "b", "k1", "xy", 2, &transient, nullptr);
  StoreText("c", "k2", "z");
  EXPECT_EQ(store.CountAllVariables(), 3);
  // Only the text is counted: 5 + 2 + 1 bytes for "12345", "xy" and "z", without names or keys.
  EXPECT_EQ(store.GetMemorySize(), 8u);
  store.PurgeFlaggedVariables(kFlagTransient);
  EXPECT_FALSE(store.HasVariable("b", "k1"));
  EXPECT_TRUE(store.HasVariable("a", "k1"));
  EXPECT_TRUE(store.RemoveVariable("a", "k1"));
  EXPECT_FALSE(store.RemoveVariable("a", "k1"));
  // Reading the number also consumes it, so the next call gives one more.
  const uint32_t before = store.NextSequenceNumber();
  EXPECT_EQ(store.NextSequenceNumber(), before + 1);
}

TEST_F(StoreTest, CellsRowsAndScalarValuesThroughTheStore) {
  Variable* stored = nullptr;
  ASSERT_TRUE(store.CreateArray(&stored, "arr", "k", 2, 2));
  auto* array = static_cast<Array*>(stored);
  EXPECT_EQ(array->GetRows(), 2u);
  EXPECT_EQ(store.SetCell(*array, 1, 1, "x", 1), kStoreDone);
  // A missing cell comes back as the array's own code, not as one of the store's status values.
  EXPECT_EQ(store.SetCell(*array, 7, 1, "x", 1), Array::kCellMissing);
  EXPECT_TRUE(store.AddRow(*array));
  EXPECT_EQ(array->GetRows(), 3u);
  EXPECT_TRUE(store.AddColumn(*array));
  ZoText out;
  EXPECT_EQ(store.GetCellText("arr", "k", 1, 1, out), kStoreDone);
  EXPECT_STREQ(out.GetTextEx(), "x");
  // Adding a row and a column turned the 2 by 2 array into 3 by 3, so its last cell exists and can
  // be read.
  EXPECT_EQ(store.GetCellText("arr", "k", 3, 3, out), kStoreDone);
  ReleaseVariable(stored);

  Variable* text = nullptr;
  StoreText("s", "k", "old", &text);
  // The new value has to reach both the object in hand and the stored variable, which the fresh
  // look-up confirms.
  EXPECT_TRUE(store.SetScalarValue(*text, "new", 3));
  EXPECT_EQ(Text(text), "new");
  ReleaseVariable(text);
  store.Lookup("s", "k", &text);
  EXPECT_EQ(Text(text), "new");
  ReleaseVariable(text);
  // This scalar was never stored. The store goes by its key and subscripted name, and so writes to
  // cell 2,1 of the stored array.
  Scalar cellView("arr[2,1]", "k", nullptr);
  EXPECT_TRUE(store.SetScalarValue(cellView, "c", 1));
  store.GetCellText("arr", "k", 2, 1, out);
  EXPECT_STREQ(out.GetTextEx(), "c");
}

TEST_F(StoreTest, AdoptDetachAndCopies) {
  // Adopting hands the creation reference to the store, so the test does not release it. Detaching
  // returns the same object, and with it the duty to release.
  auto* own = new Scalar("mine", "k", nullptr, "v", 1);
  EXPECT_TRUE(store.AdoptVariable(own));
  EXPECT_EQ(own->GetOwner(), &store);
  EXPECT_FALSE(store.AdoptVariable(nullptr));
  // Lives on the stack, so the refusal matters: an adopted variable is one the store holds and
  // later releases.
  Scalar noKey("n", "", nullptr);
  EXPECT_FALSE(store.AdoptVariable(&noKey));
  Variable* detached = store.DetachVariable("mine", "k");
  EXPECT_EQ(detached, own);
  EXPECT_FALSE(store.HasVariable("mine", "k"));
  ReleaseVariable(detached);

  Array source("src", "x", nullptr, 2, 2);
  source.SetCell(2, 2, "cell");
  // The subscript picks one cell of the source, so what is stored as "dst" is text and not an
  // array.
  Variable* copy = store.StoreCopy("dst", "k", source, "2,2");
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Text(copy), "cell");
  ReleaseVariable(copy);
  Variable* read = nullptr;
  ASSERT_EQ(store.Lookup("dst", "k", &read), kStoreDone);
  EXPECT_EQ(Text(read), "cell");
  ReleaseVariable(read);
}

TEST_F(StoreTest, DocumentLayerWritesCellsThroughTheStore) {
  Variable* stored = nullptr;
  ASSERT_TRUE(store.CreateArray(&stored, "arr", "k", 2, 2));
  ArrayCellsView view(*static_cast<Array*>(stored));
  EXPECT_EQ(store.StoreArrayCell(&view, 2, 1, "dom", 3), kStoreDone);
  // The view must show the new value too, not just the stored array read further down.
  EXPECT_EQ(view.GetCell(2, 1), "dom");
  EXPECT_EQ(view.GetRowCount(), 2u);
  ZoText out;
  store.GetCellText("arr", "k", 2, 1, out);
  EXPECT_STREQ(out.GetTextEx(), "dom");
  // Never stored under "k", so although the object exists, a write through its view finds no
  // variable to change.
  Array gone("gone", "k", nullptr, 1, 1);
  ArrayCellsView missing(gone);
  EXPECT_EQ(store.StoreArrayCell(&missing, 1, 1, "x", 1), kStoreAbsent);
  ReleaseVariable(stored);
}

TEST(StoreDocuments, TextParsesAndStoresThroughTheBridge) {
  // Declared outside the inner block so that it outlives the store, which uses it, and its count
  // can still be read after the store's destructor has run.
  testing::FakeDocuments documents;
  {
    VariableHeapStore store(-1, VariableStore::kDefaultKeyBuckets, NativeObjects{&documents, nullptr});
    Variable* stored = nullptr;
    // Text that does not parse is refused, and the deleted counts below show no document released
    // on its account.
    EXPECT_FALSE(store.StoreDocumentText(&stored, "d", ZoText("not xml"), "k"));
    ASSERT_TRUE(store.StoreDocumentText(&stored, "d", ZoText("<a/>"), "k"));
    ASSERT_EQ(stored->GetType(), kKindDocument);
    ReleaseVariable(stored);
    EXPECT_EQ(documents.deleted, 0);  // the store still holds it
    // A new document over the same name releases the old one.
    ASSERT_TRUE(store.StoreDocumentText(nullptr, "d", ZoText("<b/>"), "k"));
    EXPECT_EQ(documents.deleted, 1);
  }
  EXPECT_EQ(documents.deleted, 2);  // the store's destructor frees what is left
}

}  // namespace
}  // namespace quorvel::variable
