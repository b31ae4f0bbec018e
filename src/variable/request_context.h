#pragma once
// What the variables need of the request that runs on a worker thread. The
// request object derives from this interface; the variable code reaches a
// request only through it, so it builds without the request subsystem.

#include "string/zo_text.h"

namespace quorvel::variable {

class Variable;

class RequestContext {
public:
  virtual ~RequestContext() = default;

  // Position of the worker in the pool; selects its worker store.
  virtual unsigned GetWorkerIndex() const = 0;
  // Records a negative error code with the catalogue's texts; a non-null
  // detail replaces the second message.
  virtual void AddError(int code, const char* detail) = 0;
  // The request's key of a scope id; ids 3, 9 and 100 leave key unchanged.
  virtual void GetScopeKey(unsigned scopeId, ZoText& key) = 0;
  // The scope id whose key of this request equals key; 100 for none.
  virtual int ScopeIdOfKey(const ZoText& key) = 0;
  // Takes a variable that the store service handed out and gives it back
  // when the current action or tag ends.
  virtual void HoldVariable(Variable* variable) = 0;

  // The deprecation warning of the local scope is written once per request.
  virtual bool HasWarnedLocalScope() const = 0;
  virtual void SetWarnedLocalScope() = 0;
  virtual void GetCurrentActionName(ZoText& out) = 0;
  virtual void GetCurrentFileName(ZoText& out) = 0;
  virtual void WriteApplicationLog(const ZoText& line) = 0;

  // Evaluates the metatags of a configuration value in place (whole text,
  // values-only off, render-as-text on).
  virtual void SubstituteConfigValue(ZoText& text) = 0;
};

// The request bound to the calling thread, or null on threads that are no
// workers. The request layer binds it together with its own binding of the
// thread's request (BindCurrentRequest).
void BindCurrentRequestContext(RequestContext* context);
RequestContext* GetCurrentRequestContext();

}  // namespace quorvel::variable
