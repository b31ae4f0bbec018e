#pragma once
// The kinds of data source (ODBC here; Oracle OCI, JDBC, program output and
// external libraries join the same way). Each kind is one folder below
// data_source/ that defines a DataSourceKind; the registry, which the
// data-source service owns, finds it by its type code or its type name
// ("ODBC", "JDBC", "Oracle", ...). Start-up fills it with the built-in
// kinds, listed once in data_source_kind.cpp (RegisterBuiltInKinds).
#include <memory>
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

// The registered kinds, in registration order. Filled before the server
// serves; read by any thread afterwards.
class DataSourceKinds {
 public:
  void Add(std::unique_ptr<DataSourceKind> kind);
  const std::vector<std::unique_ptr<DataSourceKind>>& All() const { return kinds_; }
  // Null when no kind has that code (name: compared without regard to case).
  DataSourceKind* Find(TypeCode code) const;
  DataSourceKind* FindByName(const char* typeName) const;

 private:
  std::vector<std::unique_ptr<DataSourceKind>> kinds_;
};

// Adds the built-in kinds, one line each.
void RegisterBuiltInKinds(DataSourceKinds& kinds);

}  // namespace quorvel::data_source
