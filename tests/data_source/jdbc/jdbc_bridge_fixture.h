#pragma once
// The Java VM of a JDBC test program, with the bridge archive on its class
// path and a jdbc.ini that names the peers: "pg" (PostgreSQL), "lite" (the
// SQLite file of the ODBC peer) and "h2" (in memory).
#include <fstream>
#include <string>

#include "data_source/jdbc/jdbc_data_source.h"
#include "support/database_peers.h"
#include "support/temp_dir.h"
#include "system/java_vm.h"

namespace quorvel::test {

// The Java VM with the bridge archive on its class path and a jdbc.ini
// naming the peers, started once for the program.
struct Bridge {
  TempDir dir;
  std::string ini;
  bool ready = false;
  std::string message;
};

inline std::string WriteFile(const TempDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.file(name);
  std::ofstream(path) << text;
  return path;
}

inline Bridge& StartBridge() {
  static Bridge* bridge = [] {
    auto* b = new Bridge;
    const DatabasePeer& pg = DatabasePeerFor(DatabaseKind::kPostgres);
    const DatabasePeer& lite = DatabasePeerFor(DatabaseKind::kSqlite);
    b->ini = WriteFile(b->dir, "jdbc.ini",
                       "; the test's data sources\n"
                       "[Drivers]\n"
                       "postgresql = /usr/share/java/postgresql.jar\n"
                       "sqlite = /usr/share/java/sqlite-jdbc.jar\n"
                       "h2 = /usr/share/java/h2.jar\n\n"
                       "[pg]\nurl=jdbc:postgresql://127.0.0.1:" + std::to_string(pg.port) + "/" + pg.database +
                           "\n[Lite]\nurl=jdbc:sqlite:" + lite.database +
                           "\ndriver=org.sqlite.JDBC\n[h2]\nurl=jdbc:h2:mem:quorvel;DB_CLOSE_DELAY=-1\n");
    collect::ObjectPtrArray<ZoText> extra;
    extra.Append(new ZoText(QUORVEL_TEST_ZJDBC7_JAR));
    ZoText messages;
    if (!IsJavaVMLoaded() && !StartJavaVM(QUORVEL_TEST_JVM_LIBRARY, &extra, messages)) {
      b->message = messages.GetTextEx();
    } else {
      ZoText message;
      b->ready = data_source::jdbc::JDBCDataSource::InitEnvironment(ZoText(b->ini.c_str()), message);
      b->message = message.GetTextEx();
    }
    extra.DeleteAll();
    return b;
  }();
  return *bridge;
}

}  // namespace quorvel::test
