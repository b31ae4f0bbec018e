#pragma once
// What the request core reads of its execution stack (the files and actions
// a request runs). The action framework's stack implements this view and
// installs a factory; a request made without one runs no application file.
#include <cstdint>
#include <memory>

#include "string/zo_text.h"

namespace quorvel {

class ApplicationFile;
class Request;

class ExecutionStackView {
 public:
  virtual ~ExecutionStackView() = default;

  // Empties the stack (dropping its file references) and resets the count.
  virtual void Clear() = 0;
  virtual bool HasCurrentAction() const = 0;
  // The name of the top frame's current action; empty when none.
  virtual void GetCurrentActionName(ZoText& out) const = 0;
  // The four-character type code of the top frame's current action; 0 when
  // none.
  virtual uint32_t GetCurrentActionType() const = 0;
  // The name of the bottom frame's current action; empty when none.
  virtual void GetBottomActionName(ZoText& out) const = 0;
  // Whether an error recorded now names the current action as its position:
  // false for group actions and kinds without a position.
  virtual bool CurrentActionHasPosition() const = 0;
  virtual bool HasCurrentFile() const = 0;
  // Path and directory texts of the top frame's file; empty without one.
  virtual void GetCurrentFilePath(ZoText& out) const = 0;
  virtual void GetCurrentFileDirectory(ZoText& out) const = 0;
  // The top frame's file exists, is not in run-only form and has its Debug
  // setting on.
  virtual bool IsCurrentFileDebugOn() const = 0;
  // The application or class file of the top frame; null without one.
  virtual ApplicationFile* GetCurrentFile() const { return nullptr; }
};

using ExecutionStackFactory = std::unique_ptr<ExecutionStackView> (*)(Request& owner);
// Installed once at start-up by the action framework; null uninstalls.
void SetExecutionStackFactory(ExecutionStackFactory factory);
ExecutionStackFactory GetExecutionStackFactory();

}  // namespace quorvel
