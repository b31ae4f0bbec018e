#include "server/request_setup.h"

#include <mutex>

#include "request/metatag_hook.h"
#include "request/tag_result_filter.h"
#include "system/event_log.h"
#include "xml/dom3/xml_libraries.h"
#include "zaf/framework_setup.h"
#include "zml/substitute.h"
#include "zml/tags/built_in_tags.h"

namespace quorvel::server {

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
    zml::StartEngine();
    SetMetaTagPassSubstituter(&SubstituteResultPass);
    zaf::InstallActionFramework();
  });
  return ready;
}

}  // namespace quorvel::server
