/*
 * Exercises variables that wrap a native document, message or object handler, to pin down when the
 * wrapped value is freed. The fixture's fakes count deletions, and the tests compare those counts
 * after releases. With a shared count, clones use one value until the last of them goes; without
 * it, the first release frees the value. An object variable merely forgets its handler unless a
 * callback is set.
 */
#include "variable/instance_variable.h"

#include <gtest/gtest.h>

#include "fake_native.h"
#include "variable/scalar.h"
#include "variable/variable_heap_store.h"

namespace quorvel::variable {
namespace {

using testing::FakeDocuments;
using testing::FakeEmail;
using testing::NewDocument;
using testing::NewMessage;

class InstanceVariableTest : public ::testing::Test {
protected:
  FakeDocuments documents;
  FakeEmail email;
  const NativeObjects natives{&documents, &email};
};

TEST_F(InstanceVariableTest, WithoutSharedCountTheFirstReleaseFreesTheValue) {
  VariableHeapStore store(-1);
  auto* variable = new DOMVariable("d", "k", &store, NewDocument("<a/>"), natives);
  EXPECT_EQ(variable->GetSharedCount(), nullptr);
  store.Release(variable, true);
  EXPECT_EQ(documents.deleted, 1);
}

TEST_F(InstanceVariableTest, SharedValueGoesWithTheLastOfThreeReleases) {
  VariableHeapStore store(-1);
  for (int last = 0; last < 3; ++last) {
    documents.deleted = 0;
    auto* stored = new DOMVariable("d", "k", &store, NewDocument("<a/>"), natives);
    stored->NewSharedCount();
    Variable* readers[2];
    for (Variable*& reader : readers) {
      reader = stored->Clone(true);
      // Cloning does not count the new reader by itself here; this call does. With both readers
      // counted, the value has three holders.
      reader->UpdateSharedCount(true);
    }
    Variable* all[3] = {stored, readers[0], readers[1]};
    // Release in a rotated order so that each of them is the last once.
    for (int i = 1; i <= 3; ++i) {
      // With last = 0 the order is 1, 2, 0; with last = 1 it is 2, 0, 1; with last = 2 it is 0, 1,
      // 2. The first two releases of each round must delete nothing.
      store.Release(all[(last + i) % 3], true);
      EXPECT_EQ(documents.deleted, i == 3 ? 1 : 0);
    }
  }
}

TEST_F(InstanceVariableTest, AssignFromScalarKeepsTheDocument) {
  DOMVariable variable("d", "k", nullptr, NewDocument("<a/>"), natives);
  xml::dom3::DOMDocument* document = variable.GetDocument();
  Scalar scalar("s", "k", nullptr, "x", 1);
  scalar.SetFlags(kFlagReadOnly);
  // A scalar has no document to hand over, so the assignment brings its flags across and leaves
  // the document pointer alone.
  variable.Assign(scalar, true);
  EXPECT_EQ(variable.GetDocument(), document);
  EXPECT_EQ(variable.GetFlags(), static_cast<uint32_t>(kFlagReadOnly));
  variable.ReleaseValue();
  EXPECT_EQ(documents.deleted, 1);
  EXPECT_EQ(variable.GetDocument(), nullptr);
}

TEST_F(InstanceVariableTest, KindsDoNotMix) {
  DOMVariable document("d", "k", nullptr, NewDocument("<a/>"), natives);
  EmailVariable message("m", "k", nullptr, NewMessage("mail"), natives);
  // A target of another kind makes the clone fail with null instead of being converted.
  EXPECT_EQ(document.Clone(true, &message), nullptr);
  message.Assign(document, true);  // another instance kind: the message stays
  EXPECT_NE(static_cast<void*>(message.GetMessage()), static_cast<void*>(document.GetDocument()));
  // Neither variable has a store, so the test frees both values itself. One deletion on each side
  // shows that both still owned their own value.
  document.ReleaseValue();
  message.ReleaseValue();
  EXPECT_EQ(documents.deleted, 1);
  EXPECT_EQ(email.deleted, 1);
}

int g_objectReleases = 0;
void CountObjectRelease(Variable*) { ++g_objectReleases; }

TEST_F(InstanceVariableTest, ObjectVariablesOnlyForgetWithoutCallback) {
  // This is a made-up number, not an object. The test works because the variables keep, print and
  // forget the pointer without following it.
  auto* handler = reinterpret_cast<meta_object::Handler*>(0x1234);
  MetaObjectVariable plain("o", "k", nullptr, handler);
  plain.ReleaseValue();
  EXPECT_EQ(plain.GetHandler(), nullptr);
  MetaObjectVariable counted("o", "k", nullptr, handler);
  counted.SetReleaseCallback(&CountObjectRelease);
  g_objectReleases = 0;
  counted.ReleaseValue();
  EXPECT_EQ(g_objectReleases, 1);
  ZoText out;
  MetaObjectVariable described("o", "k", nullptr, handler);
  described.GetDescription(out);
  EXPECT_STREQ(out.GetTextEx(), "[Object: 00001234]");
  EXPECT_EQ(described.GetSize(), 648u);
}

TEST(InstanceRefCount, CountsUnderItsLock) {
  InstanceRefCount count;
  // The results fit a count that starts at one: up to 2, down to 1, then down to 0, where the
  // caller learns with true that it was the last. A further decrement gives false and the count
  // stays at 0.
  EXPECT_FALSE(count.Update(true));
  EXPECT_FALSE(count.Update(false));
  EXPECT_TRUE(count.Update(false));
  EXPECT_FALSE(count.Update(false));
  EXPECT_EQ(count.GetCount(), 0);
}

}  // namespace
}  // namespace quorvel::variable
