#pragma once
// What kind of DBMS a connection talks to, judged from the product name its
// driver reports. Shared by the kinds whose driver names the product (ODBC,
// JDBC); the prefix tests ignore case, the Oracle test does not.
#include "string/zo_text.h"

namespace quorvel::data_source::dbms {

bool IsButlerSQL(const ZoText& name);
bool IsAccess(const ZoText& name);
bool IsMySQL(const ZoText& name);
// "Oracle" anywhere in the name.
bool IsOracle(const ZoText& name);
// "Pervasive.SQL..." or exactly "BTRIEVE".
bool IsPervasive(const ZoText& name);
bool IsMicrosoftSQLServer(const ZoText& name);
bool IsSQLServer(const ZoText& name);
bool IsInformix(const ZoText& name);
bool IsFileMaker(const ZoText& name);
bool IsFileMakerPro(const ZoText& name);

}  // namespace quorvel::data_source::dbms
