/*
 * Answers tags from two sources: the request's current action, which knows its data source, row
 * count, last statement and bound parameters, and the request's data source service, which may be
 * null. Tags about the current source need both that source and the service, and leave their text
 * unconverted or empty when one is missing. Tables are built as arrays and handed over as
 * temporary results, while single values go straight into out. Closing and testing connections
 * additionally ask for the configuration password.
 */
#include "zml/tags/data_source_tags.h"

#include <memory>

#include "request/request.h"
#include "request/request_data_sources.h"
#include "variable/array.h"
#include "zml/calc.h"
#include "zml/tag_iterator.h"
#include "zml/tag_registry.h"
#include "zml/tags/server_info_tags.h"

namespace quorvel::zml::tags {

namespace {

// Only so much of a bound value is listed.
constexpr size_t kBoundValueShown = 1024;

// A code outside 0 to 2 gives an empty text, so the parameter still gets its row, with a blank
// direction cell.
const char* DirectionName(int direction) {
  switch (direction) {
    case 0: return "IN";
    case 1: return "OUT";
    case 2: return "IN/OUT";
    default: return "";
  }
}

// DSN and TYPE by name, with a further pair of quotes removed, evaluated.
void ReadFilters(Request* request, CTagIterator* it, ZoText& name, ZoText& type, bool valuesOnly) {
  ReadAttributeTwice(it, "DSN", 0, name);
  ReadAttributeTwice(it, "TYPE", 0, type);
  Substitute(request, name, valuesOnly);
  Substitute(request, type, valuesOnly);
}

// An array of the service's as a temporary result; none gives nothing.
bool ReturnServiceArray(variable::Array* made, CTagIterator* it, ZoText* out, bool* htmlContext,
                        SubstitutionFlags* flags, Request* request) {
  // Ownership of the raw pointer passes to this function, which frees the array on every way out;
  // the callers hand over the service's result directly and keep no pointer to it.
  std::unique_ptr<variable::Array> array(made);
  out->Clear();
  // A null array counts as success with empty text, because out was cleared just before.
  return !array || Tag::ReturnAsTempVariable(array.get(), *it, *out, htmlContext, flags, request);
}

}  // namespace

QUORVEL_TAG_EVALUATE(DBMSIDTag) {
  // Cleared first, so that a request without a current source or without the service yields empty
  // text and not whatever out held.
  out->Clear();
  RequestDataSources* sources = request->GetDataSources();
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  if (source != nullptr && sources != nullptr)
    sources->GetDBMSIdentification(*source, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(DSTypeTag) {
  out->Clear();
  RequestDataSources* sources = request->GetDataSources();
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  if (source != nullptr && sources != nullptr)
    sources->GetTypeName(*source, *out);
  return true;
}

QUORVEL_TAG_EVALUATE(DSNUMTag) {
  out->Clear();
  it->GetAttribute("NUM", 1, *out, false);
  Substitute(request, *out, valuesOnly);
  // Quotes go after substitution, so those brought in by an evaluated value are removed too.
  out->StripQuotes();
  FCalc calc(request, request->DecimalChar(), request->CurrencyChar(), request->ThousandsChar());
  RequestDataSources* sources = request->GetDataSources();
  data_source::DataSource* source = request->Actions().GetCurrentDataSource();
  // Text that is no number by the request's own decimal, currency and thousands characters skips
  // the conversion and comes back as it was read, without quotes.
  if (source != nullptr && sources != nullptr && calc.IsNumber(*out))
    sources->FormatNumber(*source, *out, request->DbDecimalChar());
  return true;
}

QUORVEL_TAG_EVALUATE(NumAffectedTag) {
  if (valuesOnly) return false;
  out->Format("%d", static_cast<int>(request->Actions().GetRowsAffected()));
  return true;
}

QUORVEL_TAG_EVALUATE(SQLTag) {
  *out = request->Actions().GetLastStatement();
  return true;
}

QUORVEL_TAG_EVALUATE(BoundvalsTag) {
  const BoundParamList& bound = request->Actions().GetBoundParameters();
  // One row per bound parameter and three columns: name, direction, value. Rows and columns count
  // from 1, hence the i + 1 below.
  variable::Array array("", "", nullptr, bound.GetCount(), 3);
  for (size_t i = 0; i < bound.GetCount(); ++i) {
    const BoundParam* parameter = bound.GetAt(i);
    ZoText name(parameter->name);
    // A parameter without a name is called after its position, not after its place among the
    // unnamed: if only the third has none, it becomes v3.
    if (IsEmpty(name)) name.Format("v%zu", i + 1);
    array.SetCell(i + 1, 1, name);
    array.SetCell(i + 1, 2, DirectionName(parameter->direction));
    const size_t length = parameter->value.GetUsableDataSize();
    // A value of 10 bytes is passed whole, one of 5000 bytes is cut to its first 1024.
    array.SetCell(i + 1, 3, parameter->value.GetData(), length < kBoundValueShown ? length : kBoundValueShown);
  }
  return ReturnAsTempVariable(&array, *it, *out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(ConnectionsTag) {
  ZoText name, type;
  ReadFilters(request, it, name, type, valuesOnly);
  RequestDataSources* sources = request->GetDataSources();
  // The service shows user references as the logs' digests.
  return ReturnServiceArray(sources != nullptr ? sources->ListConnections(name, type, request) : nullptr, it, out,
                            htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(DataSourceStatusTag) {
  // Unlike the connection list above, the status is not asked for at all in a values-only run.
  if (valuesOnly) return false;
  ZoText name, type;
  ReadFilters(request, it, name, type, false);
  RequestDataSources* sources = request->GetDataSources();
  return ReturnServiceArray(sources != nullptr ? sources->GetStatusArray(name, type, request) : nullptr, it,
                            out, htmlContext, flags, request);
}

QUORVEL_TAG_EVALUATE(DatasourceAdminTag) {
  ZoText name, type, action, instanceText;
  ReadSubstituted(request, it, "DSN", 0, name, valuesOnly);
  ReadSubstituted(request, it, "TYPE", 0, type, valuesOnly);
  ReadSubstituted(request, it, "ACTION", 0, action, valuesOnly);
  ReadSubstituted(request, it, "INSTANCE", 0, instanceText, valuesOnly);
  out->Clear();
  const bool close = action == "close" || action == "forceClose";
  const bool test = action == "test";
  // A missing or unknown ACTION ends here with empty text, before the password is asked for.
  if (!close && !test) return true;
  // Closing and testing the server's connections is the administrator's.
  if (!CheckConfigPassword(request)) return false;
  // -1 stands for all instances, chosen by leaving INSTANCE out or by writing all; otherwise the
  // text is read as a number, so 3 means instance 3.
  const int instance = IsEmpty(instanceText) || instanceText == "all" ? -1 : static_cast<int>(ReadUnsigned(instanceText));
  RequestDataSources* sources = request->GetDataSources();
  if (sources == nullptr) return true;
  if (close) {
    // Both closing actions share this call and differ only in the flag, true for forceClose.
    // Closing reports nothing: out stays empty.
    sources->CloseConnections(name, type, instance, action == "forceClose", request);
    return true;
  }
  return ReturnServiceArray(sources->TestConnections(name, type, instance, request), it, out, htmlContext, flags,
                            request);
}

void RegisterDataSourceTags(TagRegistry& registry) {
  registry.RegisterClass("DBMSIDTag", &MakeTag<DBMSIDTag>);
  registry.RegisterClass("DSTypeTag", &MakeTag<DSTypeTag>);
  registry.RegisterClass("DSNUMTag", &MakeTag<DSNUMTag>);
  registry.RegisterClass("NumAffectedTag", &MakeTag<NumAffectedTag>);
  registry.RegisterClass("SQLTag", &MakeTag<SQLTag>);
  registry.RegisterClass("BoundvalsTag", &MakeTag<BoundvalsTag>);
  registry.RegisterClass("ConnectionsTag", &MakeTag<ConnectionsTag>);
  registry.RegisterClass("DataSourceStatusTag", &MakeTag<DataSourceStatusTag>);
  registry.RegisterClass("DatasourceAdminTag", &MakeTag<DatasourceAdminTag>);
}

}  // namespace quorvel::zml::tags
