/*
 * Brings up libxml2, libxslt, Xerces-C and the XPath evaluator as one unit and takes them down
 * again, counting starts under a mutex. The first start installs two process-wide hooks, an entity
 * loader and a libxslt error function. What these hooks do depends on per-thread state, which the
 * two scope classes set in their constructors and restore in their destructors. A scope object
 * therefore has to end on the thread that created it, and nested ones in reverse order.
 */
#include "xml/dom3/xml_libraries.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxslt/security.h>
#include <libxslt/xslt.h>
#include <libxslt/xsltutils.h>
#include <xalanc/XPath/XPathEvaluator.hpp>
#include <xercesc/util/PlatformUtils.hpp>

#include <xalanc/PlatformSupport/XSLException.hpp>

#include "system/event_log.h"
#include "xml/dom3/transcode.h"

namespace quorvel::xml::dom3 {

namespace {

// Per thread, so a refusal here leaves parsing on other threads unaffected.
thread_local bool t_refuseExternalEntities = false;
thread_local XsltMessageCollector* t_xsltCollector = nullptr;

// The loader that was installed before ours; it serves loads that are not refused, and is put back
// at the stop.
xmlExternalEntityLoader g_previousLoader = nullptr;
xsltSecurityPrefsPtr g_securityPrefs = nullptr;
// Starting twice would chain the entity loader to itself and leak the first
// security preferences: later starts only count.
std::mutex g_startMutex;
unsigned g_starts = 0;
bool g_started = false;

bool StartLibraries();
bool StopLibraries();

xmlParserInputPtr RefusingEntityLoader(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (t_refuseExternalEntities) {
    // libxml2 reports the load as failed ("failed to load external entity").
    return nullptr;
  }
  return g_previousLoader != nullptr ? g_previousLoader(url, id, context) : nullptr;
}

}  // namespace

// libxslt's generic error function is process-wide; the collector is per thread.
extern "C" void QuorvelCollectXsltMessage(void*, const char* format, ...) {
  XsltMessageCollector* collector = t_xsltCollector;
  if (collector == nullptr) return;
  // A message longer than the buffer is cut to 2047 characters plus the terminator.
  char line[2048];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // One report may arrive in several calls, so pieces are joined as they come, without a
  // separator.
  collector->Append(line);
}

// Keeping the earlier value lets refusals nest: the end of an inner one leaves the outer one in
// force.
ExternalEntityRefusal::ExternalEntityRefusal() : m_previous(t_refuseExternalEntities) {
  t_refuseExternalEntities = true;
}

ExternalEntityRefusal::~ExternalEntityRefusal() { t_refuseExternalEntities = m_previous; }

// The newest collector on the thread gets the messages; an outer one receives none until the inner
// one is gone.
XsltMessageCollector::XsltMessageCollector() : m_previous(t_xsltCollector) { t_xsltCollector = this; }

XsltMessageCollector::~XsltMessageCollector() { t_xsltCollector = m_previous; }

bool InitializeXMLLibraries() {
  std::lock_guard<std::mutex> lock(g_startMutex);
  // The count rises even when the start fails, so a failed start also needs its matching stop, and
  // later calls repeat the failure without another try.
  if (g_starts++ == 0) g_started = StartLibraries();
  return g_started;
}

bool TerminateXMLLibraries() {
  std::lock_guard<std::mutex> lock(g_startMutex);
  // A stop without a start is harmless and gives true. After three starts, the first two stops
  // just lower the count and the third does the work.
  if (g_starts == 0 || --g_starts > 0) return true;
  return StopLibraries();
}

namespace {

bool StartLibraries() {
  xmlInitParser();
  xsltInit();
  // The current loader must be saved before ours replaces it, or allowed loads would have nowhere
  // to go.
  g_previousLoader = xmlGetExternalEntityLoader();
  xmlSetExternalEntityLoader(RefusingEntityLoader);
  xsltSetGenericErrorFunc(nullptr, QuorvelCollectXsltMessage);
  // Stylesheets come from outside: no writing files, no network either way.
  // These defaults also cover the includes read while a stylesheet compiles.
  g_securityPrefs = xsltNewSecurityPrefs();
  if (g_securityPrefs != nullptr) {
    xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_WRITE_FILE, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_CREATE_DIRECTORY, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_READ_NETWORK, xsltSecurityForbid);
    xsltSetSecurityPrefs(g_securityPrefs, XSLT_SECPREF_WRITE_NETWORK, xsltSecurityForbid);
    xsltSetDefaultSecurityPrefs(g_securityPrefs);
  }
  try {
    // Xerces comes before the evaluator, which depends on it.
    xercesc::XMLPlatformUtils::Initialize();
  } catch (const xercesc::XMLException& e) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "XML libraries: Xerces-C cannot start: %s",
                      Utf16ToUtf8(e.getMessage()).c_str());
    return false;
  }
  try {
    xalanc::XPathEvaluator::initialize();
  } catch (const xalanc::XSLException& e) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "XML libraries: the XPath evaluator cannot start: %s",
                      Utf16ToUtf8(e.getMessage().c_str()).c_str());
    return false;
  } catch (const xercesc::XMLException& e) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START,
                      "XML libraries: the XPath evaluator cannot start: %s",
                      Utf16ToUtf8(e.getMessage()).c_str());
    return false;
  }
  return true;
}

bool StopLibraries() {
  bool ok = true;
  // The evaluator allocates through Xerces: it goes first.
  try {
    xalanc::XPathEvaluator::terminate();
  } catch (const xalanc::XSLException& e) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP,
                      "XML libraries: the XPath evaluator did not stop cleanly: %s",
                      Utf16ToUtf8(e.getMessage().c_str()).c_str());
    ok = false;
  }
  try {
    xercesc::XMLPlatformUtils::Terminate();
  } catch (const xercesc::XMLException& e) {
    ReportSystemEvent(EVENT_WARNING, CATEGORY_STOP, "XML libraries: Xerces-C did not stop cleanly: %s",
                      Utf16ToUtf8(e.getMessage()).c_str());
    ok = false;
  }
  // The default is withdrawn before the preferences are freed, so libxslt keeps no pointer to
  // freed memory.
  xsltSetDefaultSecurityPrefs(nullptr);
  if (g_securityPrefs != nullptr) {
    xsltFreeSecurityPrefs(g_securityPrefs);
    g_securityPrefs = nullptr;
  }
  xsltSetGenericErrorFunc(nullptr, nullptr);
  if (g_previousLoader != nullptr) {
    xmlSetExternalEntityLoader(g_previousLoader);
    g_previousLoader = nullptr;
  }
  // libxslt is built on libxml2, so its globals are cleaned up while the parser library still
  // stands.
  xsltCleanupGlobals();
  xmlCleanupParser();
  return ok;
}

}  // namespace

}  // namespace quorvel::xml::dom3
