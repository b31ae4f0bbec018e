// The SELECT statement of a legacy search: column list, joins (plain, in the
// Oracle form, or through the outer-join engine into the FROM list), ORDER
// BY, GROUP BY, HAVING, DISTINCT and the statement that counts all matching
// rows.
#include <cctype>
#include <vector>

#include "data_source/data_source.h"
#include "data_source/data_source_errors.h"
#include "data_source/odbc/odbc_data_source.h"
#include "data_source/odbc/odbc_outer_join_engine.h"
#include "request/request.h"
#include "zaf/actions/database/row_window.h"
#include "zaf/actions/database/search_action.h"
#include "zaf/actions/database/sql_text.h"
#include "zaf/column_expression.h"
#include "zaf/request_access.h"
#include "zaf/tag_engine_link.h"

namespace quorvel::zaf::actions {

using data_source::DataSource;

namespace {

// Passing the size keeps the whole text even if it holds a zero byte.
std::string Plain(const ZoText& text) { return std::string(text.GetTextEx(), text.GetUsableDataSize()); }

// The dot is deliberately absent from this set's effect on matching: a name that follows "hr."
// still counts as the start of a name in ReplaceName.
bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

// Replaces every occurrence of pattern (any case) that does not continue a
// longer name.
void ReplaceName(std::string& text, const std::string& pattern, const std::string& replacement) {
  // An empty pattern would match at every position without moving forward, and the loop would not
  // end.
  if (pattern.empty()) return;
  // The search runs on lower-case copies while the output is cut from the original text. Lowering
  // byte by byte keeps the lengths equal, so positions found in one are valid in the other.
  std::string lower = text;
  std::string wanted = pattern;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (char& c : wanted) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string out;
  size_t from = 0;
  for (size_t at = lower.find(wanted); at != std::string::npos; at = lower.find(wanted, at + wanted.size())) {
    // Replacing "emp." in "temp.id" finds position 1, but the "t" before it shows a longer name.
    // Since from does not move, the skipped text is copied along with the next piece.
    if (at > 0 && IsIdentifierChar(text[at - 1])) continue;
    out += text.substr(from, at - from) + replacement;
    from = at + wanted.size();
  }
  out += text.substr(from);
  text = out;
}

bool IsOuter(TypeCode code) { return code == kJoinLeftOuter || code == kJoinRightOuter; }

}  // namespace

SearchAction::SelectGenerator::SelectGenerator(Request* request, const Specification* specification,
                                               DataSource* connection)
    : Generator(request, specification, connection) {}

bool SearchAction::SelectGenerator::IsFileMaker() const {
  return fConnection != nullptr && fConnection->IsFileMakerPro();
}

// Rewrites table prefixes in finished SQL text, so the clauses can be built with real table names
// and receive their aliases at the end.
void SearchAction::SelectGenerator::ApplyAliases(std::string& text) const {
  for (const Alias& alias : fAliases) {
    // The qualified name has to go first. If "emp." were replaced first, "hr.emp.id" would keep
    // its "hr." in front of the alias, and the qualified pattern would no longer be found.
    ReplaceName(text, alias.qualified + ".", alias.alias + ".");
    ReplaceName(text, alias.table + ".", alias.alias + ".");
  }
}

// Writes one condition in parentheses with the operator that belongs to the join type. For an
// outer join this relies on the data source understanding that operator between the two columns.
void SearchAction::SelectGenerator::AppendPlainJoin(std::string& out, const JoinCriterion& join) const {
  out += "(";
  AppendTableQualifier(out, ResolveName(join.firstTable, true));
  out += ResolveName(join.firstColumn, false);
  AppendOperator(out, join.joinType);
  AppendTableQualifier(out, ResolveName(join.secondTable, true));
  out += ResolveName(join.secondColumn, false);
  out += ")";
}

// Always writes an equality and adds the outer marker beside the column whose table may lack a
// matching row. A left outer join marks the second column, as in "emp.dept = dept.id(+)", and a
// right outer join marks the first. AppendJoinOperator decides whether the marker is really "(+)".
void SearchAction::SelectGenerator::AppendOracleJoin(std::string& out, const JoinCriterion& join) const {
  out += "(";
  AppendTableQualifier(out, ResolveName(join.firstTable, true));
  out += ResolveName(join.firstColumn, false);
  if (join.joinType == kJoinRightOuter) AppendJoinOperator(out, kJoinRightOuter);
  AppendJoinOperator(out, kJoinEqual);
  AppendTableQualifier(out, ResolveName(join.secondTable, true));
  out += ResolveName(join.secondColumn, false);
  if (join.joinType == kJoinLeftOuter) AppendJoinOperator(out, kJoinLeftOuter);
  out += ")";
}

void SearchAction::SelectGenerator::AppendJoinCondition(std::string& out, const JoinCriterion& join) {
  // By default each join becomes an ordinary condition. The subclasses override this together with
  // BuildOuterJoins, and the two have to agree on where an outer join is written.
  AppendPlainJoin(out, join);
}

// Feeds the outer joins to the engine and takes the FROM list from it; equal joins are left to the
// join conditions. The aliases given out here are kept in fAliases, so that ApplyAliases can later
// bring the other clauses in line with the FROM list.
void SearchAction::SelectGenerator::BuildEngineJoins(bool jdbc) {
  data_source::odbc::ODBCOuterJoinEngine engine;
  bool any = false;
  for (const JoinCriterion& join : fSearch->JoinCriteria()) {
    if (!IsOuter(join.joinType)) continue;
    any = true;
    uint32_t tables[2];
    uint32_t columns[2];
    // Both sides go through the same steps, so the texts are laid out as table and column for each
    // side.
    const ZoText* sides[2][2] = {{&join.firstTable, &join.firstColumn}, {&join.secondTable, &join.secondColumn}};
    for (int side = 0; side < 2; ++side) {
      std::string name = ResolveName(*sides[side][0], true);
      // An unqualified table is looked up by its last part among the tables of the search: "emp"
      // becomes "hr.emp" if that is listed. The first fit wins, and a name without a fit stays as
      // it is.
      if (name.find('.') == std::string::npos) {
        for (const ZoText& file : fSearch->Tables()) {
          const std::string full = Plain(file);
          const size_t dot = full.rfind('.');
          if (ZoText(full.substr(dot == std::string::npos ? 0 : dot + 1).c_str()) == name.c_str()) {
            name = full;
            break;
          }
        }
      }
      const size_t dot = name.rfind('.');
      const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
      std::string aliasText;
      // A table that already has an alias keeps it, so two joins that share a table refer to one
      // and the same FROM entry.
      for (const Alias& alias : fAliases) {
        if (ZoText(alias.qualified.c_str()) == name.c_str() || ZoText(alias.table.c_str()) == name.c_str()) {
          aliasText = alias.alias;
          break;
        }
      }
      if (aliasText.empty()) {
        // The alias is the first ASCII letter of the table's last part, or "A" if there is none,
        // followed by a running number. For "hr.emp" and then "dept" this gives "e1" and "d2"; the
        // number keeps tables with the same first letter apart.
        char letter = 'A';
        for (const char c : last) {
          if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            letter = c;
            break;
          }
        }
        aliasText = std::string(1, letter) + std::to_string(++fAliasCount);
        fAliases.push_back({last, aliasText, name});
      }
      tables[side] = engine.TableId(name.c_str(), aliasText.c_str());
      columns[side] = engine.ColumnId(ResolveName(*sides[side][1], false).c_str());
    }
    // A right outer join is passed on as a left outer join with its sides exchanged, so the engine
    // is given a single form.
    const int result = join.joinType == kJoinLeftOuter
                           ? engine.AddOuterJoin(tables[0], columns[0], tables[1], columns[1])
                           : engine.AddOuterJoin(tables[1], columns[1], tables[0], columns[0]);
    // These results are recorded on the request, and the loop still goes on with the remaining
    // joins.
    if (result == 1) RecordError(fRequest, data_source::kErrInnerToTwoOuters);
    if (result == 3) RecordError(fRequest, data_source::kErrCyclicOuterJoin);
    if (result == 4) RecordError(fRequest, data_source::kErrInvalidOuterJoin);
  }
  // Without an outer join fFromList stays as Prepare cleared it, and BuildFromList runs next.
  if (!any) return;
  auto* odbc = dynamic_cast<data_source::odbc::ODBCDataSource*>(fConnection);
  ZoText from;
  // The warning about nesting is for ODBC drivers that report no support, and appears only at a
  // debug level above 2. It does not stop the statement from being built.
  if (engine.LargestJoinTree() > 2) {
    if (!jdbc && odbc != nullptr && !odbc->SupportsNestedOuterJoins() && DebugLevel(fRequest) > 2) {
      WriteDebugLine(fRequest,
                     ZoText("[Warning] SQL contains nested ODBC outer join, driver reports nested joins unsupported"));
    }
    // MySQL gets the plain print form for more than two joined tables and leaves here, before the
    // tree steps below.
    if (fConnection != nullptr && fConnection->IsMySQL()) {
      engine.PrintPlainJoins(from, false, true);
      fFromList = Plain(from);
      return;
    }
  }
  // The trees have to exist before they can be rotated. Sides are swapped only for JDBC or for an
  // ODBC driver that reports right outer joins. The nested joins are counted after that, so the
  // warning describes the final shape.
  engine.BuildJoinTrees();
  engine.RotateNestedJoins();
  if (jdbc || (odbc != nullptr && odbc->SupportsRightOuterJoins())) engine.SwapJoinSides();
  if (engine.CountNestedLeftJoins() != 0 && DebugLevel(fRequest) > 2) {
    WriteDebugLine(fRequest, ZoText(jdbc ? "[Warning] JDBC outer join not fully JDBC-syntax compliant"
                                         : "[Warning] ODBC outer join not fully ODBC-syntax compliant"));
  }
  engine.PrintEscapedJoins(from, false, true);
  fFromList = Plain(from);
}

// Adds one column to an ORDER BY or GROUP BY list. The result tells the caller whether anything
// was added, so that no sort direction is written for a column that resolved to nothing.
bool SearchAction::SelectGenerator::AppendListedColumn(std::string& list, const ZoText& columnText,
                                                       const ZoText& tableText) {
  std::string column = ResolveName(columnText, false);
  std::string table;
  if (tableText.GetUsableDataSize() != 0) {
    table = ResolveName(tableText, true);
  } else {
    std::string qualifier;
    // SplitColumn writes its result into column, so the text to be split is copied first.
    const std::string expression = column;
    SplitColumn(expression, column, table, qualifier);
    if (!qualifier.empty()) RegisterTable(true, qualifier, table);
  }
  if (column.empty()) return false;
  if (!list.empty()) list += ",";
  AppendTableQualifier(list, table);
  list += column;
  return true;
}

// The count repeats only FROM, WHERE and the join conditions. DISTINCT, GROUP BY and HAVING are
// left out, so it counts rows before they take effect, and it needs only the parameters bound up
// to the end of WHERE.
void SearchAction::SelectGenerator::BuildCountStatement() {
  if (fColumns.empty() || fFromList.empty()) return;
  fCountStatement = "SELECT COUNT(*) FROM " + fFromList;
  if (!fWhere.empty()) fCountStatement += " WHERE " + fWhere;
  if (!fJoinConditions.empty()) fCountStatement += (fWhere.empty() ? " WHERE " : " AND ") + fJoinConditions;
  ApplyAliases(fCountStatement);
}

// Builds all clauses and then joins them. Everything is reset first so that nothing from an
// earlier call remains. If the criteria cannot be built, it returns early with the count statement
// still empty, and Execute then runs no count.
void SearchAction::SelectGenerator::Prepare() {
  DataSourceAction::Generator::Prepare();
  fAliases.clear();
  fAliasCount = 0;
  fFromList.clear();
  fWhere.clear();
  fColumns.clear();
  fJoinConditions.clear();
  fOrderBy.clear();
  fGroupBy.clear();
  fHaving.clear();
  fDistinct.clear();
  fCountStatement.clear();
  fCountParameters = 0;
  fRefusal = 0;
  // @TOTALROWS shows -1 unless this search counts.
  if (fConnection != nullptr) fConnection->ClearTotalRowCount();

  if (fRequest != nullptr) {
    fRequest->Actions().SetStartRow(ResolveStartRow(fRequest, fSearch->GetStartRow()));
  }
  // FileMaker statements are built without table aliases, which is also why ApplyAliases is
  // skipped for them at the end.
  const bool aliases = !IsFileMaker();
  // Outer joins come first because they may fill fFromList and hand out aliases before
  // BuildFromList runs.
  BuildOuterJoins();
  BuildFromList(aliases);

  // Column list.
  const bool columnAliases = fRequest == nullptr || (fConnection != nullptr && fConnection->GetColumnAliasesMode());
  for (const SearchColumn& selected : fSearch->SearchColumns()) {
    const std::string expression = ResolveName(selected.column, false);
    std::string aliasText = Plain(selected.alias);
    // An alias with meta tags is resolved and then delimited; if it resolves to nothing, the
    // column gets no alias. A literal alias is used as stored. Only a column stored without an
    // alias may get one made from its function expression.
    if (sql::HoldsMetaTag(aliasText)) {
      ZoText alias(selected.alias);
      SubstituteMetaTags(fRequest, alias);
      aliasText = alias.GetUsableDataSize() != 0 ? sql::DelimitedIdentifier(fConnection, Plain(alias)) : "";
    } else if (aliasText.empty()) {
      ZoText made;
      if (MakeFunctionColumnAlias(ZoText(expression.c_str()), made)) aliasText = Plain(made);
    }
    std::string column, table, qualifier;
    SplitColumn(expression, column, table, qualifier);
    // A table stored with the column takes precedence over the one split from the expression. Only
    // without a stored table is the split qualifier registered.
    if (selected.table.GetUsableDataSize() != 0) {
      table = ResolveName(selected.table, true);
    } else if (!qualifier.empty()) {
      RegisterTable(true, qualifier, table);
    }
    if (column.empty()) continue;
    if (!fColumns.empty()) fColumns += ",";
    // The table is put in front only when splitting left the expression unchanged. Otherwise the
    // expression is written as it stands, so it does not get a second prefix.
    if (ZoText(expression.c_str()) == column.c_str()) AppendTableQualifier(fColumns, table);
    fColumns += expression;
    if (!aliasText.empty() && columnAliases) fColumns += " AS " + aliasText;
  }

  // Join conditions.
  std::string joins;
  for (const JoinCriterion& join : fSearch->JoinCriteria()) {
    if (join.placed != 0) continue;
    std::string condition;
    AppendJoinCondition(condition, join);
    // An empty condition means the subclass wrote nothing for this join. Skipping it avoids a
    // stray AND.
    if (condition.empty()) continue;
    if (!joins.empty()) joins += " AND ";
    joins += condition;
  }
  if (!joins.empty()) fJoinConditions = "(" + joins + ")";

  if (!BuildCriteria(fSearch->Criteria(), aliases, fWhere)) return;
  // This has to be taken after WHERE and before HAVING binds its values. With two parameters in
  // WHERE and one in HAVING it is 2, and RunCount binds just those two for the count.
  fCountParameters = fConnection != nullptr ? fConnection->GetBoundParameters().size() : 0;

  // ORDER BY.
  const CSearchColumnArray& selectedColumns = fSearch->SearchColumns();
  for (const OrderColumn& order : fSearch->OrderColumns()) {
    ZoText columnText = order.column;
    ZoText tableText = order.table;
    // For FileMaker a number names a selected column by position: "2" sorts by the second one.
    // Zero or a number beyond the list leaves the stored text as it is.
    if (IsFileMaker()) {
      const unsigned long n = columnText.GetTextAsULong();
      if (n != 0 && n <= selectedColumns.size()) {
        columnText = selectedColumns[n - 1].column;
        tableText = selectedColumns[n - 1].table;
      }
    }
    if (!AppendListedColumn(fOrderBy, columnText, tableText)) continue;
    ZoText ascending(order.ascending);
    // The direction may be a meta tag, so it is resolved for each request. Whatever does not come
    // out as "true" sorts descending.
    SubstituteMetaTags(fRequest, ascending);
    fOrderBy += ascending == "true" ? " ASC" : " DESC";
  }

  // GROUP BY.
  for (const ColumnReference& group : fSearch->GroupColumns()) {
    AppendListedColumn(fGroupBy, group.column, group.table);
  }

  if (!BuildCriteria(fSearch->HavingCriteria(), true, fHaving)) return;

  if (fSearch->GetDistinctRows()) fDistinct = " DISTINCT ";
  BuildCountStatement();

  // Without columns or a FROM list no SELECT can be formed, and fStatement is not set here.
  if (fColumns.empty() || fFromList.empty()) return;
  std::string statement = "SELECT " + fDistinct + fColumns + " FROM " + fFromList;
  if (!fWhere.empty()) statement += " WHERE " + fWhere;
  if (!fJoinConditions.empty()) statement += (fWhere.empty() ? " WHERE " : " AND ") + fJoinConditions;
  if (!fGroupBy.empty()) statement += " GROUP BY " + fGroupBy;
  if (!fHaving.empty()) statement += " HAVING " + fHaving;
  if (!fOrderBy.empty()) statement += " ORDER BY " + fOrderBy;
  // Aliases are applied to the whole text at once, so every clause uses the same ones as the FROM
  // list.
  if (!IsFileMaker()) ApplyAliases(statement);
  fStatement = ZoText(statement.c_str(), statement.size());
}

int SearchAction::SelectGenerator::Execute() {
  // A refusal ends the search before any SQL is sent, including the count.
  if (fRefusal != 0) return fRefusal;
  // The total stays at -1 unless the search asks for it, has a connection and has a count
  // statement.
  fTotalRowCount = -1;
  if (fSearch->GetTotalRows() && fConnection != nullptr && !fCountStatement.empty()) {
    // The count's outcome does not decide the search's.
    RunCount();
    fTotalRowCount = fConnection->GetTotalRowCount();
  }
  return Generator::Execute();
}

// The count shares the connection, and its bound parameters, with the main search. If HAVING has
// bound more values than the count uses, they are set aside for the count and put back afterwards.
void SearchAction::SelectGenerator::RunCount() {
  const ZoText count(fCountStatement.c_str());
  const auto& bound = fConnection->GetBoundParameters();
  if (bound.size() <= fCountParameters) {
    fConnection->ExecuteCount(count);
    return;
  }
  struct Kept {
    ZoText value;
    ZoText name;
    TypeCode type;
    int32_t direction;
    uint64_t size;
    uint64_t scale;
  };
  // The list behind bound belongs to the connection, which bindFirst resets, so everything needed
  // to bind again is copied first.
  std::vector<Kept> kept;
  for (const auto& parameter : bound) {
    kept.push_back({parameter->value, parameter->name, parameter->typeCode, parameter->direction, parameter->size,
                    parameter->scale});
  }
  // Starts from a reset connection and binds the first n kept parameters in their original order.
  // An unnamed parameter gets a null name.
  auto bindFirst = [&](size_t n) {
    fConnection->Reset();
    for (size_t i = 0; i < n; ++i) {
      ZoText value(kept[i].value);
      fConnection->BindParameter(value, kept[i].type, true, nullptr, nullptr, kept[i].direction, kept[i].size,
                                 kept[i].scale, kept[i].name.GetUsableDataSize() != 0 ? &kept[i].name : nullptr);
    }
  };
  bindFirst(fCountParameters);
  fConnection->ExecuteCount(count);
  // Puts the full set back for the main statement; without it the HAVING placeholders would have
  // no values.
  bindFirst(kept.size());
}

int SearchAction::SelectGenerator::FindColumnIndex(const char* qualifier, const char* table, const char* column,
                                                   const char* name) const {
  return fSearch->FindColumnIndex(qualifier, table, column, name, fRequest);
}

// ---- ODBC ----

void SearchAction::ODBCSelectGenerator::BuildOuterJoins() {
  if (fConnection == nullptr) return;
  // Mode 1 sends outer joins to the engine for any data source, mode 0 only for those outside the
  // special group. In other modes the FROM list receives no outer join from here.
  const int mode = fConnection->GetSQL92OuterJoinsMode();
  const bool special = fConnection->IsButlerSQL() || fConnection->IsMicrosoftSQLServer() ||
                       fConnection->IsSQLServer() || fConnection->IsOracle();
  if (mode == 1 || (mode == 0 && !special)) BuildEngineJoins(false);
}

void SearchAction::ODBCSelectGenerator::AppendJoinCondition(std::string& out, const JoinCriterion& join) {
  const int mode = fConnection != nullptr ? fConnection->GetSQL92OuterJoinsMode() : 0;
  const bool oldSyntax = fConnection != nullptr && (fConnection->IsButlerSQL() || fConnection->IsMicrosoftSQLServer() ||
                                                    fConnection->IsSQLServer());
  // In mode 0 the engine is not used for these servers, so the condition is the only place where
  // their outer joins can appear.
  if (join.joinType == kJoinEqual || mode == 2 || (mode == 0 && oldSyntax)) {
    AppendPlainJoin(out, join);
  } else if (fConnection != nullptr && fConnection->IsOracle()) {
    AppendOracleJoin(out, join);
  }
  // Otherwise the outer-join engine put the join into the FROM list.
}

void SearchAction::ODBCSelectGenerator::AppendJoinOperator(std::string& out, TypeCode code) const {
  // The "(+)" marker needs Oracle and a mode other than 2; otherwise the ordinary operator is
  // written. Equal joins take the ordinary operator in either case.
  const bool oracleForm = fConnection != nullptr && !fConnection->IsButlerSQL() &&
                          !fConnection->IsMicrosoftSQLServer() && !fConnection->IsSQLServer() &&
                          fConnection->GetSQL92OuterJoinsMode() != 2 && fConnection->IsOracle();
  if (oracleForm && IsOuter(code)) {
    out += "(+)";
  } else {
    AppendOperator(out, code);
  }
}

// ---- JDBC ----

void SearchAction::JDBCSelectGenerator::BuildOuterJoins() {
  if (fConnection == nullptr) return;
  const int mode = fConnection->GetSQL92OuterJoinsMode();
  // Oracle is left out in every mode, because its outer joins are written as marked conditions in
  // AppendJoinCondition.
  if ((mode == 0 || mode == 1) && !fConnection->IsOracle()) BuildEngineJoins(true);
}

void SearchAction::JDBCSelectGenerator::AppendJoinCondition(std::string& out, const JoinCriterion& join) {
  // Oracle is tested first so that both equal and outer joins take its form. An outer join on
  // another source writes nothing here in modes 0 and 1, since the engine has already put it into
  // the FROM list.
  if (fConnection != nullptr && fConnection->IsOracle()) {
    AppendOracleJoin(out, join);
  } else if (!IsOuter(join.joinType)) {
    AppendPlainJoin(out, join);
  } else if (fConnection != nullptr && fConnection->GetSQL92OuterJoinsMode() == 2) {
    // Neither the FROM list nor a condition could carry this join: the
    // search would silently join every row with every row.
    Refuse(data_source::kErrInvalidOuterJoin, "outer joins need SQL-92 joins on this data source");
  }
}

void SearchAction::JDBCSelectGenerator::AppendJoinOperator(std::string& out, TypeCode code) const {
  // Unlike the ODBC form, this does not look at the mode, in step with the Oracle test in
  // AppendJoinCondition.
  if (fConnection != nullptr && fConnection->IsOracle() && IsOuter(code)) {
    out += "(+)";
  } else {
    AppendOperator(out, code);
  }
}

// ---- OCI ----

void SearchAction::OCISelectGenerator::AppendJoinCondition(std::string& out, const JoinCriterion& join) {
  // Used for equal joins too: with neither outer type present, no marker is added and a simple
  // equality remains.
  AppendOracleJoin(out, join);
}

void SearchAction::OCISelectGenerator::AppendJoinOperator(std::string& out, TypeCode code) const {
  // No test of the connection is needed, since this generator is chosen only for the OCI type.
  if (IsOuter(code)) {
    out += "(+)";
  } else {
    AppendOperator(out, code);
  }
}

}  // namespace quorvel::zaf::actions
