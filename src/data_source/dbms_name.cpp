/*
 * Classifies a product name by comparing its beginning with fixed texts, or by a substring search
 * for Oracle. The tests are independent and can overlap, so a caller that needs the narrower kind
 * must ask for it first.
 */
#include "data_source/dbms_name.h"

#include <cstring>

namespace quorvel::data_source::dbms {

bool IsButlerSQL(const ZoText& name) { return name.FirstNEquals("Butler SQL", 10, false); }
bool IsAccess(const ZoText& name) { return name.FirstNEquals("ACCESS", 6, false); }
bool IsMySQL(const ZoText& name) { return name.FirstNEquals("MySQL", 5, false); }
bool IsOracle(const ZoText& name) { return std::strstr(name.GetTextEx(), "Oracle") != nullptr; }
bool IsPervasive(const ZoText& name) {
  // Eight characters of "BTRIEVE" take its terminator: the whole name.
  return name.FirstNEquals("Pervasive.SQL", 13, false) || name.FirstNEquals("BTRIEVE", 8, false);
}
bool IsMicrosoftSQLServer(const ZoText& name) { return name.FirstNEquals("Microsoft SQL Server", 20, false); }
// "Microsoft SQL Server" fails here, since the match starts at the first character.
bool IsSQLServer(const ZoText& name) { return name.FirstNEquals("SQL Server", 10, false); }
bool IsInformix(const ZoText& name) { return name.FirstNEquals("Informix", 8, false); }
// Also true for "FileMaker Pro", which IsFileMakerPro tells apart.
bool IsFileMaker(const ZoText& name) { return name.FirstNEquals("FileMaker", 9, false); }
bool IsFileMakerPro(const ZoText& name) { return name.FirstNEquals("FileMaker Pro", 13, false); }

}  // namespace quorvel::data_source::dbms
