// The user keys of the running program stay bounded when clients send no
// user-reference cookie, each request making a key of its own: beyond
// USERKEYLIMIT the longest idle keys expire first, so a user who keeps
// coming back keeps the variables, the count of keys stays at the bound and
// so does the memory the keys take.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/site_process_fixture.h"

namespace quorvel {
namespace {

class UserKeys : public test::SiteProcessTest {
 protected:
  // The program's resident memory in KiB.
  long ResidentKiB() const {
    std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
  }
  // requests cookie-less requests, over one connection, of a page that
  // keeps a variable for its user.
  void CookielessRequests(int requests) {
    const std::string out = test::RunCommand("curl -s -o /dev/null -w '%{http_code}\\n' --max-time 600 '" + base_ +
                                             "/keep.zml?n=[1-" + std::to_string(requests) + "]' | sort | uniq -c");
    EXPECT_NE(out.find(std::to_string(requests) + " 200"), std::string::npos) << out;
  }
  int UserKeyCount() { return std::atoi(Body("/count.zml").c_str()); }
  // A user who keeps a cookie jar: visits and reads the variable back.
  std::string Visit(const std::string& jar) {
    return test::RunCommand("curl -s --max-time 60 -b '" + jar + "' -c '" + jar + "' '" + base_ + "/visit.zml'");
  }
};

TEST_F(UserKeys, CookielessClientsCannotGrowThemBeyondTheLimit) {
  constexpr int kLimit = 300;
  Page("keep.zml", "<@ASSIGN NAME=cart VALUE=empty SCOPE=user>kept");
  Page("count.zml", "<@SERVERSTATUS NumUsersShared>");
  Page("visit.zml", "[<@VAR seen SCOPE=user>]<@ASSIGN NAME=seen VALUE=yes SCOPE=user>");
  StartSite("User Keys", "USERKEYLIMIT=" + std::to_string(kLimit) + "\n");

  const std::string regular = env_.dir().file("regular.jar"), gone = env_.dir().file("gone.jar");
  EXPECT_EQ(Visit(gone), "[]");
  EXPECT_EQ(Visit(regular), "[]");
  // Batches of cookie-less requests; the regular user comes back between
  // them, the other one never does.
  for (int batch = 0; batch < 10; ++batch) {
    CookielessRequests(kLimit / 3);
    EXPECT_EQ(Visit(regular), "[yes]") << "batch " << batch;
    EXPECT_LE(UserKeyCount(), kLimit + 1);
  }
  EXPECT_EQ(Visit(gone), "[]") << "the longest idle key expired first";

  // Beyond the bound, many more cookie-less requests add neither keys nor
  // memory: unbounded, each would keep about 5 KB.
  const long before = ResidentKiB();
  ASSERT_GT(before, 0);
  CookielessRequests(6000);
  const int keys = UserKeyCount();
  EXPECT_LE(keys, kLimit + 1);
  EXPECT_GE(keys, kLimit - kLimit / 16 - 1);
  const long grown = ResidentKiB() - before;
  EXPECT_LT(grown, 6000 * 5 / 3) << "KiB grown by 6000 cookie-less requests";
}

}  // namespace
}  // namespace quorvel
