#include "data_source/jdbc/jdbc_kind.h"

#include <memory>

#include "data_source/data_source_errors.h"
#include "data_source/jdbc/jdbc_data_source.h"
#include "request/request.h"
#include "system/event_log.h"

namespace quorvel::data_source::jdbc {

namespace {

class JDBCKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeJDBC; }
  const char* GetTypeName() const override { return "JDBC"; }

  // The bridge needs the Java VM; without one the kind stays off quietly.
  bool StartInterface(const InterfaceSettings& settings) override {
    if (!settings.javaVmLoaded) return false;
    ZoText message;
    if (JDBCDataSource::InitEnvironment(message)) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "JDBC Interface: Enabled");
      return true;
    }
    ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "JDBC Interface: Disabled");
    if (message.GetUsableDataSize() > 0) ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "%s", message.GetTextEx());
    return false;
  }

  // The Java VM outlives the services; nothing of the bridge needs undoing.
  void StopInterface() override {}

  DataSource* Create(Request* request, const char* name, const char* database) override {
    std::unique_ptr<JDBCDataSource> connection;
    if (JDBCDataSource::IsEnvironmentReady()) connection = std::make_unique<JDBCDataSource>(request, name, database);
    if (connection == nullptr || !connection->HasJavaPeer()) {
      if (request != nullptr) request->AddError(kErrFailed, nullptr);
      return nullptr;
    }
    return connection.release();
  }
};

}  // namespace

DataSourceKind& Kind() {
  static JDBCKind kind;
  return kind;
}

}  // namespace quorvel::data_source::jdbc
