// The value preparation of the legacy database actions over any request
// values: a search whose criteria take text, LIKE, number, IN-list and date
// values and whose ordering takes a column name from the request, and an
// insert and an update of request values, built into SQL for a connection of
// the DBMS that the first byte picks. The input is the values separated by
// NUL bytes. A text value of four or more characters never reaches the
// statement as SQL: it is bound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "data_source/data_source.h"
#include "request/test_application.h"
#include "support/action_kinds.h"
#include "system/data_file.h"
#include "variable/variable_store.h"
#include "zaf/action_file.h"
#include "zaf/action_node.h"
#include "zaf/request_access.h"
#include "zml/tags/variable_tags.h"

using namespace quorvel;

namespace {

// Takes bound values as ODBC does ("?") and answers the DBMS questions.
class TextConnection : public data_source::DataSource {
 public:
  TextConnection() : DataSource(nullptr, "text", "") {}
  zaf::TypeCode GetTypeCode() const override { return data_source::kTypeODBC; }
  int BindParameter(ZoText& value, zaf::TypeCode type, bool flag, const ZoText* t1, const ZoText* t2,
                    int32_t direction, size_t size, size_t scale, const ZoText* name) override {
    const int bound = DataSource::BindParameter(value, type, flag, t1, t2, direction, size, scale, name);
    if (bound == 1) value = "?";
    return bound;
  }
  void AppendNullLiteral(ZoText& sql, zaf::TypeCode) override { sql += "NULL"; }
  void GetDBMSIdentification(ZoText& out) override { out = dbms; }
  bool IsFileMakerPro() override { return std::strcmp(dbms, "FileMaker Pro") == 0; }
  bool IsMicrosoftSQLServer() override { return std::strcmp(dbms, "Microsoft SQL Server") == 0; }
  bool IsOracle() override { return std::strcmp(dbms, "Oracle") == 0; }
  bool IsMySQL() override { return std::strcmp(dbms, "MySQL") == 0; }

  const char* dbms = "PostgreSQL";
};

std::string Var(int n) { return "&lt;@VAR v" + std::to_string(n) + "&gt;"; }

std::string Criterion(const std::string& column, const std::string& value, const std::string& extra) {
  return "<CriteriaItem><Conjunction>and</Conjunction><ColumnName>" + column + "</ColumnName><Value>" + value +
         "</Value>" + extra + "</CriteriaItem>";
}

const std::string kDictionary =
    "<DataDictionary><Column DataType=\"long\"><ColumnName>n</ColumnName></Column>"
    "<Column DataType=\"vcha\"><ColumnName>s</ColumnName></Column>"
    "<Column DataType=\"date\"><ColumnName>d</ColumnName></Column>"
    "<Column DataType=\"dobl\"><ColumnName>f</ColumnName></Column></DataDictionary>";

const std::string kActions =
    "<SearchAction ID=\"S\"><Tables><TableName>t</TableName></Tables>" + kDictionary +
    "<SearchColumns><ColumnReference><ColumnName>s</ColumnName></ColumnReference></SearchColumns><Criteria>" +
    Criterion("s", Var(0), "<QuoteValue>true</QuoteValue>") + Criterion("s", Var(1), "<Operator>cont</Operator>") +
    Criterion("n", Var(2), "") + Criterion("n", Var(3), "<Operator>isin</Operator>") + Criterion("d", Var(4), "") +
    Criterion("f", Var(2), "<Operator>gteq</Operator>") +
    "</Criteria><OrderColumns><OrderColumn><Ascending>true</Ascending><ColumnName>" + Var(5) +
    "</ColumnName></OrderColumn></OrderColumns></SearchAction>"
    "<InsertAction ID=\"I\"><ValueList><ValueItem><Name>t.s</Name><Value>" + Var(6) +
    "</Value><QuoteValue>true</QuoteValue></ValueItem><ValueItem><Name>n</Name><Value>" + Var(2) +
    "</Value></ValueItem><ValueItem><Name>d</Name><Value>" + Var(4) + "</Value></ValueItem></ValueList></InsertAction>"
    "<UpdateAction ID=\"U\"><Tables><TableName>t</TableName></Tables>" + kDictionary +
    "<ValueList><ValueItem><Name>s</Name><Value>" + Var(7) +
    "</Value><QuoteValue>true</QuoteValue></ValueItem></ValueList><Criteria>" + Criterion("s", Var(0), "") +
    "</Criteria></UpdateAction>";

const char* const kDbms[] = {"PostgreSQL", "MySQL", "Microsoft SQL Server", "FileMaker Pro", "Oracle", "SQLite"};

struct World {
  World() {
    zml::tags::RegisterVariableTags(engine.Tags());
    engine.Build();
    application.engine = &engine;
  }
  zml::Engine engine;
  test::TestApplication application;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static World* world = new World;
  std::vector<std::string> values;
  size_t start = 1;
  for (size_t i = 1; i <= size && values.size() < 8; ++i) {
    if (i == size || data[i] == 0) {
      values.emplace_back(reinterpret_cast<const char*>(data) + start, i - start);
      start = i + 1;
    }
  }
  values.resize(8);

  test::OfflineRequest request(world->application);
  BindCurrentRequest(&request);
  request.MakeRequestKeys();
  for (size_t i = 0; i < values.size(); ++i)
    zaf::AssignVariableText(&request, ("v" + std::to_string(i)).c_str(), "request", values[i].c_str());

  const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<ZAF Version=\"0x02000002\"><Program>"
                           "<ActionRef Ref=\"S\"/><ActionRef Ref=\"I\"/><ActionRef Ref=\"U\"/></Program><Actions>" +
                           kActions + "</Actions><DataSources></DataSources><Outputs></Outputs></ZAF>";
  char* block = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(block, text.data(), text.size());
  system::DataFile file(block, text.size());
  file.SetPath("fuzz.zaf");
  zaf::ActionFile actions(zaf::ActionFile::kNotRead, test::ActionKinds());
  if (actions.Load(&file, &request, true, true) != 0) __builtin_trap();

  TextConnection connection;
  connection.dbms = kDbms[data[0] % (sizeof kDbms / sizeof kDbms[0])];
  auto statementOf = [&](const char* id) {
    zaf::Action::Specification* spec = actions.FindAction(id, nullptr)->Spec();
    spec->BeginRun(&request);
    connection.Reset();
    std::unique_ptr<zaf::Action::Generator> generator = spec->CreateGenerator(&request, &connection);
    generator->Prepare();
    return std::string(generator->GetStatement().GetTextEx());
  };
  // The bound values replaced by markers of their own: what the statement
  // holds then is its own text, not a value. A value holding a reference
  // text stays: it is read as a reference, which may drop its condition, and
  // a marker would give the statement another shape.
  auto markerOf = [&](int n) {
    if (values[n].empty() || values[n].find("@__REF") != std::string::npos) return values[n];
    return "bound" + std::to_string(n);
  };
  auto baselineOf = [&](const char* id) {
    for (int n : {0, 1, 6, 7})
      zaf::AssignVariableText(&request, ("v" + std::to_string(n)).c_str(), "request", markerOf(n).c_str());
    const std::string baseline = statementOf(id);
    for (int n : {0, 1, 6, 7})
      zaf::AssignVariableText(&request, ("v" + std::to_string(n)).c_str(), "request", values[n].c_str());
    return baseline;
  };
  for (const char* id : {"S", "I", "U"}) {
    const std::string statement = statementOf(id);
    for (int n : {0, 1, 6, 7}) {
      // Values cut at a NUL by the variable store are compared as stored.
      const std::string value = values[n].c_str();
      // The ordering column's name may hold it, as a delimited identifier.
      const bool inName = std::string(values[5].c_str()).find(value) != std::string::npos;
      if (value.size() >= 4 && !inName && statement.find(value) != std::string::npos &&
          baselineOf(id).find(value) == std::string::npos)
        __builtin_trap();
    }
  }
  request.ClearErrors();
  // Dropped at the end as the server drops a finished request's variables.
  if (variable::VariableStore* store = request.GetWorkerStore()) store->DeleteKeyNow(request.GetRequestKey().GetTextEx());
  BindCurrentRequest(nullptr);
  return 0;
}
