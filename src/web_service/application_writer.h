#pragma once
// Writes, in memory, the application file that makes a web-service call:
// it creates an object of the service's class and calls one method per
// operation of the SOAP body, passing the request variables that the
// envelope was taken apart into and leaving the results in request
// variables for the response.
#include <memory>

#include "xml/dom1/document.h"

namespace quorvel {
class Request;
}

namespace quorvel::web_service {

class WebServiceCall;
class WebServiceContext;

// Stores the description in the call state, reads the SOAP request and
// writes the application; null (with the error on the request) on failure.
std::unique_ptr<xml::dom1::Document> BuildApplication(WebServiceCall& call,
                                                      std::shared_ptr<const WebServiceContext> description,
                                                      Request* request);

// The application for the call's entries; null with error -2805 on the
// request when it cannot be written.
std::unique_ptr<xml::dom1::Document> CreateApplicationDocument(const WebServiceCall& call, Request* request);

// Writes the application into an empty document; false when a node cannot
// be made.
bool WriteApplication(const WebServiceCall& call, xml::dom1::Document& document);

}  // namespace quorvel::web_service
