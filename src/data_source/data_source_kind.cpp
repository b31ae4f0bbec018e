/*
 * Owns the registered kinds in one list and finds them by a linear scan in registration order, so
 * the first of two with the same code or name wins.
 */
#include "data_source/data_source_kind.h"

#include "data_source/jdbc/jdbc_kind.h"
#include "data_source/nt/nt_kind.h"
#include "data_source/oci/oci_kind.h"
#include "data_source/odbc/odbc_kind.h"
#include "data_source/stream/stream_kind.h"
#include "string/zo_text.h"

namespace quorvel::data_source {

void DataSourceKinds::Add(std::unique_ptr<DataSourceKind> kind) {
  // A null is dropped here because the lookups dereference each entry unchecked.
  if (kind != nullptr) kinds_.push_back(std::move(kind));
}

DataSourceKind* DataSourceKinds::Find(TypeCode code) const {
  for (const auto& kind : kinds_) {
    if (kind->GetTypeCode() == code) return kind.get();
  }
  return nullptr;
}

DataSourceKind* DataSourceKinds::FindByName(const char* typeName) const {
  if (typeName == nullptr) return nullptr;
  for (const auto& kind : kinds_) {
    // The ZoText makes this a text comparison; == on two char pointers would compare addresses.
    if (ZoText(kind->GetTypeName()) == typeName) return kind.get();
  }
  return nullptr;
}

void RegisterBuiltInKinds(DataSourceKinds& kinds) {
  kinds.Add(odbc::NewKind());
  kinds.Add(oci::NewKind());
  kinds.Add(jdbc::NewKind());
  kinds.Add(stream::NewKind());
  kinds.Add(nt::NewKind());
}

}  // namespace quorvel::data_source
