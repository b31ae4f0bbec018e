#pragma once
// What the request reads of the action run bound to it for the duration of
// a request: the files and actions it runs (its execution stack), and the
// steps of the run that the request's processing calls. The action framework
// implements it (zaf::ActionRun); the layer that drives requests makes the
// run and binds it to its request. A request without one runs no
// application file.
#include <cstdint>

#include "string/zo_text.h"

namespace quorvel {

class ApplicationFile;
namespace zaf {
class ActionNode;
}

class ActionRunView {
 public:
  virtual ~ActionRunView() = default;

  // Ends the run of a request: generators, the SOAP call, the stack's frames
  // (and their file references) and the next action are dropped.
  virtual void Reset() = 0;
  // Starts the stack with the file of path and runs its actions; false when
  // the request ended before its first action, its error output written.
  virtual bool Run(const ZoText& path) = 0;
  // The SOAP answer of a web-service request.
  virtual void WriteSoapOutput() = 0;
  // The action the loop takes next (a jump of the error handling).
  virtual void SetNextAction(zaf::ActionNode* action) = 0;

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
  virtual ApplicationFile* GetCurrentFile() const = 0;

  // What implementation this is, for a checked cast without RTTI by the
  // layer that knows it.
  const void* Kind() const { return kind_; }

 protected:
  explicit ActionRunView(const void* kind) : kind_(kind) {}

 private:
  const void* kind_;
};

}  // namespace quorvel
