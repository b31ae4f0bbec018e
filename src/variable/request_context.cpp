/*
 * Keeps one unowned request pointer per thread, null until bound, so access needs no lock.
 */
#include "variable/request_context.h"

namespace quorvel::variable {

namespace {
thread_local RequestContext* t_current = nullptr;
}

void BindCurrentRequestContext(RequestContext* context) { t_current = context; }

RequestContext* GetCurrentRequestContext() { return t_current; }

}  // namespace quorvel::variable
