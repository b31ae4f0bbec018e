#pragma once
// Where the web service resolves, reads and keeps the WSDL descriptions of
// its services: the server's resource service implements it and hands it to
// the web service at start-up.
#include <memory>

#include "string/zo_text.h"

namespace quorvel {
class ServiceRequest;
}

namespace quorvel::web_service {

class WebServiceContext;

class DescriptionCache {
 public:
  virtual ~DescriptionCache() = default;
  // The cached description of path, or null; resolved gets the path the
  // description is kept under (empty when path cannot be resolved).
  virtual std::shared_ptr<WebServiceContext> GetWebServiceFile(ZoText& path, ZoText& resolved,
                                                               ServiceRequest* request) = 0;
  // Keeps a description read from resolved.
  virtual void PutWebServiceFile(const ZoText& resolved, std::shared_ptr<WebServiceContext> description) = 0;
};

}  // namespace quorvel::web_service
