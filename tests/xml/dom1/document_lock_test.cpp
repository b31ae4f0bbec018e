/*
 * Checks a read-write lock on its own and then through the document tree. The first tests drive
 * RWLock from several threads and cover nesting, ignored releases, admission of readers and lost
 * wake-ups. The later ones delete, copy and change documents, with TreeReadLock and TreeWriteLock
 * spanning steps that must see one state. A deadlock or lost wake-up shows as a hang at join, not
 * as a failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tree_test_util.h"

namespace quorvel::xml::dom1 {
namespace {

using namespace std::chrono_literals;

// Polls for at least two seconds in the worst case (1000 sleeps of 2 ms), returns as soon as the
// condition holds, and checks once more after the last sleep.
template <typename Cond>
bool Eventually(Cond cond) {
  for (int i = 0; i < 1000; ++i) {
    if (cond()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return cond();
}

TEST(DocumentLockTest, WriterNestsAndReadsUntilEveryRelease) {
  RWLock lock;
  lock.lockWrite();
  lock.lockRead();
  lock.lockWrite();
  EXPECT_TRUE(lock.hasWriters());
  EXPECT_TRUE(lock.hasReaders());

  std::atomic<bool> otherIn{false};
  std::thread other([&] {
    lock.lockRead();
    otherIn = true;
    lock.unlockRead();
  });
  // The releases interleave: the write depth falls from 2 to 1 and the nested read goes, so the
  // outer write hold alone keeps the other thread out.
  lock.unlockWrite();
  lock.unlockRead();
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(otherIn);  // one write lock still held
  lock.unlockWrite();
  other.join();
  EXPECT_TRUE(otherIn);
  EXPECT_FALSE(lock.hasWriters());
  EXPECT_FALSE(lock.hasReaders());
}

TEST(DocumentLockTest, ReleasesThatDoNotCount) {
  RWLock lock;
  lock.unlockRead();
  lock.unlockWrite();
  EXPECT_FALSE(lock.hasReaders());
  lock.lockWrite();
  std::thread([&] { lock.unlockWrite(); }).join();  // not the writer: ignored
  EXPECT_TRUE(lock.hasWriters());
  EXPECT_TRUE(lock.isWriter());
  lock.unlockWrite();
  EXPECT_FALSE(lock.hasWriters());
}

TEST(DocumentLockTest, ReadersAreAdmittedWhileAWriterWaits) {
  RWLock lock;
  lock.lockRead();
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    lock.lockWrite();
    writing = true;
    lock.unlockWrite();
  });
  std::this_thread::sleep_for(20ms);
  std::atomic<bool> read{false};
  std::thread reader([&] {
    lock.lockRead();
    read = true;
    lock.unlockRead();
  });
  // This must come before the main thread's unlockRead, which lets the writer in and would leave
  // the check on writing without meaning.
  EXPECT_TRUE(Eventually([&] { return read.load(); }));
  EXPECT_FALSE(writing);
  lock.unlockRead();
  reader.join();
  writer.join();
  EXPECT_TRUE(writing);
}

TEST(DocumentLockTest, NoWakeUpIsLost) {
  // Many short holds from several threads; a lost wake-up hangs the test.
  RWLock lock;
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 3000; ++i) {
        if ((i + t) % 3 == 0) {
          lock.lockWrite();
          // Writers count as 100 and readers as 1. With six threads, readers alone cannot reach
          // 100, so a reader that finds 100 or more has met a writer, while a writer must find
          // exactly 0.
          if (inside.fetch_add(100) != 0) overlap = true;
          inside.fetch_sub(100);
          lock.unlockWrite();
        } else {
          lock.lockRead();
          if (inside.fetch_add(1) >= 100) overlap = true;
          inside.fetch_sub(1);
          lock.unlockRead();
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_FALSE(overlap);
}

TEST(DocumentLockTest, DestroyingAHeldLockStopsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* lock = new RWLock;
        lock->lockRead();
        delete lock;
      },
      "destroyed while held");
}

TEST(DocumentLockTest, DestroyingADocumentKeepsItsOwnContract) {
  // Elements need the write lock while they go; the document holds it for them.
  auto doc = test::Parse("<a><b><c/></b><d x=\"1\"/></a>");
  ASSERT_NE(doc, nullptr);
  Node* b = doc->getDocumentElement()->getFirstChild();
  // removeChild hands the detached subtree to the caller, so b and its child are freed here and
  // reset() frees what remains.
  delete doc->getDocumentElement()->removeChild(b);  // a removed element on its own
  doc.reset();
  SUCCEED();
}

TEST(DocumentLockTest, CopiesInOppositeDirectionsDoNotDeadlock) {
  auto one = test::Parse("<one><x/><y/></one>");
  auto two = test::Parse("<two><x/><y/></two>");
  ASSERT_TRUE(one && two);
  auto copies = [](Document* from, Document* to) {
    for (int i = 0; i < 500; ++i) delete from->getDocumentElement()->copyInto(to, true);
  };
  // With the arguments swapped, each thread could hold one document's lock and wait for the
  // other's if both were taken in argument order.
  std::thread a(copies, one.get(), two.get());
  std::thread b(copies, two.get(), one.get());
  a.join();
  b.join();
  SUCCEED();
}

// Readers walk, search and write the tree under their own read lock while a
// writer changes it; run once under ThreadSanitizer.
TEST(DocumentLockTest, ConcurrentReadersAndAWriter) {
  auto doc = test::Parse(
      "<Application Version=\"0x02000002\"><Settings><Setting Name=\"a\">1</Setting></Settings>"
      "<Actions/></Application>");
  ASSERT_NE(doc, nullptr);
  // root and actions stay valid in the threads below without a hold, because the writer removes
  // children of actions and nothing else.
  Element* root = doc->getDocumentElement();
  Element* actions = FindChildElement(root, "Actions");
  ASSERT_NE(actions, nullptr);

  // Readers are admitted while a writer waits, so they pause between holds
  // to let it in; every loop is bounded.
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        {
          TreeReadLock hold(doc.get());  // a consistent view over several calls
          ZoData markup;
          doc->getDocumentElement()->serialize(markup);
          ElementIterator it(actions, "Action");
          // The hold also keeps e alive between calls to Next, since the writer deletes Action
          // elements meanwhile.
          for (Element* e = it.First(); e; e = it.Next()) {
            ZoData text;
            GetElementText(e, text);
            ZoText id;
            e->getAttributeValue("ID", id);
          }
          FindElementByAttribute(root, "Name", "a");
        }
        std::this_thread::sleep_for(50us);
      }
    });
  }
  // Single calls without a hold of their own, at the same time.
  std::thread prober([&] {
    for (int i = 0; i < 3000; ++i) {
      ZoText value;
      root->getAttributeValue("Version", value);
      actions->hasChildNodes();
      Element* setting = FindChildElement(FindChildElement(root, "Settings"), "Setting");
      if (setting) setting->getAttributeValue("Name", value);
      if (i % 10 == 0) std::this_thread::sleep_for(20us);
    }
  });

  for (int i = 0; i < 300; ++i) {
    ZoText id;
    id = i;
    Element* action = AppendTextElement(doc.get(), actions, "Action", ZoText("step <1> & 2"));
    // The element is already in the tree, so a reader may meet an Action that has no ID yet.
    action->setAttribute("ID", id);
    // At i = 0, 3, ..., 297 the first child goes, so 300 appended less 100 removed leaves the 200
    // expected at the end. The hold spans lookup, removal and delete, so no reader holding its own
    // lock can be using the element as it is freed.
    if (i % 3 == 0) {
      TreeWriteLock hold(doc.get());
      Node* first = actions->getFirstChild();
      delete actions->removeChild(first);
    }
    if (i % 50 == 0) delete root->cloneNode(true);
    root->setAttribute("Version", i % 2 ? "0x02000001" : "0x02000002");
  }
  for (std::thread& t : readers) t.join();
  prober.join();
  EXPECT_EQ(actions->getChildNodes().getLength(), 200u);
}

}  // namespace
}  // namespace quorvel::xml::dom1
