#include "data_source/jdbc/jdbc_kind.h"

#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include "config_file/config_file.h"
#include "data_source/data_source_errors.h"
#include "data_source/jdbc/jdbc_data_source.h"
#include "request/request.h"
#include "system/event_log.h"
#include "system/java_vm.h"

namespace quorvel::data_source::jdbc {

namespace {

constexpr char kNoJavaVM[] = "Can't support JDBC datasource, the java VM is not loaded";
constexpr char kInterfaceDisabled[] = "The JDBC interface is disabled; the server's event log says why.";
constexpr char kNoPeer[] = "The JDBC bridge could not make its Java object for the connection.";

class JDBCKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeJDBC; }
  const char* GetTypeName() const override { return "JDBC"; }

  // The bridge needs the Java VM; without one the kind stays off quietly.
  bool StartInterface(const InterfaceSettings& settings) override {
    if (!settings.javaVmLoaded) return false;
    ZoText path, message;
    if (!config_file::ConfigFile::buildConfigPath("jdbc.ini", path)) {
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "JDBC Interface: Disabled");
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                        "JDBC: the configuration directory is not known, so jdbc.ini cannot be found");
      return false;
    }
    struct stat found {};
    if (stat(path.GetTextEx(), &found) != 0 && errno == ENOENT) {
      // A Java VM loaded for other uses needs no JDBC data sources.
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "JDBC Interface: Disabled");
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START,
                        "JDBC: %s does not exist; it names the data sources JDBC connections may reach (a stanza "
                        "per data-source name with its url, and [Drivers] with the driver archives)",
                        path.GetTextEx());
      return false;
    }
    if (JDBCDataSource::InitEnvironment(path, message)) {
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
    if (!IsJavaVMLoaded()) {
      if (request != nullptr) request->AddError(kErrConnectionLost, kNoJavaVM);
      return nullptr;
    }
    if (!JDBCDataSource::IsEnvironmentReady()) {
      if (request != nullptr) request->AddError(kErrTypeNotSupported, kInterfaceDisabled);
      return nullptr;
    }
    auto connection = std::make_unique<JDBCDataSource>(request, name, database);
    if (!connection->HasJavaPeer()) {
      // The bridge's own failure is in the event log; the page learns only
      // that no connection object could be made.
      if (request != nullptr) request->AddError(kErrFailed, kNoPeer);
      return nullptr;
    }
    return connection.release();
  }
};

}  // namespace

std::unique_ptr<DataSourceKind> NewKind() { return std::make_unique<JDBCKind>(); }

}  // namespace quorvel::data_source::jdbc
