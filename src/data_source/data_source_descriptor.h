#pragma once
// The data-source settings of an action: what its application file says
// (type, DSN, DBMS, host, database, user name and password) and the four
// texts after meta-tag evaluation for the current request, from which the
// connection is built.
#include <cstdint>

#include "data_source/data_source.h"
#include "string/zo_text.h"

namespace quorvel::data_source {

class DataSourceKinds;

class DataSourceDescriptor {
 public:
  DataSourceDescriptor() = default;

  // Equal type codes (or the other's not 0, or this one's 'dflt') and the
  // six file texts equal byte for byte; DSType and the evaluated texts take
  // no part.
  bool operator==(const DataSourceDescriptor& other) const;
  bool operator!=(const DataSourceDescriptor& other) const { return !(*this == other); }

  // The decoded texts, stored up to their first NUL.
  void SetUserName(const char* text);
  void SetPassword(const char* text);

  // 'odbc', 'jdbc' or 'oci ' from fDSType ("ODBC", "JDBC", "Oracle", any
  // case); 'dflt' for anything else.
  static TypeCode TypeCodeOfName(const ZoText& typeName);
  void DeriveTypeCode() { fTypeCode = TypeCodeOfName(fDSType); }

  // The pool key: the type code as a signed decimal, "." and the
  // evaluated host (the data-source name).
  void GetPoolKey(ZoText& out) const;
  // The configuration key: the kind text, "." when it is not empty, and
  // the evaluated host.
  void GetConfigKey(ZoText& out) const;

  // A new unconnected connection of the descriptor's kind (found among
  // kinds) with the evaluated texts, or null with the error added to the
  // request: -116 for type code 0, the kind's own error when it is not
  // available, -109 for a kind that is not known.
  DataSource* CreateDataSource(const DataSourceKinds& kinds, Request* request) const;
  // Whether a pooled connection may serve an action with this descriptor:
  // the same type code, data-source name and user name, and the same
  // password compared exactly in constant time.
  bool Matches(const DataSource& connection) const;

  TypeCode fTypeCode = 0;
  ZoText fDSType;
  ZoText fDSN;
  ZoText fDBMS;
  ZoText fHost;
  ZoText fDatabase;
  ZoText fUserName;
  ZoText fPassword;
  ZoText fEvaluatedHost;
  ZoText fEvaluatedDatabase;
  ZoText fEvaluatedUserName;
  ZoText fEvaluatedPassword;
};

}  // namespace quorvel::data_source
