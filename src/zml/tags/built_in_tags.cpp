/*
 * Fills a tag registry by passing it to the registration function of one tag group after another.
 * The classes themselves are defined with their groups, so this code depends on nothing but their
 * headers and keeps no state.
 */
#include "zml/tags/built_in_tags.h"

#include "zml/tags/array_tags.h"
#include "zml/tags/choice_list_tag.h"
#include "zml/tags/cipher_tags.h"
#include "zml/tags/control_flow_tags.h"
#include "zml/tags/data_source_tags.h"
#include "zml/tags/date_time_tags.h"
#include "zml/tags/dom_tags.h"
#include "zml/tags/email_tags.h"
#include "zml/tags/error_tags.h"
#include "zml/tags/ldap_tags.h"
#include "zml/tags/network_tags.h"
#include "zml/tags/object_tags.h"
#include "zml/tags/request_tags.h"
#include "zml/tags/row_tags.h"
#include "zml/tags/script_tags.h"
#include "zml/tags/server_info_tags.h"
#include "zml/tags/string_function_tags.h"
#include "zml/tags/variable_tags.h"

namespace quorvel::zml::tags {

// A new group needs its header above and its call here. No call returns a status, so nothing here
// would notice a group that failed to register.
void RegisterBuiltInTags(TagRegistry& registry) {
  RegisterStringFunctionTags(registry);
  RegisterDateTimeTags(registry);
  RegisterVariableTags(registry);
  RegisterRequestTags(registry);
  RegisterControlFlowTags(registry);
  RegisterEmailTags(registry);
  RegisterNetworkTags(registry);
  RegisterLdapTags(registry);
  RegisterServerInfoTags(registry);
  RegisterRowTags(registry);
  RegisterArrayTags(registry);
  RegisterChoiceListTag(registry);
  RegisterErrorTags(registry);
  RegisterCipherTags(registry);
  RegisterDomTags(registry);
  RegisterDataSourceTags(registry);
  RegisterObjectTags(registry);
  RegisterScriptTags(registry);
}

}  // namespace quorvel::zml::tags
