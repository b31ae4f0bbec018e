#pragma once
// The action loop of a request and its state of the framework's types: the
// execution stack, the generators of the running and the kept actions, the
// results generator, the SOAP call and what a class-method call saves of
// its caller. The layer that drives requests makes one run per request
// object (kept and reused for every request it serves) and binds it to the
// request, which reaches it through ActionRunView.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "request/action_run_view.h"
#include "request/soap_endpoint.h"
#include "string/zo_text.h"
#include "zaf/action.h"
#include "zaf/execution_stack.h"

namespace quorvel {
class ActionSpecification;
class HTMLResultsGenerator;
class Request;
}  // namespace quorvel

namespace quorvel::zaf {

class ActionNode;

class ActionRun final : public ActionRunView {
 public:
  // A run for request's actions; its owner binds it (Request::BindActionRun)
  // and destroys it before the request. It unbinds itself when it ends.
  explicit ActionRun(Request& request);
  ~ActionRun() override;
  ActionRun(const ActionRun&) = delete;
  ActionRun& operator=(const ActionRun&) = delete;

  // The run bound to the request; null when none is.
  static ActionRun* Of(Request& request);
  static ActionRun* Of(Request* request) { return request != nullptr ? Of(*request) : nullptr; }

  // ---- what the request asks of its run ----
  void Reset() override;
  bool Run(const ZoText& path) override;
  void WriteSoapOutput() override;
  void SetNextAction(ActionNode* action) override { nextAction_ = action; }
  bool HasCurrentAction() const override { return stack_.HasCurrentAction(); }
  void GetCurrentActionName(ZoText& out) const override { stack_.GetCurrentActionName(out); }
  uint32_t GetCurrentActionType() const override { return stack_.GetCurrentActionType(); }
  void GetBottomActionName(ZoText& out) const override { stack_.GetBottomActionName(out); }
  bool CurrentActionHasPosition() const override { return stack_.CurrentActionHasPosition(); }
  bool HasCurrentFile() const override { return stack_.HasCurrentFile(); }
  void GetCurrentFilePath(ZoText& out) const override { stack_.GetCurrentFilePath(out); }
  void GetCurrentFileDirectory(ZoText& out) const override { stack_.GetCurrentFileDirectory(out); }
  bool IsCurrentFileDebugOn() const override { return stack_.IsCurrentFileDebugOn(); }
  ApplicationFile* GetCurrentFile() const override { return stack_.GetCurrentFile(); }

  // ---- the action loop ----
  // Runs the actions of the execution stack and builds the output.
  void RunActions();
  // Gives the current action its data source and generator; false after a
  // failure recorded on the request.
  bool PrepareAction();
  // After an action ran: frees the results generator, keeps or deletes the
  // generator, keeps or returns the data source for the next action (null
  // at the end). Always true.
  bool FinishAction(const ActionSpecification* next);
  // Evaluates an action's result text and adds it to the output; false
  // without a results generator.
  bool GenerateResults(ZoText& text);
  // Executes the current generator and stores its results in the request
  // scope; false after a recorded failure.
  bool FetchActionResults(unsigned& rows);
  // The results generator writes the error output into the output buffer.
  void WriteErrorOutput();
  // The request's SOAP call state, taken from the web service on first use
  // and given back by the reset; null without a web service.
  SoapCall* GetWebServiceCall();
  ExecutionStack& GetActionStack() { return stack_; }
  const ExecutionStack& GetActionStack() const { return stack_; }
  Action::Generator* GetCurrentGenerator() const { return currentGenerator_.get(); }
  ActionNode* GetNextAction() const { return nextAction_; }
  void ReleaseGenerators();

  // ---- class-method calls ----
  // Pushes what the caller is doing (results, result-set name, data source,
  // errors, row loops, output ...) and gives the method a clean state;
  // false only when memory runs out.
  bool SaveContext();
  // Pops the newest saved context back into the request; the method's
  // errors follow the caller's. False when none is saved.
  bool RestoreContext();
  size_t GetSavedContextCount() const { return savedContexts_.size(); }

 private:
  struct SavedContext;

  // An action that answered code: recorded unless the errors recorded
  // since errorsBefore hold that code already.
  void RecordActionFailure(int code, size_t errorsBefore);

  Request& request_;
  ExecutionStack stack_;
  SoapCallHandle webServiceCall_;
  ActionNode* nextAction_ = nullptr;
  std::unique_ptr<Action::Generator> currentGenerator_;
  std::vector<std::unique_ptr<Action::Generator>> heldGenerators_;
  std::unique_ptr<HTMLResultsGenerator> resultsGenerator_;
  std::vector<std::unique_ptr<SavedContext>> savedContexts_;
};

}  // namespace quorvel::zaf
