/*
 * Presents the Oracle Call Interface as one kind of data source: start-up tries to bring up the
 * client environment and logs the outcome, Create then makes the OCIDataSource objects for
 * requests, and stopping takes the environment down. Create depends on the library having been
 * loaded before it is called.
 */
#include "data_source/oci/oci_kind.h"

#include "data_source/data_source_errors.h"
#include "data_source/oci/oci_data_source.h"
#include "request/request.h"
#include "system/event_log.h"

namespace quorvel::data_source::oci {

namespace {

class OCIKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeOCI; }
  const char* GetTypeName() const override { return "Oracle"; }

  bool StartInterface(const InterfaceSettings& settings) override {
    ZoText reason;
    if (OCIDataSource::InitEnvironment(settings.ociLibraryPath.GetTextEx(), &reason)) {
      ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Oracle Call Interface (OCI): Enabled");
      return true;
    }
    // Without a configured library the interface is simply off; a library
    // that was named and failed tells why.
    if (settings.ociLibraryPath.GetUsableDataSize() > 0)
      ReportSystemEvent(EVENT_WARNING, CATEGORY_START, "Oracle Call Interface (OCI): %s", reason.GetTextEx());
    // A named library that failed leaves two entries, the warning with its reason and then this
    // one.
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Oracle Call Interface (OCI): Disabled");
    return false;
  }

  void StopInterface() override { OCIDataSource::TerminateEnvironment(); }

  // Without a loaded library the result is nullptr, with an error on the request if there is one.
  // Otherwise the caller owns the new object.
  DataSource* Create(Request* request, const char* name, const char* database) override {
    if (!OCIDataSource::IsLibraryLoaded()) {
      if (request != nullptr) request->AddError(kErrClientLibraryMissing, nullptr);
      return nullptr;
    }
    return new OCIDataSource(request, name, database);
  }
};

}  // namespace

std::unique_ptr<DataSourceKind> NewKind() { return std::make_unique<OCIKind>(); }

}  // namespace quorvel::data_source::oci
