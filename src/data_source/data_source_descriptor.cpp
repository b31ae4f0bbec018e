/*
 * Turns the description of a data source into the keys that find its pool and its configuration
 * column, and into a live connection when one is needed. The equality test works on the fields as
 * they were given, while the keys, the creation and Matches use the evaluated ones, which must be
 * filled in beforehand. The pool key narrows the search to a type and host, Matches then checks a
 * single connection, and CreateDataSource makes a new one through the kind registered for the type
 * code.
 */
#include "data_source/data_source_descriptor.h"

#include <charconv>
#include <cstring>

#include "crypto/same_secret.h"
#include "data_source/data_source_errors.h"
#include "data_source/data_source_kind.h"
#include "request/request.h"

namespace quorvel::data_source {

namespace {

bool SameBytes(const ZoText& a, const ZoText& b) { return a.Equals(b, true); }

}  // namespace

bool DataSourceDescriptor::operator==(const DataSourceDescriptor& other) const {
  const bool typesAgree = fTypeCode == other.fTypeCode || other.fTypeCode != 0 || fTypeCode == kTypeDefault;
  return typesAgree && SameBytes(fDSN, other.fDSN) && SameBytes(fDBMS, other.fDBMS) && SameBytes(fHost, other.fHost) &&
         SameBytes(fDatabase, other.fDatabase) && SameBytes(fUserName, other.fUserName) &&
         SameBytes(fPassword, other.fPassword);
}

// Null is stored as empty text, here and for the password, so later comparisons need no null case.
void DataSourceDescriptor::SetUserName(const char* text) { fUserName = text != nullptr ? text : ""; }

void DataSourceDescriptor::SetPassword(const char* text) { fPassword = text != nullptr ? text : ""; }

// An unknown name isn't an error; it gives kTypeDefault.
TypeCode DataSourceDescriptor::TypeCodeOfName(const ZoText& typeName) {
  if (typeName == "ODBC") return kTypeODBC;
  if (typeName == "JDBC") return kTypeJDBC;
  if (typeName == "Oracle") return kTypeOCI;
  return kTypeDefault;
}

void DataSourceDescriptor::GetPoolKey(ZoText& out) const {
  // Made for every connection a request takes: no format parsing.
  char code[16];
  // A 32-bit number takes at most 11 characters and 14 are offered, so the conversion can't fail
  // and the dot still fits. Type code 4 with host "sales" gives "4.sales".
  char* end = std::to_chars(code, code + sizeof code - 2, static_cast<int32_t>(fTypeCode)).ptr;
  *end++ = '.';
  // One block for the whole key.
  const size_t codeLength = static_cast<size_t>(end - code);
  const size_t hostLength = fEvaluatedHost.GetUsableDataSize();
  out.SetEqualTo(code, codeLength, codeLength + hostLength + 1);
  if (hostLength > 0) out.Append(fEvaluatedHost.GetTextEx(), hostLength);
}

// Has the form of the table headers, such as "ODBC.sales". A type without a text gives the host
// alone, with no leading dot.
void DataSourceDescriptor::GetConfigKey(ZoText& out) const {
  out = KindText(fTypeCode);
  if (out.GetUsableDataSize() > 0) out += ".";
  out += fEvaluatedHost;
}

DataSource* DataSourceDescriptor::CreateDataSource(const DataSourceKinds& kinds, Request* request) const {
  if (fTypeCode == 0) {
    if (request != nullptr) request->AddError(kErrNeedsDataSource, nullptr);
    return nullptr;
  }
  // A code may be set and still have no kind registered, hence an error of its own.
  DataSourceKind* kind = kinds.Find(fTypeCode);
  if (kind == nullptr) {
    if (request != nullptr) request->AddError(kErrTypeNotSupported, nullptr);
    return nullptr;
  }
  DataSource* connection =
      kind->Create(request, fEvaluatedHost.GetTextEx(), fEvaluatedDatabase.GetTextEx());
  // Nothing is recorded here when the kind returns null, unlike in the two cases above.
  if (connection == nullptr) return nullptr;
  connection->SetUserName(fEvaluatedUserName);
  connection->SetPassword(fEvaluatedPassword);
  return connection;
}

// Connections of different users can share a pool, because its key holds only type and host. The
// user name and password are therefore compared here before a connection counts as a match.
bool DataSourceDescriptor::Matches(const DataSource& connection) const {
  // The password is compared in full even when the rest differs, so the
  // time taken tells nothing about it.
  const bool password = SameSecret(connection.GetPassword(), fEvaluatedPassword);
  return connection.GetTypeCode() == fTypeCode && SameBytes(connection.GetName(), fEvaluatedHost) &&
         SameBytes(connection.GetUserName(), fEvaluatedUserName) && password;
}

}  // namespace quorvel::data_source
