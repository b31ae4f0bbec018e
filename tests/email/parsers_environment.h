#pragma once
// The header factories and patterns are process-wide: prepared once for
// every test of a program, as the e-mail service does at start.
#include <gtest/gtest.h>

#include "email/email_field_factory.h"

namespace quorvel::email::test {

class ParsersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { ASSERT_TRUE(InitializeParsers()); }
  void TearDown() override { TerminateParsers(); }
};

// One registration per program, whichever file includes this first.
inline ::testing::Environment* const kParsersEnvironment =
    ::testing::AddGlobalTestEnvironment(new ParsersEnvironment);

}  // namespace quorvel::email::test
