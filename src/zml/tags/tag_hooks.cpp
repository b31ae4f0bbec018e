#include "zml/tags/tag_hooks.h"

#include <atomic>

namespace quorvel::zml::tags {

namespace {
std::atomic<IncludeFileReader> g_includeReader{nullptr};
std::atomic<DataSourceLiteralWriter> g_literalWriter{nullptr};
}  // namespace

void SetIncludeFileReader(IncludeFileReader reader) { g_includeReader.store(reader); }

int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents) {
  const IncludeFileReader reader = g_includeReader.load();
  if (reader == nullptr) return -2;
  return reader(request, name, contents);
}

void SetDataSourceLiteralWriter(DataSourceLiteralWriter writer) { g_literalWriter.store(writer); }

void WriteDataSourceLiteral(data_source::DataSource& source, LiteralKind kind, ZoText& value,
                            const ZoText& format) {
  if (value.GetUsableDataSize() == 0 || format.GetUsableDataSize() == 0) return;
  if (const DataSourceLiteralWriter writer = g_literalWriter.load()) writer(source, kind, value, format);
}

}  // namespace quorvel::zml::tags

#include "request/request.h"

namespace quorvel::zml::tags {

namespace {
std::atomic<MethodParameterCheck> g_parameterCheck{nullptr};
}  // namespace

void SetMethodParameterCheck(MethodParameterCheck check) { g_parameterCheck.store(check); }

bool IsMethodParameter(Request& request, const ZoText& name, bool writable) {
  void* call = request.GetCurrentMethodCall();
  const MethodParameterCheck check = g_parameterCheck.load();
  return call != nullptr && check != nullptr && check(request, call, name, writable);
}

}  // namespace quorvel::zml::tags
