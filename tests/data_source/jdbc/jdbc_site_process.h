#pragma once
// The server program with a Java VM, serving application files that reach
// the database peers both through ODBC and through the JDBC bridge
// (Debian's postgresql.jar, mariadb-java-client.jar and sqlite-jdbc.jar),
// asked for over HTTP.
#include <string>

#include "support/database_peers.h"
#include "zaf/actions/database/database_site_process.h"

namespace quorvel::test {

enum class Road { kOdbc, kJdbc };

inline std::string RoadName(Road road) { return road == Road::kOdbc ? "ODBC" : "JDBC"; }

// The name jdbc.ini gives the peer's data source.
inline std::string JdbcSourceName(const DatabasePeer& peer) { return "jdbc_" + peer.dsn; }

// The jdbc.ini stanza of a peer: its URL.
inline std::string JdbcStanza(const DatabasePeer& peer) {
  std::string url;
  switch (peer.kind) {
    case DatabaseKind::kPostgres:
      url = "jdbc:postgresql://" + peer.host + ":" + std::to_string(peer.port) + "/" + peer.database;
      break;
    case DatabaseKind::kMariaDb:
      url = "jdbc:mariadb://" + peer.host + ":" + std::to_string(peer.port) + "/" + peer.database;
      break;
    case DatabaseKind::kSqlite:
      url = "jdbc:sqlite:" + peer.database;
      break;
  }
  return "[" + JdbcSourceName(peer) + "]\nurl=" + url + "\n";
}

// The drivers' stanza of jdbc.ini.
inline std::string JdbcDrivers() {
  return "[Drivers]\npostgresql=/usr/share/java/postgresql.jar\nmariadb=/usr/share/java/mariadb-java-client.jar\n"
         "sqlite=/usr/share/java/sqlite-jdbc.jar\n\n";
}

// The DataSources section: one source "DS" for the peer on that road; a
// JDBC source runs in database (empty: the connection's own).
inline std::string RoadDataSources(const DatabasePeer& peer, Road road, const std::string& database = "") {
  if (road == Road::kOdbc) return SiteDataSources(peer);
  const std::string name = JdbcSourceName(peer);
  return "<DataSources><DataSource ID=\"DS\"><DSType>JDBC</DSType><DSN>" + name + "</DSN><Host>" + name +
         "</Host><Database>" + database + "</Database><UserInfo><UserName>" + peer.user + "</UserName><Password>" +
         peer.password + "</Password></UserInfo></DataSource></DataSources>";
}

// The program with a Java VM and a jdbc.ini naming every peer.
class JdbcSiteProcess : public DatabaseSiteProcess {
 protected:
  void StartWithJava(const std::string& settings, const std::string& moreStanzas = "") {
    std::string ini = JdbcDrivers();
    for (DatabaseKind kind : AllDatabaseKinds()) ini += JdbcStanza(DatabasePeerFor(kind));
    WriteFile(env_.ConfigFile("jdbc.ini"), ini + moreStanzas);
    Start("JAVAVIRTUALMACHINE=" QUORVEL_TEST_JVM_LIBRARY "\n" + settings);
  }
};

}  // namespace quorvel::test
