/*
 * Fills an application's action registry folder by folder and starts the XML libraries behind a
 * one-time guard. The two functions share no state.
 */
#include "server/request_setup.h"

#include <mutex>

#include "request/request.h"
#include "system/event_log.h"
#include "xml/dom3/xml_libraries.h"
#include "zaf/action_registry.h"
#include "zaf/actions/core_actions.h"
#include "zaf/actions/database/database_actions.h"
#include "zaf/actions/object/object_actions.h"
#include "zaf/actions/service/service_actions.h"

namespace quorvel::server {

void RegisterActionKinds(zaf::ActionRegistry& registry) {
  zaf::actions::RegisterCoreActions(registry);
  zaf::actions::RegisterDatabaseActions(registry);
  zaf::actions::RegisterServiceActions(registry);
  zaf::actions::RegisterObjectActions(registry);
}

bool InstallRequestProcessing() {
  // A failed start is final: the lambda returns normally, so call_once counts it as done, and
  // later calls return false without a retry or a second event. Concurrent callers wait here, so
  // ready is read after it is set.
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = xml::dom3::InitializeXMLLibraries();
    if (!ready) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "XML: Cannot initialize the XML libraries");
    }
  });
  return ready;
}

}  // namespace quorvel::server
