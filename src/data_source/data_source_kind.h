#pragma once
// The kinds of data source (ODBC here; Oracle OCI, JDBC, program output and
// external libraries join the same way). Each kind is one folder below
// data_source/ that defines a DataSourceKind; the registry finds it by its
// type code or its type name ("ODBC", "JDBC", "Oracle", ...). The built-in
// kinds are listed once in data_source_kind.cpp.
#include <vector>

#include "data_source/data_source.h"
#include "string/zo_text.h"

namespace quorvel {
class Request;
}

namespace quorvel::data_source {

// What the server start tells the kinds about the process.
struct InterfaceSettings {
  bool javaVmLoaded = false;
  ZoText ociLibraryPath;
};

class DataSourceKind {
 public:
  virtual ~DataSourceKind() = default;
  virtual TypeCode GetTypeCode() const = 0;
  // "ODBC", "JDBC", "Oracle", ...
  virtual const char* GetTypeName() const = 0;
  // Sets up the kind's client environment at server start and logs its
  // "... Interface: Enabled/Disabled" line; whether the kind works.
  virtual bool StartInterface(const InterfaceSettings& settings) = 0;
  // Frees the environment at shutdown.
  virtual void StopInterface() = 0;
  // A new unconnected connection; null with the error added to the
  // request when the kind cannot make one now.
  virtual DataSource* Create(Request* request, const char* name, const char* database) = 0;
};

// The registered kinds, in registration order.
class DataSourceKinds {
 public:
  static const std::vector<DataSourceKind*>& All();
  // Null when no kind has that code (name: compared without regard to case).
  static DataSourceKind* Find(TypeCode code);
  static DataSourceKind* FindByName(const char* typeName);
};

}  // namespace quorvel::data_source
