#include "data_source/stream/stream_kind.h"

#include "data_source/stream/stream_data_source.h"

namespace quorvel::data_source::stream {

namespace {

// Programs need no client environment; the command-line action makes a
// connection for each run, which is never pooled.
class StreamKind : public DataSourceKind {
 public:
  TypeCode GetTypeCode() const override { return kTypeCommandLine; }
  const char* GetTypeName() const override { return "Command Line"; }
  bool StartInterface(const InterfaceSettings&) override { return true; }
  void StopInterface() override {}
  DataSource* Create(Request* request, const char* name, const char* database) override {
    return new StreamDataSource(request, name, database);
  }
};

}  // namespace

std::unique_ptr<DataSourceKind> NewKind() { return std::make_unique<StreamKind>(); }

}  // namespace quorvel::data_source::stream
