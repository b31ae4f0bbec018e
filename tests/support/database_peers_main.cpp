// The CTest fixture that starts the database servers of one test program
// before its cases and stops them after:
//   quorvel_database_peers start DIRECTORY postgres mariadb
//   quorvel_database_peers stop DIRECTORY
// The servers are watched on behalf of ctest (the parent): should ctest die
// before the stop, they are stopped all the same.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include "support/database_peers.h"

int main(int argc, char** argv) {
  if (argc < 3 || (std::strcmp(argv[1], "start") != 0 && std::strcmp(argv[1], "stop") != 0)) {
    std::fprintf(stderr, "usage: %s start DIRECTORY [postgres] [mariadb] | stop DIRECTORY\n", argv[0]);
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "stop") == 0) {
      quorvel::test::StopDatabasePeers(argv[2]);
    } else {
      quorvel::test::StartDatabasePeers(argv[2], std::vector<std::string>(argv + 3, argv + argc), getppid());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
