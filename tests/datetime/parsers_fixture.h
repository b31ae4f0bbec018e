#pragma once

#include <gtest/gtest.h>

#include <ctime>

#include "datetime/yvmts.h"

namespace quorvel {

// The grammars are compiled once per test program, as the server does at
// start-up.
class YVMtsParsers : public testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(YVMtsInitParsers(), 1); }
  static void TearDownTestSuite() { YVMtsTermParsers(); }

  static int CurrentCentury() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return ((local.tm_year + 1900) / 100) * 100;
  }
};

}  // namespace quorvel
