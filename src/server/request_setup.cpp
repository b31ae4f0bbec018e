#include "server/request_setup.h"

#include <mutex>

#include "request/metatag_hook.h"
#include "request/request.h"
#include "request/tag_result_filter.h"
#include "resource/error_codes.h"
#include "server/application.h"
#include "server/resource_service.h"
#include "system/event_log.h"
#include "xml/dom3/xml_libraries.h"
#include "zaf/action_registry.h"
#include "zaf/actions/database/bind_tag.h"
#include "zaf/actions/database/database_actions.h"
#include "zaf/actions/object/object_actions.h"
#include "zaf/actions/service/service_actions.h"
#include "zaf/framework_setup.h"
#include "zml/substitute.h"
#include "zml/tags/built_in_tags.h"
#include "zml/tags/tag_hooks.h"

namespace quorvel::server {

namespace {

// @INCLUDE and presentation actions read their files through the resource
// service, resolved below the request's web root.
int ReadIncludeFile(Request& request, const ZoText& name, ZoText& contents,
                    std::shared_ptr<const zml::ParsedText>* form) {
  Application* application = GetApplication();
  ResourceService* resources = application != nullptr ? application->GetResourceService() : nullptr;
  if (resources == nullptr) return kErrNotFound;
  ZoText path(name);
  return resources->GetIncludeFile(path, contents, &request, form);
}

}  // namespace

void InstallActions() {
  zaf::InstallActionFramework();
  zaf::ActionRegistry& registry = zaf::ActionRegistry::Global();
  zaf::actions::RegisterDatabaseActions(registry);
  zaf::actions::RegisterServiceActions(registry);
  zaf::actions::RegisterObjectActions(registry);
}

bool InstallRequestProcessing() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] {
    ready = xml::dom3::InitializeXMLLibraries();
    if (!ready) {
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "XML: Cannot initialize the XML libraries");
    }
    // The tag classes register before the engine fills its registry.
    zml::tags::RegisterBuiltInTags();
    zaf::actions::RegisterDatabaseTags();
    zml::tags::SetIncludeFileReader(&ReadIncludeFile);
    zml::StartEngine();
    SetMetaTagPassSubstituter(&SubstituteResultPass);
    InstallActions();
  });
  return ready;
}

}  // namespace quorvel::server
