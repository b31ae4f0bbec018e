#pragma once
// The service that answers SOAP calls. A web service is a class file whose
// methods do the work, described to callers by a WSDL file; both are named
// in webservices.ini. A request for a document with a web-service extension
// runs an application written in memory for the call (see
// application_writer.h) and is answered with a SOAP envelope.
#include <memory>
#include <string>
#include <vector>

#include "string/zo_text.h"
#include "system/mutex.h"
#include "request/soap_endpoint.h"
#include "system/service.h"
#include "web_service/description_cache.h"
#include "web_service/web_service_call.h"

namespace quorvel {
class Request;
}
namespace quorvel::zaf {
class ActionRegistry;
}

namespace quorvel::web_service {

class WebService : public Service, public SoapEndpoint {
 public:
  struct Registration {
    ZoText name;       // the service's name in requests (its stanza)
    ZoText className;  // the class file that implements it
    ZoText wsdlFile;
  };

  // actions: the kinds the generated application files read their trees
  // with (outlives the service). descriptions: where WSDL descriptions are
  // resolved and cached (may be null).
  explicit WebService(const zaf::ActionRegistry& actions, DescriptionCache* descriptions = nullptr);
  ~WebService() override;

  // Reads the registrations of webservices.ini in the configuration
  // directory (or the file given) and enables the service with the
  // extensions; false, with no registrations, when the file cannot be read.
  bool Init(const ZoText& extensions);
  bool Init(const ZoText& extensions, const ZoText& iniPath);
  bool Register(const ZoText& iniPath);
  void LogRegistrations();
  void ClearRegistrations();
  std::vector<Registration> GetRegistrations();
  bool Deinitialize() override;

  // An empty text gives "wws"; otherwise the pieces between ";" and ":".
  void SetExtensions(const ZoText& extensions);
  std::vector<std::string> GetExtensions();
  bool IsEnabled();
  bool IsWebServiceExtension(const char* extension);
  // Whether a document path names a web service (false while disabled);
  // the path then becomes the service's name: without one leading "/" and
  // without its last "." and what follows.
  bool IsWebServiceRequest(ZoText& path) override;

  // The application for the request's call of the named service; null after
  // the error was put on the request (none for an unknown service).
  std::shared_ptr<ApplicationFile> GetActionFile(const ZoText& serviceName, Request* request) override;

  // A call state from the pool, or a new one; given back by its handle.
  SoapCallHandle AcquireCall() override;
  void ReleaseCall(SoapCall* call) override;
  void WriteUnknownFault(ZoData& output) override;

 private:
  std::shared_ptr<const WebServiceContext> GetDescription(const Registration& registration, Request* request);

  const zaf::ActionRegistry& actions_;
  DescriptionCache* descriptions_;
  std::vector<Registration> registrations_;
  std::vector<std::string> extensions_;
  bool enabled_ = false;
  std::vector<std::unique_ptr<WebServiceCall>> pool_;
  Mutex mutex_{Mutex::Private};
};

}  // namespace quorvel::web_service
