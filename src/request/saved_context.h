#pragma once
// What a class-method call saves of its caller (Request::SaveContext) and
// puts back afterwards (Request::RestoreContext).
#include <deque>
#include <memory>
#include <vector>

#include "request/column_cache.h"
#include "request/default_html.h"
#include "request/request.h"
#include "request/row_loop_frame.h"

namespace quorvel {

struct Request::SavedContext {
  ZoText resultSetName;
  ZoText instanceKey;
  ZoText methodKey;
  ZoData output;
  bool pushResultsAllowed = true;
  void* currentObject = nullptr;
  // Taken out of the request scope while the method runs; null when the
  // caller had none.
  variable::Variable* resultSet = nullptr;
  std::unique_ptr<zaf::Action::Generator> generator;
  std::unique_ptr<HTMLResultsGenerator> resultsGenerator;
  data_source::DataSource* dataSource = nullptr;
  std::deque<TError> errors;
  MethodCallView* methodCall = nullptr;
  ZoText startRow;
  std::vector<RowsLoopFrame> rowLoops;
  ColumnCache columns;
};

}  // namespace quorvel
