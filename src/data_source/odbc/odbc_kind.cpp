#include "data_source/odbc/odbc_kind.h"

#include "data_source/odbc/odbc_data_source.h"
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
    return new ODBCDataSource(request, name, database);
  }
};

}  // namespace

DataSourceKind& Kind() {
  static ODBCKind kind;
  return kind;
}

}  // namespace quorvel::data_source::odbc
