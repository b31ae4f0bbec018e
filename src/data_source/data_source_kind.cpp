#include "data_source/data_source_kind.h"

#include "data_source/jdbc/jdbc_kind.h"
#include "data_source/nt/nt_kind.h"
#include "data_source/oci/oci_kind.h"
#include "data_source/odbc/odbc_kind.h"
#include "data_source/stream/stream_kind.h"
#include "string/zo_text.h"

namespace quorvel::data_source {

const std::vector<DataSourceKind*>& DataSourceKinds::All() {
  // The built-in kinds, one line each.
  static const std::vector<DataSourceKind*> kinds = {&odbc::Kind(), &oci::Kind(), &jdbc::Kind(), &stream::Kind(),
                                                     &nt::Kind()};
  return kinds;
}

DataSourceKind* DataSourceKinds::Find(TypeCode code) {
  for (DataSourceKind* kind : All()) {
    if (kind->GetTypeCode() == code) return kind;
  }
  return nullptr;
}

DataSourceKind* DataSourceKinds::FindByName(const char* typeName) {
  if (typeName == nullptr) return nullptr;
  for (DataSourceKind* kind : All()) {
    if (ZoText(kind->GetTypeName()) == typeName) return kind;
  }
  return nullptr;
}

}  // namespace quorvel::data_source
