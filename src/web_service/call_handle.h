#pragma once
// A request's hold on a SOAP call state lent by the web service: the state
// goes back to the service's pool when the hold ends.
#include <memory>

namespace quorvel::web_service {

class WebService;
class WebServiceCall;

struct CallReturn {
  WebService* service = nullptr;
  void operator()(WebServiceCall* call) const;
};
using CallHandle = std::unique_ptr<WebServiceCall, CallReturn>;

}  // namespace quorvel::web_service
