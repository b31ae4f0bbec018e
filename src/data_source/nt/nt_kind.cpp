#include "data_source/nt/nt_kind.h"

#include "data_source/nt/nt_data_source.h"

namespace quorvel::data_source::nt {

namespace {

// User libraries need no client environment; the name of a connection is
// the library's path.
class NTKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeDLL; }
  const char* GetTypeName() const override { return "DLL"; }
  bool StartInterface(const InterfaceSettings&) override { return true; }
  void StopInterface() override {}
  DataSource* Create(Request* request, const char* name, const char*) override {
    return new NTDataSource(request, name);
  }
};

}  // namespace

std::unique_ptr<DataSourceKind> NewKind() { return std::make_unique<NTKind>(); }

}  // namespace quorvel::data_source::nt
