/*
 * Answers what the variable code asks of a request from plain public members, so a test can set a
 * key or worker index beforehand and read recorded errors and log lines afterwards. Keys are
 * looked up in both directions, from scope id to key and back. Variables passed to HoldVariable
 * pile up until ReleaseHeld or the destructor gives them back.
 */
#pragma once
// A request stand-in for the variable tests: fixed scope keys, a recorded
// error list and the variables it was asked to hold.

#include <string>
#include <utility>
#include <vector>

#include "variable/request_context.h"
#include "variable/scope.h"
#include "variable/variable_store.h"

namespace quorvel::variable::testing {

class FakeRequest : public RequestContext {
public:
  FakeRequest() {
    keys[SCOPE_USER] = "USR@alice";
    keys[SCOPE_REQUEST] = "__req1";
    keys[SCOPE_COOKIE] = "__cook1";
    keys[SCOPE_APPLICATION] = "APP@0000000100000002000000030000004";
    keys[SCOPE_DOMAIN] = "DMN@example";
  }
  ~FakeRequest() override { ReleaseHeld(); }

  unsigned GetWorkerIndex() const override { return workerIndex; }
  void AddError(int code, const char* detail) override {
    errors.emplace_back(code, detail != nullptr ? detail : "");
  }
  void GetScopeKey(unsigned scopeId, ZoText& key) override {
    // For these ids the caller's key stays as it was passed in. The last test also keeps the index
    // inside the array, whose highest slot is SCOPE_METHOD.
    if (scopeId == SCOPE_SYSTEM || scopeId == SCOPE_IMMEDIATE || scopeId > SCOPE_METHOD) return;
    key = keys[scopeId].c_str();
  }
  int ScopeIdOfKey(const ZoText& key) override {
    if (key.GetUsableDataSize() == 0) return SCOPE_CUSTOM;
    for (int id : {SCOPE_REQUEST, SCOPE_METHOD, SCOPE_INSTANCE, SCOPE_APPLICATION, SCOPE_COOKIE,
                   SCOPE_DOMAIN, SCOPE_USER}) {
      // A slot without a key is skipped, so an unset scope cannot match. If two scopes share a
      // key, the earlier one in this order wins.
      if (!keys[id].empty() && key == keys[id].c_str()) return id;
    }
    return SCOPE_CUSTOM;
  }
  void HoldVariable(Variable* variable) override { held.push_back(variable); }
  bool HasWarnedLocalScope() const override { return warned; }
  void SetWarnedLocalScope() override { warned = true; }
  void GetCurrentActionName(ZoText& out) override { out = "act"; }
  void GetCurrentFileName(ZoText& out) override { out = "app.zaf"; }
  void WriteApplicationLog(const ZoText& line) override { log.emplace_back(line.GetTextEx()); }
  void SubstituteConfigValue(ZoText&) override {}

  void ReleaseHeld() {
    for (Variable* variable : held) ReleaseVariable(variable);
    // Emptying the list keeps the destructor from releasing the same variables again after an
    // explicit call.
    held.clear();
  }
  bool HasError(int code) const {
    for (const auto& error : errors) {
      if (error.first == code) return true;
    }
    return false;
  }

  unsigned workerIndex = 0;
  std::string keys[SCOPE_METHOD + 1];
  std::vector<std::pair<int, std::string>> errors;
  std::vector<Variable*> held;
  std::vector<std::string> log;
  bool warned = false;
};

}  // namespace quorvel::variable::testing
