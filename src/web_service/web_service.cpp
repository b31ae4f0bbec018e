/*
 * Decides which document paths name a SOAP service and turns a call of one into an application
 * ready to run. Init reads the registrations, sets the extensions and then enables the service.
 * For a request, IsWebServiceRequest cuts the path down to a service name, and GetActionFile finds
 * its registration, gets the WSDL description and has the application built and loaded. The
 * request must already carry a call state from AcquireCall. One mutex guards registrations,
 * extensions, enabled flag and pool.
 */
#include "web_service/web_service.h"

#include <cstdlib>
#include <cstring>

#include "config_file/config_file.h"
#include "request/request.h"
#include "string/ascii_compare.h"
#include "system/data_file.h"
#include "system/event_log.h"
#include "web_service/application_writer.h"
#include "web_service/web_service_errors.h"
#include "xml/dom1/markup_writer.h"
#include "zaf/action_file.h"
#include "zaf/action_run.h"

namespace quorvel::web_service {

namespace {

constexpr const char kDirectoryStanza[] = "webservices";
constexpr const char kFileName[] = "webservices.ini";

}  // namespace

WebService::WebService(const zaf::ActionRegistry& actions, DescriptionCache* descriptions)
    : actions_(actions), descriptions_(descriptions) {}

WebService::~WebService() = default;

bool WebService::Init(const ZoText& extensions) {
  ZoText path;
  if (!config_file::ConfigFile::buildConfigPath(kFileName, path)) {
    ClearRegistrations();
    return false;
  }
  return Init(extensions, path);
}

bool WebService::Init(const ZoText& extensions, const ZoText& iniPath) {
  // Register keeps the entries read before an error, so a failed start drops them here and leaves
  // no half-read list behind.
  if (!Register(iniPath)) {
    ClearRegistrations();
    return false;
  }
  if (!Service::Initialize()) return false;
  SetExtensions(extensions);
  MutexLock lock(mutex_);
  // Enabling comes last: on a first start, IsWebServiceRequest refuses paths until registrations
  // and extensions are in place.
  enabled_ = true;
  return true;
}

bool WebService::Register(const ZoText& iniPath) {
  // Old registrations go even when the new file turns out unreadable. ClearRegistrations takes the
  // mutex itself, so it runs before the lock below.
  ClearRegistrations();
  if (iniPath.GetSize() == 0) return false;
  MutexLock lock(mutex_);
  config_file::ConfigFile file(iniPath.GetTextEx(), kDirectoryStanza);
  // The reader has logged why the file could not be read.
  if (!file.parseConfigFile()) return false;
  const config_file::ConfigFile::StanzaPtr directory = file.getStanza(kDirectoryStanza);
  if (!directory) {
    ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Web Service: %s has no [%s] stanza naming the services",
                      iniPath.GetTextEx(), kDirectoryStanza);
    return false;
  }
  // The directory's keys are the service names; the values beside them are not read. A key orders
  // leads to the stanza [orders], whose webservice and wsdlfile entries fill the registration.
  for (size_t i = 0, n = directory->getNumberOfAttributes(); i < n; ++i) {
    ZoText name;
    if (!directory->getAttributeKey(i, name)) return false;
    const config_file::ConfigFile::StanzaPtr stanza = file.getStanza(name.GetTextEx());
    if (!stanza) {
      // The registrations so far stay.
      ReportSystemEvent(EVENT_ERROR, CATEGORY_START, "Web Service: %s lists the service %s, which has no stanza",
                        iniPath.GetTextEx(), name.GetTextEx());
      return false;
    }
    Registration registration;
    registration.name = name;
    stanza->getValue("webservice", registration.className);
    stanza->getValue("wsdlfile", registration.wsdlFile);
    registrations_.push_back(registration);
  }
  return true;
}

void WebService::LogRegistrations() {
  MutexLock lock(mutex_);
  for (const Registration& registration : registrations_) {
    ReportSystemEvent(EVENT_INFO, CATEGORY_START, "Web Service: Registering %s", registration.name.GetTextEx());
  }
}

void WebService::ClearRegistrations() {
  MutexLock lock(mutex_);
  registrations_.clear();
}

std::vector<WebService::Registration> WebService::GetRegistrations() {
  MutexLock lock(mutex_);
  return registrations_;
}

bool WebService::Deinitialize() {
  {
    // Flag and list change under one lock, before the base class shuts down, so new requests are
    // turned away first.
    MutexLock lock(mutex_);
    enabled_ = false;
    registrations_.clear();
  }
  return Service::Deinitialize();
}

void WebService::SetExtensions(const ZoText& extensions) {
  std::vector<std::string> list;
  std::string piece;
  const char* text = extensions.GetTextEx();
  // The loop runs one step past the text so that the last piece is stored without a closing
  // separator: "wws;soap:" and "wws;soap" both give wws and soap. Empty pieces are dropped, so a
  // text of separators alone gives an empty list, not the default.
  for (size_t i = 0, n = extensions.GetUsableDataSize(); i <= n; ++i) {
    if (i == n || text[i] == ';' || text[i] == ':') {
      if (!piece.empty()) list.push_back(piece);
      piece.clear();
    } else {
      piece += text[i];
    }
  }
  if (extensions.GetUsableDataSize() == 0) list.assign(1, "wws");
  MutexLock lock(mutex_);
  extensions_ = std::move(list);
}

std::vector<std::string> WebService::GetExtensions() {
  MutexLock lock(mutex_);
  return enabled_ ? extensions_ : std::vector<std::string>();
}

bool WebService::IsEnabled() {
  MutexLock lock(mutex_);
  return enabled_;
}

bool WebService::IsWebServiceExtension(const char* extension) {
  if (extension == nullptr) return false;
  MutexLock lock(mutex_);
  for (const std::string& listed : extensions_) {
    if (_stricmp(listed.c_str(), extension) == 0) return true;
  }
  return false;
}

bool WebService::IsWebServiceRequest(ZoText& path) {
  if (!IsEnabled()) return false;
  // Works on a copy so that path stays untouched when the answer is false. "/shop/orders.wws"
  // loses its slash, wws is found after the last dot, and path becomes "shop/orders".
  std::string text(path.GetTextEx(), path.GetUsableDataSize());
  if (!text.empty() && text[0] == '/') text.erase(0, 1);
  const size_t dot = text.rfind('.');
  if (dot == std::string::npos || !IsWebServiceExtension(text.c_str() + dot + 1)) return false;
  text.erase(dot);
  path = ZoText(text.data(), text.size());
  return true;
}

std::shared_ptr<const WebServiceContext> WebService::GetDescription(const Registration& registration,
                                                                     Request* request) {
  ZoText path(registration.wsdlFile);
  ZoText resolved;
  std::shared_ptr<WebServiceContext> description;
  // The cache also resolves the path: resolved may be filled although no description comes back,
  // and then the file is read below. Without a cache resolved stays empty, which leads to the
  // error.
  if (descriptions_ != nullptr) description = descriptions_->GetWebServiceFile(path, resolved, &request->Services());
  if (description) return description;
  if (resolved.GetSize() == 0) {
    // A path that leaves the web root, or none at all: told like a missing file.
    ReportSystemEvent(EVENT_ERROR, CATEGORY_RUNTIME, "Web Service: %s: the WSDL file \"%s\" cannot be resolved",
                      registration.name.GetTextEx(), registration.wsdlFile.GetTextEx());
    request->AddError(kErrWsdlFile, "The file is missing or empty");
    return nullptr;
  }
  description = std::make_shared<WebServiceContext>(registration.className, resolved);
  if (!description->ReadWsdlFile(request)) return nullptr;
  if (descriptions_ != nullptr) descriptions_->PutWebServiceFile(resolved, description);
  return description;
}

std::shared_ptr<ApplicationFile> WebService::GetActionFile(const ZoText& serviceName, Request* request) {
  if (request == nullptr) return nullptr;
  Registration registration;
  {
    // The entry is copied out so that the mutex is not held while the description is read and the
    // application built, and a concurrent ClearRegistrations cannot pull it away. Names match
    // without regard to case; of duplicates, the first registered wins.
    MutexLock lock(mutex_);
    const Registration* found = nullptr;
    for (const Registration& candidate : registrations_) {
      if (_stricmp(candidate.name.GetTextEx(), serviceName.GetTextEx()) == 0) {
        found = &candidate;
        break;
      }
    }
    if (found == nullptr) return nullptr;
    registration = *found;
  }
  std::shared_ptr<const WebServiceContext> description = GetDescription(registration, request);
  // The request's call state is one this service lent it.
  zaf::ActionRun* run = zaf::ActionRun::Of(request);
  auto* call = run != nullptr ? static_cast<WebServiceCall*>(run->GetWebServiceCall()) : nullptr;
  if (!description || call == nullptr) return nullptr;
  std::unique_ptr<xml::dom1::Document> document = BuildApplication(*call, std::move(description), request);
  if (!document) return nullptr;

  // Written out and read back like any stored file, so that the loader's
  // structure check runs on it.
  ZoData markup;
  xml::dom1::WriteXmlFile(document.get(), markup);
  document.reset();
  const size_t size = markup.GetUsableDataSize();
  // malloc(0) may return null, which would be taken for lack of memory, so at least one byte is
  // asked for.
  char* block = static_cast<char*>(std::malloc(size > 0 ? size : 1));
  if (block == nullptr) {
    request->AddError(kErrBuildApplication, nullptr);
    return nullptr;
  }
  std::memcpy(block, markup.GetData(), size);
  system::DataFile data(block, size);
  auto file = std::make_shared<zaf::ActionFile>(zaf::ActionFile::kApplicationFile, actions_);
  const int result = file->Load(&data, request, true, false);
  if (result != 0) {
    request->AddError(result, nullptr);
    return nullptr;
  }
  return file;
}

// The state returned last is reused first. A new one is made when the pool is empty, so the pool
// grows to the largest number of calls lent at once.
SoapCallHandle WebService::AcquireCall() {
  std::unique_ptr<WebServiceCall> call;
  {
    MutexLock lock(mutex_);
    if (!pool_.empty()) {
      call = std::move(pool_.back());
      pool_.pop_back();
    }
  }
  if (!call) call = std::make_unique<WebServiceCall>();
  return SoapCallHandle(call.release(), SoapCallReturn{this});
}

void WebService::ReleaseCall(SoapCall* call) {
  if (call == nullptr) return;
  // Every call this service lends is one of its own.
  std::unique_ptr<WebServiceCall> owned(static_cast<WebServiceCall*>(call));
  // Cleared before it is pooled: the next borrower starts without the old entries, and an idle
  // state does not keep a description alive.
  owned->Clear();
  MutexLock lock(mutex_);
  pool_.push_back(std::move(owned));
}

void WebService::WriteUnknownFault(ZoData& output) { WebServiceCall::WriteUnknownFault(output); }

}  // namespace quorvel::web_service
