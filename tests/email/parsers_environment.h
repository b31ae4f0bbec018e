#pragma once
// The header factories and the reply patterns are process-wide: prepared
// once for every test of a program, as the e-mail service does at start.
#include <gtest/gtest.h>

#include "email/email_field_factory.h"
#include "email/imap_email_session.h"
#include "email/pop_email_session.h"

namespace quorvel::email::test {

class ParsersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    ASSERT_TRUE(InitializeParsers());
    ASSERT_TRUE(POPEmailSession::InitializeProtocol());
    ASSERT_TRUE(IMAPEmailSession::InitializeProtocol());
  }
  void TearDown() override {
    IMAPEmailSession::TerminateProtocol();
    POPEmailSession::TerminateProtocol();
    TerminateParsers();
  }
};

// One registration per program, whichever file includes this first.
inline ::testing::Environment* const kParsersEnvironment =
    ::testing::AddGlobalTestEnvironment(new ParsersEnvironment);

}  // namespace quorvel::email::test
