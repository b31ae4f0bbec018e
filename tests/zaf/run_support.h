/*
 * RunFile starts the request's execution stack on a path and pulls one action at a time until none
 * is left or an error is recorded. An action's generator runs before its output text is
 * substituted, so the text can show the result just stored.
 */
#pragma once
// Runs the actions of a file the way the request's action loop does, with
// the stand-in engine: output text, generator, next action.
#include <string>

#include "variable/array.h"
#include "zaf/action_node.h"
#include "zaf/execution_stack.h"
#include "zaf_harness.h"

namespace quorvel::zaf::testing {

// Limits passed to ExecutionStack::Start. In RunTest the default depth ends a recursion with n at
// 20, and {20, 50} stops a loop after 50 actions.
struct RunOptions {
  uint32_t returnDepth = 20;
  uint32_t maxActions = 0;
};

inline std::string RunFile(Harness& harness, ZafRequest& request, const std::string& path, RunOptions options = {}) {
  std::string output;
  ExecutionStack& stack = request.Stack();
  if (!stack.Start(path.c_str(), options.returnDepth, options.maxActions)) return output;
  ActionNode* pending = nullptr;
  while (Action::Specification* action = stack.NextAction(&pending)) {
    ZoText text;
    action->GetOutputText(text, &request);
    if (auto generator = action->CreateGenerator(&request, nullptr)) {
      generator->Prepare();
      const int executed = generator->Execute();
      if (executed != 0) {
        request.AddError(executed, nullptr);
      } else if (generator->ProducesResults()) {
        variable::Array results("resultSet", "", nullptr, 0, 0);
        int code = 0;
        // Only the first cell is kept, as request variable resultSet; without rows the earlier
        // value stays.
        if (variable::Array* filled = generator->FetchResults(&results, code); filled && filled->GetRows() > 0) {
          ZoText cell;
          filled->GetCellText(1, 1, cell);
          request.Set("resultSet", cell.GetTextEx());
        }
        if (code != 0) request.AddError(code, nullptr);
      }
    }
    output += harness.engine.Substitute(request, text.GetTextEx());
    // Checked after the append, so the text of the failing action is still part of the returned
    // output.
    if (request.GetErrorCount() > 0) break;
  }
  return output;
}

}  // namespace quorvel::zaf::testing
