/*
 * Offers ODBC as a kind of data source behind the DataSourceKind interface. Starting and stopping
 * set up and tear down the environment through static calls of ODBCDataSource, and the outcome of
 * the start goes to the event log. Create asks for the environment again, so a failed start does
 * not rule out later connections.
 */
#include "data_source/odbc/odbc_kind.h"

#include "data_source/data_source_errors.h"
#include "data_source/odbc/odbc_data_source.h"
#include "request/request.h"
#include "system/event_log.h"

namespace quorvel::data_source::odbc {

namespace {

class ODBCKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeODBC; }
  const char* GetTypeName() const override { return "ODBC"; }

  bool StartInterface(const InterfaceSettings&) override {
    if (ODBCDataSource::InitEnvironment(nullptr)) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "ODBC Interface: Enabled");
      return true;
    }
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "ODBC Interface: Disabled");
    return false;
  }

  void StopInterface() override { ODBCDataSource::TerminateEnvironment(); }

  DataSource* Create(Request* request, const char* name, const char* database) override {
    // An environment that could not be made at start-up is tried again.
    if (!ODBCDataSource::InitEnvironment(nullptr)) {
      // Without a request there is nowhere to put the error; the null result alone tells the
      // caller.
      if (request != nullptr)
        request->AddError(kErrTypeNotSupported, "The ODBC interface is disabled; the server's event log says why.");
      return nullptr;
    }
    return new ODBCDataSource(request, name, database);
  }
};

}  // namespace

std::unique_ptr<DataSourceKind> NewKind() { return std::make_unique<ODBCKind>(); }

}  // namespace quorvel::data_source::odbc
