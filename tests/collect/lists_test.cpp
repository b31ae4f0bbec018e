/*
 * Exercises the linked collections with small values and checks contents, counts and the exception
 * types raised at their limits. Values flattens a list through its range iteration, so one
 * comparison covers both order and length. The iterator test walks a list of texts to its end,
 * where current gives null and a further next throws. The stack test then drives the same storage
 * as a last-in, first-out stack and finally reads it through its list base.
 */
#include "collect/lists.h"
#include "collect/stacks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "string/zo_text.h"

namespace quorvel::collect {
namespace {

template <class T>
std::vector<T> Values(const Lists<T>& list) {
  std::vector<T> out;
  for (const T& v : list) out.push_back(v);
  return out;
}

TEST(Lists, AppendPrependCopyAndAssign) {
  Lists<int> list;
  EXPECT_TRUE(list.isEmpty());
  EXPECT_THROW(list.first(), Lists<int>::EmptyError);
  list.append(2);
  list.append(3);
  list.prepend(1);
  EXPECT_EQ(list.count(), 3u);
  EXPECT_EQ(list.first(), 1);
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3}));

  Lists<int> copy(list);
  copy.append(4);
  EXPECT_EQ(Values(copy), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(list.count(), 3u);
  list = copy;
  // Self-assignment must leave all four values in place, so an assignment that empties the target
  // first would fail here.
  list = list;
  EXPECT_EQ(Values(list), (std::vector<int>{1, 2, 3, 4}));
  list.removeAll();
  EXPECT_TRUE(list.isEmpty());
}

TEST(ListIterators, WalksAndThrowsPastTheEnd) {
  Lists<ZoText> list;
  list.append("a");
  list.append("b");
  ListIterators<ZoText> it(list);
  ASSERT_NE(it.current(), nullptr);
  EXPECT_STREQ(it.current()->GetTextEx(), "a");
  it.next();
  EXPECT_STREQ(it.current()->GetTextEx(), "b");
  it.next();
  EXPECT_TRUE(it.atEnd());
  EXPECT_EQ(it.current(), nullptr);
  EXPECT_THROW(it.next(), ListIterators<ZoText>::EndOfListError);
  it.reset();
  EXPECT_STREQ(it.current()->GetTextEx(), "a");

  Lists<ZoText> empty;
  ListIterators<ZoText> none(empty);
  EXPECT_THROW(none.next(), ListIterators<ZoText>::EndOfListError);
}

TEST(Stacks, PushPopTopAndTheirErrors) {
  Stacks<char> stack;
  EXPECT_TRUE(stack.isEmpty());
  EXPECT_THROW(stack.pop(), Stacks<char>::EmptyError);
  char out = 0;
  EXPECT_THROW(stack.pop(out), Stacks<char>::EmptyError);
  // An empty top raises the list's error type, while pop raises the stack's own.
  EXPECT_THROW(stack.top(), Lists<char>::EmptyError);
  stack.push('a');
  stack.push('b');
  EXPECT_EQ(stack.count(), 2u);
  EXPECT_EQ(stack.top(), 'b');
  stack.pop(out);
  EXPECT_EQ(out, 'b');
  EXPECT_EQ(stack.top(), 'a');
  stack.push('c');
  Stacks<char> copy(stack);
  stack.pop();
  EXPECT_EQ(copy.top(), 'c');
  copy.removeAll();
  EXPECT_TRUE(copy.isEmpty());

  // Through the base, as a list of values.
  Lists<char>& base = stack;
  // After the pops only 'a' is left.
  EXPECT_EQ(base.count(), 1u);
}

}  // namespace
}  // namespace quorvel::collect
