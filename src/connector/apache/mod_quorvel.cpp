// The Apache 2.4 module: Apache hands the requests for the server's
// documents (by their file extensions) to an application server over ZOSP
// and writes the server's answer back. Loaded with
//   LoadModule QuorvelModule /path/to/mod_quorvel.so
//   QuorvelModule <client name>
// where the client name selects the module's stanza of clients.ini.
#include <cstring>

// httpd.h first: the other headers of Apache build on its types.
#include <httpd.h>

#include <apr_strings.h>
#include <http_config.h>
#include <http_log.h>
#include <http_protocol.h>
#include <http_request.h>

#include "connector/apache/forwarding_rules.h"
#include "connector/apache/request_forwarding.h"
#include "net/client_api.h"

extern "C" __attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA QuorvelModule;
static int* const aplog_module_index = &QuorvelModule.module_index;

namespace quorvel::connector::apache {

namespace {

// Written while Apache reads its configuration and at the start and exit of
// a child process only; request threads read them without a lock.
char StanzaName[256];
bool ModuleEnabled = false;
uint64_t BodyLimit = kDefaultBodyLimit;

const char* ReadQuorvelConfigDirective(cmd_parms* cmd, void*, const char* argument) {
  // One client environment serves the whole process.
  if (const char* misplaced = ap_check_cmd_context(cmd, GLOBAL_ONLY)) return misplaced;
  if (const char* problem = CheckClientName(argument)) {
    ModuleEnabled = false;
    return problem;
  }
  apr_cpystrn(StanzaName, argument, sizeof StanzaName);
  return nullptr;
}

const char* ReadBodyLimitDirective(cmd_parms* cmd, void*, const char* argument) {
  if (const char* misplaced = ap_check_cmd_context(cmd, GLOBAL_ONLY)) return misplaced;
  return CheckBodyLimit(argument, BodyLimit);
}

// A configuration read again (a graceful restart) starts from the defaults,
// so a directive taken out is gone.
int ApHookPreConfig(apr_pool_t*, apr_pool_t*, apr_pool_t*) {
  StanzaName[0] = 0;
  BodyLimit = kDefaultBodyLimit;
  return OK;
}

apr_status_t OnApPlugInExit(void*) {
  ModuleEnabled = false;
  net::ZoClientCleanUp();
  return APR_SUCCESS;
}

void ApHookChildInit(apr_pool_t* pool, server_rec* server) {
  ModuleEnabled = false;
  if (StanzaName[0] != 0) {
    ModuleEnabled = net::ZoClientInitEnvironment(false, nullptr, StanzaName);
    if (!ModuleEnabled) {
      ap_log_error(APLOG_MARK, APLOG_ERR, 0, server,
                   "Quorvel: cannot set up client \"%s\" of clients.ini: %s; its documents get the error page",
                   StanzaName, net::ZoClientTakeErrorMessage().c_str());
    }
  } else {
    ap_log_error(APLOG_MARK, APLOG_WARNING, 0, server,
                 "Quorvel: the module is loaded without a QuorvelModule directive; its documents get the error page");
  }
  // Only when the child ends: a process forked from the child (a piped log,
  // a CGI program) has no reload thread to stop.
  apr_pool_cleanup_register(pool, server, OnApPlugInExit, apr_pool_cleanup_null);
}

int ApHookTypeChecker(request_rec* r) {
  if (r == nullptr || r->filename == nullptr || !net::IsQuorvelExtns(r->filename)) return DECLINED;
  ap_set_content_type(r, kQuorvelContentType);
  // Apache takes a content type for the handler's name only when a trusted
  // source set it; the handler is named here instead.
  r->handler = kQuorvelContentType;
  return OK;
}

int ApHookHandler(request_rec* r) {
  if (r == nullptr || r->filename == nullptr || r->handler == nullptr ||
      std::strcmp(r->handler, kQuorvelContentType) != 0) {
    return DECLINED;
  }
  return ForwardRequest(r, ForwardSettings{ModuleEnabled, BodyLimit});
}

void QuorvelRegisterHooks(apr_pool_t*) {
  ap_hook_pre_config(ApHookPreConfig, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_child_init(ApHookChildInit, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_type_checker(ApHookTypeChecker, nullptr, nullptr, APR_HOOK_MIDDLE);
  ap_hook_handler(ApHookHandler, nullptr, nullptr, APR_HOOK_MIDDLE);
}

// Apache's headers declare directive functions without parameters for C++;
// Apache calls each with the parameters of its kind (TAKE1 here).
template <typename Function>
cmd_func Directive(Function function) {
  return reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(function));
}

const command_rec kCommands[] = {
    AP_INIT_TAKE1("QuorvelModule", Directive(&ReadQuorvelConfigDirective), nullptr, RSRC_CONF,
                  "Quorvel module: mod_quorvel.so"),
    AP_INIT_TAKE1("QuorvelRequestBodyLimit", Directive(&ReadBodyLimitDirective), nullptr, RSRC_CONF,
                  "Quorvel module: the largest request body forwarded, in bytes (larger ones get 413)"),
    {nullptr, nullptr, nullptr, 0, RAW_ARGS, nullptr},
};

}  // namespace

}  // namespace quorvel::connector::apache

// The one symbol the module exports.
extern "C" {
__attribute__((visibility("default"))) module AP_MODULE_DECLARE_DATA QuorvelModule = {
    STANDARD20_MODULE_STUFF,
    nullptr,  // per-directory configuration
    nullptr,
    nullptr,  // per-server configuration
    nullptr,
    quorvel::connector::apache::kCommands,
    quorvel::connector::apache::QuorvelRegisterHooks,
    AP_MODULE_FLAG_NONE,
};
}
